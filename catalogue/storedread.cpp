#include "catalogue/storedread.h"

#include "catalogue/copylist.h"
#include "common/unGlobal.h"
#include "platform/bulkread.h"
#include "platform/database.h"
#include "platform/query.h"

#include "platform/odbcapi.h"

#include <algorithm>
#include <span>

QString ExactColumn(const QString &databaseName, const QString &column)
{
    const Database *db = Database::find(databaseName);
    return (db ? db->exactText(column) : column) + QStringLiteral(" as ") + column;
}

bool IsPlainNumber(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && text.at(i) == QLatin1Char('-'))
        ++i;
    const qsizetype intStart = i;
    while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))
        ++i;
    if (i == intStart)
        return false;
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        const qsizetype fracStart = i;
        while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))
            ++i;
        if (i == fracStart)
            return false;
    }
    return i == n;
}

QString KeyValue(const QString &key)
{
    const QString k = TrimText(key);
    // Digits without a leading zero, too few to leave a double's exact
    // integers: already the text the conversion below gives, which costs
    // more than the rest of a batch's bookkeeping of a record.
    if (!k.isEmpty() && k.size() <= 15 && (k.size() == 1 || k.front() != QLatin1Char('0'))
        && std::all_of(k.cbegin(), k.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return k;
    bool ok = false;
    const double v = k.toDouble(&ok);
    return ok ? QString::number(v, 'g', 17) : k;
}

QString InList(const QString &column, qsizetype count)
{
    return column + QStringLiteral(" in (") + QStringList(count, QStringLiteral("?")).join(QLatin1Char(','))
           + QLatin1Char(')');
}

namespace {

bool isIntegerKind(int t)
{
    return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT;
}

void setStatement(Query &q, const QStringList &lines, const QStringList &params)
{
    q.setSql(lines);
    q.clearParams();
    for (const QString &p : params)
        q.addParam(p);
}

void readPart(Query &q, const QStringList &lines, const QStringList &params, QList<StoredCopy> &out, bool direct)
{
    const qsizetype start = out.size();
    // A record may have a hundred thousand copies: a block of rows at a
    // time. The barcode and the dates are texts (the dates as exactText
    // gives them), the key a text or an integer, whose digits the driver
    // gives as the query's reading does; a driver that describes a column
    // otherwise gets the query's reading.
    {
        BulkCursor bulk;
        bulk.open(q.name(), q.databaseName(), lines, params,
                  direct && params.isEmpty() ? BulkCursor::Run::Direct : BulkCursor::Run::Prepared);
        // tm_code, tm_barcode, then the copy dates.
        int columns[2 + CorrectedDates::CopyCount] = {bulk.columnIndex(QStringLiteral("tm_code")),
                                                      bulk.columnIndex(QStringLiteral("tm_barcode"))};
        for (int k = 0; k < CorrectedDates::CopyCount; ++k)
            columns[2 + k] = bulk.columnIndex(QLatin1StringView(CorrectedDates::copyDate(k).column));
        bool texts =
            columns[0] >= 0
            && (CopyList::isCharacterKind(bulk.columnType(columns[0])) || isIntegerKind(bulk.columnType(columns[0])));
        for (int c : std::span(columns).subspan(1))
            texts = texts && c >= 0 && CopyList::isCharacterKind(bulk.columnType(c));
        if (texts) {
            const auto value = [&bulk](int row, int column) -> StoredValue {
                if (bulk.isNull(row, column))
                    return std::nullopt;
                return bulk.text(row, column);
            };
            while (bulk.fetch()) {
                if (bulk.restarted())
                    out.resize(start);
                for (int i = 0; i < bulk.rows(); ++i) {
                    StoredCopy c{TrimText(bulk.text(i, columns[0])), bulk.text(i, columns[1]), {}};
                    for (int k = 0; k < CorrectedDates::CopyCount; ++k)
                        c.dates[k] = value(i, columns[2 + k]);
                    out.append(std::move(c));
                }
            }
            return;
        }
    }
    setStatement(q, lines, params);
    for (q.open(); !q.eof(); q.next()) {
        StoredCopy c{TrimText(q.fieldText(QStringLiteral("tm_code"))), q.fieldText(QStringLiteral("tm_barcode")), {}};
        for (int k = 0; k < CorrectedDates::CopyCount; ++k)
            c.dates[k] = StoredValueOf(q.fieldValue(QLatin1StringView(CorrectedDates::copyDate(k).column)));
        out.append(std::move(c));
    }
    q.close();
}

} // namespace

QList<StoredCopy> ReadStoredCopies(Query &q, const QStringList &codes, const QString &where, const QStringList &params,
                                   const QString &orderBy, bool lock)
{
    const QString locking = lock ? LockClause(q.databaseName()) : QString();
    QList<StoredCopy> out;
    QString head = QStringLiteral("select tm_code,tm_barcode");
    for (int k = 0; k < CorrectedDates::CopyCount; ++k)
        head += QLatin1Char(',') + ExactColumn(q.databaseName(), QLatin1StringView(CorrectedDates::copyDate(k).column));
    head += QStringLiteral(" from lib_tiaoma");
    for (qsizetype at = 0; at < codes.size(); at += KeysPerStatement) {
        const QStringList part = codes.mid(at, KeysPerStatement);
        QStringList lines{head, part.size() == 1 ? QStringLiteral("where tm_code=") + part.first()
                                                 : QStringLiteral("where tm_code in (") + part.join(QLatin1Char(','))
                                                       + QLatin1Char(')')};
        if (!where.isEmpty())
            lines << QStringLiteral("and ") + where;
        if (!orderBy.isEmpty())
            lines << QStringLiteral("order by ") + orderBy;
        if (!locking.isEmpty())
            lines << locking;
        // A locked read (a batch group's, in its transaction) sends its
        // text, whose keys change from read to read, with its run in one go:
        // prepared first, PostgreSQL's driver has the server describe the
        // columns and sets and resets the time limit, four trips more.
        readPart(q, lines, params, out, lock);
    }
    return out;
}

QString LockClause(const QString &databaseName)
{
    const Database *db = Database::find(databaseName);
    return db && db->engine() != Database::Engine::SQLite ? QStringLiteral("for update") : QString();
}

QHash<QString, StoredValue> ReadStoredCatalogueDates(Query &q, const QStringList &codes, bool lock)
{
    const QString locking = lock ? LockClause(q.databaseName()) : QString();
    QHash<QString, StoredValue> out;
    for (qsizetype at = 0; at < codes.size(); at += KeysPerStatement) {
        const QStringList part = codes.mid(at, KeysPerStatement);
        QStringList lines{
            QStringLiteral("select bm_code,") + ExactColumn(q.databaseName(), CorrectedDates::recordColumn())
                + QStringLiteral(" from lib_bianma"),
            part.size() == 1 ? QStringLiteral("where bm_code=") + part.first()
                             : QStringLiteral("where bm_code in (") + part.join(QLatin1Char(',')) + QLatin1Char(')')};
        if (!locking.isEmpty())
            lines << locking;
        setStatement(q, lines, {});
        for (q.open(); !q.eof(); q.next())
            out.insert(KeyValue(q.fieldText(QStringLiteral("bm_code"))),
                       StoredValueOf(q.fieldValue(CorrectedDates::recordColumn())));
        q.close();
    }
    return out;
}
