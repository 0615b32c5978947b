#pragma once

// The durable log of the floors that correct (bench_catalogue, bench_journal,
// bench_batch): SQLite, linked by those programs alone.

#include "floorwindow.h"

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace Floor {

// An append-only SQLite file: WAL, synchronous=FULL, one row per append in a
// transaction of its own, so that each append ends in one fsync.
class DurableLog final : public Log
{
public:
    explicit DurableLog(const QString &path);
    ~DurableLog() override;
    DurableLog(const DurableLog &) = delete;
    DurableLog &operator=(const DurableLog &) = delete;

    qint64 append(const QByteArray &bytes) override;
    std::vector<qint64> appendMany(const std::vector<QByteArray> &entries) override;
    QByteArray read(qint64 id) override;

private:
    void exec(const char *sql);
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    sqlite3_stmt *m_read = nullptr;
};

} // namespace Floor
