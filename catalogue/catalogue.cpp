/*
 * Finds the record behind a barcode, writes chosen dates to it and its copies, and takes such
 * corrections back. A lookup fills the current key, barcode and labels, and the writing methods
 * read these same fields, so they must be set before a statement is built. With a journal, each
 * change first reads the old values, stores an entry, runs its statements and then records how
 * each step ended; the group methods do this for many records with the entries stored together.
 * Taking back follows the same path from a plan that compares the journaled values with those in
 * the database now.
 */
#include "catalogue/catalogue.h"

#include "catalogue/journal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/bulkread.h"
#include "platform/database.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

#include <utility>

namespace {
const QString NothingWritten = QStringLiteral("nothing was written");
} // namespace

Catalogue::Catalogue(const QString &databaseName, QObject *parent)
    : QObject(parent)
    , qrTmp(QStringLiteral("qrTmp"), databaseName)
    , qrTiaoMa(QStringLiteral("qrTiaoMa"), databaseName)
    , m_journalQuery(QStringLiteral("qrJournal"), databaseName)
{
    qrTiaoMa.setSql(emptyCopyListStatement());
}

// Selects the same columns in the same order as copyListStatement(), so the copy query has one
// shape whether or not a record is shown.
QStringList Catalogue::emptyCopyListStatement()
{
    return {QStringLiteral("select tm_barcode,tm_mark,cf_place,tm_logdate,tm_initdate"),
            QStringLiteral("from lib_tiaoma,lib_cunfang"), QStringLiteral("where tm_code<0 and tm_place=cf_id")};
}

// The barcode is bound, not written into the text. The record is chosen by a subquery and not by a
// join, so it comes back once even when several of its copies carry the barcode.
QStringList Catalogue::catalogueQueryStatement()
{
    return {QStringLiteral("select bm_code,bm_name,bm_bookno,bm_bookid,bm_author,bm_date from lib_bianma"),
            QStringLiteral("where bm_code in (select tm_code from lib_tiaoma where tm_barcode=?)")};
}

// The key becomes part of the statement text, so callers must have checked it with
// isPlainNumber(). The join lists only copies whose tm_place is found in lib_cunfang; the
// statements that write dates use lib_tiaoma alone and do not depend on that match.
QStringList Catalogue::copyListStatement(const QString &bookCode)
{
    return {QStringLiteral("select tm_barcode,tm_mark,cf_place,tm_logdate,tm_initdate "),
            QStringLiteral("from lib_tiaoma,lib_cunfang "),
            QStringLiteral("where tm_code=") + bookCode + QStringLiteral(" and tm_place=cf_id")};
}

// Accepts an optional minus, at least one digit, and optionally a point with at least one digit
// after it. So "42" and "-12.50" pass, while "", "-", "12.", ".5", "+3", "1e5" and "42 " do not.
// Digits are compared as ASCII characters, since the text goes unquoted into statements and a
// digit of another script must not get through.
bool Catalogue::isPlainNumber(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && text.at(i) == QLatin1Char('-'))
        ++i;
    const qsizetype intStart = i;
    while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))
        ++i;
    if (i == intStart)
        return false;
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        const qsizetype fracStart = i;
        while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))
            ++i;
        if (i == fracStart)
            return false;
    }
    return i == n;
}

// Every statement builder that uses the current key goes through here, so a bad key throws before
// any text reaches the database. The consequence completes the message with what was not done.
QString Catalogue::checkedBookCode(const QString &consequence) const
{
    if (!isPlainNumber(CurBookCode)) {
        throw ZentorError(QStringLiteral("The record key '%1' is not a number; %2").arg(CurBookCode, consequence),
                          ZentorError::Kind::Database);
    }
    return CurBookCode;
}

QString Catalogue::barcodeOf(const QString &typed)
{
    const QString folded = FoldFullWidth(typed);
    // Blanks, and the invisible characters that a pasted or scanned code may
    // carry: no-break space, zero-width space, byte-order mark.
    const auto isBlank = [](QChar c) {
        return c.unicode() <= 32 || c.unicode() == 0x00A0 || c.unicode() == 0x200B || c.unicode() == 0xFEFF;
    };
    // Only the ends are trimmed: "  12 34 " gives "12 34". The second loop stops at b, so a text
    // of nothing but blanks gives an empty string and not a negative length.
    qsizetype b = 0, e = folded.size();
    while (b < e && isBlank(folded.at(b)))
        ++b;
    while (e > b && isBlank(folded.at(e - 1)))
        --e;
    return folded.mid(b, e - b);
}

bool Catalogue::find(const QString &barcodeText)
{
    // A blank display first: whatever the previous lookup showed is gone even
    // when this one finds nothing or fails.
    clearDisplay();
    const QString barcode = barcodeOf(barcodeText);
    openCatalogueQuery(barcode);
    return showFound(barcode);
}

bool Catalogue::refresh()
{
    if (!hasRecord())
        return false;
    // The barcode is copied because clearDisplay() empties CurBarcode. Unlike find(), the query
    // opens before the display is cleared: if it throws, the record shown so far stays. If the
    // record is no longer found, the display ends up empty and the result is false.
    const QString barcode = CurBarcode;
    openCatalogueQuery(barcode);
    clearDisplay();
    return showFound(barcode);
}

void Catalogue::warmUp()
{
    // The flag is set before the statements run, so they are tried at most once even if they fail,
    // and not at all after a real lookup. Separate query objects are used so that the ones behind
    // the display are left as they are.
    if (std::exchange(m_statementsRan, true))
        return;
    try {
        Query records(qrTmp.name(), qrTmp.databaseName());
        records.setSql(catalogueQueryStatement());
        records.addParam(QString());
        records.open();
        records.close();
        Query copies(qrTiaoMa.name(), qrTiaoMa.databaseName());
        copies.setSql(emptyCopyListStatement());
        copies.open();
        copies.close();
    } catch (const ZentorError &) {
        // Whatever stands in the way stands in the lookup's way too, which
        // reports it.
    }
}

void Catalogue::openCatalogueQuery(const QString &barcode)
{
    m_statementsRan = true;
    qrTmp.setSql(catalogueQueryStatement());
    // Drops the barcode of the previous lookup, so that exactly one value stands for the one
    // placeholder.
    qrTmp.clearParams();
    qrTmp.addParam(barcode);
    qrTmp.open();
}

void Catalogue::clearDisplay()
{
    // The copy list is closed before the query it was opened from.
    m_copies.close();
    qrTiaoMa.close();
    for (QString &l : labels)
        l.clear();
    CurBookCode.clear();
    CurBarcode.clear();
}

