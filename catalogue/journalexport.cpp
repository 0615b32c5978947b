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
bool looksLikeFormula(const QString &text)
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

void writeBytes(QIODevice &out, const QByteArray &bytes)
{
    if (out.write(bytes) != bytes.size())
        throw ZentorError(QStringLiteral("修改记录无法写出：%1").arg(out.errorString()));
}

} // namespace

QByteArray csvField(const QString &text)
{
    const bool formula = looksLikeFormula(text);
    if (!formula) {
        bool plain = true;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u == u'"' || u == u',' || u == u'\n' || u == u'\r') {
                plain = false;
                break;
            }
        }
        if (plain)
            return text.toUtf8();
    }
    QString t = text;
    if (formula)
        t.prepend(QLatin1Char('\''));
    if (formula || t.contains(QLatin1Char('"')) || t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('\n'))
        || t.contains(QLatin1Char('\r'))) {
        t.replace(QLatin1String("\""), QLatin1String("\"\""));
        t = QLatin1Char('"') + t + QLatin1Char('"');
    }
    return t.toUtf8();
}

QByteArray csvHeader()
{
    return QStringLiteral("编号,时间,计算机,操作系统用户,数据源,记录,条码,题名,写入日期,修改内容,行数,状态,错误信息,"
                          "数据库登录\r\n")
        .toUtf8();
}

namespace {

// "yyyy-MM-dd HH:mm:ss", written digit by digit for the years DateText
// writes so.
QString timeText(const QDateTime &at)
{
    const QDate d = at.date();
    if (!at.isValid() || d.year() < 1000 || d.year() > 9999)
        return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QTime t = at.time();
    QString out = DateText(d);
    const int parts[] = {t.hour(), t.minute(), t.second()};
    for (int i = 0; i < 3; ++i) {
        out += QLatin1Char(i == 0 ? ' ' : ':');
        out += QLatin1Char(char('0' + parts[i] / 10));
        out += QLatin1Char(char('0' + parts[i] % 10));
    }
    return out;
}

// Writes lines of entries; the words for what an entry chose and how it
// ended are worked out once for each combination of the values they
// depend on.
class LineWriter
{
public:
    void append(QByteArray &out, const JournalEntry &e)
    {
        const QString fields[] = {e.computer, e.osUser, e.dataSource, e.bookCode, e.barcode, e.title};
        out += number(e.id);
        out += ',';
        out += csvField(timeText(e.at));
        for (const QString &field : fields) {
            out += ',';
            out += csvField(field);
        }
        out += ',';
        out += csvField(DateText(e.newDate));
        const Words &w = wordsOf(e);
        out += ',';
        out += w.choices;
        out += ',';
        out += number(e.copyRowCount);
        out += ',';
        out += w.state;
        out += ',';
        out += csvField(e.message);
        // The login the database server recorded; the computer and the
        // user before it are the desk's own account of itself.
        out += ',';
        out += csvField(e.login);
        out += "\r\n";
    }

private:
    // A negative number is written as a text a spreadsheet would take for
    // a formula.
    static QByteArray number(qint64 n) { return n < 0 ? csvField(QString::number(n)) : QByteArray::number(n); }
    struct Words {
        QByteArray choices, state;
    };
    const Words &wordsOf(const JournalEntry &e)
    {
        const auto key = std::make_tuple(e.choices.hasRecordDate(), e.choices.hasCopyDate(0), e.choices.hasCopyDate(1),
                                         e.choices.allCopies, int(e.catalogueStep), int(e.copyStep), int(e.kind),
                                         e.undoes, e.undoneBy, e.leftAloneCount, e.catalogueLeftAlone);
        auto found = m_words.find(key);
        if (found == m_words.end())
            found = m_words.emplace(key, Words{csvField(e.choicesText()), csvField(e.stateText())}).first;
        return found->second;
    }
    std::map<std::tuple<bool, bool, bool, bool, int, int, int, qint64, qint64, int, bool>, Words> m_words;
};

} // namespace

QByteArray csvLine(const JournalEntry &e)
{
    QByteArray line;
    LineWriter().append(line, e);
    return line;
}

void writeCsv(QIODevice &out, const QList<JournalEntry> &entries)
{
    QByteArray all(ByteOrderMark);
    all += csvHeader();
    for (const JournalEntry &e : entries)
        all += csvLine(e);
    writeBytes(out, all);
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
    for (;;) {
        if (cancelled())
            return false;
        const QList<JournalEntry> part = journal.page(filter, before, pageSize);
        QByteArray chunk;
        bool reachedSince = false;
        for (const JournalEntry &e : part) {
            if (options.since.isValid() && e.at < options.since) {
                reachedSince = true;
                break;
            }
            lines.append(chunk, e);
            ++written;
        }
        writeBytes(out, chunk);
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
