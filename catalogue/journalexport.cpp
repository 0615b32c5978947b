#include "catalogue/journalexport.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"

#include <QIODevice>
#include <QSaveFile>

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
    QString t = text;
    const bool formula = looksLikeFormula(t);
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
    return QStringLiteral(
               "编号,时间,计算机,操作系统用户,数据源,记录,条码,题名,写入日期,修改内容,行数,状态,错误信息\r\n")
        .toUtf8();
}

QByteArray csvLine(const JournalEntry &e)
{
    const QString fields[] = {QString::number(e.id),
                              e.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                              e.computer,
                              e.osUser,
                              e.dataSource,
                              e.bookCode,
                              e.barcode,
                              e.title,
                              DateText(e.newDate),
                              e.choicesText(),
                              QString::number(e.copyRowCount),
                              e.stateText(),
                              e.message};
    QByteArray line;
    for (const QString &field : fields) {
        if (&field != fields)
            line += ',';
        line += csvField(field);
    }
    return line + "\r\n";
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
            chunk += csvLine(e);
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
