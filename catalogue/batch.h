#pragma once

#include "catalogue/datechoices.h"
#include "catalogue/journal.h"
#include "catalogue/takeback.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class CorrectionLog;
class CorrectionWriter;
class Query;
class TakeBackRunner;

// One copy of a record as the batch found it: its barcode (blanks trimmed)
// and its copy dates exactly as stored.
struct BatchCopy {
    QString barcode;
    CopyDateValues dates; // by copy date (CorrectedDates::CopyDate)
};

// What the lookup made of a line.
enum class LineState {
    Waiting,      // not looked up yet
    Found,        // a copy of a record: written, unless another line covers it
    Unknown,      // no copy has this barcode
    Empty,        // nothing but blanks
    LookupFailed, // the lookup could not run; `message` says why
    Unqueryable,  // the barcode can't be put to the database (a NUL, a character
                  // its encoding lacks): "不能查询：…" in `message`; the others
                  // are looked up all the same
};

// What applying the batch did to a line.
enum class LineOutcome {
    NotWritten, // not (yet) written: nothing of it is in the database
    Written,    // its correction ran; `entryId` journals it
    Partly,     // some of its values were written, others not (changed since, or a statement failed)
    Failed,     // its correction failed; `message` has the database's words
    Skipped,    // listed twice, covered by another line, unknown, or already holding the date
};

// One line of the list: what was typed or read, and what the lookup found.
struct BatchLine {
    QString typed;
    QString barcode; // LookupSession::barcodeOf(typed)
    LineState state = LineState::Waiting;
    QString message;

    // Found: the record and its values exactly as stored.
    QString bookCode;
    QString title;
    StoredValue catalogueDate; // bm_date

    // Set by BatchList::classify(): the earlier line with the same barcode,
    // or the earlier line that covers this one's copy (same record, all
    // copies chosen); -1 for none.
    int sameAs = -1;
    int coveredBy = -1;

    LineOutcome outcome = LineOutcome::NotWritten;
    qint64 entryId = 0;

    // A line that a correction writes from: found, and neither a repeat nor
    // covered by another line.
    bool writes() const { return state == LineState::Found && sameAs < 0 && coveredBy < 0; }
};

// One value the batch would change, or leaves as it is because it holds the
// date already.
struct PreviewRow {
    int line = -1;                         // the list line it is written from
    int date = CorrectedDates::RecordDate; // the date written, in CorrectedDates::All
    QString bookCode;
    QString title;
    QString barcode; // the copy's; empty for the record's own date
    StoredValue current;
    QString next; // yyyy-MM-dd
    bool unchanged = false;
};

// The totals a preview and the question give.
struct BatchTotals {
    int lines = 0;
    int records = 0;   // records whose values change
    int copies = 0;    // copies whose values change
    int values = 0;    // values that change
    int unchanged = 0; // values that hold the date already
    int unknown = 0;   // lines no copy has
    int repeated = 0;  // lines listed twice or covered by another line
    int failed = 0;    // lines whose lookup failed
    int waiting = 0;   // lines not looked up yet
};

// The barcodes of a file or a pasted text: one a line, or the first column
// of a CSV (comma, semicolon or tab; quotes taken off). Blank lines are
// dropped; a first line whose first field is a heading ("barcode", "条码",
// "条形码") is skipped. A file in UTF-8 (with or without a byte-order mark) or
// UTF-16 with a byte-order mark is read as such, any other as code page 936.
//
// A file is read only when it is a regular file (not a folder, a device such
// as /dev/zero, or a pipe that might never be written) of at most
// BatchFileMaxBytes bytes and BatchFileMaxLines lines; anything else is
// refused with ZentorError, saying why, before it is read whole.
QStringList BatchBarcodesOfText(const QString &text);
QStringList BatchBarcodesOfFile(const QString &path); // raises ZentorError when unreadable or refused
constexpr qint64 BatchFileMaxBytes = 16 * 1024 * 1024;
constexpr qsizetype BatchFileMaxLines = 100000;

// Whether writing `date` would leave a stored value as it is: it is the day
// ("yyyy-mm-dd"), or, in a typed column (not `textDates`, SQLite's), the
// day at midnight as the server spells it.
bool StoredValueHoldsDate(const StoredValue &value, const QDate &date, bool textDates);

class BatchList;

// The preview as text, a value a line, its fields separated by tabs: list
// line, barcode (empty for a record's own date), record key, title, the
// date ("cataloguing", "initial registration", "shelving"), the value now
// ("NULL" for none), the new value, "change" or "unchanged". What
// `zentor-admin batch` prints; the window shows the same rows.
QStringList BatchPreviewText(const BatchList &list, const DateChoices &choices, const QDate &date);
// A line of the list in words: "found", "unknown barcode", "listed twice
// (line N)", "covered by line N (all copies)", "lookup failed: …", "blank".
QString BatchLineStateText(const BatchLine &line);

