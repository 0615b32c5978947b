#include "catalogue/correctionwriter.h"

#include "catalogue/journal.h"
#include "catalogue/storedread.h"
#include "catalogue/writestep.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"

#include "platform/database.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

namespace {

const QString NothingWritten = QStringLiteral("nothing was written");
const QString RecordGone = QStringLiteral("该记录已不存在（可能已被他人删除），没有写入任何日期。");

// Records a group's statement names at most.
constexpr qsizetype RecordsPerStatement = 100;

bool copiesChosen(const DateChoices &c)
{
    return c.anyCopyDate();
}

QString checkedKey(const QString &bookCode)
{
    if (!IsPlainNumber(bookCode))
        throw ZentorError(QStringLiteral("The record key '%1' is not a number; %2").arg(bookCode, NothingWritten),
                          ZentorError::Kind::Database);
    return bookCode;
}

int countOf(Query &q, const QStringList &lines, const QStringList &params)
{
    q.setSql(lines);
    q.clearParams();
    for (const QString &p : params)
        q.addParam(p);
    q.open();
    const int n = q.eof() ? 0 : q.fieldText(QStringLiteral("n")).toInt();
    q.close();
    return n;
}

int execute(Query &q, const QStringList &lines, const QStringList &params)
{
    q.setSql(lines);
    q.clearParams();
    for (const QString &p : params)
        q.addParam(p);
    q.execSql();
    const int n = q.rowsAffected();
    q.close();
    return n;
}

} // namespace

CorrectionWriter::CorrectionWriter(CorrectionLog &log)
    : m_log(log), m_query(QStringLiteral("qrJournal"), log.databaseName())
{}

QStringList CorrectionWriter::catalogueDateStatement(const QString &bookCode, const QDate &date)
{
    return {QStringLiteral("update %1 set %2='").arg(CorrectedDates::recordTable(), CorrectedDates::recordColumn())
                + DateText(date) + QLatin1Char('\''),
            QStringLiteral("where bm_code=") + checkedKey(bookCode)};
}

QStringList CorrectionWriter::copyDateStatement(const QString &bookCode, const DateChoices &choices, const QDate &date)
{
    const QString code = checkedKey(bookCode);
    const QString d = DateText(date);
    QStringList lines;
    lines << QStringLiteral("update lib_tiaoma set tm_yydate=tm_yydate");
    for (int k = 0; k < CorrectedDates::CopyCount; ++k)
        if (choices.hasCopyDate(k))
            lines << QStringLiteral(",%1='").arg(QLatin1StringView(CorrectedDates::copyDate(k).column)) + d
                         + QLatin1Char('\'');
    lines << QStringLiteral("where tm_code=") + code;
    if (!choices.allCopies)
        lines << QStringLiteral("and tm_barcode=?");
    return lines;
}

