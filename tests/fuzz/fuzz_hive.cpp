// libFuzzer target: the registry export text (HiveFile).
//
// Arbitrary bytes are parsed as a hive. A few edits, chosen from the input,
// are applied: keys created and string values set, in the profile key, in keys
// that the text names and in new ones, with texts that need quoting, escaping,
// the hex(1) form or that are cut at a NUL. Then:
//  - a text that is not a hive refuses every edit and stays as it was;
//  - every edit of a valid hive succeeds; the edited text parses again, with
//    the same text, each edited value reading back as written and each edited
//    key present;
//  - every value and key the edits did not touch reads exactly as before;
//  - repeating the last edit changes no byte.

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/hivefile.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz_hive: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

void check(bool ok, const char *what, const QString &detail = QString())
{
    if (!ok)
        fail(what, detail);
}

// A small deterministic generator seeded from the input, so that libFuzzer's
// mutations reach other edits as well as other texts.
class Choice
{
public:
    explicit Choice(const QByteArray &data)
    {
        for (char c : data)
            m_state = (m_state ^ quint8(c)) * 0x100000001b3ULL;
    }
    quint32 next(quint32 bound)
    {
        m_state ^= m_state >> 33;
        m_state *= 0xff51afd7ed558ccdULL;
        m_state ^= m_state >> 29;
        return bound ? quint32(m_state % bound) : 0;
    }

private:
    quint64 m_state = 0xcbf29ce484222325ULL;
};

QString fold(const QString &s)
{
    return s.toCaseFolded();
}

QString foldedPath(const QStringList &key)
{
    QStringList f;
    for (const QString &n : key)
        f.append(fold(n));
    return f.join(QLatin1Char('\\'));
}

// Keys and value names that the text seems to mention: probes for "reads the
// same as before". Rough on purpose; a probe that names nothing reads as
// missing before and after.
void collectProbes(const QByteArray &text, QList<QStringList> *keys, QStringList *names)
{
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            QString inner = line.mid(1, line.size() - 2);
            if (inner.startsWith(QLatin1Char('-')))
                inner.remove(0, 1);
            QStringList parts = inner.split(QLatin1Char('\\'));
            if (!parts.isEmpty())
                parts.removeFirst();
            QStringList names2;
            if (HiveFile::splitKeyPath(parts.join(QLatin1Char('\\')), &names2))
                keys->append(names2);
        } else if (line.startsWith(QLatin1Char('"'))) {
            const qsizetype end = line.indexOf(QLatin1Char('"'), 1);
            if (end > 0)
                names->append(line.mid(1, end - 1));
        } else if (line.startsWith(QLatin1Char('@'))) {
            names->append(QString());
        }
    }
}

struct Snapshot {
    HiveFile::StringRead::Status status;
    QString text;
    bool present;
    quint32 type;
    QByteArray data;
    QString quotedText;
    bool operator==(const Snapshot &o) const
    {
        return status == o.status && text == o.text && present == o.present && type == o.type && data == o.data
               && quotedText == o.quotedText;
    }
};

Snapshot snapshot(const HiveFile &hive, const QStringList &key, const QString &name)
{
    const HiveFile::StringRead r = hive.readString(key, name);
    const HiveFile::Value *v = hive.value(key, name);
    return {r.status, r.text, v != nullptr, v ? v->type : 0u, v ? v->data : QByteArray(), v ? v->text : QString()};
}

QString textUpToNul(const QString &s)
{
    const qsizetype nul = s.indexOf(QChar(0));
    return nul < 0 ? s : s.left(nul);
}

struct Edit {
    bool createKey = false;
    QStringList key;
    QString name;
    QString text;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const HiveFile before(input);
    check(before.text() == input, "parsing changed the text");

    // Reading never fails, whatever the keys and names.
    QList<QStringList> probeKeys = {{},
                                    {QStringLiteral("SOFTWARE")},
                                    {QStringLiteral("SOFTWARE"), QStringLiteral("QuorvanSoft")},
                                    {QStringLiteral("SOFTWARE"), QStringLiteral("QuorvanSoft"), QStringLiteral("Lib")}};
    QStringList probeNames = {QStringLiteral("ODBCNAME"), QStringLiteral("USERNAME"), QStringLiteral("PASSWORD"),
                              QString()};
    collectProbes(input, &probeKeys, &probeNames);
    while (probeKeys.size() > 32)
        probeKeys.removeLast();
    while (probeNames.size() > 32)
        probeNames.removeLast();

