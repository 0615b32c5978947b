/*
 * Feeds a grid with the rows of an open query result and reads them in portions as the grid asks.
 * open() checks the result's columns, takes the run over and reads the first rows; fetchMore() and
 * readUpTo() continue it, or run the statement again when the last run is over. Rows arrive singly
 * through Qt's driver or in blocks through a BulkCursor, and both ways append to m_rows. endRead()
 * then decides whether the run stays open and whether the list is complete. Rows stay hidden from
 * the views until m_shown is raised, and a non-empty m_readError marks a failed read throughout.
 */
#include "catalogue/copylist.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/bulkread.h"
#include "platform/query.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlDriver>
#include <QSqlResult>

#include <algorithm>
#include <limits>

#include "platform/odbcapi.h"

const std::array<CopyList::FieldDef, CopyList::ColumnCount> &CopyList::fields()
{
    // Built once, on the first call, and shared by reference afterwards. The entries stand in the
    // order of the Column enum, because every loop over the fields uses the enum value as index.
    static const std::array<FieldDef, ColumnCount> defs = [] {
        std::array<FieldDef, ColumnCount> d{{{"tm_barcode", false}, {"tm_mark", false}, {"cf_place", false}}};
        for (int g = 0; g < CorrectedDates::GridCount; ++g)
            d[std::size_t(FirstDate + g)] = {CorrectedDates::date(CorrectedDates::GridDate[std::size_t(g)]).column,
                                             true};
        return d;
    }();
    return defs;
}

std::array<QString, CopyList::ColumnCount> CopyList::titles()
{
    // Same index order as fields(): entry FirstDate + g belongs to grid date g in both, so a field
    // added or moved there must be moved here too.
    std::array<QString, ColumnCount> t{QStringLiteral("图书条形码"), QStringLiteral("标志"),
                                       QStringLiteral("存放地方")};
    for (int g = 0; g < CorrectedDates::GridCount; ++g)
        t[std::size_t(FirstDate + g)] = CorrectedDates::date(CorrectedDates::GridDate[std::size_t(g)]).shortLabelText();
    return t;
}

CopyList::CopyList(QObject *parent) : QAbstractTableModel(parent)
{}

// Defined here and not in the header, where RowReader and BulkCursor are only declared: unique_ptr
// needs the complete types to delete them.
CopyList::~CopyList() = default;

QString CopyList::kindName(int sqlType)
{
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        return QStringLiteral("String");
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        return QStringLiteral("Memo");
    case SQL_SMALLINT:
    case SQL_TINYINT:
        return QStringLiteral("Smallint");
    case SQL_INTEGER:
        return QStringLiteral("Integer");
    case SQL_BIGINT:
        return QStringLiteral("Largeint");
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return QStringLiteral("BCD");
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return QStringLiteral("Float");
    case SQL_BIT:
        return QStringLiteral("Boolean");
    // ODBC 2 and ODBC 3 number the date and time types differently, so both codes are listed for
    // each kind.
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return QStringLiteral("Date");
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return QStringLiteral("Time");
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return QStringLiteral("DateTime");
    case SQL_BINARY:
        return QStringLiteral("Bytes");
    case SQL_VARBINARY:
        return QStringLiteral("VarBytes");
    case SQL_LONGVARBINARY:
        return QStringLiteral("Blob");
    case SQL_GUID:
        return QStringLiteral("Guid");
    default:
        return QStringLiteral("Unknown");
    }
}

// Numeric kinds are refused: a barcode column of type SQL_INTEGER, say, ends in the type mismatch
// error of checkColumns() and is not converted to text.
bool CopyList::isCharacterKind(int t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR
           || t == SQL_WLONGVARCHAR;
}

bool CopyList::isDateKind(int t)
{
    return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_DATE || t == SQL_TIME
           || t == SQL_TIMESTAMP;
}

