#pragma once

#include "catalogue/correctionlog.h"
#include "catalogue/takeback.h"
#include "platform/query.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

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

// Takes journal entries back, one or a group at a time: an undo of a
// correction or redo, a redo of an undo. Each value comes back only where
// the row still holds what the entry wrote; the undo (or redo) is journaled
// before its statements run, like a correction.
class TakeBackRunner
{
public:
    explicit TakeBackRunner(CorrectionLog &log);

    CorrectionLog &log() const { return m_log; }

    // What taking the journal entry `id` back would do now. Reads the rows,
    // writes nothing. Raises an error when the entry can't be taken back
    // (taken back already, wrote nothing, another data source).
    TakeBackPlan plan(qint64 id);
    // Takes the entry `id` back as planned now: each value comes back where
    // the row still holds what the entry wrote, one statement per table and
    // group of values, on the dates the entry changed only; the row counts
    // of the statements tell which values came back. A value that a later
    // correction or redo, still in effect, wrote is left alone. When nothing
    // would come back and values were changed since, nothing is journaled
    // or written, and an error says so.
    TakeBackResult takeBack(qint64 id);

    // One entry of a group taken back at once (a batch's), and what became of it.
    struct Item {
        qint64 target = 0;
        bool reached = false; // its statements ran, or it was refused before them
        bool done = false;    // taken back, its outcome recorded
        TakeBackResult result;
        QString message; // why it was not (wholly) taken back
    };
    // Takes each entry back as takeBack() would, with the same plans and
    // checks, for the group at once: the targets and the later writers of
    // their records read from the journal in bulk, the undo (or redo)
    // entries of all of them stored with one durable commit before the
    // first statement runs, then set-based statements in one transaction
    // (a hundred records to a statement, each value conditioned on what
    // its entry wrote, the row counts judging), and the outcomes recorded
    // together. No two items may be of the same record (a later one's plan
    // depends on the earlier one having been taken back). An item that
    // fails keeps its message and the rest go on; with `cancel` set before
    // the statements, none is taken back, their entries marked as not run.
    // A journal that can't be written raises an error; nothing is written.
    void takeBackGroup(QList<Item> &items, const std::atomic<bool> *cancel = nullptr,
                       const std::function<void(int)> &done = {});

private:
    // One planned entry of a group: its item, its target and the undo or
    // redo entry made for it.
    struct Planned {
        int item = 0;
        JournalEntry target;
        JournalEntry entry;
    };

    // The journal entry `id` with its rows, when it can be taken back here;
    // else an error saying why not.
    JournalEntry target(qint64 id);
    // Raises the error that says why `t` can't be taken back here, if any.
    void checkTarget(const JournalEntry &t) const;
    // What later corrections and redos of its record, still in effect, wrote.
    QList<JournalEntry> laterWritersOf(const JournalEntry &t);
    // The plan for `t` from what its rows hold `now`, or the refusal when
    // nothing of it can come back.
    TakeBackPlan checkedPlan(const JournalEntry &t, const CurrentValues &now);
    // Reads what the rows covered by `target` hold now; `later` are the
    // later writers of its record.
    CurrentValues currentValues(const JournalEntry &target, const QList<JournalEntry> &later);
    // Runs the plan's statements; sets the fates as the row counts show.
    // With `catalogueDone`, the record's date was taken back already (with
    // its group): only the copies' statements run.
    void carryOut(TakeBackPlan &plan, qint64 entryId, QStringList &unrecorded, bool catalogueDone = false);
    // The statements of a group's planned entries, set-based in one
    // transaction, each value conditioned on what its entry wrote; what
    // they did recorded for all at once. A statement that fails, or writes
    // more rows than it was to, is taken back to its savepoint and its
    // entries taken back one by one.
    void carryOutGroup(QList<Item> &items, QList<Planned> &planned);
    // Records what the statements found, and that the target is taken back;
    // a journal that can't adds its message to `unrecorded`.
    // `stored` is the undo or redo entry as it was stored before the statements.
    void recordOutcome(const TakeBackPlan &plan, const JournalEntry &t, const JournalEntry &stored,
                       QStringList &unrecorded);

    // Runs `lines` under a savepoint of its own when a group's transaction
    // is open (a failed statement then leaves the group's other work as it
    // was); the rows it changed.
    int runStep(const QStringList &lines, const QStringList &params);
    // A statement without values or rows: a savepoint and its rollback.
    void runPlain(const QString &text);

    CorrectionLog &m_log;
    // Reads and the take-back statements.
    Query m_query;
    // A group's statements run in one transaction, each under a savepoint.
    bool m_groupTransaction = false;
    // The last carryOut() found a value otherwise than planned.
    bool m_outcomeChanged = false;
    // A step's outcome held back until a group's transaction is committed.
    struct HeldStep {
        qint64 entryId = 0;
        bool catalogueStep = false;
        StepState state = StepState::Pending;
        QString message;
    };
    // Where carryOut() puts the step outcomes it would record, while a
    // group's transaction is open; none: recorded at once.
    QList<HeldStep> *m_heldSteps = nullptr;
    int m_savepoints = 0;
};
