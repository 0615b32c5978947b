#pragma once

#include "platform/bulkread.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

class RowReader;

// A statement on a connection as the driver has it: prepared (its text sent
// once, run with the values bound to it) or run directly (its text sent with
// each run), and the texts its parameters are bound to, which the driver
// reads when it runs.
struct Statement {
    explicit Statement(const QSqlDatabase &db);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    QString text;
    bool prepared = false;
    // Prepared and run before: kept by the connection between two runs.
    bool ranBefore = false;
    // On SQLite, the database's schema version before it was prepared (see
    // Database::takePrepared).
    qint64 schemaVersion = -1;
    // Prepared for its row limit alone (a statement without parameters):
    // run once, never kept.
    bool oneRun = false;
    // The row limit its handle has (SQL_ATTR_MAX_ROWS); 0 is none.
    int maxRows = 0;
    QSqlQuery query;
    struct Bound;
    std::unique_ptr<Bound> bound;
};

// A statement held as a list of lines, run on the connection registered under
// a database name ("LibDB"). When it runs, the lines are joined with CR LF
// after every line. Replacing the lines closes whatever result the query holds.
// Values typed by the user reach the database only as bound text parameters,
// written "?" in the statement.
//
// A statement with parameters is prepared once per connection: when the
// query is closed, the connection keeps it (Database::keepPrepared; on the
// servers), and the next run of the same text on that connection, by this
// query or another, binds the new values and runs it again. A statement
// without parameters is sent to the database with its run, in one go.
//
// Every failure is raised as ZentorError (Kind::Database).
class Query
{
public:
    Query(const QString &name, const QString &databaseName);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    const QString &name() const { return m_name; }
    const QString &databaseName() const { return m_databaseName; }

    // Statement lines.
    void clearSql();
    void addSql(const QString &line);
    void setSql(const QStringList &lines);
    const QStringList &sql() const { return m_lines; }
    // The text sent to the database: every line followed by CR LF.
    QString statementText() const;

    // The most rows a run of the statement delivers, 0 for all: the driver
    // stops there (SQL_ATTR_MAX_ROWS). A statement without parameters is
    // prepared for it, to give its handle the limit before it runs.
    void setMaxRows(int rows) { m_maxRows = qMax(0, rows); }
    int maxRows() const { return m_maxRows; }

    // Bound text parameters, in the order of the "?" markers.
    void clearParams() { m_params.clear(); }
    void addParam(const QString &value) { m_params.append(value); }

    // Runs the statement and positions on its first row.
    void open();
    // The same, the statement run on the driver's own handles and its rows
    // read a block per driver call (BulkCursor), for the statements a lookup
    // runs again and again: one with parameters prepared once per connection
    // and kept by it, one without sent with its run. The values read are
    // those open() gives; a result with a column of a kind other than text,
    // number, date or time is read through open() instead. `firstRows`: the
    // rows the first block holds at most (1 for a reader of the first row);
    // 0 leaves it to the cursor (a few, more with each block). The row
    // limit (setMaxRows()) holds as for open().
    void openBlocks(int firstRows = 0);
    // Runs a statement that returns no rows.
    void execSql();
    // How many rows the last execSql() changed, as the driver counts them;
    // -1 when it can't tell.
    int rowsAffected() const { return m_rowsAffected; }
    void close();

    bool isOpen() const;
    // True when there is no current row (right after open: the result is empty).
    bool eof() const;
    void next();

    // Columns of the current result, found by name whatever the letter case.
    QVariant fieldValue(const QString &field) const;
    // The value's text form: see FieldTextForm.
    QString fieldText(const QString &field) const;
    // The value as date and time; invalid for NULL.
    QDateTime fieldDateTime(const QString &field) const;
    // The same by column number, for a reader that goes through many rows:
    // fieldIndex() finds the column once (raising when the result has none
    // of that name), value() and text() read the current row's.
    int fieldIndex(const QString &field) const;
    QVariant value(int column) const;
    QString text(int column) const;

    QSqlRecord record() const;
    // The column of the open result named `field` whatever the letter case,
    // -1 when it has none; the ODBC type of a column.
    int findField(const QString &field) const;
    int fieldType(int column) const { return m_columnTypes.value(column); }
    // Hands the open result over to a model; the query is closed afterwards.
    // `reader` gets the result's RowReader, settled when it opened.
    QSqlQuery takeResult(std::unique_ptr<RowReader> *reader = nullptr);
    // Whether the open result is read in blocks (openBlocks()); then it is
    // handed over as its cursor, positioned on its first block with the
    // current row its first, and the query is closed afterwards. Date, time
    // and timestamp columns are read as their parts, every other as text.
    bool readsBlocks() const { return m_cursor != nullptr; }
    std::unique_ptr<BulkCursor> takeCursor();

