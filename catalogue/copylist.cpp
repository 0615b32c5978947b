#include "catalogue/copylist.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/query.h"

#include <QSqlField>
#include <QSqlRecord>

#include <sql.h>
#include <sqlext.h>

const std::array<CopyList::FieldDef, CopyList::ColumnCount> &CopyList::fields()
{
    static const std::array<FieldDef, ColumnCount> defs{{
        {"qrTiaoMatm_barcode", "tm_barcode", false},
        {"qrTiaoMatm_mark", "tm_mark", false},
        {"qrTiaoMacf_place", "cf_place", false},
        {"qrTiaoMatm_logdate", "tm_logdate", true},
        {"qrTiaoMatm_initdate", "tm_initdate", true},
    }};
    return defs;
}

CopyList::CopyList(const QString &queryName, QObject *parent)
    : QSqlQueryModel(parent), m_queryName(queryName)
{
}

QString CopyList::kindName(int sqlType)
{
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        return QStringLiteral("String");
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        return QStringLiteral("Memo");
    case SQL_SMALLINT:
    case SQL_TINYINT:
        return QStringLiteral("Smallint");
    case SQL_INTEGER:
        return QStringLiteral("Integer");
    case SQL_BIGINT:
        return QStringLiteral("Largeint");
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return QStringLiteral("BCD");
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return QStringLiteral("Float");
    case SQL_BIT:
        return QStringLiteral("Boolean");
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return QStringLiteral("Date");
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return QStringLiteral("Time");
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return QStringLiteral("DateTime");
    case SQL_BINARY:
        return QStringLiteral("Bytes");
    case SQL_VARBINARY:
        return QStringLiteral("VarBytes");
    case SQL_LONGVARBINARY:
        return QStringLiteral("Blob");
    case SQL_GUID:
        return QStringLiteral("Guid");
    default:
        return QStringLiteral("Unknown");
    }
}

namespace {
bool isCharacterKind(int t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR
        || t == SQL_WLONGVARCHAR;
}

bool isDateKind(int t)
{
    return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_DATE || t == SQL_TIME
        || t == SQL_TIMESTAMP;
}
} // namespace

void CopyList::open(Query &query)
{
    close();
    const QSqlRecord rec = query.record();
    for (int c = 0; c < ColumnCount; ++c) {
        const FieldDef &f = fields()[c];
        int found = -1;
        for (int i = 0; i < rec.count(); ++i) {
            if (rec.fieldName(i).compare(QLatin1String(f.column), Qt::CaseInsensitive) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            query.close();
            query.raise(QStringLiteral("Field '%1' not found").arg(QLatin1String(f.column)));
        }
        const int t = rec.field(found).typeID();
        if (f.isDate ? !isDateKind(t) : !isCharacterKind(t)) {
            query.close();
            query.raise(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                            .arg(QLatin1String(f.column), f.isDate ? QStringLiteral("DateTime") : QStringLiteral("String"),
                                 kindName(t)));
        }
        m_sourceColumn[c] = found;
    }
    // Query::open has fetched the first row already; the model positions the
    // result itself, so hand it over as it is.
    setQuery(query.takeResult());
    m_open = true;
}

void CopyList::close()
{
    m_open = false;
    clear();
}

int CopyList::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_open)
        return parent.isValid() ? 0 : ColumnCount;
    return ColumnCount;
}

QString CopyList::cellText(int row, int column) const
{
    if (!m_open || column < 0 || column >= ColumnCount)
        return {};
    const QVariant v = QSqlQueryModel::data(QSqlQueryModel::index(row, m_sourceColumn[column]), Qt::DisplayRole);
    if (v.isNull())
        return {};
    if (fields()[column].isDate) {
        switch (v.typeId()) {
        case QMetaType::QDateTime:
            return DateText(v.toDateTime().date());
        case QMetaType::QDate:
            return DateText(v.toDate());
        case QMetaType::QTime:
            return DateText(QDate(1899, 12, 30));
        default:
            return v.toString();
        }
    }
    return v.toString();
}

QVariant CopyList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_open)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    default:
        return {};
    }
}

Qt::ItemFlags CopyList::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
