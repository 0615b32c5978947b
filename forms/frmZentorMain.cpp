#include "forms/frmZentorMain.h"

#include "forms/datecheckboxes.h"

#include "forms/barcodeinput.h"

#include "ui_frmZentorMain.h"

#include "catalogue/journal.h"
#include "catalogue/sharedjournal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/errorreport.h"
#include "forms/fonts.h"
#include "forms/frmBatch.h"
#include "forms/frmHistory.h"
#include "forms/takebacktext.h"

#include <QApplication>
#include <QBrush>
#include <QDateEdit>
#include <QColor>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QScopedValueRollback>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QValidator>

#include <exception>

QString CurBookCode;
QString CurBarcode;

namespace {

// The copy grid's row heading, fixed in width: its size hint is that width.
// The grid asks its heading for one at every layout after the copies
// change, and a plain heading measures each row's sign and number for it,
// a width the grid then bounds to the fixed one anyway.
class RowHeading : public QHeaderView
{
public:
    using QHeaderView::QHeaderView;
    QSize sizeHint() const override { return {maximumWidth(), defaultSectionSize()}; }
};

// The copy grid's column titles, which stay the same from record to record:
// measured once, again when the titles, their number, the font or the style
// change. (A plain heading forgets its measure whenever the copies are read
// anew, and the grid asks for it at the next layout.)
class ColumnTitles : public QHeaderView
{
public:
    explicit ColumnTitles(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        connect(this, &QHeaderView::sectionCountChanged, this, [this] { m_hint = {}; });
    }
    void setModel(QAbstractItemModel *model) override
    {
        if (this->model())
            disconnect(this->model(), &QAbstractItemModel::headerDataChanged, this, nullptr);
        QHeaderView::setModel(model);
        m_hint = {};
        if (model)
            connect(model, &QAbstractItemModel::headerDataChanged, this, [this](Qt::Orientation o) {
                if (o == Qt::Horizontal)
                    m_hint = {};
            });
    }
    QSize sizeHint() const override
    {
        if (!m_hint.isValid())
            m_hint = QHeaderView::sizeHint();
        return m_hint;
    }

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_hint = {};
        QHeaderView::changeEvent(event);
    }

private:
    mutable QSize m_hint;
};

const QString PromptTitle = QStringLiteral("提示信息");
// In the grid's row heading of the current copy.
const QString CurrentRowSign = QStringLiteral("▸");
const QString ConfirmQuestion = QStringLiteral("您真的需要修改吗？");
const QString DoneMessage = QStringLiteral("处理完成！");
const QString NothingToUndoMessage =
    QStringLiteral("本次运行中没有可以撤销的修改。\n以前的修改请按 F6 打开修改记录，选中后按 Ctrl+Z 撤销。");
const QString NothingToRedoMessage = QStringLiteral("本次运行中没有可以重做的撤销。");
const QString IncompleteDateMessage =
    QStringLiteral("新的日期“%1”不是一个完整的日期，没有修改任何数据。\n请在日期框中把日期改完整后再确认修改。");

const QColor Navy(0, 0, 128);
const QColor Blue(0, 0, 255);

// The layout gives its fonts in points for 96 dots per inch; the window uses
// them as pixel heights so that nothing moves on screens of other densities.
int pixelSizeOf(const QFont &font)
{
    return font.pointSizeF() > 0 ? qRound(font.pointSizeF() * 96.0 / 72.0) : font.pixelSize();
}

// The hourglass while a statement runs; back to the arrow however the
// statement ends.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// A character typed (not Space, which presses a focused button, and not a
// shortcut with Ctrl or Alt).
bool isTypedCharacter(const QKeyEvent *event)
{
    if (event->text().isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const QChar c = event->text().front();
    return c.isPrint() && c != QLatin1Char(' ');
}

// The system's long date format without the day of the week, which a date
// picker can't set: "yyyy年M月d日" under a Chinese locale, "MMMM d, yyyy"
// under an American one.
QString longDateFormat(const QLocale &locale)
{
    const QString format = locale.dateFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (!quoted && i + run < format.size() && format.at(i + run) == c)
            ++run;
        if (!quoted && c == QLatin1Char('d') && run >= 3) {
            // The weekday and the separator that follows it ("dddd, ").
            i += run;
            while (i < format.size()
                   && (format.at(i).isSpace() || format.at(i) == QLatin1Char(',') || format.at(i) == QChar(0xFF0C)
                       || format.at(i) == QChar(0x3001)))
                ++i;
            continue;
        }
        out += format.mid(i, run);
        i += run;
    }
    // A weekday at the end leaves the separator before it.
    while (!out.isEmpty() && (out.back().isSpace() || out.back() == QLatin1Char(',')))
        out.chop(1);
    return out;
}

