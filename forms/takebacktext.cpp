/*
 * Builds the Chinese texts shown before and after an undo or redo, of a single correction or of a
 * batch. The questions read a plan, in which each row has a fate: rows to be written make up the
 * changes or totals, while rows left alone or gone are listed with their present state and any
 * later writer. The message after a single one reads the plan in its result; the batch message
 * counts from the journal entries made. Each text grows as a list of lines joined at the end, so
 * the order of the appends is the order on screen.
 */
#include "forms/takebacktext.h"

#include "common/unGlobal.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace {

// "<date> a → b，<date> c → d" for the copy dates the plan covers.
QString rowChange(const TakeBackPlan &p, const CopyDateValues &from, const CopyDateValues &to)
{
    QStringList parts;
    // The index d means the same date in the plan's flags, in both value arrays and in
    // CorrectedDates::copyDate, so the three have to keep one order. A plan that covers no copy
    // date gives an empty text.
    for (int d = 0; d < CorrectedDates::CopyCount; ++d)
        if (p.copyDates[d])
            parts << QStringLiteral("%1 %2 → %3")
                         .arg(CorrectedDates::copyDate(d).shortLabelText(), StoredValueText(from[d]),
                              StoredValueText(to[d]));
    return parts.join(QStringLiteral("，"));
}

// "；第5号（2026-12-16 10:00，desk-2，clerk）之后又写过" for a value a later
// correction wrote: when, on which computer, by whom.
QString laterText(const std::optional<LaterWrite> &later)
{
    // Empty when no later correction is known, so that callers can append the result without a
    // test of their own.
    if (!later)
        return QString();
    // Without a computer name the user stands alone, with no stray comma before it.
    const QString who =
        later->computer.isEmpty() ? later->osUser : later->computer + QStringLiteral("，") + later->osUser;
    // The number is filled in first, then the time and the writer in one call: a two-text arg()
    // replaces both places in a single pass, so a percent sign in a computer or user name is not
    // taken for a place marker.
    return QStringLiteral("；第%1号（%2，%3）之后又写过")
        .arg(later->id)
        .arg(later->at.toString(QStringLiteral("yyyy-MM-dd HH:mm")), who);
}

QString rowNow(const TakeBackPlan &p, const TakeBackPlan::Row &r)
{
    // A row that is gone has no present values to show, so r.now is not read for it.
    if (r.fate == RowFate::Gone)
        return QStringLiteral("已不存在");
    QStringList parts;
    for (int d = 0; d < CorrectedDates::CopyCount; ++d)
        if (p.copyDates[d])
            parts << CorrectedDates::copyDate(d).shortLabelText() + QLatin1Char(' ') + StoredValueText(r.now[d]);
    return QStringLiteral("现为 ") + parts.join(QStringLiteral("，")) + laterText(r.later);
}

// At most TakeBackListedRows lines, then how many there are in all.
void appendListed(QStringList &lines, const QStringList &items, const QString &noun)
{
    // With 12 items and a limit of 10, ten lines are added and then one that gives the total, 12,
    // not the 2 that were left out. The noun is put after the counter in that last line.
    for (qsizetype i = 0; i < items.size() && i < TakeBackListedRows; ++i)
        lines << QStringLiteral("　") + items.at(i);
    if (items.size() > TakeBackListedRows)
        lines << QStringLiteral("　……共 %1 个%2").arg(items.size()).arg(noun);
}

// Copies that get the same change, as one line for the change and one for
// their barcodes (at most TakeBackListedRows of them named): a record's
// copies usually had the same dates.
struct ChangeGroups {
    // The changes in the order they were first met. A QHash has no dependable order of its own, so
    // without this list the groups could come out differently from one run to the next.
    QStringList order;
    QHash<QString, QStringList> barcodes;

