#include "catalogue/journalexport.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"

#include <QIODevice>
#include <QSaveFile>

#include <map>
#include <tuple>

namespace JournalExport {

namespace {

const char ByteOrderMark[] = "\xEF\xBB\xBF";

// A spreadsheet takes a cell beginning with one of these for a formula (a
// tab or carriage return in front of one is skipped over by some).
bool looksLikeFormula(QStringView text)
{
    if (text.isEmpty())
        return false;
    switch (text.front().unicode()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

// A short write counts as a failure too, so a truncated export ends in an exception.
void writeBytes(QIODevice &out, const QByteArray &bytes)
{
    if (out.write(bytes) != bytes.size())
        throw ZentorError(QStringLiteral("修改记录无法写出：%1").arg(out.errorString()));
}

} // namespace

namespace {

// Appends `text` as a cell: as it is, or quoted (its quotes doubled) when it
// holds a quote, a comma or a line break, with an apostrophe in front when
// a spreadsheet would take it for a formula.
void appendField(QString &out, QStringView text)
{
    const bool formula = looksLikeFormula(text);
    bool quoted = formula;
    for (qsizetype i = 0; i < text.size() && !quoted; ++i) {
        const char16_t u = text[i].unicode();
        quoted = u == u'"' || u == u',' || u == u'\n' || u == u'\r';
    }
    if (!quoted) {
        out += text;
        return;
    }
    out += QLatin1Char('"');
    if (formula)
        out += QLatin1Char('\'');
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('"')) {
            out += text.sliced(from, i + 1 - from);
            from = i;
        }
    }
    out += text.sliced(from);
    out += QLatin1Char('"');
}

} // namespace

QByteArray csvField(const QString &text)
{
    QString cell;
    appendField(cell, text);
    return cell.toUtf8();
}

QByteArray csvHeader()
{
    return QStringLiteral("编号,时间,计算机,操作系统用户,数据源,记录,条码,题名,写入日期,修改内容,行数,状态,错误信息,"
                          "数据库登录\r\n")
        .toUtf8();
}

namespace {

// Puts the `width` last digits of `n` at `at`.
void putDigits(char16_t *at, int n, int width)
{
    for (int i = width - 1; i >= 0; --i, n /= 10)
        at[i] = char16_t(u'0' + n % 10);
}

// "yyyy-MM-dd" into `at`, for a year DateText writes so.
void putDate(char16_t *at, int y, int m, int d)
{
    putDigits(at, y, 4);
    at[4] = u'-';
    putDigits(at + 5, m, 2);
    at[7] = u'-';
    putDigits(at + 8, d, 2);
}

// The date as DateText writes it.
void appendDate(QString &out, const QDate &date)
{
    int y = 0, m = 0, d = 0;
    date.getDate(&y, &m, &d);
    if (!date.isValid() || y < 0 || y > 9999) {
        appendField(out, DateText(date));
        return;
    }
    char16_t text[10];
    putDate(text, y, m, d);
    out.append(reinterpret_cast<const QChar *>(text), 10);
}

// "yyyy-MM-dd HH:mm:ss".
void appendTime(QString &out, const QDateTime &at)
{
    const QDate date = at.date();
    int y = 0, m = 0, d = 0;
    date.getDate(&y, &m, &d);
    if (!at.isValid() || y < 1000 || y > 9999) {
        appendField(out, at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        return;
    }
    const QTime t = at.time();
    char16_t text[19];
    putDate(text, y, m, d);
    text[10] = u' ';
    putDigits(text + 11, t.hour(), 2);
    text[13] = u':';
    putDigits(text + 14, t.minute(), 2);
    text[16] = u':';
    putDigits(text + 17, t.second(), 2);
    out.append(reinterpret_cast<const QChar *>(text), 19);
}

// Writes lines of entries, as text to be written as UTF-8 a page at a time;
// the words for what an entry chose and how it ended are worked out once
// for each combination of the values they depend on.
class LineWriter
{
public:
    void append(QString &out, const JournalEntry &e)
    {
        const QString *const fields[] = {&e.computer, &e.osUser, &e.dataSource, &e.bookCode, &e.barcode, &e.title};
        number(out, e.id);
        out += QLatin1Char(',');
        appendTime(out, e.at);
        for (const QString *field : fields) {
            out += QLatin1Char(',');
            appendField(out, *field);
        }
        out += QLatin1Char(',');
        appendDate(out, e.newDate);
        const Words &w = wordsOf(e);
        out += QLatin1Char(',');
        out += w.choices;
        out += QLatin1Char(',');
        number(out, e.copyRowCount);
        out += QLatin1Char(',');
        out += w.state;
        out += QLatin1Char(',');
        appendField(out, e.message);
        // The login the database server recorded; the computer and the
        // user before it are the desk's own account of itself.
        out += QLatin1Char(',');
        appendField(out, e.login);
        out += QLatin1String("\r\n");
    }

private:
    // A negative number is written as a text a spreadsheet would take for
    // a formula.
    static void number(QString &out, qint64 n)
    {
        if (n < 0) {
            appendField(out, QString::number(n));
            return;
        }
        char16_t digits[20];
        int at = 20;
        do {
            digits[--at] = char16_t(u'0' + n % 10);
            n /= 10;
        } while (n > 0);
        out.append(reinterpret_cast<const QChar *>(digits + at), 20 - at);
    }
    struct Words {
        QString choices, state;
    };
    const Words &wordsOf(const JournalEntry &e)
    {
        const auto key =
            std::make_tuple(e.choices.dateBits(), e.choices.allCopies, int(e.catalogueStep), int(e.copyStep),
                            int(e.kind), e.undoes, e.undoneBy, e.leftAloneCount, e.catalogueLeftAlone);
        auto found = m_words.find(key);
        if (found == m_words.end()) {
            Words w;
            appendField(w.choices, e.choicesText());
            appendField(w.state, e.stateText());
            found = m_words.emplace(key, std::move(w)).first;
        }
        return found->second;
    }
    std::map<std::tuple<unsigned long, bool, int, int, int, qint64, qint64, int, bool>, Words> m_words;
};

} // namespace

QByteArray csvLine(const JournalEntry &e)
{
    QString line;
    LineWriter().append(line, e);
    return line.toUtf8();
}

void writeCsv(QIODevice &out, const QList<JournalEntry> &entries)
{
    QString all;
    LineWriter lines;
    for (const JournalEntry &e : entries)
        lines.append(all, e);
    writeBytes(out, QByteArray(ByteOrderMark) + csvHeader() + all.toUtf8());
}

bool streamCsv(Journal &journal, QIODevice &out, const Options &options)
{
    const auto cancelled = [&] {
        return options.cancel && options.cancel->load();
    };
    const JournalFilter filter{options.dataSource, options.computer, options.osUser};
    const qint64 total = options.since.isValid() ? 0 : journal.count(filter);
    const int pageSize = qMax(1, options.pageSize);
    writeBytes(out, QByteArray(ByteOrderMark) + csvHeader());
    qint64 written = 0;
    qint64 before = 0;
    LineWriter lines;
    QString chunk;
    for (;;) {
        if (cancelled())
            return false;
        const QList<JournalEntry> part = journal.exportPage(filter, before, pageSize);
        chunk.resize(0);
        bool reachedSince = false;
        for (const JournalEntry &e : part) {
            if (options.since.isValid() && e.at < options.since) {
                reachedSince = true;
                break;
            }
            lines.append(chunk, e);
            ++written;
        }
        writeBytes(out, chunk.toUtf8());
        if (options.progress)
            options.progress(written, total);
        if (reachedSince || part.size() < pageSize)
            return !cancelled();
        before = part.last().id;
    }
}

bool exportCsvFile(Journal &journal, const QString &path, const Options &options)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ZentorError(QStringLiteral("文件 %1 无法写入：%2").arg(path, file.errorString()));
    // A throw or a cancel leaves the temporary file to QSaveFile, which
    // removes it; the chosen name is replaced by commit() only.
    if (!streamCsv(journal, file, options)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        throw ZentorError(QStringLiteral("文件 %1 无法写入：%2").arg(path, file.errorString()));
    return true;
}

} // namespace JournalExport