// Fills m_sourceColumn, m_sourceKind and m_readOrder, on which all later reading rests, so it has
// to run before takeRun() for each run. The code after raise() counts on it not returning: a
// missing column would otherwise be used as a negative index.
void CopyList::checkColumns(Query &query)
{
    for (int c = 0; c < ColumnCount; ++c) {
        const FieldDef &f = fields()[c];
        const int found = query.findField(QLatin1String(f.column));
        if (found < 0) {
            query.close();
            query.raise(QStringLiteral("Field '%1' not found").arg(QLatin1String(f.column)));
        }
        const int t = query.fieldType(found);
        if (f.isDate ? !isDateKind(t) : !isCharacterKind(t)) {
            query.close();
            query.raise(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                            .arg(QLatin1String(f.column),
                                 f.isDate ? QStringLiteral("DateTime") : QStringLiteral("String"), kindName(t)));
        }
        m_sourceColumn[c] = found;
        m_sourceKind[c] = t;
    }
    for (int c = 0; c < ColumnCount; ++c)
        m_readOrder[c] = c;
    // Orders the fields by where their columns stand in the result. If the first three fields are
    // in columns 4, 0 and 2, they are read in the order 1, 2, 0.
    std::sort(m_readOrder.begin(), m_readOrder.end(),
              [this](int a, int b) { return m_sourceColumn[a] < m_sourceColumn[b]; });
}

void CopyList::takeRun()
{
    m_runLimit = m_query->maxRows();
    if (m_query->readsBlocks()) {
        // Read in blocks from its first row on, its date fields as their
        // parts (Query::openBlocks).
        m_bulk = m_query->takeCursor();
        m_bulkRow = 0;
        m_runEnded = false;
        m_timeColumn.assign(size_t(m_bulk->columnCount()), false);
        // m_timeColumn is indexed by the result's column and not by the field, hence the detour
        // through m_sourceColumn.
        for (int c = 0; c < ColumnCount; ++c)
            if (fields()[c].isDate)
                m_timeColumn[size_t(m_sourceColumn[c])] =
                    m_sourceKind[c] == SQL_TYPE_TIME || m_sourceKind[c] == SQL_TIME;
        return;
    }
    // Query::open has read the first row already: the result is positioned
    // on it. It is read front to back from here on, never scrolled.
    m_columns = m_query->record();
    // An invalid position means the result has no row at all, so the run counts as ended before
    // anything is read.
    m_result = m_query->takeResult(&m_reader);
    m_runEnded = !m_result.isValid();
}

void CopyList::open(Query &query)
{
    close();
    // Checked before m_query and m_open are set, so that a refused query leaves the list as
    // close() made it.
    checkColumns(query);
    beginResetModel();
    m_query = &query;
    m_statement = query.sql();
    m_runsInBlocks = query.readsBlocks();
    m_open = true;
    m_atEnd = false;
    takeRun();
    // Read inside the model reset: the views find the first rows in place when it ends, and no
    // insert signals are needed.
    readRows(FetchRows);
    const QString error = m_readError;
    if (!error.isEmpty())
        m_rows.clear();
    m_shown = m_rows.size();
    endResetModel();
    // Thrown only after endResetModel(), since a reset left unfinished would leave attached views
    // waiting for its end.
    if (!error.isEmpty())
        throw ZentorError(error, ZentorError::Kind::Database);
}

void CopyList::close()
{
    // A list with nothing to let go returns here, which spares the views a needless reset.
    if (!m_open && m_rows.empty() && !m_bulk && m_readError.isEmpty() && !m_query)
        return;
    beginResetModel();
    m_open = false;
    m_atEnd = true;
    m_runEnded = true;
    m_runLimit = 0;
    m_query = nullptr;
    m_statement.clear();
    m_readError.clear();
    // The block cursor may work on the statement handle of m_result, so it goes before the result
    // does.
    m_bulk.reset();
    m_bulkRow = 0;
    m_reader.reset();
    m_result = QSqlQuery();
    m_columns = QSqlRecord();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_shown = 0;
    endResetModel();
}

// QSqlQuery::next() returns false both at the end and on an error; only lastError() tells them
// apart.
bool CopyList::nextRow()
{
    if (m_result.next())
        return true;
    m_runEnded = true;
    // No next row: the end of the run, or a row the driver could not deliver.
    const QSqlError err = m_result.lastError();
    if (err.type() != QSqlError::NoError) {
        m_readError = err.databaseText().trimmed();
        if (m_readError.isEmpty())
            m_readError = err.driverText().trimmed();
        // The message must not stay empty, because the callers recognise a failure by m_readError
        // having text.
        if (m_readError.isEmpty())
            m_readError = QStringLiteral("The copies could not be read to the end");
    }
    return false;
}

