#include "catalogue/catalogue.h"

#include "catalogue/journal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/database.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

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

QStringList Catalogue::emptyCopyListStatement()
{
    return {QStringLiteral("select tm_barcode,tm_mark,cf_place,tm_logdate,tm_initdate"),
            QStringLiteral("from lib_tiaoma,lib_cunfang"), QStringLiteral("where tm_code<0 and tm_place=cf_id")};
}

QStringList Catalogue::catalogueQueryStatement()
{
    return {QStringLiteral("select bm_code,bm_name,bm_bookno,bm_bookid,bm_author,bm_date from lib_bianma"),
            QStringLiteral("where bm_code in (select tm_code from lib_tiaoma where tm_barcode=?)")};
}

QStringList Catalogue::copyListStatement(const QString &bookCode)
{
    return {QStringLiteral("select tm_barcode,tm_mark,cf_place,tm_logdate,tm_initdate "),
            QStringLiteral("from lib_tiaoma,lib_cunfang "),
            QStringLiteral("where tm_code=") + bookCode + QStringLiteral(" and tm_place=cf_id")};
}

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
    m_copies.close();
    qrTiaoMa.close();
    for (QString &l : labels)
        l.clear();
    CurBookCode.clear();
    CurBarcode.clear();

    const QString barcode = barcodeOf(barcodeText);
    qrTmp.setSql(catalogueQueryStatement());
    qrTmp.clearParams();
    qrTmp.addParam(barcode);
    qrTmp.open();

    if (qrTmp.eof()) {
        qrTmp.close();
        return false;
    }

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

void Catalogue::writeDates(const DateChoices &choices, const QDate &date)
{
    if (!hasRecord())
        return;
    if (m_journal) {
        writeDatesJournaled(choices, date);
        return;
    }
    if (choices.catalogueDate)
        runCatalogueDateStatement(date);
    if (choices.initialRegistrationDate || choices.shelvingDate)
        runCopyDateStatement(choices, date);
}

void Catalogue::runCatalogueDateStatement(const QDate &date)
{
    qrTmp.setSql(catalogueDateStatement(date));
    qrTmp.clearParams();
    qrTmp.execSql();
    qrTmp.close();
}

void Catalogue::runCopyDateStatement(const DateChoices &choices, const QDate &date)
{
    qrTmp.setSql(copyDateStatement(choices, date));
    qrTmp.clearParams();
    if (!choices.allCopies)
        qrTmp.addParam(CurBarcode);
    qrTmp.execSql();
    qrTmp.close();
}

QString Catalogue::dataSource() const
{
    const Database *db = Database::find(qrTmp.databaseName());
    return db ? db->aliasName() : QString();
}

