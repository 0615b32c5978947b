#include "forms/frmHistory.h"

#include "ui_frmHistory.h"

#include "catalogue/batch.h"
#include "catalogue/journalexport.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/errorreport.h"
#include "forms/screenfit.h"
#include "forms/takebacktext.h"

#include <QDialogButtonBox>
#include <QCheckBox>
#include <QDir>
#include <QSignalBlocker>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QProgressDialog>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

// Words for a copy that was not written. Write gives an empty string because the result of such a
// row comes from the state of its statement (stepText) instead.
QString fateText(RowFate fate)
{
    // The switch has no default, so a compiler can warn when a new enumerator is not handled; the
    // return after it serves values outside the enumeration.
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

// Words for how far a statement got. A step that was not chosen has nothing to say and gives an
// empty string.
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
// of them. The copy rows of an entry without them (the shared journal's) are
// read a page at a time as the view scrolls to them: an entry of a million
// rows opens as fast as one of ten.
class EntryRowsModel : public QAbstractTableModel
{
public:
    enum Column { Barcode, Date, Before, Written, Result, ColumnCount };
    static constexpr int RowsPerPage = 500;

    // `journal`: where to read `e`'s rows when it comes without them.
    EntryRowsModel(const JournalEntry &e, Journal *journal, QObject *parent)
        : QAbstractTableModel(parent), m_entry(e), m_journal(journal)
    {
        if (e.choices.hasRecordDate() || e.catalogueLeftAlone) {
            const bool written = e.choices.hasRecordDate();
            m_lines.append({QString(), CorrectedDates::date(CorrectedDates::RecordDate).shortLabelText(),
                            StoredValueText(e.oldCatalogueDate),
                            written ? StoredValueText(e.writtenCatalogueDate()) : QString(),
                            e.catalogueLeftAlone ? fateText(RowFate::LeftAlone) : stepText(e.catalogueStep)});
        }
        if (!m_journal || !e.rows.isEmpty()) {
            appendRows(e.rows, m_lines);
            m_journal = nullptr;
            return;
        }
        m_entry.rows.clear();
        // As many as were sealed; without a seal, until a page comes short.
        m_total = e.sealedRows >= 0 ? e.sealedRows : std::numeric_limits<int>::max();
        QList<QStringList> first;
        readPage(first);
        m_lines += first;
    }
    bool canFetchMore(const QModelIndex &parent) const override
    {
        return !parent.isValid() && m_journal && m_read < m_total;
    }
    void fetchMore(const QModelIndex &parent) override
    {
        if (!canFetchMore(parent))
            return;
        QList<QStringList> more;
        readPage(more);
        if (more.isEmpty())
            return;
        beginInsertRows({}, int(m_lines.size()), int(m_lines.size() + more.size() - 1));
        m_lines += more;
        endInsertRows();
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
    void appendRows(const QList<JournalCopyRow> &rows, QList<QStringList> &lines) const
    {
        const JournalEntry &e = m_entry;
        for (const JournalCopyRow &r : rows) {
            const bool written = r.fate == RowFate::Write;
            const QString result = written ? stepText(e.copyStep) : fateText(r.fate);
            const bool gone = r.fate == RowFate::Gone;
            for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                if (e.choices.hasCopyDate(d))
                    lines.append({r.barcode, CorrectedDates::copyDate(d).shortLabelText(),
                                  gone ? QString() : StoredValueText(r.found[d]),
                                  written ? StoredValueText(r.written[d]) : QString(), result});
        }
    }
    void readPage(QList<QStringList> &lines)
    {
        const int n = int(qMin<qint64>(RowsPerPage, qint64(m_total) - m_read));
        QList<JournalCopyRow> page;
        try {
            page = m_journal->rows(m_entry.id, m_read, n);
        } catch (const ZentorError &err) {
            lines.append({QString(), QString(), QString(), QString(), QStringLiteral("读取失败：") + err.message()});
            m_total = m_read;
            return;
        }
        appendRows(page, lines);
        m_read += int(page.size());
        if (page.size() < n)
            m_total = m_read;
    }

    JournalEntry m_entry;
    Journal *m_journal = nullptr;
    int m_read = 0;
    int m_total = 0;
    QList<QStringList> m_lines;
};

} // namespace

// Starts with the filter on the data source alone, the computer and user left empty, which stands
// for no restriction (see chosen()). Nothing is read here; the first readPage() fills the list.
JournalListModel::JournalListModel(Journal *journal, const QString &dataSource, QObject *parent)
    : QAbstractTableModel(parent), m_journal(journal), m_filter{dataSource, {}, {}}
{}

namespace {
// Entries read oldest first (Journal::pageAfter), in the list's order.
QList<JournalEntry> newestFirst(const QList<JournalEntry> &oldestFirst)
{
    // The journal gives pageAfter() and batchEntries() oldest first, while the list and
    // JournalBatch::entries run newest first. Mixing the two up would break the first() and last()
    // ids that the paging goes by.
    return QList<JournalEntry>(oldestFirst.crbegin(), oldestFirst.crend());
}

// The filter applied in memory, for entries that came from batchEntries(), which is not given the
// filter. An empty field lets each value through.
bool chosen(const JournalFilter &f, const JournalEntry &e)
{
    return (f.dataSource.isEmpty() || f.dataSource == e.dataSource)
           && (f.computer.isEmpty() || f.computer == e.computer) && (f.osUser.isEmpty() || f.osUser == e.osUser);
}

// Lines of a batch's entries are set off under its own.
const QString MemberIndent = QStringLiteral("　　");
} // namespace

std::shared_ptr<const JournalBatch> JournalListModel::readBatch(const QString &id) const
{
    auto b = std::make_shared<JournalBatch>();
    b->id = id;
    b->entries = newestFirst(m_journal->batchEntries(id));
    for (const JournalEntry &e : std::as_const(b->entries)) {
        if (!b->placedAt && chosen(m_filter, e))
            b->placedAt = e.id;
        if (e.wroteSomething())
            ++b->written;
        if (e.notRun())
            ++b->notRun;
        else if (e.catalogueStep == StepState::Failed || e.copyStep == StepState::Failed)
            ++b->failed;
        if (e.undoneBy != 0)
            ++b->takenBack;
    }
    return b;
}

// Turns entries, newest first, into lines: a single entry gives one, a batch gives one at its
// first entry met, followed by its members when it is open. The caller passes copies of listed and
// batches and stores them only once the reading has succeeded, since readBatch() can raise an
// error halfway.
QList<JournalListModel::Line> JournalListModel::linesOf(const QList<JournalEntry> &entries, bool topListed,
                                                        QSet<QString> &listed, Batches &batches) const
{
    QList<Line> lines;
    for (const JournalEntry &e : entries) {
        if (e.batch.isEmpty()) {
            lines.append({Line::Single, e, {}});
            continue;
        }
        // A batch has one line however many pages its entries are spread over; its later entries
        // are passed over here.
        if (listed.contains(e.batch))
            continue;
        // Looked up in the cache first: a batch that is passed over below is not marked as listed,
        // so its next entry comes here again, and should not cost another read of the journal.
        auto it = batches.find(e.batch);
        if (it == batches.end())
            it = batches.insert(e.batch, readBatch(e.batch));
        const std::shared_ptr<const JournalBatch> &b = *it;
        // A batch still being written may have newer entries than the list
        // read; one whose newest entry lies above the list comes with it.
        if (b->entries.isEmpty() || (!topListed && e.id < b->placedAt))
            continue;
        // For example, a batch placed at entry 90 is met at entry 80 while the list does not reach
        // the top: it is skipped above, and gets its line when readNewer() brings entry 90.
        listed.insert(e.batch);
        lines.append({Line::Batch, b->newest(), b});
        if (m_open.contains(e.batch))
            for (const JournalEntry &m : b->entries)
                lines.append({Line::Member, m, b});
    }
    return lines;
}

// Changes the computer filter (empty for all computers) and starts again with the newest page.
// showStart() also uses it with the computer unchanged, just to go back to the top.
void JournalListModel::setComputer(const QString &computer)
{
    JournalFilter filter = m_filter;
    filter.computer = computer;
    QList<JournalEntry> first = m_journal->page(filter, 0, PageSize);
    const JournalFilter was = m_filter;
    // The filter must be in place before replaceEntries(), because readBatch() places the batches
    // by m_filter. If that raises an error the old filter comes back, so that it still fits the
    // rows listed.
    m_filter = filter;
    try {
        replaceEntries(first, first.size() < PageSize, true);
    } catch (...) {
        m_filter = was;
        throw;
    }
}

// Puts a newly read range in place of the whole list. atEnd and atTop tell whether the range
// reaches the oldest and the newest entry of the journal. Batches that were open stay open, as
// m_open is not touched.
void JournalListModel::replaceEntries(const QList<JournalEntry> &entries, bool atEnd, bool atTop)
{
    // The batches are read again: what was taken back since shows.
    QSet<QString> listed;
    Batches batches;
    // The last step that reads the journal and can fail; it comes before beginResetModel() so that
    // an error neither leaves the reset unfinished nor changes the rows.
    QList<Line> lines = linesOf(entries, atTop, listed, batches);
    beginResetModel();
    m_lines = std::move(lines);
    m_listed = std::move(listed);
    m_batches = std::move(batches);
    // The ids of the range read, not of the lines shown: entries of a batch listed elsewhere have
    // no line here, but paging must still go on from them. 0 stands for nothing read.
    m_newestRead = entries.isEmpty() ? 0 : entries.first().id;
    m_oldestRead = entries.isEmpty() ? 0 : entries.last().id;
    m_atEnd = atEnd;
    m_atTop = atTop;
    // A list that was read again may ask for further pages again, after an error had stopped that.
    m_readFailed = false;
    endResetModel();
}

int JournalListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

int JournalListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Answers the batch of a batch line or of one of its members, and null for a single entry or a row
// outside the list, such as the -1 of an invalid index. The pointer is good only while the model
// holds that batch; a reload replaces it.
const JournalBatch *JournalListModel::batchAt(int row, bool *member) const
{
    if (member)
        *member = false;
    if (row < 0 || row >= m_lines.size() || m_lines.at(row).kind == Line::Single)
        return nullptr;
    if (member)
        *member = m_lines.at(row).kind == Line::Member;
    return m_lines.at(row).batch.get();
}

// Answers the row of the batch's own line, not of a member, or -1 when the batch is not listed.
int JournalListModel::rowOfBatch(const QString &batch) const
{
    for (int r = 0; r < m_lines.size(); ++r)
        if (m_lines.at(r).kind == Line::Batch && m_lines.at(r).batch->id == batch)
            return r;
    return -1;
}

// Opens or closes the batch on its own line and answers whether something changed. A member's row
// is refused; callers go to the batch's line first.
bool JournalListModel::setOpen(int row, bool open)
{
    if (!isBatchLine(row))
        return false;
    // A shared pointer of its own, because inserting and removing lines below moves the elements
    // of m_lines.
    const std::shared_ptr<const JournalBatch> b = m_lines.at(row).batch;
    if (m_open.contains(b->id) == open)
        return false;
    // linesOf() and the insertion below both put one member line per entry directly under the
    // batch's line, so this count is also the number of lines to remove. With the batch on row 4
    // and 3 entries, rows 5 to 7 come or go.
    const int count = int(b->entries.size());
    if (open) {
        m_open.insert(b->id);
        beginInsertRows({}, row + 1, row + count);
        for (int i = 0; i < count; ++i)
            m_lines.insert(row + 1 + i, {Line::Member, b->entries.at(i), b});
        endInsertRows();
    } else {
        m_open.remove(b->id);
        beginRemoveRows({}, row + 1, row + count);
        m_lines.remove(row + 1, count);
        endRemoveRows();
    }
    // The arrow on the batch's line turns.
    emit dataChanged(index(row, Time), index(row, Time));
    return true;
}

QVariant JournalListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QString titles[ColumnCount] = {
        QStringLiteral("时间"), QStringLiteral("编号"), QStringLiteral("计算机"),   QStringLiteral("用户"),
        QStringLiteral("条码"), QStringLiteral("题名"), QStringLiteral("写入日期"), QStringLiteral("修改内容"),
        QStringLiteral("行数"), QStringLiteral("状态")};
    return section >= 0 && section < ColumnCount ? titles[section] : QVariant();
}

