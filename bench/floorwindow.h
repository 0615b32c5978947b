#pragma once

// The floor of the window figures: the main window's own layout
// (forms/frmZentorMain.ui, through the header uic makes of it) with the same
// fonts, its grid a plain QTableView over a plain table model, filled from
// plain ODBC calls (odbcfloor.h). It looks a barcode up on Enter in the
// barcode box, reads the rest of the copies on Ctrl+End in the grid and, on
// F5, appends the same bytes a journaled correction records to a SQLite file
// with one durable commit before it sends the update statements. Nothing
// else: no checks, no questions, no error report. The least any program can
// do to show and correct what the tool shows and corrects.

#include "odbcfloor.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDate>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace Ui {
class TZentorMain;
}

namespace Floor {

// A date as the grid and the labels show it (yyyy-MM-dd), empty for NULL.
QString dateText(const SQL_TIMESTAMP_STRUCT &ts, bool null);
QString text(const std::u16string &s);

// Where the floor's journaled corrections and undos append their entries
// durably: the SQLite file of durablelog.h, linked by the benchmarks whose
// floors correct. The start-up floor corrects nothing and links no log.
class Log
{
public:
    virtual ~Log() = default;
    virtual qint64 append(const QByteArray &bytes) = 0;
    // Several appends in one transaction: one fsync for all. Returns their ids.
    virtual std::vector<qint64> appendMany(const std::vector<QByteArray> &entries) = 0;
    virtual QByteArray read(qint64 id) = 0;
};

// Where journaled corrections and undos of the floor spent their time,
// added up (nanoseconds): reading the rows, the durable appends and the
// update statements.
struct Split {
    qint64 reads = 0, appends = 0, updates = 0;
};

// A correction of all three dates of every copy of record `code` to `date`,
// recorded first: the values to be replaced read, the entry and one line per
// copy appended to `log` durably, then the two update statements. Returns the
// number of the appended entry. With `split`, its parts' times are added to it.
qint64 correctJournaled(Connection &c, Log &log, long code, const QString &barcode, const QString &title,
                        const QDate &date, Split *split = nullptr);

// correctJournaled() in two halves: the reads and the entry's bytes, then the
// two update statements.
QByteArray correctionEntry(Connection &c, long code, const QString &barcode, const QString &title, const QDate &date,
                           Split *split = nullptr);
void writeCorrection(Connection &c, long code, const QDate &date, Split *split = nullptr);

// undoJournaled() in two halves likewise: what the undo appends (and what
// its statements need), then the statements.
struct PlannedUndo {
    long code = 0;
    QByteArray entry;
    QByteArray written, oldCatalogue, oldInit, oldLog;
};
PlannedUndo planUndo(Connection &c, Log &log, qint64 id, long code, Split *split = nullptr);
void writeUndo(Connection &c, const PlannedUndo &u, Split *split = nullptr);

// The undo of entry `id` of `log`, a correction of record `code` made by
// correctJournaled(): the entry read back, the copies as they are now read
// (an undo leaves alone a copy changed since), the undo appended durably
// with the values it puts back, then the two statements that put them back
// where the rows still hold what was written. The record's copies must all
// have held the same two dates.
void undoJournaled(Connection &c, Log &log, qint64 id, long code, Split *split = nullptr);

// The rows of the grid: every cell as display text.
class RowsModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;
    using Cells = std::array<QString, 5>;

    void reset(const std::vector<CopyRow> &rows);
    void append(const std::vector<CopyRow> &rows, std::size_t from);
    const Cells &cells(int row) const { return m_rows[std::size_t(row)]; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    static Cells cellsOf(const CopyRow &r);
    std::vector<Cells> m_rows;
};

class Window : public QWidget
{
public:
    // `log` may be null when nothing is corrected.
    Window(Connection &c, Log *log);
    ~Window() override;

    QLineEdit *edCode() const;
    QPushButton *btMod() const;
    QDateEdit *edDate() const;
    QTableView *grid() const;
    QLabel *firstLabel() const;
    const RowsModel &rows() const { return *m_model; }
    long code() const { return m_found ? m_rec.code : 0; }

    // Enter in the barcode box: the record and the first screen of its copies.
    void lookup();
    // F5: the journaled correction of the record on display to the picker's
    // date, then the record looked up again.
    void correct();
    // Ctrl+End in the grid: the rest of the copies.
    void readToEnd();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Connection &m_c;
    Log *m_log;
    std::unique_ptr<Ui::TZentorMain> m_ui;
    RowsModel *m_model;
    Record m_rec;
    bool m_found = false;
    std::u16string m_barcode;
    std::vector<CopyRow> m_read;
};

} // namespace Floor