// How the copy grid shows the copy list: the column titles, navy and
// centred; the two dates in blue; an indicator column that marks the current
// row instead of numbering the rows. The cells themselves are the list's.
class CopyGridColumns : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    static constexpr int Widths[CopyList::ColumnCount] = {72, 32, 110, 98, 101};

    void setCurrentRow(int row)
    {
        if (row == m_currentRow)
            return;
        const int old = m_currentRow;
        m_currentRow = row;
        if (old >= 0 && old < rowCount())
            emit headerDataChanged(Qt::Vertical, old, old);
        if (row >= 0 && row < rowCount())
            emit headerDataChanged(Qt::Vertical, row, row);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Vertical) {
            if (role == Qt::DisplayRole)
                return section == m_currentRow ? CurrentRowSign : QString();
            if (role == Qt::TextAlignmentRole)
                return int(Qt::AlignCenter);
            return QIdentityProxyModel::headerData(section, orientation, role);
        }
        static const std::array<QString, CopyList::ColumnCount> titles = CopyList::titles();
        if (section < 0 || section >= CopyList::ColumnCount)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return titles[section];
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        case Qt::ForegroundRole:
            return QBrush(Navy);
        case Qt::FontRole:
            return SongFont(12);
        default:
            return {};
        }
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const bool isDate = index.isValid() && index.column() >= 0 && index.column() < CopyList::ColumnCount
                            && CopyList::fields()[index.column()].isDate;
        if (isDate && role == Qt::ForegroundRole)
            return QBrush(Blue);
        if (isDate && role == Qt::FontRole)
            return SongFont(12);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        return QIdentityProxyModel::data(index, role);
    }

private:
    int m_currentRow = -1;
};

} // namespace

// Sees every key released anywhere in the application before the control
// that receives it, as the window's key preview.
class TZentorMain::KeyPreview : public QObject
{
public:
    explicit KeyPreview(TZentorMain *window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            return m_window->previewUndoKey(watched, static_cast<QKeyEvent *>(event));
        if (event->type() != QEvent::KeyRelease)
            return false;
        return m_window->previewKeyRelease(watched, static_cast<QKeyEvent *>(event));
    }

private:
    TZentorMain *m_window;
};

