/*
 * Runs the window that corrects dates for many barcodes at once. Each code typed, pasted or loaded
 * becomes a line of BatchLinesModel and is handed to a BatchWorker on its own thread. Results come
 * back as queued signals, and refresh() turns list, choices and date into the preview and the
 * totals. apply() asks first, then hands over the list; progress() and applied() record the
 * outcomes, and the lines are looked up again. m_looking keeps apply() from starting while lookups
 * are out, and m_applying keeps the list as it is while a batch is written.
 */
#include "forms/frmBatch.h"

#include "forms/barcodeinput.h"
#include "forms/datecheckboxes.h"

#include "ui_frmBatch.h"

#include "catalogue/batchworker.h"
#include "catalogue/lookupsession.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/errorreport.h"
#include "forms/screenfit.h"
#include "platform/database.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QColor>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScopedValueRollback>
#include <QStyle>
#include <QThread>
#include <QValidator>

#include <algorithm>

namespace {

const QString PromptTitle = QStringLiteral("提示信息");
const QString IncompleteDateMessage =
    QStringLiteral("新的日期“%1”不是一个完整的日期，没有修改任何数据。\n请在日期框中把日期改完整后再确认修改。");

// Green for a line that was written, red for one that needs a look, grey for one where nothing
// changes.
const QColor Written(0, 110, 0);
const QColor Trouble(176, 0, 0);
const QColor Quiet(128, 128, 128);

// Names the chosen dates for the question apply() asks, joined with "、". The remark on scope
// follows only when a copy date is among them, since allCopies says nothing about a date of the
// record itself.
QString choicesText(const DateChoices &c)
{
    QStringList dates;
    for (int i = 0; i < CorrectedDates::Count; ++i)
        if (c.has(i))
            dates << CorrectedDates::date(i).labelText();
    QString text = dates.join(QStringLiteral("、"));
    if (c.anyCopyDate())
        text += c.allCopies ? QStringLiteral("（同编目下的所有图书）") : QStringLiteral("（仅所扫的那一册）");
    return text;
}

} // namespace

// The list of barcodes as the window shows it: what was typed, what the
// lookup found, the copy's dates, and what became of the line. It owns the
// batch's BatchList; the lines keep the number they were given when added,
// by which the worker's results find them.
class BatchLinesModel : public QAbstractTableModel
{
public:
    // The corrected dates' columns follow Title, in the order of
    // CorrectedDates::All.
    enum Column { Number, Barcode, BookCode, Title, FirstDate, State = FirstDate + CorrectedDates::Count, ColumnCount };

    // What the window keeps of a line besides the BatchList's.
    struct Extra {
        // Unique within the model and never given out twice, so a late result can't land on a line
        // added after its own was removed.
        quint64 id = 0;
        bool hasCopy = false;
        CopyDateValues copyDates; // the scanned copy's
        // Set by the last apply that took the line in; kept across the
        // lookups that follow it.
        bool applied = false;
        // Meaningful only while `applied` is set; until then stateText() and stateColour() go by
        // the lookup state.
        LineOutcome outcome = LineOutcome::NotWritten;
        QString outcomeMessage;
        qint64 entryId = 0;
        // The values the preview changes, and those holding the date already.
        int changes = 0;
        // Both counters are worked out anew by each refresh(), from the preview's rows.
        int unchanged = 0;
    };

    using QAbstractTableModel::QAbstractTableModel;

    // A change made through this reference tells the views nothing; the caller follows it with
    // changed() or changedAll().
    BatchList &list() { return m_list; }
    const BatchList &list() const { return m_list; }
    // Neither this nor data() checks that the two lists match: m_extras must hold one entry for
    // each line of m_list, in the same order. append(), remove() and clear() therefore change both
    // together.
    Extra &extra(int row) { return m_extras[row]; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_list.size(); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        static const QString titles[FirstDate] = {QStringLiteral("行"), QStringLiteral("条码"),
                                                  QStringLiteral("书目号"), QStringLiteral("题名")};
        if (section >= 0 && section < FirstDate)
            return titles[section];
        if (section >= FirstDate && section < State)
            return CorrectedDates::date(section - FirstDate).shortLabelText();
        return section == State ? QStringLiteral("状态") : QVariant();
    }

