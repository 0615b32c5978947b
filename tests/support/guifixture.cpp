/*
 * Drives the main window from the keyboard. WindowFixture builds the catalogue, connects the
 * database and shows the window, then takes window and connection down in reverse; its accessors
 * read labels and grid back as text. BoxAnswerer works beside it on a timer that re-arms itself: a
 * modal box blocks the test's own code, so the box has to be recorded and closed from inside the
 * event loop it runs.
 */
#include "support/guifixture.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace GuiTest {

BoxAnswerer::BoxAnswerer(QList<QMessageBox::StandardButton> answers, Unanswerable unanswerable)
    : m_answers(std::move(answers)), m_unanswerable(unanswerable)
{
    // Polling starts at once, so an answerer made before the call that blocks on a box needs no
    // further start.
    arm();
}

QList<Box> BoxAnswerer::reports() const
{
    QList<Box> out;
    for (const Box &b : boxes)
        if (b.icon == QMessageBox::Critical)
            out.append(b);
    return out;
}

QStringList BoxAnswerer::texts() const
{
    QStringList out;
    for (const Box &b : boxes)
        out << b.text;
    return out;
}

void BoxAnswerer::arm()
{
    // The next shot is set only after answer() has returned. With `this` as context, a pending
    // shot is dropped when the answerer is destroyed.
    QTimer::singleShot(10, this, [this] {
        answer();
        arm();
    });
}

void BoxAnswerer::answer()
{
    // Other modal dialogs and a box that isn't visible yet are left alone; the next tick looks
    // again.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // Recorded first, since the answer below closes the box.
    boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                  box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton});
    // An answer is used up even when the box lacks its button. With the answers Yes and No, a
    // third box gets OK.
    const QMessageBox::StandardButton a = m_answers.isEmpty() ? QMessageBox::Ok : m_answers.takeFirst();
    if (QAbstractButton *b = box->button(a))
        b->click();
    else if (QAbstractButton *escape = m_unanswerable == Unanswerable::EscapeButton ? box->escapeButton() : nullptr)
        escape->click();
    else
        box->reject();
}

void insertStoragePlaces(Backend b)
{
    TestDb::exec(b, {QStringLiteral("insert into lib_cunfang (cf_id, cf_place) values (1, '总馆一楼借阅室')"),
                     QStringLiteral("insert into lib_cunfang (cf_id, cf_place) values (2, '二楼过刊库')")});
}

void buildLibrary(Backend b, const QStringList &leftOvers, const QString &title101, const QString &author101)
{
    TestDb::dropTables(b, leftOvers);
    TestDb::createCatalogue(b);
    // The copies below name these two places by number in tm_place.
    insertStoragePlaces(b);
    TestDb::exec(
        b,
        {
            QStringLiteral("insert into lib_bianma (bm_code, bm_name, bm_bookid, bm_bookno, bm_author, bm_date) values "
                           "(101, '%1', '978-7-02-000220-7', 'I242.4/C32', '%2', '2020-03-15 00:00:00')")
                .arg(title101, author101),
            QStringLiteral("insert into lib_bianma (bm_code, bm_name, bm_bookid, bm_bookno, bm_author, bm_date) values "
                           "(102, '围城', '978-7-02-002439-1', 'I246.5/Q27', '钱钟书', '2019-07-01 00:00:00')"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate, "
                           "tm_yydate) values (101, 'A00000001', '0', 1, '2020-04-01 00:00:00', '2020-03-20 00:00:00', "
                           "'2001-01-01 00:00:00')"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate, "
                           "tm_yydate) values (101, 'A00000002', '1', 2, null, '2020-03-21 00:00:00', null)"),
            QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate, "
                           "tm_yydate) values (102, 'B00000001', '0', 1, '2019-08-01 00:00:00', '2019-07-10 00:00:00', "
                           "null)"),
        });
}

WindowFixture::WindowFixture(Backend backend, const std::function<void(Backend)> &build, QDate date)
    : b(backend), db(QStringLiteral("LibDB"))
{
    // The tables are there before the connection opens, and the connection is open before the
    // window is constructed.
    build(b);
    db.setAliasName(TestDb::dsn(b));
    db.setLogin(TestDb::user(b), TestDb::password(b));
    db.open();
    window = std::make_unique<TZentorMain>();
    window->show();
    window->activateWindow();
    // Only noted for the test to look at: a window that doesn't become active doesn't stop the
    // fixture.
    active = QTest::qWaitForWindowActive(window.get());
    if (date.isValid())
        c<QDateEdit>("edDate")->setDate(date);
}

WindowFixture::~WindowFixture()
{
    // Members are destroyed only after this body, so without the reset the connection would close
    // under a live window.
    window.reset();
    db.close();
}

QLineEdit *WindowFixture::edCode() const
{
    return c<QLineEdit>("edCode");
}

QPushButton *WindowFixture::btMod() const
{
    return c<QPushButton>("btMod");
}

QWidget *WindowFixture::focus() const
{
    return window->focusWidget();
}

QStringList WindowFixture::labels() const
{
    QStringList texts;
    for (const char *name : {"lbV1", "lbV2", "lbV3", "lbV4", "lbV5"})
        texts << c<QLabel>(name)->text();
    return texts;
}

QStringList WindowFixture::grid() const
{
    QAbstractItemModel *m = c<QTableView>("dbgTiaoMa")->model();
    // rowCount() counts only the rows loaded so far, so a model that loads in batches is read to
    // its end first.
    while (m->canFetchMore({}))
        m->fetchMore({});
    QStringList rows;
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int col = 0; col < m->columnCount(); ++col)
            cells << m->index(r, col).data().toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

qint64 WindowFixture::key(Qt::Key k, Qt::KeyboardModifiers mods) const
{
    QElapsedTimer t;
    t.start();
    // keyClick() returns after the key's handlers have run. A key that opens a modal box therefore
    // needs a living BoxAnswerer, or the call doesn't come back.
    QTest::keyClick(focus(), k, mods);
    return t.elapsed();
}

} // namespace GuiTest
