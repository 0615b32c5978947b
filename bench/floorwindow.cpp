/*
 * Turns ODBC rows into display text, writes and undoes date corrections through a log, and drives
 * a small Qt window over the same calls. A correction serialises the old values as tab-separated
 * lines, appends them and only then updates the two tables. An undo parses those lines back by
 * position, so correctionEntry and planUndo must agree on the field order. The window holds the
 * copies fetched so far in m_read and their text in the model; lookup fills both and readToEnd
 * extends both, so their row numbers match.
 */
#include "floorwindow.h"

#include "forms/fonts.h"

#include "ui_frmZentorMain.h"

#include <QBrush>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>

#include <stdexcept>

namespace Floor {

// Builds the ten characters digit by digit, with no locale or format parsing: year 2024, month 3,
// day 7 gives 2024-03-07. The struct is not looked at when null is set, since its fields may then
// hold nothing useful.
QString dateText(const SQL_TIMESTAMP_STRUCT &ts, bool null)
{
    if (null)
        return {};
    const int y = ts.year, m = ts.month, d = ts.day;
    const char16_t t[10] = {char16_t(u'0' + y / 1000 % 10),
                            char16_t(u'0' + y / 100 % 10),
                            char16_t(u'0' + y / 10 % 10),
                            char16_t(u'0' + y % 10),
                            u'-',
                            char16_t(u'0' + m / 10),
                            char16_t(u'0' + m % 10),
                            u'-',
                            char16_t(u'0' + d / 10),
                            char16_t(u'0' + d % 10)};
    return QString(reinterpret_cast<const QChar *>(t), 10);
}

QString text(const std::u16string &s)
{
    return QString(reinterpret_cast<const QChar *>(s.data()), qsizetype(s.size()));
}

// ----------------------------------------------------------------------------

namespace {

// Adds the time since the last mark to `part` of the split, when there is one.
class SplitTimer
{
public:
    explicit SplitTimer(Split *split) : m_split(split) { m_t.start(); }
    // The clock restarts even without a split, so the next mark measures from here alone.
    void mark(qint64 Split::*part)
    {
        if (m_split)
            m_split->*part += m_t.nsecsElapsed();
        m_t.restart();
    }

private:
    Split *m_split;
    QElapsedTimer m_t;
};

} // namespace

// The first line has six fields: time, code, barcode, title, new date, old catalogue date. Each
// copy line has three: barcode, tm_initdate, tm_logdate. A NULL date arrives as empty text and
// leaves an empty field, which literal() later turns back into null.
QByteArray correctionEntry(Connection &c, long code, const QString &barcode, const QString &title, const QDate &date,
                           Split *split)
{
    SplitTimer t(split);
    const std::string k = std::to_string(code);
    const QString w = date.toString(Qt::ISODate);
    std::vector<Connection::Row> cat, copies;
    c.run("select bm_date from lib_bianma\r\nwhere bm_code=" + k + "\r\n", {}, &cat);
    c.run("select tm_barcode,tm_initdate,tm_logdate from lib_tiaoma\r\nwhere tm_code=" + k + "\r\n", {}, &copies);
    // Thrown before the cat[0][0] below is touched, and before the caller has appended or updated
    // anything.
    if (cat.empty())
        throw std::runtime_error("floor: record " + k + " is gone");
    // The entry: when, where, which record, what is written over what; then
    // one line per copy with the two dates it held.
    QByteArray bytes;
    // An estimate to spare reallocations, not a limit: ten copies reserve 736 bytes, and longer
    // text still grows the array.
    bytes.reserve(qsizetype(copies.size()) * 48 + 256);
    bytes += QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + '\t' + QByteArray::number(code)
             + '\t' + barcode.toUtf8() + '\t' + title.toUtf8() + '\t' + w.toUtf8() + '\t'
             + text(cat[0][0].value).toUtf8() + '\n';
    for (const Connection::Row &r : copies) {
        bytes += text(r[0].value).toUtf8() + '\t' + text(r[1].value).toUtf8() + '\t' + text(r[2].value).toUtf8() + '\n';
    }
    t.mark(&Split::reads);
    return bytes;
}

void writeCorrection(Connection &c, long code, const QDate &date, Split *split)
{
    SplitTimer t(split);
    c.writeDates(code, date.toString(Qt::ISODate).toStdString());
    t.mark(&Split::updates);
}

qint64 correctJournaled(Connection &c, Log &log, long code, const QString &barcode, const QString &title,
                        const QDate &date, Split *split)
{
    const QByteArray bytes = correctionEntry(c, code, barcode, title, date, split);
    // A fresh timer, because correctionEntry has already counted the time of the reads.
    SplitTimer t(split);
    // The append must come before the update: if it throws, no date has been changed, and once it
    // returns the old values are on record.
    const qint64 id = log.append(bytes);
    t.mark(&Split::appends);
    writeCorrection(c, code, date, split);
    return id;
}

namespace {

QByteArray utf8(const std::u16string &s)
{
    return text(s).toUtf8();
}

// Undoes the empty field of a logged NULL: empty bytes give a bare null, 2024-03-07 gives the same
// text in single quotes.
std::string literal(const QByteArray &value)
{
    return value.isEmpty() ? std::string("null") : "'" + value.toStdString() + "'";
}

} // namespace

PlannedUndo planUndo(Connection &c, Log &log, qint64 id, long code, Split *split)
{
    SplitTimer t(split);
    const QList<QByteArray> lines = log.read(id).split('\n');
    const QList<QByteArray> head = lines.value(0).split('\t');
    // Fields 4 and 5 are read just below, so a shorter head line stops the undo before anything is
    // written. An empty line splits into a single field and ends here too.
    if (head.size() < 6)
        throw std::runtime_error("floor: journal entry " + std::to_string(id) + " is damaged");
    PlannedUndo u;
    u.code = code;
    u.written = head[4];
    u.oldCatalogue = head[5];
    const std::string k = std::to_string(code);
    std::vector<Connection::Row> now;
    c.run("select tm_barcode,tm_initdate,tm_logdate from lib_tiaoma\r\nwhere tm_code=" + k + "\r\n", {}, &now);
    long unchanged = 0;
    // Compares by prefix because a driver may put a time after the date: 2024-03-07 00:00:00 still
    // counts as 2024-03-07. The count goes into the entry only; the where clauses of writeUndo
    // decide which rows change.
    for (const Connection::Row &r : now)
        unchanged += utf8(r[1].value).startsWith(u.written) && utf8(r[2].value).startsWith(u.written);
    u.entry = "undo " + QByteArray::number(id) + '\t' + QByteArray::number(unchanged) + '\n';
    bool first = true;
    // Starts at 1 to pass over the head line. The newline that ends the entry leaves an empty last
    // piece, which is skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QList<QByteArray> f = lines[i].split('\t');
        if (f.size() < 3)
            throw std::runtime_error("floor: journal entry " + std::to_string(id) + " is damaged");
        // One update statement serves all copies, so a single pair of old dates must fit them all.
        // The first copy sets the pair and a copy that differs ends the plan with an exception.
        if (first) {
            u.oldInit = f[1];
            u.oldLog = f[2];
            first = false;
        } else if (f[1] != u.oldInit || f[2] != u.oldLog) {
            throw std::runtime_error("floor: the copies of record " + k + " held different dates");
        }
        u.entry += lines[i] + '\n';
    }
    t.mark(&Split::reads);
    return u;
}

