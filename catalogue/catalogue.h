#pragma once

#include "catalogue/copylist.h"
#include "platform/query.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class Journal;

// Which dates an update writes, and for which copies.
struct DateChoices {
    bool catalogueDate = true;           // bm_date of the record
    bool initialRegistrationDate = true; // tm_initdate of the copies
    bool shelvingDate = true;            // tm_logdate of the copies
    bool allCopies = true;               // every copy of the record, else the scanned copy only
};

// The points of a journaled update or undo, in order. The crash tests end
// the program at each of them through Catalogue::stepHook.
enum class WriteStep {
    JournalWrite,      // the entry is written but not committed
    JournalWritten,    // committed; no statement has run
    CatalogueWritten,  // the record's statement succeeded; not yet recorded
    CatalogueRecorded, // and recorded
    CopiesWritten,     // the copies' statement(s) succeeded; not yet recorded
    CopiesRecorded,    // and recorded
};

// What an undo did.
struct UndoOutcome {
    qint64 correctionId = 0;
    qint64 undoId = 0;
    QString barcode;
    QString title;
    // Values someone else changed after the correction: left as they are.
    // The record's cataloguing date, with its current value, when it is one of them.
    std::optional<QString> catalogueLeftAlone;
    // "barcode: current values" of each copy row left alone.
    QStringList copiesLeftAlone;
    int copiesRestored = 0;
    bool leftSomethingAlone() const { return catalogueLeftAlone || !copiesLeftAlone.isEmpty(); }
};

// Looking a copy up by barcode and rewriting the dates of what was found,
// without any window. The state below is what a window shows: it is left as
// far as each step got when a step raises an error, so the caller shows it
// whether or not the call succeeded.
class Catalogue : public QObject
{
    Q_OBJECT
public:
    explicit Catalogue(const QString &databaseName, QObject *parent = nullptr);

    // Work query: the catalogue query and both update statements.
    Query qrTmp;
    // Copy list, shown through copies().
    Query qrTiaoMa;

    // Key text of the record on display, and the barcode it was found with;
    // both empty when nothing is on display.
    QString CurBookCode;
    QString CurBarcode;

    // The five record values: title, ISBN, call number, author, cataloguing date.
    enum Label { Title, Isbn, CallNumber, Author, CatalogueDate, LabelCount };
    QString labels[LabelCount];

    CopyList *copies() { return &m_copies; }

    // Looks up the record that owns the copy with this barcode (as barcodeOf
    // gives it). Returns whether one was found. Errors pass out unchanged.
    bool find(const QString &barcodeText);

    // The barcode a typed or scanned text stands for: full-width letters and
    // digits folded to ASCII, blanks and invisible characters (no-break
    // space, zero-width space, byte-order mark) trimmed at both ends. Nothing
    // else changes (the barcode box makes letters capitals as they are typed);
    // it reaches the database only as a bound parameter.
    static QString barcodeOf(const QString &typed);

    // Whether an update would write anything: a record is on display.
    bool hasRecord() const { return !CurBookCode.isEmpty(); }

    // The statements an update runs, as lines. Both raise an error when the
    // remembered key is not a plain number.
    QStringList catalogueDateStatement(const QDate &date) const;
    QStringList copyDateStatement(const DateChoices &choices, const QDate &date) const;

    // Writes the chosen dates for the record on display: the cataloguing date
    // first, then the copy dates, each statement on its own. An error stops
    // the update where it arises; what was written stays written.
    //
    // With a journal set, the values the statements will replace are read
    // first (on the same connection) and stored in the journal with the
    // correction before the first statement runs; each statement's outcome
    // is recorded as it ends. A journal that can't be written stops the
    // update before any statement.
    void writeDates(const DateChoices &choices, const QDate &date);

    // The journal of corrections; none by default (nothing is recorded, and
    // undo is refused).
    void setJournal(Journal *journal) { m_journal = journal; }
    Journal *journal() const { return m_journal; }
    // The data source of the connection, as the journal names it.
    QString dataSource() const;

    // Takes the journaled correction `correctionId` back: each value it
    // replaced is written again where the value it wrote is still there,
    // one statement per table, on the columns it changed only. Values
    // changed by someone else since are left alone and named in the outcome.
    // The undo is journaled like a correction.
    UndoOutcome undo(qint64 correctionId);
    // The newest correction of this data source still to be taken back.
    std::optional<qint64> latestUndoable() const;

    // Called at each point of a journaled update or undo; none by default.
    static inline void (*stepHook)(WriteStep) = nullptr;

    // Statement lines of the copy list for a record key.
    static QStringList copyListStatement(const QString &bookCode);
    static QStringList catalogueQueryStatement();
    // Initial statement of the copy list: selects no copy.
    static QStringList emptyCopyListStatement();

    // A record key may stand in a statement only as a plain number:
    // optional "-", digits, optional "." and digits.
    static bool isPlainNumber(const QString &text);

private:
    // The remembered key; raises an error naming `consequence` when it is not
    // a plain number.
    QString checkedBookCode(const QString &consequence) const;
    void writeDatesJournaled(const DateChoices &choices, const QDate &date);
    // The two update statements, each run on its own.
    void runCatalogueDateStatement(const QDate &date);
    void runCopyDateStatement(const DateChoices &choices, const QDate &date);
    static void reached(WriteStep step)
    {
        if (stepHook)
            stepHook(step);
    }

    CopyList m_copies;
    Journal *m_journal = nullptr;
    // Reads before writes and the undo statements.
    Query m_journalQuery;
};
