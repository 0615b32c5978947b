/*
 * Parses the text of a registry export and edits it in place, leaving untouched the bytes an edit
 * does not concern. The constructor runs parse(), which splits m_text into lines, groups these
 * into entries (section, value, comment and so on) and replays them into m_keys, from which the
 * read methods answer. The write methods use the entries to find where in m_text a change belongs,
 * splice in encoded lines and parse again, since line offsets and keys are stale after a splice.
 * What can't be stored is refused before m_text changes. Lookups use case-folded names; the
 * spelling first seen is kept for display.
 */
#include "platform/hivefile.h"

#include "common/unGlobal.h"

#include <QStringDecoder>

#include <optional>

namespace {

const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray Utf16Bom = QByteArrayLiteral("\xFF\xFE");
const QString Regedit4Header = QStringLiteral("REGEDIT4");
const QString Version5Header = QStringLiteral("Windows Registry Editor Version 5.00");
// Sections under any other root stay in the text but add nothing to m_keys.
const QString RootName = QStringLiteral("HKEY_LOCAL_MACHINE");

// Gives the form in which key and value names are compared and used as map keys, so that names
// differing only in case are the same name.
QString fold(const QString &s)
{
    return s.toCaseFolded();
}

// {"Software", "Tool"} becomes "software\tool"; an empty list becomes "", the root.
QString foldPath(const QStringList &names)
{
    QStringList folded;
    folded.reserve(names.size());
    for (const QString &n : names)
        folded.append(fold(n));
    return folded.join(QLatin1Char('\\'));
}

// Whether `key` is `outer` or lies below it (both folded paths; "" is the root).
bool isWithin(const QString &outer, const QString &key)
{
    // The separator test keeps "a\bc" from counting as below "a\b", though it starts with the same
    // characters.
    return outer.isEmpty() || key == outer
           || (key.size() > outer.size() && key.startsWith(outer) && key.at(outer.size()) == QLatin1Char('\\'));
}

bool isBlankChar(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimLeft(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && isBlankChar(s.at(i)))
        ++i;
    return s.mid(i);
}

// Drops CRs as well: parse() takes one CR off before an LF, so a second one, or one at the end of
// a text without a last LF, is still in the line.
QString trimRight(const QString &s)
{
    qsizetype e = s.size();
    while (e > 0 && (isBlankChar(s.at(e - 1)) || s.at(e - 1) == QLatin1Char('\r')))
        --e;
    return s.left(e);
}

// The category covers NUL, tab, CR and LF, which would break the one-line form of a name or a
// quoted text, and also U+007F to U+009F.
bool hasControlChar(const QString &s)
{
    for (QChar c : s)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// Reads a quoted text starting at s[pos] == '"'; \\, \" and (as Wine's regedit
// writes line breaks) \n and \r are the escapes, any other backslash stands for
// itself. pos ends after the closing quote.
std::optional<QString> readQuoted(const QString &s, qsizetype &pos)
{
    if (pos >= s.size() || s.at(pos) != QLatin1Char('"'))
        return std::nullopt;
    QString out;
    for (qsizetype i = pos + 1; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('"')) {
            pos = i + 1;
            return out;
        }
        // A backslash before the closing quote escapes it: "C:\" never closes and is unreadable,
        // while "C:\\" reads as C:\.
        if (c == QLatin1Char('\\') && i + 1 < s.size()) {
            const QChar e = s.at(i + 1);
            if (e == QLatin1Char('\\') || e == QLatin1Char('"')) {
                out.append(e);
                ++i;
                continue;
            }
            if (e == QLatin1Char('n') || e == QLatin1Char('r')) {
                out.append(QLatin1Char(e == QLatin1Char('n') ? '\n' : '\r'));
                ++i;
                continue;
            }
        }
        out.append(c);
    }
    // No closing quote on the line: pos is left where it was.
    return std::nullopt;
}

// Escapes just what readQuoted() needs to give the same text back. Line breaks are not escaped, so
// callers must keep control characters out.
QString quote(const QString &s)
{
    QString out;
    out.reserve(s.size() + 2);
    out.append(QLatin1Char('"'));
    for (QChar c : s) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out.append(QLatin1Char('\\'));
        out.append(c);
    }
    out.append(QLatin1Char('"'));
    return out;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// One to eight hex digits, nothing else.
std::optional<quint32> parseHexNumber(const QString &s)
{
    // Eight digits of four bits fill a quint32 exactly, so the sum below can't overflow.
    if (s.isEmpty() || s.size() > 8)
        return std::nullopt;
    quint32 v = 0;
    for (QChar c : s) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        v = v * 16 + quint32(d);
    }
    return v;
}

