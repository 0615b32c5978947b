// Looking a copy up and rewriting dates, without a window, on SQLite and on
// PostgreSQL (EUC_CN). Every test checks the database itself afterwards.

#include "support/desk.h"
#include "catalogue/journal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/bulkread.h"
#include "platform/database.h"
#include "support/testdb.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using TestDb::Backend;
using TestDb::errorOf;

namespace {

// The copy dates by their columns.
constexpr int InitDate = CorrectedDates::copyDateOfColumn("tm_initdate");
// A copy-date index, the number hasCopyDate() takes. It is a different numbering from the grid
// columns below, so the two kinds of constant can't stand in for each other.
constexpr int LogDate = CorrectedDates::copyDateOfColumn("tm_logdate");
// The copy grid's columns of the copy dates.
constexpr int GridLogDate = CopyList::FirstDate + CorrectedDates::gridColumnOf("tm_logdate");
// The grid and the choices order the copy dates differently: the list statement selects tm_logdate
// before tm_initdate, while in a DateChoices the second flag is tm_initdate and the third
// tm_logdate. Taking the position from gridColumnOf() keeps the tests right if either order
// changes.
constexpr int GridInitDate = CopyList::FirstDate + CorrectedDates::gridColumnOf("tm_initdate");

// Later than the dates the tables are filled with, so a cell that holds it can only have got it
// from a write under test.
const QDate NewDate(2030, 7, 15);

// A small library: three places (one id used twice), records with Chinese
// texts, a record without cataloguing date, a barcode on copies of two
// records, a copy whose place is unknown, a copy with an empty barcode.
void fillLibrary(Backend b, bool withYyDate)
{
    // The lib_bianma rows name no columns and so depend on the table's own order, where bm_bookid
    // (the ISBN) comes before bm_bookno (the call number); the lookup statement selects these two
    // the other way round. The lib_tiaoma rows do name their columns, because the table may or may
    // not have tm_yydate.
    TestDb::exec(
        b,
        {
            QStringLiteral("insert into lib_cunfang values (1, '中文书库一楼')"),
            QStringLiteral("insert into lib_cunfang values (2, '外文阅览室')"),
            QStringLiteral("insert into lib_cunfang values (3, '过刊库')"),
            QStringLiteral("insert into lib_cunfang values (3, '过刊库（二）')"),
            QStringLiteral("insert into lib_bianma values (101, '红楼梦', '978-7-02-000220-7', 'I242.4/1', '曹雪芹 "
                           "著', '2001-03-04 10:20:30')"),
            QStringLiteral("insert into lib_bianma values (102, '  三体\t', ' 978-7-5366-9293-0 ', 'I247.5/5 ', "
                           "'\t刘慈欣', '2008-01-01 00:00:00')"),
            QStringLiteral(
                "insert into lib_bianma values (103, '无编目日期的书', '978-7-111-11111-1', 'TP3/9', '佚名', null)"),
            QStringLiteral("insert into lib_bianma values (104, '共用条码甲', 'x', 'y', 'z', '2010-10-10 00:00:00')"),
            QStringLiteral("insert into lib_bianma values (105, '共用条码乙', 'x', 'y', 'z', '2011-11-11 00:00:00')"),
            QStringLiteral("insert into lib_bianma values (106, '空条码', 'x', 'y', 'z', '2012-12-12 00:00:00')"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate) "
                           "values (101, 'A00000001', '0', 1, '2001-03-05 00:00:00', '2001-03-06')"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate) "
                           "values (101, 'A00000002', '1', 2, null, '2001-03-07')"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate) "
                           "values (101, 'A00000003', '0', 99, '2001-03-08 00:00:00', null)"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate) "
                           "values (102, 'B00000001', '0', 3, '2008-02-01 00:00:00', '2008-02-02')"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate) "
                           "values (103, 'C00000001', 'A', 1, '2009-01-01 00:00:00', '2009-01-02')"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate) "
                           "values (104, 'SHARED001', '0', 1, '2010-10-11 00:00:00', '2010-10-12')"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate) "
                           "values (105, 'SHARED001', '0', 2, '2011-11-12 00:00:00', '2011-11-13')"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate) "
                           "values (105, 'E00000001', '0', 2, '2011-11-12 00:00:00', '2011-11-13')"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate) "
                           "values (106, '', '0', 1, '2012-12-13 00:00:00', '2012-12-14')"),
        });
    // MariaDB stores "zero dates" unless its sql_mode has NO_ZERO_DATE.
    if (b == Backend::MariaDB)
        TestDb::exec(
            b, {QStringLiteral("insert into lib_bianma values (107, '零日期', 'x', 'y', 'z', '0000-00-00 00:00:00')"),
                QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, "
                               "tm_initdate) values (107, 'D00000001', '0', 1, '0000-00-00 00:00:00', '0000-00-00')")});
    // Only a table made with tm_yydate can take these updates. Three copies get values that differ
    // from one another and from their other dates, so a write that touched the column would show
    // in a snapshot.
    if (withYyDate)
        TestDb::exec(
            b, {QStringLiteral("update lib_tiaoma set tm_yydate='1999-01-01 08:00:00' where tm_barcode='A00000001'"),
                QStringLiteral("update lib_tiaoma set tm_yydate='1999-01-02 09:00:00' where tm_barcode='A00000002'"),
                QStringLiteral("update lib_tiaoma set tm_yydate='2008-02-03 00:00:00' where tm_barcode='B00000001'")});
}

// The three tables as lists of text rows, the fields of a row joined by '|'. Equality depends on
// the order of the rows, which is why snapshot() has every query sort its result.
struct Snapshot {
    QStringList bianma, tiaoma, cunfang;
    bool operator==(const Snapshot &o) const
    {
        return bianma == o.bianma && tiaoma == o.tiaoma && cunfang == o.cunfang;
    }
};

// Reads the tables through the test's helper and not through the desk. Callers split the rows and
// count on the positions: bm_date is field 5 of a lib_bianma row, tm_logdate field 4 and
// tm_initdate field 5 of a lib_tiaoma row. Where the table was made without tm_yydate, pass false,
// or the query names a column that isn't there.
Snapshot snapshot(Backend b, bool withYyDate = true)
{
    return {TestDb::rows(b, QStringLiteral("select * from lib_bianma order by bm_code")),
            TestDb::rows(b, QStringLiteral("select tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate%1 "
                                           "from lib_tiaoma order by tm_code, tm_barcode")
                                .arg(withYyDate ? QStringLiteral(", tm_yydate") : QString())),
            TestDb::rows(b, QStringLiteral("select * from lib_cunfang order by cf_id, cf_place"))};
}

// How a written date reads back from a column of each kind.
QString writtenDate(Backend b, bool dateOnlyColumn)
{
    // On PostgreSQL and MariaDB a date-only column gives back "2030-07-15".
    if (b != Backend::SQLite && dateOnlyColumn)
        return NewDate.toString(Qt::ISODate);
    // A date-and-time column gives back the date at midnight, "2030-07-15T00:00:00", and on SQLite
    // tm_initdate reads back in this form too.
    return QDateTime(NewDate, QTime(0, 0)).toString(Qt::ISODate);
}

