#include "catalogue/takebackrunner.h"

#include "catalogue/journal.h"
#include "catalogue/storedread.h"
#include "catalogue/writestep.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/database.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

namespace {

// What taking an entry back is called, by the kind of entry it makes.
QString takeBackWord(EntryKind kind)
{
    return kind == EntryKind::Undo ? QStringLiteral("撤销") : QStringLiteral("重做");
}

void setStatement(Query &q, const QStringList &lines, const QStringList &params)
{
    q.setSql(lines);
    q.clearParams();
    for (const QString &p : params)
        q.addParam(p);
}

int countOf(Query &q, const QStringList &lines, const QStringList &params)
{
    setStatement(q, lines, params);
    q.open();
    const int n = q.eof() ? 0 : q.fieldText(QStringLiteral("n")).toInt();
    q.close();
    return n;
}

// The record's cataloguing date exactly as stored; no value at all when the
// record is gone.
std::optional<StoredValue> catalogueDateOf(Query &q, const QString &code)
{
    const QHash<QString, StoredValue> dates = ReadStoredCatalogueDates(q, {code});
    const auto it = dates.constFind(KeyValue(code));
    if (it == dates.cend())
        return std::nullopt;
    return *it;
}

// The copy rows an entry of the record `code` covers (the scanned copy's
// only, unless `allCopies`), exactly as stored; with `condition`, only those
// meeting it.
QList<JournalCopyRow> copyRowsOf(Query &q, const QString &code, bool allCopies, const QString &barcode,
                                 const QString &condition = {}, const QStringList &conditionParams = {})
{
    QStringList where;
    QStringList params;
    if (!allCopies) {
        where << QStringLiteral("tm_barcode=?");
        params << barcode;
    }
    if (!condition.isEmpty()) {
        where << condition;
        params << conditionParams;
    }
    QList<JournalCopyRow> rows;
    for (StoredCopy &c : ReadStoredCopies(q, {code}, where.join(QStringLiteral(" and ")), params)) {
        JournalCopyRow r;
        r.barcode = std::move(c.barcode);
        r.found = std::move(c.dates);
        rows.append(std::move(r));
    }
    return rows;
}

// One statement of a take-back: the lines, its bound values, and the plan
// rows it writes (no list: every row of the record holding the values).
struct TakeBackStatement {
    QStringList lines;
    QStringList params;
    QList<int> rows;
    bool listed = true;
};

} // namespace

void TakeBackRunner::runPlain(const QString &text)
{
    setStatement(m_query, {text}, {});
    m_query.execSql();
    m_query.close();
}

int TakeBackRunner::runStep(const QStringList &lines, const QStringList &params)
{
    const QString savepoint = QStringLiteral("zentor_back_%1").arg(++m_savepoints);
    if (m_groupTransaction)
        runPlain(QStringLiteral("savepoint ") + savepoint);
    try {
        setStatement(m_query, lines, params);
        m_query.execSql();
        const int changed = m_query.rowsAffected();
        m_query.close();
        return changed;
    } catch (const ZentorError &) {
        if (m_groupTransaction)
            runPlain(QStringLiteral("rollback to savepoint ") + savepoint);
        throw;
    }
}

TakeBackRunner::TakeBackRunner(CorrectionLog &log)
    : m_log(log), m_query(QStringLiteral("qrJournal"), log.databaseName())
{}

JournalEntry TakeBackRunner::target(qint64 id)
{
    Journal *journal = m_log.journal();
    if (!journal)
        throw ZentorError(QStringLiteral("没有打开修改记录，无法撤销。"));
    JournalEntry t = journal->entry(id, true);
    if (t.undoneBy != 0)
        throw ZentorError(t.isUndo() ? QStringLiteral("第%1号撤销已被第%2号重做过了。").arg(t.id).arg(t.undoneBy)
                                     : QStringLiteral("第%1号已被第%2号撤销过了。").arg(t.id).arg(t.undoneBy));
    // The shared journal is the database's own: any desk's entry of it is
    // about this database, whatever its desk calls the data source.
    if (!journal->isShared() && t.dataSource != m_log.dataSource())
        throw ZentorError(QStringLiteral("第%1号是在数据源 %2 上做的，现在连接的是 %3，不能在这里撤销。")
                              .arg(t.id)
                              .arg(t.dataSource, m_log.dataSource()));
    if (!t.wroteSomething())
        throw ZentorError(QStringLiteral("第%1号没有写入任何内容，无需撤销。").arg(t.id));
    if (!IsPlainNumber(t.bookCode))
        throw ZentorError(QStringLiteral("第%1号的记录号“%2”不是数字，没有写入任何内容。").arg(t.id).arg(t.bookCode),
                          ZentorError::Kind::Database);
    return t;
}

