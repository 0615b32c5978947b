#include "catalogue/takebackrunner.h"

#include "catalogue/journal.h"
#include "catalogue/storedread.h"
#include "catalogue/writestep.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/database.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

namespace {

// Why an entry whose values were all changed since is not taken back.
QString refusal(const JournalEntry &t)
{
    return QStringLiteral("第%1号写入的日期之后都又被改动过，没有可以写回的日期；没有写入任何内容。").arg(t.id);
}

// Whether each of the entry's statements is known to have succeeded or failed.
bool outcomeKnown(const JournalEntry &t)
{
    return t.catalogueStep != StepState::Pending && t.copyStep != StepState::Pending;
}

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

// Judges a row whose statement may not have written it by what the database
// holds now for its barcode: gone when nothing, left alone (holding the first
// of what is there) when a chosen date holds anything but the value written
// back.
void JudgeByHeld(const TakeBackPlan &p, TakeBackPlan::Row &r, const QList<CopyDateValues> &held)
{
    if (held.isEmpty()) {
        r.fate = RowFate::Gone;
        r.now = {};
        return;
    }
    bool back = true;
    for (const CopyDateValues &values : held)
        for (int d = 0; d < CorrectedDates::CopyCount; ++d)
            back = back && (!p.copyDates[d] || SameStoredValue(values[d], r.to[d]));
    if (!back) {
        r.fate = RowFate::LeftAlone;
        r.now = held.first();
    }
}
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
    checkTarget(t);
    return t;
}

void TakeBackRunner::checkTarget(const JournalEntry &t) const
{
    const Journal *journal = m_log.journal();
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
}

TakeBackPlan TakeBackRunner::plan(qint64 id)
{
    const JournalEntry t = target(id);
    return PlanTakeBack(t, currentValues(t, laterWritersOf(t)));
}

TakeBackPlan TakeBackRunner::checkedPlan(const JournalEntry &t, const CurrentValues &now)
{
    TakeBackPlan p = PlanTakeBack(t, now);
    // Nothing would come back, and values were changed since: the entry stays
    // as it is, to be taken back once what was written after it is.
    if (p.nothingCanComeBack())
        throw ZentorError(refusal(t));
    return p;
}

void TakeBackRunner::recordOutcome(const TakeBackPlan &plan, const JournalEntry &t, const JournalEntry &stored,
                                   QStringList &unrecorded)
{
    // Where the statements did as planned, the entry as it was stored is
    // the outcome (a desk's journal then rewrites none of its rows).
    Journal::TakeBackRecord r;
    r.entry = &stored;
    r.target = t.id;
    r.outcomeChanged = m_outcomeChanged;
    JournalEntry done;
    if (m_outcomeChanged) {
        done = plan.entryFor(t);
        done.id = stored.id;
        r.entry = &done;
    }
    try {
        const QHash<qint64, QString> errors = m_log.journal()->recordTakeBacks({r});
        if (!errors.isEmpty())
            unrecorded << errors.cbegin().value();
    } catch (const ZentorError &err) {
        unrecorded << err.message();
    }
}

TakeBackResult TakeBackRunner::takeBack(qint64 id)
{
    const JournalEntry t = target(id);
    TakeBackResult result;
    result.plan = checkedPlan(t, currentValues(t, laterWritersOf(t)));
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
    u.id = result.entryId;
    carryOut(result.plan, result.entryId, unrecorded);
    recordOutcome(result.plan, t, u, unrecorded);
    if (!unrecorded.isEmpty())
        RaiseWritten(QStringLiteral("%1已完成，但修改记录没能记下结果。").arg(what), unrecorded.first());
    return result;
}

