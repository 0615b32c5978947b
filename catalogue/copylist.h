#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <array>
#include <memory>
#include <vector>

class BulkCursor;
class Query;
class RowReader;

// The copies of one catalogue record, as the grid shows them: five fixed
// fields bound by column name. Rows are read from the open result, front to
// back, as the grid scrolls to them: a screenful when the list opens, more
// through fetchMore() or readUpTo(). Only the rows read so far are kept, as
// display text.
//
// A row the driver can't deliver (a lost link, a driver error while reading)
// is no end of the list: the list drops every row, so that no part of it
// passes for the whole, and the error is raised by open() or, for a later
// read, announced by readFailed().
class CopyList : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Barcode, Mark, Place, LogDate, InitDate, ColumnCount };

    struct FieldDef {
        const char *column; // tm_barcode ...
        bool isDate;
    };
    static const std::array<FieldDef, ColumnCount> &fields();

    explicit CopyList(QObject *parent = nullptr);
    ~CopyList() override;

    // Takes over the open result of `query`, after checking that each field's
    // column is there and of a kind the field accepts; raises the query's
    // error otherwise, leaving the list closed.
    void open(Query &query);
    // Reads on until row `row` is read or the result ends; a negative row
    // reads to the end.
    void readUpTo(int row);
    void close();
    bool isOpen() const { return m_open; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent = {}) const override;
    void fetchMore(const QModelIndex &parent = {}) override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Display text of a cell: text as the database returns it, dates as
    // "yyyy-mm-dd", NULL as "".
    QString cellText(int row, int column) const;

    // Kind names used in the type-mismatch message.
    static QString kindName(int sqlType);
    // The kinds a text field and a date field of the list accept (ODBC SQL types).
    static bool isCharacterKind(int sqlType);
    static bool isDateKind(int sqlType);

    // Rows read when the list opens and at each fetchMore(): a few screens
    // of the grid, so that a record of many copies shows as fast as one of ten.
    static constexpr int FetchRows = 20;

signals:
    // A read after open() failed; the list is empty now. The message is the
    // driver's, as a query error gives it.
    void readFailed(const QString &message);

private:
    // A row as read: the texts, and the dates as days, made display text
    // only when a cell is shown (cellText()).
    struct RowText {
        std::array<QString, ColumnCount> text; // the text fields' (the date fields' stay empty)
        std::array<QDate, ColumnCount> day;    // the date fields' (invalid for NULL)
    };
    // The next `count` rows of the result (fewer at its end). A failed read
    // ends the result and leaves its message in m_readError.
    std::vector<RowText> readRows(int count);
    // Appends rows read by readRows(), or empties the list and announces the
    // error when reading them failed.
    void append(std::vector<RowText> more);
    RowText rowText();
    // Reads on through block fetch (see BulkCursor) on the result's own
    // statement, from the row after the current one; the reads after that
    // go on the same way.
    void readBlocks(std::vector<RowText> &rows, int count);

    std::array<int, ColumnCount> m_sourceColumn{};
    // The fields in the order of their columns in the result, which the
    // driver reads front to back.
    std::array<int, ColumnCount> m_readOrder{};
    std::unique_ptr<RowReader> m_reader;
    bool m_open = false;
    QSqlQuery m_result;   // positioned on the next row to read while !m_atEnd
    QSqlRecord m_columns; // m_result's columns
    bool m_atEnd = true;
    std::vector<RowText> m_rows;
    QString m_readError;
    // Reading a block of rows at a time, once a read asks for more than
    // FetchRows: the current block and the next row of it to take.
    std::unique_ptr<BulkCursor> m_bulk;
    int m_bulkRow = 0;
};