// The lines of a batch with what the lookup found: the preview and what is
// applied are worked out from it. Not thread-safe; the window keeps it on
// its own thread and hands lookups to a BatchWorker.
class BatchList
{
public:
    int size() const { return int(m_lines.size()); }
    const BatchLine &line(int i) const { return m_lines.at(i); }
    const QList<BatchLine> &lines() const { return m_lines; }

    // Adds a line as typed; returns its index. It waits for its lookup.
    int add(const QString &typed);
    void remove(int index);
    void clear();
    // A lookup's result for line `index` (its typed text must still be the same).
    void setFound(int index, const BatchLine &found);
    // The copies of a record, as the lookup read them; all copies of each
    // record found are kept, once per record.
    void setCopies(const QString &bookCode, const QList<BatchCopy> &copies);
    const QList<BatchCopy> copiesOf(const QString &bookCode) const { return m_copies.value(bookCode); }
    // Marks repeats and covered lines for these choices.
    void classify(const DateChoices &choices);
    // Dates stored as text as written (SQLite): only "yyyy-mm-dd" holds the
    // day already. BatchLookup::textDates() tells.
    void setTextDates(bool textDates) { m_textDates = textDates; }
    // The copies a line's copy statement covers: all of its record's, or
    // the scanned one.
    QList<BatchCopy> coveredCopies(const BatchLine &line, bool allCopies) const;
    // Whether every value line `index` would write holds the date already.
    bool allHoldDate(int index, const DateChoices &choices, const QDate &date) const;
    void setOutcome(int index, LineOutcome outcome, const QString &message = {}, qint64 entryId = 0);
    // The values line `index` wrote, as now stored: it holds `date` where
    // the choices wrote it, so that a later preview and apply see them.
    void setWritten(int index, const DateChoices &choices, const QDate &date);

    // Every value the batch would write or finds holding the date already,
    // by list order (classify() first).
    QList<PreviewRow> preview(const DateChoices &choices, const QDate &date) const;
    BatchTotals totals(const DateChoices &choices, const QDate &date) const;

private:
    QList<BatchLine> m_lines;
    QHash<QString, QList<BatchCopy>> m_copies;
    bool m_textDates = false;
};

// Looks barcodes up on one connection, many to a statement: the record of
// each, and every copy of each record found, each value exactly as stored.
class BatchLookup
{
public:
    explicit BatchLookup(const QString &databaseName);
    ~BatchLookup();
    // Fills state, bookCode, title and catalogueDate of each line (by its
    // barcode), and returns the copies of every record found. A barcode the
    // database refuses to be asked about (a NUL in it, a character the
    // database's encoding can't hold) makes its own lines Unqueryable, and
    // the others are looked up; raises ZentorError when a statement fails
    // for any other reason (a plain barcode fails too, the connection broke).
    QHash<QString, QList<BatchCopy>> lookUp(QList<BatchLine> &lines);
    // Whether the connection's dates are text as written (SQLite).
    bool textDates() const;

private:
    std::unique_ptr<Query> m_query;
};

// Writes a batch: each record with the same statements and journal as a
// correction made in the main window, every entry carrying the batch's
// identifier.
class BatchRun
{
public:
    // Records are written and taken back `recordsPerGroup` at a time: one
    // durable journal commit and one transaction each.
    BatchRun(const QString &databaseName, Journal *journal, int recordsPerGroup = 100);
    ~BatchRun();

    // The identifier its entries carry (a UUID made here).
    const QString &batchId() const { return m_batchId; }

    // Writes every line that writes(), in list order, unless all its values
    // hold the date already (Skipped). A failure stays on its line and the
    // rest go on. `cancel` is looked at before each record; `progress` is
    // told (done, total) after each. Returns how many lines were written.
    int apply(BatchList &list, const DateChoices &choices, const QDate &date, const std::atomic<bool> *cancel = nullptr,
              const std::function<void(int line, int done, int total)> &progress = {});

    // Takes back every entry of batch `batchId` still in effect, newest
    // first, as one batch of its own (whose identifier it returns): undoes
    // a batch of corrections, redoes a batch of undos. A failure stays with
    // its entry and the rest go on; `failures` gets "第N号：message" lines.
    // What taking the batch back would do now, entry by entry (newest
    // first); entries that can't be taken back go to `refusals`. `cancel`
    // and `progress` as for takeBackBatch(); a cancelled plan is partial.
    QList<TakeBackPlan> planTakeBackBatch(const QString &batchId, QStringList &refusals,
                                          const std::atomic<bool> *cancel = nullptr,
                                          const std::function<void(int done, int total)> &progress = {});
    // The entries of a batch still to be taken back, newest first.
    static QList<JournalEntry> inEffect(Journal *journal, const QString &batchId);

    QString takeBackBatch(const QString &batchId, QStringList &failures, const std::atomic<bool> *cancel = nullptr,
                          const std::function<void(int done, int total)> &progress = {});

private:
    std::unique_ptr<CorrectionLog> m_log;
    std::unique_ptr<CorrectionWriter> m_writer;
    std::unique_ptr<TakeBackRunner> m_takeBacks;
    int m_recordsPerGroup;
    Journal *m_journal;
    QString m_batchId;
};
