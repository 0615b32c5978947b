#pragma once

#include "catalogue/correctionlog.h"
#include "catalogue/datechoices.h"
#include "catalogue/lookupsession.h"
#include "platform/query.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Writes a new date into records and their copies, each correction journaled
// with every value it replaces before its statements run: F5's correction of
// the record on display (a list of one), a batch's (many), zentor-admin's.
// The entries are built, and the values they replace read, in one place for
// all of them.
class CorrectionWriter
{
public:
    explicit CorrectionWriter(CorrectionLog &log);

    CorrectionLog &log() const { return m_log; }

    // The statements of a correction of the record `bookCode`, as lines.
    // Both raise an error when the key is not a plain number.
    static QStringList catalogueDateStatement(const QString &bookCode, const QDate &date);
    static QStringList copyDateStatement(const QString &bookCode, const DateChoices &choices, const QDate &date);

    // Writes the chosen dates for `target` on the work query `work`: the
    // cataloguing date first, then the copy dates, each statement on its
    // own. An error stops the update where it arises; what was written stays
    // written, and the error's first line says what was written and what was
    // not. A statement that finds its record (or its copies) gone writes
    // nothing and says so. Nothing at all is done for a target without a key.
    //
    // With a journal, the values the statements will replace are read first
    // (on the same connection) and stored with the correction before the
    // first statement runs; each statement's outcome is recorded as it
    // ends. A journal that can't be written stops the update before any
    // statement; one that can't record an outcome does not stop the next
    // statement (the entry says "unknown" for that step, which undo
    // handles), and is reported once the statements have run.
    void write(Query &work, const CorrectionTarget &target, const DateChoices &choices, const QDate &date);

    // One record of a group written at once (a batch's): what it is, and
    // what writing it did.
    struct GroupItem {
        CorrectionTarget target;
        bool written = false; // every chosen value was written
        bool partly = false;  // some were, others not (changed since they were read, or a statement failed)
        bool reached = false; // its statements ran, or it was refused before them
        qint64 entryId = 0;   // its journal entry, when one was made
        QString message;      // why it was not (wholly) written
    };
    // Writes the chosen dates of every item in one transaction of the
    // library database: the values they replace are read for all of them
    // with a few statements, and their journal entries stored with one
    // durable commit, before the first statement runs.
    //
    // With the desk's journal the transaction opens first and the group's
    // rows are read locked (the servers' "for update"; on SQLite the file's
    // write lock taken before the read): nothing can change them until the
    // group commits, so the values journaled are the values replaced, and
    // the group is written with one plain statement per table and hundred
    // records, judged by its row count. Another desk's write of those rows
    // waits for the group, its journal commit included (a few milliseconds).
    // The shared journal, kept in the library database itself, commits the
    // entries on the same connection before the transaction opens; then,
    // and where the rows can't be locked or a count is not the rows read,
    // the group is written with one statement per table and set of replaced
    // values, each value conditioned on what its entry recorded, so that a
    // value someone changed since it was read is left alone (named in the
    // item's message and in its entry). Where those counts fall short the
    // rows are read again in the same transaction. A statement that fails is
    // taken back to its savepoint and its records written one by one, so
    // that the failure stays with its own record. Needs a journal. With
    // `cancel` set before the statements, nothing is written, the entries
    // marked as not run. A journal that can't be written raises an error;
    // nothing is written. `done` is told each item's index as it ends.
    void writeGroup(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                    const std::atomic<bool> *cancel = nullptr, const std::function<void(int)> &done = {});

private:
    // The entry of each item without a message, with the values its
    // statements will replace; an item whose key is not a number or whose
    // record is gone gets a message instead. `entryItem` gets each entry's item.
    // With `lock`, the rows are read locked (LockClause()).
    QList<JournalEntry> entriesFor(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                                   QList<int> &entryItem, bool lock = false);
    // How a group's rows stand when its statements are to run.
    enum class GroupLock {
        None,    // read outside the transaction: read again under lock before the plain statements
        Held,    // read locked in the group's transaction, which is open
        Refused, // the lock could not be had: each value conditioned on its entry
    };
    // Opens the group's transaction, takes its rows' locks and reads them
    // into `entries`; false, the transaction rolled back and nothing read,
    // where a lock (or the transaction) can't be had.
    bool readLocked(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                    QList<JournalEntry> &entries, QList<int> &entryItem);
    // Ends the transaction readLocked() opened without writing anything.
    void rollBackGroup();
    // The group's statements, in one transaction; fills the items' outcomes.
    void runGroup(QList<GroupItem> &items, QList<JournalEntry> &entries, const QList<int> &entryItem,
                  const DateChoices &choices, const QDate &date, GroupLock lock);
    // The statements of one correction on `work`, after its journal entry
    // `id` (0: none) was stored.
    void runStatements(Query &work, const CorrectionTarget &target, qint64 id, const DateChoices &choices,
                       const QDate &date);

    CorrectionLog &m_log;
    // Reads before writes, and a batch's statements.
    Query m_query;
};
