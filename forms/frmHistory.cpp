#include "forms/frmHistory.h"

#include "ui_frmHistory.h"

#include "common/unGlobal.h"
#include "catalogue/journalexport.h"
#include "common/zentorerror.h"
#include "forms/errorreport.h"

#include <QDialogButtonBox>
#include <QCheckBox>
#include <QDir>
#include <QSignalBlocker>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPushButton>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <atomic>

namespace {

QString fateText(RowFate fate)
{
    switch (fate) {
    case RowFate::Write:
        return QString();
    case RowFate::LeftAlone:
        return QStringLiteral("已被他人修改，保留未动");
    case RowFate::Gone:
        return QStringLiteral("已不存在");
    case RowFate::AlreadyThere:
        return QStringLiteral("已是该值，无需写入");
    }
    return QString();
}

QString stepText(StepState s)
{
    switch (s) {
    case StepState::Applied:
        return QStringLiteral("已写入");
    case StepState::Pending:
        return QStringLiteral("结果不明");
    case StepState::Failed:
        return QStringLiteral("未写入（语句出错）");
    case StepState::NotChosen:
        break;
    }
    return QString();
}

// The values of one entry, a line per date: the record's cataloguing date,
// then each copy's chosen dates, as found before the entry's statement ran
// and as it wrote them, exactly as the database holds them, and what became
// of them.
class EntryRowsModel : public QAbstractTableModel
{
public:
    enum Column { Barcode, Date, Before, Written, Result, ColumnCount };

    explicit EntryRowsModel(const JournalEntry &e, QObject *parent) : QAbstractTableModel(parent)
    {
        if (e.choices.catalogueDate || e.catalogueLeftAlone) {
            const bool written = e.choices.catalogueDate;
            m_lines.append({QString(), QStringLiteral("编目日期"), StoredValueText(e.oldCatalogueDate),
                            written ? StoredValueText(e.writtenCatalogueDate()) : QString(),
                            e.catalogueLeftAlone ? fateText(RowFate::LeftAlone) : stepText(e.catalogueStep)});
        }
        for (const JournalCopyRow &r : e.rows) {
            const bool written = r.fate == RowFate::Write;
            const QString result = written ? stepText(e.copyStep) : fateText(r.fate);
            const bool gone = r.fate == RowFate::Gone;
            if (e.choices.initialRegistrationDate)
                m_lines.append({r.barcode, QStringLiteral("初始登记日"),
                                gone ? QString() : StoredValueText(r.initialRegistrationDate),
                                written ? StoredValueText(r.writtenInitialRegistrationDate) : QString(), result});
            if (e.choices.shelvingDate)
                m_lines.append({r.barcode, QStringLiteral("注册入库日"),
                                gone ? QString() : StoredValueText(r.shelvingDate),
                                written ? StoredValueText(r.writtenShelvingDate) : QString(), result});
        }
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_lines.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const QString titles[ColumnCount] = {QStringLiteral("条码"), QStringLiteral("日期"),
                                                    QStringLiteral("之前"), QStringLiteral("写入"),
                                                    QStringLiteral("结果")};
        return section >= 0 && section < ColumnCount ? titles[section] : QVariant();
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_lines.size())
            return {};
        return m_lines.at(index.row()).value(index.column());
    }

private:
    QList<QStringList> m_lines;
};

} // namespace

JournalListModel::JournalListModel(Journal *journal, const QString &dataSource, QObject *parent)
    : QAbstractTableModel(parent), m_journal(journal), m_filter{dataSource, {}, {}}
{}

void JournalListModel::setComputer(const QString &computer)
{
    JournalFilter filter = m_filter;
    filter.computer = computer;
    QList<JournalEntry> first = m_journal->page(filter, 0, PageSize);
    m_filter = filter;
    const bool atEnd = first.size() < PageSize;
    replaceEntries(std::move(first), atEnd, true);
}

void JournalListModel::replaceEntries(QList<JournalEntry> entries, bool atEnd, bool atTop)
{
    beginResetModel();
    m_entries = std::move(entries);
    m_atEnd = atEnd;
    m_atTop = atTop;
    m_readFailed = false;
    endResetModel();
}

namespace {
// Entries read oldest first (Journal::pageAfter), in the list's order.
QList<JournalEntry> newestFirst(const QList<JournalEntry> &oldestFirst)
{
    return QList<JournalEntry>(oldestFirst.crbegin(), oldestFirst.crend());
}
} // namespace

int JournalListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int JournalListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant JournalListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QString titles[ColumnCount] = {
        QStringLiteral("时间"),     QStringLiteral("计算机"), QStringLiteral("用户"),
        QStringLiteral("条码"),     QStringLiteral("题名"),   QStringLiteral("写入日期"),
        QStringLiteral("修改内容"), QStringLiteral("行数"),   QStringLiteral("状态")};
    return section >= 0 && section < ColumnCount ? titles[section] : QVariant();
}

QVariant JournalListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const JournalEntry &e = m_entries.at(index.row());
    if (role == Qt::TextAlignmentRole && index.column() == Rows)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Time:
        return e.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Computer:
        return e.computer;
    case User:
        return e.osUser;
    case Barcode:
        return e.barcode;
    case Title:
        return e.title;
    case NewDate:
        return e.isUndo() ? QStringLiteral("撤销") : e.isRedo() ? QStringLiteral("重做") : DateText(e.newDate);
    case Choices:
        return e.choicesText();
    case Rows:
        return e.copyRowCount;
    case State:
        return e.stateText();
    default:
        return {};
    }
}

bool JournalListModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_atEnd && !m_readFailed;
}

void JournalListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // The view asks from inside its own layout and scrolling: an error is
    // announced, never raised through it.
    try {
        readPage();
    } catch (const ZentorError &e) {
        emit readFailed(e.message());
    } catch (const std::exception &e) {
        emit readFailed(QString::fromLocal8Bit(e.what()));
    }
}

void JournalListModel::readPage()
{
    QList<JournalEntry> more;
    try {
        more = m_journal->page(m_filter, m_entries.isEmpty() ? 0 : m_entries.last().id, PageSize);
    } catch (...) {
        // The entries read so far stay listed; no further page is asked for
        // until the list is read again, or the view would ask at every turn.
        m_readFailed = true;
        throw;
    }
    m_atEnd = more.size() < PageSize;
    if (more.isEmpty())
        return;
    beginInsertRows({}, int(m_entries.size()), int(m_entries.size() + more.size() - 1));
    m_entries.append(more);
    endInsertRows();
}

void JournalListModel::reload()
{
    const qsizetype had = qMax<qsizetype>(m_entries.size(), PageSize);
    // Everything is read before the list changes: an error leaves the list
    // as it was, and passes on.
    QList<JournalEntry> entries;
    bool atEnd = false;
    bool atTop = true;
    if (!m_atTop && !m_entries.isEmpty()) {
        // From the oldest shown on, as many as were shown.
        const QList<JournalEntry> newer = m_journal->pageAfter(m_filter, m_entries.last().id - 1, int(had));
        entries = newestFirst(newer);
        atEnd = m_atEnd;
        atTop = newer.size() < had;
    } else {
        while (!atEnd && entries.size() < had) {
            const QList<JournalEntry> more =
                m_journal->page(m_filter, entries.isEmpty() ? 0 : entries.last().id, PageSize);
            atEnd = more.size() < PageSize;
            entries.append(more);
        }
    }
    replaceEntries(std::move(entries), atEnd, atTop);
}

void JournalListModel::showEnd()
{
    if (m_atEnd)
        return;
    const QList<JournalEntry> oldest = m_journal->pageAfter(m_filter, 0, PageSize);
    replaceEntries(newestFirst(oldest), true, oldest.size() < PageSize);
}

void JournalListModel::showStart()
{
    if (m_atTop)
        return;
    setComputer(m_filter.computer);
}

int JournalListModel::readNewer()
{
    if (m_atTop || m_entries.isEmpty())
        return 0;
    const QList<JournalEntry> newer = m_journal->pageAfter(m_filter, m_entries.first().id, PageSize);
    m_atTop = newer.size() < PageSize;
    if (newer.isEmpty())
        return 0;
    beginInsertRows({}, 0, int(newer.size() - 1));
    for (const JournalEntry &e : newer)
        m_entries.prepend(e);
    endInsertRows();
    return int(newer.size());
}