    // Serves display and tooltip with the same text, so a title or message cut off by a narrow
    // column can be read in full by pointing at it.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_list.size())
            return {};
        const BatchLine &line = m_list.line(index.row());
        const Extra &x = m_extras.at(index.row());
        if (role == Qt::TextAlignmentRole && index.column() == Number)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ForegroundRole && index.column() == State) {
            // An invalid colour becomes an empty QVariant, which leaves the view its normal text
            // colour.
            const QColor c = stateColour(line, x);
            return c.isValid() ? QVariant(QBrush(c)) : QVariant();
        }
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        // Record code, title and dates stay blank until the lookup has found the line, so nothing
        // left from an earlier state shows.
        const bool found = line.state == LineState::Found;
        if (index.column() >= FirstDate && index.column() < State) {
            const int date = index.column() - FirstDate;
            if (!found)
                return QString();
            if (CorrectedDates::date(date).level == DateLevel::Record)
                return StoredValueText(line.catalogueDate);
            // copyDates is indexed by the position in CorrectedDates::CopyDate, not in All, so the
            // date's index is translated here. It relies on every date that isn't of Record level
            // being listed in CopyDate; otherwise k would point past the end.
            const int k = int(std::find(CorrectedDates::CopyDate.begin(), CorrectedDates::CopyDate.end(), date)
                              - CorrectedDates::CopyDate.begin());
            return x.hasCopy ? StoredValueText(x.copyDates[k]) : QString();
        }
        switch (index.column()) {
        case Number:
            return index.row() + 1;
        case Barcode:
            // The text as typed stands in while the line has no barcode of its own yet.
            return line.barcode.isEmpty() ? line.typed : line.barcode;
        case BookCode:
            return found ? line.bookCode : QString();
        case Title:
            return found ? line.title : QString();
        case State:
            return stateText(line, x);
        default:
            return {};
        }
    }

    // The outcome of the last apply comes before the lookup state. As `applied` stays set through
    // the lookups that follow a batch, a written line keeps saying "已写入（第12号）" for entry 12
    // instead of going back to "查找中……". An applied line that had nothing to write falls through to
    // the lookup texts.
    static QString stateText(const BatchLine &line, const Extra &x)
    {
        if (x.applied) {
            switch (x.outcome) {
            case LineOutcome::Written:
                return QStringLiteral("已写入（第%1号）").arg(x.entryId);
            case LineOutcome::Partly:
                // The number is filled in before the message, so a "%1" inside the message can't
                // be taken for a placeholder.
                return QStringLiteral("部分写入（第%1号）：%2").arg(x.entryId).arg(x.outcomeMessage);
            case LineOutcome::Failed:
                return QStringLiteral("失败：%1").arg(x.outcomeMessage);
            case LineOutcome::NotWritten:
                // Without writes() the line was never meant to be written, for instance as a
                // repeat, and the reason below tells more than "未写入". The ending of the message
                // separates lines a cancel left out from the others.
                if (line.writes())
                    return x.outcomeMessage.endsWith(NotRunWords) ? QStringLiteral("未执行（已取消）")
                                                                  : QStringLiteral("未写入");
                break;
            case LineOutcome::Skipped:
                break;
            }
        }
        switch (line.state) {
        case LineState::Waiting:
            return QStringLiteral("查找中……");
        case LineState::Empty:
            return QStringLiteral("空行");
        case LineState::Unknown:
            return QStringLiteral("未找到");
        case LineState::LookupFailed:
            return QStringLiteral("查找失败：%1").arg(line.message);
        case LineState::Unqueryable:
            return line.message;
        case LineState::Found:
            break;
        }
        // sameAs and coveredBy are zero-based indexes with a negative value for none; the text
        // adds 1 to match the number column. A repeat is named before a covered line when both
        // apply.
        if (line.sameAs >= 0)
            return QStringLiteral("重复（同第%1行）").arg(line.sameAs + 1);
        if (line.coveredBy >= 0)
            return QStringLiteral("已含在第%1行").arg(line.coveredBy + 1);
        // With two values to change and one already holding the date this reads "将修改2个日期（1个不变）";
        // the bracket is left out when nothing is unchanged.
        if (x.changes > 0)
            return x.unchanged > 0 ? QStringLiteral("将修改%1个日期（%2个不变）").arg(x.changes).arg(x.unchanged)
                                   : QStringLiteral("将修改%1个日期").arg(x.changes);
        return QStringLiteral("不变");
    }

    // Follows the same precedence as stateText(): outcome first, lookup state next. A change to
    // one of the two usually needs the same change in the other, or text and colour will disagree.
    // A line still waiting, or found with changes to make, gets no colour.
    static QColor stateColour(const BatchLine &line, const Extra &x)
    {
        if (x.applied && x.outcome == LineOutcome::Written)
            return Written;
        if (x.applied
            && (x.outcome == LineOutcome::Failed || x.outcome == LineOutcome::Partly
                || (x.outcome == LineOutcome::NotWritten && line.writes())))
            return Trouble;
        if (line.state == LineState::Unknown || line.state == LineState::LookupFailed
            || line.state == LineState::Unqueryable)
            return Trouble;
        if (line.state == LineState::Found && (!line.writes() || x.changes == 0))
            return Quiet;
        return {};
    }

    // Adds lines at the end; returns the index of the first.
    int append(const QStringList &typed)
    {
        // `typed` must not be empty: the last row announced would then lie before the first.
        // addLines() turns empty lists away.
        const int first = m_list.size();
        beginInsertRows({}, first, first + int(typed.size()) - 1);
        for (const QString &t : typed) {
            m_list.add(t);
            Extra x;
            x.id = m_nextId++;
            m_extras.append(x);
        }
        endInsertRows();
        return first;
    }

    // The line with this number now; -1 when it has been taken out.
    int indexOf(quint64 id) const
    {
        // Numbers rise down the list: lines are added at the end only.
        const auto at = std::lower_bound(m_extras.cbegin(), m_extras.cend(), id,
                                         [](const Extra &x, quint64 wanted) { return x.id < wanted; });
        // lower_bound gives the first id not below the wanted one, so equality must still be
        // tested. With ids 1, 2 and 4 left, asking for 3 stops at 4 and returns -1.
        return at != m_extras.cend() && at->id == id ? int(at - m_extras.cbegin()) : -1;
    }

    // Works from the bottom up so that a removal doesn't shift rows still to come. Rows 2, 5, 2
    // become 5, 2 after sorting and dropping the repeat, which unique() finds only because equal
    // rows now stand side by side. Each row is announced on its own, as the rows need not be
    // adjacent.
    void remove(QList<int> rows)
    {
        std::sort(rows.begin(), rows.end(), std::greater<int>());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (int r : rows) {
            beginRemoveRows({}, r, r);
            m_list.remove(r);
            m_extras.removeAt(r);
            endRemoveRows();
        }
    }

    void clear()
    {
        beginResetModel();
        m_list.clear();
        m_extras.clear();
        endResetModel();
    }

    // An empty range is allowed and does nothing. found() relies on this when no result matched a
    // line, and changedAll() when the list is empty and the range is 0 to -1.
    void changed(int first, int last)
    {
        if (first <= last)
            emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
    }
    void changedAll() { changed(0, m_list.size() - 1); }