TakeBackPlan TakeBackRunner::plan(qint64 id)
{
    const JournalEntry t = target(id);
    return PlanTakeBack(t, currentValues(t));
}

TakeBackPlan TakeBackRunner::checkedPlan(const JournalEntry &t, const CurrentValues &now)
{
    TakeBackPlan p = PlanTakeBack(t, now);
    // Nothing would come back, and values were changed since: the entry stays
    // as it is, to be taken back once what was written after it is.
    if (p.nothingCanComeBack())
        throw ZentorError(
            QStringLiteral("第%1号写入的日期之后都又被改动过，没有可以写回的日期；没有写入任何内容。").arg(t.id));
    return p;
}

void TakeBackRunner::recordOutcome(const TakeBackPlan &plan, const JournalEntry &t, qint64 entryId,
                                   QStringList &unrecorded)
{
    JournalEntry done = plan.entryFor(t);
    done.id = entryId;
    try {
        m_log.journal()->setOutcome(done);
        m_log.journal()->setUndone(t.id, entryId);
    } catch (const ZentorError &err) {
        unrecorded << err.message();
    }
}

TakeBackResult TakeBackRunner::takeBack(qint64 id)
{
    const JournalEntry t = target(id);
    TakeBackResult result;
    result.plan = checkedPlan(t, currentValues(t));
    result.barcode = t.barcode;
    result.title = t.title;
    JournalEntry u = result.plan.entryFor(t);
    u.batch = m_log.batch();
    const QString what = takeBackWord(u.kind);
    try {
        result.entryId = m_log.journal()->add(u);
    } catch (const ZentorError &err) {
        RaiseWritten(QStringLiteral("%1没有进行，没有写入任何日期。").arg(what), err.message());
    }
    m_log.made(result.entryId);
    ReachedStep(WriteStep::JournalWritten);

    QStringList unrecorded;
    carryOut(result.plan, result.entryId, unrecorded);
    recordOutcome(result.plan, t, result.entryId, unrecorded);
    if (!unrecorded.isEmpty())
        RaiseWritten(QStringLiteral("%1已完成，但修改记录没能记下结果。").arg(what), unrecorded.first());
    return result;
}

