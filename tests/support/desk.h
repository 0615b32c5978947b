#pragma once

#include "catalogue/correctionlog.h"
#include "catalogue/correctionwriter.h"
#include "catalogue/lookupsession.h"
#include "catalogue/storedread.h"
#include "catalogue/takebackrunner.h"
#include "catalogue/writestep.h"

#include <QDate>

// What a desk works with, as the main window holds it without the window:
// a lookup session, and a correction writer and take-back runner sharing
// one log. F5 writes to the record the lookup found, on its work query.
struct Desk {
    explicit Desk(const QString &databaseName) : lookup(databaseName), log(databaseName), writer(log), takeBacks(log) {}

    LookupSession lookup;
    CorrectionLog log;
    CorrectionWriter writer;
    TakeBackRunner takeBacks;

    Query &qrTmp = lookup.qrTmp;
    Query &qrTiaoMa = lookup.qrTiaoMa;
    QString (&labels)[LookupSession::LabelCount] = lookup.labels;
    const QString &CurBookCode = lookup.bookCode();
    const QString &CurBarcode = lookup.barcode();

    bool find(const QString &barcode) { return lookup.find(barcode); }
    bool refresh() { return lookup.refresh(); }
    bool hasRecord() const { return lookup.hasRecord(); }
    CopyList *copies() { return lookup.copies(); }

    void writeDates(const DateChoices &choices, const QDate &date)
    {
        writer.write(lookup.qrTmp, lookup.target(), choices, date);
    }
    TakeBackPlan planTakeBack(qint64 id) { return takeBacks.plan(id); }
    TakeBackResult takeBack(qint64 id) { return takeBacks.takeBack(id); }

    void setJournal(Journal *journal) { log.setJournal(journal); }
    Journal *journal() const { return log.journal(); }
    void setBatch(const QString &batch) { log.setBatch(batch); }
    QString journalScope() const { return log.journalScope(); }
    QString dataSource() const { return log.dataSource(); }
    std::optional<qint64> latestUndoable() const { return log.latestUndoable(); }
    std::optional<qint64> latestOfThisRun(bool undo) const { return log.latestOfThisRun(undo); }
    qint64 lastEntryId() const { return log.lastEntryId(); }
    bool madeThisRun(qint64 id) const { return log.madeThisRun(id); }
};
