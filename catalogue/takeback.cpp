/*
 * Works out what taking a journal entry back would do to each value and builds the entry that
 * records it. The runner first passes the later writers through AddLaterWrites into a
 * CurrentValues and adds what the rows hold now; where it read only the differing rows,
 * DifferingReadSuffices tells whether that read is enough. PlanTakeBack then gives the record's
 * date and each copy row a fate, and entryFor turns those fates into a journal entry. The runner
 * may correct fates after its statements ran and call entryFor again for the outcome.
 */
#include "catalogue/takeback.h"

#include "common/unGlobal.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// Pending counts too: an entry is stored before its statements run, so while the outcome is
// unrecorded the values may already have changed.
bool mayHaveWritten(StepState s)
{
    return s == StepState::Applied || s == StepState::Pending;
}

// The rows of the target that its copy statement may have written.
QList<const JournalCopyRow *> writtenRows(const JournalEntry &target)
{
    // The pointers lead into target.rows, so the target must outlive this list and its rows must
    // not change meanwhile.
    QList<const JournalCopyRow *> out;
    if (!(target.choices.anyCopyDate()) || !mayHaveWritten(target.copyStep))
        return out;
    for (const JournalCopyRow &r : target.rows)
        if (r.fate == RowFate::Write)
            out.append(&r);
    return out;
}

} // namespace

int TakeBackPlan::count(RowFate fate) const
{
    int n = 0;
    for (const Row &r : rows)
        if (r.fate == fate)
            ++n;
    return n;
}

int TakeBackPlan::copyDateCount() const
{
    return int(std::count(copyDates.begin(), copyDates.end(), true));
}

int TakeBackPlan::leftAlone() const
{
    const bool catalogueAlone =
        catalogueCovered && (catalogueFate == RowFate::LeftAlone || catalogueFate == RowFate::Gone);
    // The record's date counts as one value beside the rows: two rows left alone, one row gone and
    // a missing record make 4.
    return count(RowFate::LeftAlone) + count(RowFate::Gone) + (catalogueAlone ? 1 : 0);
}

bool WritesOneDate(const JournalEntry &target)
{
    return target.writesNewDate() && target.newDate.isValid();
}