void TakeBackRunner::takeBackGroup(QList<Item> &items, const std::atomic<bool> *cancel,
                                   const std::function<void(int)> &done)
{
    struct Planned {
        JournalEntry target;
        JournalEntry entry;
    };
    QList<Planned> planned;
    QList<int> plannedItem;
    // The group's targets, and what the rows of their records hold now,
    // read for all of them with a few statements (an entry of the scanned
    // copy alone reads its own, as the database compares its barcode).
    QList<std::optional<JournalEntry>> targets(items.size());
    QStringList codes;
    for (int i = 0; i < items.size(); ++i) {
        try {
            targets[i] = target(items[i].target);
            codes << targets[i]->bookCode;
        } catch (const ZentorError &err) {
            items[i].message = err.message();
        }
    }
    codes.removeDuplicates();
    QHash<QString, StoredValue> catalogueDates;
    QHash<QString, QList<JournalCopyRow>> copyRows;
    try {
        catalogueDates = ReadStoredCatalogueDates(m_query, codes);
        for (StoredCopy &c : ReadStoredCopies(m_query, codes)) {
            JournalCopyRow r;
            r.barcode = std::move(c.barcode);
            r.found = std::move(c.dates);
            copyRows[KeyValue(c.bookCode)].append(std::move(r));
        }
    } catch (const ZentorError &err) {
        m_query.close();
        RaiseWritten(QStringLiteral("批量撤销没有进行，没有写入任何日期。"), err.message());
    }
    for (int i = 0; i < items.size(); ++i) {
        Item &item = items[i];
        if (!targets.at(i))
            continue;
        try {
            Planned p;
            p.target = *targets.at(i);
            const JournalEntry &t = p.target;
            CurrentValues now;
            if (!t.choices.allCopies && (t.choices.anyCopyDate())) {
                now = currentValues(t);
            } else {
                AddLaterWrites(t, m_log.journal()->laterWriters(m_log.journalScope(), t.bookCode, t.id), now);
                const QString key = KeyValue(t.bookCode);
                const auto cat = catalogueDates.constFind(key);
                now.recordFound = cat != catalogueDates.cend();
                now.catalogueDate = now.recordFound ? *cat : StoredValue();
                if (t.choices.anyCopyDate())
                    now.copies = copyRows.value(key);
            }
            item.result.plan = checkedPlan(t, now);
            item.result.barcode = p.target.barcode;
            item.result.title = p.target.title;
            p.entry = item.result.plan.entryFor(p.target);
            p.entry.batch = m_log.batch();
            planned.append(std::move(p));
            plannedItem << i;
        } catch (const ZentorError &err) {
            item.message = err.message();
        }
    }
    if (!planned.isEmpty()) {
        QList<JournalEntry *> group;
        for (Planned &p : planned)
            group << &p.entry;
        try {
            m_log.journal()->addGroup(group);
        } catch (const ZentorError &err) {
            RaiseWritten(QStringLiteral("%1没有进行，没有写入任何日期。").arg(takeBackWord(planned.first().entry.kind)),
                         err.message());
        }
        for (const Planned &p : std::as_const(planned))
            m_log.made(p.entry.id);
        ReachedStep(WriteStep::JournalWritten);
    }
    // The group's statements: one transaction, so that its values reach
    // the disk with one commit; each statement under a savepoint, so that a
    // failure stays with its entry.
    Database *db = Database::find(m_query.databaseName());
    const bool transaction = !planned.isEmpty() && !(cancel && cancel->load()) && db && db->isConnected()
                             && db->connection().driver()->hasFeature(QSqlDriver::Transactions);
    if (transaction) {
        if (!db->connection().transaction())
            RaiseWritten(QStringLiteral("%1没有进行，没有写入任何日期。").arg(takeBackWord(planned.first().entry.kind)),
                         db->connection().lastError().text());
        db->setHoldsTransaction(true);
        m_groupTransaction = true;
    }
    struct EndGroup {
        TakeBackRunner *runner;
        Database *db;
        bool open;
        ~EndGroup()
        {
            if (!open)
                return;
            runner->m_groupTransaction = false;
            db->setHoldsTransaction(false);
            if (db->isConnected())
                db->connection().rollback();
        }
    } endGroup{this, db, transaction};
    QList<int> finished;
    int k = 0;
    for (int i = 0; i < items.size(); ++i) {
        Item &item = items[i];
        if (k >= plannedItem.size() || plannedItem.at(k) != i) {
            item.reached = true;
            if (done)
                done(i);
            continue;
        }
        const Planned &p = planned.at(k++);
        item.result.entryId = p.entry.id;
        QStringList unrecorded;
        if (cancel && cancel->load()) {
            // Journaled, never run: the entry says so, and the target stays in effect.
            const QString why = QStringLiteral("批量撤销已取消，") + NotRunWords;
            if (p.entry.catalogueStep != StepState::NotChosen)
                m_log.recordStep(p.entry.id, true, StepState::Failed, why, unrecorded);
            if (p.entry.copyStep != StepState::NotChosen)
                m_log.recordStep(p.entry.id, false, StepState::Failed, why, unrecorded);
            item.message = why;
            continue;
        }
        try {
            carryOut(item.result.plan, p.entry.id, unrecorded);
            recordOutcome(item.result.plan, p.target, p.entry.id, unrecorded);
            if (unrecorded.isEmpty())
                item.done = true;
            else
                item.message = QStringLiteral("%1已完成，但修改记录没能记下结果。\n").arg(takeBackWord(p.entry.kind))
                               + unrecorded.first();
        } catch (const ZentorError &err) {
            item.message = err.message();
        }
        item.reached = true;
        finished << i;
    }
    if (transaction) {
        endGroup.open = false;
        m_groupTransaction = false;
        db->setHoldsTransaction(false);
        if (!db->connection().commit()) {
            // Nothing of the group stays: its entries say so.
            const QString why = db->connection().lastError().text();
            db->connection().rollback();
            for (int j = 0; j < plannedItem.size(); ++j) {
                Item &item = items[plannedItem.at(j)];
                if (!item.reached)
                    continue;
                QStringList unrecorded;
                const JournalEntry &e = planned.at(j).entry;
                if (e.catalogueStep != StepState::NotChosen)
                    m_log.recordStep(e.id, true, StepState::Failed, why, unrecorded);
                if (e.copyStep != StepState::NotChosen)
                    m_log.recordStep(e.id, false, StepState::Failed, why, unrecorded);
                item.done = false;
                item.message = QStringLiteral("%1没有完成，没有写入任何日期。\n").arg(takeBackWord(e.kind)) + why;
            }
        }
    }
    for (int i : std::as_const(finished))
        if (done)
            done(i);
}