// "01,02, ab" -> bytes; a trailing comma is allowed.
std::optional<QByteArray> parseHexBytes(const QString &body)
{
    QByteArray out;
    const QStringList tokens = body.split(QLatin1Char(','));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString t = tokens.at(i).trimmed();
        // Splitting "01,02," gives an empty last token, which ends the list; an empty token
        // elsewhere, as in "01,,02", makes the data unreadable. An empty body is one empty last
        // token and gives no bytes.
        if (t.isEmpty()) {
            if (i == tokens.size() - 1)
                break;
            return std::nullopt;
        }
        // At most two digits, so the value fits a byte and the cast below loses nothing.
        const auto v = t.size() <= 2 ? parseHexNumber(t) : std::nullopt;
        if (!v)
            return std::nullopt;
        out.append(static_cast<char>(*v));
    }
    return out;
}

bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = dec.decode(bytes); // converts only when taken as a QString
    return !dec.hasError();
}

// A stored string ends at its first NUL: "ab", NUL, "cd" reads as "ab".
QString textUpToNul(const QString &s)
{
    const qsizetype nul = s.indexOf(QChar(0));
    return nul < 0 ? s : s.left(nul);
}

} // namespace

HiveFile::HiveFile(const QByteArray &text) : m_text(text)
{
    parse();
}

bool HiveFile::splitKeyPath(const QString &key, QStringList *names)
{
    // One backslash at either end is tolerated: "\a\b\" gives {"a", "b"}, and "" or "\" the empty
    // list, the root. A second one, as in "\\a", leaves an empty part and the path is refused.
    // *names is written on success alone and may be null.
    QString k = key;
    if (k.startsWith(QLatin1Char('\\')))
        k.remove(0, 1);
    if (k.endsWith(QLatin1Char('\\')))
        k.chop(1);
    QStringList parts;
    if (!k.isEmpty()) {
        parts = k.split(QLatin1Char('\\'));
        for (const QString &p : parts)
            if (p.isEmpty() || hasControlChar(p) || !p.isValidUtf16())
                return false;
    }
    if (names)
        *names = parts;
    return true;
}

// An empty name passes: it is the key's default value, written as "@".
bool HiveFile::isStorableName(const QString &name)
{
    return name.isValidUtf16() && !hasControlChar(name);
}

QString HiveFile::decode(const char *bytes, qsizetype size) const
{
    switch (m_encoding) {
    case Encoding::Utf16: {
        // Two bytes make a character, low byte first; an odd last byte is dropped by the division.
        QString out(size / 2, Qt::Uninitialized);
        const auto *p = reinterpret_cast<const uchar *>(bytes);
        for (qsizetype i = 0; i < out.size(); ++i)
            out[i] = QChar(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
        return out;
    }
    case Encoding::CodePage:
        return FromCodePage(QByteArray::fromRawData(bytes, size));
    case Encoding::Utf8:
        break;
    }
    return QString::fromUtf8(bytes, size);
}

// The counterpart of decode(). It adds no byte order mark, so the result can be spliced in
// anywhere in m_text.
QByteArray HiveFile::encode(const QString &text) const
{
    switch (m_encoding) {
    case Encoding::Utf16: {
        QByteArray out;
        out.reserve(text.size() * 2);
        for (QChar c : text) {
            out.append(static_cast<char>(c.unicode() & 0xff));
            out.append(static_cast<char>(c.unicode() >> 8));
        }
        return out;
    }
    case Encoding::CodePage:
        return ToCodePage(text);
    case Encoding::Utf8:
        break;
    }
    return text.toUtf8();
}

bool HiveFile::canHold(const QString &text) const
{
    // UTF-8 and UTF-16 hold any valid text. The code page does not, so the text must survive the
    // way there and back unchanged.
    return text.isValidUtf16() && (m_encoding != Encoding::CodePage || FromCodePage(ToCodePage(text)) == text);
}

QString HiveFile::lineText(int line) const
{
    const Line &l = m_lines.at(line);
    return decode(m_text.constData() + l.begin, l.end - l.begin);
}

// Registers the key with the root and every key above it: {"a", "b"} adds "", "a" and "a\b" where
// missing. A key already there keeps its values and its first spelling.
void HiveFile::addKey(const QStringList &names)
{
    QString folded;
    QString display;
    for (qsizetype i = 0; i <= names.size(); ++i) {
        if (i > 0) {
            if (i > 1) {
                folded.append(QLatin1Char('\\'));
                display.append(QLatin1Char('\\'));
            }
            folded.append(fold(names.at(i - 1)));
            display.append(names.at(i - 1));
        }
        if (!m_keys.contains(folded))
            m_keys.insert(folded, Key{display, {}});
    }
}

// Takes the keys below along with the key itself.
void HiveFile::removeKey(const QString &folded)
{
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (isWithin(folded, it.key()))
            it = m_keys.erase(it);
        else
            ++it;
    }
    // Deleting the root empties the map; the root itself has to stay, as a valid file always has
    // it.
    if (!m_keys.contains(QString()))
        m_keys.insert(QString(), Key{});
}