TZentorMain::TZentorMain(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , lookup(QStringLiteral("LibDB"))
    , corrections(QStringLiteral("LibDB"))
    , writer(corrections)
    , takeBacks(corrections)
    , ui(std::make_unique<Ui::TZentorMain>())
{
    ui->setupUi(this);
    setWindowTitle(ApplicationTitle);
    setFixedSize(518, 342);

    // Fonts in pixels: every font the layout sets, the window's included.
    setFont(SongFont(pixelSizeOf(font())));
    for (QWidget *w : findChildren<QWidget *>()) {
        if (w->testAttribute(Qt::WA_SetFont) && w->font().pointSizeF() > 0)
            w->setFont(SongFont(pixelSizeOf(w->font())));
    }

    // Qt's check-box indicator and its gap take a few pixels more than the
    // layout allows for: a caption that would be cut widens its box instead.
    for (QCheckBox *box : findChildren<QCheckBox *>()) {
        const int room = box->parentWidget()->width() - box->x();
        const int wanted = qMin(box->sizeHint().width(), room);
        if (wanted > box->width())
            box->resize(wanted, box->height());
    }

    ui->edCode->setValidator(new UpperCaseValidator(ui->edCode));
    ui->edDate->setDisplayFormat(longDateFormat(locale()));

    // The copy grid: read-only, over the lookup's copy list.
    auto *columns = new CopyGridColumns(this);
    columns->setSourceModel(lookup.copies());
    m_gridColumns = columns;
    QTableView *grid = ui->dbgTiaoMa;
    grid->setModel(columns);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A cell too narrow for its text clips it, without an ellipsis.
    grid->setTextElideMode(Qt::ElideNone);
    grid->setWordWrap(false);
    auto *titles = new ColumnTitles(grid);
    titles->setSectionsClickable(true);
    grid->setHorizontalHeader(titles);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setStretchLastSection(false);
    titles->setHighlightSections(false);
    titles->setMinimumSectionSize(8);
    for (int c = 0; c < CopyList::ColumnCount; ++c)
        titles->resizeSection(c, CopyGridColumns::Widths[c]);
    // As the grid's own heading is made (rows picked by a click on it).
    auto *indicator = new RowHeading(Qt::Vertical, grid);
    indicator->setSectionsClickable(true);
    grid->setVerticalHeader(indicator);
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setMinimumSectionSize(8);
    indicator->setDefaultSectionSize(17);
    indicator->setFixedWidth(12);
    indicator->setHighlightSections(false);
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [columns](const QModelIndex &current) { columns->setCurrentRow(current.row()); });
    connect(columns, &QAbstractItemModel::modelReset, this, [columns] { columns->setCurrentRow(-1); });
    // Copies are read as the grid scrolls to them; the end of the list (the
    // scroll bar dragged to its bottom, Ctrl+End, PageDown past the last row
    // read) reads on as far as it asks.
    grid->installEventFilter(this);
    QScrollBar *scroll = grid->verticalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this, [this, scroll](int value) {
        if (value == scroll->maximum() && scroll->isSliderDown())
            readCopiesToEnd();
    });
    connect(scroll, &QScrollBar::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderToMaximum)
            readCopiesToEnd();
    });
    // A copy that can't be read ends in the general error report; the list
    // has emptied itself by then. Reported once the grid's own work is done.
    connect(
        lookup.copies(), &CopyList::readFailed, this, [](const QString &message) { ShowErrorReport(message); },
        Qt::QueuedConnection);

    // No button is a default button: Enter presses the focused button only.
    for (QPushButton *b : {ui->btFind, ui->btMod}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->installEventFilter(this);
    }
    ui->edCode->installEventFilter(this);
    ui->edDate->installEventFilter(this);
    connect(ui->btFind, &QPushButton::clicked, this, [this] { ReportErrors([this] { btFindClick(); }); });
    connect(ui->btMod, &QPushButton::clicked, this, [this] { ReportErrors([this] { btModClick(); }); });

    m_keyPreview = new KeyPreview(this);
    qApp->installEventFilter(m_keyPreview);

    // Centred on the screen.
    if (const QScreen *target = screen()) {
        const QRect area = target->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    // The first control in tab order has the focus when the window opens.
    focusBarcodeBox();

    ReportErrors([this] { FormCreate(); });
}

void TZentorMain::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // Once the window is on the screen, and before a key typed into it is
    // handled, the connection is warmed up: the first lookup then costs what
    // a later one does. Done while the splash window showed, it would keep
    // the window off the screen that much longer (on PostgreSQL some 10 ms,
    // its driver reading the tables' columns on a new server session).
    if (!m_warmUpQueued) {
        m_warmUpQueued = true;
        QTimer::singleShot(0, this, [this] { warmUp(); });
    }
}

void TZentorMain::warmUp()
{
    lookup.warmUp();
    // The record's labels and the grid's cells and headings: the
    // first record shown is the first Chinese text they draw.
    QTableView *grid = ui->dbgTiaoMa;
    QList<QFont> fonts{ui->lbV1->font(),
                       ui->lbV2->font(),
                       ui->lbV3->font(),
                       ui->lbV4->font(),
                       ui->lbV5->font(),
                       grid->font(),
                       SongFont(12),
                       grid->horizontalHeader()->font(),
                       grid->verticalHeader()->font()};
    // The headings measure their texts in bold, to leave room for a
    // heading shown in bold.
    for (QFont bold : {SongFont(12), grid->horizontalHeader()->font(), grid->verticalHeader()->font()}) {
        bold.setBold(true);
        fonts.append(bold);
    }
    QStringList texts{CurrentRowSign};
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        texts.append(grid->model()->headerData(c, Qt::Horizontal).toString());
    WarmUpGlyphs(fonts, texts);
    warmUpLooks();
    m_warmedUp = true;
}

