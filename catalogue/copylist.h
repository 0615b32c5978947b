#pragma once

#include "catalogue/correcteddates.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

class BulkCursor;
class Query;
class RowReader;

// The copies of one catalogue record, as the grid shows them: five fixed
// fields bound by column name. Rows are read from the open result, front to
// back, as the grid scrolls to them: a screenful when the list opens, more
// through fetchMore() or readUpTo(). Only the rows read so far are kept, as
// display text.
//
// Where the driver would read a whole result when it runs (SQLite's), the
// list's statement runs with a row limit instead (Query::setMaxRows): a run
// delivers the rows asked for and is read to its end at once, so that
// neither the rows after them nor a statement left open (a read lock on the
// file, in the way of other desks' writes) are held between two reads. The
// next read runs the statement again, its rows up to the last one held
// passed over (their barcodes must be the ones held, or the list is read
// afresh from its first row: the copies changed meanwhile), each such run
// asking for as many rows again as are held, the read to the end for all.
//
// A row the driver can't deliver (a lost link, a driver error while reading)
// is no end of the list: the list drops every row, so that no part of it
// passes for the whole, and the error is raised by open() or, for a later
// read, announced by readFailed().
class CopyList : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The copy dates the grid shows follow the place, in the order of
    // CorrectedDates::GridDate.
    enum Column { Barcode, Mark, Place, FirstDate, ColumnCount = FirstDate + CorrectedDates::GridCount };

    struct FieldDef {
        const char *column; // tm_barcode ...
        bool isDate;
    };
    static const std::array<FieldDef, ColumnCount> &fields();
    // The grid's column titles.
    static std::array<QString, ColumnCount> titles();

    explicit CopyList(QObject *parent = nullptr);
    ~CopyList() override;

    // Takes over the open result of `query`, after checking that each field's
    // column is there and of a kind the field accepts; raises the query's
    // error otherwise, leaving the list closed. A query run with a row limit
    // is run again, with its statement as it is now, for the rows after
    // those of its first run: it must stay as it is while the list is open.
    void open(Query &query);
    // Reads on until row `row` is read or the result ends; a negative row
    // reads to the end.
    void readUpTo(int row);
    void close();
    bool isOpen() const { return m_open; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent = {}) const override;
    void fetchMore(const QModelIndex &parent = {}) override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Display text of a cell: text as the database returns it, dates as
    // "yyyy-mm-dd", NULL as "".
    QString cellText(int row, int column) const;

    // Kind names used in the type-mismatch message.
    static QString kindName(int sqlType);
    // The kinds a text field and a date field of the list accept (ODBC SQL types).
    static bool isCharacterKind(int sqlType);
    static bool isDateKind(int sqlType);

    // Rows read when the list opens and at each fetchMore(): a few screens
    // of the grid, so that a record of many copies shows as fast as one of ten.
    static constexpr int FetchRows = 20;

signals:
    // A read after open() failed; the list is empty now. The message is the
    // driver's, as a query error gives it.
    void readFailed(const QString &message);

private:
    // A row as read: the texts, and the dates as days, made display text
    // only when a cell is shown (cellText()).
    // The text fields come first, the date fields from FirstDate on.
    struct RowText {
        std::array<QString, FirstDate> texts;            // Barcode, Mark, Place
        std::array<QDate, ColumnCount - FirstDate> days; // the dates (invalid for NULL)
        QString &text(int c) { return texts[size_t(c)]; }
        const QString &text(int c) const { return texts[size_t(c)]; }
        QDate &day(int c) { return days[size_t(c - FirstDate)]; }
        const QDate &day(int c) const { return days[size_t(c - FirstDate)]; }
    };
    // Reads the next `count` rows of the result (fewer at its end) onto the
    // end of m_rows, not shown yet; returns how many. A failed read ends the
    // result and leaves its message in m_readError.
    size_t readRows(int count);
    // Shows the rows read by readRows() past those shown, or empties the
    // list and announces the error when reading them failed.
    void showRead();
    RowText rowText();
    // Checks the fields' columns in the open result of `query` (see open()).
    void checkColumns(Query &query);
    // Takes the open result of m_query over as the current run.
    void takeRun();
    // Runs the statement again for `more` rows after those held (all the
    // rest when negative) and passes over the held ones. False, with the
    // message in m_readError, when it failed.
    bool runAgain(int more);
    // After a read: the end of the list, or of a run with a row limit,
    // which is let go then.
    void endRead();
    // The next row of the current run; false at its end, or with the
    // driver's message in m_readError when it could not deliver one.
    bool nextRow();
    // The barcode of the current run's next row, read past it, whichever
    // way the run is read; false at the run's end (or a row the driver
    // could not deliver, its message in m_readError).
    bool passRow(QString &barcode);
    // Runs m_statement as the list's first run was run: in blocks on the
    // driver's handles, or through Qt's driver.
    void openRun();
    // Reads on through block fetch (see BulkCursor) on the result's own
    // statement, from the row after the current one; the reads after that
    // go on the same way.
    void readBlocks(int count);

    std::array<int, ColumnCount> m_sourceColumn{};
    // The ODBC type of each field's column.
    std::array<int, ColumnCount> m_sourceKind{};
    // The fields in the order of their columns in the result, which the
    // driver reads front to back.
    std::array<int, ColumnCount> m_readOrder{};
    std::unique_ptr<RowReader> m_reader;
    bool m_open = false;
    QSqlQuery m_result;   // positioned on the next row to read while !m_runEnded
    QSqlRecord m_columns; // m_result's columns
    // No row after those held: the end of the list.
    bool m_atEnd = true;
    // The current run has delivered its last row, or is let go.
    bool m_runEnded = true;
    // The query and statement of the list, run again for the rows after a
    // run with a row limit; the limit of the current run (0: none).
    Query *m_query = nullptr;
    QStringList m_statement;
    int m_runLimit = 0;
    // The rows read; the first m_shown of them are the model's rows.
    std::vector<RowText> m_rows;
    size_t m_shown = 0;
    // Per column of the result: a date field's column of a time kind.
    std::vector<bool> m_timeColumn;
    QString m_readError;
    // Reading a block of rows at a time, once a read asks for more than
    // FetchRows: the current block and the next row of it to take.
    std::unique_ptr<BulkCursor> m_bulk;
    int m_bulkRow = 0;
    // Whether the list's first run was read in blocks (Query::openBlocks):
    // its later runs are run so too, with their row limit on the driver's
    // own statement.
    bool m_runsInBlocks = false;
};
