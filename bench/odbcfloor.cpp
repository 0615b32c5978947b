/*
 * Finds a record by barcode, lists its copies and changes dates through plain ODBC calls, with
 * separate statements for finding, listing, writing and general queries, so that these do not
 * disturb an open list. The usual path is findRecord, openCopies, fetchCopies, closeCopies. At
 * most one list is open at a time and m_list points to it, either the shared m_listDirect or a
 * handle made for that list alone. Failures checked through check() become exceptions that carry
 * the driver's messages, while a column that cannot be read counts as NULL.
 */
#include "odbcfloor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Floor {

namespace {

// Diagnostic records are numbered from 1. The loop collects them until the driver answers anything
// but SQL_SUCCESS, so a handle without records gives an empty string.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE h)
{
    std::string out;
    SQLCHAR state[6];
    SQLCHAR text[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    for (SQLSMALLINT i = 1; SQLGetDiagRecA(type, h, i, state, &native, text, sizeof text, &len) == SQL_SUCCESS; ++i) {
        out += reinterpret_cast<const char *>(state);
        out += ' ';
        out += reinterpret_cast<const char *>(text);
        out += '\n';
    }
    return out;
}

// A text column read whole: the buffer is larger than any column of the schema.
void getText(SQLHSTMT st, SQLUSMALLINT col, std::u16string &out)
{
    // 512 units are 1024 bytes, room for 511 units of text and the terminator.
    char16_t buf[512];
    SQLLEN ind = 0;
    const SQLRETURN r = SQLGetData(st, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
    // NULL and a failed read both come out as empty text; the caller cannot tell them apart.
    if (!SQL_SUCCEEDED(r) || ind == SQL_NULL_DATA) {
        out.clear();
        return;
    }
    // The indicator gives the full length in bytes, not what was stored: 12 means 6 units, while
    // 1024 or more, or an unknown total, means the buffer is full and 1022 bytes, or 511 units,
    // are taken.
    const SQLLEN bytes = ind == SQL_NO_TOTAL || ind >= SQLLEN(sizeof buf) ? SQLLEN(sizeof buf - 2) : ind;
    out.assign(buf, size_t(bytes) / 2);
}

// The struct has meaning only when isNull comes back false, so callers test the flag first.
void getTimestamp(SQLHSTMT st, SQLUSMALLINT col, SQL_TIMESTAMP_STRUCT &ts, bool &isNull)
{
    SQLLEN ind = 0;
    const SQLRETURN r = SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
    isNull = !SQL_SUCCEEDED(r) || ind == SQL_NULL_DATA;
}

std::string lines(std::initializer_list<std::string> ls)
{
    std::string out;
    for (const std::string &l : ls) {
        out += l;
        out += "\r\n";
    }
    return out;
}

} // namespace

// SQL_SUCCEEDED also accepts success with information. SQL_NO_DATA does not pass, so callers for
// whom it is a normal end test for it beforehand. The type must fit the handle, or no messages are
// found.
void Connection::check(SQLRETURN r, SQLSMALLINT type, SQLHANDLE h, const char *what) const
{
    if (!SQL_SUCCEEDED(r))
        throw std::runtime_error(std::string("floor: ") + what + " failed: " + diagnostics(type, h));
}

Connection::Connection(const std::string &connectionString)
{
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
    // ODBC wants the version declared before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    // With SQL_DRIVER_NOPROMPT an incomplete connection string fails here instead of opening a
    // dialog.
    check(SQLDriverConnectA(m_dbc, nullptr, reinterpret_cast<SQLCHAR *>(const_cast<char *>(connectionString.c_str())),
                            SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, m_dbc, "SQLDriverConnect");
    SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_find);
    SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_write);
    SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_run);
    const std::string find = catalogueQueryText();
    // Prepared once for the life of the connection; findRecord only binds and executes it.
    check(SQLPrepareA(m_find, reinterpret_cast<SQLCHAR *>(const_cast<char *>(find.c_str())), SQLINTEGER(find.size())),
          SQL_HANDLE_STMT, m_find, "SQLPrepare (catalogue query)");
    SQLCHAR dbms[64] = {};
    SQLSMALLINT dbmsLen = 0;
    SQLGetInfoA(m_dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLen);
    m_dbms = reinterpret_cast<const char *>(dbms);
    // On SQLite m_listDirect stays null, and that is what sends openCopies to a statement of its
    // own for each list.
    if (std::strcmp(reinterpret_cast<const char *>(dbms), "SQLite") != 0)
        SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_listDirect);
}