namespace {

QString batchTitle(const JournalBatch &b)
{
    const QString what = b.kind() == EntryKind::Undo   ? QStringLiteral("批量撤销")
                         : b.kind() == EntryKind::Redo ? QStringLiteral("批量重做")
                                                       : QStringLiteral("批量修改");
    return QStringLiteral("%1：%2").arg(what, BatchSizeText(b.entries));
}

QString batchState(const JournalBatch &b)
{
    QStringList parts;
    const QString wrote = b.kind() == EntryKind::Undo   ? QStringLiteral("已撤销")
                          : b.kind() == EntryKind::Redo ? QStringLiteral("已重做")
                                                        : QStringLiteral("已写入");
    parts << QStringLiteral("%1 %2 条").arg(wrote).arg(b.written);
    if (b.failed > 0)
        parts << QStringLiteral("失败 %1 条").arg(b.failed);
    if (b.notRun > 0)
        parts << QStringLiteral("未执行 %1 条（已取消）").arg(b.notRun);
    if (const int nothing = int(b.entries.size()) - b.written - b.failed - b.notRun; nothing > 0)
        parts << QStringLiteral("未写入 %1 条").arg(nothing);
    if (b.takenBack > 0)
        parts << (b.kind() == EntryKind::Undo ? QStringLiteral("其中 %1 条已重做").arg(b.takenBack)
                                              : QStringLiteral("其中 %1 条已撤销").arg(b.takenBack));
    return parts.join(QStringLiteral("，"));
}

} // namespace

