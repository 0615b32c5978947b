#pragma once

#include <QSqlQueryModel>
#include <QString>
#include <array>

class Query;

// The copies of one catalogue record, as the grid shows them: five fixed
// fields bound by column name. Rows are fetched from the open result as the
// grid scrolls to them, never all at once.
class CopyList : public QSqlQueryModel
{
    Q_OBJECT
public:
    enum Column { Barcode, Mark, Place, LogDate, InitDate, ColumnCount };

    struct FieldDef {
        const char *componentName; // qrTiaoMatm_barcode ...
        const char *column;        // tm_barcode ...
        bool isDate;
    };
    static const std::array<FieldDef, ColumnCount> &fields();

    explicit CopyList(const QString &queryName, QObject *parent = nullptr);

    const QString &queryName() const { return m_queryName; }

    // Takes over the open result of `query`, after checking that each field's
    // column is there and of a kind the field accepts; raises the query's
    // error otherwise, leaving the list closed.
    void open(Query &query);
    void close();
    bool isOpen() const { return m_open; }

    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Display text of a cell: text as the database returns it, dates as
    // "yyyy-mm-dd", NULL as "".
    QString cellText(int row, int column) const;

    // Kind names used in the type-mismatch message.
    static QString kindName(int sqlType);

private:
    QString m_queryName;
    std::array<int, ColumnCount> m_sourceColumn{};
    bool m_open = false;
};
