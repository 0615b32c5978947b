#pragma once

#include "catalogue/journal.h"
#include "catalogue/journalschema.h"

#include <QHash>

#include <memory>

class Database;
class Query;

// The journal shared by every desk: the tables zentor_journal_entry and
// zentor_journal_row in the library database itself (made by zentor-admin
// journal setup), written on the program's own connection. Each entry with
// its rows is one transaction, committed before the first statement of its
// correction runs; step outcomes are single statements in autocommit.
//
// On a server the clerk's login reads the tables and writes them only
// through the journal's routines (JournalSchema::Routines), which run with
// the owner's rights: the server records the login and its own time, seals
// an entry with its rows, and lets an outcome move once from pending to its
// end. On SQLite, which has no logins, the tables are written directly.
//
// A journal that is not the current version with everything the program
// uses (JournalSchema::State) is refused for writing: every write raises
// the error that says what is missing.
//
// An entry's number is the server's; its identifier (entry_uid) is the one
// given where it was made, so that an entry copied in from a desk's local
// journal is recognised when it comes again.
class SharedJournal final : public Journal
{
public:
    // On the open connection registered under `databaseName` ("LibDB").
    explicit SharedJournal(const QString &databaseName);
    // With what the database was found to hold, as JournalFor() saw it.
    SharedJournal(const QString &databaseName, const JournalSchema::State &state);
    ~SharedJournal() override;

    static constexpr const char *EntryTable = "zentor_journal_entry";
    static constexpr const char *RowTable = "zentor_journal_row";

    // What the database holds of the journal (looked at once).
    const JournalSchema::State &schema();

    bool isShared() const override { return true; }
    QString location() const override;

    void open() override;
    void close() override;

    qint64 add(JournalEntry &entry) override;
    void addGroup(const QList<JournalEntry *> &group) override;
    void setCatalogueStep(qint64 id, StepState state, const QString &message = {}) override;
    void setCopyStep(qint64 id, StepState state, const QString &message = {}) override;
    void setUndone(qint64 id, qint64 undoId) override;
    void setOutcome(const JournalEntry &e) override;
    JournalEntry entry(qint64 id, bool withRows = true) override;
    QHash<qint64, JournalEntry> entries(const QList<qint64> &ids, QHash<qint64, QString> &refused) override;
    QList<JournalCopyRow> rows(qint64 id, int from, int limit) override;
    std::optional<JournalEntry> latestUndoable(const QString &dataSource) override;
    QList<JournalEntry> laterWriters(const QString &dataSource, const QString &bookCode, qint64 afterId) override;
    QHash<qint64, QList<JournalEntry>> laterWriters(const QString &dataSource,
                                                    const QList<std::pair<QString, qint64>> &targets) override;
    QList<JournalEntry> batchEntries(const QString &batch) override;
    bool keepsBatches() override;
    using Journal::page;
    QList<JournalEntry> page(const JournalFilter &filter, qint64 beforeId, int limit) override;
    QList<JournalEntry> pageAfter(const JournalFilter &filter, qint64 afterId, int limit) override;
    using Journal::count;
    qint64 count(const JournalFilter &filter) override;
    // That this login may do what a correction and an undo do with the
    // tables: read them, add entries and rows, record outcomes. Each is
    // tried with a statement that touches no row; the error names the
    // first right missing.
    void check() override;

    // The number of the entry with this identifier, or 0.
    qint64 idOf(const QString &uid);
    // Stores an entry as it stands, steps and undo links included (copied
    // in from a local journal); returns its number.
    qint64 addCopy(JournalEntry &entry);

private:
    qint64 insert(JournalEntry &e, bool asItStands);
    // SQLite's: the statements themselves.
    qint64 insertDirect(JournalEntry &e, bool asItStands);
    // The connection, open again if it was lost outside a group, and the
    // entry's time, computer and id filled in where the caller left them.
    Database *readyToInsert(JournalEntry &e);
    // An entry's rows in order, those the condition after its id keeps
    // (" and seq>=…"), or all of them.
    QList<JournalCopyRow> readRows(qint64 id, const QString &andWhere);
    // Why the entry, read with its rows, is not to be trusted (not sealed,
    // rows other than sealed); empty when it is.
    QString untrusted(const JournalEntry &e);
    // The later writer `e` of the entry `afterId`'s record with what a
    // take-back of `afterId` asks of its rows (all of them on a journal
    // that is not complete).
    JournalEntry laterOf(qint64 afterId, const JournalEntry &e);
    // Raises the schema's problem, if any: nothing is written then.
    void requireComplete();
    bool viaRoutines() const;
    // "select * from f(...)" on PostgreSQL, "call f(...)" on MariaDB, "exec
    // f ..." on SQL Server.
    QString call(const char *routine, const QStringList &arguments) const;
    void run(Query &q, const QString &right, const char *table);
    [[noreturn]] void fail(const QString &what, const QString &detail, const QString &right = {},
                           const char *table = nullptr) const;
    void setStep(qint64 id, const char *column, StepState state, const QString &message);
    // "select ... limit n" in the engine's words.
    QString limited(const QString &columnsAndFrom, const QString &rest, int n) const;
    QList<JournalEntry> entries(const QString &where, const QStringList &params, int limit);

    QString m_databaseName;
    std::unique_ptr<Query> m_query;
    // The fates of the rows of entries added by this object, as stored,
    // so that an outcome rewrites only those that changed.
    QHash<qint64, QList<RowFate>> m_storedFates;
    // Whether the entry table has the batch column; asked once.
    std::optional<bool> m_keepsBatches;
    // Inside addGroup(): the entries share its transaction.
    bool m_inGroup = false;
    std::optional<JournalSchema::State> m_schema;
};

// Whether the library database on the connection `databaseName` holds any
// of the shared journal's tables or routines (complete or not: see
// JournalSchema::Inspect). Raises the driver's error when it can't tell.
bool HoldsSharedJournal(const QString &databaseName);

// The journal corrections on the connection `databaseName` go into: the
// shared one when the database holds any of it (refusing every write while
// it is incomplete or of an older version), else this desk's file.
std::unique_ptr<Journal> JournalFor(const QString &databaseName, const QString &localPath = Journal::defaultPath());