QList<JournalEntry> CorrectionWriter::entriesFor(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                                                 QList<int> &entryItem, bool lock)
{
    const bool copies = copiesChosen(choices);
    QStringList codes;
    QSet<QString> codeSet;
    // The barcodes asked for, by record, when only the scanned copies are.
    QHash<QString, QStringList> barcodesOf;
    for (GroupItem &item : items) {
        if (!item.message.isEmpty())
            continue;
        if (!IsPlainNumber(item.target.bookCode)) {
            item.message = QStringLiteral("记录号“%1”不是数字，没有写入任何日期。").arg(item.target.bookCode);
            continue;
        }
        const QString key = KeyValue(item.target.bookCode);
        if (!codeSet.contains(key)) {
            codeSet.insert(key);
            codes << item.target.bookCode;
        }
        QStringList &asked = barcodesOf[key];
        if (!asked.contains(item.target.barcode))
            asked << item.target.barcode;
    }

    // The values the statements will replace, read exactly, for all at once.
    const QHash<QString, StoredValue> catalogueDates = ReadStoredCatalogueDates(m_query, codes, lock);
    QHash<QString, QList<JournalCopyRow>> copyRows;
    if (copies) {
        QString where;
        QStringList params;
        if (!choices.allCopies) {
            for (const QString &code : std::as_const(codes))
                for (const QString &b : barcodesOf.value(KeyValue(code)))
                    if (!params.contains(b))
                        params << b;
        }
        // Read record by record for a list of barcodes longer than a
        // statement takes; else in one go.
        const auto readSome = [&](const QStringList &someCodes, const QStringList &barcodes) {
            const QString w = choices.allCopies ? QString() : InList(QStringLiteral("tm_barcode"), barcodes.size());
            // A record's copies come one after another: its key's value and
            // its list are found once for all of them.
            QString lastCode;
            QList<JournalCopyRow> *rowsOfLast = nullptr;
            for (StoredCopy &c : ReadStoredCopies(m_query, someCodes, w, barcodes, {}, lock)) {
                if (!rowsOfLast || c.bookCode != lastCode) {
                    lastCode = c.bookCode;
                    rowsOfLast = &copyRows[KeyValue(c.bookCode)];
                }
                JournalCopyRow r;
                r.barcode = std::move(c.barcode);
                r.found = std::move(c.dates);
                rowsOfLast->append(std::move(r));
            }
        };
        if (choices.allCopies || params.size() <= KeysPerStatement) {
            readSome(codes, params);
        } else {
            for (const QString &code : std::as_const(codes))
                readSome({code}, barcodesOf.value(KeyValue(code)));
        }
    }

    const QString who = OperatingSystemUser();
    const QString source = m_log.dataSource();
    const StoredValue written = DateText(date);
    QList<JournalEntry> entries;
    entries.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        GroupItem &item = items[i];
        if (!item.message.isEmpty())
            continue;
        const QString key = KeyValue(item.target.bookCode);
        const auto cat = catalogueDates.constFind(key);
        if (cat == catalogueDates.cend()) {
            item.message = RecordGone;
            continue;
        }
        JournalEntry e;
        e.osUser = who;
        e.dataSource = source;
        e.bookCode = item.target.bookCode;
        e.barcode = item.target.barcode;
        e.title = item.target.title;
        e.newDate = date;
        e.choices = choices;
        e.batch = m_log.batch();
        if (choices.hasRecordDate()) {
            e.oldCatalogueDate = *cat;
            e.newCatalogueDate = written;
            e.catalogueStep = StepState::Pending;
        }
        if (copies) {
            const QList<JournalCopyRow> rows = copyRows.value(key);
            if (choices.allCopies || barcodesOf.value(key).size() == 1) {
                // Every row the database gave for the record: its copies, or
                // the scanned copy as the database compared the barcode.
                e.rows = rows;
            } else {
                // Several copies of the record were asked for: this one's.
                for (const JournalCopyRow &r : rows)
                    if (TrimText(r.barcode) == TrimText(item.target.barcode))
                        e.rows << r;
                if (e.rows.isEmpty())
                    for (const JournalCopyRow &r : rows)
                        if (TrimText(r.barcode).compare(TrimText(item.target.barcode), Qt::CaseInsensitive) == 0)
                            e.rows << r;
            }
            for (JournalCopyRow &r : e.rows)
                for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                    if (choices.hasCopyDate(d))
                        r.written[d] = written;
            e.copyRowCount = int(e.rows.size());
            e.copyStep = StepState::Pending;
        }
        entries.append(std::move(e));
        entryItem << i;
    }
    return entries;
}

void CorrectionWriter::write(Query &work, const CorrectionTarget &target, const DateChoices &choices, const QDate &date)
{
    if (target.bookCode.isEmpty())
        return;
    checkedKey(target.bookCode);
    Journal *journal = m_log.journal();
    qint64 id = 0;
    if (journal) {
        // No statement at all, not even a read, when the journal can't be
        // opened; what the statements are about to replace, read exactly.
        QList<GroupItem> items(1);
        items.first().target = target;
        try {
            journal->open();
            QList<int> entryItem;
            QList<JournalEntry> entries = entriesFor(items, choices, date, entryItem);
            if (!entries.isEmpty())
                id = journal->add(entries.first());
        } catch (const ZentorError &err) {
            m_query.close();
            RaiseWritten(QStringLiteral("没有写入任何日期。"), err.message());
        }
        if (id == 0)
            RaiseWritten(items.first().message, {});
        m_log.made(id);
        ReachedStep(WriteStep::JournalWritten);
    }
    runStatements(work, target, id, choices, date);
}

