#pragma once

#include "catalogue/datechoices.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class QIODevice;
class QSqlQuery;

// A stored date value exactly as the database holds it: the server's own
// text of the value (a MariaDB zero date "0000-00-00", a PostgreSQL
// "2016-03-04 15:09:10.123456", a SQLite text in whatever spelling it was
// stored); no value for NULL.
using StoredValue = std::optional<QString>;

// A copy's values of the copy dates, by copy date (CorrectedDates::CopyDate).
using CopyDateValues = std::array<StoredValue, CorrectedDates::CopyCount>;

// How far one update statement of a journal entry got.
enum class StepState {
    NotChosen = 0, // the entry has no such statement
    Pending = 1,   // about to run, or ran without its outcome being recorded (the program ended)
    Applied = 2,   // ran and succeeded
    Failed = 3,    // ran and failed: nothing of it was written
};

// What an entry is: a correction made with F5, an undo (taking back a
// correction or a redo), or a redo (taking back an undo, which writes the
// correction's date again).
enum class EntryKind { Correction = 0, Undo = 1, Redo = 2 };

// What became, or is to become, of one value an entry covers.
enum class RowFate : quint8 {
    Write = 0,        // written (or to be written) by the entry
    LeftAlone = 1,    // someone changed it after the entry it takes back: left as it is
    Gone = 2,         // no longer in the database
    AlreadyThere = 3, // held the value to write already: nothing to do
};

// One copy row an entry covers: the values of the copy dates found before
// its statement ran and the values it wrote (a date the entry does not change
// keeps no written value), and what became of the row.
struct JournalCopyRow {
    QString barcode;
    CopyDateValues found;   // as found, by copy date
    CopyDateValues written; // as written, by copy date
    RowFate fate = RowFate::Write;
};

// One correction, undo or redo.
struct JournalEntry {
    qint64 id = 0;
    // The identifier the entry was given where it was made (a UUID), by
    // which a copy of it is recognised.
    QString uid;
    // The batch it was made in (the batch's identifier, a UUID); empty for
    // an entry made on its own. A batch's undo or redo is a batch of its own.
    QString batch;
    QDateTime at;
    // The computer it was made on (its host name) and the operating-system
    // user: the desk's own claim.
    QString computer;
    QString osUser;
    // The database login that made it, as the server recorded it (a shared
    // journal's; empty in a desk's file and for entries made before the
    // server recorded it).
    QString login;
    // The number of rows the server sealed it with (a shared journal's);
    // -1 when it was never sealed.
    int sealedRows = -1;
    QString dataSource;
    QString bookCode;
    QString barcode;
    QString title;
    EntryKind kind = EntryKind::Correction;
    // The date of the correction (for an undo or redo: of the correction
    // whose date it takes away or writes again).
    QDate newDate;
    // The dates it covers; for an undo or redo, the dates it writes.
    DateChoices choices;
    // An undo or redo: the entry it takes back. Any entry: the undo or redo
    // that took it back.
    qint64 undoes = 0;
    qint64 undoneBy = 0;
    StepState catalogueStep = StepState::NotChosen;
    StepState copyStep = StepState::NotChosen;
    // bm_date as found and as written (valid when the catalogue step was
    // chosen; for an undo that left it alone, as found then).
    StoredValue oldCatalogueDate;
    StoredValue newCatalogueDate;
    bool catalogueLeftAlone = false;
    // How many copy rows the copy statement covers (a correction) or wrote
    // back (an undo or redo).
    int copyRowCount = 0;
    // How many of them an undo or redo left alone.
    int leftAloneCount = 0;
    // The database's message when a statement failed.
    QString message;
    // Filled by Journal::entry(id, true) only.
    QList<JournalCopyRow> rows;
    // How the journal kept it: 1 for an entry of an older journal (written
    // values implied, an undo's restored rows not listed), 2 now.
    int format = 2;

    bool isUndo() const { return kind == EntryKind::Undo; }
    bool isRedo() const { return kind == EntryKind::Redo; }
    // A correction or a redo: it writes the correction's date.
    bool writesNewDate() const { return kind != EntryKind::Undo; }
    // The value the catalogue step writes.
    StoredValue writtenCatalogueDate() const;
    // Something of it may be in the database: a step applied or pending.
    bool wroteSomething() const;
    // Some step applied and another failed, or a step's outcome is unknown.
    bool partlyApplied() const;
    // Journaled, never run: a batch cancelled before this entry's statements.
    bool notRun() const;
    // The state as the history window and the exports write it.
    QString stateText() const;
    // The chosen dates and copies, in words.
    QString choicesText() const;
};