void TakeBackRunner::takeBackGroup(QList<Item> &items, const std::atomic<bool> *cancel,
                                   const std::function<void(int)> &done)
{
    Journal *journal = m_log.journal();
    // The group's targets, read from the journal with a few statements for
    // all of them, then the later writers of their records the same way.
    QList<std::optional<JournalEntry>> targets(items.size());
    QStringList codes;
    // An entry whose statements' outcomes are recorded needs no read: each
    // value is taken to hold what it wrote, which its statement checks (the
    // row counts tell where not, and those rows are read then). One of
    // unknown outcome is planned from what the rows hold now.
    const auto readless = [](const JournalEntry &t) {
        return outcomeKnown(t);
    };
    {
        QList<qint64> ids;
        for (const Item &item : std::as_const(items))
            ids << item.target;
        QHash<qint64, QString> refused;
        QHash<qint64, JournalEntry> read;
        if (journal) {
            try {
                read = journal->entries(ids, refused);
            } catch (const ZentorError &err) {
                RaiseWritten(QStringLiteral("批量撤销没有进行，没有写入任何日期。"), err.message());
            }
        }
        for (int i = 0; i < items.size(); ++i) {
            try {
                if (!journal)
                    throw ZentorError(QStringLiteral("没有打开修改记录，无法撤销。"));
                const auto it = read.find(items.at(i).target);
                if (it == read.end())
                    throw ZentorError(refused.value(items.at(i).target));
                checkTarget(*it);
                targets[i] = std::move(*it);
                if (!readless(*targets[i]))
                    codes << targets[i]->bookCode;
            } catch (const ZentorError &err) {
                items[i].message = err.message();
            }
        }
    }
    codes.removeDuplicates();
    QHash<qint64, QList<JournalEntry>> later;
    bool laterRead = false;
    if (journal) {
        QList<std::pair<QString, qint64>> asked;
        for (const std::optional<JournalEntry> &t : std::as_const(targets))
            if (t)
                asked.append({t->bookCode, t->id});
        try {
            later = journal->laterWriters(m_log.journalScope(), asked);
            laterRead = true;
        } catch (const ZentorError &) {
            // Asked again for each target, so that the error stays with its own.
        }
    }
    // What the rows of their records hold now, read for all of them with a
    // few statements (an entry of the scanned copy alone reads its own, as
    // the database compares its barcode).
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
    QList<Planned> planned;
    for (int i = 0; i < items.size(); ++i) {
        Item &item = items[i];
        if (!targets.at(i))
            continue;
        try {
            Planned p;
            p.item = i;
            p.target = *targets.at(i);
            const JournalEntry &t = p.target;
            const QList<JournalEntry> laterOfIt =
                laterRead ? later.value(t.id) : journal->laterWriters(m_log.journalScope(), t.bookCode, t.id);
            CurrentValues now;
            if (readless(t)) {
                AddLaterWrites(t, laterOfIt, now);
                now.catalogueDate = t.writtenCatalogueDate();
                now.differingOnly = true;
            } else if (!t.choices.allCopies && t.choices.anyCopyDate()) {
                now = currentValues(t, laterOfIt);
            } else {
                AddLaterWrites(t, laterOfIt, now);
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
        } catch (const ZentorError &err) {
            item.message = err.message();
        }
    }
    catalogueDates.clear();
    copyRows.clear();
    if (!planned.isEmpty()) {
        QList<JournalEntry *> group;
        for (Planned &p : planned)
            group << &p.entry;
        try {
            journal->addGroup(group);
        } catch (const ZentorError &err) {
            RaiseWritten(QStringLiteral("%1没有进行，没有写入任何日期。").arg(takeBackWord(planned.first().entry.kind)),
                         err.message());
        }
        for (const Planned &p : std::as_const(planned)) {
            m_log.made(p.entry.id);
            items[p.item].result.entryId = p.entry.id;
        }
        ReachedStep(WriteStep::JournalWritten);
    }
    QSet<int> notRun;
    if (!planned.isEmpty() && cancel && cancel->load()) {
        // Journaled, never run: the entries say so, and the targets stay in effect.
        const QString why = QStringLiteral("批量撤销已取消，") + NotRunWords;
        for (const Planned &p : std::as_const(planned)) {
            QStringList unrecorded;
            if (p.entry.catalogueStep != StepState::NotChosen)
                m_log.recordStep(p.entry.id, true, StepState::Failed, why, unrecorded);
            if (p.entry.copyStep != StepState::NotChosen)
                m_log.recordStep(p.entry.id, false, StepState::Failed, why, unrecorded);
            items[p.item].message = why;
            notRun.insert(p.item);
        }
        planned.clear();
    }
    if (!planned.isEmpty())
        carryOutGroup(items, planned);
    for (int i = 0; i < items.size(); ++i) {
        if (notRun.contains(i))
            continue;
        items[i].reached = true;
        if (done)
            done(i);
    }
}

namespace {

// The set-based statements of a group name at most this many records each.
constexpr qsizetype RecordsPerStatement = 100;

bool needsParameter(const StoredValue &v)
{
    QStringList params;
    StoredValueSql(v, params);
    return !params.isEmpty();
}

} // namespace

void TakeBackRunner::carryOutGroup(QList<Item> &items, QList<Planned> &planned)
{
    struct Work {
        TakeBackPlan *plan = nullptr;
        Planned *p = nullptr;
        // Taken back on its own: a statement of the group failed or wrote
        // rows it was not to, or a value can't stand in a shared statement.
        bool own = false;
        // Its copies on their own, the record's date with the group.
        bool copiesOwn = false;
        bool catalogueUnsure = false;
        QList<int> unsureRows;
        bool catalogueChosen = false;
        bool copiesChosen = false;
        bool refused = false;
        // Taken back on its own: its steps' outcomes until the group is
        // committed, whether its statements ran, and found a value otherwise.
        QList<HeldStep> held;
        bool ownDone = false;
        bool ownChanged = false;
    };
    QList<Work> work;
    work.reserve(planned.size());
    for (Planned &p : planned) {
        Work w;
        w.p = &p;
        w.plan = &items[p.item].result.plan;
        const TakeBackPlan &plan = *w.plan;
        w.catalogueChosen = plan.catalogueCovered && plan.catalogueFate == RowFate::Write;
        w.copiesChosen = plan.count(RowFate::Write) > 0;
        if (w.catalogueChosen && needsParameter(plan.catalogueTo))
            w.own = true;
        for (const TakeBackPlan::Row &r : plan.rows)
            for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                if (r.fate == RowFate::Write && plan.copyDates[d] && needsParameter(r.to[d]))
                    w.own = true;
        work.append(w);
    }
    const QString what = takeBackWord(planned.first().entry.kind);

    Database *db = Database::find(m_query.databaseName());
    const bool transaction = db && db->isConnected() && db->connection().driver()->hasFeature(QSqlDriver::Transactions);
    if (transaction) {
        if (!db->connection().transaction())
            RaiseWritten(QStringLiteral("%1没有进行，没有写入任何日期。").arg(what),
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

    // The group's statements run first as they stand, the transaction
    // holding nothing else: where each does as planned or writes fewer rows
    // (the usual case), that is all. One that fails or writes more rows than
    // it was to takes them all back with the transaction, and they run again
    // in a new one, each under a savepoint of its own, so that only that
    // statement's entries are taken back on their own.
    bool guarded = !transaction;
    struct Unguarded {
    };
    // Runs a statement of the group: the rows it changed, or -1 when it
    // failed; with more than `expected`, it is taken back.
    auto runShared = [&](const QStringList &lines, const QStringList &params, int expected) {
        const QString savepoint = QStringLiteral("zentor_back_%1").arg(++m_savepoints);
        if (guarded && transaction)
            runPlain(QStringLiteral("savepoint ") + savepoint);
        int changed = -1;
        try {
            setStatement(m_query, lines, params);
            m_query.execSql();
            changed = m_query.rowsAffected();
            m_query.close();
        } catch (const ZentorError &) {
            m_query.close();
        }
        if (changed < 0 || changed > expected) {
            if (!guarded)
                throw Unguarded();
            if (transaction)
                runPlain(QStringLiteral("rollback to savepoint ") + savepoint);
        }
        return changed;
    };

    // On PostgreSQL the group's statements go as one: each a part of a
    // WITH, their row counts the result's columns, one trip to the server
    // for them all. Any failure, or a count over its statement's rows, and
    // they run again one by one under savepoints.
    struct Deferred {
        QStringList lines, params;
        int expected = 0;
        std::function<void(int)> counted;
    };
    QList<Deferred> deferred;
    const bool together = transaction && db->engine() == Database::Engine::PostgreSQL;
    const auto submit = [&](const QStringList &lines, const QStringList &params, int expected,
                            std::function<void(int)> counted) {
        if (together && !guarded)
            deferred.append({lines, params, expected, std::move(counted)});
        else
            counted(runShared(lines, params, expected));
    };
    const auto runDeferred = [&]() {
        const QList<Deferred> all = std::exchange(deferred, {});
        if (all.size() == 1)
            all.first().counted(runShared(all.first().lines, all.first().params, all.first().expected));
        if (all.size() <= 1)
            return;
        QStringList lines, params, counts;
        for (qsizetype i = 0; i < all.size(); ++i) {
            lines << (i == 0 ? QStringLiteral("with s%1 as (") : QStringLiteral(", s%1 as (")).arg(i);
            lines << all.at(i).lines << QStringLiteral("returning 1)");
            params << all.at(i).params;
            counts << QStringLiteral("(select count(*) from s%1) as n%1").arg(i);
        }
        lines << QStringLiteral("select ") + counts.join(QLatin1Char(','));
        QList<int> n;
        try {
            setStatement(m_query, lines, params);
            m_query.open();
            for (qsizetype i = 0; i < all.size() && !m_query.eof(); ++i)
                n << m_query.fieldText(QStringLiteral("n%1").arg(i)).toInt();
            m_query.close();
        } catch (const ZentorError &) {
            m_query.close();
            throw Unguarded();
        }
        for (qsizetype i = 0; i < all.size(); ++i)
            if (n.size() != all.size() || n.at(i) > all.at(i).expected)
                throw Unguarded();
        for (qsizetype i = 0; i < all.size(); ++i)
            all.at(i).counted(n.at(i));
    };

    QString groupError;
    QList<JournalEntry> outcomes;
    QList<Journal::TakeBackRecord> records;
    QList<int> recordWork;
    try {
        const auto sharedStatements = [&]() {
            // The records' dates: a hundred records to a statement, each given
            // its own value where it holds what its entry wrote.
            QList<int> cat;
            for (int k = 0; k < work.size(); ++k)
                if (!work.at(k).own && work.at(k).catalogueChosen)
                    cat << k;
            for (qsizetype at = 0; at < cat.size(); at += RecordsPerStatement) {
                const QList<int> part = cat.mid(at, RecordsPerStatement);
                QStringList params, values, keys, each;
                for (int k : part) {
                    const TakeBackPlan &p = *work.at(k).plan;
                    values << QStringLiteral(" when ") + p.bookCode + QStringLiteral(" then ")
                                  + StoredValueSql(p.catalogueTo, params);
                    keys << p.bookCode;
                }
                // The records that hold the same written value: one condition
                // (a batch's are all of one date).
                QStringList conditionParams;
                QStringList froms;
                QHash<QString, QStringList> keysOf;
                QHash<QString, StoredValue> fromOf;
                for (int k : part) {
                    const TakeBackPlan &p = *work.at(k).plan;
                    const QString from = p.catalogueFrom ? QStringLiteral("v") + *p.catalogueFrom : QStringLiteral("n");
                    if (!keysOf.contains(from)) {
                        froms << from;
                        fromOf.insert(from, p.catalogueFrom);
                    }
                    keysOf[from] << p.bookCode;
                }
                const QString table = CorrectedDates::recordTable(), column = CorrectedDates::recordColumn();
                QStringList lines{QStringLiteral("update %1 set %2=case bm_code").arg(table, column)
                                      + values.join(QString()) + QStringLiteral(" else %1 end").arg(column),
                                  QStringLiteral("where bm_code in (") + keys.join(QLatin1Char(','))
                                      + QLatin1Char(')')};
                if (froms.size() == 1) {
                    lines << QStringLiteral("and ")
                                 + StoredValueCondition(column, fromOf.value(froms.first()), conditionParams);
                } else {
                    for (const QString &from : std::as_const(froms))
                        each << QLatin1Char('(') + StoredValueCondition(column, fromOf.value(from), conditionParams)
                                    + QStringLiteral(" and bm_code in (") + keysOf.value(from).join(QLatin1Char(','))
                                    + QStringLiteral("))");
                    lines << QStringLiteral("and (") + each.join(QStringLiteral(" or ")) + QLatin1Char(')');
                }
                submit(lines, params + conditionParams, int(part.size()), [&work, part](int n) {
                    if (n == part.size())
                        return;
                    for (int k : part) {
                        if (n >= 0 && n < part.size())
                            work[k].catalogueUnsure = true;
                        else
                            work[k].own = true;
                    }
                });
            }
            const bool catalogueDeferred = !deferred.isEmpty();
            if (!catalogueDeferred)
                ReachedStep(WriteStep::CatalogueWritten);

            // The copies' dates: a few hundred rows and at most a hundred
            // records to a statement, each row given its own values where it
            // holds what its entry wrote. Entries that cover different dates
            // go into statements of their own.
            struct RowRef {
                int work;
                QList<int> rows; // the plan's rows of one barcode
            };
            QHash<int, QList<RowRef>> byDates;
            for (int k = 0; k < work.size(); ++k) {
                const Work &w = work.at(k);
                if (w.own || !w.copiesChosen)
                    continue;
                QHash<QString, int> refOf;
                QList<RowRef> refs;
                for (int i = 0; i < w.plan->rows.size(); ++i) {
                    const TakeBackPlan::Row &r = w.plan->rows.at(i);
                    if (r.fate != RowFate::Write)
                        continue;
                    const QString b = TrimText(r.barcode);
                    auto it = refOf.find(b);
                    if (it == refOf.end()) {
                        it = refOf.insert(b, int(refs.size()));
                        refs.append(RowRef{k, {}});
                    }
                    refs[it.value()].rows << i;
                }
                int mask = 0;
                for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                    mask |= w.plan->copyDates[d] ? 1 << d : 0;
                byDates[mask] << refs;
            }
            const auto copyStatement = [&](const QList<RowRef> &refs, int mask) {
                // Rows in order of their records; a record's rows together.
                QList<int> order;
                QHash<int, QList<const RowRef *>> refsOf;
                for (const RowRef &ref : refs) {
                    if (!refsOf.contains(ref.work))
                        order << ref.work;
                    refsOf[ref.work] << &ref;
                }
                QStringList lines;
                QStringList params;
                QStringList sets;
                for (int d = 0; d < CorrectedDates::CopyCount; ++d) {
                    if (!(mask & (1 << d)))
                        continue;
                    const QString column = QLatin1StringView(CorrectedDates::copyDate(d).column);
                    QString set = column + QStringLiteral("=case tm_code");
                    for (int k : std::as_const(order)) {
                        const TakeBackPlan &p = *work.at(k).plan;
                        const QList<const RowRef *> &own = refsOf.value(k);
                        auto valueOf = [&](const RowRef *ref) -> const StoredValue & {
                            const TakeBackPlan::Row &r = p.rows.at(ref->rows.first());
                            return r.to[d];
                        };
                        bool one = true;
                        for (const RowRef *ref : own)
                            one = one && valueOf(ref) == valueOf(own.first());
                        set += QStringLiteral(" when ") + p.bookCode + QStringLiteral(" then ");
                        if (one) {
                            set += StoredValueSql(valueOf(own.first()), params);
                            continue;
                        }
                        set += QStringLiteral("case tm_barcode");
                        // The values are literals (see carryOutGroup's start); a
                        // barcode too where it can't end one, else bound.
                        for (const RowRef *ref : own) {
                            set +=
                                QStringLiteral(" when ") + StoredValueSql(p.rows.at(ref->rows.first()).barcode, params);
                            set += QStringLiteral(" then ") + StoredValueSql(valueOf(ref), params);
                        }
                        set += QStringLiteral(" else ") + column + QStringLiteral(" end");
                    }
                    set += QStringLiteral(" else ") + column + QStringLiteral(" end");
                    sets << set;
                }
                lines << QStringLiteral("update lib_tiaoma set ") + sets.join(QLatin1Char(','));
                // The rows that hold the same written values: one condition,
                // their records and barcodes as lists (a batch's are all of one
                // date). A row of one record whose barcode is another's would
                // be written too: the row count tells, and such a statement is
                // taken back.
                QStringList keys;
                QStringList kinds;
                QHash<QString, QStringList> keysOf, barcodesOf;
                QHash<QString, const TakeBackPlan::Row *> rowOf;
                for (int k : std::as_const(order)) {
                    const TakeBackPlan &p = *work.at(k).plan;
                    keys << p.bookCode;
                    for (const RowRef *ref : refsOf.value(k)) {
                        const TakeBackPlan::Row &r = p.rows.at(ref->rows.first());
                        QString key;
                        for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                            if (mask & (1 << d))
                                key += (r.from[d] ? QStringLiteral("v") + *r.from[d] : QStringLiteral("n")) + QChar(0);
                        if (!barcodesOf.contains(key)) {
                            kinds << key;
                            rowOf.insert(key, &r);
                        }
                        QStringList &codes = keysOf[key];
                        if (codes.isEmpty() || codes.last() != p.bookCode)
                            codes << p.bookCode;
                        barcodesOf[key] << r.barcode;
                    }
                }
                lines << QStringLiteral("where tm_code in (") + keys.join(QLatin1Char(',')) + QLatin1Char(')');
                QStringList each;
                for (const QString &key : std::as_const(kinds)) {
                    const TakeBackPlan::Row &r = *rowOf.value(key);
                    const QStringList &barcodes = barcodesOf.value(key);
                    QStringList cond;
                    if (kinds.size() > 1)
                        cond << QStringLiteral("tm_code in (") + keysOf.value(key).join(QLatin1Char(','))
                                    + QLatin1Char(')');
                    QStringList list;
                    for (const QString &b : barcodes)
                        list << StoredValueSql(b, params);
                    cond << QStringLiteral("tm_barcode in (") + list.join(QLatin1Char(',')) + QLatin1Char(')');
                    for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                        if (mask & (1 << d))
                            cond << StoredValueCondition(QLatin1StringView(CorrectedDates::copyDate(d).column),
                                                         r.from[d], params);
                    each << cond.join(QStringLiteral(" and "));
                }
                if (each.size() == 1)
                    lines << QStringLiteral("and ") + each.first();
                else
                    lines << QStringLiteral("and ((") + each.join(QStringLiteral(") or (")) + QStringLiteral("))");
                return std::pair{lines, params};
            };
            for (auto d = byDates.cbegin(); d != byDates.cend(); ++d) {
                const int mask = d.key();
                const QList<RowRef> &refs = d.value();
                QList<RowRef> part;
                int rows = 0;
                QSet<int> records;
                const auto runPart = [&]() {
                    const auto [lines, params] = copyStatement(part, mask);
                    submit(lines, params, rows, [&work, refs = part, rows = rows](int n) {
                        if (n == rows)
                            return;
                        for (const RowRef &ref : refs) {
                            if (n >= 0 && n < rows)
                                work[ref.work].unsureRows << ref.rows;
                            else
                                work[ref.work].copiesOwn = true;
                        }
                    });
                    part.clear();
                    records.clear();
                    rows = 0;
                };
                for (const RowRef &ref : refs) {
                    if (!part.isEmpty()
                        && (rows + ref.rows.size() > KeysPerStatement
                            || (!records.contains(ref.work) && records.size() >= RecordsPerStatement)))
                        runPart();
                    part << ref;
                    rows += int(ref.rows.size());
                    records.insert(ref.work);
                }
                if (!part.isEmpty())
                    runPart();
            }
            runDeferred();
            if (catalogueDeferred)
                ReachedStep(WriteStep::CatalogueWritten);
        };
        const QList<Work> asPlanned = work;
        try {
            sharedStatements();
        } catch (const Unguarded &) {
            work = asPlanned;
            deferred.clear();
            guarded = true;
            if (!db->connection().rollback() || !db->connection().transaction())
                throw ZentorError(db->connection().lastError().text(), ZentorError::Kind::Database);
            // psqlODBC sets no savepoint of its own for the first statement of
            // a transaction, and takes the whole transaction back when that
            // one fails: a statement before the first savepoint keeps it.
            if (db->engine() == Database::Engine::PostgreSQL)
                runPlain(QStringLiteral("select 1"));
            sharedStatements();
        }

        // Where a statement changed fewer rows than it was to: what the
        // values are now (changed by someone since the plan, or gone).
        QStringList unsureCatalogue, unsureCopies;
        for (const Work &w : std::as_const(work)) {
            if (w.own)
                continue;
            if (w.catalogueUnsure)
                unsureCatalogue << w.plan->bookCode;
            if (!w.copiesOwn && !w.unsureRows.isEmpty())
                unsureCopies << w.plan->bookCode;
        }
        if (!unsureCatalogue.isEmpty()) {
            const QHash<QString, StoredValue> now = ReadStoredCatalogueDates(m_query, unsureCatalogue);
            for (Work &w : work) {
                if (w.own || !w.catalogueUnsure)
                    continue;
                TakeBackPlan &p = *w.plan;
                const auto it = now.constFind(KeyValue(p.bookCode));
                p.catalogueNow = it == now.cend() ? StoredValue() : *it;
                p.catalogueFate = it == now.cend()                      ? RowFate::Gone
                                  : SameStoredValue(*it, p.catalogueTo) ? RowFate::Write
                                                                        : RowFate::LeftAlone;
            }
        }
        if (!unsureCopies.isEmpty()) {
            QHash<QString, QList<StoredCopy>> now;
            for (StoredCopy &c : ReadStoredCopies(m_query, unsureCopies))
                now[KeyValue(c.bookCode) + QChar(0) + TrimText(c.barcode)] << std::move(c);
            for (Work &w : work) {
                if (w.own || w.copiesOwn || w.unsureRows.isEmpty())
                    continue;
                TakeBackPlan &p = *w.plan;
                for (int i : std::as_const(w.unsureRows)) {
                    TakeBackPlan::Row &r = p.rows[i];
                    QList<CopyDateValues> held;
                    for (const StoredCopy &c : now.value(KeyValue(p.bookCode) + QChar(0) + TrimText(r.barcode)))
                        held << c.dates;
                    JudgeByHeld(p, r, held);
                }
            }
        }
        ReachedStep(WriteStep::CopiesWritten);

        // What the group's statements did, for all of its entries at once
        // (recorded once the group is committed); the entries taken back on
        // their own record their own.
        outcomes.reserve(work.size());
        for (int k = 0; k < work.size(); ++k) {
            Work &w = work[k];
            Item &item = items[w.p->item];
            // Its steps are held back with the group's outcomes.
            struct Hold {
                TakeBackRunner *runner;
                ~Hold() { runner->m_heldSteps = nullptr; }
            } hold{this};
            m_heldSteps = &w.held;
            if (w.own) {
                QStringList unrecorded;
                try {
                    carryOut(*w.plan, w.p->entry.id, unrecorded);
                    w.ownDone = true;
                    w.ownChanged = m_outcomeChanged;
                } catch (const ZentorError &err) {
                    item.message = err.message();
                }
                continue;
            }
            if (w.copiesOwn) {
                QStringList unrecorded;
                if (w.catalogueChosen)
                    w.held.append({w.p->entry.id, true, StepState::Applied, {}});
                try {
                    carryOut(*w.plan, w.p->entry.id, unrecorded, true);
                } catch (const ZentorError &err) {
                    item.message = err.message();
                    continue;
                }
                w.catalogueChosen = false;
                w.copiesChosen = false;
            }
            // Planned without a read, it finds every value changed since:
            // nothing came back, and the target stays in effect, as a
            // take-back planned from a read is refused.
            w.refused = w.plan->nothingCanComeBack();
            recordWork << k;
        }
        // An entry whose statements did as planned comes out as it was
        // stored; the others as the statements and the read after them found.
        QList<bool> changed;
        for (int k : std::as_const(recordWork)) {
            const Work &w = work.at(k);
            changed << (w.catalogueUnsure || !w.unsureRows.isEmpty() || w.copiesOwn);
            if (!changed.last())
                continue;
            JournalEntry e = w.plan->entryFor(w.p->target);
            e.id = w.p->entry.id;
            outcomes.append(std::move(e));
        }
        for (qsizetype j = 0, o = 0; j < recordWork.size(); ++j) {
            const Work &w = work.at(recordWork.at(j));
            Journal::TakeBackRecord r;
            r.entry = changed.at(j) ? &outcomes.at(o++) : &w.p->entry;
            r.target = w.refused ? 0 : w.p->target.id;
            const StepState state = w.refused ? StepState::Failed : StepState::Applied;
            r.catalogueStep = w.catalogueChosen ? state : StepState::NotChosen;
            r.copyStep = w.copiesChosen ? state : StepState::NotChosen;
            if (w.refused)
                r.catalogueMessage = r.copyMessage = refusal(w.p->target);
            r.outcomeChanged = changed.at(j);
            records << r;
        }
    } catch (const ZentorError &err) {
        groupError = err.message();
    }

    // The group's outcomes go to the journal once the database holds them:
    // a journal never says a value came back that a transaction then lost.
    const auto recordGroup = [&]() {
        // The steps of the entries taken back on their own, and their outcomes.
        QHash<int, QStringList> heldUnrecorded;
        for (int k = 0; k < work.size(); ++k) {
            Work &w = work[k];
            QStringList &heldErrors = heldUnrecorded[k];
            for (const HeldStep &h : std::as_const(w.held))
                m_log.recordStep(h.entryId, h.catalogueStep, h.state, h.message, heldErrors);
            if (!w.own || !w.ownDone)
                continue;
            m_outcomeChanged = w.ownChanged;
            recordOutcome(*w.plan, w.p->target, w.p->entry, heldErrors);
            Item &item = items[w.p->item];
            if (heldErrors.isEmpty())
                item.done = true;
            else
                item.message = QStringLiteral("%1已完成，但修改记录没能记下结果。\n").arg(what) + heldErrors.first();
        }
        QHash<qint64, QString> unrecorded;
        try {
            unrecorded = m_log.journal()->recordTakeBacks(records);
        } catch (const ZentorError &err) {
            for (const Journal::TakeBackRecord &r : std::as_const(records))
                unrecorded.insert(r.entry->id, err.message());
        }
        for (int k : std::as_const(recordWork)) {
            const Work &w = work.at(k);
            Item &item = items[w.p->item];
            const auto it = unrecorded.constFind(w.p->entry.id);
            const QStringList &held = heldUnrecorded[k];
            if (w.refused)
                item.message = refusal(w.p->target);
            else if (it == unrecorded.cend() && held.isEmpty())
                item.done = true;
            else
                item.message = QStringLiteral("%1已完成，但修改记录没能记下结果。\n").arg(what)
                               + (it == unrecorded.cend() ? held.first() : *it);
        }
        ReachedStep(WriteStep::CopiesRecorded);
    };
    if (!transaction) {
        if (groupError.isEmpty())
            recordGroup();
        return;
    }
    endGroup.open = false;
    m_groupTransaction = false;
    db->setHoldsTransaction(false);
    QString why = groupError;
    if (why.isEmpty() && !db->connection().commit())
        why = db->connection().lastError().text();
    if (why.isEmpty()) {
        recordGroup();
        return;
    }
    // Nothing of the group stays: its entries say so.
    if (db->isConnected())
        db->connection().rollback();
    for (const Planned &p : std::as_const(planned)) {
        Item &item = items[p.item];
        QStringList unrecorded;
        const JournalEntry &e = p.entry;
        if (e.catalogueStep != StepState::NotChosen)
            m_log.recordStep(e.id, true, StepState::Failed, why, unrecorded);
        if (e.copyStep != StepState::NotChosen)
            m_log.recordStep(e.id, false, StepState::Failed, why, unrecorded);
        item.done = false;
        item.message = QStringLiteral("%1没有完成，没有写入任何日期。\n").arg(what) + why;
    }
}

QList<JournalEntry> TakeBackRunner::laterWritersOf(const JournalEntry &t)
{
    return m_log.journal()->laterWriters(m_log.journalScope(), t.bookCode, t.id);
}

CurrentValues TakeBackRunner::currentValues(const JournalEntry &t, const QList<JournalEntry> &later)
{
    CurrentValues now;
    const QString code = t.bookCode;
    // What later corrections still in effect wrote stays, whatever it holds.
    AddLaterWrites(t, later, now);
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

void TakeBackRunner::carryOut(TakeBackPlan &p, qint64 entryId, QStringList &unrecorded, bool catalogueDone)
{
    m_outcomeChanged = false;
    const QString code = p.bookCode;
    const QString what = takeBackWord(p.kind);
    auto record = [&](bool catalogueStep, StepState state, const QString &message = {}) {
        if (m_heldSteps)
            m_heldSteps->append({entryId, catalogueStep, state, message});
        else
            m_log.recordStep(entryId, catalogueStep, state, message, unrecorded);
    };
    // Held back, a step is recorded with the group's outcomes.
    const auto recorded = [this](WriteStep step) {
        if (!m_heldSteps)
            ReachedStep(step);
    };
    const bool copies = p.count(RowFate::Write) > 0;

    bool catalogueBack = catalogueDone && p.catalogueCovered && p.catalogueFate == RowFate::Write;
    if (!catalogueDone && p.catalogueCovered && p.catalogueFate == RowFate::Write) {
        QStringList params;
        const QStringList lines{
            QStringLiteral("update %1 set %2=").arg(CorrectedDates::recordTable(), CorrectedDates::recordColumn())
                + StoredValueSql(p.catalogueTo, params),
            QStringLiteral("where bm_code=") + code,
            QStringLiteral("and ") + StoredValueCondition(CorrectedDates::recordColumn(), p.catalogueFrom, params)};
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
            m_outcomeChanged = true;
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
        recorded(WriteStep::CatalogueRecorded);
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
        m_outcomeChanged = true;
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
            QList<CopyDateValues> held;
            for (const JournalCopyRow &n : nowOf.values(TrimText(r.barcode)))
                held << n.found;
            JudgeByHeld(p, r, held);
        }
    }
    ReachedStep(WriteStep::CopiesWritten);
    record(false, StepState::Applied);
    recorded(WriteStep::CopiesRecorded);
}