// A filled library, the open connection to it and a desk working over that connection. Each data
// row of a test builds one of its own, so what one row writes or drops is not the starting point
// of the next.
class Fixture
{
public:
    // The tables are made before the connection under test opens: SQLite
    // describes result columns from the schema a connection last loaded.
    explicit Fixture(Backend b, bool withYyDate = true, const std::function<void()> &schema = {})
    {
        // A schema callback replaces both steps of the other branch, so it has to create the
        // tables and fill them itself, and withYyDate then has no effect.
        if (schema) {
            schema();
        } else {
            TestDb::createCatalogue(b, withYyDate);
            fillLibrary(b, withYyDate);
        }
        db = TestDb::openLibDb(b);
        // The desk is given the connection's name and not the object, so the connection of that
        // name has to be there first.
        cat = std::make_unique<Desk>(QStringLiteral("LibDB"));
    }
    // The desk goes before the connection it works over. The order of the members would give the
    // same result, since cat is declared after db; the explicit resets keep it so if the members
    // are ever moved.
    ~Fixture()
    {
        cat.reset();
        db.reset();
    }
    // The cells stay as the list gives them, padding included, because one test compares a place
    // with its raw stored text. Trim them before comparing with a plain literal.
    QStringList gridRow(int row) const
    {
        QStringList cells;
        for (int c = 0; c < CopyList::ColumnCount; ++c)
            cells << cat->copies()->cellText(row, c);
        return cells;
    }
    // Leaves the whole list read, which matters to a test that goes on to count rows. The result
    // is sorted because the list statement has no "order by", so a position in it is no row number
    // of the grid.
    QStringList gridBarcodes() const
    {
        QStringList out;
        CopyList *m = cat->copies();
        while (m->canFetchMore())
            m->fetchMore();
        for (int r = 0; r < m->rowCount(); ++r)
            out << TrimText(m->cellText(r, CopyList::Barcode));
        out.sort();
        return out;
    }

    std::unique_ptr<Database> db;
    std::unique_ptr<Desk> cat;
};

} // namespace