Connection::~Connection()
{
    // Must run before the loop: it frees a list's own handle, but only closes the cursor of
    // m_listDirect, which the loop then frees once. After that the order is statements,
    // connection, environment, as ODBC requires.
    closeCopies();
    for (SQLHSTMT st : {m_find, m_listDirect, m_write, m_run})
        if (st != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (m_dbc != SQL_NULL_HDBC) {
        SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    }
    if (m_env != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
}

// findRecord reads these columns by number, so the select order is fixed. The subquery returns a
// record once even if several of its copies carry the barcode.
std::string Connection::catalogueQueryText()
{
    return lines({"select bm_code,bm_name,bm_bookno,bm_bookid,bm_author,bm_date from lib_bianma",
                  "where bm_code in (select tm_code from lib_tiaoma where tm_barcode=?)"});
}

// fetchCopies reads these five columns by number. The join lists a copy only if its tm_place
// matches a cf_id.
std::string Connection::copyListText(const std::string &key)
{
    return lines({"select tm_barcode,tm_mark,cf_place,tm_logdate,tm_initdate ", "from lib_tiaoma,lib_cunfang ",
                  "where tm_code=" + key + " and tm_place=cf_id"});
}

// The date goes between the quotes as given, so callers pass plain yyyy-MM-dd text.
std::string Connection::catalogueDateText(long code, const std::string &dateText)
{
    return lines({"update lib_bianma set bm_date='" + dateText + "'", "where bm_code=" + std::to_string(code)});
}

std::string Connection::copyDateText(long code, const std::string &dateText)
{
    // Setting tm_yydate to itself leaves its value as it was; only the two dates after it change.
    return lines({"update lib_tiaoma set tm_yydate=tm_yydate", ",tm_initdate='" + dateText + "'",
                  ",tm_logdate='" + dateText + "'", "where tm_code=" + std::to_string(code)});
}

bool Connection::findRecord(const std::u16string &barcode, Record &rec)
{
    // The driver keeps the addresses of the value and its length and reads them at SQLExecute, so
    // both are members and must not change in between.
    m_param = barcode;
    m_paramLen = SQLLEN(m_param.size() * sizeof(char16_t));
    // The column size counts characters and the length counts bytes: a barcode of 8 characters
    // gives 8 and 16.
    check(SQLBindParameter(m_find, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, m_param.size(), 0, m_param.data(),
                           m_paramLen, &m_paramLen),
          SQL_HANDLE_STMT, m_find, "SQLBindParameter");
    check(SQLExecute(m_find), SQL_HANDLE_STMT, m_find, "SQLExecute (catalogue query)");
    // Only the first row is fetched; any others are dropped when the cursor is closed.
    const SQLRETURN r = SQLFetch(m_find);
    bool found = false;
    if (SQL_SUCCEEDED(r)) {
        found = true;
        // The driver writes 32 bits, while long may be wider, so the value is read into a
        // SQLINTEGER and then assigned.
        SQLINTEGER code = 0;
        SQLLEN ind = 0;
        SQLGetData(m_find, 1, SQL_C_SLONG, &code, sizeof code, &ind);
        rec.code = code;
        getText(m_find, 2, rec.name);
        getText(m_find, 3, rec.bookno);
        getText(m_find, 4, rec.bookid);
        getText(m_find, 5, rec.author);
        getTimestamp(m_find, 6, rec.date, rec.dateNull);
    } else if (r != SQL_NO_DATA) {
        check(r, SQL_HANDLE_STMT, m_find, "SQLFetch (catalogue query)");
    }
    // Closes the cursor but keeps the prepared query, so the next lookup can execute it again.
    SQLFreeStmt(m_find, SQL_CLOSE);
    return found;
}

long Connection::copies(long code, std::vector<CopyRow> &rows, long maxRows)
{
    rows.clear();
    openCopies(code, maxRows);
    long n = 0;
    try {
        n = fetchCopies(rows, maxRows);
    } catch (...) {
        // A failed fetch must not leave the list open, so it is closed before the exception goes
        // on.
        closeCopies();
        throw;
    }
    closeCopies();
    return n;
}

void Connection::openCopies(long code, long limit)
{
    closeCopies();
    m_listLimited = false;
    // MariaDB's driver reads a prepared statement's whole result at its run
    // whatever the limit, and adds a limit only to a statement run directly:
    // a limited list runs directly there on a statement of its own, as the
    // tool's does.
    const bool limitedOnMariaDb =
        limit > 0 && (m_dbms.find("MariaDB") != std::string::npos || m_dbms.find("MySQL") != std::string::npos);
    const std::string text = copyListText(std::to_string(code));
    if (m_listDirect != SQL_NULL_HSTMT && !limitedOnMariaDb) {
        // On a server the list's text, the key in it, is sent with its run
        // in one go: one trip, the server parsing and planning it as it
        // does the tool's.
        m_list = m_listDirect;
        check(SQLExecDirectA(m_list, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text.c_str())),
                             SQLINTEGER(text.size())),
              SQL_HANDLE_STMT, m_list, "SQLExecDirect (copy list)");
        return;
    }
    // On SQLite a statement of its own for each list, freed afterwards: the
    // driver with StepAPI=1 keeps its read lock on the file past
    // SQLFreeStmt(SQL_CLOSE), until the statement is freed.
    SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_list);
    if (limitedOnMariaDb) {
        // The limit is set on a handle made for this list alone, so it cannot carry over to later
        // lists on m_listDirect.
        check(SQLSetStmtAttr(m_list, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(limit)), 0),
              SQL_HANDLE_STMT, m_list, "SQLSetStmtAttr (row limit)");
        m_listLimited = true;
        check(SQLExecDirectA(m_list, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text.c_str())),
                             SQLINTEGER(text.size())),
              SQL_HANDLE_STMT, m_list, "SQLExecDirect (copy list)");
        return;
    }
    check(SQLPrepareA(m_list, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text.c_str())), SQLINTEGER(text.size())),
          SQL_HANDLE_STMT, m_list, "SQLPrepare (copy list)");
    // The limit has to be in place before SQLExecute to apply to this result.
    if (limit > 0) {
        check(SQLSetStmtAttr(m_list, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(limit)), 0),
              SQL_HANDLE_STMT, m_list, "SQLSetStmtAttr (row limit)");
        m_listLimited = true;
    }
    check(SQLExecute(m_list), SQL_HANDLE_STMT, m_list, "SQLExecute (copy list)");
}