bool Catalogue::showFound(const QString &barcode)
{
    if (qrTmp.eof()) {
        qrTmp.close();
        return false;
    }

    // The fields are filled before the key is checked. When that check throws, the record's labels
    // are already in place and only its copies are missing.
    CurBarcode = barcode;
    const QString code = TrimText(qrTmp.fieldText(QStringLiteral("bm_code")));
    CurBookCode = code;
    labels[Title] = TrimText(qrTmp.fieldText(QStringLiteral("bm_name")));
    labels[Isbn] = TrimText(qrTmp.fieldText(QStringLiteral("bm_bookid")));
    labels[CallNumber] = TrimText(qrTmp.fieldText(QStringLiteral("bm_bookno")));
    labels[Author] = TrimText(qrTmp.fieldText(QStringLiteral("bm_author")));
    // A record without a cataloguing date shows nothing rather than a made-up day.
    labels[CatalogueDate] = DateText(qrTmp.fieldDateTime(QStringLiteral("bm_date")).date());

    // The key goes into the statement text: it must be a plain number.
    checkedBookCode(QStringLiteral("its copies were not looked up"));
    qrTiaoMa.setSql(copyListStatement(CurBookCode));
    qrTiaoMa.open();
    m_copies.open(qrTiaoMa);
    return true;
}

QStringList Catalogue::catalogueDateStatement(const QDate &date) const
{
    return {QStringLiteral("update lib_bianma set bm_date='") + DateText(date) + QLatin1Char('\''),
            QStringLiteral("where bm_code=") + checkedBookCode(NothingWritten)};
}

QStringList Catalogue::copyDateStatement(const DateChoices &choices, const QDate &date) const
{
    const QString code = checkedBookCode(NothingWritten);
    const QString d = DateText(date);
    QStringList lines;
    // Setting tm_yydate to itself changes no value; it gives the set list a first item, so each
    // chosen date can be added with a leading comma. With only the shelving date chosen, the list
    // is "tm_yydate=tm_yydate" followed by ",tm_logdate='...'".
    lines << QStringLiteral("update lib_tiaoma set tm_yydate=tm_yydate");
    if (choices.initialRegistrationDate)
        lines << QStringLiteral(",tm_initdate='") + d + QLatin1Char('\'');
    if (choices.shelvingDate)
        lines << QStringLiteral(",tm_logdate='") + d + QLatin1Char('\'');
    lines << QStringLiteral("where tm_code=") + code;
    // This placeholder appears exactly when runCopyDateStatement() binds CurBarcode; the two
    // conditions must change together.
    if (!choices.allCopies)
        lines << QStringLiteral("and tm_barcode=?");
    return lines;
}

QString Catalogue::journalScope() const
{
    // A shared journal belongs to the database itself, so its entries are not narrowed by data
    // source. A journal that is not shared may hold entries of several sources and is narrowed to
    // the one connected now.
    return m_journal && m_journal->isShared() ? QString() : dataSource();
}

QString Catalogue::dataSource() const
{
    const Database *db = Database::find(qrTmp.databaseName());
    return db ? db->aliasName() : QString();
}

namespace {

// The choice of all copies alone does not count: it says which rows are meant, but without one of
// the two dates there is nothing to write to them.
bool copiesChosen(const DateChoices &c)
{
    return c.initialRegistrationDate || c.shelvingDate;
}

// The expression that reads a date column's value exactly on this connection.
QString exact(const Query &q, const char *column)
{
    // The alias gives the expression its plain column name back, so callers read the field under
    // the same name whatever exactText() wraps around it. Without a registered database the column
    // is read as it is.
    const QString c = QLatin1String(column);
    const Database *db = Database::find(q.databaseName());
    return (db ? db->exactText(c) : c) + QStringLiteral(" as ") + c;
}

// Unless all copies are meant, the text ends in a placeholder for the barcode. The caller must
// then bind the barcode ahead of the values of any condition it adds after these lines.
QStringList copyRowsWhere(const QString &code, bool allCopies)
{
    QStringList lines{QStringLiteral("where tm_code=") + code};
    if (!allCopies)
        lines << QStringLiteral("and tm_barcode=?");
    return lines;
}

// Sets the text and the values in placeholder order but does not run anything; the caller follows
// with open() for a read or execSql() for a write.
void runWithParams(Query &q, const QStringList &lines, const QStringList &params)
{
    q.setSql(lines);
    q.clearParams();
    for (const QString &p : params)
        q.addParam(p);
}

// The statement must name its count "n". A result without a row counts as 0.
int countOf(Query &q, const QStringList &lines, const QStringList &params)
{
    runWithParams(q, lines, params);
    q.open();
    const int n = q.eof() ? 0 : q.fieldText(QStringLiteral("n")).toInt();
    q.close();
    return n;
}

// The copy rows of the record `code` (the scanned copy's only, unless
// `allCopies`), exactly as stored; with `condition`, only those meeting it.
QList<JournalCopyRow> readCopyRows(Query &q, const QString &code, bool allCopies, const QString &barcode,
                                   const QString &condition = {}, const QStringList &conditionParams = {})
{
    QStringList lines{QStringLiteral("select tm_barcode,") + exact(q, "tm_initdate") + QLatin1Char(',')
                      + exact(q, "tm_logdate") + QStringLiteral(" from lib_tiaoma")};
    lines << copyRowsWhere(code, allCopies);
    QStringList params;
    if (!allCopies)
        params << barcode;
    if (!condition.isEmpty()) {
        lines << QStringLiteral("and ") + condition;
        params << conditionParams;
    }
    QList<JournalCopyRow> rows;
    // A record may have a hundred thousand copies: read a block of rows at
    // a time. The three columns are texts (the dates as exactText gives
    // them); a driver that describes one otherwise gets the query's reading.
    {
        BulkCursor bulk;
        bulk.open(q.name(), q.databaseName(), lines, params);
        const int columns[] = {bulk.columnIndex(QStringLiteral("tm_barcode")),
                               bulk.columnIndex(QStringLiteral("tm_initdate")),
                               bulk.columnIndex(QStringLiteral("tm_logdate"))};
        // The block read is used only if all three columns were found and are character columns.
        // Otherwise the cursor's scope ends first, and the same statement runs again through the
        // query.
        bool texts = true;
        for (int c : columns)
            texts = texts && c >= 0 && CopyList::isCharacterKind(bulk.columnType(c));
        if (texts) {
            const auto value = [&bulk](int row, int column) -> StoredValue {
                // A null is kept as no value, apart from an empty text, because a take-back must
                // be able to put either of them back.
                if (bulk.isNull(row, column))
                    return std::nullopt;
                return bulk.text(row, column);
            };
            while (bulk.fetch()) {
                // After a restart the rows come again from the beginning, so those gathered so far
                // are dropped; keeping them would list copies twice in the journal.
                if (bulk.restarted())
                    rows.clear();
                for (int i = 0; i < bulk.rows(); ++i) {
                    JournalCopyRow r;
                    r.barcode = bulk.text(i, columns[0]);
                    r.initialRegistrationDate = value(i, columns[1]);
                    r.shelvingDate = value(i, columns[2]);
                    rows.append(std::move(r));
                }
            }
            return rows;
        }
    }
    runWithParams(q, lines, params);
    q.open();
    while (!q.eof()) {
        JournalCopyRow r;
        r.barcode = q.fieldText(QStringLiteral("tm_barcode"));
        r.initialRegistrationDate = StoredValueOf(q.fieldValue(QStringLiteral("tm_initdate")));
        r.shelvingDate = StoredValueOf(q.fieldValue(QStringLiteral("tm_logdate")));
        rows.append(std::move(r));
        q.next();
    }
    q.close();
    return rows;
}

// The record's cataloguing date exactly as stored; no value at all when the
// record is gone.
std::optional<StoredValue> readCatalogueDate(Query &q, const QString &code)
{
    runWithParams(q,
                  {QStringLiteral("select ") + exact(q, "bm_date") + QStringLiteral(" from lib_bianma"),
                   QStringLiteral("where bm_code=") + code},
                  {});
    q.open();
    // The outer optional says whether a row came, the inner one whether its date is null. A record
    // without a date therefore gives a set outer value that holds nothing, which callers must not
    // take for a missing record.
    std::optional<StoredValue> v;
    if (!q.eof())
        v = StoredValueOf(q.fieldValue(QStringLiteral("bm_date")));
    q.close();
    return v;
}

bool recordExists(Query &q, const QString &code)
{
    return countOf(q, {QStringLiteral("select count(*) as n from lib_bianma"), QStringLiteral("where bm_code=") + code},
                   {})
           > 0;
}

bool copiesExist(Query &q, const QString &code, bool allCopies, const QString &barcode)
{
    QStringList lines{QStringLiteral("select count(*) as n from lib_tiaoma")};
    lines << copyRowsWhere(code, allCopies);
    return countOf(q, lines, allCopies ? QStringList() : QStringList{barcode}) > 0;
}

const QString RecordGone = QStringLiteral("该记录已不存在（可能已被他人删除），没有写入任何日期。");

// Statements name at most this many barcodes each.
constexpr qsizetype BarcodesPerStatement = 500;

// "tm_barcode in (?,?,...)" for `count` barcodes.
QString barcodeInList(qsizetype count)
{
    // A count of 3 gives "tm_barcode in (?,?,?)". The count must be at least 1, since an empty
    // list is not valid SQL on every server.
    return QStringLiteral("tm_barcode in (") + QStringList(count, QStringLiteral("?")).join(QLatin1Char(','))
           + QLatin1Char(')');
}

// What taking an entry back is called, by the kind of entry it makes.
QString takeBackWord(EntryKind kind)
{
    return kind == EntryKind::Undo ? QStringLiteral("撤销") : QStringLiteral("重做");
}

// An error whose first line says what a correction wrote, then the cause.
[[noreturn]] void raiseWritten(const QString &written, const QString &cause)
{
    throw ZentorError(cause.isEmpty() ? written : written + QLatin1Char('\n') + cause, ZentorError::Kind::Database);
}

} // namespace