// Builds everything anew from m_text, so it has to run after each change of the text. Pointers
// into m_keys and line or entry numbers from before are void afterwards.
void HiveFile::parse()
{
    m_lines.clear();
    m_entries.clear();
    m_keys.clear();
    m_valid = false;
    m_format = Format::Empty;
    m_eol = QStringLiteral("\n");
    // The byte order mark decides first; a text without one is taken as UTF-8 until the header is
    // known.
    if (m_text.startsWith(Utf16Bom)) {
        m_encoding = Encoding::Utf16;
        m_start = Utf16Bom.size();
    } else {
        m_encoding = Encoding::Utf8;
        m_start = m_text.startsWith(Bom) ? Bom.size() : 0;
    }

    // Lines end at LF (a CR before it belongs to the line break); in UTF-16 at
    // an LF code unit. A stray last byte of a UTF-16 text is no character.
    const qsizetype unit = m_encoding == Encoding::Utf16 ? 2 : 1;
    // With the mark and five more bytes the text has 7 bytes and size is 6.
    const qsizetype size = m_text.size() - (m_text.size() - m_start) % unit;
    // In UTF-16 the high byte must be zero too: U+010A has the bytes 0A 01 and is no line feed.
    const auto isUnit = [&](qsizetype at, char c) {
        return m_text.at(at) == c && (unit == 1 || m_text.at(at + 1) == '\0');
    };
    qsizetype pos = m_start;
    bool eolKnown = false;
    while (pos < size) {
        qsizetype nl = pos;
        if (unit == 1) {
            nl = m_text.indexOf('\n', pos);
            if (nl < 0)
                nl = size;
        } else {
            // Goes by whole characters, as a search for the byte 0A could hit the second half of
            // one, such as U+0A05 (05 0A).
            while (nl < size && !isUnit(nl, '\n'))
                nl += unit;
        }
        Line l;
        l.begin = pos;
        if (nl >= size) {
            // end equal to next marks a last line without a line break; insertAfter() and
            // appendSection() rely on it.
            l.end = l.next = size;
        } else {
            l.end = nl;
            if (l.end > pos && isUnit(l.end - unit, '\r'))
                l.end -= unit;
            l.next = nl + unit;
            // The first line break sets the style for the lines added later; a text without any
            // gets LF.
            if (!eolKnown) {
                m_eol = l.next - l.end == 2 * unit ? QStringLiteral("\r\n") : QStringLiteral("\n");
                eolKnown = true;
            }
        }
        m_lines.append(l);
        pos = l.next;
    }

    bool blank = true;
    for (int i = 0; i < m_lines.size() && blank; ++i)
        blank = lineText(i).trimmed().isEmpty();
    // A text that is empty or all blanks is valid and has just the root. Its format stays Empty,
    // and startText() writes the header before the first edit.
    if (blank) {
        m_valid = true;
        m_keys.insert(QString(), Key{});
        return;
    }

    // Without one of the two headers the file stays invalid: m_keys is empty, so reads find
    // nothing, and the write methods refuse.
    const QString first = trimRight(lineText(0));
    if (first == Regedit4Header)
        m_format = Format::Regedit4;
    else if (first == Version5Header)
        m_format = Format::Version5;
    else
        return;
    m_valid = true;
    // Needs the header, since a text in the code page is told by REGEDIT4 with no mark and bytes
    // that are not UTF-8. The header is ASCII and reads the same either way; the lines below are
    // decoded with the encoding set here.
    if (m_format == Format::Regedit4 && m_start == 0 && !isUtf8(m_text))
        m_encoding = Encoding::CodePage;
    m_keys.insert(QString(), Key{});
    // The header line is entry 0, so no edit takes it for part of a section.
    m_entries.append(Entry{EntryKind::Other, 0, 0, false, false, {}, {}});

    std::optional<QString> current; // folded path of the section being read
    for (int i = 1; i < m_lines.size(); ++i) {
        Entry e;
        e.first = e.last = i;
        const QString t = trimLeft(lineText(i));
        if (t.trimmed().isEmpty()) {
            e.kind = EntryKind::Blank;
        } else if (t.startsWith(QLatin1Char(';'))) {
            e.kind = EntryKind::Comment;
        } else if (t.startsWith(QLatin1Char('['))) {
            e.kind = EntryKind::Section;
            // Until a section proves readable and ours, values belong to no key; they must not
            // fall to the section before.
            current.reset();
            const QString rt = trimRight(t);
            if (rt.endsWith(QLatin1Char(']'))) {
                QString inner = rt.mid(1, rt.size() - 2);
                // "[-HKEY_LOCAL_MACHINE\a]" deletes the key a and all below it.
                if (inner.startsWith(QLatin1Char('-'))) {
                    e.deletion = true;
                    inner.remove(0, 1);
                }
                QStringList names = inner.split(QLatin1Char('\\'));
                const QString hive = names.takeFirst();
                // The root alone leaves names empty, which is the root key.
                bool ok = hive.compare(RootName, Qt::CaseInsensitive) == 0;
                for (const QString &n : names)
                    ok = ok && !n.isEmpty();
                if (ok) {
                    e.ours = true;
                    e.key = foldPath(names);
                    // The file is replayed in order: a deletion removes what earlier sections
                    // added, and a later section may create the key again. current stays unset, so
                    // values right under a deletion are not applied.
                    if (e.deletion) {
                        removeKey(e.key);
                    } else {
                        addKey(names);
                        current = e.key;
                    }
                }
            }
        } else if (t.startsWith(QLatin1Char('"')) || t.startsWith(QLatin1Char('@'))) {
            e.kind = EntryKind::Other;
            Value v;
            qsizetype p = 0;
            bool ok = true;
            // "@" leaves the name empty, the default value.
            if (t.startsWith(QLatin1Char('@'))) {
                p = 1;
            } else if (auto n = readQuoted(t, p)) {
                v.name = *n;
            } else {
                ok = false;
            }
            while (ok && p < t.size() && isBlankChar(t.at(p)))
                ++p;
            ok = ok && p < t.size() && t.at(p) == QLatin1Char('=');
            QString data = ok ? trimLeft(t.mid(p + 1)) : QString();
            // A line that can't be read stays in the text as an Other entry and sets no value.
            bool valueOk = false;
            if (!ok) {
                // not a value line
            } else if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
                // The continuation lines belong to this entry even when the
                // data turns out to be unreadable.
                QString body = trimRight(data);
                // "hex:01,\" followed by "  02" is joined to "hex:01,  02"; parseHexBytes() trims
                // the blanks. e.last moves along so that a later replacement takes out all the
                // lines of the value.
                while (body.endsWith(QLatin1Char('\\'))) {
                    body.chop(1);
                    if (e.last + 1 >= m_lines.size())
                        break;
                    ++e.last;
                    body.append(trimRight(lineText(e.last)));
                    body = trimRight(body);
                }
                const qsizetype colon = body.indexOf(QLatin1Char(':'));
                const QString kind = colon < 0 ? QString() : body.left(colon).trimmed().toLower();
                std::optional<quint32> type;
                // Plain "hex" is binary; "hex(2)" has its type in the brackets, as a hex number.
                // "hex()" has none and is unreadable.
                if (kind == QLatin1String("hex"))
                    type = TypeBinary;
                else if (kind.startsWith(QLatin1String("hex(")) && kind.endsWith(QLatin1Char(')')))
                    type = parseHexNumber(kind.mid(4, kind.size() - 5));
                const auto bytes = type ? parseHexBytes(body.mid(colon + 1)) : std::nullopt;
                if (bytes) {
                    v.type = *type;
                    v.data = *bytes;
                    valueOk = true;
                }
            } else if (trimRight(data) == QLatin1String("-")) {
                e.deletion = true;
                valueOk = true;
            } else if (data.startsWith(QLatin1Char('"'))) {
                qsizetype q = 0;
                // Only blanks may follow the closing quote.
                if (auto s = readQuoted(data, q); s && data.mid(q).trimmed().isEmpty()) {
                    v.type = TypeString;
                    v.quoted = true;
                    v.text = *s;
                    valueOk = true;
                }
            } else if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
                if (auto n = parseHexNumber(trimRight(data.mid(6)))) {
                    v.type = TypeDword;
                    // The number is kept as its bytes, lowest first: dword:00000102 gives 02 01 00
                    // 00.
                    for (int b = 0; b < 4; ++b)
                        v.data.append(static_cast<char>((*n >> (8 * b)) & 0xff));
                    valueOk = true;
                }
            }
            if (valueOk) {
                e.kind = EntryKind::Value;
                e.name = fold(v.name);
                // The entry is a Value even outside a live key of ours, but changes m_keys only
                // inside one. A later line for the same name overrides the earlier.
                if (current) {
                    Key &k = m_keys[*current];
                    if (e.deletion)
                        k.values.remove(e.name);
                    else
                        k.values.insert(e.name, v);
                }
            }
        } else {
            e.kind = EntryKind::Other;
        }
        m_entries.append(e);
        // Skips the continuation lines already taken into this entry.
        i = e.last;
    }
}