CurrentValues TakeBackRunner::currentValues(const JournalEntry &t)
{
    CurrentValues now;
    const QString code = t.bookCode;
    // What later corrections still in effect wrote stays, whatever it holds.
    AddLaterWrites(t, m_log.journal()->laterWriters(m_log.journalScope(), t.bookCode, t.id), now);
    const std::optional<StoredValue> cat = catalogueDateOf(m_query, code);
    now.recordFound = cat.has_value();
    now.catalogueDate = cat.value_or(StoredValue());
    if (!(t.choices.anyCopyDate()))
        return now;
    // Usually nothing changed since: the rows that no longer hold the
    // written date are read, and the others counted. When the count doesn't
    // match the journal's rows, every row is read.
    if (WritesOneDate(t)) {
        QStringList params;
        const StoredValue written = DateText(t.newDate);
        QStringList differs, holds;
        for (int d = 0; d < CorrectedDates::CopyCount; ++d) {
            if (!t.choices.hasCopyDate(d))
                continue;
            const QString c = QLatin1StringView(CorrectedDates::copyDate(d).column);
            differs << c + QStringLiteral(" is null or ") + c + QStringLiteral("<>") + StoredValueSql(written, params);
            holds << StoredValueCondition(c, written, params);
        }
        now.differingOnly = true;
        now.copies = copyRowsOf(m_query, code, t.choices.allCopies, t.barcode,
                                QLatin1Char('(') + differs.join(QStringLiteral(" or ")) + QLatin1Char(')'), params);
        QStringList lines{QStringLiteral("select count(*) as n from lib_tiaoma")};
        lines << QStringLiteral("where tm_code=") + code;
        if (!t.choices.allCopies)
            lines << QStringLiteral("and tm_barcode=?");
        lines << QStringLiteral("and ") + holds.join(QStringLiteral(" and "));
        QStringList countParams;
        if (!t.choices.allCopies)
            countParams << t.barcode;
        now.holdingCount = countOf(m_query, lines, countParams + params);
        if (DifferingReadSuffices(t, now))
            return now;
    }
    now.differingOnly = false;
    now.holdingCount = 0;
    now.copies = copyRowsOf(m_query, code, t.choices.allCopies, t.barcode);
    return now;
}