// Stores the old values in a journal entry with its steps pending before runStatements() changes
// anything, so an interruption between the two still leaves them on record. Without a journal the
// id stays 0 and the statements run unrecorded. Does nothing when no record is shown.
void Catalogue::writeDates(const DateChoices &choices, const QDate &date)
{
    if (!hasRecord())
        return;
    const QString code = checkedBookCode(NothingWritten);
    const bool copies = copiesChosen(choices);
    const bool journaled = m_journal != nullptr;
    JournalEntry e;
    qint64 id = 0;
    bool recordGone = false;
    if (journaled) {
        // No statement at all, not even a read, when the journal can't be
        // opened; what the statements are about to replace, read exactly.
        try {
            m_journal->open();
            e.osUser = OperatingSystemUser();
            e.dataSource = dataSource();
            e.bookCode = code;
            e.barcode = CurBarcode;
            e.title = labels[Title];
            e.newDate = date;
            e.choices = choices;
            e.batch = m_batch;
            const std::optional<StoredValue> cat = readCatalogueDate(m_journalQuery, code);
            // Only noted here and raised after the try block, because the catch below would put a
            // second "nothing was written" text around the message.
            recordGone = !cat;
            if (!recordGone) {
                if (choices.catalogueDate) {
                    e.oldCatalogueDate = *cat;
                    e.newCatalogueDate = DateText(date);
                    e.catalogueStep = StepState::Pending;
                }
                if (copies) {
                    e.rows = readCopyRows(m_journalQuery, code, choices.allCopies, CurBarcode);
                    const StoredValue written = DateText(date);
                    // Each row keeps what it held and what it is about to hold. A date that is not
                    // chosen gets no written value, so the entry tells an untouched column from
                    // one set to the new date.
                    for (JournalCopyRow &r : e.rows) {
                        if (choices.initialRegistrationDate)
                            r.writtenInitialRegistrationDate = written;
                        if (choices.shelvingDate)
                            r.writtenShelvingDate = written;
                    }
                    e.copyRowCount = int(e.rows.size());
                    e.copyStep = StepState::Pending;
                }
                id = m_journal->add(e);
            }
        } catch (const ZentorError &err) {
            raiseWritten(QStringLiteral("没有写入任何日期。"), err.message());
        }
        if (recordGone)
            raiseWritten(RecordGone, {});
        m_thisRun.append(id);
        reached(WriteStep::JournalWritten);
    }
    runStatements(id, choices, date);
}

