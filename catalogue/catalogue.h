#pragma once

#include "catalogue/copylist.h"
#include "catalogue/datechoices.h"
#include "catalogue/takeback.h"
#include "platform/query.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

// The points of a journaled update or undo, in order. The crash tests end
// the program at each of them through Catalogue::stepHook.
enum class WriteStep {
    JournalWrite,      // the entry is written but not committed
    JournalWritten,    // committed; no statement has run
    CatalogueWritten,  // the record's statement succeeded; not yet recorded
    CatalogueRecorded, // and recorded
    CopiesWritten,     // the copies' statement(s) succeeded; not yet recorded
    CopiesRecorded,    // and recorded
};

// What taking an entry back did: the plan as it was carried out (each
// row's fate as the statements' row counts showed it), and the entry that
// recorded it.
struct TakeBackResult {
    TakeBackPlan plan;
    qint64 entryId = 0;
    QString barcode;
    QString title;
    int restored() const { return plan.count(RowFate::Write); }
};

// Looking a copy up by barcode and rewriting the dates of what was found,
// without any window. The state below is what a window shows: it is left as
// far as each step got when a step raises an error, so the caller shows it
// whether or not the call succeeded.
class Catalogue : public QObject
{
    Q_OBJECT
public:
    explicit Catalogue(const QString &databaseName, QObject *parent = nullptr);

    // Work query: the catalogue query and both update statements.
    Query qrTmp;
    // Copy list, shown through copies().
    Query qrTiaoMa;

    // Key text of the record on display, and the barcode it was found with;
    // both empty when nothing is on display.
    QString CurBookCode;
    QString CurBarcode;

    // The five record values: title, ISBN, call number, author, cataloguing date.
    enum Label { Title, Isbn, CallNumber, Author, CatalogueDate, LabelCount };
    QString labels[LabelCount];

    CopyList *copies() { return &m_copies; }

    // Looks up the record that owns the copy with this barcode (as barcodeOf
    // gives it). Returns whether one was found. Errors pass out unchanged.
    bool find(const QString &barcodeText);

    // Runs the lookup's two statements once, for an empty barcode and a
    // record key no record has, on queries of their own: what the
    // connection, its driver and the server do on a lookup's statements the
    // first time (the driver reading the tables' columns, the session's
    // statement timeout, the catalogue query prepared and kept by the
    // connection, the server's caches) is done then, and the first lookup
    // costs what a later one does. It only reads; the record on display, the
    // copy list and the queries above stay as they are. A statement that
    // fails is left for the lookup to report. Once a lookup has run, it does
    // nothing: that lookup has done it all.
    void warmUp();

    // Looks the record on display up again, to show what the database holds
    // now. When the lookup can't even run, the display stays as it was and
    // the error passes out; when it finds the record gone, the display is
    // blank and it returns false.
    bool refresh();

    // The barcode a typed or scanned text stands for: full-width letters and
    // digits folded to ASCII, blanks and invisible characters (no-break
    // space, zero-width space, byte-order mark) trimmed at both ends. Nothing
    // else changes (the barcode box makes letters capitals as they are typed);
    // it reaches the database only as a bound parameter.
    static QString barcodeOf(const QString &typed);

    // Whether an update would write anything: a record is on display.
    bool hasRecord() const { return !CurBookCode.isEmpty(); }

    // The statements an update runs, as lines. Both raise an error when the
    // remembered key is not a plain number.
    QStringList catalogueDateStatement(const QDate &date) const;
    QStringList copyDateStatement(const DateChoices &choices, const QDate &date) const;

    // Writes the chosen dates for the record on display: the cataloguing date
    // first, then the copy dates, each statement on its own. An error stops
    // the update where it arises; what was written stays written, and the
    // error's first line says what was written and what was not. A statement
    // that finds its record (or its copies) gone writes nothing and says so.
    //
    // With a journal set, the values the statements will replace are read
    // first (on the same connection) and stored in the journal with the
    // correction before the first statement runs; each statement's outcome
    // is recorded as it ends. A journal that can't be written stops the
    // update before any statement; one that can't record an outcome does
    // not stop the next statement (the entry says "unknown" for that step,
    // which undo handles), and is reported once the statements have run.
    void writeDates(const DateChoices &choices, const QDate &date);

    // Writes the chosen dates for a record known without a lookup (a batch
    // line): as writeDates() on a display holding that record and barcode.
    void writeDatesFor(const QString &bookCode, const QString &barcode, const QString &title,
                       const DateChoices &choices, const QDate &date);
    // One record of a group written at once (a batch's): what it is, and
    // what writing it did.
    struct GroupItem {
        QString bookCode;
        QString barcode;
        QString title;
        bool written = false; // every chosen statement ran
        bool reached = false; // its statements ran, or it was refused before them
        qint64 entryId = 0;   // its journal entry, when one was made
        QString message;      // why it was not (wholly) written
    };
    // Writes each item as writeDatesFor() would, with the same statements,
    // but the values they replace are read for all of them with a few
    // statements, and their journal entries stored with one durable commit,
    // before the first statement runs. Needs a journal. An item that fails
    // keeps its message and the rest go on. With `cancel` set, the items
    // not reached are not written, their entries marked as not run. A
    // journal that can't be written raises an error; nothing is written.
    // `done` is told each item's index as it ends.
    void writeGroup(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                    const std::atomic<bool> *cancel = nullptr, const std::function<void(int)> &done = {});