QVariant JournalListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const Line &line = m_lines.at(index.row());
    const JournalEntry &e = line.entry;
    if (role == Qt::TextAlignmentRole && (index.column() == Rows || index.column() == Number))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (line.kind != Line::Batch && role == Qt::ToolTipRole && !e.login.isEmpty()
        && (index.column() == Computer || index.column() == User || index.column() == Time))
        return QStringLiteral("数据库登录 %1，时间由数据库服务器记录；计算机 %2 和用户 %3 是该台电脑自报的。")
            .arg(e.login, e.computer, e.osUser);
    if (line.kind == Line::Batch && role == Qt::ToolTipRole)
        return QStringLiteral("%1\n%2\n批号 %3（第%4号至第%5号）\n→ 展开　← 收起　Ctrl+Z 整批%6")
            .arg(batchTitle(*line.batch), batchState(*line.batch), line.batch->id)
            .arg(line.batch->entries.last().id)
            .arg(line.batch->newest().id)
            .arg(line.batch->kind() == EntryKind::Undo ? QStringLiteral("重做") : QStringLiteral("撤销"));
    if (line.kind == Line::Batch && role == Qt::FontRole) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    // A text cut at its column's edge is whole in its tooltip.
    if (role == Qt::ToolTipRole && line.kind != Line::Batch
        && (index.column() == Title || index.column() == Choices || index.column() == State))
        return data(index, Qt::DisplayRole);
    if (role != Qt::DisplayRole)
        return {};
    if (line.kind == Line::Batch) {
        const JournalBatch &b = *line.batch;
        switch (index.column()) {
        case Time:
            return (m_open.contains(b.id) ? QStringLiteral("▾ ") : QStringLiteral("▸ "))
                   + e.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case Number:
            // Its oldest and its newest entry.
            return QStringLiteral("%1–%2").arg(b.entries.last().id).arg(b.newest().id);
        case Barcode:
            return QString();
        case Title:
            return batchTitle(b);
        case Rows: {
            int rows = 0;
            for (const JournalEntry &m : b.entries)
                rows += m.copyRowCount;
            return rows;
        }
        case State:
            return batchState(b);
        default:
            break;
        }
    }
    switch (index.column()) {
    case Time:
        return (line.kind == Line::Member ? MemberIndent : QString())
               + e.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Number:
        return e.id;
    case Computer:
        return e.computer;
    case User:
        // Beside the desk's own word for its user, the login the database
        // server recorded (the shared journal's).
        return e.login.isEmpty() ? e.osUser : QStringLiteral("%1（%2）").arg(e.osUser, e.login);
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

// Answers no after a failed read as well, until replaceEntries() clears the mark; the view asks
// again and again as long as this is true.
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
    // A page may hold nothing but entries of a batch listed already (one
    // that spans pages): it adds no line, and a view that asked for more
    // and got nothing would never ask again. The pages are read on until
    // one adds a line or the journal ends.
    QList<Line> lines;
    do {
        QList<JournalEntry> more;
        QSet<QString> listed = m_listed;
        Batches batches = m_batches;
        try {
            more = m_journal->page(m_filter, m_oldestRead, PageSize);
            lines = linesOf(more, m_atTop, listed, batches);
        } catch (...) {
            // The entries read so far stay listed; no further page is asked
            // for until the list is read again, or the view would ask at
            // every turn.
            m_readFailed = true;
            throw;
        }
        m_atEnd = more.size() < PageSize;
        if (more.isEmpty())
            return;
        if (!m_newestRead)
            m_newestRead = more.first().id;
        m_oldestRead = more.last().id;
        m_listed = std::move(listed);
        m_batches = std::move(batches);
    } while (lines.isEmpty() && !m_atEnd);
    if (lines.isEmpty())
        return;
    beginInsertRows({}, int(m_lines.size()), int(m_lines.size() + lines.size() - 1));
    m_lines.append(lines);
    endInsertRows();
}