THistory::THistory(Journal *journal, const QString &dataSource, std::function<bool(qint64)> undo, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::THistory>())
    , m_journal(journal)
    , m_undo(std::move(undo))
    , m_model(new JournalListModel(journal, dataSource, this))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("修改记录 — ") + ApplicationTitle);
    ui->lbSource->setText(
        journal->isShared()
            ? QStringLiteral("修改记录：%1（各台计算机共用）").arg(journal->location())
            : QStringLiteral("数据源：%1　　修改记录：%2（仅本机）").arg(dataSource, journal->location()));
    ui->cbThisComputer->setToolTip(QStringLiteral("本机：%1").arg(journal->computer()));
    connect(ui->cbThisComputer, &QCheckBox::toggled, this,
            [this](bool only) { ReportErrors([this, only] { setThisComputerOnly(only); }); });
    QTableView *view = ui->tvEntries;
    view->setModel(m_model);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    QHeaderView *h = view->horizontalHeader();
    const int widths[JournalListModel::ColumnCount] = {140, 80, 60, 80, 170, 80, 200, 40, 240};
    for (int c = 0; c < JournalListModel::ColumnCount; ++c)
        h->resizeSection(c, widths[c]);
    h->setStretchLastSection(true);
    installEventFilter(this);
    view->installEventFilter(this);

    for (QPushButton *b : {ui->btRows, ui->btUndo, ui->btExport, ui->btClose}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Errors end each handler's run in the general error report.
    connect(ui->btRows, &QPushButton::clicked, this, [this] { ReportErrors([this] { showRows(); }); });
    connect(ui->btUndo, &QPushButton::clicked, this, [this] { ReportErrors([this] { undoSelected(); }); });
    connect(ui->btExport, &QPushButton::clicked, this, [this] { ReportErrors([this] { exportCsv(); }); });
    connect(ui->btClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(view, &QTableView::activated, this, [this] { ReportErrors([this] { showRows(); }); });
    // Ctrl+Z on an undo writes its correction again: the button says which.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        const JournalEntry *e = currentEntry();
        ui->btUndo->setText(e && e->isUndo() ? QStringLiteral("重做所选(Ctrl+Z)") : QStringLiteral("撤销所选(Ctrl+Z)"));
    });

    // A page read as the list scrolls that fails ends in the general error
    // report, once the view's own work is done.
    connect(
        m_model, &JournalListModel::readFailed, this,
        [this](const QString &message) { ShowErrorReport(message, this); }, Qt::QueuedConnection);
    // Scrolled to the top after Ctrl+End: the newer entries above are read,
    // and the rows shown stay where they were.
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, view](int value) {
        if (value != view->verticalScrollBar()->minimum() || !m_model->hasNewer())
            return;
        ReportErrors([this, view] {
            const int added = m_model->readNewer();
            if (added > 0)
                view->scrollTo(m_model->index(added, 0), QAbstractItemView::PositionAtTop);
        });
    });
    ReportErrors([this] { m_model->readPage(); });
    if (m_model->rowCount() > 0)
        view->setCurrentIndex(m_model->index(0, 0));
    view->setFocus();
}

THistory::~THistory() = default;

void THistory::showEdge(bool end)
{
    if (end)
        m_model->showEnd();
    else
        m_model->showStart();
    QTableView *view = ui->tvEntries;
    const int rows = m_model->rowCount();
    if (rows == 0)
        return;
    view->setCurrentIndex(m_model->index(end ? rows - 1 : 0, 0));
    if (end)
        view->scrollToBottom();
    else
        view->scrollToTop();
}

void THistory::setThisComputerOnly(bool only)
{
    try {
        m_model->setComputer(only ? m_journal->computer() : QString());
    } catch (...) {
        // The list stays as it was, and so does the box.
        const QSignalBlocker quiet(ui->cbThisComputer);
        ui->cbThisComputer->setChecked(!only);
        throw;
    }
    QTableView *view = ui->tvEntries;
    if (m_model->rowCount() > 0)
        view->setCurrentIndex(m_model->index(0, 0));
}

const JournalEntry *THistory::currentEntry() const
{
    const QModelIndex i = ui->tvEntries->currentIndex();
    if (!i.isValid() || i.row() >= m_model->rowCount())
        return nullptr;
    return &m_model->entryAt(i.row());
}

void THistory::undoSelected()
{
    const JournalEntry *e = currentEntry();
    if (!e || !m_undo)
        return;
    const int row = ui->tvEntries->currentIndex().row();
    const qint64 newest = m_model->entryAt(0).id;
    m_undo(e->id);
    // The journal says how far the undo got, also when it failed; a new
    // entry on top moves the corrected one down a row.
    m_model->reload();
    const int moved = m_model->rowCount() > 0 && m_model->entryAt(0).id != newest ? 1 : 0;
    ui->tvEntries->setCurrentIndex(m_model->index(qMin(row + moved, m_model->rowCount() - 1), 0));
    ui->tvEntries->setFocus();
}