void writeUndo(Connection &c, const PlannedUndo &u, Split *split)
{
    SplitTimer t(split);
    const std::string k = std::to_string(u.code);
    const std::string w = u.written.toStdString();
    // The old date goes back only where bm_date still equals the date the correction wrote, so a
    // later change is kept.
    c.execText("update lib_bianma set bm_date=" + literal(u.oldCatalogue) + "\r\nwhere bm_code=" + k
               + "\r\nand bm_date='" + w + "'\r\n");
    // Both dates of a copy must still hold the written value; a copy with just one of them changed
    // is left as it is.
    c.execText("update lib_tiaoma set tm_initdate=" + literal(u.oldInit) + ",tm_logdate=" + literal(u.oldLog)
               + "\r\nwhere tm_code=" + k + "\r\nand tm_initdate='" + w + "'\r\nand tm_logdate='" + w + "'\r\n");
    t.mark(&Split::updates);
}

void undoJournaled(Connection &c, Log &log, qint64 id, long code, Split *split)
{
    // Planning can throw on a damaged or mixed entry, so it runs before the append and the
    // updates.
    const PlannedUndo u = planUndo(c, log, id, code, split);
    SplitTimer t(split);
    log.append(u.entry);
    t.mark(&Split::appends);
    writeUndo(c, u, split);
}

