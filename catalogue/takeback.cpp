#include "catalogue/takeback.h"

#include "common/unGlobal.h"

#include <QHash>
#include <QSet>

namespace {

bool mayHaveWritten(StepState s)
{
    return s == StepState::Applied || s == StepState::Pending;
}

// The rows of the target that its copy statement may have written.
QList<const JournalCopyRow *> writtenRows(const JournalEntry &target)
{
    QList<const JournalCopyRow *> out;
    if (!(target.choices.initialRegistrationDate || target.choices.shelvingDate) || !mayHaveWritten(target.copyStep))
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

int TakeBackPlan::leftAlone() const
{
    const bool catalogueAlone =
        catalogueCovered && (catalogueFate == RowFate::LeftAlone || catalogueFate == RowFate::Gone);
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
    p.initialRegistrationDate = target.choices.initialRegistrationDate;
    p.shelvingDate = target.choices.shelvingDate;
    p.allCopies = target.choices.allCopies;
    p.scannedBarcode = target.barcode;

    if (target.choices.catalogueDate && mayHaveWritten(target.catalogueStep)) {
        p.catalogueCovered = true;
        p.catalogueFrom = target.writtenCatalogueDate();
        p.catalogueTo = target.oldCatalogueDate;
        p.catalogueNow = now.catalogueDate;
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

    const bool init = p.initialRegistrationDate;
    const bool log = p.shelvingDate;
    // Whether a row holds the given values in every date the entry covers.
    auto holds = [&](const StoredValue &rowInit, const StoredValue &rowLog, const StoredValue &i,
                     const StoredValue &l) {
        return (!init || SameStoredValue(rowInit, i)) && (!log || SameStoredValue(rowLog, l));
    };

    QHash<QString, QList<const JournalCopyRow *>> nowByBarcode;
    for (const JournalCopyRow &r : now.copies)
        nowByBarcode[TrimText(r.barcode)].append(&r);

    // Rows are judged by barcode, the only thing a statement can tell them
    // by: rows of one barcode that the entry gave different values can't
    // be told apart, and are left alone.
    const QList<const JournalCopyRow *> candidates = writtenRows(target);
    QHash<QString, QList<const JournalCopyRow *>> oldByBarcode;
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
            alike = alike
                    && holds(x->writtenInitialRegistrationDate, x->writtenShelvingDate,
                             o->writtenInitialRegistrationDate, o->writtenShelvingDate)
                    && holds(x->initialRegistrationDate, x->shelvingDate, o->initialRegistrationDate, o->shelvingDate);
        // A row the differing read did not return holds what the entry wrote.
        const bool assumedWritten = now.differingOnly && !nowByBarcode.contains(key);
        const QList<const JournalCopyRow *> nows = nowByBarcode.value(key);
        RowFate fate;
        if (assumedWritten) {
            fate = now.laterCopies.contains(key) ? RowFate::LeftAlone : RowFate::Write;
        } else if (nows.isEmpty()) {
            fate = RowFate::Gone;
        } else {
            bool allTo = nows.size() == olds.size();
            bool allFrom = allTo;
            for (const JournalCopyRow *n : nows) {
                allTo =
                    allTo
                    && holds(n->initialRegistrationDate, n->shelvingDate, o->initialRegistrationDate, o->shelvingDate);
                allFrom = allFrom
                          && holds(n->initialRegistrationDate, n->shelvingDate, o->writtenInitialRegistrationDate,
                                   o->writtenShelvingDate);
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
        for (qsizetype k = 0; k < olds.size(); ++k) {
            const JournalCopyRow *x = olds.at(k);
            TakeBackPlan::Row row;
            row.barcode = x->barcode;
            if (init) {
                row.fromInit = x->writtenInitialRegistrationDate;
                row.toInit = x->initialRegistrationDate;
            }
            if (log) {
                row.fromLog = x->writtenShelvingDate;
                row.toLog = x->shelvingDate;
            }
            if (assumedWritten) {
                row.nowInit = x->writtenInitialRegistrationDate;
                row.nowLog = x->writtenShelvingDate;
            } else if (k < nows.size()) {
                row.nowInit = nows.at(k)->initialRegistrationDate;
                row.nowLog = nows.at(k)->shelvingDate;
            }
            row.fate = fate;
            if (fate == RowFate::LeftAlone && now.laterCopies.contains(key))
                row.later = now.laterCopies.value(key);
            p.rows.append(row);
            if (fate == RowFate::Write) {
                if (!firstFrom)
                    firstFrom = x;
                else if (!holds(x->writtenInitialRegistrationDate, x->writtenShelvingDate,
                                firstFrom->writtenInitialRegistrationDate, firstFrom->writtenShelvingDate))
                    oneFrom = false;
            }
        }
    }

    if (firstFrom && oneFrom) {
        if (now.differingOnly) {
            p.holdingFromNow = now.holdingCount;
        } else {
            p.holdingFromNow = 0;
            for (const JournalCopyRow &n : now.copies)
                if (holds(n.initialRegistrationDate, n.shelvingDate, firstFrom->writtenInitialRegistrationDate,
                          firstFrom->writtenShelvingDate))
                    ++p.holdingFromNow;
        }
    }
    return p;
}

void AddLaterWrites(const JournalEntry &target, const QList<JournalEntry> &later, CurrentValues &now)
{
    for (const JournalEntry &e : later) {
        if (e.id <= target.id || e.kind == EntryKind::Undo || e.undoneBy != 0)
            continue;
        const LaterWrite w{e.id, e.at, e.computer, e.osUser};
        if (target.choices.catalogueDate && e.choices.catalogueDate && mayHaveWritten(e.catalogueStep))
            now.laterCatalogue = w;
        const bool overlaps = (target.choices.initialRegistrationDate && e.choices.initialRegistrationDate)
                              || (target.choices.shelvingDate && e.choices.shelvingDate);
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
        u.oldCatalogueDate = catalogueNow;
        u.catalogueLeftAlone = catalogueFate == RowFate::LeftAlone || catalogueFate == RowFate::Gone;
        if (catalogueFate == RowFate::Write) {
            u.newCatalogueDate = catalogueTo;
            u.catalogueStep = StepState::Pending;
        }
    }
    u.choices.catalogueDate = catalogueCovered && catalogueFate == RowFate::Write;
    // The copy dates the entry wrote, no others: none when it wrote no copy.
    u.choices.initialRegistrationDate = !rows.isEmpty() && initialRegistrationDate;
    u.choices.shelvingDate = !rows.isEmpty() && shelvingDate;
    for (const Row &r : rows) {
        JournalCopyRow j;
        j.barcode = r.barcode;
        j.initialRegistrationDate = r.nowInit;
        j.shelvingDate = r.nowLog;
        if (r.fate == RowFate::Write) {
            if (initialRegistrationDate)
                j.writtenInitialRegistrationDate = r.toInit;
            if (shelvingDate)
                j.writtenShelvingDate = r.toLog;
        }
        j.fate = r.fate;
        u.rows.append(j);
    }
    u.copyRowCount = count(RowFate::Write);
    u.leftAloneCount = count(RowFate::LeftAlone) + count(RowFate::Gone);
    u.copyStep = u.copyRowCount > 0 ? StepState::Pending : StepState::NotChosen;
    return u;
}