void THistory::showRows()
{
    const JournalEntry *current = currentEntry();
    if (!current)
        return;
    JournalEntry e = m_journal->entry(current->id, true);
    QDialog box(this);
    box.setObjectName(QStringLiteral("EntryRows"));
    box.setWindowTitle(QStringLiteral("第%1号：%2 %3").arg(e.id).arg(e.barcode, e.title));
    auto *layout = new QVBoxLayout(&box);
    auto *view = new QTableView(&box);
    view->setObjectName(QStringLiteral("tvRows"));
    view->setModel(new EntryRowsModel(e, view));
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->resizeSection(EntryRowsModel::Barcode, 110);
    view->horizontalHeader()->resizeSection(EntryRowsModel::Date, 100);
    view->horizontalHeader()->resizeSection(EntryRowsModel::Before, 200);
    view->horizontalHeader()->resizeSection(EntryRowsModel::Written, 200);
    layout->addWidget(view);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &box);
    connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    box.resize(780, 420);
    if (view->model()->rowCount() > 0)
        view->setCurrentIndex(view->model()->index(0, 0));
    view->setFocus();
    box.exec();
    ui->tvEntries->setFocus();
}

void THistory::exportCsv()
{
    const QString suggested = QDir::home().filePath(QStringLiteral("修改记录.csv"));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出修改记录"), suggested,
                                                      QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    try {
        exportCsvTo(path);
    } catch (const ZentorError &e) {
        ShowErrorReport(e.message(), this);
    }
}

bool THistory::exportCsvTo(const QString &path)
{
    // A page of the journal at a time into a temporary file that takes the
    // chosen name only when complete; the dialog appears when the export
    // lasts, and its button stops it.
    QProgressDialog progress(QStringLiteral("正在导出修改记录……"), QStringLiteral("取消"), 0, 1000, this);
    progress.setWindowTitle(QStringLiteral("导出修改记录"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    // Starts the clock after which a lasting export shows the dialog.
    progress.setValue(0);
    std::atomic<bool> cancel{false};
    connect(&progress, &QProgressDialog::canceled, this, [&cancel] { cancel = true; });
    JournalExport::Options options;
    options.dataSource = m_model->filter().dataSource;
    options.computer = m_model->filter().computer;
    options.cancel = &cancel;
    options.progress = [&progress](qint64 written, qint64 total) {
        if (total > 0) {
            progress.setLabelText(QStringLiteral("正在导出修改记录：%1 / %2 条").arg(written).arg(total));
            progress.setValue(int(qMin<qint64>(1000, written * 1000 / total)));
        }
    };
    return JournalExport::exportCsvFile(*m_journal, path, options);
}

bool THistory::eventFilter(QObject *watched, QEvent *event)
{
    // Enter on an entry shows its rows; the view passes Enter on to the
    // window otherwise, which would press a button.
    if (watched == ui->tvEntries && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Ctrl+End: the oldest entry, one page read however long the
        // journal; Ctrl+Home: the newest. Up or PageUp on the first row
        // listed reads the newer ones above it.
        if (key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_End || key->key() == Qt::Key_Home)) {
            ReportErrors([this, end = key->key() == Qt::Key_End] { showEdge(end); });
            return true;
        }
        if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_PageUp)
            && ui->tvEntries->currentIndex().row() == 0 && m_model->hasNewer()) {
            ReportErrors([this] {
                const int added = m_model->readNewer();
                ui->tvEntries->setCurrentIndex(m_model->index(qMax(0, added - 1), 0));
            });
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            if (!key->isAutoRepeat())
                ReportErrors([this] { showRows(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void THistory::keyPressEvent(QKeyEvent *event)
{
    // What the list and the buttons leave: Ctrl+Z and Ctrl+S.
    if (event->modifiers() == Qt::ControlModifier && !event->isAutoRepeat()) {
        if (event->key() == Qt::Key_Z) {
            event->accept();
            ReportErrors([this] { undoSelected(); });
            return;
        }
        if (event->key() == Qt::Key_S) {
            event->accept();
            ReportErrors([this] { exportCsv(); });
            return;
        }
        if (event->key() == Qt::Key_T) {
            event->accept();
            ui->cbThisComputer->toggle();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}