// The words that end the message of an entry a cancelled batch never ran.
inline const QString NotRunWords = QStringLiteral("这一条没有执行。");

// Which entries a list shows: empty fields choose all.
struct JournalFilter {
    QString dataSource;
    QString computer;
    QString osUser;
};

// Where corrections are journaled: the local file of this desk
// (LocalJournal) or the tables shared by every desk in the library database
// itself (SharedJournal). Either keeps the same promise: an entry with every
// value it will replace is committed before the first statement of its
// correction runs; each statement's outcome is recorded as it ends.
//
// Every failure is raised as ZentorError with a message, in the window's
// language, saying what could not be done where and what to do.
class Journal
{
public:
    virtual ~Journal() = default;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // journal.db in the program's data folder of this user
    // (QStandardPaths::AppDataLocation of "zentor", whichever program asks).
    static QString defaultPath();

    // Whether this is the journal shared by every desk in the database.
    virtual bool isShared() const = 0;
    // Where the journal is, for people: the file's path, or the data source
    // and tables.
    virtual QString location() const = 0;

    // The computer entries are made on: this one's name unless set.
    const QString &computer() const { return m_computer; }
    void setComputer(const QString &name) { m_computer = name; }

    virtual void open() = 0;
    virtual void close() = 0;

    // Stores a new entry with its rows, all or nothing; returns its id.
    virtual qint64 add(JournalEntry &entry) = 0;
    // Stores entries with their rows in one transaction, all or none, each
    // given its id: a batch's durable write for many corrections at once.
    virtual void addGroup(const QList<JournalEntry *> &group) = 0;
    // Records the outcome of one step.
    virtual void setCatalogueStep(qint64 id, StepState state, const QString &message = {}) = 0;
    virtual void setCopyStep(qint64 id, StepState state, const QString &message = {}) = 0;
    // One step's outcome among several recorded at once.
    struct StepOutcome {
        qint64 id = 0;
        bool catalogueStep = true; // else the copies' step
        StepState state = StepState::Pending;
        QString message;
    };
    // Records the outcomes of several steps (a batch group's), each as
    // setCatalogueStep() or setCopyStep() records it: one by one, or
    // together where the journal can.
    virtual void setSteps(const QList<StepOutcome> &steps);
    // Records that `undoId` (an undo or redo) took the entry `id` back.
    virtual void setUndone(qint64 id, qint64 undoId) = 0;
    // Records what an entry's statements found when they ran: the fate of
    // each row and the counts, as in `e` (an undo or redo also the values it
    // left alone). A correction's outcome is recorded before its last step's
    // (the shared journal takes it only while a step of it is pending).
    virtual void setOutcome(const JournalEntry &e) = 0;

    // One entry, with its rows when asked; raises an error when there is none.
    virtual JournalEntry entry(qint64 id, bool withRows = true) = 0;
    // The copy rows of the entry `id` from the `from`th on (counting from
    // 0), at most `limit`, in order: a page of a long entry. Here read with
    // the whole entry; the shared journal reads only the page.
    virtual QList<JournalCopyRow> rows(qint64 id, int from, int limit);
    // The newest correction or redo of the data source (any, when empty)
    // that wrote something and has not been taken back, without its rows.
    virtual std::optional<JournalEntry> latestUndoable(const QString &dataSource) = 0;
    // The corrections and redos of the record `bookCode` made after entry
    // `afterId` that may have written something and are not taken back,
    // oldest first, with their rows: what a take-back of that entry must
    // not undo. Of their rows, those that wrote a copy the entry `afterId`
    // covers are all a take-back looks at: a journal may give only those
    // (the shared one does, so that a huge later entry costs no more than a
    // small one). The data source is not looked at when empty.
    virtual QList<JournalEntry> laterWriters(const QString &dataSource, const QString &bookCode, qint64 afterId) = 0;

