#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Reading many rows at once: a result read a block of rows per driver call
// (ODBC block fetch), each column bound once into arrays, instead of a
// driver call per value. For the reads that go through every row of a large
// result: the copies of a record before a correction or an undo, the copy
// grid read to its end.
//
// A cursor either runs a statement of its own on the connection of a
// Database (the same statement text, bound text parameters, statement
// timeout and reconnection rules as Query), or goes on reading a result that
// is already open on a statement handle (the copy grid's, taken over from
// Query). Texts come back as the wide texts the driver gives, the way Query
// reads them (MariaDB's miscounted lengths included); dates as their parts,
// the way Qt's ODBC driver reads them. Every failure is raised as
// ZentorError (Kind::Database) with the driver's message.
class BulkCursor
{
public:
    // How a column is read: as text (any kind the driver converts to text),
    // or as date and time parts (date, time and timestamp columns).
    enum class As { Text, Date, Time, Timestamp };

    // Date and time parts as the driver gives them; a value the driver gives
    // for an invalid date (MariaDB's zero date) comes back as it is.
    struct DateTimeParts {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        quint32 fraction = 0; // nanoseconds
    };

    // How open() runs its statement: prepared and run on a statement of its
    // own, freed when the cursor closes (Prepared); prepared once per
    // connection and kept by it between runs, the next run of the same text
    // binding the new values and running it again (Kept: for a statement with
    // parameters run again and again, the lookup's catalogue query); or sent
    // with its run in one go (Direct: a statement without parameters whose
    // text changes from run to run, the copy list), on a server on a handle
    // its connection keeps for such statements, on SQLite on one of its own.
    enum class Run { Prepared, Kept, Direct };

    BulkCursor();
    ~BulkCursor();
    BulkCursor(const BulkCursor &) = delete;
    BulkCursor &operator=(const BulkCursor &) = delete;

    // Runs `lines` (each line followed by CR LF) with `params` bound as texts
    // on the connection registered as `databaseName`, as `run` says. `name`
    // prefixes the messages of its own errors, as a Query's name does.
    //
    // A kept statement follows the tables as Query's kept statements do
    // (Database::takePrepared): on SQLite one prepared before a change of the
    // file's schema is prepared anew and run once more; one refused for a
    // plan made for the tables as they were (PostgreSQL) is prepared anew and
    // run once more; any other failure of one run before lets go of every
    // statement the connection keeps.
    // `maxRows`: the most rows the run delivers (SQL_ATTR_MAX_ROWS), 0 for all.
    void open(const QString &name, const QString &databaseName, const QStringList &lines,
              const QStringList &params = {}, Run run = Run::Prepared, int maxRows = 0);
    // Rows the first fetch() reads at most (a reader that takes the first row
    // alone asks for 1); set before the first fetch().
    void setFirstBlockRows(int rows);
    // Goes on reading the open result of `statement` (an ODBC statement
    // handle, SQLHSTMT, of the connection handle `connection`, SQLHDBC),
    // from the row after the one last fetched. The handle stays its owner's:
    // close() leaves it with its columns unbound and one row per fetch, its
    // cursor as the reads left it.
    void attach(const QString &name, void *statement, void *connection);

    int columnCount() const;
    QString columnName(int column) const;
    // The column's ODBC SQL type (SQL_VARCHAR, SQL_TYPE_TIMESTAMP...).
    int columnType(int column) const;
    // Column by name, whatever the letter case; -1 when there is none.
    int columnIndex(const QString &name) const;

    // How each column is read; every column as text until set. Set before
    // the first fetch().
    void setReadAs(int column, As as);

    // Rows fetched per driver call at most: a result's first block holds a
    // few, each full block makes the next larger, up to this.
    static constexpr int BlockRows = 512;

    // Fetches the next block of rows; false once the result has no more.
    bool fetch();
    // Whether the last fetch() read the result again from its first row
    // (an own statement whose texts outgrew their buffers is run again with
    // room for them): whatever was taken from the blocks before is dropped.
    bool restarted() const;
    // Rows of the current block.
    int rows() const;
    // Whether the current block is the result's last: the last fetch() found
    // its end, or gave fewer rows than a block holds (ODBC gives a part of a
    // block only at the end of a result).
    bool lastBlock() const;
    bool isNull(int row, int column) const;
    // A column read as text. NULL and an empty text are both a null QString,
    // as Query gives them: isNull() tells them apart.
    QString text(int row, int column) const;
    // A column read as date and time parts.
    DateTimeParts dateTime(int row, int column) const;

    // Ends the read: an own statement is freed (a kept one goes back to its
    // connection), an attached one left with its columns unbound and one row
    // per fetch, as it was.
    void close();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