private:
    BatchList m_list;
    QList<Extra> m_extras;
    // Not set back by clear(): ids must go on rising, both for the binary search in indexOf() and
    // to keep late results away from new lines.
    quint64 m_nextId = 1;
};

// The preview: every value the batch would write, or finds holding the date.
class BatchPreviewModel : public QAbstractTableModel
{
public:
    enum Column { Line, Barcode, Title, Date, Current, Next, Note, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Replaces all rows by a model reset. The reset also triggers the check of the number column's
    // width that the constructor connects to modelReset.
    void setRows(QList<PreviewRow> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        static const QString titles[ColumnCount] = {
            QStringLiteral("行"),   QStringLiteral("条码"), QStringLiteral("题名"), QStringLiteral("日期"),
            QStringLiteral("现值"), QStringLiteral("新值"), QStringLiteral("说明")};
        return section >= 0 && section < ColumnCount ? titles[section] : QVariant();
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const PreviewRow &r = m_rows.at(index.row());
        if (role == Qt::ForegroundRole)
            return r.unchanged ? QVariant(QBrush(Quiet)) : QVariant();
        if (role == Qt::TextAlignmentRole && index.column() == Line)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        switch (index.column()) {
        case Line:
            // `line` is the zero-based index in the batch list, so the number shown agrees with
            // the first column of the list above.
            return r.line + 1;
        case Barcode:
            // A row without a barcode is named by its record instead: book code 123 shows as
            // "书目123".
            return r.barcode.isEmpty() ? QStringLiteral("书目%1").arg(r.bookCode) : r.barcode;
        case Title:
            return r.title;
        case Date:
            return CorrectedDates::date(r.date).shortLabelText();
        case Current:
            return StoredValueText(r.current);
        case Next:
            return r.next;
        case Note:
            return r.unchanged ? QStringLiteral("不变") : QString();
        default:
            return {};
        }
    }

private:
    QList<PreviewRow> m_rows;
};

// Sees the keys of the window before the control that has the focus: the
// function keys on release, as in the main window, and the keys that work
// the list from any control.
class TBatch::KeyPreview : public QObject
{
public:
    explicit KeyPreview(TBatch *window) : QObject(window), m_window(window) {}

protected:
    // Installed on the application, so it gets the events of every object in the program. It lets
    // all but key releases through at once and leaves the choice of keys and window to
    // previewKeyRelease().
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyRelease)
            return false;
        return m_window->previewKeyRelease(watched, static_cast<QKeyEvent *>(event));
    }

private:
    TBatch *m_window;
};