void TZentorMain::warmUpLooks()
{
    QStyle *look = style();
    // Everything is drawn into one small picture, a piece at a time.
    QImage canvas(160, 100, QImage::Format_ARGB32_Premultiplied);
    {
        // The update button with the focus and the barcode box without it,
        // as a record found leaves them: the style keeps each look once drawn.
        QPainter painter(&canvas);
        QPushButton *button = ui->btMod;
        QStyleOptionButton face;
        face.initFrom(button);
        face.state |= QStyle::State_HasFocus | QStyle::State_Raised;
        face.text = button->text();
        face.icon = button->icon();
        face.iconSize = button->iconSize();
        painter.setFont(button->font());
        look->drawControl(QStyle::CE_PushButton, &face, &painter, button);
        QLineEdit *box = ui->edCode;
        QStyleOptionFrame frame;
        frame.initFrom(box);
        frame.state &= ~QStyle::State_HasFocus;
        frame.state |= QStyle::State_Sunken;
        frame.rect = box->contentsRect();
        frame.lineWidth = look->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, box);
        frame.midLineWidth = 0;
        look->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, box);
    }
    {
        // The grid's scroll bar as a record of more copies than the grid
        // shows has it.
        QPainter painter(&canvas);
        QTableView *grid = ui->dbgTiaoMa;
        QScrollBar *bar = grid->verticalScrollBar();
        QStyleOptionSlider slider;
        slider.initFrom(bar);
        slider.rect =
            QRect(0, 0, look->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar), grid->contentsRect().height());
        slider.orientation = Qt::Vertical;
        slider.subControls = QStyle::SC_All;
        slider.activeSubControls = QStyle::SC_None;
        slider.minimum = 0;
        slider.maximum = 6;
        slider.pageStep = 4;
        slider.singleStep = 1;
        slider.sliderPosition = slider.sliderValue = 0;
        slider.upsideDown = false;
        look->drawComplexControl(QStyle::CC_ScrollBar, &slider, &painter, bar);
    }
}

Journal &TZentorMain::journal()
{
    if (!m_journal) {
        m_journal = JournalFor(QStringLiteral("LibDB"));
        corrections.setJournal(m_journal.get());
    }
    return *m_journal;
}

TZentorMain::~TZentorMain()
{
    if (qApp)
        qApp->removeEventFilter(m_keyPreview);
}

void TZentorMain::FormCreate()
{
    ::CurBookCode.clear();
    ::CurBarcode.clear();
    ui->edDate->setDate(QDate::currentDate());
}

void TZentorMain::edCodeKeyPress(QKeyEvent *event)
{
    if (IsEnterKey(event))
        ui->btFind->click();
}

void TZentorMain::FormKeyUp(int key)
{
    if (key == Qt::Key_F2) {
        ui->cbOK->toggle();
        focusBarcodeBox();
    }
    if (key == Qt::Key_F3)
        focusBarcodeBox();
    if (key == Qt::Key_F4)
        ui->edDate->setFocus();
    if (key == Qt::Key_F5 && !updateKeyTooEarly())
        ui->btMod->click();
    if (key == Qt::Key_F6)
        ReportErrors([this] { showHistory(); });
    if (key == Qt::Key_F7)
        ReportErrors([this] { showBatch(); });
}

void TZentorMain::btFindClick()
{
    // Keys typed while the lookup runs, or right behind the code that
    // started it, come too early to update what it shows, whatever the end.
    struct Shown {
        QElapsedTimer &since;
        ~Shown() { since.start(); }
    } shown{m_lookupShown};
    DoFind();
    // Nothing found leaves the focus in the barcode box (DoFind), where the
    // code can be mended.
    if (!::CurBookCode.isEmpty())
        ui->btMod->setFocus();
}

bool TZentorMain::updateKeyTooEarly() const
{
    return m_lookupShown.isValid() && m_lookupShown.elapsed() < ScanBurstMs;
}

