#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The shared journal's schema in the library database: which of its tables,
// columns and routines are there, and which version they are.
//
// Version 1: the two tables zentor_journal_entry and zentor_journal_row,
// which the clerk's login wrote itself. Version 2: the server's record; the
// table zentor_journal_version holds the number, the entry table the login
// and the seal, and on the servers the clerk writes only through the
// journal's routines. zentor-admin journal setup takes a journal from any
// version to the newest, keeping every entry.
namespace JournalSchema {

constexpr int Current = 2;

enum class Engine { SQLite, PostgreSQL, MariaDB, SqlServer };

// What the database holds of the journal.
struct State {
    // Any of the journal's tables or routines.
    bool any = false;
    // The version it says (1 for tables without zentor_journal_version, 0
    // when that table is empty or unreadable).
    int version = 0;
    // What the program needs of the current version and the database lacks,
    // each as "table", "table.column" or "routine()".
    QStringList missing;
    // Whole as version 1 was, with nothing yet of a later one: to be
    // upgraded, not mended.
    bool olderWhole = false;
    // Usable by this program as it is.
    bool complete() const { return any && version == Current && missing.isEmpty(); }
    // Why it is not, in the window's language; empty when it is.
    QString problem() const;
    // The same in English for zentor-admin.
    QString problemInEnglish() const;
};

// Looks at the connection registered under `databaseName`. Raises the
// driver's error when it can't tell.
State Inspect(const QString &databaseName);

// The routines the clerk calls on a server (none on SQLite).
QStringList Routines(Engine engine);

// The statements of a script: each ends with ";" at the end of a line, or
// with the delimiter a "delimiter X" line sets (MariaDB's client syntax);
// a line "go" ends one as well (SQL Server's). Lines between two "$$" are a
// routine's body (PostgreSQL). Lines that begin with "--" are comments.
QList<QStringList> Statements(const QString &script);

// The script file names (in scripts/schema/) that take an engine's journal
// from `fromVersion` (0: none) to the current one, in order.
QStringList UpgradeScripts(const QString &engine, int fromVersion);

} // namespace JournalSchema