void Connection::skipCopies(long rows)
{
    // Moves the cursor without reading any column. A list shorter than the number asked for just
    // ends the loop.
    for (long n = 0; m_list != SQL_NULL_HSTMT && n < rows; ++n) {
        const SQLRETURN r = SQLFetch(m_list);
        if (r == SQL_NO_DATA)
            break;
        check(r, SQL_HANDLE_STMT, m_list, "SQLFetch (copy list)");
    }
}

// Adds to the rows already there without clearing them, and returns how many were added. A
// negative maxRows reads to the end; with no list open the result is 0.
long Connection::fetchCopies(std::vector<CopyRow> &rows, long maxRows)
{
    long n = 0;
    // The count is tested before the fetch, so a stop at 20 does not consume row 21, and the next
    // call starts there.
    while (m_list != SQL_NULL_HSTMT && (maxRows < 0 || n < maxRows)) {
        const SQLRETURN r = SQLFetch(m_list);
        if (r == SQL_NO_DATA)
            break;
        // Checked before the row is added, so a failed fetch leaves no blank row behind.
        check(r, SQL_HANDLE_STMT, m_list, "SQLFetch (copy list)");
        CopyRow &row = rows.emplace_back();
        getText(m_list, 1, row.barcode);
        getText(m_list, 2, row.mark);
        getText(m_list, 3, row.place);
        getTimestamp(m_list, 4, row.logdate, row.logdateNull);
        getTimestamp(m_list, 5, row.initdate, row.initdateNull);
        ++n;
    }
    return n;
}

// Leaves m_listLimited as it was, so it still tells after closing whether the last list was cut. A
// second call finds m_list null and does nothing.
void Connection::closeCopies()
{
    if (m_list == SQL_NULL_HSTMT)
        return;
    if (m_list == m_listDirect)
        SQLFreeStmt(m_list, SQL_CLOSE);
    else
        SQLFreeHandle(SQL_HANDLE_STMT, m_list);
    m_list = SQL_NULL_HSTMT;
}

bool Connection::lookup(const std::u16string &barcode, Record &rec, std::vector<CopyRow> &rows)
{
    if (!findRecord(barcode, rec)) {
        // An unknown barcode empties the rows, but rec keeps whatever it held before.
        rows.clear();
        return false;
    }
    copies(rec.code, rows);
    return true;
}

void Connection::execText(const std::string &text)
{
    check(SQLPrepareA(m_write, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text.c_str())), SQLINTEGER(text.size())),
          SQL_HANDLE_STMT, m_write, "SQLPrepare (update)");
    check(SQLExecute(m_write), SQL_HANDLE_STMT, m_write, "SQLExecute (update)");
    SQLFreeStmt(m_write, SQL_CLOSE);
}

