#pragma once

// The floor the catalogue code is measured against: the lookup and the date
// update sent as the very same statements, through nothing but unixODBC calls
// (SQLDriverConnect, SQLPrepare, SQLBindParameter, SQLExecute, SQLFetch,
// SQLGetData). No Qt, no models, no text conversion beyond what the driver
// hands back: the least any program can do to get the same rows.

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Floor {

// One copy row as the grid would show it: three texts and two dates.
struct CopyRow {
    std::u16string barcode, mark, place;
    SQL_TIMESTAMP_STRUCT logdate{}, initdate{};
    bool logdateNull = true, initdateNull = true;
};

struct Record {
    long code = 0;
    std::u16string name, bookid, bookno, author;
    SQL_TIMESTAMP_STRUCT date{};
    bool dateNull = true;
};

class Connection
{
public:
    // `connectionString` as the tool builds it ("DSN=...;UID=...;PWD=...").
    explicit Connection(const std::string &connectionString);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The catalogue query with `barcode` bound as a text parameter; the first
    // row's six columns into `rec`. Returns whether a row came back.
    bool findRecord(const std::u16string &barcode, Record &rec);
    // The copy list of the record (the key is part of its text) run as
    // openCopies() runs it and fetched until `maxRows` rows (all when negative).
    // Returns the number of rows read.
    long copies(long code, std::vector<CopyRow> &rows, long maxRows = -1);
    // The copy list left open, as a grid that reads its rows as it scrolls
    // keeps it: opened (an open one closed first), then read on from where
    // the previous read stopped, `maxRows` more rows (all when negative)
    // appended to `rows`; closed by closeCopies(). The list's text holds the
    // record's key, as the lookup's statement is written, so the server
    // parses and plans each one: on a server it is sent with its run in one
    // go (SQLExecDirect on a statement kept for it: one trip to the server).
    // On SQLite each list has a statement of its own, prepared and freed
    // when it closes.
    //
    // With `limit` (> 0), on SQLite, the list is run with that row limit
    // (SQL_ATTR_MAX_ROWS): the driver, which otherwise reads the whole
    // result when it runs, stops there. The rest is read by opening the list
    // again without it and passing over the rows read before (skipCopies()).
    void openCopies(long code, long limit = -1);
    long fetchCopies(std::vector<CopyRow> &rows, long maxRows = -1);
    void skipCopies(long rows);
    // The open (or last) list was run with a row limit.
    bool copiesLimited() const { return m_listLimited; }
    void closeCopies();
    // Lookup as the tool runs it: record, then every copy row.
    bool lookup(const std::u16string &barcode, Record &rec, std::vector<CopyRow> &rows);
    // The two update statements for all copies of the record, with all three dates.
    void writeDates(long code, const std::string &dateText);

    // Runs one statement that returns no rows, prepared and executed.
    void execText(const std::string &text);

    // A text bound to a statement or read from a result: wide text, or NULL.
    struct Text {
        std::u16string value;
        bool null = false;
    };
    using Row = std::vector<Text>;
    // Runs one statement, prepared and executed, with `params` bound as wide
    // texts in order; the rows of its result (every column as wide text) go
    // into `rows` when given. Returns the number of rows read.
    long run(const std::string &text, const std::vector<Text> &params = {}, std::vector<Row> *rows = nullptr);
    // Runs one statement sent as it stands (SQLExecDirect: no preparing, one
    // trip to a server); its rows as run() gives them into `rows` when given.
    // Returns the rows read, or the rows the statement changed (SQLRowCount)
    // when `rows` is null.
    long direct(const std::string &text, std::vector<Row> *rows = nullptr);
    // The engine, as the driver names it ("SQLite", "PostgreSQL", "MariaDB"...).
    const std::string &dbms() const { return m_dbms; }
    // Transactions as a program makes them through ODBC: autocommit off,
    // statements, SQLEndTran, autocommit on again.
    void begin();
    void commit();

    // Statement texts, lines joined with CR LF after every line.
    static std::string catalogueQueryText();
    // `key`: the record's key.
    static std::string copyListText(const std::string &key);
    static std::string catalogueDateText(long code, const std::string &dateText);
    static std::string copyDateText(long code, const std::string &dateText);

private:
    void check(SQLRETURN r, SQLSMALLINT type, SQLHANDLE h, const char *what) const;
    // The rows of the result open on m_run, every column as wide text.
    long fetchAll(std::vector<Row> &rows);

    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    SQLHSTMT m_find = SQL_NULL_HSTMT;       // catalogue query, prepared once
    SQLHSTMT m_list = SQL_NULL_HSTMT;       // copy list open now (m_listDirect or one of its own)
    SQLHSTMT m_listDirect = SQL_NULL_HSTMT; // the servers' copy lists, each sent as it stands
    bool m_listLimited = false;
    SQLHSTMT m_write = SQL_NULL_HSTMT; // update statements
    SQLHSTMT m_run = SQL_NULL_HSTMT;   // run()
    std::u16string m_param;
    SQLLEN m_paramLen = 0;
    std::string m_dbms;
};

} // namespace Floor
