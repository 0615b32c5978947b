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
        bool written = false; // every chosen statement ran
        bool reached = false; // its statements ran, or it was refused before them
        qint64 entryId = 0;   // its journal entry, when one was made
        QString message;      // why it was not (wholly) written
    };
    // Writes each item with the same statements as write(), but the values
    // they replace are read for all of them with a few statements, and
    // their journal entries stored with one durable commit, before the first
    // statement runs. Needs a journal. An item that fails keeps its message
    // and the rest go on. With `cancel` set, the items not reached are not
    // written, their entries marked as not run. A journal that can't be
    // written raises an error; nothing is written. `done` is told each
    // item's index as it ends.
    void writeGroup(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                    const std::atomic<bool> *cancel = nullptr, const std::function<void(int)> &done = {});

private:
    // The entry of each item without a message, with the values its
    // statements will replace; an item whose key is not a number or whose
    // record is gone gets a message instead. `entryItem` gets each entry's item.
    QList<JournalEntry> entriesFor(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                                   QList<int> &entryItem);
    // The statements of one correction on `work`, after its journal entry
    // `id` (0: none) was stored.
    void runStatements(Query &work, const CorrectionTarget &target, qint64 id, const DateChoices &choices,
                       const QDate &date);

    CorrectionLog &m_log;
    // Reads before writes, and a batch's statements.
    Query m_query;
};
