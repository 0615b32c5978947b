#include "catalogue/catalogue.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"

namespace {
const QString NothingWritten = QStringLiteral("nothing was written");
} // namespace

Catalogue::Catalogue(const QString &databaseName, QObject *parent)
    : QObject(parent)
    , qrTmp(QStringLiteral("qrTmp"), databaseName)
    , qrTiaoMa(QStringLiteral("qrTiaoMa"), databaseName)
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
    if (choices.catalogueDate) {
        qrTmp.setSql(catalogueDateStatement(date));
        qrTmp.clearParams();
        qrTmp.execSql();
        qrTmp.close();
    }
    if (choices.initialRegistrationDate || choices.shelvingDate) {
        qrTmp.setSql(copyDateStatement(choices, date));
        qrTmp.clearParams();
        if (!choices.allCopies)
            qrTmp.addParam(CurBarcode);
        qrTmp.execSql();
        qrTmp.close();
    }
}