    void add(const QString &change, const QString &barcode)
    {
        // Has to be asked before the barcode is added below, since operator[] creates the entry
        // and the change would then never get into the order.
        if (!barcodes.contains(change))
            order << change;
        barcodes[change] << barcode;
    }
    void appendTo(QStringList &lines) const
    {
        for (qsizetype g = 0; g < order.size() && g < TakeBackListedRows; ++g) {
            // value() returns a copy; bound to a const reference, it lives until the end of this
            // pass of the loop.
            const QStringList &b = barcodes.value(order.at(g));
            lines << QStringLiteral("　　") + order.at(g);
            // With 13 barcodes the first ten are named and the total follows, as in "等 13 个".
            QString names = b.mid(0, TakeBackListedRows).join(QStringLiteral("、"));
            if (b.size() > TakeBackListedRows)
                names += QStringLiteral(" 等 %1 个").arg(b.size());
            lines << QStringLiteral("　　　") + names;
        }
        // Unlike the barcodes above, this counts what was left out: 12 different changes show ten
        // and then "另有 2 种".
        if (order.size() > TakeBackListedRows)
            lines << QStringLiteral("　　……另有 %1 种").arg(order.size() - TakeBackListedRows);
    }
};

// Called for a record's date that was left alone or is gone; any fate but Gone is worded as a
// present value.
QString catalogueNow(const TakeBackPlan &p)
{
    return p.catalogueFate == RowFate::Gone
               ? QStringLiteral("记录已不存在")
               : QStringLiteral("现为 ") + StoredValueText(p.catalogueNow) + laterText(p.catalogueLater);
}

} // namespace