// Reads the range shown again, together with what has been written since, so that new entries and
// changed states appear. Which way it reads depends on whether the list reaches the top of the
// journal.
void JournalListModel::reload()
{
    const qsizetype had = PageSize;
    // Everything is read before the list changes: an error leaves the list
    // as it was, and passes on.
    QList<JournalEntry> entries;
    bool atEnd = false;
    bool atTop = true;
    if (!m_atTop && m_oldestRead) {
        // From the oldest read on, up to the newest read at least.
        const qint64 from = m_oldestRead - 1;
        QList<JournalEntry> newer;
        do {
            const QList<JournalEntry> more =
                m_journal->pageAfter(m_filter, newer.isEmpty() ? from : newer.last().id, PageSize);
            newer.append(more);
            atTop = more.size() < PageSize;
        } while (!atTop && newer.last().id < m_newestRead);
        entries = newestFirst(newer);
        // The lower edge has not moved, so whether it is the end of the journal has not changed
        // either.
        atEnd = m_atEnd;
    } else {
        // From the newest down to the oldest read.
        while (!atEnd && (entries.size() < had || (m_oldestRead && entries.last().id > m_oldestRead))) {
            const QList<JournalEntry> more =
                m_journal->page(m_filter, entries.isEmpty() ? 0 : entries.last().id, PageSize);
            atEnd = more.size() < PageSize;
            entries.append(more);
        }
    }
    replaceEntries(entries, atEnd, atTop);
}

