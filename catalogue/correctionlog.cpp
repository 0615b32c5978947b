/*
 * Finds the journal entry to take back next and passes step outcomes on to the journal. The
 * lookups return nothing when no journal is set; the recording methods use it unchecked, so they
 * need one.
 */
#include "catalogue/correctionlog.h"

#include "common/zentorerror.h"
#include "platform/database.h"

QString CorrectionLog::dataSource() const
{
    const Database *db = Database::find(m_databaseName);
    return db ? db->aliasName() : QString();
}

QString CorrectionLog::journalScope() const
{
    return m_journal && m_journal->isShared() ? QString() : dataSource();
}

std::optional<qint64> CorrectionLog::latestUndoable() const
{
    if (!m_journal)
        return std::nullopt;
    const std::optional<JournalEntry> e = m_journal->latestUndoable(journalScope());
    if (!e)
        return std::nullopt;
    return e->id;
}

std::optional<qint64> CorrectionLog::latestOfThisRun(bool undo) const
{
    if (!m_journal)
        return std::nullopt;
    // Ids are appended as entries are made, so walking backwards meets the newest match first.
    // Each entry is read again because a later undo may have set undoneBy.
    for (qsizetype i = m_thisRun.size() - 1; i >= 0; --i) {
        const JournalEntry e = m_journal->entry(m_thisRun.at(i), false);
        if (e.isUndo() == undo && e.undoneBy == 0 && e.wroteSomething())
            return e.id;
    }
    return std::nullopt;
}

void CorrectionLog::recordStep(qint64 id, bool catalogueStep, StepState state, const QString &message,
                               QStringList &unrecorded) const
{
    try {
        if (catalogueStep)
            m_journal->setCatalogueStep(id, state, message);
        else
            m_journal->setCopyStep(id, state, message);
    } catch (const ZentorError &err) {
        // The error must not escape: after the catalogue date is written, the caller may still
        // have the copy statement to run.
        unrecorded << err.message();
    }
}

void CorrectionLog::recordSteps(const QList<Journal::StepOutcome> &steps, QStringList &unrecorded) const
{
    try {
        m_journal->setSteps(steps);
    } catch (const ZentorError &err) {
        unrecorded << err.message();
    }
}

void RaiseWritten(const QString &written, const QString &cause)
{
    // With an empty cause the message stays one line, without a trailing newline.
    throw ZentorError(cause.isEmpty() ? written : written + QLatin1Char('\n') + cause, ZentorError::Kind::Database);
}
