#pragma once

#include "catalogue/journal.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QSet>

#include <functional>
#include <memory>

namespace Ui {
class THistory;
}

// A batch as the history list shows it: its entries, newest first, as read
// when its line was made, and how they fared.
struct JournalBatch {
    QString id;
    QList<JournalEntry> entries; // newest first
    // The entry the list places the batch at: the newest the filter chooses.
    qint64 placedAt = 0;
    int written = 0;   // wrote something
    int failed = 0;    // a statement failed
    int notRun = 0;    // journaled, never run: the batch was cancelled
    int takenBack = 0; // undone (or, for undos, redone) since

    const JournalEntry &newest() const { return entries.first(); }
    EntryKind kind() const { return newest().kind; }
};

// The journal of one data source as a table, newest first, read a page at a
// time as the view scrolls, so that a long journal opens at once. The
// entries of a batch are one line, where its newest entry falls, which opens
// to a line per entry below it. A page that can't be read as the view
// scrolls is announced by readFailed().
class JournalListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Time, Number, Computer, User, Barcode, Title, NewDate, Choices, Rows, State, ColumnCount };

    JournalListModel(Journal *journal, const QString &dataSource, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // The entry of a line; for a batch's line, its newest entry.
    const JournalEntry &entryAt(int row) const { return m_lines.at(row).entry; }
    // The batch of a batch's line, or of an entry line inside an opened
    // batch (`member`); null for any other line.
    const JournalBatch *batchAt(int row, bool *member = nullptr) const;
    bool isBatchLine(int row) const { return row >= 0 && row < m_lines.size() && m_lines.at(row).kind == Line::Batch; }
    bool isOpen(const QString &batch) const { return m_open.contains(batch); }
    // Opens (or closes) the batch of a batch's line: its entries' lines
    // follow it. Returns whether anything changed.
    bool setOpen(int row, bool open);
    // The line of the batch, or -1.
    int rowOfBatch(const QString &batch) const;

    // The entries listed: every computer's, or only those of `computer`.
    // Reads the list anew from the newest entry; raises an error when it
    // can't, and the list stays as it was.
    void setComputer(const QString &computer);
    const JournalFilter &filter() const { return m_filter; }
    // Reads the next page; raises an error when the journal can't be read,
    // and then asks for no more pages until reload().
    void readPage();
    // Reads the journal again from the newest entry, as far as it had been
    // read (from the oldest shown, after showEnd()). Raises an error when
    // it can't; the list stays as it was then.
    void reload();
    // The oldest entries, without reading what lies between: the list then
    // ends with the journal's oldest entry and reads newer ones on as the
    // view scrolls up (readNewer). Does nothing when the whole list is read.
    void showEnd();
    // The newest entries again, as when the window opened.
    void showStart();
    // Whether newer entries than the first listed are still to be read.
    bool hasNewer() const { return !m_atTop; }
    // Reads the page of entries newer than the first listed, put in front;
    // returns how many lines that added.
    int readNewer();

    static constexpr int PageSize = 100;

signals:
    // A page the view asked for (fetchMore) could not be read.
    void readFailed(const QString &message);

private:
    struct Line {
        enum Kind { Single, Batch, Member };
        Kind kind = Single;
        JournalEntry entry;
        std::shared_ptr<const JournalBatch> batch;
    };
    // The batches known to this reading of the list, by identifier.
    using Batches = QHash<QString, std::shared_ptr<const JournalBatch>>;

    // The lines of `entries` (newest first) that follow (or precede) those
    // listed: a batch's line at the entry it is placed at, or at the first
    // of its entries met when every newer entry is listed (`topListed`);
    // its other entries none. `listed` are the batches listed already, and
    // get those these lines list.
    QList<Line> linesOf(const QList<JournalEntry> &entries, bool topListed, QSet<QString> &listed,
                        Batches &batches) const;
    std::shared_ptr<const JournalBatch> readBatch(const QString &id) const;
    // The list as read, and whether the journal goes on past either end.
    void replaceEntries(const QList<JournalEntry> &entries, bool atEnd, bool atTop);

    Journal *m_journal;
    JournalFilter m_filter;
    QList<Line> m_lines;
    // The newest and the oldest entry read, whether listed or part of a batch.
    qint64 m_newestRead = 0;
    qint64 m_oldestRead = 0;
    QSet<QString> m_listed;
    Batches m_batches;
    // The batches opened, kept while the list is read again.
    QSet<QString> m_open;
    bool m_atEnd = false;
    // The first entry listed is the newest (it always is until showEnd()).
    bool m_atTop = true;
    bool m_readFailed = false;
};

// The history window (F6 in the main window): the journal of the data source
// in use, from which a correction can be undone (any that is still to be taken
// back, not only the latest), its rows looked at, and the list exported as CSV.
// A batch is one line: Right (or Enter, or a click on its arrow) opens it to
// its entries, Left closes it; Ctrl+Z on it takes the whole batch back, on
// one of its entries that one alone.
// Worked from the keyboard: arrows, Enter shows the rows of the entry, Ctrl+Z
// undoes it (an undo: redoes it; Ctrl+Y redoes an undo only), Ctrl+S exports,
// Escape closes.
class THistory : public QDialog
{
    Q_OBJECT
public:
    // `undo` takes the correction with the given id back (asking and
    // reporting as the main window does); it returns whether it did.
    THistory(Journal *journal, const QString &dataSource, std::function<bool(qint64)> undo, QWidget *parent = nullptr);
    ~THistory() override;

    JournalListModel *model() const { return m_model; }
    // The entry of the current row, if any; none on a batch's line.
    const JournalEntry *currentEntry() const;
    // The batch of the current row when it is a batch's line.
    const JournalBatch *currentBatch() const;

    // The connection a batch is taken back on (BatchRun); without one,
    // Ctrl+Z on a batch's line says it can't.
    void setDatabaseName(const QString &name) { m_databaseName = name; }
    // Whether a batch was taken back (or partly) while the window was open.
    bool tookBackBatch() const { return m_tookBackBatch; }

    // Takes the current line back: an entry (`redoOnly`: only an undo), or
    // a whole batch.
    void undoSelected(bool redoOnly = false);
    // Asks, then takes batch `batch` back with a progress dialog, and says
    // what came of it. Returns whether it ran.
    bool takeBackBatch(const QString &batch);
    // Opens or closes the batch of the current line.
    void openBatch(bool open);
    void showRows();
    // Lists this computer's entries only, or every computer's again.
    void setThisComputerOnly(bool only);
    // Goes to the oldest entry (Ctrl+End) or the newest (Ctrl+Home).
    void showEdge(bool end);
    void exportCsv();
    // Writes every entry of the list to `path`, with a progress dialog that
    // can stop it; returns false when stopped, with nothing under `path`
    // changed. Raises an error when it can't write.
    bool exportCsvTo(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::unique_ptr<Ui::THistory> ui;
    Journal *m_journal;
    std::function<bool(qint64)> m_undo;
    JournalListModel *m_model;
    QString m_databaseName;
    bool m_tookBackBatch = false;
};