    Choice choose(input);
    const QStringList lines = QString::fromUtf8(input).split(QLatin1Char('\n'));
    const QString texts[] = {
        QString(),
        QStringLiteral("LibODBC"),
        QStringLiteral("图书馆 PG"),
        QStringLiteral("C:\\dsn \"main\"\\"),
        QStringLiteral("tab\there"),
        QStringLiteral("line\r\nbreak"),
        QString::fromUtf16(u"cut\0here", 8),
        QStringLiteral("%WINDIR%"),
        QString(300, QLatin1Char('7')),
        QStringLiteral("\\"),
        QStringLiteral("\""),
        QStringLiteral("=-"),
        QStringLiteral("hex(1):41,00"),
        QStringLiteral("[HKEY_LOCAL_MACHINE\\X]"),
        QString::fromUtf8("\xF0\x9F\x93\x9A book"),
    };
    const QString newNames[] = {QStringLiteral("Fuzz"), QStringLiteral("新键"), QStringLiteral("a]b"),
                                QStringLiteral(" spaced "), QStringLiteral("-lead")};

    QList<Edit> edits;
    const quint32 count = 1 + choose.next(4);
    for (quint32 i = 0; i < count; ++i) {
        Edit e;
        const quint32 keyKind = choose.next(3);
        if (keyKind == 0)
            e.key = probeKeys.at(3);
        else if (keyKind == 1)
            e.key = probeKeys.at(int(choose.next(quint32(probeKeys.size()))));
        else
            e.key = probeKeys.at(int(choose.next(quint32(probeKeys.size())))) + QStringList{newNames[choose.next(5)]};
        e.createKey = choose.next(5) == 0;
        if (!e.createKey) {
            e.name =
                choose.next(2) ? probeNames.at(int(choose.next(quint32(probeNames.size())))) : newNames[choose.next(5)];
            if (!HiveFile::isStorableName(e.name))
                e.name = QStringLiteral("ODBCNAME");
            e.text = choose.next(3) ? texts[choose.next(quint32(std::size(texts)))]
                                    : lines.at(int(choose.next(quint32(lines.size()))));
        }
        edits.append(e);
    }

    HiveFile after = before;
    QHash<QString, QHash<QString, QString>> written; // folded key -> folded name -> text
    QSet<QString> touchedKeys;                       // folded, with every key above
    QList<Edit> applied;
    for (const Edit &e : edits) {
        const QByteArray textBefore = after.text();
        const bool ok = e.createKey ? after.createKey(e.key) : after.setString(e.key, e.name, e.text);
        if (!before.isValid()) {
            check(!ok, "an edit of a text that is not a hive succeeded");
            check(after.text() == input, "a refused edit changed the text");
            continue;
        }
        if (!ok && before.encoding() == HiveFile::Encoding::CodePage) {
            // A code page 936 text takes only what that code page has.
            check(after.text() == textBefore, "a refused edit changed the text");
            continue;
        }
        check(ok, "an edit of a valid hive failed");
        applied.append(e);
        check(after.isValid(), "an edit made the hive invalid");
        for (qsizetype n = 0; n <= e.key.size(); ++n)
            touchedKeys.insert(foldedPath(e.key.mid(0, n)));
        if (!e.createKey)
            written[foldedPath(e.key)][fold(e.name)] = textUpToNul(e.text);
    }
    if (!before.isValid() || applied.isEmpty())
        return 0;

    const HiveFile reparsed(after.text());
    check(reparsed.isValid(), "the edited text does not parse");
    check(reparsed.text() == after.text(), "parsing changed the edited text");
    check(reparsed.format()
                  == (before.format() == HiveFile::Format::Empty ? HiveFile::Format::Version5 : before.format())
              || (applied.isEmpty() && reparsed.format() == before.format()),
          "the edited text changed its format");

    for (const Edit &e : applied) {
        check(reparsed.keyExists(e.key), "an edited key is missing", e.key.join(QLatin1Char('\\')));
        if (e.createKey)
            continue;
        const QString expected = written.value(foldedPath(e.key)).value(fold(e.name));
        const HiveFile::StringRead r = reparsed.readString(e.key, e.name);
        check(r.status == HiveFile::StringRead::Text && r.text == expected, "an edited value reads otherwise",
              e.key.join(QLatin1Char('\\')) + QStringLiteral(" / ") + e.name + QStringLiteral(": ") + r.text
                  + QStringLiteral(" != ") + expected);
        check(after.readString(e.key, e.name).text == expected, "the edited hive reads otherwise than its text");
    }

    for (const QStringList &key : std::as_const(probeKeys)) {
        const QString fk = foldedPath(key);
        if (!touchedKeys.contains(fk))
            check(reparsed.keyExists(key) == before.keyExists(key), "an untouched key changed", fk);
        for (const QString &name : std::as_const(probeNames)) {
            if (written.value(fk).contains(fold(name)))
                continue;
            check(snapshot(reparsed, key, name) == snapshot(before, key, name), "an untouched value changed",
                  fk + QStringLiteral(" / ") + name);
        }
    }

    // Writing what is already there changes nothing.
    const Edit &last = applied.constLast();
    HiveFile again = reparsed;
    const bool ok = last.createKey ? again.createKey(last.key)
                                   : again.setString(last.key, last.name,
                                                     written.value(foldedPath(last.key)).value(fold(last.name)));
    check(ok && again.text() == reparsed.text(), "repeating the last edit changed the text");
    return 0;
}