    // What a group's take-back reads of the journal, for all of its targets
    // at once. The entries `ids` with their rows (as entry() gives them);
    // an entry that can't be read (none of that number, rows damaged or not
    // sealed) is left out and its error's message put in `refused`.
    virtual QHash<qint64, JournalEntry> entries(const QList<qint64> &ids, QHash<qint64, QString> &refused);
    // laterWriters() of each target (its record and its number), by the
    // target's number; a target with none has no list.
    virtual QHash<qint64, QList<JournalEntry>> laterWriters(const QString &dataSource,
                                                            const QList<std::pair<QString, qint64>> &targets);
    // Records what a group's take-back did, for each undo or redo: its
    // steps' outcomes, the outcome of its rows (setOutcome) and that it took
    // its target back (setUndone). A desk's journal records them in one
    // transaction; an entry whose outcome can't be recorded has its error's
    // message in the answer, by its number.
    struct TakeBackRecord {
        const JournalEntry *entry = nullptr;            // the undo or redo, as carried out
        qint64 target = 0;                              // 0: it took nothing back
        StepState catalogueStep = StepState::NotChosen; // NotChosen: nothing to record
        StepState copyStep = StepState::NotChosen;
        QString catalogueMessage;
        QString copyMessage;
        // Its rows or counts came out otherwise than the entry was stored
        // with (a statement found a value changed since, or a row gone).
        bool outcomeChanged = true;
    };
    virtual QHash<qint64, QString> recordTakeBacks(const QList<TakeBackRecord> &records);
    // Entries chosen by the filter, newest first, with an id below
    // `beforeId` (0: from the newest), at most `limit`; no rows.
    virtual QList<JournalEntry> page(const JournalFilter &filter, qint64 beforeId, int limit) = 0;
    QList<JournalEntry> page(const QString &dataSource, qint64 beforeId, int limit);
    // The entries page() gives, holding what the CSV export writes of them:
    // their identifier, batch, format and catalogue values may be left out.
    // Here page() itself; the desk's file reads fewer columns for it.
    virtual QList<JournalEntry> exportPage(const JournalFilter &filter, qint64 beforeId, int limit);
    // Entries chosen by the filter with an id above `afterId`, oldest
    // first, at most `limit`; no rows. From 0: the oldest of all.
    virtual QList<JournalEntry> pageAfter(const JournalFilter &filter, qint64 afterId, int limit) = 0;
    // Entries chosen by the filter at or after `since` (all when invalid),
    // newest first; no rows.
    QList<JournalEntry> list(const JournalFilter &filter, const QDateTime &since = {});
    QList<JournalEntry> list(const QString &dataSource, const QDateTime &since = {});

    // The entries of a batch, oldest first; no rows.
    virtual QList<JournalEntry> batchEntries(const QString &batch) = 0;
    // Whether entries can carry a batch (a shared journal set up before
    // batches lacks the column until `zentor-admin journal setup` adds it).
    virtual bool keepsBatches() = 0;

    // How many entries the filter chooses.
    virtual qint64 count(const JournalFilter &filter) = 0;
    qint64 count(const QString &dataSource);
    // What a correction needs of the journal: that it can be read and
    // written, without writing anything. Raises the error a correction
    // would meet.
    virtual void check() = 0;

protected:
    Journal();

private:
    QString m_computer;
};

// The journal of this desk: a SQLite file in the user's data folder,
// readable by its owner only, in WAL mode. Each step is its own
// transaction: the entry with every value it will replace, committed with
// full synchronisation (on the disk, whatever happens next) before the first
// statement runs; then the outcome of each statement as it ends, committed
// with normal synchronisation (it survives the program's end at once and
// reaches the disk with the next synchronised commit; a power cut can only
// take it back to "unknown"). Two connections to the file keep the two
// kinds of commit apart, each with its statements prepared once. It holds no
// password and no connection profile.
class LocalJournal final : public Journal
{
public:
    // The file is opened (made when missing) by open() or the first call
    // that needs it. A file locked by another program is waited for up to
    // `busyTimeoutMs`.
    explicit LocalJournal(const QString &filePath = defaultPath(), int busyTimeoutMs = 10000);
    ~LocalJournal() override;

    const QString &filePath() const { return m_path; }
    bool isShared() const override { return false; }
    QString location() const override;

    void open() override;
    void close() override;