bool HiveFile::keyExists(const QStringList &key) const
{
    return m_valid && m_keys.contains(foldPath(key));
}

// The result points into m_keys and lasts until the next parse(); null when the key or the value
// is missing.
const HiveFile::Value *HiveFile::value(const QStringList &key, const QString &name) const
{
    const auto k = m_keys.constFind(foldPath(key));
    if (k == m_keys.cend())
        return nullptr;
    const auto v = k->values.constFind(fold(name));
    return v == k->values.cend() ? nullptr : &*v;
}

HiveFile::StringRead HiveFile::readString(const QStringList &key, const QString &name) const
{
    const Value *v = value(key, name);
    if (!v)
        return {};
    if (v->quoted)
        return {StringRead::Text, textUpToNul(v->text)};
    // Comes before the type check, so a value without data reads as empty text whatever its type.
    if (v->data.isEmpty())
        return {StringRead::Text, QString()};
    if (v->type != TypeString && v->type != TypeExpandString)
        return {StringRead::WrongType, QString()};
    // The header, not the encoding of the file, decides how hex bytes spell a string: code page
    // bytes under REGEDIT4, UTF-16 with the low byte first under version 5.
    if (m_format == Format::Regedit4) {
        const qsizetype nul = v->data.indexOf('\0');
        return {StringRead::Text, FromCodePage(nul < 0 ? v->data : v->data.left(nul))};
    }
    const auto *p = reinterpret_cast<const uchar *>(v->data.constData());
    QString s;
    // Stops at the first NUL character and ignores an odd last byte: 61 00 62 00 00 00 reads as
    // "ab".
    for (qsizetype i = 0; i + 1 < v->data.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (u == 0)
            break;
        s.append(QChar(u));
    }
    return {StringRead::Text, s};
}