void JournalListModel::showEnd()
{
    if (m_atEnd)
        return;
    const QList<JournalEntry> oldest = m_journal->pageAfter(m_filter, 0, PageSize);
    replaceEntries(newestFirst(oldest), true, oldest.size() < PageSize);
    // The oldest page may be wholly a batch whose line lies further up.
    if (m_lines.isEmpty())
        readNewer();
}

void JournalListModel::showStart()
{
    if (m_atTop)
        return;
    setComputer(m_filter.computer);
}

int JournalListModel::readNewer()
{
    // As readPage(), upwards: a page that adds no line (entries of a batch
    // whose line lies further up) is followed by the next.
    QList<Line> lines;
    while (lines.isEmpty() && !m_atTop && m_newestRead) {
        const QList<JournalEntry> newer = m_journal->pageAfter(m_filter, m_newestRead, PageSize);
        const bool atTop = newer.size() < PageSize;
        QSet<QString> listed = m_listed;
        Batches batches = m_batches;
        lines = linesOf(newestFirst(newer), atTop, listed, batches);
        m_atTop = atTop;
        if (newer.isEmpty())
            return 0;
        m_newestRead = newer.last().id;
        m_listed = std::move(listed);
        m_batches = std::move(batches);
    }
    if (lines.isEmpty())
        return 0;
    beginInsertRows({}, 0, int(lines.size() - 1));
    m_lines = lines + m_lines;
    endInsertRows();
    return int(lines.size());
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
            // Every data source's; where the server keeps it is the
            // administrator's business (zentor-admin check names its tables).
            ? QStringLiteral("修改记录：共享修改记录（各台计算机共用）")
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
    // Times, numbers, barcodes and dates whole in the window's font (the
    // time with a batch's arrow, or the indent of its entries); the texts
    // narrow enough for the window to fit a small screen, whole in their
    // tooltips.
    QFont bold = view->font(); // a batch's line
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 6;
    const auto fit = [&](const QString &text) {
        return metrics.horizontalAdvance(text) + margin;
    };
    const int widths[JournalListModel::ColumnCount] = {fit(MemberIndent + QStringLiteral("2000-00-00 00:00:00")),
                                                       fit(QStringLiteral("0000000")),
                                                       60,
                                                       90,
                                                       fit(QStringLiteral("A00000000")),
                                                       190,
                                                       fit(QStringLiteral("2000-00-00")),
                                                       110,
                                                       fit(QStringLiteral("0000")),
                                                       160};
    for (int c = 0; c < JournalListModel::ColumnCount; ++c)
        h->resizeSection(c, widths[c]);
    h->setStretchLastSection(true);
    installEventFilter(this);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);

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
    // Ctrl+Z on an undo writes its correction again, on a batch's line it
    // takes the whole batch back: the button says which.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        const JournalEntry *e = currentEntry();
        const JournalBatch *b = currentBatch();
        const bool redo = b ? b->kind() == EntryKind::Undo : e && e->isUndo();
        ui->btUndo->setText(b ? (redo ? QStringLiteral("重做整批(Ctrl+Z)") : QStringLiteral("撤销整批(Ctrl+Z)"))
                              : (redo ? QStringLiteral("重做所选(Ctrl+Z)") : QStringLiteral("撤销所选(Ctrl+Z)")));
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
    // As laid out where the screen has room, smaller where it has not.
    FitToScreen(this, size());
    ReportErrors([this] { m_model->readPage(); });
    if (m_model->rowCount() > 0)
        view->setCurrentIndex(m_model->index(0, 0));
    view->setFocus();
}