void TakeBackRunner::carryOut(TakeBackPlan &p, qint64 entryId, QStringList &unrecorded)
{
    const QString code = p.bookCode;
    const QString what = takeBackWord(p.kind);
    auto record = [&](bool catalogueStep, StepState state, const QString &message = {}) {
        m_log.recordStep(entryId, catalogueStep, state, message, unrecorded);
    };
    const bool copies = p.count(RowFate::Write) > 0;

    bool catalogueBack = false;
    if (p.catalogueCovered && p.catalogueFate == RowFate::Write) {
        QStringList params;
        const QStringList lines{
            QStringLiteral("update lib_bianma set bm_date=") + StoredValueSql(p.catalogueTo, params),
            QStringLiteral("where bm_code=") + code,
            QStringLiteral("and ") + StoredValueCondition(QStringLiteral("bm_date"), p.catalogueFrom, params)};
        int changed = 0;
        try {
            changed = runStep(lines, params);
        } catch (const ZentorError &err) {
            record(true, StepState::Failed, err.message());
            if (copies)
                record(false, StepState::Failed);
            RaiseWritten(QStringLiteral("%1没有完成，没有写入任何日期：编目日期没能恢复。").arg(what), err.message());
        }
        if (changed != 1) {
            // Changed by someone between the plan and the statement, or the
            // record is gone: as it is now.
            const std::optional<StoredValue> now = catalogueDateOf(m_query, code);
            p.catalogueNow = now.value_or(StoredValue());
            p.catalogueFate = !now                                   ? RowFate::Gone
                              : SameStoredValue(*now, p.catalogueTo) ? RowFate::Write
                                                                     : RowFate::LeftAlone;
        }
        catalogueBack = p.catalogueFate == RowFate::Write;
        ReachedStep(WriteStep::CatalogueWritten);
        record(true, StepState::Applied);
        ReachedStep(WriteStep::CatalogueRecorded);
    }
    if (!copies)
        return;

    // The rows to write, grouped by the values they hold and get.
    QList<QList<int>> groups;
    {
        QHash<QString, int> groupOf;
        auto key = [](const StoredValue &v) {
            return v ? QStringLiteral("v") + *v : QStringLiteral("n");
        };
        for (int i = 0; i < p.rows.size(); ++i) {
            const TakeBackPlan::Row &r = p.rows.at(i);
            if (r.fate != RowFate::Write)
                continue;
            QString k;
            for (const CopyDateValues *values : {&r.from, &r.to})
                for (const StoredValue &v : *values)
                    k += key(v) + QChar(0);
            auto g = groupOf.find(k);
            if (g == groupOf.end()) {
                g = groupOf.insert(k, int(groups.size()));
                groups.append(QList<int>());
            }
            groups[g.value()].append(i);
        }
    }
    auto statementsFor = [&](bool mayOmitList) {
        QList<TakeBackStatement> out;
        for (const QList<int> &g : std::as_const(groups)) {
            const TakeBackPlan::Row &r = p.rows.at(g.first());
            QStringList params;
            QStringList sets;
            for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                if (p.copyDates[d])
                    sets << QLatin1StringView(CorrectedDates::copyDate(d).column) + QLatin1Char('=')
                                + StoredValueSql(r.to[d], params);
            QStringList head{QStringLiteral("update lib_tiaoma set ") + sets.join(QLatin1Char(',')),
                             QStringLiteral("where tm_code=") + code};
            for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                if (p.copyDates[d])
                    head << QStringLiteral("and ")
                                + StoredValueCondition(QLatin1StringView(CorrectedDates::copyDate(d).column), r.from[d],
                                                       params);
            if (!p.allCopies) {
                out.append({head + QStringList{QStringLiteral("and tm_barcode=?")},
                            params + QStringList{p.scannedBarcode}, g, true});
                continue;
            }
            // One group that covers every row of the record holding the
            // written values needs no list of barcodes.
            if (mayOmitList && groups.size() == 1 && p.holdingFromNow == g.size()) {
                out.append({head, params, g, false});
                continue;
            }
            QStringList barcodes;
            QHash<QString, QList<int>> rowsOf;
            for (int i : g) {
                const QString b = p.rows.at(i).barcode;
                if (!rowsOf.contains(b))
                    barcodes << b;
                rowsOf[b].append(i);
            }
            for (qsizetype at = 0; at < barcodes.size(); at += KeysPerStatement) {
                const QStringList part = barcodes.mid(at, KeysPerStatement);
                QList<int> covered;
                for (const QString &b : part)
                    covered << rowsOf.value(b);
                out.append(
                    {head + QStringList{QStringLiteral("and ") + InList(QStringLiteral("tm_barcode"), part.size())},
                     params + part, covered, true});
            }
        }
        return out;
    };

    Database *db = Database::find(m_query.databaseName());
    const bool transactions =
        db && db->isConnected() && db->connection().driver()->hasFeature(QSqlDriver::Transactions);
    // Rows whose statement changed fewer rows than it was to: read again.
    QList<int> unsure;
    auto runAll = [&](const QList<TakeBackStatement> &statements) {
        // Several statements are one transaction, so the step is all or nothing.
        const bool inTransaction =
            transactions && !m_groupTransaction && (statements.size() > 1 || !statements.first().listed);
        // In a group's transaction, a savepoint stands for the transaction.
        const QString savepoint = QStringLiteral("zentor_back_%1").arg(++m_savepoints);
        if (m_groupTransaction)
            runPlain(QStringLiteral("savepoint ") + savepoint);
        if (inTransaction && !db->connection().transaction())
            throw ZentorError(db->connection().lastError().text(), ZentorError::Kind::Database);
        try {
            for (const TakeBackStatement &s : statements) {
                setStatement(m_query, s.lines, s.params);
                m_query.execSql();
                const int changed = m_query.rowsAffected();
                m_query.close();
                if (!s.listed && changed != s.rows.size()) {
                    // Rows added or changed since the plan: the listed form
                    // writes exactly the planned rows.
                    if (m_groupTransaction)
                        runPlain(QStringLiteral("rollback to savepoint ") + savepoint);
                    else
                        db->connection().rollback();
                    return false;
                }
                if (changed != s.rows.size())
                    unsure << s.rows;
            }
            if (inTransaction && !db->connection().commit())
                throw ZentorError(db->connection().lastError().text(), ZentorError::Kind::Database);
        } catch (...) {
            if (inTransaction && db->isConnected())
                db->connection().rollback();
            if (m_groupTransaction && db->isConnected())
                runPlain(QStringLiteral("rollback to savepoint ") + savepoint);
            throw;
        }
        return true;
    };
    try {
        if (!runAll(statementsFor(transactions))) {
            unsure.clear();
            runAll(statementsFor(false));
        }
    } catch (const ZentorError &err) {
        record(false, StepState::Failed, err.message());
        RaiseWritten(catalogueBack ? QStringLiteral("%1没有完成：编目日期已恢复，复本日期没能恢复。").arg(what)
                                   : QStringLiteral("%1没有完成，没有写入任何日期：复本日期没能恢复。").arg(what),
                     err.message());
    }
    if (!unsure.isEmpty()) {
        // Which of them came back, and what the others hold now.
        QStringList barcodes;
        for (int i : std::as_const(unsure))
            barcodes << p.rows.at(i).barcode;
        barcodes.removeDuplicates();
        QMultiHash<QString, JournalCopyRow> nowOf;
        for (qsizetype at = 0; at < barcodes.size(); at += KeysPerStatement) {
            const QStringList part = barcodes.mid(at, KeysPerStatement);
            for (const JournalCopyRow &r : copyRowsOf(m_query, code, p.allCopies, p.scannedBarcode,
                                                      InList(QStringLiteral("tm_barcode"), part.size()), part))
                nowOf.insert(TrimText(r.barcode), r);
        }
        for (int i : std::as_const(unsure)) {
            TakeBackPlan::Row &r = p.rows[i];
            const QList<JournalCopyRow> nows = nowOf.values(TrimText(r.barcode));
            if (nows.isEmpty()) {
                r.fate = RowFate::Gone;
                r.now = {};
                continue;
            }
            bool back = true;
            for (const JournalCopyRow &n : nows)
                for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                    back = back && (!p.copyDates[d] || SameStoredValue(n.found[d], r.to[d]));
            if (!back) {
                r.fate = RowFate::LeftAlone;
                r.now = nows.first().found;
            }
        }
    }
    ReachedStep(WriteStep::CopiesWritten);
    record(false, StepState::Applied);
    ReachedStep(WriteStep::CopiesRecorded);
}
