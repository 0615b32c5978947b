/*
 * Keeps byte strings in a one-table SQLite file, each under the integer id its insert returned,
 * which read() takes to fetch it back. The constructor sets up the table and two prepared
 * statements that later calls rebind and reuse.
 */
#include "durablelog.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace Floor {

DurableLog::DurableLog(const QString &path)
{
    if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK)
        throw std::runtime_error("floor log: cannot open " + path.toStdString());
    exec("pragma journal_mode=wal");
    // In WAL mode, full syncs the log at each commit, so an append that returned survives a power
    // cut; the setting belongs to the connection, hence set at every open.
    exec("pragma synchronous=full");
    exec("create table if not exists log (id integer primary key, bytes blob not null)");
    if (sqlite3_prepare_v2(m_db, "insert into log (bytes) values (?)", -1, &m_insert, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(m_db, "select bytes from log where id=?", -1, &m_read, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("floor log: ") + sqlite3_errmsg(m_db));
}

DurableLog::~DurableLog()
{
    // Statements go first: sqlite3_close refuses a connection that still has unfinalized ones.
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_read);
    sqlite3_close(m_db);
}

void DurableLog::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string what = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("floor log: " + what);
    }
}

qint64 DurableLog::append(const QByteArray &bytes)
{
    exec("begin immediate");
    // SQLITE_STATIC means no copy is made, so bytes must stay unchanged until the step is done.
    sqlite3_bind_blob(m_insert, 1, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(m_insert);
    sqlite3_reset(m_insert);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(std::string("floor log: ") + sqlite3_errmsg(m_db));
    exec("commit");
    return sqlite3_last_insert_rowid(m_db);
}

// One transaction for the whole batch: 100 entries cost one synced commit, not 100. Ids come back
// in entry order.
std::vector<qint64> DurableLog::appendMany(const std::vector<QByteArray> &entries)
{
    std::vector<qint64> ids;
    ids.reserve(entries.size());
    exec("begin immediate");
    for (const QByteArray &bytes : entries) {
        sqlite3_bind_blob(m_insert, 1, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(m_insert);
        sqlite3_reset(m_insert);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(std::string("floor log: ") + sqlite3_errmsg(m_db));
        ids.push_back(sqlite3_last_insert_rowid(m_db));
    }
    exec("commit");
    return ids;
}

// An unknown id gives an empty array, just as an empty entry does.
QByteArray DurableLog::read(qint64 id)
{
    sqlite3_bind_int64(m_read, 1, id);
    QByteArray out;
    if (sqlite3_step(m_read) == SQLITE_ROW)
        out = QByteArray(static_cast<const char *>(sqlite3_column_blob(m_read, 0)), sqlite3_column_bytes(m_read, 0));
    sqlite3_reset(m_read);
    return out;
}

} // namespace Floor