void HiveFile::startText()
{
    if (m_format != Format::Empty)
        return;
    // Keeps the byte order mark, and with it the encoding, but drops the blank lines. Parsing at
    // once gives the caller's splice valid line offsets.
    m_text = m_text.left(m_start) + encode(Version5Header + m_eol);
    parse();
}

QString HiveFile::sectionLine(const QStringList &key) const
{
    return QLatin1Char('[') + displayPath(key) + QLatin1Char(']');
}

QString HiveFile::displayPath(const QStringList &key) const
{
    // Keys above that already exist keep their spelling.
    QString path = RootName;
    QStringList prefix;
    for (const QString &name : key) {
        prefix.append(name);
        const auto k = m_keys.constFind(foldPath(prefix));
        path.append(QLatin1Char('\\'));
        // display holds the whole path, of which the last part is this key's own name. With
        // "Software" present, {"SOFTWARE", "New"} gives HKEY_LOCAL_MACHINE\Software\New.
        path.append(k != m_keys.cend() ? k->display.section(QLatin1Char('\\'), -1) : name);
    }
    return path;
}

// Gives the lines that store the text under the name, or nothing when the file can't hold them. It
// may run before startText(): an Empty format takes the version 5 way, which is the header
// startText() writes.
std::optional<QStringList> HiveFile::valueLines(const QString &name, const QString &text) const
{
    const QString field = name.isEmpty() ? QStringLiteral("@") : quote(name);
    if (!canHold(field))
        return std::nullopt;
    // Text that fits on one line is stored quoted. Control characters or unpaired surrogates need
    // the hex form: under version 5 "a", LF, "b" becomes hex(1):61,00,0a,00,62,00,00,00.
    if (text.isValidUtf16() && !hasControlChar(text)) {
        if (!canHold(text))
            return std::nullopt;
        return QStringList{field + QLatin1Char('=') + quote(text)};
    }

    QByteArray bytes;
    if (m_format == Format::Regedit4) {
        // Bytes of code page 936: what it lacks can't be stored.
        bytes = ToCodePage(text);
        if (FromCodePage(bytes) != text)
            return std::nullopt;
        // The closing NUL belongs to the stored data; for UTF-16 it is two bytes.
        bytes.append('\0');
    } else {
        for (QChar c : text) {
            bytes.append(static_cast<char>(c.unicode() & 0xff));
            bytes.append(static_cast<char>(c.unicode() >> 8));
        }
        bytes.append(2, '\0');
    }
    // Wrapped as an export does: lines of at most 80 characters, continued with
    // a backslash and indented by two blanks.
    QStringList lines;
    QString line = field + QStringLiteral("=hex(1):");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        line.append(QStringLiteral("%1").arg(static_cast<uchar>(bytes.at(i)), 2, 16, QLatin1Char('0')));
        if (i + 1 < bytes.size()) {
            line.append(QLatin1Char(','));
            // A continuation line starts with two blanks and takes three characters a byte, so it
            // passes 75 after 25 bytes, at 77, and ends at 78 with the backslash. The last byte
            // has no comma and never opens a further line.
            if (line.size() > 75) {
                line.append(QLatin1Char('\\'));
                lines.append(line);
                line = QStringLiteral("  ");
            }
        }
    }
    lines.append(line);
    return lines;
}