    // "<query name>: <message>"
    [[noreturn]] void raise(const QString &message) const;

private:
    // The statement ready to run on the connection: the one kept prepared
    // for its text, or prepared now, with the parameters bound; without
    // parameters, one to run the text directly. A connection found broken
    // while preparing is made anew and the statement prepared once more,
    // when `mayReconnect`.
    Statement &statement(bool mayReconnect = true);
    // Runs the statement; on failure, lets it go and raises the error. A
    // connection found broken is marked lost, and a statement that `reads`
    // runs once more on a new one.
    void run(bool reads);
    // Lets the statement go: its result, its columns; a prepared one goes
    // back to the connection when `keep`, else is freed.
    void releaseStatement(bool keep);
    // Closes the cursor of the active result; false when it could not be.
    bool closeCursor();
    const QVariantList &currentRow() const;
    void applyTimeout();
    // Binds m_params to the prepared statement, as wide texts of their exact
    // length.
    void bindParams();
    void *statementHandle() const;
    [[noreturn]] void raiseDb(const QSqlQuery &q) const;

    QString m_name;
    QString m_databaseName;
    QStringList m_lines;
    QStringList m_params;
    std::unique_ptr<Statement> m_statement;
    bool m_open = false;
    int m_rowsAffected = -1;
    int m_maxRows = 0;
    // Columns of the open result, taken once when it opens: reading a field
    // by name looks here instead of asking the driver every time.
    QSqlRecord m_columns;
    QStringList m_columnNames;
    QList<int> m_columnTypes;
    std::unique_ptr<RowReader> m_reader;
    // A result read in blocks: the cursor, the current row of its block.
    std::unique_ptr<BulkCursor> m_cursor;
    int m_cursorRow = 0;
    qsizetype m_cursorTaken = 0;
    void fetchBlock();
    QVariant cursorValue(int column) const;
    // The current row's values, read on first use (see RowValues).
    mutable QVariantList m_row;
    mutable bool m_rowRead = false;
    // A value of the current row read in blocks made alone (value()).
    mutable bool m_cursorValueRead = false;
};

// How the rows of one result are read, settled once for the result from its
// columns (`columns`, as QSqlQuery::record() gives them before the first row
// is read): texts, whole numbers, dates and times straight from the driver,
// the other kinds through Qt's. values() gives the current row's values in
// column order, of the types Qt's driver gives them; each row is read once,
// with this or with QSqlQuery::value(), not both. Texts from MariaDB's ODBC
// driver are read here whole, see RowValues.
class RowReader
{
public:
    RowReader(QSqlQuery &q, const QSqlRecord &columns);
    ~RowReader();
    RowReader(const RowReader &) = delete;
    RowReader &operator=(const RowReader &) = delete;

    QVariantList values(QSqlQuery &q) const;
    int columnCount() const;

    // Single columns of the current row, read in column order by a reader
    // that takes the row apart itself (the copy list): a text (null when
    // SQL NULL), and a date-kind column as its day (invalid when NULL; a
    // time of day as 1899-12-30). Only for columns that values() reads
    // straight from the driver, and only where no column is read by Qt.
    bool readsAllColumns() const;
    QString text(int column) const;
    QDate day(int column) const;

private:
    struct Column;
    std::vector<Column> m_columns;
    void *m_statement = nullptr;
    bool m_all = true;
};

// The values of the current row of `q`, a result read front to back, in
// column order; `columns` are its columns as taken before its first row
// (QSqlQuery::record() on a row reads the row's values). The same as a
// RowReader of the result gives, for a caller that reads one row: a reader
// of many rows makes its RowReader once. Texts are read here rather than by
// Qt's driver on every engine: MariaDB's ODBC driver gives the length of a
// wide text one character short for every character whose UTF-16 code ends
// in the byte 0xD8-0xDB (高 U+9AD8, 付 U+4ED8...), and Qt's driver keeps only
// as many characters as the length says.
QVariantList RowValues(QSqlQuery &q, const QSqlRecord &columns);

// Text form of a column value: text as returned; integers plainly; exact
// decimals without trailing zeros; floating values with at most 15 significant
// digits; never grouping; NULL as "". `sqlType` is the column's ODBC type.
QString FieldTextForm(const QVariant &value, int sqlType);
