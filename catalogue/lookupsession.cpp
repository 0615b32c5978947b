#include "catalogue/lookupsession.h"

#include "catalogue/correcteddates.h"
#include "catalogue/storedread.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/database.h"

#include <utility>

LookupSession::LookupSession(const QString &databaseName, QObject *parent)
    : QObject(parent), qrTmp(QStringLiteral("qrTmp"), databaseName), qrTiaoMa(QStringLiteral("qrTiaoMa"), databaseName)
{
    qrTiaoMa.setSql(emptyCopyListStatement());
}

QStringList LookupSession::emptyCopyListStatement()
{
    return {QStringLiteral("select tm_barcode,tm_mark,cf_place,") + CorrectedDates::gridColumns(),
            QStringLiteral("from lib_tiaoma,lib_cunfang"), QStringLiteral("where tm_code<0 and tm_place=cf_id")};
}

QStringList LookupSession::catalogueQueryStatement()
{
    return {QStringLiteral("select bm_code,bm_name,bm_bookno,bm_bookid,bm_author,%1 from %2")
                .arg(CorrectedDates::recordColumn(), CorrectedDates::recordTable()),
            QStringLiteral("where bm_code in (select tm_code from lib_tiaoma where tm_barcode=?)")};
}

QStringList LookupSession::copyListStatement(const QString &bookCode)
{
    return {QStringLiteral("select tm_barcode,tm_mark,cf_place,") + CorrectedDates::gridColumns() + QLatin1Char(' '),
            QStringLiteral("from lib_tiaoma,lib_cunfang "),
            QStringLiteral("where tm_code=") + bookCode + QStringLiteral(" and tm_place=cf_id")};
}

QString LookupSession::barcodeOf(const QString &typed)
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

bool LookupSession::find(const QString &barcodeText)
{
    // A blank display first: whatever the previous lookup showed is gone even
    // when this one finds nothing or fails.
    clear();
    const QString barcode = barcodeOf(barcodeText);
    openCatalogueQuery(barcode);
    return showFound(barcode);
}

bool LookupSession::refresh()
{
    if (!hasRecord())
        return false;
    const QString barcode = m_barcode;
    openCatalogueQuery(barcode);
    clear();
    return showFound(barcode);
}

void LookupSession::warmUp()
{
    if (std::exchange(m_statementsRan, true))
        return;
    try {
        Query records(qrTmp.name(), qrTmp.databaseName());
        records.setSql(catalogueQueryStatement());
        records.addParam(QString());
        records.openBlocks(1);
        records.close();
        // The copy list's own statement, for a key no record has: the
        // server plans it as it will the first record's.
        Query copies(qrTiaoMa.name(), qrTiaoMa.databaseName());
        copies.setSql(copyListStatement(QStringLiteral("-1")));
        copies.openBlocks();
        copies.close();
    } catch (const ZentorError &) {
        // Whatever stands in the way stands in the lookup's way too, which
        // reports it.
    }
}

void LookupSession::openCatalogueQuery(const QString &barcode)
{
    m_statementsRan = true;
    qrTmp.setSql(catalogueQueryStatement());
    qrTmp.clearParams();
    qrTmp.addParam(barcode);
    // Its first row alone is read.
    qrTmp.openBlocks(1);
}

void LookupSession::clear()
{
    m_copies.close();
    qrTiaoMa.close();
    for (QString &l : labels)
        l.clear();
    m_bookCode.clear();
    m_barcode.clear();
}

bool LookupSession::showFound(const QString &barcode)
{
    if (qrTmp.eof()) {
        qrTmp.close();
        return false;
    }

    m_barcode = barcode;
    m_bookCode = TrimText(qrTmp.fieldText(QStringLiteral("bm_code")));
    labels[Title] = TrimText(qrTmp.fieldText(QStringLiteral("bm_name")));
    labels[Isbn] = TrimText(qrTmp.fieldText(QStringLiteral("bm_bookid")));
    labels[CallNumber] = TrimText(qrTmp.fieldText(QStringLiteral("bm_bookno")));
    labels[Author] = TrimText(qrTmp.fieldText(QStringLiteral("bm_author")));
    // A record without a cataloguing date shows nothing rather than a made-up day.
    labels[CatalogueDate] = DateText(qrTmp.fieldDateTime(CorrectedDates::recordColumn()).date());

    // The key goes into the statement text: it must be a plain number.
    if (!IsPlainNumber(m_bookCode))
        throw ZentorError(
            QStringLiteral("The record key '%1' is not a number; its copies were not looked up").arg(m_bookCode),
            ZentorError::Kind::Database);
    qrTiaoMa.setSql(copyListStatement(m_bookCode));
    // SQLite's driver reads a whole result when it runs, and MariaDB's
    // unless a run has a row limit (it adds it to the statement): the
    // list's runs are given one there (see CopyList), so that a large
    // record's copies are read as the grid is scrolled. PostgreSQL's driver
    // receives the whole result at the run whatever the limit.
    const Database *db = Database::find(qrTiaoMa.databaseName());
    const bool limited = db && (db->engine() == Database::Engine::SQLite || db->engine() == Database::Engine::MariaDB);
    qrTiaoMa.setMaxRows(limited ? CopyList::FetchRows : 0);
    // Its first block is the grid's first screen: a copy the driver can't
    // deliver after it is announced when the grid reads on.
    qrTiaoMa.openBlocks(CopyList::FetchRows);
    m_copies.open(qrTiaoMa);
    return true;
}