void TZentorMain::readCopiesToEnd()
{
    readCopiesUpTo(-1);
    // Once the grid has laid the new rows out.
    QTableView *grid = ui->dbgTiaoMa;
    QMetaObject::invokeMethod(
        grid, [grid] { grid->scrollToBottom(); }, Qt::QueuedConnection);
}

void TZentorMain::readCopiesUpTo(int row)
{
    ReportErrors([&] { lookup.copies()->readUpTo(row); });
}

void TZentorMain::btModClick()
{
    // The box holds another barcode than the one the record on display was
    // found with (typed after the lookup without Enter): the librarian has
    // moved on to that book, so it is looked up, and nothing is written.
    // Both are barcodeOf()'s, blanks trimmed. Letter case counts here, though a
    // case-blind collation would find the same copy: a difference the
    // database might overlook costs a lookup, never an update of the wrong record.
    if (!::CurBookCode.isEmpty() && LookupSession::barcodeOf(ui->edCode->text()) != ::CurBarcode) {
        btFindClick();
        return;
    }
    if (::CurBookCode.isEmpty()) {
        focusBarcodeBox();
        return;
    }
    if (!datePickerComplete()) {
        explainIncompleteDate();
        return;
    }
    if (ui->cbOK->isChecked()) {
        QMessageBox question(QMessageBox::NoIcon, PromptTitle, ConfirmQuestion, QMessageBox::Yes | QMessageBox::No,
                             this);
        question.setDefaultButton(QMessageBox::No);
        if (question.exec() != QMessageBox::Yes)
            return;
    }
    try {
        WaitCursor busy;
        journal();
        writer.write(lookup.qrTmp, {::CurBookCode, ::CurBarcode, lookup.labels[LookupSession::Title]}, dateChoices(),
                     ui->edDate->date());
    } catch (...) {
        // Whatever reached the database, the window shows the record as it
        // now stands before the report says what was written; the focus
        // stays, so that the update can be repeated.
        const std::exception_ptr failure = std::current_exception();
        showAgain();
        std::rethrow_exception(failure);
    }
    if (ui->cbOK->isChecked()) {
        QMessageBox done(QMessageBox::NoIcon, PromptTitle, DoneMessage, QMessageBox::Ok, this);
        done.exec();
    }
    DoFind();
    focusBarcodeBox();
}

void TZentorMain::DoFind()
{
    bool found = false;
    try {
        WaitCursor busy;
        found = lookup.find(ui->edCode->text());
    } catch (...) {
        // What the lookup got as far as is on screen before the error report.
        showRecord();
        throw;
    }
    showRecord();
    if (!found)
        focusBarcodeBox();
}

void TZentorMain::showRecord()
{
    ::CurBookCode = lookup.bookCode();
    ::CurBarcode = lookup.barcode();
    QLabel *const values[LookupSession::LabelCount] = {ui->lbV1, ui->lbV2, ui->lbV3, ui->lbV4, ui->lbV5};
    for (int i = 0; i < LookupSession::LabelCount; ++i) {
        QLabel *label = values[i];
        label->setText(lookup.labels[i]);
        // The author keeps its width and is cut; the others grow with their text.
        if (label != ui->lbV4)
            label->adjustSize();
        // Where the text runs past its room (its own width, the next caption
        // on its line, the group box's edge) it is cut: the whole text is
        // the label's tooltip then.
        int room = qMin(label->width(), label->parentWidget()->contentsRect().right() + 1 - label->x());
        for (QWidget *other : label->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (other != label && other->x() > label->x() && other->y() < label->geometry().bottom()
                && other->geometry().bottom() > label->y())
                room = qMin(room, other->x() - label->x());
        }
        label->setToolTip(label->sizeHint().width() > room ? label->text() : QString());
    }
    // The copy grid shows the lookup's copy list, which the lookup has
    // reset already; its first row is the current one, marked.
    QAbstractItemModel *rows = ui->dbgTiaoMa->model();
    if (rows->rowCount() > 0)
        ui->dbgTiaoMa->selectionModel()->setCurrentIndex(rows->index(0, 0), QItemSelectionModel::NoUpdate);
    // The grid's layout now, not from a timer after the first paint: the
    // record and its copies are painted once.
    ui->dbgTiaoMa->doItemsLayout();
}