THistory::~THistory() = default;

// Ctrl+End and Ctrl+Home: reads the page at that edge if the list does not reach it, then selects
// its outermost row. A failed read passes out before the selection moves.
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
        // The signals are blocked because setChecked() would emit toggled() and call this method
        // again with the opposite value.
        ui->cbThisComputer->setChecked(!only);
        throw;
    }
    QTableView *view = ui->tvEntries;
    if (m_model->rowCount() > 0)
        view->setCurrentIndex(m_model->index(0, 0));
}

// Answers the entry of the current line, or null when there is none or it is a batch's line. The
// pointer leads into the model, so take what is needed from it before the list is read again.
const JournalEntry *THistory::currentEntry() const
{
    const QModelIndex i = ui->tvEntries->currentIndex();
    if (!i.isValid() || i.row() >= m_model->rowCount() || m_model->isBatchLine(i.row()))
        return nullptr;
    return &m_model->entryAt(i.row());
}

const JournalBatch *THistory::currentBatch() const
{
    const QModelIndex i = ui->tvEntries->currentIndex();
    return i.isValid() && m_model->isBatchLine(i.row()) ? m_model->batchAt(i.row()) : nullptr;
}

// Right opens and Left closes, as in a tree. Right on a batch that is already open steps to its
// first entry, and Right on a member does nothing. With a batch on row 4 and the selection on its
// member in row 6, Left closes it and selects row 4.
void THistory::openBatch(bool open)
{
    const int row = ui->tvEntries->currentIndex().row();
    bool member = false;
    const JournalBatch *b = m_model->batchAt(row, &member);
    if (!b)
        return;
    // Left on one of its entries closes the batch and goes to its line.
    const int line = member ? m_model->rowOfBatch(b->id) : row;
    if (open && member)
        return;
    if (open && m_model->isOpen(b->id)) {
        ui->tvEntries->setCurrentIndex(m_model->index(line + 1, 0));
        return;
    }
    m_model->setOpen(line, open);
    ui->tvEntries->setCurrentIndex(m_model->index(line, 0));
}

// Takes back the current line, a whole batch or one entry; an undo is done again instead. With
// redoOnly (Ctrl+Y) a line that is not an undo is refused with an explanation, so that this key
// can't undo a correction.
void THistory::undoSelected(bool redoOnly)
{
    if (const JournalBatch *b = currentBatch()) {
        if (redoOnly && b->kind() != EntryKind::Undo) {
            QMessageBox why(QMessageBox::NoIcon, windowTitle(),
                            QStringLiteral("Ctrl+Y 重做被撤销的修改；所选的这一批不是撤销，要撤销它请按 Ctrl+Z。"),
                            QMessageBox::Ok, this);
            why.exec();
            return;
        }
        // A copy of the id, because takeBackBatch() reads the list again and the batch behind b
        // may be gone by then.
        const QString batch = b->id;
        takeBackBatch(batch);
        ui->tvEntries->setFocus();
        return;
    }
    const JournalEntry *e = currentEntry();
    if (!e || !m_undo)
        return;
    if (redoOnly && !e->isUndo()) {
        QMessageBox why(QMessageBox::NoIcon, windowTitle(),
                        QStringLiteral("Ctrl+Y 重做被撤销的修改；所选的不是撤销，要撤销它请按 Ctrl+Z。"),
                        QMessageBox::Ok, this);
        why.exec();
        return;
    }
    const int row = ui->tvEntries->currentIndex().row();
    // Noted before the undo, to tell afterwards whether a new line came on top. With the selection
    // on row 3, it moves to row 4 if so and stays on row 3 if not; the result is kept within the
    // list.
    const qint64 newest = m_model->entryAt(0).id;
    m_undo(e->id);
    // The journal says how far the undo got, also when it failed; a new
    // entry on top moves the corrected one down a row.
    m_model->reload();
    const int moved = m_model->rowCount() > 0 && m_model->entryAt(0).id != newest ? 1 : 0;
    ui->tvEntries->setCurrentIndex(m_model->index(qMin(row + moved, m_model->rowCount() - 1), 0));
    ui->tvEntries->setFocus();
}