bool CopyList::passRow(QString &barcode)
{
    barcode.clear();
    if (m_runEnded)
        return false;
    if (!m_bulk) {
        // The result already stands on the row to deliver, so its text is taken before stepping
        // on. If that step fails, this row still counts as passed and true is returned; the caller
        // has to look at m_readError as well.
        barcode = rowText().text(Barcode);
        nextRow();
        return true;
    }
    if (m_bulkRow >= m_bulk->rows()) {
        m_bulkRow = 0;
        if (m_bulk->lastBlock() || !m_bulk->fetch()) {
            m_runEnded = true;
            return false;
        }
    }
    const int i = m_sourceColumn[Barcode];
    // A NULL barcode stays empty, as readBlocks() stores it, so the two compare equal in
    // runAgain().
    if (!m_bulk->isNull(m_bulkRow, i))
        barcode = m_bulk->text(m_bulkRow, i);
    ++m_bulkRow;
    if (m_bulkRow >= m_bulk->rows() && m_bulk->lastBlock())
        m_runEnded = true;
    return true;
}

// Repeats the column check, so that the positions and kinds used for reading are those of this run
// and not of an earlier one.
void CopyList::openRun()
{
    m_query->setSql(m_statement);
    if (m_runsInBlocks)
        m_query->openBlocks();
    else
        m_query->open();
    checkColumns(*m_query);
    takeRun();
}

bool CopyList::runAgain(int more)
{
    const int held = int(m_rows.size());
    // The limit counts from the first row of the result, so it includes the rows to be passed
    // over: 20 held and 20 more give 40. Zero means no limit.
    const int limit = more < 0 ? 0 : held + more;
    try {
        m_query->setMaxRows(limit);
        openRun();
        bool same = true;
        QString barcode;
        // Stops at the first difference. With A, B, C held and a run that delivers A, C, the
        // second row ends the comparison; a run shorter than the rows held does so too. Only
        // barcodes are compared, and the held rows keep their other texts.
        for (int i = 0; i < held && same; ++i) {
            same = passRow(barcode) && barcode == m_rows[size_t(i)].text(Barcode);
            if (!m_readError.isEmpty())
                throw ZentorError(m_readError, ZentorError::Kind::Database);
        }
        if (!same) {
            // The copies changed since the rows held were read (another
            // desk, another program): the list as it is now, from its first
            // row, as many rows as were asked for in all.
            beginResetModel();
            m_rows.clear();
            m_rows.shrink_to_fit();
            m_shown = 0;
            endResetModel();
            // The compared run has moved past its first rows, so it is dropped and a new one
            // opened. The limit stays as computed above, though no rows are held now.
            m_result = QSqlQuery();
            m_bulk.reset();
            m_query->setMaxRows(limit);
            openRun();
        }
    } catch (const ZentorError &err) {
        m_readError = err.message();
        if (m_readError.isEmpty())
            m_readError = QStringLiteral("The copies could not be read to the end");
        m_result = QSqlQuery();
        m_runEnded = true;
        // Stops canFetchMore() from asking again; the caller's showRead() then empties the list
        // and announces the message.
        m_atEnd = true;
        return false;
    }
    return true;
}

// Must follow each read. It leaves either an unlimited run open for the next read, or no run at
// all, with m_atEnd telling whether running again can bring more.
void CopyList::endRead()
{
    if (!m_readError.isEmpty()) {
        m_atEnd = true;
    } else if (!m_runEnded) {
        // Rows left in the run: one without a row limit stays open for the
        // next read; one with a limit is let go all the same (a driver that
        // does not stop at the limit), the next read runs it again.
        if (m_runLimit == 0)
            return;
        m_atEnd = false;
    } else {
        // A run that stopped at its limit may have stopped short of the end.
        m_atEnd = !(m_runLimit > 0 && m_rows.size() >= size_t(m_runLimit));
    }
    m_bulk.reset();
    m_bulkRow = 0;
    if (m_runLimit > 0) {
        // Freed, not only closed: SQLite's driver leaves a run it stopped
        // at the limit unfinished until its statement goes, and with it a
        // read lock on the file.
        m_reader.reset();
        m_result = QSqlQuery();
    } else {
        m_result.finish();
    }
    m_runEnded = true;
}