bool TZentorMain::datePickerComplete() const
{
    // While its text is being edited the picker keeps the last whole date it
    // had, which its text may no longer show ("16 December 19").
    return ui->edDate->hasAcceptableInput();
}

void TZentorMain::explainIncompleteDate()
{
    QDateEdit *picker = ui->edDate;
    // The message box takes the focus, and a picker losing it puts its last
    // whole date back in place of the text: the text is kept as typed.
    const QScopedValueRollback keeping(m_keepingDateText, true);
    QMessageBox why(QMessageBox::NoIcon, PromptTitle, IncompleteDateMessage.arg(picker->text()), QMessageBox::Ok, this);
    why.exec();
    picker->setFocus(Qt::OtherFocusReason);
}

DateChoices TZentorMain::dateChoices() const
{
    return DateCheckBoxes(const_cast<TZentorMain *>(this)).choices(ui->cbD4->isChecked());
}

void TZentorMain::focusBarcodeBox()
{
    // The box may have the focus already (Enter there, F2, F3), and then
    // gets no focus event: it is selected here too.
    ui->edCode->setFocus(Qt::OtherFocusReason);
    ui->edCode->selectAll();
}

bool TZentorMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->edCode && event->type() == QEvent::FocusIn) {
        // However the focus comes into the barcode box (a key, the program,
        // the window given back by a message box), the next scan or typing
        // replaces the code there. A click places the cursor, and a context
        // menu closing leaves the selection as it was.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason)
            ui->edCode->selectAll();
    }
    if (watched == ui->edDate && event->type() == QEvent::FocusOut && m_keepingDateText)
        return true;
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == ui->edCode) {
            // The key goes on to the barcode box afterwards.
            edCodeKeyPress(key);
            return false;
        }
        if ((watched == ui->btFind || watched == ui->btMod) && IsEnterKey(key)) {
            // A focused button takes Enter as a press; a held Enter presses it
            // once, and one that came with the scan that looked the record up
            // (a scanner's second Enter) not at all.
            if (!key->isAutoRepeat() && !(watched == ui->btMod && updateKeyTooEarly()))
                static_cast<QPushButton *>(watched)->click();
            return true;
        }
        if (watched == ui->btMod && isTypedCharacter(key)) {
            // The next scan, typed while the update button has the focus:
            // it replaces the barcode in the box and ends in a lookup there.
            focusBarcodeBox();
            ui->edCode->clear();
            QCoreApplication::sendEvent(ui->edCode, key);
            return true;
        }
        if (watched == ui->edDate && IsEnterKey(key) && !datePickerComplete()) {
            // The picker would put its last whole date back without a word.
            if (!key->isAutoRepeat())
                explainIncompleteDate();
            return true;
        }
        if (watched == ui->edDate && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // Tab leaves the date picker at once instead of walking its parts.
            focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (watched == ui->dbgTiaoMa)
            gridKeyPress(key);
    }
    return QWidget::eventFilter(watched, event);
}

void TZentorMain::gridKeyPress(const QKeyEvent *key)
{
    QTableView *grid = ui->dbgTiaoMa;
    if (key->key() == Qt::Key_End && (key->modifiers() & Qt::ControlModifier)) {
        readCopiesUpTo(-1);
    } else if (key->key() == Qt::Key_PageDown) {
        // The row a page down lands on, read before the grid moves there.
        const int pageRows =
            qMax(1, grid->viewport()->height() / qMax(1, grid->verticalHeader()->defaultSectionSize()));
        readCopiesUpTo(qMax(0, grid->currentIndex().row()) + pageRows);
    }
}

bool TZentorMain::previewKeyRelease(QObject *receiver, QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_F2:
    case Qt::Key_F3:
    case Qt::Key_F4:
    case Qt::Key_F5:
    case Qt::Key_F6:
    case Qt::Key_F7:
        break;
    default:
        return false;
    }
    return ActOnKeyRelease(this, receiver, event, m_passingKeyOn, [this](int key) { FormKeyUp(key); });
}