// ----------------------------------------------------------------------------

namespace {

const QString Titles[5] = {QStringLiteral("图书条形码"), QStringLiteral("标志"), QStringLiteral("存放地方"),
                           QStringLiteral("注册入库日"), QStringLiteral("初始登记日")};
const int Widths[5] = {72, 32, 110, 98, 101};

// Converts points at 96 dpi: 9 points become 12 pixels. A font set in pixels reports no positive
// point size and gives its pixel size directly.
int pixelSizeOf(const QFont &font)
{
    return font.pointSizeF() > 0 ? qRound(font.pointSizeF() * 96.0 / 72.0) : font.pixelSize();
}

} // namespace

// The order here must match Titles and Widths, and the dates must stay in columns 3 and 4, which
// data() styles as dates.
RowsModel::Cells RowsModel::cellsOf(const CopyRow &r)
{
    return {text(r.barcode), text(r.mark), text(r.place), dateText(r.logdate, r.logdateNull),
            dateText(r.initdate, r.initdateNull)};
}

void RowsModel::reset(const std::vector<CopyRow> &rows)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(rows.size());
    for (const CopyRow &r : rows)
        m_rows.push_back(cellsOf(r));
    endResetModel();
}

// Takes the whole list, with `from` the number of rows the model already has. With 20 shown and 35
// read, rows 20 to 34 are announced and added.
void RowsModel::append(const std::vector<CopyRow> &rows, std::size_t from)
{
    // With nothing new the range would end before it starts, which beginInsertRows does not
    // accept.
    if (from >= rows.size())
        return;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size() - from) - 1);
    m_rows.reserve(rows.size());
    for (std::size_t i = from; i < rows.size(); ++i)
        m_rows.push_back(cellsOf(rows[i]));
    endInsertRows();
}

QVariant RowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const bool isDate = index.column() >= 3;
    if (role == Qt::DisplayRole)
        return m_rows[std::size_t(index.row())][std::size_t(index.column())];
    if (isDate && role == Qt::ForegroundRole)
        return QBrush(QColor(0, 0, 255));
    if (isDate && role == Qt::FontRole)
        return SongFont(12);
    return {};
}

QVariant RowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical || section < 0 || section >= 5)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return Titles[section];
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::ForegroundRole:
        return QBrush(QColor(0, 0, 128));
    case Qt::FontRole:
        return SongFont(12);
    default:
        return {};
    }
}

// ----------------------------------------------------------------------------

Window::Window(Connection &c, Log *log)
    : m_c(c), m_log(log), m_ui(std::make_unique<Ui::TZentorMain>()), m_model(new RowsModel(this))
{
    m_ui->setupUi(this);
    setFixedSize(518, 342);
    setFont(SongFont(pixelSizeOf(font())));
    // Replaces only fonts a widget set for itself in points. The others inherit the window's font
    // set above or already have a pixel size.
    for (QWidget *w : findChildren<QWidget *>()) {
        if (w->testAttribute(Qt::WA_SetFont) && w->font().pointSizeF() > 0)
            w->setFont(SongFont(pixelSizeOf(w->font())));
    }
    QTableView *g = m_ui->dbgTiaoMa;
    g->setModel(m_model);
    // The header has sections to resize only once the model is set.
    for (int i = 0; i < 5; ++i)
        g->horizontalHeader()->resizeSection(i, Widths[i]);
    g->verticalHeader()->setDefaultSectionSize(17);
    g->verticalHeader()->setFixedWidth(12);
    m_ui->edDate->setDate(QDate::currentDate());
    connect(m_ui->edCode, &QLineEdit::returnPressed, this, [this] { lookup(); });
    m_ui->btMod->installEventFilter(this);
    g->installEventFilter(this);
    m_ui->edCode->setFocus();
}