// Writes the cataloguing date first and the copies second, each as a statement of its own with no
// transaction around both. If the first fails, the second does not run; if the second fails, the
// first stays written and the error says so. An id of 0 means there is no entry to record steps
// in. The current key and barcode must already be those of the record meant.
void Catalogue::runStatements(qint64 id, const DateChoices &choices, const QDate &date)
{
    const QString code = checkedBookCode(NothingWritten);
    const bool copies = copiesChosen(choices);
    const bool journaled = id != 0;

    // Outcomes that could not be recorded: the statements go on regardless.
    QStringList unrecorded;
    auto record = [&](bool catalogueStep, StepState state, const QString &message = {}) {
        if (journaled)
            recordStep(id, catalogueStep, state, message, unrecorded);
    };

    bool catalogueWritten = false;
    if (choices.catalogueDate) {
        int changed = 0;
        try {
            changed = runCatalogueDateStatement(date);
        } catch (const ZentorError &err) {
            record(true, StepState::Failed, err.message());
            // The copy statement does not run after a failed one.
            if (copies)
                record(false, StepState::Failed);
            raiseWritten(QStringLiteral("没有写入任何日期：编目日期没能写入，复本日期没有修改。"), err.message());
        }
        // A count of zero alone is no failure: only when a second look finds the record gone does
        // the step fail. If the record is still there, the date counts as written.
        if (changed == 0 && !recordExists(qrTmp, code)) {
            record(true, StepState::Failed, RecordGone);
            if (copies)
                record(false, StepState::Failed);
            raiseWritten(RecordGone, {});
        }
        catalogueWritten = true;
        reached(WriteStep::CatalogueWritten);
        record(true, StepState::Applied);
        reached(WriteStep::CatalogueRecorded);
    }
    if (copies) {
        int changed = 0;
        try {
            changed = runCopyDateStatement(choices, date);
        } catch (const ZentorError &err) {
            record(false, StepState::Failed, err.message());
            // The first line of the message depends on whether the cataloguing date was written
            // before, so the reader learns exactly what is in the database now.
            raiseWritten(catalogueWritten ? QStringLiteral("编目日期已写入，复本日期没能写入。")
                                          : QStringLiteral("没有写入任何日期：复本日期没能写入。"),
                         err.message());
        }
        // The same second look as for the record, narrowed to the scanned barcode when only that
        // copy was meant.
        if (changed == 0 && !copiesExist(qrTmp, code, choices.allCopies, CurBarcode)) {
            const QString gone =
                choices.allCopies
                    ? QStringLiteral("该记录的复本已不存在（可能已被他人删除）")
                    : QStringLiteral("条码 %1 的复本已不存在（可能已被他人删除）").arg(TrimText(CurBarcode));
            record(false, StepState::Failed, gone);
            raiseWritten(catalogueWritten
                             ? QStringLiteral("编目日期已写入；") + gone + QStringLiteral("，复本日期没有写入。")
                             : gone + QStringLiteral("，没有写入任何日期。"),
                         {});
        }
        reached(WriteStep::CopiesWritten);
        record(false, StepState::Applied);
        reached(WriteStep::CopiesRecorded);
    }
    // Raised last, when all chosen dates are in the database, so a journal that cannot take the
    // outcome does not keep a date from being written. Only the first cause is quoted.
    if (!unrecorded.isEmpty()) {
        raiseWritten(QStringLiteral("所选日期已全部写入，但修改记录没能记下这一结果（撤销时将按数据库中的现值判断）。"),
                     unrecorded.first());
    }
}

// Puts the given record in place of the display without looking it up, then writes as for a record
// that was found. The caller vouches that key and barcode belong together. The display is cleared
// first, so that no label of the previous record stays beside the new title.
void Catalogue::writeDatesFor(const QString &bookCode, const QString &barcode, const QString &title,
                              const DateChoices &choices, const QDate &date)
{
    clearDisplay();
    CurBookCode = bookCode;
    CurBarcode = barcode;
    labels[Title] = title;
    writeDates(choices, date);
}

