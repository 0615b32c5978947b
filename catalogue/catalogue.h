#pragma once

#include "catalogue/copylist.h"
#include "platform/query.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

// Which dates an update writes, and for which copies.
struct DateChoices {
    bool catalogueDate = true;          // bm_date of the record
    bool initialRegistrationDate = true; // tm_initdate of the copies
    bool shelvingDate = true;            // tm_logdate of the copies
    bool allCopies = true;               // every copy of the record, else the scanned copy only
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
    void writeDates(const DateChoices &choices, const QDate &date);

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

    CopyList m_copies;
};