// Takes the date and choices to start with from the caller. They are set before the change signals
// are connected, so filling in the controls doesn't schedule a refresh; the direct call of
// refresh() at the end works out the first totals.
TBatch::TBatch(const QDate &date, const DateChoices &choices, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TBatch>())
    , m_lines(new BatchLinesModel(this))
    , m_preview(new BatchPreviewModel(this))
    , m_thread(new QThread(this))
    , m_worker(new BatchWorker(Database::find(QStringLiteral("LibDB"))))
    , m_keyPreview(new KeyPreview(this))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("批量修改 — ") + ApplicationTitle);

    ui->edCode->setValidator(new UpperCaseValidator(ui->edCode));
    ui->edDate->setDate(date);
    DateCheckBoxes(this).show(choices);
    ui->cbD4->setChecked(choices.allCopies);

    struct Widths {
        QTableView *view;
        QList<int> widths;
    };
    ui->tvLines->setModel(m_lines);
    ui->tvPreview->setModel(m_preview);
    // Columns beyond the end of a width list keep the default width, except the last one, which
    // stretches over the space left.
    for (const Widths &w :
         {Widths{ui->tvLines, {44, 90, 70, 180, 140, 100, 140}}, Widths{ui->tvPreview, {44, 90, 180, 80, 140, 140}}}) {
        QTableView *view = w.view;
        view->verticalHeader()->hide();
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
        for (int c = 0; c < w.widths.size(); ++c)
            view->horizontalHeader()->resizeSection(c, w.widths.at(c));
        view->horizontalHeader()->setStretchLastSection(true);
    }
    // The line numbers show whole, however long the list grows ("10000",
    // never "100…"); the preview's refer to the list's lines.
    for (QTableView *view : {ui->tvLines, ui->tvPreview}) {
        // Runs when either view gains rows or is reset, and measures the list's line count for
        // both views. Going from 999 to 1000 lines asks for a fourth digit. It only ever widens,
        // so a column the user has made wider stays so.
        auto fit = [this, view] {
            QHeaderView *h = view->horizontalHeader();
            const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 4;
            const int wanted =
                view->fontMetrics().horizontalAdvance(QString::number(qMax(1, m_lines->list().size()))) + margin;
            if (h->sectionSize(0) < wanted)
                h->resizeSection(0, wanted);
        };
        connect(view->model(), &QAbstractItemModel::rowsInserted, this, fit);
        connect(view->model(), &QAbstractItemModel::modelReset, this, fit);
    }
    ui->spLists->setStretchFactor(0, 1);
    ui->spLists->setStretchFactor(1, 1);
    // Enter, Delete and the keys that work the list, from the controls.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
    ui->pbProgress->hide();
    ui->btCancel->hide();
    // As laid out where the screen has room, smaller where it has not.
    FitToScreen(this, size());

    connect(ui->btLoad, &QPushButton::clicked, this, [this] { ReportErrors([this] { chooseFile(); }); });
    connect(ui->btRemove, &QPushButton::clicked, this, &TBatch::removeSelected);
    connect(ui->btClear, &QPushButton::clicked, this, &TBatch::clearList);
    connect(ui->btApply, &QPushButton::clicked, this, [this] { ReportErrors([this] { apply(); }); });
    connect(ui->btCancel, &QPushButton::clicked, this, &TBatch::cancel);
    connect(ui->btClose, &QPushButton::clicked, this, &TBatch::reject);
    // The box for all copies isn't one of the corrected dates, so it is added by hand; it changes
    // the preview just as they do.
    for (QCheckBox *box : DateCheckBoxes(this).boxes() + QList<QCheckBox *>{ui->cbD4})
        connect(box, &QCheckBox::toggled, this, &TBatch::scheduleRefresh);
    connect(ui->edDate, &QDateEdit::dateChanged, this, &TBatch::scheduleRefresh);

    // A burst of results (a scanner, a long list coming back) is worked
    // into the preview once.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(30);
    connect(&m_refresh, &QTimer::timeout, this, &TBatch::refresh);

    // The worker was made without a parent because Qt can't move an object that has one to another
    // thread. Its deletion is tied to the thread's finished signal instead.
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // Queued, so these slots run in the window's thread and may use the models and controls
    // without locks.
    connect(m_worker, &BatchWorker::found, this, &TBatch::found, Qt::QueuedConnection);
    connect(m_worker, &BatchWorker::lookupFailed, this, &TBatch::lookupFailed, Qt::QueuedConnection);
    connect(m_worker, &BatchWorker::progress, this, &TBatch::progress, Qt::QueuedConnection);
    connect(m_worker, &BatchWorker::applied, this, &TBatch::applied, Qt::QueuedConnection);
    m_thread->start();

    qApp->installEventFilter(m_keyPreview);
    refresh();
    ui->edCode->setFocus();
}

