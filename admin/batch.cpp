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
    DateChoices choices{false, false, false, false};
    choices.set(CorrectedDates::RecordDate, call.isSet(QStringLiteral("catalogue")));
    choices.set(CorrectedDates::CopyDate[0], call.isSet(QStringLiteral("initial")));
    choices.set(CorrectedDates::CopyDate[1], call.isSet(QStringLiteral("shelving")));
    choices.allCopies = call.isSet(QStringLiteral("all-copies"));
    const bool apply = call.isSet(QStringLiteral("apply"));
    if (file.isEmpty() || dateText.isEmpty())
        return usage(QStringLiteral("batch needs --file FILE and --date yyyy-MM-dd"));
    const QDate date = QDate::fromString(dateText, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return usage(QStringLiteral("batch: '%1' is not a date in the form yyyy-MM-dd").arg(dateText));
    if (!choices.hasRecordDate() && !choices.anyCopyDate())
        return usage(QStringLiteral("batch: choose the dates to change: --catalogue, --initial, --shelving"));

    Database db(QStringLiteral("LibDB"));
    try {
        const QStringList barcodes = BatchBarcodesOfFile(file);
        std::unique_ptr<Journal> journal = journalInUse(db, Journal::defaultPath(), false, true);
        BatchList list;
        QList<BatchLine> lines;
        for (const QString &b : barcodes)
            lines << list.line(list.add(b));
        BatchLookup lookup(QStringLiteral("LibDB"));
        list.setTextDates(lookup.textDates());
        const QHash<QString, QList<BatchCopy>> copies = lookup.lookUp(lines);
        for (qsizetype i = 0; i < lines.size(); ++i)
            list.setFound(int(i), lines.at(i));
        for (auto it = copies.cbegin(); it != copies.cend(); ++it)
            list.setCopies(it.key(), it.value());
        list.classify(choices);

        out() << "# line\tbarcode\trecord\ttitle\tdate\tnow\tnew\tchange\n";
        for (const QString &row : BatchPreviewText(list, choices, date))
            out() << row << "\n";
        for (int i = 0; i < list.size(); ++i) {
            const BatchLine &l = list.line(i);
            if (!l.writes())
                out() << "# line " << i + 1 << " " << l.barcode << ": " << BatchLineStateText(l) << "\n";
        }
        const BatchTotals t = list.totals(choices, date);
        out() << "# " << t.lines << " lines: " << t.values << " values to change in " << t.records << " records and "
              << t.copies << " copies, " << t.unchanged << " unchanged; " << t.unknown << " unknown, " << t.repeated
              << " listed twice or covered, " << t.failed << " lookups failed\n";
        out().flush();
        bool complete = t.unknown == 0 && t.failed == 0;
        if (!apply)
            return complete ? Success : Failure;

        BatchRun run(QStringLiteral("LibDB"), journal.get());
        const int written = run.apply(list, choices, date, nullptr, [](int, int done, int total) {
            if (done % 100 == 0 || done == total) {
                err() << "zentor-admin: batch: " << done << " of " << total << " records\n";
                err().flush();
            }
        });
        int failed = 0;
        int partly = 0;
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

QList<Command> batchCommands()
{
    return {
        {{QStringLiteral("batch")},
         {{QStringLiteral("--file"), QStringLiteral("--date"), QStringLiteral("[--catalogue]"),
           QStringLiteral("[--initial]"), QStringLiteral("[--shelving]"), QStringLiteral("[--all-copies]"),
           QStringLiteral("[--apply]")}},
         {QCommandLineOption(
              QStringLiteral("file"),
              QStringLiteral("the barcodes, one a line, or the first column of a CSV: a regular file of at "
                             "most 16 MB and 100000 lines"),
              QStringLiteral("FILE")),
          QCommandLineOption(QStringLiteral("date"), QStringLiteral("the new date, yyyy-MM-dd"),
                             QStringLiteral("DATE")),
          QCommandLineOption(QStringLiteral("catalogue"), QStringLiteral("change the cataloguing date")),
          QCommandLineOption(QStringLiteral("initial"), QStringLiteral("change the initial-registration date")),
          QCommandLineOption(QStringLiteral("shelving"), QStringLiteral("change the shelving date")),
          QCommandLineOption(QStringLiteral("all-copies"),
                             QStringLiteral("write every copy of each record, else the listed copy only")),
          QCommandLineOption(QStringLiteral("apply"),
                             QStringLiteral("write it to the library database, each record with the statements of "
                                            "a single correction, journaled as one batch in the journal the program "
                                            "uses; a record that fails is listed and the rest go on"))},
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