void CorrectionWriter::runStatements(Query &work, const CorrectionTarget &target, qint64 id, const DateChoices &choices,
                                     const QDate &date)
{
    const QString code = checkedKey(target.bookCode);
    const bool copies = copiesChosen(choices);

    // Outcomes that could not be recorded: the statements go on regardless.
    QStringList unrecorded;
    auto record = [&](bool catalogueStep, StepState state, const QString &message = {}) {
        if (id != 0)
            m_log.recordStep(id, catalogueStep, state, message, unrecorded);
    };

    bool catalogueWritten = false;
    if (choices.hasRecordDate()) {
        int changed = 0;
        try {
            changed = execute(work, catalogueDateStatement(code, date), {});
        } catch (const ZentorError &err) {
            record(true, StepState::Failed, err.message());
            // The copy statement does not run after a failed one.
            if (copies)
                record(false, StepState::Failed);
            RaiseWritten(QStringLiteral("没有写入任何日期：编目日期没能写入，复本日期没有修改。"), err.message());
        }
        if (changed == 0
            && countOf(
                   work,
                   {QStringLiteral("select count(*) as n from lib_bianma"), QStringLiteral("where bm_code=") + code},
                   {})
                   == 0) {
            record(true, StepState::Failed, RecordGone);
            if (copies)
                record(false, StepState::Failed);
            RaiseWritten(RecordGone, {});
        }
        catalogueWritten = true;
        ReachedStep(WriteStep::CatalogueWritten);
        record(true, StepState::Applied);
        ReachedStep(WriteStep::CatalogueRecorded);
    }
    if (copies) {
        const QStringList params = choices.allCopies ? QStringList() : QStringList{target.barcode};
        int changed = 0;
        try {
            changed = execute(work, copyDateStatement(code, choices, date), params);
        } catch (const ZentorError &err) {
            record(false, StepState::Failed, err.message());
            RaiseWritten(catalogueWritten ? QStringLiteral("编目日期已写入，复本日期没能写入。")
                                          : QStringLiteral("没有写入任何日期：复本日期没能写入。"),
                         err.message());
        }
        QStringList count{QStringLiteral("select count(*) as n from lib_tiaoma"),
                          QStringLiteral("where tm_code=") + code};
        if (!choices.allCopies)
            count << QStringLiteral("and tm_barcode=?");
        if (changed == 0 && countOf(work, count, params) == 0) {
            const QString gone =
                choices.allCopies
                    ? QStringLiteral("该记录的复本已不存在（可能已被他人删除）")
                    : QStringLiteral("条码 %1 的复本已不存在（可能已被他人删除）").arg(TrimText(target.barcode));
            record(false, StepState::Failed, gone);
            RaiseWritten(catalogueWritten
                             ? QStringLiteral("编目日期已写入；") + gone + QStringLiteral("，复本日期没有写入。")
                             : gone + QStringLiteral("，没有写入任何日期。"),
                         {});
        }
        ReachedStep(WriteStep::CopiesWritten);
        record(false, StepState::Applied);
        ReachedStep(WriteStep::CopiesRecorded);
    }
    if (!unrecorded.isEmpty()) {
        RaiseWritten(QStringLiteral("所选日期已全部写入，但修改记录没能记下这一结果（撤销时将按数据库中的现值判断）。"),
                     unrecorded.first());
    }
}

void CorrectionWriter::writeGroup(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                                  const std::atomic<bool> *cancel, const std::function<void(int)> &done)
{
    Journal *journal = m_log.journal();
    if (!journal)
        throw ZentorError(QStringLiteral("没有打开修改记录，没有写入任何日期。"));
    const bool copies = copiesChosen(choices);
    auto finish = [&](int i) {
        items[i].reached = true;
        if (done)
            done(i);
    };

    // The desk's journal is a file of its own: its commit can wait inside the
    // group's transaction. The shared one commits on the library connection.
    GroupLock lock = journal->isShared() ? GroupLock::None : GroupLock::Refused;
    QList<JournalEntry> entries;
    QList<int> entryItem;
    try {
        journal->open();
        if (lock == GroupLock::Refused && readLocked(items, choices, date, entries, entryItem))
            lock = GroupLock::Held;
        if (lock != GroupLock::Held)
            entries = entriesFor(items, choices, date, entryItem);
    } catch (const ZentorError &err) {
        m_query.close();
        RaiseWritten(QStringLiteral("没有写入任何日期。"), err.message());
    }

    // The entries, stored together before any statement runs.
    if (!entries.isEmpty()) {
        QList<JournalEntry *> group;
        group.reserve(entries.size());
        for (JournalEntry &e : entries)
            group << &e;
        try {
            journal->addGroup(group);
        } catch (const ZentorError &err) {
            if (lock == GroupLock::Held)
                rollBackGroup();
            RaiseWritten(QStringLiteral("没有写入任何日期。"), err.message());
        }
        for (const JournalEntry &e : std::as_const(entries))
            m_log.made(e.id);
        ReachedStep(WriteStep::JournalWritten);
    }
    for (qsizetype k = 0; k < entries.size(); ++k)
        items[entryItem.at(k)].entryId = entries.at(k).id;

    if (cancel && cancel->load()) {
        if (lock == GroupLock::Held)
            rollBackGroup();
        // Journaled, never run: the entries say so.
        const QString why = QStringLiteral("批量修改已取消，") + NotRunWords;
        for (qsizetype k = 0; k < entries.size(); ++k) {
            QStringList unrecorded;
            if (choices.hasRecordDate())
                m_log.recordStep(entries.at(k).id, true, StepState::Failed, why, unrecorded);
            if (copies)
                m_log.recordStep(entries.at(k).id, false, StepState::Failed, why, unrecorded);
            items[entryItem.at(k)].message = why;
        }
        return;
    }
    if (!entries.isEmpty())
        runGroup(items, entries, entryItem, choices, date, lock);
    else if (lock == GroupLock::Held)
        rollBackGroup();
    for (int i = 0; i < items.size(); ++i)
        finish(i);
}