// Qt Test runs a test slot once for each row that its _data slot adds. Most of the rows carry a
// backend, so one body states what must hold on every database, and differences between them are
// spelt out where they matter.
class TestCatalogue : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before the other slots, so the data slots ask for the backends only after
    // the set-up.
    void initTestCase() { TestDb::setUp(); }

    // The statements' lines, word for word, are required: pinned exactly.
    void statementsAreExact()
    {
        // The barcode is a bound parameter, and it sits in a subquery so that a record comes back
        // once however many of its copies carry the barcode. Two records sharing a barcode still
        // give two rows.
        QCOMPARE(LookupSession::catalogueQueryStatement(),
                 QStringList({"select bm_code,bm_name,bm_bookno,bm_bookid,bm_author,bm_date from lib_bianma",
                              "where bm_code in (select tm_code from lib_tiaoma where tm_barcode=?)"}));
        // The record key is written into the text and not bound, which is why only a plain number
        // may get this far. The join on the place decides what the grid lists: a copy whose place
        // id has no storage row drops out, and one whose id has two rows comes twice.
        QCOMPARE(LookupSession::copyListStatement(QStringLiteral("-12")),
                 QStringList({"select tm_barcode,tm_mark,cf_place,tm_logdate,tm_initdate ",
                              "from lib_tiaoma,lib_cunfang ", "where tm_code=-12 and tm_place=cf_id"}));
        const QString key = QStringLiteral("7");
        // The date goes in without a time, so a column that keeps one stores midnight.
        QCOMPARE(CorrectionWriter::catalogueDateStatement(key, QDate(2024, 2, 9)),
                 QStringList({"update lib_bianma set bm_date='2024-02-09'", "where bm_code=7"}));
        // Setting tm_yydate to itself gives the "set" list a first item, so any chosen date can
        // follow with a leading comma. The first flag, the record's date, leaves no mark here
        // since that date is in the other table; the last flag is false, so the barcode condition
        // limits the update to one copy.
        QCOMPARE(CorrectionWriter::copyDateStatement(key, {true, true, true, false}, QDate(2024, 2, 9)),
                 QStringList({"update lib_tiaoma set tm_yydate=tm_yydate", ",tm_initdate='2024-02-09'",
                              ",tm_logdate='2024-02-09'", "where tm_code=7", "and tm_barcode=?"}));
        // With the last flag true the barcode condition is gone and the statement has no parameter
        // to bind: every copy of record 7 is meant. The second flag is false, so tm_initdate is
        // not mentioned.
        QCOMPARE(
            CorrectionWriter::copyDateStatement(key, {false, false, true, true}, QDate(2024, 2, 9)),
            QStringList({"update lib_tiaoma set tm_yydate=tm_yydate", ",tm_logdate='2024-02-09'", "where tm_code=7"}));
    }

    // What may be written into a statement as a record key: an optional minus sign, digits, and a
    // point only with digits after it. Several of the refused texts, such as "1e5" and "7.", would
    // pass a conversion to double, so a successful conversion is not enough as a check.
    void plainNumberKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("plain");
        QTest::newRow("digits") << "101" << true;
        QTest::newRow("negative") << "-3" << true;
        QTest::newRow("decimal") << "7.5" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot only") << "." << false;
        QTest::newRow("trailing dot") << "7." << false;
        QTest::newRow("exponent") << "1e5" << false;
        QTest::newRow("blank inside") << "1 2" << false;
        QTest::newRow("condition") << "0 or 1=1" << false;
        QTest::newRow("comment") << "1--" << false;
        // These are digits to Unicode, and QChar::isDigit() accepts them, but a database does not
        // read them as a number. The check has to go by the ASCII digits alone.
        QTest::newRow("full-width digits") << QStringLiteral("１２") << false;
    }
    void plainNumberKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, plain);
        QCOMPARE(IsPlainNumber(key), plain);
    }

    // The spellings of one record key meet in one value; a long key keeps
    // what a double makes of it, whichever way it is spelt.
    void keyValues_data()
    {
        // Keys can reach the program in more than one spelling, for instance "12" from an integer
        // column and "12.0" from one read as a floating value. KeyValue() has to bring the
        // spellings together without merging keys that differ.
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("decimal zero") << "12"
                                      << "12.0" << true;
        QTest::newRow("leading zero") << "012"
                                      << "12" << true;
        QTest::newRow("blanks") << " 12 "
                                << "12" << true;
        QTest::newRow("zero") << "0"
                              << "0.0" << true;
        QTest::newRow("fifteen digits") << "123456789012345"
                                        << "123456789012345.0" << true;
        // Sixteen digits, yet still below 2^53 = 9007199254740992, so a double holds this number
        // exactly.
        QTest::newRow("sixteen digits") << "1234567890123456"
                                        << "1234567890123456.0" << true;
        // Above 2^53 a double can't hold every whole number: 123456789012345678 becomes
        // 123456789012345680. What is asked here is only that both spellings end at the same
        // value, not that the value keeps all its digits.
        QTest::newRow("eighteen digits") << "123456789012345678"
                                         << "0123456789012345678" << true;
        QTest::newRow("other key") << "12"
                                   << "13" << false;
        QTest::newRow("negative") << "-12"
                                  << "12" << false;
        // A key that is no number is compared as text, and letter case counts.
        QTest::newRow("text") << "A12"
                              << "a12" << false;
    }
    void keyValues()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(KeyValue(a) == KeyValue(b), same);
    }

    void lookupFindsRecordAndCopies_data() { TestDb::addBackendRows(); }
    // One copy's barcode brings up the whole record: the labels come from lib_bianma, the grid
    // from the join of copies and places. The barcode asked for is the second copy's, so the grid
    // must also show a copy that was not asked for.
    void lookupFindsRecordAndCopies()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        // The blanks and the line end around the barcode are cut off before the search, and the
        // barcode remembered is the cut one, which a later write to this one copy goes by.
        QVERIFY(f.cat->find(QStringLiteral(" \tA00000002\r\n")));
        QCOMPARE(f.cat->CurBarcode, QStringLiteral("A00000002"));
        QCOMPARE(f.cat->CurBookCode, QStringLiteral("101"));
        QCOMPARE(f.cat->labels[LookupSession::Title], QStringLiteral("红楼梦"));
        QCOMPARE(f.cat->labels[LookupSession::Isbn], QStringLiteral("978-7-02-000220-7"));
        QCOMPARE(f.cat->labels[LookupSession::CallNumber], QStringLiteral("I242.4/1"));
        QCOMPARE(f.cat->labels[LookupSession::Author], QStringLiteral("曹雪芹 著"));
        // Stored as 2001-03-04 10:20:30; the label shows the day and drops the time.
        QCOMPARE(f.cat->labels[LookupSession::CatalogueDate], QStringLiteral("2001-03-04"));
        // A00000003 lies in a place with no storage row: not listed.
        QCOMPARE(f.gridBarcodes(), QStringList({"A00000001", "A00000002"}));
        // The list comes in no promised order, so the row is found by its barcode. The check above
        // has shown that there are just two rows, so it is row 0 or row 1.
        int rowOf2 = TrimText(f.cat->copies()->cellText(0, CopyList::Barcode)) == QLatin1String("A00000002") ? 0 : 1;
        const QStringList row = f.gridRow(rowOf2);
        QCOMPARE(TrimText(row[CopyList::Mark]), QStringLiteral("1"));
        QCOMPARE(TrimText(row[CopyList::Place]), QStringLiteral("外文阅览室"));
        QCOMPARE(row[GridLogDate], QString()); // NULL shelving date: empty cell
        QCOMPARE(row[GridInitDate], QStringLiteral("2001-03-07"));
        // Text cells are shown as the database returns them, padding included.
        const QString rawPlace =
            TestDb::rows(backend, QStringLiteral("select cf_place from lib_cunfang where cf_id=2")).value(0);
        QCOMPARE(row[CopyList::Place], rawPlace);
    }

    void lookupTrimsRecordTexts_data() { TestDb::addBackendRows(); }
    // Record 102 is stored with blanks and tabs around its texts. The labels show them trimmed,
    // unlike the grid cells, which keep what the database returned.
    void lookupTrimsRecordTexts()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        QVERIFY(f.cat->find(QStringLiteral("B00000001")));
        QCOMPARE(f.cat->labels[LookupSession::Title], QStringLiteral("三体"));
        QCOMPARE(f.cat->labels[LookupSession::Isbn], QStringLiteral("978-7-5366-9293-0"));
        QCOMPARE(f.cat->labels[LookupSession::CallNumber], QStringLiteral("I247.5/5"));
        QCOMPARE(f.cat->labels[LookupSession::Author], QStringLiteral("刘慈欣"));
        QCOMPARE(f.cat->labels[LookupSession::CatalogueDate], QStringLiteral("2008-01-01"));
        // Its place id matches two storage rows: the copy is listed twice.
        QCOMPARE(f.gridBarcodes(), QStringList({"B00000001", "B00000001"}));
    }

    void lookupCases_data()
    {
        // An empty list of codes means that nothing may be found. Where the list has two codes
        // either will do, and "*" as the date label means that the label is not compared.
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("barcode");
        QTest::addColumn<QStringList>("codes"); // acceptable record keys; empty: not found
        QTest::addColumn<QString>("dateLabel");
        for (Backend b : TestDb::backends()) {
            const QString n = TestDb::name(b);
            QTest::newRow(qPrintable(n + " no cataloguing date")) << b << "C00000001" << QStringList{"103"} << "";
            // The catalogue statement has no "order by", so which of the two records comes first
            // is up to the database. Their dates differ, 2010-10-10 and 2011-11-11, hence the "*".
            QTest::newRow(qPrintable(n + " barcode of two records"))
                << b << "SHARED001" << QStringList{"104", "105"} << "*";
            // The two blanks are trimmed to an empty text, and that is searched for like any other
            // barcode: it matches the copy of record 106 whose barcode is empty.
            QTest::newRow(qPrintable(n + " empty box finds the empty barcode"))
                << b << "  " << QStringList{"106"} << "2012-12-12";
            QTest::newRow(qPrintable(n + " unknown barcode")) << b << "Z99999999" << QStringList{} << "";
            // Only MariaDB's library has record 107; on the other backends this barcode is
            // unknown.
            if (b == Backend::MariaDB)
                QTest::newRow(qPrintable(n + " zero cataloguing date")) << b << "D00000001" << QStringList{"107"} << "";
            // MariaDB compares by the column's collation, and gbk's default
            // (gbk_chinese_ci) ignores letter case.
            QTest::newRow(qPrintable(n + " lower-case barcode"))
                << b << "a00000001" << (b == Backend::MariaDB ? QStringList{"101"} : QStringList{})
                << (b == Backend::MariaDB ? "2001-03-04" : "");
            // As a Chinese input method types it in full-width mode.
            QTest::newRow(qPrintable(n + " full-width letters and digits"))
                << b << "Ａ０００００００１" << QStringList{"101"} << "*";
            // A no-break space and a byte order mark in front, a zero-width space and an
            // ideographic space behind. Left on the barcode they would make it equal to no stored
            // one, although it looks right on the screen.
            QTest::newRow(qPrintable(n + " invisible characters around it"))
                << b << QStringLiteral("\u00a0\ufeffA00000001\u200b\u3000") << QStringList{"101"} << "*";
        }
    }
    void lookupCases()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, barcode);
        QFETCH(QStringList, codes);
        QFETCH(QString, dateLabel);
        Fixture f(backend);
        // Start from a record on display: a lookup always clears it first.
        QVERIFY(f.cat->find(QStringLiteral("A00000001")));
        const bool found = f.cat->find(barcode);
        QCOMPARE(found, !codes.isEmpty());
        // Nothing of record 101, shown a moment before, may remain: a write goes by the remembered
        // codes, so a key left over from the last lookup would send the dates to a record no
        // longer on display.
        if (!found) {
            QCOMPARE(f.cat->CurBookCode, QString());
            QCOMPARE(f.cat->CurBarcode, QString());
            for (const QString &l : f.cat->labels)
                QCOMPARE(l, QString());
            QVERIFY(!f.cat->copies()->isOpen());
            QCOMPARE(f.cat->copies()->rowCount(), 0);
            QVERIFY(!f.cat->qrTmp.isOpen());
            return;
        }
        QVERIFY2(codes.contains(f.cat->CurBookCode), qPrintable(f.cat->CurBookCode));
        // The barcode remembered is a stored one, as the bound parameter matched it.
        QStringList storedBarcodes;
        // Fixed-width columns can come back padded, so the stored barcodes are trimmed before the
        // comparison.
        for (const QString &s : TestDb::rows(
                 backend, QStringLiteral("select tm_barcode from lib_tiaoma where tm_code=%1").arg(f.cat->CurBookCode)))
            storedBarcodes << TrimText(s);
        // (Equal as the database compares: gbk_chinese_ci ignores letter case.)
        QVERIFY2(storedBarcodes.contains(f.cat->CurBarcode,
                                         backend == Backend::MariaDB ? Qt::CaseInsensitive : Qt::CaseSensitive),
                 qPrintable(f.cat->CurBarcode));
        if (dateLabel != QLatin1String("*"))
            QCOMPARE(f.cat->labels[LookupSession::CatalogueDate], dateLabel);
        // The grid lists the copies of the record shown, and only those.
        const QStringList expected =
            TestDb::rows(backend, QStringLiteral("select tm_barcode from lib_tiaoma, lib_cunfang "
                                                 "where tm_place=cf_id and tm_code=%1 order by tm_barcode")
                                      .arg(f.cat->CurBookCode));
        // The query above uses the same join as the grid, so a copy in an unknown place is missing
        // from both and one in a doubled place is twice in both. Only the padding is left to
        // remove; the order matches the sort in gridBarcodes().
        QStringList trimmed;
        for (const QString &e : expected)
            trimmed << TrimText(e);
        QCOMPARE(f.gridBarcodes(), trimmed);
        // Zero dates are shown as no date, in the grid as on the label.
        if (barcode == QLatin1String("D00000001")) {
            QCOMPARE(f.cat->copies()->cellText(0, GridLogDate), QString());
            QCOMPARE(f.cat->copies()->cellText(0, GridInitDate), QString());
        }
    }

    void hostileBarcodesFindNothingAndChangeNothing_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("barcode");
        // The barcode is bound, so quotes, comment marks and whole statements in it are just
        // characters that match no copy. "%" and "A0000000_" would match if the comparison were
        // "like" and not "=". The text with a NUL would find A00000001 if it were cut off there.
        // The literal with \x7f is split in two because a hex escape takes in every hex digit that
        // follows, and "0001" would become part of it.
        const QStringList hostile{QStringLiteral("'"),
                                  QStringLiteral("A00000001'"),
                                  QStringLiteral("' OR '1'='1"),
                                  QStringLiteral("A00000001'; drop table lib_tiaoma; --"),
                                  QStringLiteral("x' or tm_code=101 --"),
                                  QStringLiteral("/* A00000001 */"),
                                  QStringLiteral("A0000\x01\x7f"
                                                 "0001"),
                                  QStringLiteral("A00000001") + QChar(0) + QStringLiteral("X"),
                                  QStringLiteral("条码？；"),
                                  QString(10000, QLatin1Char('A')),
                                  QStringLiteral("%"),
                                  QStringLiteral("A0000000_")};
        for (Backend b : TestDb::backends())
            for (int i = 0; i < hostile.size(); ++i)
                QTest::newRow(qPrintable(QStringLiteral("%1 #%2").arg(TestDb::name(b)).arg(i))) << b << hostile[i];
    }
    void hostileBarcodesFindNothingAndChangeNothing()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, barcode);
        Fixture f(backend);
        const Snapshot before = snapshot(backend);
        // If find() raises, this keeps its starting value and says nothing about the lookup, which
        // is why it is checked only when there was no error.
        bool found = true;
        const QString err = errorOf([&] { found = f.cat->find(barcode); });
        // A driver may refuse a NUL or an over-long value outright; either
        // way nothing is found and nothing changes.
        if (err == QLatin1String("<no error>"))
            QVERIFY(!found);
        QCOMPARE(f.cat->CurBookCode, QString());
        f.cat->writeDates({true, true, true, true}, NewDate); // nothing on display: no statement
        QVERIFY(snapshot(backend) == before);
    }

    void updateCombinations_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<int>("bits");
        // Sixteen rows for each backend, one for every way to set the four choices. A shift binds
        // tighter than "&", so "bits >> 2 & 1" is the third bit.
        for (Backend b : TestDb::backends())
            for (int bits = 0; bits < 16; ++bits)
                QTest::newRow(qPrintable(QStringLiteral("%1 D1=%2 D2=%3 D3=%4 D4=%5")
                                             .arg(TestDb::name(b))
                                             .arg(bits & 1)
                                             .arg(bits >> 1 & 1)
                                             .arg(bits >> 2 & 1)
                                             .arg(bits >> 3 & 1)))
                    << b << bits;
    }
    void updateCombinations()
    {
        QFETCH(Backend, backend);
        QFETCH(int, bits);
        // In order: the record's date, tm_initdate, tm_logdate, all copies. For example bits = 13
        // is binary 1101, so D1, D3 and D4 are set: the record's date and tm_logdate are written,
        // the latter on all copies, and tm_initdate is left alone.
        const DateChoices choices{bool(bits & 1), bool(bits & 2), bool(bits & 4), bool(bits & 8)};
        Fixture f(backend);
        // This copy has no shelving date, so writing tm_logdate also covers the change from NULL
        // to a date. The record has two more copies, which must stay as they are unless all copies
        // are chosen.
        QVERIFY(f.cat->find(QStringLiteral("A00000002")));
        const Snapshot before = snapshot(backend);

        // The oracle: exactly the chosen columns of the chosen rows change.
        Snapshot expected = before;
        // Works out the expected rows in the test itself, from the snapshot and the choices, so
        // the desk's own statements are not used to judge the desk. Splitting at '|' works because
        // no stored text contains one.
        for (QString &row : expected.bianma) {
            QStringList c = row.split(QLatin1Char('|'));
            if (c[0] == QLatin1String("101") && choices.hasRecordDate())
                c[5] = writtenDate(backend, false);
            row = c.join(QLatin1Char('|'));
        }
        for (QString &row : expected.tiaoma) {
            QStringList c = row.split(QLatin1Char('|'));
            // With all copies chosen this takes in A00000003 too. The grid doesn't list it, its
            // place being unknown, but the update goes by the record key alone and reaches it.
            const bool ours =
                c[0] == QLatin1String("101") && (choices.allCopies || TrimText(c[1]) == QLatin1String("A00000002"));
            // Fields 4 and 5 follow the select list in snapshot(). tm_logdate keeps a time, while
            // tm_initdate is a date-only column on the servers, hence the different second
            // argument.
            if (ours && choices.hasCopyDate(LogDate))
                c[4] = writtenDate(backend, false);
            if (ours && choices.hasCopyDate(InitDate))
                c[5] = writtenDate(backend, true);
            row = c.join(QLatin1Char('|'));
        }

        f.cat->writeDates(choices, NewDate);
        const Snapshot after = snapshot(backend);
        // Compared table by table: QCOMPARE on two lists reports where they first differ, while
        // comparing two whole snapshots would only say that something does.
        QCOMPARE(after.bianma, expected.bianma);
        QCOMPARE(after.tiaoma, expected.tiaoma); // tm_yydate included: never changes
        QCOMPARE(after.cunfang, expected.cunfang);
        // The update leaves the remembered codes alone.
        QCOMPARE(f.cat->CurBookCode, QStringLiteral("101"));
        QCOMPARE(f.cat->CurBarcode, QStringLiteral("A00000002"));
        // A statement leaves the work query closed; with nothing chosen it
        // still holds the lookup's result.
        QCOMPARE(f.cat->qrTmp.isOpen(), !(choices.hasRecordDate() || choices.anyCopyDate()));
    }

    // The record deleted since the lookup: nothing is written, and the error
    // says so rather than the update passing for done. With the record's
    // date left out, the copy statement finds no copy.
    void updateOfVanishedRecordSaysSo_data()
    {
        // Two ways to meet the missing record. With the record's date chosen there is a lib_bianma
        // statement as well, which now matches no row; without it the lib_tiaoma statement alone
        // has to notice.
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("catalogueDate");
        for (Backend b : TestDb::backends()) {
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": all dates"))) << b << true;
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": copy dates"))) << b << false;
        }
    }
    void updateOfVanishedRecordSaysSo()
    {
        QFETCH(Backend, backend);
        QFETCH(bool, catalogueDate);
        Fixture f(backend);
        QVERIFY(f.cat->find(QStringLiteral("A00000001")));
        // Deleted behind the desk's back: it still has 101 and A00000001 as its remembered codes.
        TestDb::exec(backend, {QStringLiteral("delete from lib_tiaoma where tm_code=101"),
                               QStringLiteral("delete from lib_bianma where bm_code=101")});
        // Taken after the deletion, so the comparison at the end covers what the write did and not
        // the deletion.
        const Snapshot before = snapshot(backend);
        // The last flag is false, so the copy statement looks for the one remembered barcode.
        const QString err = errorOf([&] { f.cat->writeDates({catalogueDate, true, true, false}, NewDate); });
        QVERIFY2(err.contains(QStringLiteral("已不存在")) && err.contains(QStringLiteral("没有写入任何日期")),
                 qPrintable(err));
        QVERIFY(snapshot(backend) == before);
    }

    void failingCopyUpdateKeepsCatalogueDate_data() { TestDb::addBackendRows(); }
    // The record's date and the copies' dates are two statements, and the first is not undone when
    // the second fails. The error reaches the caller, who must not take it to mean that nothing
    // was written.
    void failingCopyUpdateKeepsCatalogueDate()
    {
        QFETCH(Backend, backend);
        // Without tm_yydate in the table, the "tm_yydate=tm_yydate" that opens the copy
        // statement's "set" list fails on every backend. The lookup doesn't name that column and
        // still works.
        Fixture f(backend, /*withYyDate=*/false);
        QVERIFY(f.cat->find(QStringLiteral("A00000001")));
        const Snapshot before = snapshot(backend, false);
        const QString err = errorOf([&] { f.cat->writeDates({true, true, true, true}, NewDate); });
        QVERIFY2(err.contains(QLatin1String("tm_yydate")), qPrintable(err));
        const Snapshot after = snapshot(backend, false);
        QCOMPARE(after.tiaoma, before.tiaoma);
        QVERIFY(after.bianma != before.bianma);
        // The column gives the date back with a time behind it, so only the start is compared.
        QVERIFY(TestDb::rows(backend, QStringLiteral("select bm_date from lib_bianma where bm_code=101"))
                    .value(0)
                    .startsWith(NewDate.toString(Qt::ISODate)));
        QCOMPARE(f.cat->CurBookCode, QStringLiteral("101"));
        // The work query is closed after a failed statement just as after a good one, so the next
        // lookup starts from the same state.
        QVERIFY(!f.cat->qrTmp.isOpen());
    }

    // The list checks the kind of its date columns when it opens. A plain date passes where a date
    // and time is expected; text and numbers are refused with a message naming the field and both
    // kinds.
    void copyListKinds_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("logDateKind");
        QTest::addColumn<QString>("error");
        for (Backend b : TestDb::backends()) {
            const QString n = TestDb::name(b);
            QTest::newRow(qPrintable(n + " date kind accepted")) << b << "date"
                                                                 << "";
            QTest::newRow(qPrintable(n + " text date refused"))
                << b << "varchar(20)"
                << "qrTiaoMa: Type mismatch for field 'tm_logdate', expecting: DateTime actual: String";
            QTest::newRow(qPrintable(n + " number refused"))
                << b << "integer"
                << "qrTiaoMa: Type mismatch for field 'tm_logdate', expecting: DateTime actual: Integer";
        }
    }
    void copyListKinds()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, logDateKind);
        QFETCH(QString, error);
        Fixture f(backend, true, [&] {
            TestDb::createCatalogue(backend);
            fillLibrary(backend, true);
            // Only the copy table is replaced. Its one row has NULL in both dates, so a refusal
            // can only come from the column's declared kind and not from a value in it.
            TestDb::exec(
                backend,
                {QStringLiteral("drop table lib_tiaoma"),
                 QStringLiteral("create table lib_tiaoma (tm_code integer, tm_barcode varchar(30), tm_mark char(1), "
                                "tm_place integer, tm_logdate %1, tm_initdate %2, tm_yydate integer)")
                     .arg(logDateKind, TestDb::kinds(backend).dateTime),
                 QStringLiteral("insert into lib_tiaoma values (101, 'LONGBARCODE-0001', '0', 1, null, null, 1)")});
            // On PostgreSQL the rights granted on a table go when it is dropped, so the new one
            // needs its own before the desk's login can read it.
            TestDb::grantRights(backend);
        });
        // The record is found and its labels are filled before the copy list opens, so an error
        // from the list leaves the record in place, as the checks below show.
        const QString err = errorOf([&] { f.cat->find(QStringLiteral("LONGBARCODE-0001")); });
        if (error.isEmpty()) {
            QCOMPARE(err, QStringLiteral("<no error>"));
            // A longer, variable-length barcode column is shown whole.
            QCOMPARE(f.cat->copies()->cellText(0, CopyList::Barcode), QStringLiteral("LONGBARCODE-0001"));
            return;
        }
        QCOMPARE(err, error);
        // The record stays on display and can still be updated; the grid is empty.
        QCOMPARE(f.cat->CurBookCode, QStringLiteral("101"));
        QCOMPARE(f.cat->labels[LookupSession::Title], QStringLiteral("红楼梦"));
        QVERIFY(!f.cat->copies()->isOpen());
        QCOMPARE(f.cat->copies()->rowCount(), 0);
    }

    // Reading the grid to its end (a block of rows per driver call) shows
    // every copy as reading it a screen at a time does: NULL dates, MariaDB's
    // zero dates, SQLite's dates in other spellings, Chinese places, over
    // several blocks, after a first part read either way.
    void readToEndShowsWhatScrollingShows_data() { TestDb::addBackendRows(); }
    void readToEndShowsWhatScrollingShows()
    {
        QFETCH(Backend, backend);
        // Each of the eight passes adds the whole table to itself and so doubles it. PostgreSQL
        // starts with 9 copies and ends with 9 × 256 = 2304; MariaDB starts with 10 because of its
        // zero-date copy, and SQLite with 11 because of the two rows added for it.
        Fixture f(backend, true, [backend] {
            TestDb::createCatalogue(backend);
            fillLibrary(backend, true);
            // SQLite keeps whatever text is put into a date column, so only there can such
            // spellings be stored. The two ways of reading must make the same of each, even of a
            // text that is no date.
            if (backend == Backend::SQLite)
                TestDb::exec(backend, {QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, "
                                                      "tm_logdate, tm_initdate) values (103, 'S1', '0', 2, '2001/3/5', "
                                                      "'not a date')"),
                                       QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, "
                                                      "tm_logdate, tm_initdate) values (103, 'S2', '1', 3, "
                                                      "'2016-03-04 15:09:10.123456', '  2016-03-04')")});
            // Every copy of the library, many times over, becomes a copy of 101.
            for (int i = 0; i < 8; ++i)
                TestDb::exec(backend,
                             QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, "
                                            "tm_logdate, tm_initdate) select 101, tm_barcode, tm_mark, tm_place, "
                                            "tm_logdate, tm_initdate from lib_tiaoma"));
        });
        // Covers only the rows read so far, since rowCount() grows as the list is read. Nothing is
        // sorted, so a row passed over, repeated or moved shows as a difference.
        const auto cells = [](CopyList *m) {
            QStringList out;
            for (int r = 0; r < m->rowCount(); ++r) {
                QStringList row;
                for (int c = 0; c < CopyList::ColumnCount; ++c)
                    row << m->cellText(r, c);
                out << row.join(QLatin1Char('|'));
            }
            return out;
        };
        QVERIFY(f.cat->find(QStringLiteral("A00000001")));
        CopyList *m = f.cat->copies();
        while (m->canFetchMore())
            m->fetchMore();
        const QStringList scrolled = cells(m);
        // Makes sure that the list really is several blocks long; with a shorter one the checks
        // below would pass without crossing from one block to the next.
        QVERIFY2(scrolled.size() > 3 * BulkCursor::BlockRows, qPrintable(QString::number(scrolled.size())));

        QVERIFY(f.cat->find(QStringLiteral("A00000001")));
        // -1 stands for the end of the list, whatever its length.
        m->readUpTo(-1);
        QCOMPARE(cells(m), scrolled);
        QVERIFY(!m->canFetchMore());

        // Part of it first, a screen and then to a row, then the rest.
        QVERIFY(f.cat->find(QStringLiteral("A00000001")));
        m->fetchMore();
        m->readUpTo(BulkCursor::BlockRows + 7);
        // The argument is a row number counted from 0 and that row is included, so reading up to
        // BlockRows + 7 gives BlockRows + 8 rows. The count is not rounded up to a full block.
        QCOMPARE(m->rowCount(), BulkCursor::BlockRows + 8);
        // A screen read from the middle of a block, then the rest: changing between the two ways
        // of reading must neither lose nor repeat the rows at the join.
        m->fetchMore();
        m->readUpTo(-1);
        QCOMPARE(cells(m), scrolled);
    }

    // A large record on display holds nothing of the SQLite file between two
    // reads of its grid: another desk (a process of its own, waiting for no
    // lock) writes to it while the first screen is shown, this desk corrects
    // every copy, and the grid then reads on to its last row. Also where the
    // data source has the driver read each row as it is fetched (StepAPI).
    // A copy removed meanwhile from the rows already shown makes the grid
    // read the list afresh rather than pass over a row or show one twice.
    // MariaDB's grid reads a screen at a time as well (its driver would
    // otherwise hold the whole result): the same holds there.
    void largeRecordLeavesTheFileToOtherDesks_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("stepping");
        QTest::addColumn<bool>("removeShown");
        QTest::newRow("driver defaults") << Backend::SQLite << false << false;
        QTest::newRow("stepping driver") << Backend::SQLite << true << false;
        QTest::newRow("copy removed from the rows shown") << Backend::SQLite << false << true;
        QTest::newRow("stepping, copy removed") << Backend::SQLite << true << true;
        // The server is optional, so its rows are added only where one can be reached. The
        // stepping option belongs to the SQLite driver and has no row here.
        if (TestDb::available(Backend::MariaDB)) {
            QTest::newRow("mariadb") << Backend::MariaDB << false << false;
            QTest::newRow("mariadb, copy removed") << Backend::MariaDB << false << true;
        }
    }
    void largeRecordLeavesTheFileToOtherDesks()
    {
        QFETCH(Backend, backend);
        QFETCH(bool, stepping);
        QFETCH(bool, removeShown);
        const Backend b = backend;
        if (stepping)
            TestDb::addSteppingSqliteDataSource(QStringLiteral("ZentorTestStepping"));
        TestDb::createCatalogue(b);
        fillLibrary(b, true);
        // The table doubles with each pass, so record 101 ends with far more copies than the first
        // screen holds and most of them are still unread when the other desk writes.
        if (b == Backend::SQLite) {
            for (int i = 0; i < 8; ++i)
                TestDb::exec(b, QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, "
                                               "tm_logdate, tm_initdate) select 101, tm_barcode || '-' || rowid, "
                                               "tm_mark, tm_place, tm_logdate, tm_initdate from lib_tiaoma"));
        } else {
            // Barcodes of their own within the column's nine characters.
            TestDb::exec(b, QStringLiteral("set @n = 0"));
            // @n goes on counting from one pass to the next, so the barcodes run M00000001,
            // M00000002 and so on without repeating. A user variable lives only as long as its
            // session, so these statements depend on running over the same connection as the "set"
            // above.
            for (int i = 0; i < 8; ++i)
                TestDb::exec(b, QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, "
                                               "tm_logdate, tm_initdate) select 101, concat('M', lpad(@n := @n + 1, "
                                               "8, '0')), tm_mark, tm_place, tm_logdate, tm_initdate from lib_tiaoma"));
        }
        // The grid's own join, run outside the desk, to learn what the list should hold after the
        // other desk's write.
        const QString listed = QStringLiteral("select tm_barcode from lib_tiaoma,lib_cunfang where tm_code=101 and "
                                              "tm_place=cf_id");
        // The copy another desk changes: one the first screen does not show.
        const QString last =
            TestDb::rows(b, QStringLiteral("select max(tm_barcode) from lib_tiaoma where tm_code=101")).value(0);
        // Opened by hand and not through Fixture, because the data source depends on the row being
        // run. The desk is declared after the connection and so is destroyed before it.
        Database db(QStringLiteral("LibDB"));
        db.setAliasName(stepping ? QStringLiteral("ZentorTestStepping") : TestDb::dsn(b));
        db.setLogin(TestDb::user(b), TestDb::password(b));
        db.open();
        Desk cat(QStringLiteral("LibDB"));
        QVERIFY(cat.find(QStringLiteral("A00000001")));
        CopyList *m = cat.copies();
        // The lookup reads exactly one screen and stops there; the rest is fetched only when the
        // grid asks for it.
        QCOMPARE(m->rowCount(), CopyList::FetchRows);
        QVERIFY(m->canFetchMore());

        // The other desk: no busy wait, a lock in its way fails it at once.
        const QString shown = TrimText(m->cellText(4, CopyList::Barcode));
        // A deletion among the rows already shown moves every later row up, so reading on by
        // position would miss one. The update leaves the number of rows alone and goes to a copy
        // not yet read, so the list can simply carry on and must pick up the new value.
        const QString write =
            removeShown
                ? QStringLiteral("delete from lib_tiaoma where tm_barcode='%1'").arg(shown)
                : QStringLiteral("update lib_tiaoma set tm_logdate='1999-09-09' where tm_barcode='%1'").arg(last);
        // Where there is no sqlite3 program (the Windows build under Wine),
        // a connection of the test's own.
        const QString shell =
            b == Backend::SQLite ? QStandardPaths::findExecutable(QStringLiteral("sqlite3")) : QString();
        if (shell.isEmpty()) {
            TestDb::exec(b, write);
        } else {
            QProcess desk;
            desk.start(shell, {QStringLiteral("-bail"), TestDb::sqliteFile(), write});
            QVERIFY(desk.waitForFinished(10000));
            // With -bail the shell stops at the first failing statement and returns a non-zero
            // code, so a lock left on the file fails the test here with SQLite's own message.
            QVERIFY2(desk.exitStatus() == QProcess::NormalExit && desk.exitCode() == 0,
                     desk.readAllStandardError().constData());
        }

        // Read on a screen, then to the end: every copy as it is now, once.
        m->fetchMore();
        m->readUpTo(-1);
        QVERIFY(!m->canFetchMore());
        QStringList read;
        for (int r = 0; r < m->rowCount(); ++r)
            read << m->cellText(r, CopyList::Barcode);
        QStringList now = TestDb::rows(b, listed);
        // The counts come first: a wrong number of rows is the plainer message. After that both
        // lists are sorted, since neither query promises an order.
        QCOMPARE(read.size(), now.size());
        read.sort();
        now.sort();
        QCOMPARE(read, now);
        if (!removeShown) {
            int r = 0;
            while (r < m->rowCount() && TrimText(m->cellText(r, CopyList::Barcode)) != last)
                ++r;
            // Shows that the changed copy really lay beyond the first screen. Otherwise its date
            // could have been read before the other desk wrote it, and the next check would prove
            // nothing.
            QVERIFY(r >= CopyList::FetchRows && r < m->rowCount());
            QCOMPARE(m->cellText(r, GridLogDate), QStringLiteral("1999-09-09"));
        }

        // Takes in only the rows read so far, so read the list to its end before calling it.
        // Sorting makes two results comparable whatever order the rows came in.
        const auto datesByBarcode = [m] {
            QStringList out;
            for (int r = 0; r < m->rowCount(); ++r)
                out << m->cellText(r, CopyList::Barcode) + QLatin1Char('|') + m->cellText(r, GridLogDate);
            out.sort();
            return out;
        };
        // Taken after the other desk's write, so these are the values that the take-back further
        // down has to restore.
        const QStringList before = datesByBarcode();

        // This desk corrects every copy with the first screen shown again,
        // and shows them all with the new date; then takes it back.
        const QString journalFile = TestDb::tempDir() + QStringLiteral("/large-record-journal.db");
        // The file may still hold entries from an earlier run. With an empty journal, the entry
        // found below can only be the one written here.
        QFile::remove(journalFile);
        LocalJournal journal(journalFile);
        cat.setJournal(&journal);
        QVERIFY(cat.find(QStringLiteral("A00000001")));
        // Default choices write every date on all the copies, including those the grid has not
        // read yet.
        cat.writeDates(DateChoices{}, QDate(2020, 2, 29));
        QVERIFY(cat.refresh());
        // After the refresh the list is back at its first screen. Correcting all the copies
        // doesn't need them all in the grid.
        QCOMPARE(m->rowCount(), CopyList::FetchRows);
        m->readUpTo(-1);
        QCOMPARE(m->rowCount(), now.size());
        for (int r = 0; r < m->rowCount(); ++r)
            QCOMPARE(m->cellText(r, GridLogDate), QStringLiteral("2020-02-29"));

        QVERIFY(cat.find(QStringLiteral("A00000001")));
        // Empty when there is nothing to take back, so it has to be checked before it is
        // dereferenced. The desk has looked the record up again by then.
        const std::optional<qint64> id = cat.latestUndoable();
        QVERIFY(id);
        cat.takeBack(*id);
        QVERIFY(cat.refresh());
        m->readUpTo(-1);
        // Every copy has its own earlier shelving date again, the empty ones included, and not one
        // value for all. The date the other desk wrote also comes back where it did write one.
        QCOMPARE(datesByBarcode(), before);
        // The journal is declared after the desk and so is destroyed first; the desk must let go
        // of the pointer before that.
        cat.setJournal(nullptr);
    }

    // A copy the driver can't deliver (here: SQLite stepping into a row whose
    // join column overflows) is no end of the list. Before the first screen is
    // complete the lookup raises it; later, the list announces it. Either way
    // the list holds no row then, rather than a part passing for the whole.
    void copyReadFailure_data()
    {
        // Counted from 1 and used twice: as the number in the failing copy's barcode and as its
        // place in the list. That relies on SQLite giving the rows in the order they were
        // inserted. The 40 copies filled in below have to reach past FetchRows + 10 for the later
        // cases to meet the failure.
        QTest::addColumn<int>("failingRow");
        QTest::addColumn<bool>("toEnd");
        QTest::newRow("in the first screen") << 5 << false;
        QTest::newRow("in a later read") << CopyList::FetchRows + 10 << false;
        QTest::newRow("in a read to the end") << CopyList::FetchRows + 10 << true;
    }
    void copyReadFailure()
    {
        QFETCH(int, failingRow);
        QFETCH(bool, toEnd);
        const Backend b = Backend::SQLite;
        // The failure has to come while rows are being fetched, so the driver must step through
        // them one at a time and not read the result ahead.
        TestDb::addSteppingSqliteDataSource(QStringLiteral("ZentorTestStepping"));
        // A run that failed half-way may have left the view.
        if (TestDb::rows(b, QStringLiteral("select type from sqlite_master where name='lib_tiaoma'"))
            == QStringList{"view"})
            TestDb::exec(b, QStringLiteral("drop view lib_tiaoma"));
        // The view has to be gone before this, as SQLite does not drop a view with "drop table",
        // and createCatalogue() is about to make lib_tiaoma as a table again.
        TestDb::exec(b, QStringLiteral("drop table if exists lib_tiaoma_rows"));
        TestDb::createCatalogue(b);
        fillLibrary(b, true);
        // The table gives up its name so that a view can take it; the desk's statements stay as
        // they are and read through the view.
        QStringList fill{QStringLiteral("alter table lib_tiaoma rename to lib_tiaoma_rows")};
        for (int i = 1; i <= 40; ++i)
            fill << QStringLiteral("insert into lib_tiaoma_rows (tm_code, tm_barcode, tm_mark, tm_place) values "
                                   "(107, 'G%1', '0', 1)")
                        .arg(i, 8, 10, QLatin1Char('0'));
        // The expression inside abs() is the smallest 64-bit integer, which has no positive
        // counterpart, so SQLite raises an integer overflow. The "case" computes it for one
        // barcode only; the other copies give their real place. Finding the record needs just
        // tm_code and tm_barcode from the view, so the failure is left to the copy list.
        fill << QStringLiteral("insert into lib_bianma values (107, '多册', 'x', 'y', 'z', null)")
             << QStringLiteral(
                    "create view lib_tiaoma as select tm_code, tm_barcode, tm_mark, "
                    "case when tm_barcode='G%1' then abs(-9223372036854775807-1) else tm_place end as tm_place, "
                    "tm_logdate, tm_initdate, tm_yydate from lib_tiaoma_rows")
                    .arg(failingRow, 8, 10, QLatin1Char('0'));
        TestDb::exec(b, fill);
        Database db(QStringLiteral("LibDB"));
        db.setAliasName(QStringLiteral("ZentorTestStepping"));
        db.setLogin(TestDb::user(b), TestDb::password(b));
        db.open();
        Desk cat(QStringLiteral("LibDB"));
        QStringList announced;
        QObject::connect(cat.copies(), &CopyList::readFailed, [&](const QString &m) { announced << m; });

        const QString err = errorOf([&] { cat.find(QStringLiteral("G00000001")); });
        // Two ways for the same error to come out. While find() is still filling the first screen
        // it raises. Later reads are asked for by the grid, with no caller waiting for an
        // exception, so the list emits readFailed instead.
        if (failingRow <= CopyList::FetchRows) {
            QVERIFY2(err.contains(QLatin1String("overflow")), qPrintable(err));
        } else {
            QCOMPARE(err, QStringLiteral("<no error>"));
            QCOMPARE(cat.copies()->rowCount(), CopyList::FetchRows);
            QVERIFY(cat.copies()->canFetchMore());
            if (toEnd)
                cat.copies()->readUpTo(-1);
            else
                cat.copies()->fetchMore();
            // One announcement for one failure, also in the read to the end, which covers many
            // rows in a single call.
            QCOMPARE(announced.size(), 1);
            QVERIFY2(announced.front().contains(QLatin1String("overflow")), qPrintable(announced.front()));
        }
        // The record stays on display; the list is empty and reads no further.
        QCOMPARE(cat.CurBookCode, QStringLiteral("107"));
        QCOMPARE(cat.copies()->rowCount(), 0);
        QVERIFY(!cat.copies()->canFetchMore());
        // Closed first, so that no read by the desk holds the file while the schema is changed.
        cat.copies()->close();
        // Gives the table its name back, so the tests that follow find lib_tiaoma as a table and
        // not as a view.
        TestDb::exec(b, {QStringLiteral("drop view lib_tiaoma"),
                         QStringLiteral("alter table lib_tiaoma_rows rename to lib_tiaoma")});
    }

    void lookupFailures_data() { TestDb::addBackendRows(); }
    void lookupFailures()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        // A record is on display when the table goes, so the blank labels and codes below show
        // that the failed lookup cleared them. On PostgreSQL "drop table" waits for open
        // transactions that have read the table, so the desk may not leave one behind.
        QVERIFY(f.cat->find(QStringLiteral("A00000001")));
        // The copy table is gone: the catalogue query fails, the display is blank.
        TestDb::exec(backend, QStringLiteral("drop table lib_tiaoma"));
        const QString err = errorOf([&] { f.cat->find(QStringLiteral("A00000001")); });
        // The catalogue statement itself names lib_tiaoma in its subquery and fails before any
        // label is filled. That is the difference from a copy list that fails on its own, where
        // the record stays on display.
        QVERIFY2(err.contains(QLatin1String("lib_tiaoma")), qPrintable(err));
        QCOMPARE(f.cat->CurBookCode, QString());
        QCOMPARE(f.cat->labels[LookupSession::Title], QString());
        QVERIFY(!f.cat->qrTmp.isOpen());
        QCOMPARE(f.cat->copies()->rowCount(), 0);
    }

    // The key column can be of several number kinds, and the text made of the key goes back into
    // the later statements, so it has to find the same row again. Zeros at the end of a decimal
    // are dropped: "7.50" becomes "7.5" and "12.00" becomes "12".
    void keyKinds_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("keyText");
        for (Backend b : TestDb::backends()) {
            const QString n = TestDb::name(b);
            QTest::newRow(qPrintable(n + " negative integer")) << b << "integer"
                                                               << "-3"
                                                               << "-3";
            QTest::newRow(qPrintable(n + " decimal")) << b << "numeric(12,2)"
                                                      << "7.50"
                                                      << "7.5";
            QTest::newRow(qPrintable(n + " whole decimal")) << b << "numeric(12,2)"
                                                            << "12.00"
                                                            << "12";
            // This is 2^53 + 1, the first whole number a double can't hold: it would turn into
            // 9007199254740992, the key of another record. The key must therefore reach its text
            // without passing through a double.
            QTest::newRow(qPrintable(n + " big integer")) << b << "bigint"
                                                          << "9007199254740993"
                                                          << "9007199254740993";
        }
    }
    void keyKinds()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QString, keyText);
        const TestDb::Kinds k = TestDb::kinds(backend);
        Fixture f(backend, true, [&] {
            // Both key columns are made of the kind under test, so the tables are built from
            // nothing here and not altered.
            TestDb::dropTables(backend);
            TestDb::exec(
                backend,
                {QStringLiteral("create table lib_bianma (bm_code %1, bm_name %2, bm_bookid %2, bm_bookno %2, "
                                "bm_author %2, bm_date %3)")
                     .arg(kind, k.text, k.dateTime),
                 QStringLiteral("create table lib_cunfang (cf_id integer, cf_place %1)").arg(k.fixed20),
                 QStringLiteral("create table lib_tiaoma (tm_code %1, tm_barcode %2, tm_mark %3, tm_place integer, "
                                "tm_logdate %4, tm_initdate %5, tm_yydate %4)")
                     .arg(kind, k.fixed9, k.fixed1, k.dateTime, k.date),
                 QStringLiteral("insert into lib_cunfang values (1, '书库')"),
                 QStringLiteral("insert into lib_bianma values (%1, '书', 'i', 'c', 'a', null)").arg(value),
                 QStringLiteral("insert into lib_tiaoma values (%1, 'K00000001', '0', 1, null, null, null)")
                     .arg(value)});
            TestDb::grantRights(backend);
        });
        QVERIFY(f.cat->find(QStringLiteral("K00000001")));
        QCOMPARE(f.cat->CurBookCode, keyText);
        QCOMPARE(f.gridBarcodes(), QStringList{"K00000001"});
        f.cat->writeDates({true, true, true, true}, NewDate);
        // The dates were NULL before, so finding the new one shows that the key's text matched the
        // stored key in each table, for example 7.5 against a stored 7.50.
        QCOMPARE(TestDb::rows(backend, QStringLiteral("select tm_logdate from lib_tiaoma")),
                 QStringList{writtenDate(backend, false)});
        QCOMPARE(TestDb::rows(backend, QStringLiteral("select bm_date from lib_bianma")),
                 QStringList{writtenDate(backend, false)});
    }

    void textKeyHoldingSqlNeverBecomesSql_data() { TestDb::addBackendRows(); }
    // The record itself is found, because its barcode is bound. Its key is needed as statement
    // text for the copies and for the update, and both steps must refuse it before anything is
    // sent.
    void textKeyHoldingSqlNeverBecomesSql()
    {
        QFETCH(Backend, backend);
        const TestDb::Kinds k = TestDb::kinds(backend);
        // Written into "where bm_code=", this key would make the condition true for every record.
        // Record '2' is there to show it: its dates must still be empty at the end.
        Fixture f(backend, true, [&] {
            TestDb::dropTables(backend);
            TestDb::exec(
                backend,
                {QStringLiteral("create table lib_bianma (bm_code varchar(40), bm_name %1, bm_bookid %1, bm_bookno %1, "
                                "bm_author %1, bm_date %2)")
                     .arg(k.text, k.dateTime),
                 QStringLiteral("create table lib_cunfang (cf_id integer, cf_place %1)").arg(k.fixed20),
                 QStringLiteral(
                     "create table lib_tiaoma (tm_code varchar(40), tm_barcode %1, tm_mark %2, tm_place integer, "
                     "tm_logdate %3, tm_initdate %3, tm_yydate %3)")
                     .arg(k.fixed9, k.fixed1, k.dateTime),
                 QStringLiteral("insert into lib_cunfang values (1, '书库')"),
                 QStringLiteral("insert into lib_bianma values ('1 or 1=1', '书', 'i', 'c', 'a', null)"),
                 QStringLiteral("insert into lib_bianma values ('2', '另一本', 'i', 'c', 'a', null)"),
                 QStringLiteral("insert into lib_tiaoma values ('1 or 1=1', 'K00000001', '0', 1, null, null, null)"),
                 QStringLiteral("insert into lib_tiaoma values ('2', 'K00000002', '0', 1, null, null, null)")});
            TestDb::grantRights(backend);
        });
        const Snapshot before = snapshot(backend);
        // Each message says what did not happen there.
        const QString err = errorOf([&] { f.cat->find(QStringLiteral("K00000001")); });
        QCOMPARE(err, QStringLiteral("The record key '1 or 1=1' is not a number; its copies were not looked up"));
        // The record stays on display with its odd key, so the write below really is attempted
        // with it and must refuse on its own account.
        QCOMPARE(f.cat->CurBookCode, QStringLiteral("1 or 1=1"));
        QCOMPARE(f.cat->copies()->rowCount(), 0);
        QCOMPARE(errorOf([&] {
                     f.cat->writeDates({true, true, true, true}, NewDate);
                 }),
                 QStringLiteral("The record key '1 or 1=1' is not a number; nothing was written"));
        QVERIFY(snapshot(backend) == before);
    }
};

// Runs on a QCoreApplication without a display: CopyList is used here as a plain model, with no
// view on it.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