TakeBackPlan PlanTakeBack(const JournalEntry &target, const CurrentValues &now)
{
    TakeBackPlan p;
    p.target = target.id;
    p.kind = target.isUndo() ? EntryKind::Redo : EntryKind::Undo;
    p.bookCode = target.bookCode;
    for (int d = 0; d < CorrectedDates::CopyCount; ++d)
        p.copyDates[d] = target.choices.hasCopyDate(d);
    p.allCopies = target.choices.allCopies;
    p.scannedBarcode = target.barcode;

    if (target.choices.hasRecordDate() && mayHaveWritten(target.catalogueStep)) {
        p.catalogueCovered = true;
        p.catalogueFrom = target.writtenCatalogueDate();
        p.catalogueTo = target.oldCatalogueDate;
        p.catalogueNow = now.catalogueDate;
        // The order of these tests decides. A date that already equals what would come back needs
        // no write, even if a later entry wrote it; a later write is tested before the written
        // value, so a date a later entry set to the same value is still left alone.
        if (!now.recordFound) {
            p.catalogueFate = RowFate::Gone;
        } else if (SameStoredValue(now.catalogueDate, p.catalogueTo)) {
            p.catalogueFate = RowFate::AlreadyThere;
        } else if (now.laterCatalogue) {
            p.catalogueFate = RowFate::LeftAlone;
            p.catalogueLater = now.laterCatalogue;
        } else if (SameStoredValue(now.catalogueDate, p.catalogueFrom))
            p.catalogueFate = RowFate::Write;
        else
            p.catalogueFate = RowFate::LeftAlone;
    }

    // Whether a row holds the given values in every date the entry covers.
    auto holds = [&](const CopyDateValues &row, const CopyDateValues &values) {
        for (int d = 0; d < CorrectedDates::CopyCount; ++d)
            if (p.copyDates[d] && !SameStoredValue(row[d], values[d]))
                return false;
        return true;
    };

    QHash<QString, QList<const JournalCopyRow *>> nowByBarcode;
    for (const JournalCopyRow &r : now.copies)
        nowByBarcode[TrimText(r.barcode)].append(&r);

    // Rows are judged by barcode, the only thing a statement can tell them
    // by: rows of one barcode that the entry gave different values can't
    // be told apart, and are left alone.
    const QList<const JournalCopyRow *> candidates = writtenRows(target);
    QHash<QString, QList<const JournalCopyRow *>> oldByBarcode;
    // The hash has no order, so the barcodes are kept in order of first appearance. Rows of one
    // barcode come out together: A, B, A in the journal gives A, A, B in the plan.
    QStringList order;
    for (const JournalCopyRow *r : candidates) {
        const QString key = TrimText(r->barcode);
        if (!oldByBarcode.contains(key))
            order << key;
        oldByBarcode[key].append(r);
    }
    bool oneFrom = true;
    const JournalCopyRow *firstFrom = nullptr;
    for (const QString &key : std::as_const(order)) {
        const QList<const JournalCopyRow *> &olds = oldByBarcode.value(key);
        const JournalCopyRow *o = olds.first();
        bool alike = true;
        for (const JournalCopyRow *x : olds)
            alike = alike && holds(x->written, o->written) && holds(x->found, o->found);
        // A row the differing read did not return holds what the entry wrote.
        const bool assumedWritten = now.differingOnly && !nowByBarcode.contains(key);
        const QList<const JournalCopyRow *> nows = nowByBarcode.value(key);
        RowFate fate;
        if (assumedWritten) {
            // With no row read there is nothing to compare, so only a later write can stop this
            // one; the statement's own condition and row count show whether the value was really
            // still there.
            fate = now.laterCopies.contains(key) ? RowFate::LeftAlone : RowFate::Write;
        } else if (nows.isEmpty()) {
            fate = RowFate::Gone;
        } else {
            // The number of rows must match as well: if the entry wrote two rows of a barcode and
            // three exist now, both flags stay false and the rows are left alone.
            bool allTo = nows.size() == olds.size();
            bool allFrom = allTo;
            for (const JournalCopyRow *n : nows) {
                allTo = allTo && holds(n->found, o->found);
                allFrom = allFrom && holds(n->found, o->written);
            }
            if (alike && allTo)
                fate = RowFate::AlreadyThere;
            else if (now.laterCopies.contains(key))
                fate = RowFate::LeftAlone;
            else if (alike && allFrom)
                fate = RowFate::Write;
            else
                fate = RowFate::LeftAlone;
        }
        // All rows of a barcode share one fate. Journal and current rows are paired by position
        // only, and a journal row beyond the current ones keeps an empty `now`.
        for (qsizetype k = 0; k < olds.size(); ++k) {
            const JournalCopyRow *x = olds.at(k);
            TakeBackPlan::Row row;
            row.barcode = x->barcode;
            for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                if (p.copyDates[d]) {
                    row.from[d] = x->written[d];
                    row.to[d] = x->found[d];
                }
            if (assumedWritten)
                row.now = x->written;
            else if (k < nows.size())
                row.now = nows.at(k)->found;
            row.fate = fate;
            if (fate == RowFate::LeftAlone && now.laterCopies.contains(key))
                row.later = now.laterCopies.value(key);
            p.rows.append(row);
            if (fate == RowFate::Write) {
                if (!firstFrom)
                    firstFrom = x;
                else if (!holds(x->written, firstFrom->written))
                    oneFrom = false;
            }
        }
    }

    // Rows outside the plan count too: with 3 rows to write and 4 holding the date, the runner
    // sees the difference and names the barcodes. A count of 0, as when nothing was read, has the
    // same effect.
    if (firstFrom && oneFrom) {
        if (now.differingOnly) {
            p.holdingFromNow = now.holdingCount;
        } else {
            p.holdingFromNow = 0;
            for (const JournalCopyRow &n : now.copies)
                if (holds(n.found, firstFrom->written))
                    ++p.holdingFromNow;
        }
    }
    return p;
}