bool CorrectionWriter::readLocked(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                                  QList<JournalEntry> &entries, QList<int> &entryItem)
{
    Database *db = Database::find(m_log.databaseName());
    if (!db || !db->isConnected() || !db->connection().driver()->hasFeature(QSqlDriver::Transactions)
        || !db->connection().transaction())
        return false;
    db->setHoldsTransaction(true);
    try {
        // SQLite locks the file, not rows: a write taken first holds it
        // against other desks' writes until the group commits (and lets
        // nobody take it between this read and the group's statements).
        if (db->engine() == Database::Engine::SQLite)
            execute(m_query, {QStringLiteral("update lib_bianma set bm_code=bm_code where 1=0")}, {});
        entries = entriesFor(items, choices, date, entryItem, true);
        return true;
    } catch (const ZentorError &) {
        // Held by another session past the statement's time, or the reading
        // failed: read again without the lock, which says why if it fails.
        m_query.close();
        rollBackGroup();
        entries.clear();
        entryItem.clear();
        return false;
    }
}

void CorrectionWriter::rollBackGroup()
{
    Database *db = Database::find(m_log.databaseName());
    if (!db)
        return;
    db->setHoldsTransaction(false);
    if (db->isConnected())
        db->connection().rollback();
}

namespace {

// One set-based statement of a group: its text, its values, and the entries
// (and for the copies, the rows of each) whose values it writes.
struct GroupStatement {
    QStringList lines;
    QStringList params;
    QList<int> entries;
    QList<QPair<int, int>> rows; // entry, row
};

// What became of one entry's statements.
struct EntryFate {
    QStringList leftAlone; // the values changed since they were read, in words
    QString catalogueFailure;
    QString copyFailure;
};

// `column` in the texts `values`: each a literal where it can be one safely,
// else bound (StoredValueSql): a statement of a few hundred barcodes binds
// none of them as a rule, which costs the drivers less to send and the
// engines less to take in.
QString textsIn(const QString &column, const QStringList &values, QStringList &params)
{
    QStringList each;
    each.reserve(values.size());
    for (const QString &v : values)
        each << StoredValueSql(v, params);
    if (each.size() == 1)
        return column + QLatin1Char('=') + each.first();
    return column + QStringLiteral(" in (") + each.join(QLatin1Char(',')) + QLatin1Char(')');
}

QString valueKey(const StoredValue &v)
{
    return v ? QStringLiteral("v") + *v : QStringLiteral("n");
}

} // namespace