// Replaces the lines first to last, both included. The line break after the last one is outside
// the range and stays, or stays missing.
void HiveFile::replaceLines(int first, int last, const QStringList &lines)
{
    const qsizetype begin = m_lines.at(first).begin;
    const qsizetype end = m_lines.at(last).end;
    m_text.replace(begin, end - begin, encode(lines.join(m_eol)));
}

void HiveFile::insertAfter(int line, const QStringList &lines)
{
    const Line &l = m_lines.at(line);
    const QString joined = lines.join(m_eol);
    // The break then goes before the new lines, and the text still ends without one.
    if (l.next == l.end) // last line, without a line break
        m_text.insert(l.next, encode(m_eol + joined));
    else
        m_text.insert(l.next, encode(joined + m_eol));
}

void HiveFile::appendSection(const QStringList &key, const QStringList &lines)
{
    QString add;
    if (!m_lines.isEmpty()) {
        const Line &last = m_lines.constLast();
        // First ends an unfinished last line, then leaves a blank line before the section unless
        // the last line is blank already. That blank line also stops a hex value ending in a
        // backslash from taking the section line as its continuation.
        if (last.next == last.end)
            add.append(m_eol);
        if (!lineText(int(m_lines.size()) - 1).trimmed().isEmpty())
            add.append(m_eol);
    }
    add.append(sectionLine(key));
    add.append(m_eol);
    for (const QString &l : lines) {
        add.append(l);
        add.append(m_eol);
    }
    // A stray last byte of a UTF-16 text would shift every character after it.
    if (m_encoding == Encoding::Utf16 && (m_text.size() - m_start) % 2)
        m_text.chop(1);
    m_text.append(encode(add));
}