// The application filter goes first, so no key release reaches a window that is being taken down.
// wait() then holds the destructor until the thread has ended; closing may therefore pause while
// the current record is completed.
TBatch::~TBatch()
{
    if (qApp)
        qApp->removeEventFilter(m_keyPreview);
    // The worker ends with its thread, after the record in hand; its
    // connection is closed there.
    m_worker->cancel();
    m_thread->quit();
    m_thread->wait();
}

const BatchList &TBatch::list() const
{
    return m_lines->list();
}

// The helper looks the boxes up by name on each call and wants a non-const window; the cast only
// serves that, as the boxes are merely read.
DateChoices TBatch::dateChoices() const
{
    return DateCheckBoxes(const_cast<TBatch *>(this)).choices(ui->cbD4->isChecked());
}

QDate TBatch::date() const
{
    return ui->edDate->date();
}

BatchTotals TBatch::totals() const
{
    return list().totals(dateChoices(), date());
}

bool TBatch::looking() const
{
    return m_looking > 0;
}

// The one way into the list for typed, pasted and loaded codes. It is shut while a batch is
// written because progress() and applied() name lines by index, which must still mean the same
// line when they arrive.
void TBatch::addLines(const QStringList &typed)
{
    if (typed.isEmpty() || m_applying)
        return;
    const int first = m_lines->append(typed);
    for (int i = first; i < list().size(); ++i)
        lookUpLine(i);
    ui->tvLines->scrollToBottom();
    scheduleRefresh();
}

// Counts one lookup per line; found() and lookupFailed() take off as many as the ids they bring.
// The counter comes back to zero only if each id is answered exactly once, and until it does
// apply() refuses to start.
void TBatch::lookUpLine(int index)
{
    ++m_looking;
    m_worker->lookUp(m_lines->extra(index).id, list().line(index).typed);
}

void TBatch::pasteText(const QString &text)
{
    addLines(BatchBarcodesOfText(text));
}

void TBatch::loadFile(const QString &path)
{
    // The file is read completely before the list is touched, so an error thrown while reading
    // adds no lines; chooseFile() runs under ReportErrors.
    const QStringList barcodes = BatchBarcodesOfFile(path);
    addLines(barcodes);
    ui->lbStatus->setText(
        QStringLiteral("从 %1 读入 %2 个条码。").arg(QDir::toNativeSeparators(path)).arg(barcodes.size()));
}

void TBatch::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("读入条码文件"), QDir::homePath(),
                                                      QStringLiteral("条码文件 (*.txt *.csv);;所有文件 (*)"));
    if (!path.isEmpty())
        loadFile(path);
    ui->edCode->setFocus();
}

void TBatch::removeSelected()
{
    if (m_applying)
        return;
    QList<int> rows;
    for (const QModelIndex &i : ui->tvLines->selectionModel()->selectedRows())
        rows.append(i.row());
    // With no whole row selected, the row of the current cell is taken.
    if (rows.isEmpty() && ui->tvLines->currentIndex().isValid())
        rows.append(ui->tvLines->currentIndex().row());
    if (rows.isEmpty())
        return;
    const int first = *std::min_element(rows.cbegin(), rows.cend());
    m_lines->remove(rows);
    // The cursor moves to the line that took the place of the first one removed, or to the new
    // last line. Removing rows 3 and 4 of five leaves three, so min(3, 2) selects row 2.
    if (list().size() > 0)
        ui->tvLines->setCurrentIndex(m_lines->index(qMin(first, list().size() - 1), 0));
    scheduleRefresh();
}

void TBatch::clearList()
{
    if (m_applying || list().size() == 0)
        return;
    QMessageBox ask(QMessageBox::NoIcon, PromptTitle, QStringLiteral("清空清单中的 %1 行吗？").arg(list().size()),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes)
        return;
    // Lookups still out find no line of theirs when they come back.
    m_lines->clear();
    ui->lbStatus->clear();
    refresh();
    ui->edCode->setFocus();
}

void TBatch::enterCode()
{
    const QString typed = ui->edCode->text();
    ui->edCode->clear();
    // Input that holds no barcode is dropped without a message. Otherwise the text goes in as
    // typed, for the lookup to interpret.
    if (!LookupSession::barcodeOf(typed).isEmpty())
        addLines({typed});
}

