#pragma once

#include "catalogue/journal.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What corrections and take-backs made on one connection share: the journal
// they are recorded in, the batch their entries carry and the entries made
// through it in this run. The correction writer and the take-back runner of
// a window (or of a batch, or of zentor-admin) work through one of these.
class CorrectionLog
{
public:
    explicit CorrectionLog(const QString &databaseName) : m_databaseName(databaseName) {}

    const QString &databaseName() const { return m_databaseName; }

    // The journal of corrections; none by default (nothing is recorded, and
    // undo is refused).
    void setJournal(Journal *journal) { m_journal = journal; }
    Journal *journal() const { return m_journal; }

    // The batch every entry made through this log carries from now on;
    // empty for none.
    void setBatch(const QString &batch) { m_batch = batch; }
    const QString &batch() const { return m_batch; }

    // The data source of the connection, as the journal names it.
    QString dataSource() const;
    // The data source whose entries of the journal are this database's:
    // this one in a desk's own journal; none (every entry) in the shared one.
    QString journalScope() const;

    // An entry was made through this log.
    void made(qint64 id) { m_thisRun.append(id); }
    // The newest correction of this data source still to be taken back,
    // from any run.
    std::optional<qint64> latestUndoable() const;
    // The newest entry of this run that Ctrl+Z takes back (a correction or
    // redo that wrote something) or Ctrl+Y does (an undo that wrote
    // something), not taken back since.
    std::optional<qint64> latestOfThisRun(bool undo) const;
    // The newest journal entry made through this log; 0 for none.
    qint64 lastEntryId() const { return m_thisRun.isEmpty() ? 0 : m_thisRun.last(); }
    bool madeThisRun(qint64 id) const { return m_thisRun.contains(id); }

    // Records a step's outcome; a journal that can't record it adds its
    // message to `unrecorded` instead of stopping what follows.
    void recordStep(qint64 id, bool catalogueStep, StepState state, const QString &message,
                    QStringList &unrecorded) const;
    // Records several steps' outcomes at once (Journal::setSteps), likewise.
    void recordSteps(const QList<Journal::StepOutcome> &steps, QStringList &unrecorded) const;

private:
    QString m_databaseName;
    Journal *m_journal = nullptr;
    QString m_batch;
    QList<qint64> m_thisRun;
};

// An error whose first line says what a correction or take-back wrote, then
// the cause.
[[noreturn]] void RaiseWritten(const QString &written, const QString &cause);
