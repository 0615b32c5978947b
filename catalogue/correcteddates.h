#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>

// The dates a correction changes, described once. Every layer goes through
// this list instead of naming a date: the date choices, the journals' rows
// and statements, the windows' check boxes, zentor-admin's batch options and
// the statements that read and write the dates. A date to add is a line here,
// a check box in the windows' .ui files and its columns in the journal
// schemas.

// Where a date is kept: once for the record, or once for each of its copies.
enum class DateLevel { Record, Copy };

struct CorrectedDate {
    DateLevel level;
    // The library's table and column holding it.
    const char *table;
    const char *column;
    // The object name of its check box in the main window and the batch
    // window.
    const char *checkBox;
    // The check box's text, and the date's name in lists, the history and the
    // preview (UTF-8).
    const char *label;
    const char *shortLabel;
    // Its name in zentor-admin's output.
    const char *name;
    // The journals' fields: whether an entry covers it (the entry's column),
    // and the value as found and as written (a record date: the entry's
    // columns; a copy date: the copy row's columns of the shared journal).
    const char *journalChoice;
    const char *journalFound;
    const char *journalWritten;
    // zentor-admin batch's option choosing it, and the option's help.
    const char *batchOption;
    const char *batchHelp;
    // Its place among the copy grid's dates, which follow the barcode, the
    // mark and the place in the lookup's statement and the grid; -1 for a
    // date the grid does not show (the record's is one of its labels).
    int gridColumn;

    QString labelText() const { return QString::fromUtf8(label); }
    QString shortLabelText() const { return QString::fromUtf8(shortLabel); }
};

namespace CorrectedDates {

// In the order the windows show the check boxes, the journals keep the
// choices and zentor-admin lists the options.
inline constexpr std::array<CorrectedDate, 3> All{{
    {DateLevel::Record, "lib_bianma", "bm_date", "cbD1", "图书编目日期", "编目日期", "cataloguing", "catalogue_date",
     "old_catalogue_date", "new_catalogue_date", "catalogue", "change the cataloguing date", -1},
    {DateLevel::Copy, "lib_tiaoma", "tm_initdate", "cbD2", "图书初始登记日期", "初始登记日", "initial registration",
     "initial_registration_date", "init_before", "init_written", "initial", "change the initial-registration date", 1},
    {DateLevel::Copy, "lib_tiaoma", "tm_logdate", "cbD3", "图书注册入库日期", "注册入库日", "shelving", "shelving_date",
     "log_before", "log_written", "shelving", "change the shelving date", 0},
}};

inline constexpr int Count = int(All.size());

constexpr int countOf(DateLevel level)
{
    int n = 0;
    for (const CorrectedDate &d : All)
        n += d.level == level ? 1 : 0;
    return n;
}

// The copy dates, numbered 0.. in the order of All: the position of a copy
// date's values in a copy row.
inline constexpr int CopyCount = countOf(DateLevel::Copy);

constexpr std::array<int, CopyCount> copyDates()
{
    std::array<int, CopyCount> out{};
    int k = 0;
    for (int i = 0; i < Count; ++i)
        if (All[std::size_t(i)].level == DateLevel::Copy)
            out[std::size_t(k++)] = i;
    return out;
}

// CopyDate[k]: the date (its number in All) of copy date k.
inline constexpr std::array<int, CopyCount> CopyDate = copyDates();

constexpr int recordDate()
{
    for (int i = 0; i < Count; ++i)
        if (All[std::size_t(i)].level == DateLevel::Record)
            return i;
    return -1;
}

// A correction writes the record's date with a statement of its own and keeps
// the value it replaced in the entry itself: there is one.
inline constexpr int RecordDate = recordDate();
static_assert(countOf(DateLevel::Record) == 1, "a correction covers one date of the record");

constexpr bool sameText(const char *a, const char *b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// The copy date kept in `column`, -1 for none.
constexpr int copyDateOfColumn(const char *column)
{
    for (int k = 0; k < CopyCount; ++k)
        if (sameText(All[std::size_t(CopyDate[std::size_t(k)])].column, column))
            return k;
    return -1;
}

constexpr int countInGrid()
{
    int n = 0;
    for (const CorrectedDate &d : All)
        n += d.gridColumn >= 0 ? 1 : 0;
    return n;
}

// The dates the copy grid shows.
inline constexpr int GridCount = countInGrid();

constexpr std::array<int, GridCount> gridDates()
{
    std::array<int, GridCount> out{};
    for (int i = 0; i < Count; ++i)
        if (All[std::size_t(i)].gridColumn >= 0)
            out[std::size_t(All[std::size_t(i)].gridColumn)] = i;
    return out;
}

// GridDate[g]: the date (its number in All) of the grid's date column g.
inline constexpr std::array<int, GridCount> GridDate = gridDates();

// The grid's date column showing `column`, -1 for none.
constexpr int gridColumnOf(const char *column)
{
    for (const CorrectedDate &d : All)
        if (sameText(d.column, column))
            return d.gridColumn;
    return -1;
}

inline const CorrectedDate &date(int i)
{
    return All[std::size_t(i)];
}

// The record's date column and its table.
inline QString recordColumn()
{
    return QString::fromLatin1(All[std::size_t(RecordDate)].column);
}

inline QString recordTable()
{
    return QString::fromLatin1(All[std::size_t(RecordDate)].table);
}

inline const CorrectedDate &copyDate(int k)
{
    return All[std::size_t(CopyDate[std::size_t(k)])];
}

} // namespace CorrectedDates

namespace CorrectedDates {

// The journals' columns of the dates, for their statements: the choice
// columns (catalogue_date, initial_registration_date, ...) and a copy row's
// value columns (each copy date as found, then each as written); as lists
// and joined by ", ".
QStringList journalChoiceFields();
QStringList journalRowFields();
QString journalChoiceColumns();
QString journalRowColumns();
// The copy grid's date columns in its order, joined by ",".
QString gridColumns();

} // namespace CorrectedDates
