#pragma once

#include "catalogue/journal.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class THistory;
}

// The journal of one data source as a table, newest first, read a page at a
// time as the view scrolls, so that a long journal opens at once. A page that
// can't be read as the view scrolls is announced by readFailed().
class JournalListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Time, Computer, User, Barcode, Title, NewDate, Choices, Rows, State, ColumnCount };

    JournalListModel(Journal *journal, const QString &dataSource, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    const JournalEntry &entryAt(int row) const { return m_entries.at(row); }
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
    // returns how many.
    int readNewer();

    static constexpr int PageSize = 100;

signals:
    // A page the view asked for (fetchMore) could not be read.
    void readFailed(const QString &message);

private:
    // The list as read, and whether the journal goes on past either end.
    void replaceEntries(QList<JournalEntry> entries, bool atEnd, bool atTop);

    Journal *m_journal;
    JournalFilter m_filter;
    QList<JournalEntry> m_entries;
    bool m_atEnd = false;
    // The first entry listed is the newest (it always is until showEnd()).
    bool m_atTop = true;
    bool m_readFailed = false;
};

// The history window (F6 in the main window): the journal of the data source
// in use, from which a correction can be undone (any that is still to be taken
// back, not only the latest), its rows looked at, and the list exported as CSV.
// Worked from the keyboard: arrows, Enter shows the rows of the entry, Ctrl+Z
// undoes it, Ctrl+S exports, Escape closes.
class THistory : public QDialog
{
    Q_OBJECT
public:
    // `undo` takes the correction with the given id back (asking and
    // reporting as the main window does); it returns whether it did.
    THistory(Journal *journal, const QString &dataSource, std::function<bool(qint64)> undo, QWidget *parent = nullptr);
    ~THistory() override;

    JournalListModel *model() const { return m_model; }
    // The entry of the current row, if any.
    const JournalEntry *currentEntry() const;

    void undoSelected();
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
};