    // One entry of a group taken back at once (a batch's), and what became of it.
    struct TakeBackItem {
        qint64 target = 0;
        bool reached = false; // its statements ran, or it was refused before them
        bool done = false;    // taken back, its outcome recorded
        TakeBackResult result;
        QString message; // why it was not (wholly) taken back
    };
    // Takes each entry back as takeBack() would, with the same plans,
    // statements and checks, but the undo (or redo) entries of all of them
    // are stored with one durable commit before the first statement runs.
    // No two items may be of the same record (a later one's plan depends on
    // the earlier one having been taken back). An item that fails keeps its
    // message and the rest go on; with `cancel` set, the items not reached
    // are not taken back, their entries marked as not run. A journal that
    // can't be written raises an error; nothing is written.
    void takeBackGroup(QList<TakeBackItem> &items, const std::atomic<bool> *cancel = nullptr,
                       const std::function<void(int)> &done = {});

    // The batch every entry made through this object carries from now on;
    // empty for none.
    void setBatch(const QString &batch) { m_batch = batch; }
    const QString &batch() const { return m_batch; }

    // The journal of corrections; none by default (nothing is recorded, and
    // undo is refused).
    void setJournal(Journal *journal) { m_journal = journal; }
    Journal *journal() const { return m_journal; }
    // The data source of the connection, as the journal names it.
    QString dataSource() const;
    // The data source whose entries of the journal are this database's:
    // this one in a desk's own journal; none (every entry) in the shared one.
    QString journalScope() const;

    // What taking the journal entry `id` back would do now: an undo of a
    // correction or redo, a redo of an undo. Reads the rows, writes nothing.
    // Raises an error when the entry can't be taken back (taken back
    // already, wrote nothing, another data source).
    TakeBackPlan planTakeBack(qint64 id);
    // Takes the entry `id` back as planned now: each value comes back where
    // the row still holds what the entry wrote, one statement per table and
    // group of values, on the dates the entry changed only; the row counts
    // of the statements tell which values came back. Journaled like a
    // correction. A value that a later correction or redo, still in effect,
    // wrote is left alone. When nothing would come back and values were
    // changed since, nothing is journaled or written, and an error says so.
    TakeBackResult takeBack(qint64 id);

    // The newest correction of this data source still to be taken back,
    // from any run.
    std::optional<qint64> latestUndoable() const;
    // The newest entry of this run (made through this object) that Ctrl+Z
    // takes back (a correction or redo that wrote something) or Ctrl+Y does
    // (an undo that wrote something), not taken back since.
    std::optional<qint64> latestOfThisRun(bool undo) const;
    // The newest journal entry made through this object; 0 for none.
    qint64 lastEntryId() const { return m_thisRun.isEmpty() ? 0 : m_thisRun.last(); }
    // Whether the entry was made in this run.
    bool madeThisRun(qint64 id) const { return m_thisRun.contains(id); }

    // Called at each point of a journaled update or undo; none by default.
    static inline void (*stepHook)(WriteStep) = nullptr;

    // Statement lines of the copy list for a record key.
    static QStringList copyListStatement(const QString &bookCode);
    static QStringList catalogueQueryStatement();
    // Initial statement of the copy list: selects no copy.
    static QStringList emptyCopyListStatement();

    // A record key may stand in a statement only as a plain number:
    // optional "-", digits, optional "." and digits.
    static bool isPlainNumber(const QString &text);

private:
    // Runs the catalogue query for `barcode`.
    void openCatalogueQuery(const QString &barcode);
    void clearDisplay();
    // Fills the display from the catalogue query's open result, found with `barcode`.
    bool showFound(const QString &barcode);
    // The remembered key; raises an error naming `consequence` when it is not
    // a plain number.
    QString checkedBookCode(const QString &consequence) const;
    // The two update statements, each run on its own; they return how many
    // rows they changed (-1: the driver can't tell).
    int runCatalogueDateStatement(const QDate &date);
    // The statements of a correction of the record on display, after its
    // journal entry `id` (0: none) was stored.
    void runStatements(qint64 id, const DateChoices &choices, const QDate &date);
    int runCopyDateStatement(const DateChoices &choices, const QDate &date);
    // The journal entry `id` with its rows, when it can be taken back here;
    // else an error saying why not.
    JournalEntry takeBackTarget(qint64 id);
    // Records a step's outcome; a journal that can't record it adds its
    // message to `unrecorded` instead of stopping what follows.
    void recordStep(qint64 id, bool catalogueStep, StepState state, const QString &message, QStringList &unrecorded);
    // Reads what the rows covered by `target` hold now.
    CurrentValues currentValues(const JournalEntry &target);
    // Runs the plan's statements; sets the fates as the row counts show.
    void carryOut(TakeBackPlan &plan, qint64 entryId, QStringList &journalFailures);
    static void reached(WriteStep step)
    {
        if (stepHook)
            stepHook(step);
    }

    CopyList m_copies;
    Journal *m_journal = nullptr;
    // Reads before writes and the undo statements.
    Query m_journalQuery;
    // Journal entries made through this object, oldest first.
    QList<qint64> m_thisRun;
    QString m_batch;
    // A lookup (or a warm-up) has run the lookup's statements.
    bool m_statementsRan = false;
};