namespace {
// The day of a date field's value as Qt's driver gives it; invalid for NULL.
QDate dayOf(const QVariant &v)
{
    if (v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime().date();
    case QMetaType::QDate:
        return v.toDate();
    case QMetaType::QTime:
        // A time has no day of its own and gets this fixed one. readBlocks() uses the same date,
        // so a cell reads alike whichever way its row came.
        return QDate(1899, 12, 30);
    default:
        // Text such as "2024-05-17 08:30:00" is cut to its first ten characters, the date. Text
        // that is no ISO date gives an invalid day, like NULL.
        return QDate::fromString(v.toString().left(10), Qt::ISODate);
    }
}
} // namespace

// Reads the row the result stands on and does not move it; nextRow() has to follow.
CopyList::RowText CopyList::rowText()
{
    RowText row;
    if (m_reader->readsAllColumns()) {
        // Straight from the driver, the fields' columns front to back.
        for (const int c : m_readOrder) {
            if (fields()[c].isDate)
                row.day(c) = m_reader->day(m_sourceColumn[c]);
            else
                row.text(c) = m_reader->text(m_sourceColumn[c]);
        }
        return row;
    }
    const QVariantList values = m_reader->values(m_result);
    for (int c = 0; c < ColumnCount; ++c) {
        const QVariant &v = values.at(m_sourceColumn[c]);
        if (fields()[c].isDate)
            row.day(c) = dayOf(v);
        else
            row.text(c) = v.toString();
    }
    return row;
}

size_t CopyList::readRows(int count)
{
    const size_t had = m_rows.size();
    // A count of 20 is read singly, 21 or more in blocks. Once a block cursor exists, small reads
    // must use it too, as m_result no longer tells where the reading stands.
    if (m_bulk || (count > FetchRows && !m_runEnded)) {
        readBlocks(count);
    } else {
        // Stepping on right after each row finds the end early: a result of exactly 20 rows is
        // known to be complete after the first read.
        for (int i = 0; i < count && !m_runEnded; ++i) {
            m_rows.push_back(rowText());
            nextRow();
        }
    }
    endRead();
    return m_rows.size() - had;
}

namespace {
void *handleOf(const QVariant &h)
{
    // The variant holds the driver's handle itself, so constData() points to the handle and one
    // dereference yields it. An invalid variant gives null.
    return h.isValid() ? *static_cast<void *const *>(h.constData()) : nullptr;
}

QDate dayOf(const BulkCursor::DateTimeParts &v)
{
    // As Qt's driver makes a date of them (QDate of the three parts).
    return QDate(v.year, v.month, v.day);
}
} // namespace

void CopyList::readBlocks(int count)
{
    // Added as size_t: readUpTo() passes the largest int to read to the end, and an int sum would
    // overflow.
    const size_t until = m_rows.size() + size_t(count);
    try {
        if (!m_bulk) {
            // The row the result is on is read as every other row before it;
            // the rows after it a block at a time.
            m_rows.push_back(rowText());
            auto bulk = std::make_unique<BulkCursor>();
            bulk->attach(QStringLiteral("qrTiaoMa"), handleOf(m_result.result()->handle()),
                         m_result.driver() ? handleOf(m_result.driver()->handle()) : nullptr);
            m_timeColumn.assign(size_t(m_columns.count()), false);
            for (int c = 0; c < ColumnCount; ++c) {
                if (!fields()[c].isDate)
                    continue;
                const int t = m_sourceKind[c];
                const int i = m_sourceColumn[c];
                m_timeColumn[size_t(i)] = t == SQL_TYPE_TIME || t == SQL_TIME;
                // checkColumns() has let only date, time and timestamp kinds through, so the last
                // branch is left with the timestamps.
                if (t == SQL_TYPE_DATE || t == SQL_DATE)
                    bulk->setReadAs(i, BulkCursor::As::Date);
                else if (t == SQL_TYPE_TIME || t == SQL_TIME)
                    bulk->setReadAs(i, BulkCursor::As::Time);
                else
                    bulk->setReadAs(i, BulkCursor::As::Timestamp);
            }
            // Handed over only when fully set up; an error in attach() or setReadAs() leaves
            // m_bulk empty.
            m_bulk = std::move(bulk);
            m_bulkRow = 0;
        }
        BulkCursor &bulk = *m_bulk;
        while (m_rows.size() < until) {
            if (m_bulkRow >= bulk.rows()) {
                m_bulkRow = 0;
                if (bulk.lastBlock() || !bulk.fetch()) {
                    m_runEnded = true;
                    break;
                }
            }
            RowText row;
            for (int c = 0; c < ColumnCount; ++c) {
                const int i = m_sourceColumn[c];
                // The row starts with empty texts and invalid dates, which is how NULL is kept.
                if (bulk.isNull(m_bulkRow, i))
                    continue;
                if (!fields()[c].isDate)
                    row.text(c) = bulk.text(m_bulkRow, i);
                else if (m_timeColumn[size_t(i)])
                    row.day(c) = QDate(1899, 12, 30);
                else
                    row.day(c) = dayOf(bulk.dateTime(m_bulkRow, i));
            }
            m_rows.push_back(std::move(row));
            ++m_bulkRow;
        }
        // The run's last row read: no fetch needed to find its end.
        if (m_bulkRow >= bulk.rows() && bulk.lastBlock())
            m_runEnded = true;
    } catch (const ZentorError &err) {
        // Rows read before the error stay in m_rows for the moment; open() or showRead() drops
        // them on seeing m_readError.
        m_runEnded = true;
        m_readError = err.message();
        if (m_readError.isEmpty())
            m_readError = QStringLiteral("The copies could not be read to the end");
    }
}