// Works in three steps: check each entry against the database, ask with the result, then write.
// Answers false when it stopped before the writing, and true once the writing has ended, also when
// it was cancelled partway or some entries failed.
bool THistory::takeBackBatch(const QString &batch)
{
    if (m_databaseName.isEmpty())
        throw ZentorError(QStringLiteral("这里没有数据库连接，不能撤销整批修改。"));
    // Between two entries the window is drawn and the dialog's button
    // heard: the entries are taken back one by one on the window's own
    // connection, each in the time of a single undo.
    BatchRun run(m_databaseName, m_journal);
    const QList<JournalEntry> entries = m_journal->batchEntries(batch);
    // batchEntries() is oldest first, so last() is the newest entry; if it is an undo, the batch
    // is to be done again.
    const bool redo = !entries.isEmpty() && entries.last().isUndo();
    const QString verb = redo ? QStringLiteral("重做") : QStringLiteral("撤销");
    // One flag for both progress dialogs; the run gets its address, so it must outlive them and
    // the two calls.
    std::atomic<bool> cancel{false};
    auto progressDialog = [this, &cancel](QProgressDialog &progress, const QString &title) {
        progress.setWindowTitle(title);
        // For a modal progress dialog setValue() also handles waiting events. That is what draws
        // the window and lets the cancel button be heard while this thread is busy.
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(300);
        // Without these two, the dialog would reset and hide itself as soon as the value reached
        // the maximum, which may still change during the run.
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        progress.setValue(0);
        connect(&progress, &QProgressDialog::canceled, this, [&cancel] { cancel = true; });
    };

    QStringList refusals;
    QList<TakeBackPlan> plans;
    {
        QProgressDialog progress(QStringLiteral("正在核对这一批的日期……"), QStringLiteral("取消"), 0,
                                 int(entries.size()), this);
        progressDialog(progress, QStringLiteral("批量%1").arg(verb));
        plans = run.planTakeBackBatch(batch, refusals, &cancel, [&progress](int done, int total) {
            progress.setMaximum(total);
            progress.setLabelText(QStringLiteral("正在核对这一批的日期：%1 / %2 条").arg(done).arg(total));
            progress.setValue(done);
        });
    }
    // Cancelled while checking: nothing has been written yet, so there is nothing to report or
    // read again.
    if (cancel)
        return false;
    if (plans.isEmpty() && refusals.isEmpty()) {
        QMessageBox none(QMessageBox::NoIcon, windowTitle(),
                         QStringLiteral("这一批已全部%1过（或没有写入任何日期），没有可以%1的。").arg(verb),
                         QMessageBox::Ok, this);
        none.exec();
        return false;
    }
    // Always asked, No by default, as for one entry; when nothing could
    // come back it only says why.
    const bool refused =
        std::none_of(plans.cbegin(), plans.cend(), [](const TakeBackPlan &p) { return p.writesSomething(); });
    QMessageBox ask(QMessageBox::NoIcon, windowTitle(),
                    BatchTakeBackQuestion(entries, plans, refusals, m_journal->isShared()),
                    refused ? QMessageBox::Ok : QMessageBox::Yes | QMessageBox::No, this);
    if (!refused)
        ask.setDefaultButton(QMessageBox::No);
    // When nothing can come back the box has only an OK button, so the answer is not Yes and the
    // method ends here too.
    if (ask.exec() != QMessageBox::Yes)
        return false;

    QStringList failures;
    // Kept outside the block, since the closing message needs them after the progress dialog is
    // gone: total - done is the number of entries a cancel left untouched. With 20 entries and a
    // stop after 12, that is 8.
    int done = 0;
    int total = int(plans.size() + refusals.size());
    QString made;
    {
        QProgressDialog progress(QStringLiteral("正在%1……").arg(verb), QStringLiteral("取消"), 0, total, this);
        progressDialog(progress, QStringLiteral("批量%1").arg(verb));
        // Set before the run and not after it, so that it also holds when an error ends the run
        // after some entries were written.
        m_tookBackBatch = true;
        try {
            made = run.takeBackBatch(batch, failures, &cancel, [&](int d, int t) {
                done = d;
                total = t;
                progress.setMaximum(t);
                progress.setLabelText(QStringLiteral("正在%1：%2 / %3 条").arg(verb).arg(d).arg(t));
                progress.setValue(d);
            });
        } catch (...) {
            // What was taken back shows in the list behind the error report.
            const std::exception_ptr failure = std::current_exception();
            try {
                m_model->reload();
            } catch (const ZentorError &) {
                // The failure that led here is the one to report.
            }
            std::rethrow_exception(failure);
        }
    }
    const QList<JournalEntry> madeEntries = m_journal->batchEntries(made);
    m_model->reload();
    const int line = m_model->rowOfBatch(made);
    // The new batch is selected; if it has no line in the list, the batch that was taken back is
    // selected instead.
    const int at = line >= 0 ? line : m_model->rowOfBatch(batch);
    if (at >= 0)
        ui->tvEntries->setCurrentIndex(m_model->index(at, 0));
    QMessageBox doneBox(
        QMessageBox::NoIcon, windowTitle(),
        BatchTakeBackDoneText(redo ? EntryKind::Redo : EntryKind::Undo, madeEntries, failures, total - done),
        QMessageBox::Ok, this);
    doneBox.exec();
    return true;
}