void AddLaterWrites(const JournalEntry &target, const QList<JournalEntry> &later, CurrentValues &now)
{
    for (const JournalEntry &e : later) {
        // If 7 was undone by 8 and redone by 9, then 7 drops out as undone and 8 as an undo,
        // leaving 9 as the write in effect.
        if (e.id <= target.id || e.kind == EntryKind::Undo || e.undoneBy != 0)
            continue;
        const LaterWrite w{e.id, e.at, e.computer, e.osUser};
        // A later element replaces an earlier one, here and in laterCopies, so `later` must run
        // from oldest to newest for the newest write to remain.
        if (target.choices.hasRecordDate() && e.choices.hasRecordDate() && mayHaveWritten(e.catalogueStep))
            now.laterCatalogue = w;
        bool overlaps = false;
        // One shared copy date is enough to protect the whole row: a target that covers two dates
        // gets neither back where a later entry wrote one of them.
        for (int d = 0; d < CorrectedDates::CopyCount; ++d)
            overlaps = overlaps || (target.choices.hasCopyDate(d) && e.choices.hasCopyDate(d));
        if (!overlaps || !mayHaveWritten(e.copyStep))
            continue;
        for (const JournalCopyRow &r : e.rows)
            if (r.fate == RowFate::Write)
                now.laterCopies.insert(TrimText(r.barcode), w);
    }
}

bool DifferingReadSuffices(const JournalEntry &target, const CurrentValues &now)
{
    if (!now.differingOnly)
        return true;
    QSet<QString> differing;
    for (const JournalCopyRow &r : now.copies)
        differing.insert(TrimText(r.barcode));
    // With 5 rows written and 1 returned as differing, 4 must hold the date; a deleted row makes
    // it 3 and forces the full read. If one of two rows sharing a barcode differs, neither is
    // expected but the other is still counted, so that also fails.
    int expected = 0;
    for (const JournalCopyRow *r : writtenRows(target))
        if (!differing.contains(TrimText(r->barcode)))
            ++expected;
    return expected == now.holdingCount;
}

JournalEntry TakeBackPlan::entryFor(const JournalEntry &t) const
{
    JournalEntry u;
    u.kind = kind;
    u.undoes = t.id;
    u.osUser = OperatingSystemUser();
    u.dataSource = t.dataSource;
    u.bookCode = t.bookCode;
    u.barcode = t.barcode;
    u.title = t.title;
    u.newDate = t.newDate;
    u.choices.allCopies = allCopies;
    if (catalogueCovered) {
        // What is replaced now becomes this entry's old value, as `found` does for the rows below,
        // so that the undo or redo can itself be taken back.
        u.oldCatalogueDate = catalogueNow;
        u.catalogueLeftAlone = catalogueFate == RowFate::LeftAlone || catalogueFate == RowFate::Gone;
        if (catalogueFate == RowFate::Write) {
            u.newCatalogueDate = catalogueTo;
            u.catalogueStep = StepState::Pending;
        }
    }
    // The date is marked as chosen only if it is to be written; otherwise a later take-back of
    // this entry would treat it as covered.
    u.choices.set(CorrectedDates::RecordDate, catalogueCovered && catalogueFate == RowFate::Write);
    // The copy dates the entry wrote, no others: none when it wrote no copy.
    for (int d = 0; d < CorrectedDates::CopyCount; ++d)
        u.choices.set(CorrectedDates::CopyDate[d], !rows.isEmpty() && copyDates[d]);
    for (const Row &r : rows) {
        JournalCopyRow j;
        j.barcode = r.barcode;
        j.found = r.now;
        if (r.fate == RowFate::Write)
            for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                if (copyDates[d])
                    j.written[d] = r.to[d];
        j.fate = r.fate;
        u.rows.append(j);
    }
    u.copyRowCount = count(RowFate::Write);
    u.leftAloneCount = count(RowFate::LeftAlone) + count(RowFate::Gone);
    // Without a row to write no copy statement runs, so the step must not wait as pending for an
    // outcome.
    u.copyStep = u.copyRowCount > 0 ? StepState::Pending : StepState::NotChosen;
    return u;
}