QString TakeBackQuestion(const JournalEntry &t, const TakeBackPlan &p, bool earlierRun, bool sharedJournal)
{
    // The plan's kind chooses the wording throughout: a redo writes the correction's dates again,
    // an undo puts back those before it.
    const bool redo = p.kind == EntryKind::Redo;
    QStringList lines;
    if (p.nothingCanComeBack())
        lines << (redo ? QStringLiteral("这次撤销无法重做：它写回的日期之后都又被改动过，重做不会写入任何日期。")
                       : QStringLiteral("这次修改无法撤销：它写入的日期之后都又被改动过，撤销不会写入任何日期。"));
    else
        lines << (redo ? QStringLiteral("重做这次被撤销的修改吗？（重新写入第%1号撤销前的日期）").arg(t.id)
                       : QStringLiteral("撤销这次修改吗？"));
    lines << QString();
    lines << QStringLiteral("编号：%1　　时间：%2").arg(t.id).arg(t.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    lines << QStringLiteral("条码：") + TrimText(t.barcode);
    lines << QStringLiteral("题名：") + t.title;
    lines << QStringLiteral("修改的日期：%1（%2）").arg(DateText(t.newDate), t.choicesText());

    QStringList back;
    // For an entry of an earlier run the left side of the arrow is the value held now, otherwise
    // the plan's own starting value. The copies below follow the same rule.
    if (p.catalogueCovered && p.catalogueFate == RowFate::Write)
        back << QStringLiteral("编目日期 %1 → %2")
                    .arg(StoredValueText(earlierRun ? p.catalogueNow : p.catalogueFrom),
                         StoredValueText(p.catalogueTo));
    ChangeGroups copies;
    int copyCount = 0;
    QStringList alone;
    // Gone and LeftAlone share one list, where the text in brackets tells them apart. A date with
    // a fate other than these two and Write is not mentioned.
    if (p.catalogueCovered && (p.catalogueFate == RowFate::LeftAlone || p.catalogueFate == RowFate::Gone))
        alone << QStringLiteral("编目日期（%1）").arg(catalogueNow(p));
    for (const TakeBackPlan::Row &r : p.rows) {
        if (r.fate == RowFate::Write) {
            ++copyCount;
            // The whole text of the change is the key of its group, so copies fall together
            // exactly when their labels and shown values agree.
            copies.add(earlierRun ? rowChange(p, r.now, r.to) : rowChange(p, r.from, r.to), TrimText(r.barcode));
        } else if (r.fate == RowFate::LeftAlone || r.fate == RowFate::Gone) {
            alone << QStringLiteral("条码 %1（%2）").arg(TrimText(r.barcode), rowNow(p, r));
        }
    }
    lines << QString();
    // Reached also when no row was changed later, because the values may already be those that
    // would be written; the message therefore names both reasons.
    if (back.isEmpty() && copyCount == 0) {
        lines << QStringLiteral("没有可以写回的日期：这些日期已是%1前的值，或已被他人改动。")
                     .arg(redo ? QStringLiteral("撤销") : QStringLiteral("修改"));
    } else {
        lines << (redo ? (earlierRun ? QStringLiteral("将重新写入（现值 → 重新写入的值）：")
                                     : QStringLiteral("将重新写入："))
                       : (earlierRun ? QStringLiteral("将写回（现值 → 写回的值）：") : QStringLiteral("将写回：")));
        for (const QString &b : std::as_const(back))
            lines << QStringLiteral("　") + b;
        if (copyCount > 0) {
            lines << QStringLiteral("　复本 %1 个：").arg(copyCount);
            copies.appendTo(lines);
        }
    }
    if (!alone.isEmpty()) {
        lines << QStringLiteral("保留未动（之后又被修改过）：");
        appendListed(lines, alone, QStringLiteral("日期"));
    }
    // An entry of the present run gets no closing note. For an earlier one the note depends on
    // whether the journal is shared by the computers or knows this one alone.
    if (earlierRun && sharedJournal) {
        // An entry without a computer name is worded like one made on this computer.
        const QString where = t.computer.isEmpty() || t.computer == ThisComputer()
                                  ? QStringLiteral("以前运行本程序时")
                                  : QStringLiteral("计算机 %1 上（用户 %2）").arg(t.computer, t.osUser);
        lines << QString()
              << QStringLiteral("这是%1所做的修改。上面列出的是这些日期现在的值和将写回的值；"
                                "各台计算机之后所做的修改都已在共享修改记录中核对过。")
                     .arg(where);
    } else if (earlierRun) {
        lines << QString()
              << QStringLiteral("这是以前运行本程序时所做的修改。上面列出的是这些日期现在的值和将写回的值；"
                                "其他计算机上所做的修改不在本机的修改记录中，本程序无从得知。");
    }
    return lines.join(QLatin1Char('\n'));
}

QString TakeBackDoneText(const TakeBackResult &r)
{
    const TakeBackPlan &p = r.plan;
    const bool redo = p.kind == EntryKind::Redo;
    QStringList lines{redo ? QStringLiteral("重做完成！") : QStringLiteral("撤销完成！")};
    QStringList back;
    if (p.catalogueCovered && p.catalogueFate == RowFate::Write)
        back << QStringLiteral("编目日期（%1）").arg(StoredValueText(p.catalogueTo));
    // Counts copy rows, not dates: a copy with two dates written back is one here. Zero adds
    // nothing, so that an empty list can stand for nothing written.
    if (const int n = p.count(RowFate::Write))
        back << QStringLiteral("复本 %1 个").arg(n);
    // A redo writes its correction's date again; an undo writes back what it replaced.
    const QString wrote = redo ? QStringLiteral("重新写入") : QStringLiteral("写回");
    lines << QString()
          << (back.isEmpty() ? QStringLiteral("没有%1任何日期。").arg(wrote)
                             : QStringLiteral("已%1：").arg(wrote) + back.join(QStringLiteral("；")));
    QStringList alone;
    if (p.catalogueCovered && (p.catalogueFate == RowFate::LeftAlone || p.catalogueFate == RowFate::Gone))
        alone << QStringLiteral("编目日期（%1）").arg(catalogueNow(p));
    for (const TakeBackPlan::Row &row : p.rows)
        if (row.fate == RowFate::LeftAlone || row.fate == RowFate::Gone)
            alone << QStringLiteral("条码 %1（%2）").arg(TrimText(row.barcode), rowNow(p, row));
    if (!alone.isEmpty()) {
        lines << QStringLiteral("以下日期在修改后又被改动过，保留未动：");
        appendListed(lines, alone, QStringLiteral("日期"));
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

// The values a plan writes back: the record's date and each copy date.
int valuesWritten(const TakeBackPlan &p)
{
    // Each written row counts once for every copy date the plan covers: three rows with two dates,
    // and the record's own date, make 3 × 2 + 1 = 7.
    const int perRow = p.copyDateCount();
    return (p.catalogueCovered && p.catalogueFate == RowFate::Write ? 1 : 0) + p.count(RowFate::Write) * perRow;
}

// What a journal entry of an undo or redo wrote back and left alone, in values.
int valuesWrittenBy(const JournalEntry &e)
{
    // The same count as for a plan, taken from what the journal recorded: a step that is not
    // Applied adds nothing, and neither does a record's date that was left alone.
    const int perRow = e.choices.copyDateCount();
    const int catalogue = e.catalogueStep == StepState::Applied && !e.catalogueLeftAlone ? 1 : 0;
    return catalogue + (e.copyStep == StepState::Applied ? e.copyRowCount * perRow : 0);
}

} // namespace

QString BatchTakeBackQuestion(const QList<JournalEntry> &entries, const QList<TakeBackPlan> &plans,
                              const QStringList &refusals, bool sharedJournal)
{
    // Holds pointers into the caller's list, which stays unchanged during the call. A plan whose
    // target is not among the entries finds a null pointer, and its barcode is shown empty.
    QHash<qint64, const JournalEntry *> byId;
    for (const JournalEntry &e : entries)
        byId.insert(e.id, &e);
    // The last entry speaks for the whole batch in the heading: its time, computer, user and dates
    // are shown, so the order of the list matters.
    const JournalEntry *newest = entries.isEmpty() ? nullptr : &entries.last();
    // Taking back an undo is a redo. With no entries the wording falls to undo and the heading
    // lines are skipped.
    const bool redo = newest && newest->isUndo();
    const QString verb = redo ? QStringLiteral("重做") : QStringLiteral("撤销");

    int values = 0, catalogueDates = 0, records = 0;
    QSet<QString> copies;
    QStringList alone, cannot;
    for (const TakeBackPlan &p : plans) {
        const JournalEntry *e = byId.value(p.target);
        const QString which = QStringLiteral("第%1号 ").arg(p.target);
        if (p.nothingCanComeBack()) {
            cannot << which
                          + QStringLiteral("条码 %1：它写入的日期之后都又被改动过")
                                .arg(e ? TrimText(e->barcode) : QString());
        } else if (p.writesSomething()) {
            ++records;
        }
        values += valuesWritten(p);
        if (p.catalogueCovered && p.catalogueFate == RowFate::Write)
            ++catalogueDates;
        for (const TakeBackPlan::Row &r : p.rows) {
            // A set, since several entries of a batch may write the same copy: it counts once as a
            // copy while each write still adds to the values. The line feed keeps the book code
            // and the barcode apart, so that "1" with "23" differs from "12" with "3".
            if (r.fate == RowFate::Write)
                copies.insert(p.bookCode + QLatin1Char('\n') + TrimText(r.barcode));
            else if (r.fate == RowFate::LeftAlone || r.fate == RowFate::Gone)
                alone << which + QStringLiteral("条码 %1（%2）").arg(TrimText(r.barcode), rowNow(p, r));
        }
        if (p.catalogueCovered && (p.catalogueFate == RowFate::LeftAlone || p.catalogueFate == RowFate::Gone))
            alone << which + QStringLiteral("编目日期（%1）").arg(catalogueNow(p));
    }
    // Those refused beforehand come after the plans found hopeless here, and both count in the
    // total of what can't be taken back.
    cannot << refusals;

    QStringList lines;
    if (values == 0)
        lines << (redo ? QStringLiteral("这一批撤销无法重做：没有可以写回的日期。")
                       : QStringLiteral("这一批修改无法撤销：没有可以写回的日期。"));
    else
        lines << (redo ? QStringLiteral("重做这一批被撤销的修改吗？") : QStringLiteral("撤销这一批修改吗？"));
    lines << QString();
    if (newest) {
        lines << QStringLiteral("批量%1：%2　　时间：%3")
                     .arg(redo ? QStringLiteral("撤销") : QStringLiteral("修改"), BatchSizeText(entries),
                          newest->at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        lines << QStringLiteral("计算机：%1　　用户：%2").arg(newest->computer, newest->osUser);
        lines << QStringLiteral("修改的日期：%1（%2）").arg(DateText(newest->newDate), newest->choicesText());
    }
    // What has neither a plan nor a refusal: of 10 entries with 7 plans and 1 refusal, 2 are left.
    // This holds as long as no entry is in both lists.
    const int takenBefore = int(entries.size()) - int(plans.size()) - int(refusals.size());
    // The verb's place occurs twice in the text, and one arg() fills both.
    if (takenBefore > 0)
        lines << QStringLiteral("其中 %1 条已%2过或没有写入，不再%2。").arg(takenBefore).arg(verb);
    lines << QString();
    lines << QStringLiteral("将%1 %2 条记录，写回 %3 个日期（编目日期 %4 个，复本 %5 个）。")
                 .arg(verb)
                 .arg(records)
                 .arg(values)
                 .arg(catalogueDates)
                 .arg(copies.size());
    if (!alone.isEmpty()) {
        lines << QStringLiteral("保留未动 %1 个（之后又被修改过）：").arg(alone.size());
        appendListed(lines, alone, QStringLiteral("日期"));
    }
    if (!cannot.isEmpty()) {
        lines << QStringLiteral("无法%1 %2 条：").arg(verb).arg(cannot.size());
        appendListed(lines, cannot, QStringLiteral("记录"));
    }
    lines << QString()
          << (sharedJournal ? QStringLiteral("各台计算机之后所做的修改都已在共享修改记录中核对过。")
                            : QStringLiteral("其他计算机上所做的修改不在本机的修改记录中，本程序无从得知。"));
    return lines.join(QLatin1Char('\n'));
}

QString BatchTakeBackDoneText(EntryKind kind, const QList<JournalEntry> &made, const QStringList &failures, int left)
{
    const bool redo = kind == EntryKind::Redo;
    const QString verb = redo ? QStringLiteral("重做") : QStringLiteral("撤销");
    int values = 0, alone = 0;
    // The totals come from the entries made, so they cover what was done before a cancellation as
    // well.
    for (const JournalEntry &e : made) {
        values += valuesWrittenBy(e);
        alone += e.leftAloneCount + (e.catalogueLeftAlone ? 1 : 0);
    }
    // Anything left to do means the batch was cancelled; failures alone still give the heading for
    // a finished one.
    QStringList lines{left > 0 ? QStringLiteral("批量%1已取消。").arg(verb) : QStringLiteral("批量%1完成！").arg(verb)};
    lines << QString();
    lines << QStringLiteral("已%1 %2 条记录，%3 %4 个日期。")
                 .arg(verb)
                 .arg(made.size())
                 .arg(redo ? QStringLiteral("重新写入") : QStringLiteral("写回"))
                 .arg(values);
    if (alone > 0)
        lines << QStringLiteral("%1 个日期在修改后又被改动过，保留未动。").arg(alone);
    if (left > 0)
        lines << QStringLiteral("其余 %1 条没有%2，可以再按 Ctrl+Z %2。").arg(left).arg(verb);
    if (!failures.isEmpty()) {
        lines << QStringLiteral("未能%1 %2 条：").arg(verb).arg(failures.size());
        appendListed(lines, failures, QStringLiteral("记录"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString BatchSizeText(const QList<JournalEntry> &entries)
{
    // Counted as the batch window counts its list: the records written
    // (a record met twice in the list is one) and their copies.
    QSet<QString> records;
    int copies = 0;
    // Two entries for one book code with 2 and 3 copies give one record and five copies: the
    // records are told apart by their trimmed code, the copy counts are simply added.
    for (const JournalEntry &e : entries) {
        records.insert(TrimText(e.bookCode));
        copies += e.copyRowCount;
    }
    return QStringLiteral("书目 %1 条，图书 %2 册").arg(records.size()).arg(copies);
}