namespace {

bool copiesChosen(const DateChoices &c)
{
    return c.initialRegistrationDate || c.shelvingDate;
}

bool mayHaveWritten(StepState s)
{
    return s == StepState::Applied || s == StepState::Pending;
}

// The condition that a copy row holds `literal` in every chosen date.
QString holdingCondition(const DateChoices &choices, const QString &literal)
{
    QStringList parts;
    if (choices.initialRegistrationDate)
        parts << QStringLiteral("tm_initdate=") + literal;
    if (choices.shelvingDate)
        parts << QStringLiteral("tm_logdate=") + literal;
    return parts.join(QStringLiteral(" and "));
}

QStringList copyRowsWhere(const QString &code, const DateChoices &choices)
{
    QStringList lines{QStringLiteral("where tm_code=") + code};
    if (!choices.allCopies)
        lines << QStringLiteral("and tm_barcode=?");
    return lines;
}

// How many copy rows the copy statement for `code` matches hold `literal`
// in every chosen date.
int countCopyRowsHolding(Query &q, const QString &code, const DateChoices &choices, const QString &barcode,
                         const QString &literal)
{
    QStringList lines{QStringLiteral("select count(*) as n from lib_tiaoma")};
    lines << copyRowsWhere(code, choices) << QStringLiteral("and ") + holdingCondition(choices, literal);
    q.setSql(lines);
    q.clearParams();
    if (!choices.allCopies)
        q.addParam(barcode);
    q.open();
    const int n = q.eof() ? 0 : q.fieldText(QStringLiteral("n")).toInt();
    q.close();
    return n;
}

// The copy rows a copy statement for `code` matches, as they are now.
QList<JournalCopyRow> readCopyRows(Query &q, const QString &code, const DateChoices &choices, const QString &barcode,
                                   const QString &notHolding = {})
{
    QStringList lines{QStringLiteral("select tm_barcode,tm_initdate,tm_logdate from lib_tiaoma")};
    lines << copyRowsWhere(code, choices);
    // With `notHolding`: only the rows that don't hold it in every chosen date.
    if (!notHolding.isEmpty()) {
        QStringList parts;
        if (choices.initialRegistrationDate)
            parts << QStringLiteral("tm_initdate is null or tm_initdate<>") + notHolding;
        if (choices.shelvingDate)
            parts << QStringLiteral("tm_logdate is null or tm_logdate<>") + notHolding;
        lines << QStringLiteral("and (") + parts.join(QStringLiteral(" or ")) + QLatin1Char(')');
    }
    q.setSql(lines);
    q.clearParams();
    if (!choices.allCopies)
        q.addParam(barcode);
    q.open();
    QList<JournalCopyRow> rows;
    while (!q.eof()) {
        JournalCopyRow r;
        r.barcode = q.fieldText(QStringLiteral("tm_barcode"));
        r.initialRegistrationDate = StoredValueOf(q.fieldValue(QStringLiteral("tm_initdate")));
        r.shelvingDate = StoredValueOf(q.fieldValue(QStringLiteral("tm_logdate")));
        rows.append(r);
        q.next();
    }
    q.close();
    return rows;
}

StoredValue readCatalogueDate(Query &q, const QString &code)
{
    q.setSql({QStringLiteral("select bm_date from lib_bianma"), QStringLiteral("where bm_code=") + code});
    q.clearParams();
    q.open();
    StoredValue v;
    if (!q.eof())
        v = StoredValueOf(q.fieldValue(QStringLiteral("bm_date")));
    q.close();
    return v;
}

QString valueText(const StoredValue &v)
{
    return v ? *v : QStringLiteral("空");
}

} // namespace

void Catalogue::writeDatesJournaled(const DateChoices &choices, const QDate &date)
{
    const QString code = checkedBookCode(NothingWritten);
    // No statement at all, not even a read, when the journal can't be opened.
    m_journal->open();
    JournalEntry e;
    e.osUser = OperatingSystemUser();
    e.dataSource = dataSource();
    e.bookCode = code;
    e.barcode = CurBarcode;
    e.title = labels[Title];
    e.newDate = date;
    e.choices = choices;
    // What the statements are about to replace, read exactly.
    if (choices.catalogueDate) {
        e.oldCatalogueDate = readCatalogueDate(m_journalQuery, code);
        e.catalogueStep = StepState::Pending;
    }
    // Copy rows that can't be read can't be restored: their statement does
    // not run, and fails with the read's error after the record's date is
    // written, as a failing copy statement would.
    std::optional<ZentorError> copyReadError;
    if (copiesChosen(choices)) {
        try {
            e.rows = readCopyRows(m_journalQuery, code, choices, CurBarcode);
            e.copyRowCount = int(e.rows.size());
            e.copyStep = StepState::Pending;
        } catch (const ZentorError &err) {
            copyReadError = err;
            e.copyStep = StepState::Failed;
            e.message = err.message();
            if (!choices.catalogueDate)
                throw;
        }
    }
    const qint64 id = m_journal->add(e);
    reached(WriteStep::JournalWritten);

    if (choices.catalogueDate) {
        try {
            runCatalogueDateStatement(date);
        } catch (const ZentorError &err) {
            m_journal->setCatalogueStep(id, StepState::Failed, err.message());
            // The copy statement does not run after a failed one.
            if (copiesChosen(choices) && !copyReadError)
                m_journal->setCopyStep(id, StepState::Failed);
            throw;
        }
        reached(WriteStep::CatalogueWritten);
        m_journal->setCatalogueStep(id, StepState::Applied);
        reached(WriteStep::CatalogueRecorded);
    }
    if (copyReadError)
        throw *copyReadError;
    if (copiesChosen(choices)) {
        try {
            runCopyDateStatement(choices, date);
        } catch (const ZentorError &err) {
            m_journal->setCopyStep(id, StepState::Failed, err.message());
            throw;
        }
        reached(WriteStep::CopiesWritten);
        m_journal->setCopyStep(id, StepState::Applied);
        reached(WriteStep::CopiesRecorded);
    }
}

