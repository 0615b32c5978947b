#include "catalogue/correctionwriter.h"

#include "catalogue/journal.h"
#include "catalogue/storedread.h"
#include "catalogue/writestep.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"

#include <QHash>
#include <QSet>

namespace {

const QString NothingWritten = QStringLiteral("nothing was written");
const QString RecordGone = QStringLiteral("该记录已不存在（可能已被他人删除），没有写入任何日期。");

bool copiesChosen(const DateChoices &c)
{
    return c.initialRegistrationDate || c.shelvingDate;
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
    return {QStringLiteral("update lib_bianma set bm_date='") + DateText(date) + QLatin1Char('\''),
            QStringLiteral("where bm_code=") + checkedKey(bookCode)};
}

QStringList CorrectionWriter::copyDateStatement(const QString &bookCode, const DateChoices &choices, const QDate &date)
{
    const QString code = checkedKey(bookCode);
    const QString d = DateText(date);
    QStringList lines;
    lines << QStringLiteral("update lib_tiaoma set tm_yydate=tm_yydate");
    if (choices.initialRegistrationDate)
        lines << QStringLiteral(",tm_initdate='") + d + QLatin1Char('\'');
    if (choices.shelvingDate)
        lines << QStringLiteral(",tm_logdate='") + d + QLatin1Char('\'');
    lines << QStringLiteral("where tm_code=") + code;
    if (!choices.allCopies)
        lines << QStringLiteral("and tm_barcode=?");
    return lines;
}

QList<JournalEntry> CorrectionWriter::entriesFor(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                                                 QList<int> &entryItem)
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
    const QHash<QString, StoredValue> catalogueDates = ReadStoredCatalogueDates(m_query, codes);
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
            for (StoredCopy &c : ReadStoredCopies(m_query, someCodes, w, barcodes)) {
                JournalCopyRow r;
                r.barcode = std::move(c.barcode);
                r.initialRegistrationDate = std::move(c.initialRegistrationDate);
                r.shelvingDate = std::move(c.shelvingDate);
                copyRows[KeyValue(c.bookCode)].append(std::move(r));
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
        if (choices.catalogueDate) {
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
            for (JournalCopyRow &r : e.rows) {
                if (choices.initialRegistrationDate)
                    r.writtenInitialRegistrationDate = written;
                if (choices.shelvingDate)
                    r.writtenShelvingDate = written;
            }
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
    if (choices.catalogueDate) {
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

    QList<JournalEntry> entries;
    QList<int> entryItem;
    try {
        journal->open();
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
            RaiseWritten(QStringLiteral("没有写入任何日期。"), err.message());
        }
        for (const JournalEntry &e : std::as_const(entries))
            m_log.made(e.id);
        ReachedStep(WriteStep::JournalWritten);
    }
    for (qsizetype k = 0; k < entries.size(); ++k)
        items[entryItem.at(k)].entryId = entries.at(k).id;

    // The statements, record by record, as F5 runs them.
    for (int i = 0; i < items.size(); ++i) {
        GroupItem &item = items[i];
        if (item.entryId == 0) {
            finish(i);
            continue;
        }
        if (cancel && cancel->load()) {
            // Journaled, never run: the entry says so.
            QStringList unrecorded;
            const QString why = QStringLiteral("批量修改已取消，这一条没有执行。");
            if (choices.catalogueDate)
                m_log.recordStep(item.entryId, true, StepState::Failed, why, unrecorded);
            if (copies)
                m_log.recordStep(item.entryId, false, StepState::Failed, why, unrecorded);
            item.message = why;
            continue;
        }
        try {
            runStatements(m_query, item.target, item.entryId, choices, date);
            item.written = true;
        } catch (const ZentorError &err) {
            item.message = err.message();
        }
        finish(i);
    }
}
