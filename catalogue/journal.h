#pragma once

#include "catalogue/catalogue.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class QIODevice;

// A stored date value as the database gave it: "yyyy-MM-dd" for a date,
// "yyyy-MM-dd hh:mm:ss[.zzz]" for a date and time; no value for NULL.
using StoredValue = std::optional<QString>;

// How far one update statement of a journal entry got.
enum class StepState {
    NotChosen = 0, // the entry has no such statement
    Pending = 1,   // about to run, or ran without its outcome being recorded (the program ended)
    Applied = 2,   // ran and succeeded
    Failed = 3,    // ran and failed: nothing of it was written
};

// One copy row an entry covers: the values its statement replaced. For an
// undo, the values it found (the correction's written date), and whether
// the row was left alone because someone else had changed it since.
struct JournalCopyRow {
    QString barcode;
    StoredValue initialRegistrationDate; // tm_initdate
    StoredValue shelvingDate;            // tm_logdate
    bool leftAlone = false;
};

// One correction, or one undo of a correction.
struct JournalEntry {
    qint64 id = 0;
    QDateTime at;
    QString osUser;
    QString dataSource;
    QString bookCode;
    QString barcode;
    QString title;
    // The date written; for an undo, the date of the correction it takes back.
    QDate newDate;
    DateChoices choices;
    // An undo: the correction it takes back. A correction: the undo that took it back.
    qint64 undoes = 0;
    qint64 undoneBy = 0;
    StepState catalogueStep = StepState::NotChosen;
    StepState copyStep = StepState::NotChosen;
    // bm_date as replaced (valid when the catalogue step was chosen).
    StoredValue oldCatalogueDate;
    bool catalogueLeftAlone = false;
    // How many copy rows the copy statement covers.
    int copyRowCount = 0;
    // How many of them an undo left alone.
    int leftAloneCount = 0;
    // The database's message when a statement failed.
    QString message;
    // Filled by Journal::entry(id, true) only.
    QList<JournalCopyRow> rows;

    bool isUndo() const { return undoes != 0; }
    // Something of it may be in the database: a step applied or pending.
    bool wroteSomething() const;
    // Some step applied and another failed, or a step's outcome is unknown.
    bool partlyApplied() const;
    // The state as the history window and the exports write it.
    QString stateText() const;
    // The chosen dates and copies, in words.
    QString choicesText() const;
};

// The local journal of every correction and undo: a SQLite file in the
// user's data folder, readable by its owner only, in WAL mode. Each step is
// its own transaction: the entry with every value it will replace, committed
// with full synchronisation (on the disk, whatever happens next) before the
// first statement runs; then the outcome of each statement as it ends,
// committed with normal synchronisation (it survives the program's end; a
// power cut can only take it back to "unknown"). It holds no password and no
// connection profile.
//
// Every failure is raised as ZentorError with a message saying what could
// not be done with which file.
class Journal
{
public:
    // The file is opened (made when missing) by open() or the first call that needs it.
    explicit Journal(const QString &filePath = defaultPath());
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // journal.db in the program's data folder of this user
    // (QStandardPaths::AppDataLocation of "zentor", whichever program asks).
    static QString defaultPath();
    const QString &filePath() const { return m_path; }

    void open();
    void close();

    // Stores a new entry with its rows, all or nothing; returns its id.
    qint64 add(JournalEntry &entry);
    // Records the outcome of one step.
    void setCatalogueStep(qint64 id, StepState state, const QString &message = {});
    void setCopyStep(qint64 id, StepState state, const QString &message = {});
    // Records that `undoId` took the correction back completely.
    void setUndone(qint64 correctionId, qint64 undoId);

    // One entry, with its rows when asked; raises an error when there is none.
    JournalEntry entry(qint64 id, bool withRows = true);
    // The newest correction of the data source that wrote something and has
    // not been taken back, without its rows.
    std::optional<JournalEntry> latestUndoable(const QString &dataSource);
    // Entries of the data source (all when empty), newest first, with an id
    // below `beforeId` (0: from the newest), at most `limit`; no rows.
    QList<JournalEntry> page(const QString &dataSource, qint64 beforeId, int limit);
    // Entries of the data source (all when empty) at or after `since` (all
    // when invalid), newest first; no rows.
    QList<JournalEntry> list(const QString &dataSource, const QDateTime &since = {});

    // How many entries the data source (all when empty) has.
    qint64 count(const QString &dataSource);
    // What a correction needs of the journal on this desk: that it opens
    // (made when missing), is not damaged (SQLite's quick_check) and that
    // this user may write it (its write lock is taken and given back;
    // nothing is written). Raises the error a correction would meet.
    void check();

private:
    void ensureOpen();
    [[noreturn]] void fail(const QString &what, const QString &detail) const;
    void setStep(qint64 id, const char *column, StepState state, const QString &message);
    void setSynchronous(bool full);

    QString m_path;
    QString m_connection;
    bool m_synchronousFull = true;
};

// The operating-system user running the program.
QString OperatingSystemUser();

// Text form of a value as read from a date column.
StoredValue StoredValueOf(const QVariant &value);
// Whether two stored values stand for the same instant (a date is its midnight).
bool SameStoredValue(const StoredValue &a, const StoredValue &b);
// Stored value as the text of a statement literal: 'text' or null. Raises an
// error for a value that is not a date or date and time.
QString StoredValueLiteral(const StoredValue &v);