std::optional<qint64> Catalogue::latestUndoable() const
{
    if (!m_journal)
        return std::nullopt;
    const std::optional<JournalEntry> e = m_journal->latestUndoable(dataSource());
    if (!e)
        return std::nullopt;
    return e->id;
}

UndoOutcome Catalogue::undo(qint64 correctionId)
{
    if (!m_journal)
        throw ZentorError(QStringLiteral("No correction journal is open; nothing can be undone"));
    const JournalEntry c = m_journal->entry(correctionId, true);
    if (c.isUndo())
        throw ZentorError(QStringLiteral("Entry %1 is an undo itself; it cannot be undone").arg(c.id));
    if (c.undoneBy != 0)
        throw ZentorError(QStringLiteral("Correction %1 was undone already (entry %2)").arg(c.id).arg(c.undoneBy));
    if (c.dataSource != dataSource())
        throw ZentorError(QStringLiteral("Correction %1 was made on the data source %2, not on %3")
                              .arg(c.id)
                              .arg(c.dataSource, dataSource()));
    if (!c.wroteSomething())
        throw ZentorError(QStringLiteral("Correction %1 wrote nothing; there is nothing to undo").arg(c.id));
    if (!isPlainNumber(c.bookCode))
        throw ZentorError(QStringLiteral("The record key '%1' is not a number; nothing was written").arg(c.bookCode),
                          ZentorError::Kind::Database);
    const QString code = c.bookCode;
    const StoredValue written = DateText(c.newDate);
    const QString writtenLiteral = StoredValueLiteral(written);

    UndoOutcome out;
    out.correctionId = c.id;
    out.barcode = c.barcode;
    out.title = c.title;

    JournalEntry u;
    u.osUser = OperatingSystemUser();
    u.dataSource = c.dataSource;
    u.bookCode = code;
    u.barcode = c.barcode;
    u.title = c.title;
    u.newDate = c.newDate;
    u.undoes = c.id;

    // The record's date: restored where it still holds the written date.
    bool restoreCatalogue = false;
    if (c.choices.catalogueDate && mayHaveWritten(c.catalogueStep)) {
        u.choices.catalogueDate = true;
        const StoredValue now = readCatalogueDate(m_journalQuery, code);
        u.oldCatalogueDate = now;
        if (SameStoredValue(now, written)) {
            restoreCatalogue = true;
        } else if (!SameStoredValue(now, c.oldCatalogueDate)) {
            u.catalogueLeftAlone = true;
            out.catalogueLeftAlone = valueText(now);
        }
        StoredValueLiteral(c.oldCatalogueDate); // a value that can't be written back stops here
    }
    u.choices.catalogueDate = restoreCatalogue;
    u.catalogueStep = restoreCatalogue ? StepState::Pending : StepState::NotChosen;

    // The copies: each row restored where every date the correction wrote is
    // still there; grouped by the values to write back.
    struct Group {
        StoredValue init, log;
        QStringList barcodes;
    };
    QList<Group> groups;
    int matchingWrittenNow = 0;
    const DateChoices cc = c.choices;
    if (copiesChosen(cc) && mayHaveWritten(c.copyStep)) {
        u.choices.initialRegistrationDate = cc.initialRegistrationDate;
        u.choices.shelvingDate = cc.shelvingDate;
        u.choices.allCopies = cc.allCopies;
        auto holds = [&](const JournalCopyRow &r, const StoredValue &init, const StoredValue &log) {
            return (!cc.initialRegistrationDate || SameStoredValue(r.initialRegistrationDate, init))
                   && (!cc.shelvingDate || SameStoredValue(r.shelvingDate, log));
        };
        // Usually nothing changed since: the rows that no longer hold the
        // written date are read, and the others counted. When the count
        // doesn't match the journal's rows (a copy gone or added since),
        // every row is read.
        QList<JournalCopyRow> current = readCopyRows(m_journalQuery, code, cc, c.barcode, writtenLiteral);
        bool differingOnly = true;
        matchingWrittenNow = countCopyRowsHolding(m_journalQuery, code, cc, c.barcode, writtenLiteral);
        {
            QSet<QString> differing;
            for (const JournalCopyRow &r : std::as_const(current))
                differing.insert(TrimText(r.barcode));
            int expected = 0;
            for (const JournalCopyRow &r : c.rows)
                if (!differing.contains(TrimText(r.barcode)))
                    ++expected;
            if (expected != matchingWrittenNow) {
                current = readCopyRows(m_journalQuery, code, cc, c.barcode);
                differingOnly = false;
                matchingWrittenNow = 0;
                for (const JournalCopyRow &r : std::as_const(current))
                    if (holds(r, written, written))
                        ++matchingWrittenNow;
            }
        }
        QMultiHash<QString, JournalCopyRow> nowByBarcode;
        for (const JournalCopyRow &r : std::as_const(current))
            nowByBarcode.insert(TrimText(r.barcode), r);
        // Rows of one barcode that had different values can't be told apart
        // by the statement: they are left alone.
        QHash<QString, QList<const JournalCopyRow *>> oldByBarcode;
        for (const JournalCopyRow &r : c.rows)
            oldByBarcode[TrimText(r.barcode)].append(&r);
        QMap<QPair<QString, QString>, int> groupOf;
        for (auto it = oldByBarcode.cbegin(); it != oldByBarcode.cend(); ++it) {
            const QList<const JournalCopyRow *> &olds = it.value();
            const QList<JournalCopyRow> nows = nowByBarcode.values(it.key());
            bool alike = true;
            for (const JournalCopyRow *o : olds)
                alike = alike && holds(*olds.first(), o->initialRegistrationDate, o->shelvingDate);
            bool allWritten = differingOnly ? nows.isEmpty() : !nows.isEmpty();
            bool allOld = !nows.isEmpty();
            for (const JournalCopyRow &n : nows) {
                allWritten = allWritten && holds(n, written, written);
                allOld = allOld && holds(n, olds.first()->initialRegistrationDate, olds.first()->shelvingDate);
            }
            const bool restore = allWritten && alike && (differingOnly || nows.size() == olds.size());
            const bool leaveAlone = !restore && !(allOld && alike && nows.size() == olds.size());
            // The undo keeps the rows it left alone, with what they hold now;
            // those it restores held the correction's date.
            if (leaveAlone) {
                for (qsizetype k = 0; k < olds.size(); ++k) {
                    JournalCopyRow seen{olds.at(k)->barcode, {}, {}, true};
                    if (k < nows.size()) {
                        seen.initialRegistrationDate = nows.at(k).initialRegistrationDate;
                        seen.shelvingDate = nows.at(k).shelvingDate;
                    }
                    u.rows.append(seen);
                }
            }
            if (leaveAlone) {
                for (qsizetype k = 0; k < olds.size(); ++k) {
                    QString what = TrimText(olds.at(k)->barcode);
                    if (k < nows.size()) {
                        QStringList vals;
                        if (cc.initialRegistrationDate)
                            vals << QStringLiteral("初始登记日 ") + valueText(nows.at(k).initialRegistrationDate);
                        if (cc.shelvingDate)
                            vals << QStringLiteral("注册入库日 ") + valueText(nows.at(k).shelvingDate);
                        what += QStringLiteral("（现为 ") + vals.join(QStringLiteral("，")) + QStringLiteral("）");
                    } else {
                        what += QStringLiteral("（已不存在）");
                    }
                    out.copiesLeftAlone << what;
                }
                u.leftAloneCount += int(olds.size());
            }
            if (!restore)
                continue;
            const JournalCopyRow *o = olds.first();
            const StoredValue init = cc.initialRegistrationDate ? o->initialRegistrationDate : StoredValue();
            const StoredValue log = cc.shelvingDate ? o->shelvingDate : StoredValue();
            const QPair<QString, QString> key(init ? *init : QStringLiteral("\x01null"),
                                              log ? *log : QStringLiteral("\x01null"));
            auto g = groupOf.find(key);
            if (g == groupOf.end()) {
                g = groupOf.insert(key, int(groups.size()));
                groups.append({init, log, {}});
            }
            for (qsizetype k = 0; k < olds.size(); ++k)
                groups[g.value()].barcodes << o->barcode;
            out.copiesRestored += int(olds.size());
        }
    }
    u.copyRowCount = out.copiesRestored;
    u.copyStep = groups.isEmpty() ? StepState::NotChosen : StepState::Pending;

    u.id = m_journal->add(u);
    out.undoId = u.id;
    reached(WriteStep::JournalWritten);

    if (restoreCatalogue) {
        try {
            m_journalQuery.setSql(
                {QStringLiteral("update lib_bianma set bm_date=") + StoredValueLiteral(c.oldCatalogueDate),
                 QStringLiteral("where bm_code=") + code, QStringLiteral("and bm_date=") + writtenLiteral});
            m_journalQuery.clearParams();
            m_journalQuery.execSql();
            m_journalQuery.close();
        } catch (const ZentorError &err) {
            m_journal->setCatalogueStep(u.id, StepState::Failed, err.message());
            if (!groups.isEmpty())
                m_journal->setCopyStep(u.id, StepState::Failed);
            throw;
        }
        reached(WriteStep::CatalogueWritten);
        m_journal->setCatalogueStep(u.id, StepState::Applied);
        reached(WriteStep::CatalogueRecorded);
    }

    if (!groups.isEmpty()) {
        // The rows are named by barcode, unless one group covers every row
        // of the record that holds the written dates now.
        const bool byBarcode = !(groups.size() == 1 && matchingWrittenNow == groups.first().barcodes.size());
        constexpr qsizetype Chunk = 500;
        QList<std::pair<QStringList, QStringList>> statements; // lines, parameters
        for (const Group &g : std::as_const(groups)) {
            QStringList head{QStringLiteral("update lib_tiaoma set ")};
            QStringList sets;
            if (cc.initialRegistrationDate)
                sets << QStringLiteral("tm_initdate=") + StoredValueLiteral(g.init);
            if (cc.shelvingDate)
                sets << QStringLiteral("tm_logdate=") + StoredValueLiteral(g.log);
            head[0] += sets.join(QLatin1Char(','));
            head << QStringLiteral("where tm_code=") + code;
            if (cc.initialRegistrationDate)
                head << QStringLiteral("and tm_initdate=") + writtenLiteral;
            if (cc.shelvingDate)
                head << QStringLiteral("and tm_logdate=") + writtenLiteral;
            if (!cc.allCopies) {
                statements.append({head + QStringList{QStringLiteral("and tm_barcode=?")}, {c.barcode}});
            } else if (!byBarcode) {
                statements.append({head, {}});
            } else {
                QStringList unique = g.barcodes;
                unique.removeDuplicates();
                for (qsizetype at = 0; at < unique.size(); at += Chunk) {
                    const QStringList part = unique.mid(at, Chunk);
                    QStringList marks(part.size(), QStringLiteral("?"));
                    statements.append({head
                                           + QStringList{QStringLiteral("and tm_barcode in (")
                                                         + marks.join(QLatin1Char(',')) + QLatin1Char(')')},
                                       part});
                }
            }
        }
        // Several statements are one transaction, so the step is all or nothing.
        Database *db = Database::find(m_journalQuery.databaseName());
        const bool inTransaction = statements.size() > 1 && db && db->isConnected()
                                   && db->connection().driver()->hasFeature(QSqlDriver::Transactions);
        try {
            if (inTransaction && !db->connection().transaction())
                throw ZentorError(db->connection().lastError().text(), ZentorError::Kind::Database);
            for (const auto &[lines, params] : std::as_const(statements)) {
                m_journalQuery.setSql(lines);
                m_journalQuery.clearParams();
                for (const QString &p : params)
                    m_journalQuery.addParam(p);
                m_journalQuery.execSql();
                m_journalQuery.close();
            }
            if (inTransaction && !db->connection().commit())
                throw ZentorError(db->connection().lastError().text(), ZentorError::Kind::Database);
        } catch (const ZentorError &err) {
            if (inTransaction && db->isConnected())
                db->connection().rollback();
            m_journal->setCopyStep(u.id, StepState::Failed, err.message());
            throw;
        }
        reached(WriteStep::CopiesWritten);
        m_journal->setCopyStep(u.id, StepState::Applied);
        reached(WriteStep::CopiesRecorded);
    }
    m_journal->setUndone(c.id, u.id);
    return out;
}