// Takes in the answers for a group of lines. Ids are counted off first, also those of lines
// removed meanwhile, or looking() would never end. A result is used only if its line still exists
// and still has the text that was looked up.
void TBatch::found(const BatchFound &result)
{
    m_looking -= int(result.ids.size());
    BatchList &l = m_lines->list();
    // Starts as an empty range. In a list of five, hits at rows 3 and 1 narrow first from 5 to 3
    // to 1 and raise last to 3; with no hit it stays 5 to -1, and changed() does nothing.
    int first = l.size();
    int last = -1;
    // Each record's copies by barcode, made once for a record with many.
    QHash<QString, QHash<QString, int>> byBarcode;
    for (qsizetype k = 0; k < result.ids.size(); ++k) {
        const int i = m_lines->indexOf(result.ids.at(k));
        const BatchLine &line = result.lines.at(k);
        if (i < 0 || l.line(i).typed != line.typed)
            continue;
        l.setFound(i, line);
        BatchLinesModel::Extra &x = m_lines->extra(i);
        x.hasCopy = false;
        if (line.state == LineState::Found) {
            const QList<BatchCopy> copies = result.copies.value(line.bookCode);
            // Built at the first line of a record and used again for its others, so many lines of
            // one large record don't each search all its copies. Both sides are upper-cased, which
            // makes the match ignore case.
            auto &index = byBarcode[line.bookCode];
            if (index.isEmpty())
                for (int c = 0; c < copies.size(); ++c)
                    index.insert(copies.at(c).barcode.toUpper(), c);
            const int c = index.value(line.barcode.toUpper(), -1);
            if (c >= 0) {
                x.hasCopy = true;
                x.copyDates = copies.at(c).dates;
            }
        }
        first = qMin(first, i);
        last = qMax(last, i);
    }
    // Stored once per record rather than per line, and before lookupsBack() can call refresh(),
    // which works out the preview from the list.
    for (auto c = result.copies.cbegin(); c != result.copies.cend(); ++c)
        l.setCopies(c.key(), c.value());
    m_lines->changed(first, last);
    lookupsBack();
}

void TBatch::lookupFailed(const QList<quint64> &ids, const QString &message)
{
    m_looking -= int(ids.size());
    BatchList &l = m_lines->list();
    for (quint64 id : ids) {
        const int i = m_lines->indexOf(id);
        if (i < 0)
            continue;
        // Starts from a copy of the present line, so that only state and message change and the
        // typed text is kept.
        BatchLine line = l.line(i);
        line.state = LineState::LookupFailed;
        line.message = message;
        l.setFound(i, line);
    }
    m_lines->changedAll();
    lookupsBack();
}

void TBatch::lookupsBack()
{
    // The last of a burst is shown at once, the others together soon.
    if (m_looking > 0)
        scheduleRefresh();
    else
        refresh();
}

// A running timer isn't started again. During a steady stream of results the preview is thus
// brought up to date about every 30 ms instead of being put off until the stream ends.
void TBatch::scheduleRefresh()
{
    if (!m_refresh.isActive())
        m_refresh.start();
}

// Recomputes all that depends on list, choices and date: what each line does, the preview, the
// lines' counters and the totals. It may be called at any time.
void TBatch::refresh()
{
    // A refresh still scheduled would only repeat this one.
    m_refresh.stop();
    BatchList &l = m_lines->list();
    const DateChoices choices = dateChoices();
    l.classify(choices);
    QList<PreviewRow> rows = l.preview(choices, date());
    // Every line is set to zero first, because one without rows in the new preview would otherwise
    // keep its old counts.
    for (int i = 0; i < l.size(); ++i) {
        m_lines->extra(i).changes = 0;
        m_lines->extra(i).unchanged = 0;
    }
    for (const PreviewRow &r : rows) {
        if (r.line < 0 || r.line >= l.size())
            continue;
        BatchLinesModel::Extra &x = m_lines->extra(r.line);
        // Raises whichever of the two counters the condition picks.
        ++(r.unchanged ? x.unchanged : x.changes);
    }
    m_preview->setRows(std::move(rows));
    m_lines->changedAll();

    const BatchTotals t = l.totals(choices, date());
    QString text =
        QStringLiteral("共 %1 行　将修改：书目 %2 条，图书 %3 册，共 %4 个日期　不变 %5 个　未找到 %6 行　重复 %7 行")
            .arg(t.lines)
            .arg(t.records)
            .arg(t.copies)
            .arg(t.values)
            .arg(t.unchanged)
            .arg(t.unknown)
            .arg(t.repeated);
    if (t.failed > 0)
        text += QStringLiteral("　查找失败 %1 行").arg(t.failed);
    if (t.waiting > 0)
        text += QStringLiteral("　查找中 %1 行").arg(t.waiting);
    ui->lbTotals->setText(text);
}