// Works in three passes: read the old values of all records, store all entries together, then run
// each record's statements. An error in the first two passes is thrown for the whole group, as
// nothing has been written yet. In the last pass it stays on its item and the rest go on.
void Catalogue::writeGroup(QList<GroupItem> &items, const DateChoices &choices, const QDate &date,
                           const std::atomic<bool> *cancel, const std::function<void(int)> &done)
{
    // Here the journal is required, unlike in writeDates(): the last pass recognises the items to
    // run by their entry id, and an id of 0 means nothing is to be run.
    if (!m_journal)
        throw ZentorError(QStringLiteral("没有打开修改记录，没有写入任何日期。"));
    const bool copies = copiesChosen(choices);
    const Database *db = Database::find(m_journalQuery.databaseName());
    auto exactOf = [db](const char *column) {
        const QString c = QLatin1String(column);
        return (db ? db->exactText(c) : c) + QStringLiteral(" as ") + c;
    };
    auto finish = [&](int i) {
        items[i].reached = true;
        if (done)
            done(i);
    };

    // The values the statements will replace, read exactly, for all at once.
    QStringList codes;
    QSet<QString> codeSet;
    for (GroupItem &item : items) {
        if (!isPlainNumber(item.bookCode)) {
            // The message also serves as the mark that leaves this item out when the entries are
            // built, so items must come in with an empty message.
            item.message = QStringLiteral("记录号“%1”不是数字，没有写入任何日期。").arg(item.bookCode);
            continue;
        }
        // Several items may name the same record, for instance when two of its copies are listed.
        // Keys 7, 9 and 7 are asked for as "7,9".
        if (!codeSet.contains(item.bookCode)) {
            codeSet.insert(item.bookCode);
            codes << item.bookCode;
        }
    }
    QHash<QString, StoredValue> catalogueDates;
    QHash<QString, QList<JournalCopyRow>> copyRows;
    try {
        m_journal->open();
        // With 1100 different keys this makes three rounds, of 500, 500 and 100 keys.
        for (qsizetype at = 0; at < codes.size(); at += BarcodesPerStatement) {
            const QString in = codes.mid(at, BarcodesPerStatement).join(QLatin1Char(','));
            runWithParams(m_journalQuery,
                          {QStringLiteral("select bm_code,") + exactOf("bm_date") + QStringLiteral(" from lib_bianma"),
                           QStringLiteral("where bm_code in (") + in + QLatin1Char(')')},
                          {});
            // The results are filed under the trimmed key and later looked up by the item's key as
            // given. Both must be spelled alike, or the record is taken for one that is gone.
            for (m_journalQuery.open(); !m_journalQuery.eof(); m_journalQuery.next())
                catalogueDates.insert(TrimText(m_journalQuery.fieldText(QStringLiteral("bm_code"))),
                                      StoredValueOf(m_journalQuery.fieldValue(QStringLiteral("bm_date"))));
            m_journalQuery.close();
            if (!copies)
                continue;
            QStringList lines{QStringLiteral("select tm_code,tm_barcode,") + exactOf("tm_initdate") + QLatin1Char(',')
                                  + exactOf("tm_logdate") + QStringLiteral(" from lib_tiaoma"),
                              QStringLiteral("where tm_code in (") + in + QLatin1Char(')')};
            QStringList params;
            if (!choices.allCopies) {
                // Collects the barcodes of the items whose records are in this block, each once.
                // The statement joins a list of keys to a list of barcodes without pairing them,
                // so a record may return rows for more than one item; they are told apart when the
                // entries are built.
                QSet<QString> asked;
                for (const GroupItem &item : std::as_const(items))
                    if (codes.mid(at, BarcodesPerStatement).contains(item.bookCode) && !asked.contains(item.barcode)) {
                        asked.insert(item.barcode);
                        params << item.barcode;
                    }
                lines << QStringLiteral("and ") + barcodeInList(params.size());
            }
            runWithParams(m_journalQuery, lines, params);
            for (m_journalQuery.open(); !m_journalQuery.eof(); m_journalQuery.next()) {
                JournalCopyRow r;
                r.barcode = m_journalQuery.fieldText(QStringLiteral("tm_barcode"));
                r.initialRegistrationDate = StoredValueOf(m_journalQuery.fieldValue(QStringLiteral("tm_initdate")));
                r.shelvingDate = StoredValueOf(m_journalQuery.fieldValue(QStringLiteral("tm_logdate")));
                copyRows[TrimText(m_journalQuery.fieldText(QStringLiteral("tm_code")))].append(std::move(r));
            }
            m_journalQuery.close();
        }
    } catch (const ZentorError &err) {
        // The query may have failed halfway through its rows, so it is closed before the error
        // goes on to the caller.
        m_journalQuery.close();
        raiseWritten(QStringLiteral("没有写入任何日期。"), err.message());
    }

    // The entries, stored together before any statement runs.
    const QString who = OperatingSystemUser();
    const QString source = dataSource();
    const StoredValue written = DateText(date);
    QList<JournalEntry> entries;
    // For each entry, the index of its item, needed because items left out have no entry. If item
    // 1 of four is left out, this holds 0, 2, 3.
    QList<int> entryItem;
    entries.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        GroupItem &item = items[i];
        if (!item.message.isEmpty())
            continue;
        // Every valid key was asked for, so a key without a result means the record does not
        // exist.
        const auto cat = catalogueDates.constFind(item.bookCode);
        if (cat == catalogueDates.cend()) {
            item.message = RecordGone;
            continue;
        }
        JournalEntry e;
        e.osUser = who;
        e.dataSource = source;
        e.bookCode = item.bookCode;
        e.barcode = item.barcode;
        e.title = item.title;
        e.newDate = date;
        e.choices = choices;
        e.batch = m_batch;
        if (choices.catalogueDate) {
            e.oldCatalogueDate = *cat;
            e.newCatalogueDate = written;
            e.catalogueStep = StepState::Pending;
        }
        if (copies) {
            const QList<JournalCopyRow> rows = copyRows.value(item.bookCode);
            if (choices.allCopies) {
                e.rows = rows;
            } else {
                // The scanned copy, as the database compared it.
                for (const JournalCopyRow &r : rows)
                    if (TrimText(r.barcode) == TrimText(item.barcode))
                        e.rows << r;
                // Tried only when no barcode matches exactly: a server that ignores case returns
                // "AB12" for a typed "ab12", and that row is the one the statement will change.
                if (e.rows.isEmpty())
                    for (const JournalCopyRow &r : rows)
                        if (TrimText(r.barcode).compare(TrimText(item.barcode), Qt::CaseInsensitive) == 0)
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
    // The pointers are taken only now that no entry will be appended, since growing the list could
    // move the entries. addGroup() works through them, and the ids are read from the same entries
    // below.
    QList<JournalEntry *> group;
    group.reserve(entries.size());
    for (JournalEntry &e : entries)
        group << &e;
    if (!group.isEmpty()) {
        try {
            m_journal->addGroup(group);
        } catch (const ZentorError &err) {
            raiseWritten(QStringLiteral("没有写入任何日期。"), err.message());
        }
        for (const JournalEntry &e : std::as_const(entries))
            m_thisRun.append(e.id);
        reached(WriteStep::JournalWritten);
    }
    for (qsizetype k = 0; k < entries.size(); ++k)
        items[entryItem.at(k)].entryId = entries.at(k).id;

    // The statements, record by record, as F5 runs them.
    for (int i = 0; i < items.size(); ++i) {
        GroupItem &item = items[i];
        // No entry means the item was left out earlier and its message says why. It is still
        // reported, so the caller's count reaches every such item.
        if (item.entryId == 0) {
            finish(i);
            continue;
        }
        // The loop goes on after a cancel, so that each remaining entry is closed as failed and
        // none is left pending. These items are neither marked as reached nor reported through
        // `done`, which tells them apart from items that were tried.
        if (cancel && cancel->load()) {
            // Journaled, never run: the entry says so.
            QStringList unrecorded;
            const QString why = QStringLiteral("批量修改已取消，这一条没有执行。");
            if (choices.catalogueDate)
                recordStep(item.entryId, true, StepState::Failed, why, unrecorded);
            if (copies)
                recordStep(item.entryId, false, StepState::Failed, why, unrecorded);
            item.message = why;
            continue;
        }
        // The statement builders and the error texts read the current key and barcode, so each
        // item takes its place in these fields before it runs.
        clearDisplay();
        CurBookCode = item.bookCode;
        CurBarcode = item.barcode;
        labels[Title] = item.title;
        try {
            runStatements(item.entryId, choices, date);
            // Set only when runStatements() returned normally. If the dates went in but their
            // outcome could not be recorded, it throws as well, and the item carries that message
            // instead.
            item.written = true;
        } catch (const ZentorError &err) {
            item.message = err.message();
        }
        finish(i);
    }
    clearDisplay();
}

// Collects a journal failure instead of throwing it. The caller is in the middle of its statements
// and must be able to finish them; it raises what was collected at the end.
void Catalogue::recordStep(qint64 id, bool catalogueStep, StepState state, const QString &message,
                           QStringList &unrecorded)
{
    try {
        if (catalogueStep)
            m_journal->setCatalogueStep(id, state, message);
        else
            m_journal->setCopyStep(id, state, message);
    } catch (const ZentorError &err) {
        unrecorded << err.message();
    }
}

int Catalogue::runCatalogueDateStatement(const QDate &date)
{
    qrTmp.setSql(catalogueDateStatement(date));
    qrTmp.clearParams();
    qrTmp.execSql();
    const int n = qrTmp.rowsAffected();
    qrTmp.close();
    return n;
}

int Catalogue::runCopyDateStatement(const DateChoices &choices, const QDate &date)
{
    qrTmp.setSql(copyDateStatement(choices, date));
    qrTmp.clearParams();
    // Bound under the same condition that puts the placeholder into copyDateStatement().
    if (!choices.allCopies)
        qrTmp.addParam(CurBarcode);
    qrTmp.execSql();
    const int n = qrTmp.rowsAffected();
    qrTmp.close();
    return n;
}

std::optional<qint64> Catalogue::latestUndoable() const
{
    if (!m_journal)
        return std::nullopt;
    const std::optional<JournalEntry> e = m_journal->latestUndoable(journalScope());
    if (!e)
        return std::nullopt;
    return e->id;
}

std::optional<qint64> Catalogue::latestOfThisRun(bool undo) const
{
    if (!m_journal)
        return std::nullopt;
    // Goes from the newest entry of this run to the oldest and reads each one again, since it may
    // have been taken back meanwhile. If correction 5 was taken back by undo 6, a search for
    // corrections passes over 5 because its undoneBy is 6, and a search for undos finds 6.
    for (qsizetype i = m_thisRun.size() - 1; i >= 0; --i) {
        const JournalEntry e = m_journal->entry(m_thisRun.at(i), false);
        if (e.isUndo() == undo && e.undoneBy == 0 && e.wroteSomething())
            return e.id;
    }
    return std::nullopt;
}

CurrentValues Catalogue::currentValues(const JournalEntry &t)
{
    CurrentValues now;
    const QString code = t.bookCode;
    // What later corrections still in effect wrote stays, whatever it holds.
    AddLaterWrites(t, m_journal->laterWriters(journalScope(), t.bookCode, t.id), now);
    const std::optional<StoredValue> cat = readCatalogueDate(m_journalQuery, code);
    // A null date and a missing record both leave catalogueDate without a value; this flag is what
    // tells them apart.
    now.recordFound = cat.has_value();
    now.catalogueDate = cat.value_or(StoredValue());
    if (!(t.choices.initialRegistrationDate || t.choices.shelvingDate))
        return now;
    // Usually nothing changed since: the rows that no longer hold the
    // written date are read, and the others counted. When the count doesn't
    // match the journal's rows, every row is read.
    if (WritesOneDate(t)) {
        QStringList params;
        const StoredValue written = DateText(t.newDate);
        QStringList differs, holds;
        const std::pair<QString, bool> columns[] = {{QStringLiteral("tm_initdate"), t.choices.initialRegistrationDate},
                                                    {QStringLiteral("tm_logdate"), t.choices.shelvingDate}};
        for (const auto &[c, chosen] : columns) {
            if (!chosen)
                continue;
            // The null test is needed because comparing null with <> is not true in SQL, and a row
            // whose date was emptied would be missed. A row is read if either chosen date differs
            // and counted if all chosen dates match: of 100 journaled rows with 3 changed since, 3
            // are read and 97 counted.
            differs << c + QStringLiteral(" is null or ") + c + QStringLiteral("<>") + StoredValueSql(written, params);
            holds << StoredValueCondition(c, written, params);
        }
        now.differingOnly = true;
        now.copies = readCopyRows(m_journalQuery, code, t.choices.allCopies, t.barcode,
                                  QLatin1Char('(') + differs.join(QStringLiteral(" or ")) + QLatin1Char(')'), params);
        QStringList lines{QStringLiteral("select count(*) as n from lib_tiaoma")};
        lines << copyRowsWhere(code, t.choices.allCopies)
              << QStringLiteral("and ") + holds.join(QStringLiteral(" and "));
        QStringList countParams;
        if (!t.choices.allCopies)
            countParams << t.barcode;
        now.holdingCount = countOf(m_journalQuery, lines, countParams + params);
        if (DifferingReadSuffices(t, now))
            return now;
    }
    // The short read did not account for the journaled rows, so its results are replaced whole.
    // The count goes back to zero, as it has no meaning beside a full list of rows.
    now.differingOnly = false;
    now.holdingCount = 0;
    now.copies = readCopyRows(m_journalQuery, code, t.choices.allCopies, t.barcode);
    return now;
}

// Reads only. The methods that write work out a plan of their own at that moment, so a plan shown
// earlier may be out of date without harm.
TakeBackPlan Catalogue::planTakeBack(qint64 id)
{
    const JournalEntry t = takeBackTarget(id);
    return PlanTakeBack(t, currentValues(t));
}

// The common gate of planning and taking back: an entry that passes is not taken back yet, belongs
// to this database, wrote something and has a key that fits into statement text. Each refusal
// throws before anything is written, and its message names the entry by number.
JournalEntry Catalogue::takeBackTarget(qint64 id)
{
    if (!m_journal)
        throw ZentorError(QStringLiteral("没有打开修改记录，无法撤销。"));
    JournalEntry t = m_journal->entry(id, true);
    if (t.undoneBy != 0)
        throw ZentorError(t.isUndo() ? QStringLiteral("第%1号撤销已被第%2号重做过了。").arg(t.id).arg(t.undoneBy)
                                     : QStringLiteral("第%1号已被第%2号撤销过了。").arg(t.id).arg(t.undoneBy));
    // The shared journal is the database's own: any desk's entry of it is
    // about this database, whatever its desk calls the data source.
    if (!m_journal->isShared() && t.dataSource != dataSource())
        throw ZentorError(QStringLiteral("第%1号是在数据源 %2 上做的，现在连接的是 %3，不能在这里撤销。")
                              .arg(t.id)
                              .arg(t.dataSource, dataSource()));
    if (!t.wroteSomething())
        throw ZentorError(QStringLiteral("第%1号没有写入任何内容，无需撤销。").arg(t.id));
    // This key comes from the journal and not from a lookup, and carryOut() puts it into statement
    // text, so it is checked here as well.
    if (!isPlainNumber(t.bookCode))
        throw ZentorError(QStringLiteral("第%1号的记录号“%2”不是数字，没有写入任何内容。").arg(t.id).arg(t.bookCode),
                          ZentorError::Kind::Database);
    return t;
}

namespace {

// One statement of a take-back: the lines, its bound values, and the plan
// rows it writes (no list: every row of the record holding the values).
struct TakeBackStatement {
    QStringList lines;
    QStringList params;
    QList<int> rows;
    // False for a statement that names no barcode although it covers the whole record. It could
    // also reach rows outside the plan, so carryOut() compares its row count and rolls back on a
    // difference.
    bool listed = true;
};

} // namespace

// Stores the new entry first, then lets carryOut() run the statements, and at last records the
// outcome and links the two entries. An undo is itself an entry, so it can be taken back in the
// same way, which makes a redo.
TakeBackResult Catalogue::takeBack(qint64 id)
{
    TakeBackResult result;
    const JournalEntry t = takeBackTarget(id);
    result.plan = PlanTakeBack(t, currentValues(t));
    // Nothing would come back, and values were changed since: the entry stays
    // as it is, to be taken back once what was written after it is.
    if (result.plan.nothingCanComeBack())
        throw ZentorError(
            QStringLiteral("第%1号写入的日期之后都又被改动过，没有可以写回的日期；没有写入任何内容。").arg(t.id));
    result.barcode = t.barcode;
    result.title = t.title;
    JournalEntry u = result.plan.entryFor(t);
    u.batch = m_batch;
    const QString what = takeBackWord(u.kind);
    try {
        result.entryId = m_journal->add(u);
    } catch (const ZentorError &err) {
        raiseWritten(QStringLiteral("%1没有进行，没有写入任何日期。").arg(what), err.message());
    }
    m_thisRun.append(result.entryId);
    reached(WriteStep::JournalWritten);

    QStringList unrecorded;
    carryOut(result.plan, result.entryId, unrecorded);

    // What the statements found, and that the entry is taken back.
    JournalEntry done = result.plan.entryFor(t);
    // carryOut() may have changed what becomes of single rows, so the entry is built a second time
    // from the plan and given the id under which the first one was stored.
    done.id = result.entryId;
    try {
        m_journal->setOutcome(done);
        // Comes only after carryOut() has returned. When that throws, the target is not marked as
        // taken back and can be tried again.
        m_journal->setUndone(id, result.entryId);
    } catch (const ZentorError &err) {
        unrecorded << err.message();
    }
    if (!unrecorded.isEmpty())
        raiseWritten(QStringLiteral("%1已完成，但修改记录没能记下结果。").arg(what), unrecorded.first());
    return result;
}

// Plans every item first, stores the entries of those that can be taken back as one group, then
// carries them out in order. A refusal or a failed statement stays with its item. Only a failure
// to store the group is thrown, and at that point nothing has been written.
void Catalogue::takeBackGroup(QList<TakeBackItem> &items, const std::atomic<bool> *cancel,
                              const std::function<void(int)> &done)
{
    struct Planned {
        JournalEntry target;
        JournalEntry entry;
    };
    QList<Planned> planned;
    QList<int> plannedItem;
    for (int i = 0; i < items.size(); ++i) {
        TakeBackItem &item = items[i];
        try {
            Planned p;
            p.target = takeBackTarget(item.target);
            item.result.plan = PlanTakeBack(p.target, currentValues(p.target));
            if (item.result.plan.nothingCanComeBack())
                throw ZentorError(
                    QStringLiteral("第%1号写入的日期之后都又被改动过，没有可以写回的日期；没有写入任何内容。")
                        .arg(item.target));
            item.result.barcode = p.target.barcode;
            item.result.title = p.target.title;
            p.entry = item.result.plan.entryFor(p.target);
            p.entry.batch = m_batch;
            planned.append(std::move(p));
            plannedItem << i;
        } catch (const ZentorError &err) {
            item.message = err.message();
        }
    }
    if (!planned.isEmpty()) {
        // Pointers into the planned list, which no longer grows from here on; addGroup() sets the
        // ids that are read just below.
        QList<JournalEntry *> group;
        for (Planned &p : planned)
            group << &p.entry;
        try {
            m_journal->addGroup(group);
        } catch (const ZentorError &err) {
            raiseWritten(QStringLiteral("%1没有进行，没有写入任何日期。").arg(takeBackWord(planned.first().entry.kind)),
                         err.message());
        }
        for (const Planned &p : std::as_const(planned))
            m_thisRun.append(p.entry.id);
        reached(WriteStep::JournalWritten);
    }
    int k = 0;
    for (int i = 0; i < items.size(); ++i) {
        TakeBackItem &item = items[i];
        // k moves on only when the next planned index is this item. With plannedItem holding 0 and
        // 2, item 1 meets the value 2, is reported as refused, and k stays where it is for item 2.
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
            const QString why = QStringLiteral("批量撤销已取消，这一条没有执行。");
            // A step that was not part of this entry keeps its state; only steps that were due to
            // run are closed as failed.
            if (p.entry.catalogueStep != StepState::NotChosen)
                recordStep(p.entry.id, true, StepState::Failed, why, unrecorded);
            if (p.entry.copyStep != StepState::NotChosen)
                recordStep(p.entry.id, false, StepState::Failed, why, unrecorded);
            item.message = why;
            continue;
        }
        try {
            carryOut(item.result.plan, p.entry.id, unrecorded);
            JournalEntry outcome = item.result.plan.entryFor(p.target);
            outcome.id = p.entry.id;
            try {
                m_journal->setOutcome(outcome);
                m_journal->setUndone(item.target, p.entry.id);
            } catch (const ZentorError &err) {
                unrecorded << err.message();
            }
            // An item counts as done only if the journal has taken the outcome too. Otherwise the
            // dates may be back in the database, and the message says that only the record of it
            // is missing.
            if (unrecorded.isEmpty())
                item.done = true;
            else
                item.message = QStringLiteral("%1已完成，但修改记录没能记下结果。\n").arg(takeBackWord(p.entry.kind))
                               + unrecorded.first();
        } catch (const ZentorError &err) {
            item.message = err.message();
        }
        item.reached = true;
        if (done)
            done(i);
    }
}

// Writes a value back only where the database still holds the one the plan expects, by repeating
// that value in the where clause. What a statement did not change is read again, and its fate is
// corrected in the plan, from which the caller builds the final entry. The cataloguing date comes
// first, and if it fails the copies are not touched.
void Catalogue::carryOut(TakeBackPlan &p, qint64 entryId, QStringList &unrecorded)
{
    const QString code = p.bookCode;
    const QString what = takeBackWord(p.kind);
    auto record = [&](bool catalogueStep, StepState state, const QString &message = {}) {
        recordStep(entryId, catalogueStep, state, message, unrecorded);
    };
    const bool copies = p.count(RowFate::Write) > 0;

    bool catalogueBack = false;
    if (p.catalogueCovered && p.catalogueFate == RowFate::Write) {
        QStringList params;
        // The braced list is evaluated from left to right, so values are added to params in the
        // order their placeholders stand in the text: the value to write, then the value expected.
        // Another order would bind them the wrong way round.
        const QStringList lines{
            QStringLiteral("update lib_bianma set bm_date=") + StoredValueSql(p.catalogueTo, params),
            QStringLiteral("where bm_code=") + code,
            QStringLiteral("and ") + StoredValueCondition(QStringLiteral("bm_date"), p.catalogueFrom, params)};
        int changed = 0;
        try {
            runWithParams(m_journalQuery, lines, params);
            m_journalQuery.execSql();
            changed = m_journalQuery.rowsAffected();
            m_journalQuery.close();
        } catch (const ZentorError &err) {
            record(true, StepState::Failed, err.message());
            if (copies)
                record(false, StepState::Failed);
            raiseWritten(QStringLiteral("%1没有完成，没有写入任何日期：编目日期没能恢复。").arg(what), err.message());
        }
        if (changed != 1) {
            // Changed by someone between the plan and the statement, or the
            // record is gone: as it is now.
            const std::optional<StoredValue> now = readCatalogueDate(m_journalQuery, code);
            p.catalogueNow = now.value_or(StoredValue());
            // No record gives Gone. A record that already holds the value to restore counts as
            // Write, since the goal is met. Anything else is left alone: if the plan expects
            // 2024-05-01 and finds 2024-06-30, the later date stays.
            p.catalogueFate = !now                                   ? RowFate::Gone
                              : SameStoredValue(*now, p.catalogueTo) ? RowFate::Write
                                                                     : RowFate::LeftAlone;
        }
        catalogueBack = p.catalogueFate == RowFate::Write;
        reached(WriteStep::CatalogueWritten);
        // The step counts as applied even if the value was left alone, because the statement ran
        // without error; what became of the value stays in the plan.
        record(true, StepState::Applied);
        reached(WriteStep::CatalogueRecorded);
    }
    if (!copies)
        return;

    // The rows to write, grouped by the values they hold and get.
    QList<QList<int>> groups;
    {
        QHash<QString, int> groupOf;
        // The prefix keeps a null apart from an empty text. The zero characters between the parts
        // keep neighbours from running together, so "ab" and "c" do not give the same key as "a"
        // and "bc".
        auto key = [](const StoredValue &v) {
            return v ? QStringLiteral("v") + *v : QStringLiteral("n");
        };
        for (int i = 0; i < p.rows.size(); ++i) {
            const TakeBackPlan::Row &r = p.rows.at(i);
            if (r.fate != RowFate::Write)
                continue;
            const QString k =
                key(r.fromInit) + QChar(0) + key(r.fromLog) + QChar(0) + key(r.toInit) + QChar(0) + key(r.toLog);
            // The hash gives the index of a group, and the groups stay in the order of their first
            // row. If 298 of 300 rows share their values and 2 had no date before, two groups
            // result and not 300 statements.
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
            // All rows of a group have the same old and new values, so the first one can supply
            // them for the whole statement.
            const TakeBackPlan::Row &r = p.rows.at(g.first());
            QStringList params;
            // The values of the set list enter params before those of the conditions, and the
            // barcodes come last, as their placeholders do in the text. Keep this order when
            // adding a column.
            QStringList sets;
            if (p.initialRegistrationDate)
                sets << QStringLiteral("tm_initdate=") + StoredValueSql(r.toInit, params);
            if (p.shelvingDate)
                sets << QStringLiteral("tm_logdate=") + StoredValueSql(r.toLog, params);
            QStringList head{QStringLiteral("update lib_tiaoma set ") + sets.join(QLatin1Char(',')),
                             QStringLiteral("where tm_code=") + code};
            if (p.initialRegistrationDate)
                head << QStringLiteral("and ")
                            + StoredValueCondition(QStringLiteral("tm_initdate"), r.fromInit, params);
            if (p.shelvingDate)
                head << QStringLiteral("and ") + StoredValueCondition(QStringLiteral("tm_logdate"), r.fromLog, params);
            if (!p.allCopies) {
                out.append({head + QStringList{QStringLiteral("and tm_barcode=?")},
                            params + QStringList{p.scannedBarcode}, g, true});
                continue;
            }
            // One group that covers every row of the record holding the
            // written values needs no list of barcodes.
            if (mayOmitList && groups.size() == 1 && p.holdingFromNow == g.size()) {
                // For 1200 different barcodes this is one statement instead of three with lists.
                out.append({head, params, g, false});
                continue;
            }
            QStringList barcodes;
            // A barcode may stand on more than one planned row. It is named once in the list but
            // brings all its rows along: if rows 0 and 3 both have "A1", the statement is expected
            // to change two rows for it.
            QHash<QString, QList<int>> rowsOf;
            for (int i : g) {
                const QString b = p.rows.at(i).barcode;
                if (!rowsOf.contains(b))
                    barcodes << b;
                rowsOf[b].append(i);
            }
            for (qsizetype at = 0; at < barcodes.size(); at += BarcodesPerStatement) {
                const QStringList part = barcodes.mid(at, BarcodesPerStatement);
                QList<int> covered;
                for (const QString &b : part)
                    covered << rowsOf.value(b);
                out.append({head + QStringList{QStringLiteral("and ") + barcodeInList(part.size())}, params + part,
                            covered, true});
            }
        }
        return out;
    };

    Database *db = Database::find(m_journalQuery.databaseName());
    const bool transactions =
        db && db->isConnected() && db->connection().driver()->hasFeature(QSqlDriver::Transactions);
    // Rows whose statement changed fewer rows than it was to: read again.
    QList<int> unsure;
    // Returns false only when the form without a list changed a different number of rows than
    // planned; its work has been rolled back by then, and the caller tries again with lists. A
    // failed statement or commit throws after a rollback, if the connection still stands.
    auto runAll = [&](const QList<TakeBackStatement> &statements) {
        // Several statements are one transaction, so the step is all or nothing.
        const bool inTransaction = transactions && (statements.size() > 1 || !statements.first().listed);
        if (inTransaction && !db->connection().transaction())
            throw ZentorError(db->connection().lastError().text(), ZentorError::Kind::Database);
        try {
            for (const TakeBackStatement &s : statements) {
                runWithParams(m_journalQuery, s.lines, s.params);
                m_journalQuery.execSql();
                const int changed = m_journalQuery.rowsAffected();
                m_journalQuery.close();
                if (!s.listed && changed != s.rows.size()) {
                    // Rows added or changed since the plan: the listed form
                    // writes exactly the planned rows.
                    db->connection().rollback();
                    return false;
                }
                // A different count is no error here: some rows may have been changed or deleted
                // by others since the plan. All rows of the statement are noted, because the count
                // does not say which of them were missed.
                if (changed != s.rows.size())
                    unsure << s.rows;
            }
            if (inTransaction && !db->connection().commit())
                throw ZentorError(db->connection().lastError().text(), ZentorError::Kind::Database);
        } catch (...) {
            if (inTransaction && db->isConnected())
                db->connection().rollback();
            throw;
        }
        return true;
    };
    try {
        // The form without a list is tried only where transactions exist, since a wrong row count
        // could not be undone otherwise.
        if (!runAll(statementsFor(transactions))) {
            unsure.clear();
            runAll(statementsFor(false));
        }
    } catch (const ZentorError &err) {
        record(false, StepState::Failed, err.message());
        raiseWritten(catalogueBack ? QStringLiteral("%1没有完成：编目日期已恢复，复本日期没能恢复。").arg(what)
                                   : QStringLiteral("%1没有完成，没有写入任何日期：复本日期没能恢复。").arg(what),
                     err.message());
    }
    if (!unsure.isEmpty()) {
        // Which of them came back, and what the others hold now.
        QStringList barcodes;
        for (int i : std::as_const(unsure))
            barcodes << p.rows.at(i).barcode;
        barcodes.removeDuplicates();
        // Holds several rows for a barcode that occurs more than once. Barcodes are trimmed on
        // both sides of the comparison, so padding in a column does not make a copy look gone.
        QMultiHash<QString, JournalCopyRow> nowOf;
        for (qsizetype at = 0; at < barcodes.size(); at += BarcodesPerStatement) {
            const QStringList part = barcodes.mid(at, BarcodesPerStatement);
            for (const JournalCopyRow &r :
                 readCopyRows(m_journalQuery, code, p.allCopies, p.scannedBarcode, barcodeInList(part.size()), part))
                nowOf.insert(TrimText(r.barcode), r);
        }
        for (int i : std::as_const(unsure)) {
            TakeBackPlan::Row &r = p.rows[i];
            const QList<JournalCopyRow> nows = nowOf.values(TrimText(r.barcode));
            if (nows.isEmpty()) {
                r.fate = RowFate::Gone;
                r.nowInit = r.nowLog = StoredValue();
                continue;
            }
            // When a barcode has several rows, all of them must hold the restored values for the
            // row to count as written back. A date that the entry did not cover is not compared,
            // so a later change to it does not matter here.
            bool back = true;
            for (const JournalCopyRow &n : nows)
                back = back && (!p.initialRegistrationDate || SameStoredValue(n.initialRegistrationDate, r.toInit))
                       && (!p.shelvingDate || SameStoredValue(n.shelvingDate, r.toLog));
            // A row that came back keeps its Write fate. The others get what the database holds
            // now, so the outcome shows the value that stood in the way.
            if (!back) {
                r.fate = RowFate::LeftAlone;
                r.nowInit = nows.first().initialRegistrationDate;
                r.nowLog = nows.first().shelvingDate;
            }
        }
    }
    reached(WriteStep::CopiesWritten);
    // Rows left alone or gone do not make the step fail; their fates are in the plan.
    record(false, StepState::Applied);
    reached(WriteStep::CopiesRecorded);
}