bool HiveFile::createKey(const QStringList &key)
{
    if (!m_valid)
        return false;
    for (const QString &n : key)
        if (n.isEmpty() || hasControlChar(n) || !n.isValidUtf16())
            return false;
    // Holds for the root in any valid file, so an empty path never gets a section appended.
    if (keyExists(key))
        return true;
    if (!canHold(sectionLine(key)))
        return false;
    startText();
    appendSection(key, {});
    // Has to come before parse(), which chooses the encoding afresh from the bytes.
    keepCodePage();
    parse();
    return true;
}

bool HiveFile::setString(const QStringList &key, const QString &name, const QString &text)
{
    if (!m_valid || !isStorableName(name))
        return false;
    for (const QString &n : key)
        if (n.isEmpty() || hasControlChar(n) || !n.isValidUtf16())
            return false;
    // Cut at the first NUL, where readString() would stop anyway. All that can fail is settled
    // here, before startText() touches the file.
    const std::optional<QStringList> valueText = valueLines(name, textUpToNul(text));
    if (!valueText || !canHold(sectionLine(key)))
        return false;
    startText();
    const QStringList &lines = *valueText;

    // The value's last line in a live section of the key wins, so that is the
    // one to replace; without one the value goes to the end of the key's last
    // live section. A [-...] section of the key or a key above it ends the life
    // of every section before it.
    const QString k = foldPath(key);
    const QString n = fold(name);
    int section = -1;
    int valueEntry = -1;
    bool inKey = false;
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry &e = m_entries.at(i);
        if (e.kind == EntryKind::Section) {
            // isWithin() has the deleted key as the outer one: [-...\a] voids the sections of a\b
            // found so far, while [-...\a\b\c] leaves them alone.
            if (e.ours && e.deletion && isWithin(e.key, k)) {
                section = valueEntry = -1;
                inKey = false;
            } else {
                inKey = e.ours && !e.deletion && e.key == k;
                if (inKey)
                    section = i;
            }
        } else if (inKey && e.kind == EntryKind::Value && e.name == n) {
            valueEntry = i;
        }
    }

    if (valueEntry >= 0) {
        const Entry &e = m_entries.at(valueEntry);
        // The range covers continuation lines, so a wrapped hex value goes as a whole.
        replaceLines(e.first, e.last, lines);
    } else if (section >= 0) {
        // Puts the new value after the section's last line that is neither blank nor a comment, so
        // the blank lines and comments leading to the next section stay with it.
        int after = m_entries.at(section).last;
        for (int i = section + 1; i < m_entries.size(); ++i) {
            const Entry &e = m_entries.at(i);
            if (e.kind == EntryKind::Section)
                break;
            if (e.kind != EntryKind::Blank && e.kind != EntryKind::Comment)
                after = e.last;
        }
        // A hex value continued ("\" at the end) on the text's last line would
        // take the next line as its own continuation: a blank line ends it.
        QStringList add = lines;
        if (after == m_lines.size() - 1 && trimRight(lineText(after)).endsWith(QLatin1Char('\\')))
            add.prepend(QString());
        insertAfter(after, add);
    } else {
        // No live section is left, even if the key exists through one below it: a new one at the
        // end of the text comes after every deletion.
        appendSection(key, lines);
    }
    keepCodePage();
    parse();
    return true;
}

void HiveFile::keepCodePage()
{
    // A code page 936 text is told from UTF-8 only by bytes that UTF-8 does
    // not allow. An edit that replaced the last of them may leave bytes that
    // read otherwise as UTF-8 (目 is C4 BF, which UTF-8 takes for U+013F): a
    // comment in code page 936 right after the first line keeps the text what
    // it is. 代 starts with B4, which never starts a UTF-8 character.
    if (m_encoding != Encoding::CodePage || !isUtf8(m_text) || FromCodePage(m_text) == QString::fromUtf8(m_text))
        return;
    insertAfter(0, {QStringLiteral("; 代码页 936")});
}