void THistory::showRows()
{
    // On a batch's line: opens it, or closes it again.
    if (const JournalBatch *b = currentBatch()) {
        openBatch(!m_model->isOpen(b->id));
        return;
    }
    const JournalEntry *current = currentEntry();
    if (!current)
        return;
    // The shared journal's rows are read as they are shown.
    JournalEntry e = m_journal->entry(current->id, !m_journal->isShared());
    QDialog box(this);
    box.setObjectName(QStringLiteral("EntryRows"));
    box.setWindowTitle(QStringLiteral("第%1号：%2 %3").arg(e.id).arg(e.barcode, e.title));
    auto *layout = new QVBoxLayout(&box);
    auto *view = new QTableView(&box);
    view->setObjectName(QStringLiteral("tvRows"));
    view->setModel(new EntryRowsModel(e, m_journal->isShared() ? m_journal : nullptr, view));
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
    FitToScreen(&box, QSize(780, 420));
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
    // Journal and file errors are reported over this window here; other exceptions pass on to the
    // ReportErrors of the caller.
    try {
        exportCsvTo(path);
    } catch (const ZentorError &e) {
        ShowErrorReport(e.message(), this);
    }
}

// Exports what the filter chooses, not just the pages read so far: the data source and computer
// are taken from the list, so the file follows the check box.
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
            // Scaled to the fixed range of 1000 because the counts are 64-bit and the bar takes an
            // int: 250 of 2000 entries give 125. The test on total keeps the division from a zero.
            progress.setValue(int(qMin<qint64>(1000, written * 1000 / total)));
        }
    };
    return JournalExport::exportCsvFile(*m_journal, path, options);
}

bool THistory::eventFilter(QObject *watched, QEvent *event)
{
    // A click on a batch's arrow opens or closes it.
    if (watched == ui->tvEntries->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex i = ui->tvEntries->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && i.isValid() && i.column() == JournalListModel::Time
            && m_model->isBatchLine(i.row())) {
            const QRect cell = ui->tvEntries->visualRect(i);
            if (mouse->position().x()
                < cell.left() + ui->tvEntries->fontMetrics().horizontalAdvance(QStringLiteral("▸ ")) + 6) {
                ui->tvEntries->setCurrentIndex(i);
                ReportErrors([this, i] { m_model->setOpen(i.row(), !m_model->isOpen(m_model->batchAt(i.row())->id)); });
                return true;
            }
        }
    }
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
        // Home and End: the first and the last line listed, not the first
        // and last column of the line; at the last, the list reads on.
        if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_End || key->key() == Qt::Key_Home)
            && m_model->rowCount() > 0) {
            const int row = key->key() == Qt::Key_End ? m_model->rowCount() - 1 : 0;
            ui->tvEntries->setCurrentIndex(m_model->index(row, qMax(0, ui->tvEntries->currentIndex().column())));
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
        // Right opens the batch of the line, Left closes it.
        if ((key->key() == Qt::Key_Right || key->key() == Qt::Key_Left) && key->modifiers() == Qt::NoModifier
            && m_model->batchAt(ui->tvEntries->currentIndex().row())) {
            ReportErrors([this, open = key->key() == Qt::Key_Right] { openBatch(open); });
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

// Auto-repeat is left out, so that holding Ctrl+Z does not take back one entry after another.
void THistory::keyPressEvent(QKeyEvent *event)
{
    // What the list and the buttons leave: Ctrl+Z, Ctrl+Y and Ctrl+S.
    if (event->modifiers() == Qt::ControlModifier && !event->isAutoRepeat()) {
        if (event->key() == Qt::Key_Z || event->key() == Qt::Key_Y) {
            event->accept();
            ReportErrors([this, redo = event->key() == Qt::Key_Y] { undoSelected(redo); });
            return;
        }
        if (event->key() == Qt::Key_S) {
            event->accept();
            ReportErrors([this] { exportCsv(); });
            return;
        }
        if (event->key() == Qt::Key_T) {
            event->accept();
            // Ctrl+T only toggles the box; its toggled() signal then changes the filter, the same
            // way as a click.
            ui->cbThisComputer->toggle();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}
