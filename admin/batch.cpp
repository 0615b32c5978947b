// zentor-admin batch: a batch correction from a file of barcodes, previewed
// as the batch window (F7) previews it, and with --apply written as it
// writes it.

#include "admin/admin.h"

#include "catalogue/batch.h"
#include "catalogue/journal.h"
#include "common/zentorerror.h"
#include "platform/database.h"

namespace Admin {
namespace {

// The corrected dates' batch options, each as `pattern` gives it, joined by
// `separator`: "--catalogue, --initial, ...".
QString dateOptions(const QString &pattern, const char *separator)
{
    // The local list hides the stream function out() inside this helper, so << below appends to a
    // list and prints nothing.
    QStringList out;
    for (const CorrectedDate &d : CorrectedDates::All)
        out << pattern.arg(QLatin1StringView(d.batchOption));
    // With the pattern "--%1" and the separator ", ", two options named a and b give "--a, --b".
    return out.join(QLatin1StringView(separator));
}

// ---- batch ------------------------------------------------------------------

// Prints the preview of a batch of barcodes from a file, as the batch window
// shows it; with --apply, writes it as the window does, journaled as one
// batch. Exit status 0 when every line was written or needs nothing (listed
// twice, covered by another line, holding the date already).
int batchCommand(const Invocation &call)
{
    if (!call.positional().isEmpty())
        return usage(QStringLiteral("batch: unknown argument '%1'").arg(call.positional().first()));
    const QString file = call.value(QStringLiteral("file"));
    const QString dateText = call.value(QStringLiteral("date"));
    DateChoices choices;
    // The index d means the same corrected date to DateChoices and to CorrectedDates::date(), so
    // the option asked for and the date set can't drift apart.
    for (int d = 0; d < CorrectedDates::Count; ++d)
        choices.set(d, call.isSet(QLatin1StringView(CorrectedDates::date(d).batchOption)));
    choices.allCopies = call.isSet(QStringLiteral("all-copies"));
    const bool apply = call.isSet(QStringLiteral("apply"));
    if (file.isEmpty() || dateText.isEmpty())
        return usage(QStringLiteral("batch needs --file FILE and --date yyyy-MM-dd"));
    // Strict parsing: 2024-02-30 gives an invalid date and is refused here. The checks down to
    // anyDate() come before the database object, so a wrong command line ends with Usage and no
    // connection.
    const QDate date = QDate::fromString(dateText, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return usage(QStringLiteral("batch: '%1' is not a date in the form yyyy-MM-dd").arg(dateText));
    if (!choices.anyDate())
        return usage(QStringLiteral("batch: choose the dates to change: ") + dateOptions(QStringLiteral("--%1"), ", "));

    Database db(QStringLiteral("LibDB"));
    try {
        // The file is read before journalInUse() connects, so an error thrown while reading it is
        // reported without a connection having been made.
        const QStringList barcodes = BatchBarcodesOfFile(file);
        // This call also opens db, which the lookup below needs. As the last argument is true, an
        // unreachable database throws here instead of falling back on this user's file.
        std::unique_ptr<Journal> journal = journalInUse(db, Journal::defaultPath(), false, true);
        BatchList list;
        QList<BatchLine> lines;
        // One element is appended for each barcode, in order, because setFound() below is given
        // the position in `lines` as the line number of the list. Leaving out or reordering an
        // element would attach a record to the wrong barcode.
        for (const QString &b : barcodes)
            lines << list.line(list.add(b));
        BatchLookup lookup(QStringLiteral("LibDB"));
        list.setTextDates(lookup.textDates());
        const QHash<QString, QList<BatchCopy>> copies = lookup.lookUp(lines);
        for (qsizetype i = 0; i < lines.size(); ++i)
            list.setFound(int(i), lines.at(i));
        for (auto it = copies.cbegin(); it != copies.cend(); ++it)
            list.setCopies(it.key(), it.value());
        // Classifying comes after the text dates, the records and the copies are in the list, and
        // before the preview, the line states and the totals are taken from it.
        list.classify(choices);

        out() << "# line\tbarcode\trecord\ttitle\tdate\tnow\tnew\tchange\n";
        for (const QString &row : BatchPreviewText(list, choices, date))
            out() << row << "\n";
        for (int i = 0; i < list.size(); ++i) {
            const BatchLine &l = list.line(i);
            // Lines that will write nothing are named with their reason, numbered from 1. They
            // start with "#", like the heading and the totals, so a reader of the tab-separated
            // rows can tell them apart.
            if (!l.writes())
                out() << "# line " << i + 1 << " " << l.barcode << ": " << BatchLineStateText(l) << "\n";
        }
        const BatchTotals t = list.totals(choices, date);
        out() << "# " << t.lines << " lines: " << t.values << " values to change in " << t.records << " records and "
              << t.copies << " copies, " << t.unchanged << " unchanged; " << t.unknown << " unknown, " << t.repeated
              << " listed twice or covered, " << t.failed << " lookups failed\n";
        out().flush();
        // Lines listed twice or covered don't count against the result: 10 lines with 2 repeated
        // end with 0, with 1 unknown as well they end with 1. The value is kept for --apply, so a
        // run that writes all it can still ends with 1 if a barcode was unknown.
        bool complete = t.unknown == 0 && t.failed == 0;
        if (!apply)
            return complete ? Success : Failure;

        // The run gets a plain pointer; the journal stays owned by the unique_ptr above, which is
        // declared earlier and so outlives the run.
        BatchRun run(QStringLiteral("LibDB"), journal.get());
        // Progress goes to standard error to keep the report on standard output whole. With 250
        // records it is printed at 100, 200 and 250.
        const int written = run.apply(list, choices, date, nullptr, [](int, int done, int total) {
            if (done % 100 == 0 || done == total) {
                err() << "zentor-admin: batch: " << done << " of " << total << " records\n";
                err().flush();
            }
        });
        int failed = 0;
        int partly = 0;
        // apply() returns just the number of records written; what went wrong is read back from
        // the outcome left on each line of the list.
        for (int i = 0; i < list.size(); ++i) {
            const BatchLine &l = list.line(i);
            if (l.outcome == LineOutcome::Failed) {
                ++failed;
                out() << "failed: line " << i + 1 << " " << l.barcode << ": " << l.message.simplified() << "\n";
            } else if (l.outcome == LineOutcome::Partly) {
                ++partly;
                out() << "partly written: line " << i + 1 << " " << l.barcode << ": " << l.message.simplified() << "\n";
            }
        }
        out() << "batch " << run.batchId() << ": " << written << " records written, " << failed << " failed, " << partly
              << " partly written"
              << "; take it back with the history window (F6, Ctrl+Z on the batch)\n";
        out().flush();
        complete = complete && failed == 0 && partly == 0;
        return complete ? Success : Failure;
    } catch (const ZentorError &e) {
        return fail(QStringLiteral("batch: %1").arg(describe(e)));
    }
}

} // namespace

// Builds the synopsis and the options from the same table of corrected dates that batchCommand()
// reads, so a date added there gets its option, its help and its place in the synopsis together.
QList<Command> batchCommands()
{
    // The words without brackets are the required ones. The parser doesn't enforce that;
    // batchCommand() does, by refusing an empty file or date.
    QStringList synopsis{QStringLiteral("--file"), QStringLiteral("--date")};
    QList<QCommandLineOption> options{
        QCommandLineOption(
            QStringLiteral("file"),
            QStringLiteral("the barcodes, one a line, or the first column of a CSV: a regular file of at "
                           "most 16 MB and 100000 lines"),
            QStringLiteral("FILE")),
        QCommandLineOption(QStringLiteral("date"), QStringLiteral("the new date, yyyy-MM-dd"), QStringLiteral("DATE"))};
    // One option per corrected date.
    for (const CorrectedDate &d : CorrectedDates::All) {
        synopsis << QStringLiteral("[--%1]").arg(QLatin1StringView(d.batchOption));
        options << QCommandLineOption(QLatin1StringView(d.batchOption), QLatin1StringView(d.batchHelp));
    }
    synopsis << QStringLiteral("[--all-copies]") << QStringLiteral("[--apply]");
    options << QCommandLineOption(QStringLiteral("all-copies"),
                                  QStringLiteral("write every copy of each record, else the listed copy only"))
            << QCommandLineOption(QStringLiteral("apply"),
                                  QStringLiteral("write it to the library database, each record with the statements of "
                                                 "a single correction, journaled as one batch in the journal the "
                                                 "program uses; a record that fails is listed and the rest go on"));
    return {
        {{QStringLiteral("batch")},
         {synopsis},
         options,
         QStringLiteral(
             "Print what a batch correction would change, as the batch window (F7) previews it: the barcodes of "
             "FILE, each looked up; every value that would change, with its value now and the new one, values that "
             "hold it already marked \"unchanged\", lines unknown, listed twice or covered by another line, and "
             "the totals. Nothing is written without --apply. Exit status 0 when every line was written or needs "
             "nothing, 1 otherwise."),
         batchCommand},
    };
}

} // namespace Admin