    qint64 add(JournalEntry &entry) override;
    void addGroup(const QList<JournalEntry *> &group) override;
    void setCatalogueStep(qint64 id, StepState state, const QString &message = {}) override;
    void setCopyStep(qint64 id, StepState state, const QString &message = {}) override;
    void setSteps(const QList<StepOutcome> &steps) override;
    void setUndone(qint64 id, qint64 undoId) override;
    void setOutcome(const JournalEntry &e) override;
    JournalEntry entry(qint64 id, bool withRows = true) override;
    std::optional<JournalEntry> latestUndoable(const QString &dataSource) override;
    QList<JournalEntry> laterWriters(const QString &dataSource, const QString &bookCode, qint64 afterId) override;
    QHash<qint64, JournalEntry> entries(const QList<qint64> &ids, QHash<qint64, QString> &refused) override;
    QHash<qint64, QList<JournalEntry>> laterWriters(const QString &dataSource,
                                                    const QList<std::pair<QString, qint64>> &targets) override;
    QHash<qint64, QString> recordTakeBacks(const QList<TakeBackRecord> &records) override;
    QList<JournalEntry> batchEntries(const QString &batch) override;
    bool keepsBatches() override { return true; }
    using Journal::page;
    QList<JournalEntry> page(const JournalFilter &filter, qint64 beforeId, int limit) override;
    QList<JournalEntry> exportPage(const JournalFilter &filter, qint64 beforeId, int limit) override;
    QList<JournalEntry> pageAfter(const JournalFilter &filter, qint64 afterId, int limit) override;
    using Journal::count;
    qint64 count(const JournalFilter &filter) override;
    // That the file opens (made when missing), is not damaged (SQLite's
    // quick_check) and that this user may write it (its write lock is taken
    // and given back; nothing is written).
    void check() override;

    // Entries of the data source not yet copied into a shared journal,
    // oldest first, with their rows; each has its identifier (given now to
    // an entry of an older journal that had none).
    QList<JournalEntry> unpushed(const QString &dataSource, int limit);
    // Records that the entry `id` was copied into a shared journal as `sharedId`.
    void setPushed(qint64 id, qint64 sharedId);
    // The shared journal's number of the entry `id` once it was copied, or 0.
    qint64 pushedAs(qint64 id);

private:
    struct Statements;

    void ensureOpen();
    // Prepares the statements of both connections; the error, or none.
    QString prepareStatements();
    [[noreturn]] void fail(const QString &what, const QString &detail) const;
    void setStep(QSqlQuery &update, qint64 id, StepState state, const QString &message);
    // Entries past `id` (`bound`: "id<?" or "id>?") in the order given, read
    // with `columns` (EntryColumns, or those the export needs).
    QList<JournalEntry> pageOf(const JournalFilter &filter, const QString &bound, qint64 id, const QString &order,
                               int limit, const QString &columns);
    // Fills in what an entry of an older journal left implied.
    void completeOlderEntry(JournalEntry &e);
    // Runs `ids`, a prepared query of entry numbers; the entries with their rows.
    QList<JournalEntry> entriesOf(QSqlQuery &ids);

    QString m_path;
    int m_busyTimeoutMs;
    // Entries and every read: synchronous=full, a commit is on the disk when
    // it returns.
    QString m_connection;
    // Outcomes: synchronous=normal, and no checkpoint in a step's commit.
    QString m_outcomeConnection;
    std::unique_ptr<Statements> m_statements;
};

// The operating-system user running the program.
QString OperatingSystemUser();
// This computer's name, as entries carry it.
QString ThisComputer();

// Text form of a value as Qt's driver read it from a date column.
StoredValue StoredValueOf(const QVariant &value);
// Whether two stored values are the same: the same text, or the same
// instant written as "yyyy-MM-dd[ hh:mm:ss[.fraction]]" (a date is its
// midnight, a fraction of zeros is none).
bool SameStoredValue(const StoredValue &a, const StoredValue &b);
// The value as it stands in a statement: null, a literal when its text is
// made of digits, letters, blanks and ":.-+/" only, otherwise "?" with the
// text added to `params` (bound where it stands).
QString StoredValueSql(const StoredValue &v, QStringList &params);
// The condition that `column` holds `v`: "column is null" or "column=...".
QString StoredValueCondition(const QString &column, const StoredValue &v, QStringList &params);
// The value for people: its text, or （空） for NULL.
QString StoredValueText(const StoredValue &v);
// A copy's values for people, in the order of the copy dates: "a / b".
QString CopyValuesText(const CopyDateValues &values);
