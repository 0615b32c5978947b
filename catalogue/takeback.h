#pragma once

#include "catalogue/journal.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

// A later correction or redo, still in effect, that wrote a value an entry
// also wrote: taking the entry back must leave that value alone.
struct LaterWrite {
    qint64 id = 0;
    QDateTime at;
    QString computer;
    QString osUser;
};

// The values the rows an entry covers hold now, as read from the database
// (the server's own text of each value), and the later writes to them.
struct CurrentValues {
    // The newest later write to the record's date, and to each copy (by
    // barcode, blanks trimmed), if any.
    std::optional<LaterWrite> laterCatalogue;
    QHash<QString, LaterWrite> laterCopies;

    // Whether the record's row is still there, and its cataloguing date.
    bool recordFound = true;
    StoredValue catalogueDate;
    // The copy rows the entry's copy statement covers now (barcode and the
    // copy dates as found; the rest of JournalCopyRow unused). With `differingOnly`, only
    // the rows that don't hold the entry's written date in every date it
    // wrote; `holdingCount` rows hold it.
    QList<JournalCopyRow> copies;
    bool differingOnly = false;
    int holdingCount = 0;
};

// What taking an entry back does to each value it wrote: an undo writes
// back what a correction (or a redo) replaced; a redo writes again what an
// undo took away. A value comes back only where the row still holds what
// the entry wrote; one that holds what would come back needs nothing; one
// that holds anything else was changed by someone since and is left alone.
struct TakeBackPlan {
    struct Row {
        QString barcode;
        // What the entry wrote (the row must still hold it), what comes
        // back, and what the row holds now.
        // Each by copy date; a date the plan does not cover has none of
        // `from` and `to`.
        CopyDateValues from;
        CopyDateValues to;
        CopyDateValues now;
        RowFate fate = RowFate::Write;
        // Left alone because a later correction wrote it.
        std::optional<LaterWrite> later;
    };

    qint64 target = 0;
    // The entry it makes: EntryKind::Undo or EntryKind::Redo.
    EntryKind kind = EntryKind::Undo;
    QString bookCode;
    // The copy dates it covers (by copy date): the entry's.
    std::array<bool, CorrectedDates::CopyCount> copyDates{};
    bool allCopies = true;
    // How many copy dates it covers.
    int copyDateCount() const;
    QString scannedBarcode;

    // The record's date, when the entry wrote it.
    bool catalogueCovered = false;
    RowFate catalogueFate = RowFate::AlreadyThere;
    StoredValue catalogueFrom, catalogueTo, catalogueNow;
    std::optional<LaterWrite> catalogueLater;

    // The copy rows the entry wrote, in its order.
    QList<Row> rows;
    // How many rows of the record hold the written dates now, when every
    // row to write has the same written dates (else -1): a statement then
    // needs no list of barcodes if it writes all of them.
    int holdingFromNow = -1;

    int count(RowFate fate) const;
    bool writesSomething() const
    {
        return (catalogueCovered && catalogueFate == RowFate::Write) || count(RowFate::Write) > 0;
    }
    // Values that stay as someone else left them (changed, or the row gone).
    int leftAlone() const;
    // Nothing would be written, and values were changed since: taking the
    // entry back would only mark it so, and it could not be taken back once
    // those values are back. Such a take-back is refused.
    bool nothingCanComeBack() const { return !writesSomething() && leftAlone() > 0; }

    // The journal entry of the undo or redo, before its statements run:
    // every row with what it holds now, and what it is to be given.
    JournalEntry entryFor(const JournalEntry &target) const;
};

// The plan for taking `target` back, from the values its rows hold now and
// the later writes to them (a value a later correction wrote stays, even
// where it equals what the target wrote). No database: the plan depends on
// these two alone.
TakeBackPlan PlanTakeBack(const JournalEntry &target, const CurrentValues &now);

// Whether a read of the differing rows alone (CurrentValues::differingOnly)
// accounts for every row of `target`: the rows it did not return are as
// many as the rows holding the written date. When not (a row deleted, or
// one added with the same date), every row must be read.
bool DifferingReadSuffices(const JournalEntry &target, const CurrentValues &now);

// The later writes of `later` (Journal::laterWriters) to what `target` wrote.
void AddLaterWrites(const JournalEntry &target, const QList<JournalEntry> &later, CurrentValues &now);

// Whether `target` writes one date into every row it covers (a correction
// or a redo), so that the rows still holding it can be counted in one go.
bool WritesOneDate(const JournalEntry &target);
