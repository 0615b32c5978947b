/*
 * Runs the main window against a freshly built library database for GUI tests, and reads back its
 * labels, grid rows and layout. WindowFixture builds the tables, opens the database and only then
 * creates the window. BoxAnswerer works beside it from a timer, because a modal box blocks the
 * code that opened it, and records each message box before closing it. The free functions describe
 * screens for Qt's offscreen platform, move a window onto one of them and list the controls that
 * don't fit.
 */
#include "support/guifixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLayout>
#include <QProgressBar>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QFile>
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
    // The next look is scheduled only after answer() has returned, so looks don't overlap. With
    // `this` as context the chain ends when the object is destroyed.
    QTimer::singleShot(10, this, [this] {
        answer();
        arm();
    });
}

void BoxAnswerer::answer()
{
    // Other modal dialogs are left alone and looked at again 10 ms later.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // Copied before the click, which closes the box and may let its owner destroy it.
    boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                  box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton});
    // Each box takes one answer, even one it has no button for; once the list is used up the
    // answer is Ok. With {Yes} and two boxes, the first gets Yes and the second Ok.
    const QMessageBox::StandardButton a = m_answers.isEmpty() ? QMessageBox::Ok : m_answers.takeFirst();
    if (QAbstractButton *b = box->button(a))
        b->click();
    else if (QAbstractButton *escape = m_unanswerable == Unanswerable::EscapeButton ? box->escapeButton() : nullptr)
        escape->click();
    else
        box->reject();
}

// Places 1 and 2 are the ones the copies in buildLibrary() refer to through tm_place.
void insertStoragePlaces(Backend b)
{
    TestDb::exec(b, {QStringLiteral("insert into lib_cunfang (cf_id, cf_place) values (1, '总馆一楼借阅室')"),
                     QStringLiteral("insert into lib_cunfang (cf_id, cf_place) values (2, '二楼过刊库')")});
}

// The title and author go into the SQL text as they are, so a single quote in them must already be
// doubled.
void buildLibrary(Backend b, const QStringList &leftOvers, const QString &title101, const QString &author101)
{
    TestDb::dropTables(b, leftOvers);
    TestDb::createCatalogue(b);
    insertStoragePlaces(b);
    // Book 101 has two copies and book 102 one. Between them tm_mark is both '0' and '1', and
    // tm_logdate and tm_yydate are each both set and null.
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
    build(b);
    db.setAliasName(TestDb::dsn(b));
    db.setLogin(TestDb::user(b), TestDb::password(b));
    db.open();
    window = std::make_unique<TZentorMain>();
    window->show();
    window->activateWindow();
    // A window that doesn't become active in time only leaves this false; the constructor carries
    // on.
    active = QTest::qWaitForWindowActive(window.get());
    // The default of an invalid date keeps the date the window chose itself.
    if (date.isValid())
        c<QDateEdit>("edDate")->setDate(date);
}

WindowFixture::~WindowFixture()
{
    // The window goes first, while the connection it works on is still open.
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

// The window's own focus child, known even while the window is inactive; null if no child has
// taken the focus.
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
    // SQL models load rows in batches and rowCount() counts only those loaded, so everything is
    // fetched first. Cells follow the model's columns, hidden ones included, and a null reads as
    // empty text.
    QAbstractItemModel *m = c<QTableView>("dbgTiaoMa")->model();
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

// Milliseconds until the key is fully handled. If it opens a modal box, this returns only after
// the box closes, so a BoxAnswerer must already exist.
qint64 WindowFixture::key(Qt::Key k, Qt::KeyboardModifiers mods) const
{
    QElapsedTimer t;
    t.start();
    QTest::keyClick(focus(), k, mods);
    return t.elapsed();
}

// Returns a platform argument that Qt reads when the application object is created, so it must be
// set before that. The file is flushed and closed on return.
QByteArray SmallScreens(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("screens.json"));
    QFile file(path);
    const QByteArray screens = QStringLiteral(
                                   R"({"screens": [
  {"name": "%1", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "dpr": 1},
  {"name": "%2", "x": 1024, "y": 0, "width": 960, "height": 600, "logicalDpi": 96, "dpr": 2}
]}
)")
                                   .arg(SmallScreen, ScaledScreen)
                                   .toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(screens) != screens.size())
        qFatal("can't write %s", qPrintable(path));
    return "offscreen:configfile=" + QFile::encodeName(path);
}

// The window needs its native handle, so show it first. A 400 x 300 window on a 1024 x 768 area at
// the origin has centre 511,383 and moves to 311,233. Returns null, with the window unmoved, when
// no screen has the name.
QScreen *putOnScreen(QWidget *window, const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() != name)
            continue;
        window->windowHandle()->setScreen(screen);
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
        QCoreApplication::processEvents();
        return screen;
    }
    return nullptr;
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QStringList cutControls(QWidget *window)
{
    // Pending layout work is applied first; otherwise the sizes read below could be stale.
    if (QLayout *layout = window->layout())
        layout->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto isControl = [](const QWidget *w) {
        return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w)
               || qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QAbstractItemView *>(w)
               || qobject_cast<const QLabel *>(w) || qobject_cast<const QProgressBar *>(w)
               || qobject_cast<const QGroupBox *>(w);
    };
    QStringList cut;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // findChildren() also reaches into child dialogs, whose widgets belong to another window.
        if (w->window() != window || !w->isVisibleTo(window) || !isControl(w))
            continue;
        // The parts of a control (a list's header and scroll bars, a date
        // box's text) are the control's.
        bool part = false;
        // A group box doesn't make its contents parts, so a button inside one is still checked by
        // itself.
        for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
            part = part || (isControl(p) && !qobject_cast<QGroupBox *>(p));
        if (part)
            continue;
        const QString name =
            w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!window->rect().contains(at))
            cut << name + QStringLiteral(": outside the window");
        if (auto *label = qobject_cast<QLabel *>(w)) {
            // A wrapping label is judged by height at its present width: one that needs 48 pixels
            // but has 32 is cut. Others are judged by width alone.
            if (label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                                  : label->width() < label->sizeHint().width())
                cut << name + QStringLiteral(": text cut");
        } else if (qobject_cast<QAbstractButton *>(w)) {
            if (w->width() < w->sizeHint().width())
                cut << name + QStringLiteral(": caption cut");
        } else if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
            // With a font height of 14 a row counts as 20, so the viewport must be at least 60
            // high and 100 wide.
            const int row = view->fontMetrics().height() + 6;
            if (view->viewport()->height() < 3 * row || view->viewport()->width() < 100)
                cut << name + QStringLiteral(": too small to show a few rows");
        } else if (w->width() < w->minimumSizeHint().width() || w->height() < w->minimumSizeHint().height()) {
            cut << name + QStringLiteral(": smaller than it needs");
        }
    }
    return cut;
}

} // namespace GuiTest
