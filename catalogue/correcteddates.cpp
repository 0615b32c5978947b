#include "catalogue/correcteddates.h"

#include <QStringList>

namespace CorrectedDates {

QString journalChoiceColumns()
{
    QStringList columns;
    for (const CorrectedDate &d : All)
        columns << QLatin1StringView(d.journalChoice);
    return columns.join(QStringLiteral(", "));
}

QString journalRowColumns()
{
    QStringList columns;
    for (int k = 0; k < CopyCount; ++k)
        columns << QLatin1StringView(copyDate(k).journalFound);
    for (int k = 0; k < CopyCount; ++k)
        columns << QLatin1StringView(copyDate(k).journalWritten);
    return columns.join(QStringLiteral(", "));
}

} // namespace CorrectedDates