bool TZentorMain::previewUndoKey(QObject *receiver, QKeyEvent *event)
{
    // Ctrl+Z and Ctrl+Y are the window's, not a text box's own undo and redo.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool undo = event->key() == Qt::Key_Z && mods == Qt::ControlModifier;
    const bool redo = (event->key() == Qt::Key_Y && mods == Qt::ControlModifier)
                      || (event->key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier));
    if (!undo && !redo)
        return false;
    if (!receiver->isWidgetType() || static_cast<QWidget *>(receiver)->window() != this)
        return false;
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != this)
        return false;
    event->accept();
    // A held key takes back one entry, not one per repeat.
    if (!event->isAutoRepeat())
        ReportErrors([this, redo] { takeBackLatest(redo); });
    return true;
}

void TZentorMain::takeBackLatest(bool undos)
{
    journal();
    const std::optional<qint64> id = corrections.latestOfThisRun(undos);
    if (!id) {
        QMessageBox none(QMessageBox::NoIcon, PromptTitle, undos ? NothingToRedoMessage : NothingToUndoMessage,
                         QMessageBox::Ok, this);
        none.exec();
        focusBarcodeBox();
        return;
    }
    takeBack(*id);
}

bool TZentorMain::takeBack(qint64 id)
{
    const JournalEntry target = journal().entry(id, false);
    TakeBackPlan plan;
    {
        WaitCursor busy;
        plan = takeBacks.plan(id);
    }
    // Always asked, whatever the confirmation box says: a wrong undo costs
    // more than a question. When nothing could come back it only says why (OK
    // alone), and the entry stays, to be taken back once what was written
    // after it is.
    const bool refused = plan.nothingCanComeBack();
    QMessageBox ask(QMessageBox::NoIcon, PromptTitle,
                    TakeBackQuestion(target, plan, !corrections.madeThisRun(id), journal().isShared()),
                    refused ? QMessageBox::Ok : QMessageBox::Yes | QMessageBox::No, this);
    if (!refused)
        ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) {
        focusBarcodeBox();
        return false;
    }
    TakeBackResult result;
    try {
        WaitCursor busy;
        result = takeBacks.takeBack(id);
    } catch (...) {
        // What the database holds now is on screen before the error report.
        const std::exception_ptr failure = std::current_exception();
        if (!::CurBookCode.isEmpty() && TrimText(::CurBookCode) == TrimText(target.bookCode)) {
            showAgain();
        } else {
            ui->edCode->setText(TrimText(target.barcode));
            try {
                DoFind();
            } catch (const ZentorError &) {
                // The failure of the undo is the one to report.
            }
        }
        focusBarcodeBox();
        std::rethrow_exception(failure);
    }
    // The record as it now stands behind the message that says what came back.
    ui->edCode->setText(TrimText(result.barcode));
    std::exception_ptr lookupFailure;
    try {
        DoFind();
    } catch (...) {
        lookupFailure = std::current_exception();
    }
    QMessageBox done(QMessageBox::NoIcon, PromptTitle, TakeBackDoneText(result), QMessageBox::Ok, this);
    done.exec();
    focusBarcodeBox();
    if (lookupFailure)
        std::rethrow_exception(lookupFailure);
    return true;
}

void TZentorMain::showAgain()
{
    try {
        WaitCursor busy;
        lookup.refresh();
    } catch (const ZentorError &) {
        // The failure that led here is the one to report; the display shows
        // what it showed when it can't be read again.
    }
    showRecord();
}

void TZentorMain::showBatch()
{
    // It starts from the date and the choices set here; what it writes
    // shows in the record on display when it closes.
    TBatch batch(ui->edDate->date(), dateChoices(), this);
    batch.exec();
    if (!::CurBookCode.isEmpty())
        showAgain();
    focusBarcodeBox();
}

void TZentorMain::showHistory()
{
    journal().open();
    // An undo or redo from the history window reports its errors there.
    THistory history(
        &journal(), corrections.journalScope(),
        [this](qint64 id) {
            bool done = false;
            ReportErrors([&] { done = takeBack(id); });
            return done;
        },
        this);
    history.setDatabaseName(lookup.qrTmp.databaseName());
    history.exec();
    // A batch taken back there may have changed the record on display.
    if (history.tookBackBatch() && !::CurBookCode.isEmpty())
        showAgain();
    focusBarcodeBox();
}