long Connection::run(const std::string &text, const std::vector<Text> &params, std::vector<Row> *rows)
{
    check(SQLPrepareA(m_run, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text.c_str())), SQLINTEGER(text.size())),
          SQL_HANDLE_STMT, m_run, "SQLPrepare");
    // Sized in full before the loop because each binding keeps the address of its element until
    // SQLExecute; growing the vector in between would move them.
    std::vector<SQLLEN> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Text &p = params[i];
        lengths[i] = p.null ? SQL_NULL_DATA : SQLLEN(p.value.size() * sizeof(char16_t));
        // The column size is given in bytes of the server's text (at most four
        // per character): MariaDB's driver cuts a text to it after converting.
        check(SQLBindParameter(m_run, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                               std::max<SQLULEN>(1, 4 * p.value.size()), 0, const_cast<char16_t *>(p.value.data()),
                               lengths[i], &lengths[i]),
              SQL_HANDLE_STMT, m_run, "SQLBindParameter");
    }
    check(SQLExecute(m_run), SQL_HANDLE_STMT, m_run, "SQLExecute");
    // Without rows the result is 0 even for an update; direct() is the one that reports changed
    // rows.
    const long n = rows ? fetchAll(*rows) : 0;
    SQLFreeStmt(m_run, SQL_CLOSE);
    // The bindings point into `lengths`, which ends with this call, so they are dropped before
    // m_run is used again.
    SQLFreeStmt(m_run, SQL_RESET_PARAMS);
    return n;
}

long Connection::direct(const std::string &text, std::vector<Row> *rows)
{
    const SQLRETURN r =
        SQLExecDirectA(m_run, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text.c_str())), SQLINTEGER(text.size()));
    // A statement that changes no row answers SQL_NO_DATA.
    if (r != SQL_NO_DATA)
        check(r, SQL_HANDLE_STMT, m_run, "SQLExecDirect");
    // The result has two meanings: rows fetched when `rows` is given, otherwise rows changed.
    long n = 0;
    if (rows) {
        n = fetchAll(*rows);
    } else if (r != SQL_NO_DATA) {
        SQLLEN changed = 0;
        check(SQLRowCount(m_run, &changed), SQL_HANDLE_STMT, m_run, "SQLRowCount");
        n = long(changed);
    }
    SQLFreeStmt(m_run, SQL_CLOSE);
    return n;
}

// Reads the result of whatever m_run last executed. A statement without result columns gives 0 and
// leaves `out` untouched.
long Connection::fetchAll(std::vector<Row> &out)
{
    long n = 0;
    SQLSMALLINT columns = 0;
    std::vector<Row> *rows = &out;
    if (SQL_SUCCEEDED(SQLNumResultCols(m_run, &columns)) && columns > 0) {
        rows->clear();
        for (;;) {
            const SQLRETURN r = SQLFetch(m_run);
            if (r == SQL_NO_DATA)
                break;
            check(r, SQL_HANDLE_STMT, m_run, "SQLFetch");
            // Each row gets all its cells at once, so a NULL keeps its position, with the flag set
            // and an empty value.
            Row &row = rows->emplace_back(std::size_t(columns));
            for (SQLSMALLINT c = 0; c < columns; ++c) {
                char16_t buf[512];
                SQLLEN ind = 0;
                const SQLRETURN g = SQLGetData(m_run, SQLUSMALLINT(c + 1), SQL_C_WCHAR, buf, sizeof buf, &ind);
                if (!SQL_SUCCEEDED(g) || ind == SQL_NULL_DATA) {
                    row[std::size_t(c)].null = true;
                    continue;
                }
                // The same cut as in getText: at most 511 units are kept.
                const SQLLEN bytes = ind == SQL_NO_TOTAL || ind >= SQLLEN(sizeof buf) ? SQLLEN(sizeof buf - 2) : ind;
                row[std::size_t(c)].value.assign(buf, std::size_t(bytes) / 2);
            }
            ++n;
        }
    }
    return n;
}

// Sends no statement itself: the transaction starts with the next one and covers every statement
// of this connection until commit().
void Connection::begin()
{
    check(SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, m_dbc, "SQLSetConnectAttr (autocommit off)");
}

void Connection::commit()
{
    // Commits explicitly first, because switching autocommit back on would also end an open
    // transaction, and a failure would then be reported under the wrong call.
    check(SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT), SQL_HANDLE_DBC, m_dbc, "SQLEndTran");
    check(SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
          SQL_HANDLE_DBC, m_dbc, "SQLSetConnectAttr (autocommit on)");
}

// The catalogue row goes first, then the copies. Outside begin() and commit() each update commits
// on its own.
void Connection::writeDates(long code, const std::string &dateText)
{
    execText(catalogueDateText(code, dateText));
    execText(copyDateText(code, dateText));
}

} // namespace Floor