void CorrectionWriter::runGroup(QList<GroupItem> &items, QList<JournalEntry> &entries, const QList<int> &entryItem,
                                const DateChoices &choices, const QDate &date, GroupLock lock)
{
    Database *db = Database::find(m_log.databaseName());
    const bool transactions =
        db && db->isConnected() && db->connection().driver()->hasFeature(QSqlDriver::Transactions);
    const bool textDates = db && db->engine() == Database::Engine::SQLite;
    const QString day = DateText(date);
    const bool copies = copiesChosen(choices);
    QList<EntryFate> fates(entries.size());

    const auto holdsDay = [&](const StoredValue &v) {
        if (!v)
            return false;
        if (*v == day)
            return true;
        // A typed column gives midnight back for the day written.
        static const QRegularExpression midnight(QStringLiteral("^[ T]00:00(:00(\\.0*)?)?$"));
        return !textDates && v->startsWith(day) && midnight.match(v->mid(day.size())).hasMatch();
    };
    int savepoints = 0;
    // Runs a statement under a savepoint of its own: the rows it changed, or
    // -1 when it failed (`why` says why), the transaction as before it.
    const auto run = [&](const GroupStatement &st, QString &why) -> int {
        const QString name = QStringLiteral("zentor_%1").arg(++savepoints);
        if (transactions)
            execute(m_query, {QStringLiteral("savepoint ") + name}, {});
        try {
            return execute(m_query, st.lines, st.params);
        } catch (const ZentorError &err) {
            why = err.message();
            if (transactions)
                execute(m_query, {QStringLiteral("rollback to savepoint ") + name}, {});
            return -1;
        }
    };
    const auto keysOf = [&](const QList<int> &es) {
        QStringList codes;
        for (int k : es)
            codes << entries.at(k).bookCode;
        codes.removeDuplicates();
        return codes;
    };
    const auto inKeys = [](const QString &column, const QStringList &codes) {
        return codes.size() == 1 ? column + QLatin1Char('=') + codes.first()
                                 : column + QStringLiteral(" in (") + codes.join(QLatin1Char(',')) + QLatin1Char(')');
    };

    // With the group's rows locked, a row that still holds what its entry
    // recorded can change no more before the transaction ends: where every
    // row does, the statements need no condition of their own, one IN list
    // per table and hundred records, each judged by its row count. Rows read
    // before the transaction are read again under lock first (`reread`);
    // those readLocked() read are what the entries hold. False, and the
    // transaction as before, where anything differs, can't be locked or a
    // statement changes another number of rows than were read: then each
    // value is written on the condition of what its entry recorded.
    const auto writtenAsRead = [&](bool reread) -> bool {
        QSet<QString> seen;
        for (const JournalEntry &e : std::as_const(entries)) {
            const QString key = KeyValue(e.bookCode);
            if (seen.contains(key) || (copies && e.rows.isEmpty()))
                return false;
            seen.insert(key);
        }
        const auto rowKey = [&](const QString &code, const QString &barcode, const CopyDateValues &values) {
            QString key = KeyValue(code) + QChar(0) + barcode;
            for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                if (choices.hasCopyDate(d))
                    key += QChar(0) + valueKey(values[d]);
            return key;
        };
        QStringList sets;
        for (int d = 0; d < CorrectedDates::CopyCount; ++d)
            if (choices.hasCopyDate(d))
                sets << QLatin1StringView(CorrectedDates::copyDate(d).column) + QStringLiteral("='") + day
                            + QLatin1Char('\'');
        // Rows read again are read under a savepoint, taken back to where
        // they differ. Rows that readLocked() read are as their entries
        // hold them: should a statement still fail or miss, the group's
        // transaction is taken back (no entry's value written) and opened
        // anew for the conditioned statements, which need no lock; it saves
        // a trip to the server for every group.
        const QString savepoint = QStringLiteral("zentor_plain");
        if (reread)
            execute(m_query, {QStringLiteral("savepoint ") + savepoint}, {});
        try {
            // SQLite locks the file, not rows: a write taken first holds it
            // against other desks' writes until the group commits.
            if (reread && db->engine() == Database::Engine::SQLite)
                execute(m_query, {QStringLiteral("update lib_bianma set bm_code=bm_code where 1=0")}, {});
            bool asRead = true;
            for (qsizetype at = 0; asRead && at < entries.size(); at += RecordsPerStatement) {
                QStringList codes;
                QStringList barcodes;
                QSet<QString> barcodeSet;
                QHash<QString, int> rows;
                qsizetype rowCount = 0;
                for (qsizetype k = at; k < std::min(entries.size(), at + RecordsPerStatement); ++k) {
                    const JournalEntry &e = entries.at(k);
                    codes << e.bookCode;
                    for (const JournalCopyRow &r : e.rows) {
                        if (reread)
                            ++rows[rowKey(e.bookCode, r.barcode, r.found)];
                        if (!choices.allCopies && !barcodeSet.contains(r.barcode)) {
                            barcodeSet.insert(r.barcode);
                            barcodes << r.barcode;
                        }
                    }
                    rowCount += e.rows.size();
                }
                if (copies && !choices.allCopies && barcodes.size() > KeysPerStatement)
                    asRead = false;
                if (reread && asRead && choices.hasRecordDate()) {
                    const QHash<QString, StoredValue> now = ReadStoredCatalogueDates(m_query, codes, true);
                    for (qsizetype k = at; asRead && k < std::min(entries.size(), at + RecordsPerStatement); ++k) {
                        const auto it = now.constFind(KeyValue(entries.at(k).bookCode));
                        asRead = it != now.cend() && *it == entries.at(k).oldCatalogueDate;
                    }
                }
                if (reread && asRead && copies) {
                    const QList<StoredCopy> now =
                        choices.allCopies
                            ? ReadStoredCopies(m_query, codes, {}, {}, {}, true)
                            : ReadStoredCopies(m_query, codes, InList(QStringLiteral("tm_barcode"), barcodes.size()),
                                               barcodes, {}, true);
                    asRead = now.size() == rowCount;
                    for (const StoredCopy &c : now) {
                        if (!asRead)
                            break;
                        int &left = rows[rowKey(c.bookCode, c.barcode, c.dates)];
                        asRead = --left >= 0;
                    }
                }
                if (asRead && choices.hasRecordDate())
                    asRead = execute(m_query,
                                     {QStringLiteral("update %1 set %2='")
                                              .arg(CorrectedDates::recordTable(), CorrectedDates::recordColumn())
                                          + day + QLatin1Char('\''),
                                      QStringLiteral("where ") + inKeys(QStringLiteral("bm_code"), codes)},
                                     {})
                             == codes.size();
                if (asRead && copies) {
                    QStringList params;
                    QStringList lines{QStringLiteral("update lib_tiaoma set ") + sets.join(QLatin1Char(',')),
                                      QStringLiteral("where ") + inKeys(QStringLiteral("tm_code"), codes)};
                    if (!choices.allCopies)
                        lines << QStringLiteral("and ") + textsIn(QStringLiteral("tm_barcode"), barcodes, params);
                    asRead = execute(m_query, lines, params) == rowCount;
                }
            }
            if (asRead)
                return true;
        } catch (const ZentorError &) {
            // Written on each entry's conditions instead, which name the
            // failure on its line.
        }
        if (reread) {
            execute(m_query, {QStringLiteral("rollback to savepoint ") + savepoint}, {});
        } else {
            m_query.close();
            if (!db->connection().rollback() || !db->connection().transaction())
                throw ZentorError(db->connection().lastError().text(), ZentorError::Kind::Database);
        }
        return false;
    };

    // readLocked() opened the transaction already.
    if (transactions && lock != GroupLock::Held && !db->connection().transaction())
        throw ZentorError(QStringLiteral("没有写入任何日期。\n") + db->connection().lastError().text(),
                          ZentorError::Kind::Database);
    if (transactions)
        db->setHoldsTransaction(true);
    try {
        // Where the lock was refused a moment ago, the rows are not read
        // again to wait for it once more: each value on its own condition.
        const bool plain = transactions && lock != GroupLock::Refused && writtenAsRead(lock == GroupLock::None);
        // The records' dates: a hundred records to a statement, each
        // conditioned on the value its entry recorded.
        if (!plain && choices.hasRecordDate()) {
            const auto statementFor = [&](const QList<int> &es) {
                GroupStatement st;
                st.entries = es;
                QStringList each;
                for (int k : es)
                    each << QStringLiteral("(bm_code=") + entries.at(k).bookCode + QStringLiteral(" and ")
                                + StoredValueCondition(CorrectedDates::recordColumn(), entries.at(k).oldCatalogueDate,
                                                       st.params)
                                + QLatin1Char(')');
                st.lines = {QStringLiteral("update %1 set %2='")
                                    .arg(CorrectedDates::recordTable(), CorrectedDates::recordColumn())
                                + day + QLatin1Char('\''),
                            QStringLiteral("where ") + inKeys(QStringLiteral("bm_code"), keysOf(es)),
                            QStringLiteral("and (") + each.join(QStringLiteral(" or ")) + QLatin1Char(')')};
                return st;
            };
            QList<int> all;
            for (int k = 0; k < entries.size(); ++k)
                all << k;
            QList<int> unsure;
            for (qsizetype at = 0; at < all.size(); at += RecordsPerStatement) {
                const GroupStatement st = statementFor(all.mid(at, RecordsPerStatement));
                QString why;
                const int n = run(st, why);
                if (n == st.entries.size())
                    continue;
                if (n >= 0) {
                    unsure << st.entries;
                    continue;
                }
                // The failure stays with the record it belongs to.
                for (int k : st.entries) {
                    const int one = st.entries.size() == 1 ? -1 : run(statementFor({k}), why);
                    if (one < 0)
                        fates[k].catalogueFailure = why;
                    else if (one != 1)
                        unsure << k;
                }
            }
            if (!unsure.isEmpty()) {
                // Which of them hold the date now: changed since they were
                // read, or gone, the others.
                const QHash<QString, StoredValue> now = ReadStoredCatalogueDates(m_query, keysOf(unsure));
                for (int k : std::as_const(unsure)) {
                    JournalEntry &e = entries[k];
                    const auto it = now.constFind(KeyValue(e.bookCode));
                    if (it == now.cend()) {
                        fates[k].catalogueFailure = RecordGone;
                    } else if (!holdsDay(*it)) {
                        e.catalogueLeftAlone = true;
                        fates[k].catalogueFailure =
                            QStringLiteral("编目日期读取后已被改动（现为 %1），没有覆盖").arg(StoredValueText(*it));
                        fates[k].leftAlone << QStringLiteral("编目日期");
                    }
                }
            }
        }

        // The copies' dates: each record's rows conditioned on the values
        // its entry recorded, a few hundred rows to a statement.
        if (!plain && copies) {
            QList<QPair<int, int>> allRows;
            for (int k = 0; k < entries.size(); ++k) {
                const JournalEntry &e = entries.at(k);
                // The copies of a record that is gone (or whose date could
                // not be written) are not written, as F5 does.
                if (fates.at(k).catalogueFailure == RecordGone
                    || (!fates.at(k).catalogueFailure.isEmpty() && !e.catalogueLeftAlone)) {
                    fates[k].copyFailure = QStringLiteral("编目日期没能写入，复本日期没有修改");
                    continue;
                }
                if (e.rows.isEmpty()) {
                    fates[k].copyFailure =
                        choices.allCopies
                            ? QStringLiteral("该记录的复本已不存在（可能已被他人删除）")
                            : QStringLiteral("条码 %1 的复本已不存在（可能已被他人删除）").arg(TrimText(e.barcode));
                    continue;
                }
                for (int r = 0; r < e.rows.size(); ++r)
                    allRows << qMakePair(k, r);
            }
            QStringList sets;
            for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                if (choices.hasCopyDate(d))
                    sets << QLatin1StringView(CorrectedDates::copyDate(d).column) + QStringLiteral("='") + day
                                + QLatin1Char('\'');
            const QString head = QStringLiteral("update lib_tiaoma set ") + sets.join(QLatin1Char(','));
            // The rows of one record that held the same values: one
            // condition of a statement.
            const auto rowKey = [&](const QPair<int, int> &x) {
                const JournalCopyRow &row = entries.at(x.first).rows.at(x.second);
                QString key = QString::number(x.first);
                for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                    key += QChar(0) + (choices.hasCopyDate(d) ? valueKey(row.found[d]) : QString());
                return key;
            };
            const auto statementFor = [&](const QList<QPair<int, int>> &rows) {
                GroupStatement st;
                st.rows = rows;
                QHash<QString, QList<QPair<int, int>>> parts;
                QStringList order;
                for (const auto &x : rows) {
                    if (!st.entries.contains(x.first))
                        st.entries << x.first;
                    const QString key = rowKey(x);
                    if (!parts.contains(key))
                        order << key;
                    parts[key] << x;
                }
                QStringList each;
                for (const QString &key : std::as_const(order)) {
                    const QList<QPair<int, int>> &part = parts.value(key);
                    const JournalEntry &e = entries.at(part.first().first);
                    const JournalCopyRow &first = e.rows.at(part.first().second);
                    QStringList barcodes;
                    for (const auto &x : part)
                        if (!barcodes.contains(e.rows.at(x.second).barcode))
                            barcodes << e.rows.at(x.second).barcode;
                    QString cond = QStringLiteral("(tm_code=") + e.bookCode + QStringLiteral(" and ")
                                   + textsIn(QStringLiteral("tm_barcode"), barcodes, st.params);
                    for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                        if (choices.hasCopyDate(d))
                            cond += QStringLiteral(" and ")
                                    + StoredValueCondition(QLatin1StringView(CorrectedDates::copyDate(d).column),
                                                           first.found[d], st.params);
                    each << cond + QLatin1Char(')');
                }
                st.lines = {head, QStringLiteral("where ") + inKeys(QStringLiteral("tm_code"), keysOf(st.entries)),
                            QStringLiteral("and (") + each.join(QStringLiteral(" or ")) + QLatin1Char(')')};
                return st;
            };
            // Rows whose statement changed fewer rows than it was to.
            QList<QPair<int, int>> unsure;
            const auto runRows = [&](const QList<QPair<int, int>> &rows) {
                const GroupStatement st = statementFor(rows);
                QString why;
                const int n = run(st, why);
                if (n == rows.size())
                    return;
                if (n >= 0 && n < rows.size()) {
                    unsure << rows;
                    return;
                }
                if (n > rows.size() && transactions) {
                    // Rows it was not to write (added since they were read):
                    // taken back; each record on its own.
                    execute(m_query, {QStringLiteral("rollback to savepoint zentor_%1").arg(savepoints)}, {});
                    why = QStringLiteral("复本在读取后有增减，没有写入");
                }
                if (st.entries.size() == 1) {
                    fates[st.entries.first()].copyFailure = why;
                    return;
                }
                for (int k : st.entries) {
                    QList<QPair<int, int>> own;
                    for (const auto &x : rows)
                        if (x.first == k)
                            own << x;
                    const GroupStatement one = statementFor(own);
                    const int m = run(one, why);
                    if (m > own.size() && transactions) {
                        execute(m_query, {QStringLiteral("rollback to savepoint zentor_%1").arg(savepoints)}, {});
                        fates[k].copyFailure = QStringLiteral("复本在读取后有增减，没有写入");
                    } else if (m < 0) {
                        fates[k].copyFailure = why;
                    } else if (m < own.size()) {
                        unsure << own;
                    }
                }
            };
            // A few hundred barcodes and at most a hundred records to a
            // statement.
            {
                QList<QPair<int, int>> part;
                QSet<int> records;
                for (const auto &x : std::as_const(allRows)) {
                    if (!part.isEmpty()
                        && (part.size() >= KeysPerStatement
                            || (!records.contains(x.first) && records.size() >= RecordsPerStatement))) {
                        runRows(part);
                        part.clear();
                        records.clear();
                    }
                    part << x;
                    records.insert(x.first);
                }
                if (!part.isEmpty())
                    runRows(part);
            }
            if (!unsure.isEmpty()) {
                // Read again: which came, which were changed since or are gone.
                QList<int> es;
                for (const auto &x : std::as_const(unsure))
                    if (!es.contains(x.first))
                        es << x.first;
                QHash<QString, QList<StoredCopy>> now;
                for (StoredCopy &c : ReadStoredCopies(m_query, keysOf(es)))
                    now[KeyValue(c.bookCode) + QChar(0) + TrimText(c.barcode)] << std::move(c);
                for (const auto &[k, r] : std::as_const(unsure)) {
                    JournalEntry &e = entries[k];
                    JournalCopyRow &row = e.rows[r];
                    const QList<StoredCopy> held = now.value(KeyValue(e.bookCode) + QChar(0) + TrimText(row.barcode));
                    bool came = !held.isEmpty();
                    for (const StoredCopy &c : held)
                        for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                            came = came && (!choices.hasCopyDate(d) || holdsDay(c.dates[d]));
                    if (came)
                        continue;
                    row.fate = held.isEmpty() ? RowFate::Gone : RowFate::LeftAlone;
                    ++e.leftAloneCount;
                    fates[k].leftAlone << (held.isEmpty()
                                               ? QStringLiteral("%1（已不存在）").arg(TrimText(row.barcode))
                                               : QStringLiteral("%1（现为 %2）")
                                                     .arg(TrimText(row.barcode), CopyValuesText(held.first().dates)));
                }
            }
        }
        if (transactions && !db->connection().commit())
            throw ZentorError(db->connection().lastError().text(), ZentorError::Kind::Database);
        if (transactions)
            db->setHoldsTransaction(false);
    } catch (const ZentorError &err) {
        if (transactions)
            db->setHoldsTransaction(false);
        if (transactions && db->isConnected())
            db->connection().rollback();
        // Nothing of the group was written.
        QStringList unrecorded;
        for (qsizetype k = 0; k < entries.size(); ++k) {
            if (choices.hasRecordDate())
                m_log.recordStep(entries.at(k).id, true, StepState::Failed, err.message(), unrecorded);
            if (copies)
                m_log.recordStep(entries.at(k).id, false, StepState::Failed, err.message(), unrecorded);
            items[entryItem.at(k)].message = QStringLiteral("没有写入任何日期。\n") + err.message();
        }
        return;
    }
    ReachedStep(WriteStep::CopiesWritten);

    // What each record's statements did, in its entry and on its item: the
    // steps' outcomes of the whole group recorded together.
    const auto leftAloneWords = [](const EntryFate &f) {
        return f.leftAlone.isEmpty()
                   ? QString()
                   : QStringLiteral("读取后已被他人改动，没有覆盖：") + f.leftAlone.join(QStringLiteral("、"));
    };
    // What an entry left alone is recorded first, in either journal, the
    // same way: the fates of its rows and its counts as the database holds
    // them (the shared journal takes it only while a step is pending).
    QHash<qint64, QString> outcomeUnrecorded;
    for (const JournalEntry &e : std::as_const(entries)) {
        if (!e.catalogueLeftAlone && e.leftAloneCount == 0)
            continue;
        try {
            m_log.journal()->setOutcome(e);
        } catch (const ZentorError &err) {
            outcomeUnrecorded.insert(e.id, err.message());
        }
    }
    QList<Journal::StepOutcome> steps;
    steps.reserve(2 * entries.size());
    for (qsizetype k = 0; k < entries.size(); ++k) {
        const JournalEntry &e = entries.at(k);
        const EntryFate &f = fates.at(k);
        if (choices.hasRecordDate()) {
            const bool ok = f.catalogueFailure.isEmpty();
            steps.append({e.id, true, ok ? StepState::Applied : StepState::Failed, f.catalogueFailure});
        }
        if (copies) {
            const bool ok = f.copyFailure.isEmpty() && e.leftAloneCount < e.rows.size();
            // The copies left alone are named in the step's words.
            steps.append({e.id, false, ok ? StepState::Applied : StepState::Failed,
                          f.copyFailure.isEmpty() ? leftAloneWords(f) : f.copyFailure});
        }
    }
    QStringList stepsUnrecorded;
    m_log.recordSteps(steps, stepsUnrecorded);
    for (qsizetype k = 0; k < entries.size(); ++k) {
        const JournalEntry &e = entries.at(k);
        const EntryFate &f = fates.at(k);
        GroupItem &item = items[entryItem.at(k)];
        const QString alone = leftAloneWords(f);
        QStringList unrecorded = stepsUnrecorded;
        bool someWritten = false;
        bool allWritten = true;
        if (choices.hasRecordDate()) {
            const bool ok = f.catalogueFailure.isEmpty();
            someWritten = someWritten || ok;
            allWritten = allWritten && ok;
        }
        if (copies) {
            const bool ok = f.copyFailure.isEmpty() && e.leftAloneCount < e.rows.size();
            someWritten = someWritten || ok;
            allWritten = allWritten && ok && e.leftAloneCount == 0;
        }
        if (const auto it = outcomeUnrecorded.constFind(e.id); it != outcomeUnrecorded.cend())
            unrecorded << *it;
        item.written = allWritten;
        item.partly = someWritten && !allWritten;
        QStringList why;
        if (!someWritten)
            why << QStringLiteral("没有写入任何日期。");
        else if (!allWritten)
            why << QStringLiteral("部分写入。");
        if (!f.catalogueFailure.isEmpty() && !e.catalogueLeftAlone)
            why << QStringLiteral("编目日期没能写入：") + f.catalogueFailure;
        else if (e.catalogueLeftAlone)
            why << f.catalogueFailure;
        if (!f.copyFailure.isEmpty())
            why << QStringLiteral("复本日期没能写入：") + f.copyFailure;
        if (!alone.isEmpty())
            why << alone;
        if (!unrecorded.isEmpty())
            why << QStringLiteral("修改记录没能记下结果：") + unrecorded.first();
        item.message = why.size() == 1 && allWritten ? QString() : why.join(QLatin1Char('\n'));
    }
    ReachedStep(WriteStep::CopiesRecorded);
}