// The connection is borrowed and outlives the window, so a list left open is closed here.
Window::~Window()
{
    m_c.closeCopies();
}

QLineEdit *Window::edCode() const
{
    return m_ui->edCode;
}

QPushButton *Window::btMod() const
{
    return m_ui->btMod;
}

QDateEdit *Window::edDate() const
{
    return m_ui->edDate;
}

QTableView *Window::grid() const
{
    return m_ui->dbgTiaoMa;
}

QLabel *Window::firstLabel() const
{
    return m_ui->lbV1;
}

bool Window::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyRelease && watched == m_ui->btMod
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F5) {
        // F5 acts on release and is consumed. Ctrl+End below is passed on, so the grid still
        // handles the key after the rows are added.
        correct();
        return true;
    }
    if (event->type() == QEvent::KeyPress && watched == m_ui->dbgTiaoMa) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_End && (key->modifiers() & Qt::ControlModifier))
            readToEnd();
    }
    return QWidget::eventFilter(watched, event);
}

void Window::lookup()
{
    m_c.closeCopies();
    // Kept as a member so that correct() logs the barcode that was looked up, even if the box has
    // been edited since.
    m_barcode = m_ui->edCode->text().trimmed().toStdU16String();
    m_found = m_c.findRecord(m_barcode, m_rec);
    // fetchCopies appends, so rows of the previous record must go first.
    m_read.clear();
    QLabel *const labels[5] = {m_ui->lbV1, m_ui->lbV2, m_ui->lbV3, m_ui->lbV4, m_ui->lbV5};
    if (m_found) {
        labels[0]->setText(text(m_rec.name).trimmed());
        labels[1]->setText(text(m_rec.bookid).trimmed());
        labels[2]->setText(text(m_rec.bookno).trimmed());
        labels[3]->setText(text(m_rec.author).trimmed());
        labels[4]->setText(dateText(m_rec.date, m_rec.dateNull));
        // On SQLite the first screen alone, the list let go then, as the
        // tool's grid reads it.
        m_c.openCopies(m_rec.code, 20);
        m_c.fetchCopies(m_read, 20);
        // A list cut by the driver can give no more rows and is closed. An unlimited one stays
        // open, so readToEnd can go on from row 21.
        if (m_c.copiesLimited())
            m_c.closeCopies();
        // The event filter hears F5 only from this button, so the focus has to be on it.
        m_ui->btMod->setFocus();
    } else {
        for (QLabel *l : labels)
            l->clear();
    }
    m_model->reset(m_read);
}

void Window::correct()
{
    if (!m_found || !m_log)
        return;
    // An open list can hold a read lock on an SQLite file, so it is closed before the updates are
    // sent.
    m_c.closeCopies();
    correctJournaled(m_c, *m_log, m_rec.code, text(m_barcode), text(m_rec.name), m_ui->edDate->date());
    lookup();
}

void Window::readToEnd()
{
    const std::size_t had = m_read.size();
    // A limited list ended at its limit, so it is run again without one and the rows already held
    // are passed over: with 20 read, fetching resumes at the 21st.
    if (m_found && m_c.copiesLimited()) {
        m_c.openCopies(m_rec.code);
        m_c.skipCopies(long(had));
    }
    m_c.fetchCopies(m_read);
    m_model->append(m_read, had);
    m_ui->dbgTiaoMa->scrollToBottom();
}

} // namespace Floor