int CopyList::rowCount(const QModelIndex &parent) const
{
    // Counts m_shown and not m_rows.size(), because rows already read may not have been announced
    // to the views yet.
    return parent.isValid() || !m_open ? 0 : int(m_shown);
}

int CopyList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

bool CopyList::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_open && !m_atEnd;
}

void CopyList::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // Run again, as many rows again as are held: scrolling on reads each
    // row a few times at most.
    if (!m_runEnded || runAgain(qMax(FetchRows, int(m_rows.size()))))
        readRows(m_runLimit > 0 ? m_runLimit - int(m_rows.size()) : FetchRows);
    showRead();
}

void CopyList::readUpTo(int row)
{
    if (!canFetchMore())
        return;
    const int held = int(m_rows.size());
    if (row >= 0 && row < held)
        return;
    // Asks for at least as many rows again as are held, so that small steps don't each cost a run.
    // With 20 held, row 99 needs 80 more and gives a limit of 100; row 25 needs 6 but gets 20.
    if (m_runEnded && !runAgain(row < 0 ? -1 : qMax(row + 1 - held, held))) {
        showRead();
        return;
    }
    // Computed after runAgain(), which may have emptied m_rows; the rows lost that way are then
    // part of the count.
    const int wanted = row < 0          ? std::numeric_limits<int>::max()
                       : m_runLimit > 0 ? m_runLimit - int(m_rows.size())
                                        : row + 1 - int(m_rows.size());
    if (wanted > 0)
        readRows(wanted);
    showRead();
}

void CopyList::showRead()
{
    if (!m_readError.isEmpty()) {
        beginResetModel();
        m_rows.clear();
        m_rows.shrink_to_fit();
        m_shown = 0;
        endResetModel();
        // Emitted after the reset, so that a receiver already finds the list empty.
        emit readFailed(m_readError);
        return;
    }
    if (m_rows.size() <= m_shown)
        return;
    // With 20 rows shown and 40 read, rows 20 to 39 are announced. m_shown changes between the two
    // calls, as Qt expects the row count to grow there.
    beginInsertRows({}, int(m_shown), int(m_rows.size()) - 1);
    m_shown = m_rows.size();
    endInsertRows();
}

QString CopyList::cellText(int row, int column) const
{
    // Bounded by m_shown as well, so a row read but not yet announced gives empty text.
    if (!m_open || column < 0 || column >= ColumnCount || row < 0 || row >= int(m_shown))
        return {};
    const RowText &r = m_rows[size_t(row)];
    return fields()[size_t(column)].isDate ? DateText(r.day(column)) : r.text(column);
}

QVariant CopyList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_open)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    default:
        return {};
    }
}

Qt::ItemFlags CopyList::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