// Checks, asks, then starts the writing. It returns as soon as the batch is handed over; the rest
// happens in progress() and applied().
void TBatch::apply()
{
    if (m_applying)
        return;
    // The text itself is tested, because date() yields a date and doesn't tell that the text in
    // the box is half typed.
    if (!ui->edDate->hasAcceptableInput()) {
        explainIncompleteDate();
        return;
    }
    // Called directly, as a change of the last 30 ms may not be in the preview yet. Choices and
    // date are then read once and serve the totals, the question and the worker alike, so the user
    // confirms exactly the settings that are used.
    refresh();
    const DateChoices choices = dateChoices();
    const QDate newDate = date();
    const BatchTotals t = list().totals(choices, newDate);
    // The two counts can differ: a line removed during its lookup no longer waits, but its answer
    // is still out. The larger one is shown.
    if (looking() || t.waiting > 0) {
        QMessageBox wait(QMessageBox::NoIcon, PromptTitle,
                         QStringLiteral("还有 %1 行正在查找，请稍候再修改。").arg(qMax(t.waiting, m_looking)),
                         QMessageBox::Ok, this);
        wait.exec();
        return;
    }
    if (t.values == 0) {
        QMessageBox none(QMessageBox::NoIcon, PromptTitle, QStringLiteral("清单中没有需要修改的日期。"),
                         QMessageBox::Ok, this);
        none.exec();
        return;
    }
    QString question = QStringLiteral("将把%1改为 %2：\n书目 %3 条，图书 %4 册，共 %5 个日期")
                           .arg(choicesText(choices), DateText(newDate))
                           .arg(t.records)
                           .arg(t.copies)
                           .arg(t.values);
    if (t.unchanged > 0)
        question += QStringLiteral("（另有 %1 个已是该日期，不变）").arg(t.unchanged);
    question += QStringLiteral("。\n某条书目写入失败时，原因显示在它的行上，其余的照常写入。\n您真的需要修改吗？");
    QMessageBox ask(QMessageBox::NoIcon, PromptTitle, question, QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so an Enter too many doesn't start the writing.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes)
        return;

    // Qt shows a range of 0 to 0 as a busy indicator without an end, hence at least 1.
    ui->pbProgress->setRange(0, qMax(1, t.records));
    ui->pbProgress->setValue(0);
    ui->lbStatus->setText(QStringLiteral("正在写入……"));
    // The list is locked before the worker gets it, so that no line can be added or removed from
    // then on.
    setApplying(true);
    m_worker->apply(list(), choices, newDate);
}

// Only asks the worker to stop. The window remains in its writing state until applied() arrives,
// and the button is switched off so that the request is made once.
void TBatch::cancel()
{
    if (!m_applying)
        return;
    m_worker->cancel();
    ui->btCancel->setEnabled(false);
    ui->lbStatus->setText(QStringLiteral("正在停止：手上这条书目写完后停止……"));
}

void TBatch::progress(int line, LineOutcome outcome, const QString &message, qint64 entryId, int done, int total)
{
    // An index outside the list changes no line and merely moves the progress bar.
    if (line >= 0 && line < list().size()) {
        m_lines->list().setOutcome(line, outcome, message, entryId);
        BatchLinesModel::Extra &x = m_lines->extra(line);
        x.applied = true;
        x.outcome = outcome;
        x.outcomeMessage = message;
        x.entryId = entryId;
        m_lines->changed(line, line);
    }
    ui->pbProgress->setRange(0, qMax(1, total));
    ui->pbProgress->setValue(done);
}

// Ends a batch. The outcomes are set once more from the full result, which also covers lines
// progress() didn't report. The status text is then put together from the counts.
void TBatch::applied(const BatchApplied &result)
{
    BatchList &l = m_lines->list();
    int written = 0;
    int partly = 0;
    int failed = 0;
    int notWritten = 0;
    for (int i = 0; i < l.size() && i < result.outcomes.size(); ++i) {
        l.setOutcome(i, result.outcomes.at(i), result.messages.at(i), result.entryIds.at(i));
        BatchLinesModel::Extra &x = m_lines->extra(i);
        x.applied = true;
        x.outcome = result.outcomes.at(i);
        x.outcomeMessage = result.messages.at(i);
        x.entryId = result.entryIds.at(i);
        written += x.outcome == LineOutcome::Written;
        partly += x.outcome == LineOutcome::Partly;
        failed += x.outcome == LineOutcome::Failed;
        // Lines that had nothing to write are left out. This must be asked before the new lookups
        // replace the lines' data.
        notWritten += x.outcome == LineOutcome::NotWritten && l.line(i).writes();
    }
    setApplying(false);
    m_lines->changedAll();

    // Five lines written, one in part and two left by a cancel give "已写入 5 行，部分写入 1 行（原因见各行），未执行 2
    // 行（已取消）。", followed by the hint on undoing, which appears only if something was written.
    QString status = QStringLiteral("已写入 %1 行").arg(written);
    if (partly > 0)
        status += QStringLiteral("，部分写入 %1 行（原因见各行）").arg(partly);
    if (failed > 0)
        status += QStringLiteral("，失败 %1 行（原因见各行）").arg(failed);
    if (notWritten > 0)
        status += result.cancelled ? QStringLiteral("，未执行 %1 行").arg(notWritten)
                                   : QStringLiteral("，未写入 %1 行").arg(notWritten);
    if (result.cancelled)
        status += QStringLiteral("（已取消）");
    status += QStringLiteral("。");
    if (written + partly > 0)
        status += QStringLiteral("这批修改可在主窗口按 F6 打开修改记录，选中后按 Ctrl+Z 撤销。");
    ui->lbStatus->setText(status);

    // The lines as the database now holds them.
    for (int i = 0; i < l.size(); ++i)
        lookUpLine(i);
    // The lookups are requested before this modal report opens, so they need not wait for the user
    // to close it.
    if (!result.error.isEmpty())
        ShowErrorReport(result.error, this);
    ui->edCode->setFocus();
}

// The one place that switches between editing and writing, so flag and controls can't disagree.
// The cancel button is enabled again here after cancel() has switched it off, and takes the focus
// because the control that had it may now be disabled.
void TBatch::setApplying(bool applying)
{
    m_applying = applying;
    for (QWidget *w : std::initializer_list<QWidget *>{ui->edCode, ui->btLoad, ui->btRemove, ui->btClear, ui->edDate,
                                                       ui->gbChoices, ui->btApply, ui->btClose})
        w->setEnabled(!applying);
    ui->pbProgress->setVisible(applying);
    ui->btCancel->setVisible(applying);
    ui->btCancel->setEnabled(applying);
    if (applying)
        ui->btCancel->setFocus();
}

void TBatch::explainIncompleteDate()
{
    QMessageBox why(QMessageBox::NoIcon, PromptTitle, IncompleteDateMessage.arg(ui->edDate->text()), QMessageBox::Ok,
                    this);
    why.exec();
    ui->edDate->setFocus(Qt::OtherFocusReason);
}

// The close button, Escape and the window's own close box all end up here, as QDialog turns the
// last two into reject().
void TBatch::reject()
{
    // Escape while the batch is written stops it; the window stays, to
    // show what was written.
    if (m_applying) {
        cancel();
        return;
    }
    QDialog::reject();
}

// Carries out the function keys passed by previewKeyRelease(): F3 to the barcode box, F4 to the
// date, F5 to apply. The last runs under ReportErrors because it is called from inside an event
// filter.
void TBatch::FormKeyUp(int key)
{
    if (key == Qt::Key_F3)
        ui->edCode->setFocus();
    if (key == Qt::Key_F4)
        ui->edDate->setFocus();
    if (key == Qt::Key_F5)
        ReportErrors([this] { apply(); });
}

bool TBatch::previewKeyRelease(QObject *receiver, QKeyEvent *event)
{
    if (event->key() != Qt::Key_F3 && event->key() != Qt::Key_F4 && event->key() != Qt::Key_F5)
        return false;
    // The key is delivered to its control from inside this call and so passes the application
    // filter a second time; m_passingKeyOn marks that pass, so the action isn't run twice.
    return ActOnKeyRelease(this, receiver, event, m_passingKeyOn, [this](int key) { FormKeyUp(key); });
}

// Handles key presses from the window's controls. Returning true keeps the key from the control
// and from the dialog, whose default button would otherwise answer Enter.
bool TBatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->matches(QKeySequence::Paste) && (watched == ui->edCode || watched == ui->tvLines)) {
        // Many lines are many barcodes; one goes into the box as usual.
        const QString text = QApplication::clipboard()->text();
        // Only the barcode box takes a single code as ordinary text, to be edited before Enter. In
        // the list even one code is added as a line at once.
        if (watched == ui->edCode && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
            return false;
        if (!m_applying)
            pasteText(text);
        // Swallowed during a batch as well, so that several lines never end up run together in the
        // box.
        return true;
    }
    if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_O) {
        ReportErrors([this] { chooseFile(); });
        return true;
    }
    // Caught ahead of the control, since in a text box this key would delete the word after the
    // cursor.
    if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_Delete) {
        clearList();
        return true;
    }
    if (watched == ui->edCode && IsEnterKey(key)) {
        enterCode();
        return true;
    }
    if (watched == ui->edDate && IsEnterKey(key) && !ui->edDate->hasAcceptableInput()) {
        // A held Enter explains the problem once; its repeats are swallowed without opening the
        // message again.
        if (!key->isAutoRepeat())
            explainIncompleteDate();
        return true;
    }
    if (watched == ui->tvLines && key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
        removeSelected();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
