/*
 * Builds SQL column-name lists from the compile-time date table; the joined journal forms reuse
 * the list forms, so both keep one order.
 */
#include "catalogue/correcteddates.h"

#include <QStringList>

namespace CorrectedDates {

QStringList journalChoiceFields()
{
    QStringList columns;
    for (const CorrectedDate &d : All)
        columns << QLatin1StringView(d.journalChoice);
    return columns;
}

QStringList journalRowFields()
{
    QStringList columns;
    // Two passes put the found values ahead of the written ones: init_before, log_before,
    // init_written, log_written.
    for (int k = 0; k < CopyCount; ++k)
        columns << QLatin1StringView(copyDate(k).journalFound);
    for (int k = 0; k < CopyCount; ++k)
        columns << QLatin1StringView(copyDate(k).journalWritten);
    return columns;
}

QString journalChoiceColumns()
{
    return journalChoiceFields().join(QStringLiteral(", "));
}

QString journalRowColumns()
{
    return journalRowFields().join(QStringLiteral(", "));
}

QString gridColumns()
{
    QStringList columns;
    // GridDate is ordered by gridColumn, not by table position, which gives
    // tm_logdate,tm_initdate.
    for (int date : GridDate)
        columns << QLatin1StringView(All[std::size_t(date)].column);
    return columns.join(QLatin1Char(','));
}

} // namespace CorrectedDates
