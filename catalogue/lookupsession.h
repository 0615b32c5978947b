#pragma once

#include "catalogue/copylist.h"
#include "platform/query.h"

#include <QObject>
#include <QString>
#include <QStringList>

// A copy of a record to correct: the record's key, the barcode it was found
// with, and its title for the journal.
struct CorrectionTarget {
    QString bookCode;
    QString barcode;
    QString title;
};

// Looking a copy up by barcode, without any window: the record's five values,
// its copy list, and its key and barcode for a correction. The state below
// is what a window shows; it is left as far as each step got when a step
// raises an error, so the caller shows it whether or not the call succeeded.
class LookupSession : public QObject
{
    Q_OBJECT
public:
    explicit LookupSession(const QString &databaseName, QObject *parent = nullptr);

    // Work query: the catalogue query, and the statements of a correction
    // made from this lookup.
    Query qrTmp;
    // Copy list, shown through copies().
    Query qrTiaoMa;

    // The five record values: title, ISBN, call number, author, cataloguing date.
    enum Label { Title, Isbn, CallNumber, Author, CatalogueDate, LabelCount };
    QString labels[LabelCount];

    CopyList *copies() { return &m_copies; }

    // Key text of the record the last lookup found, and the barcode it was
    // found with; both empty when nothing is on display.
    const QString &bookCode() const { return m_bookCode; }
    const QString &barcode() const { return m_barcode; }
    bool hasRecord() const { return !m_bookCode.isEmpty(); }
    // The record on display as a correction's target.
    CorrectionTarget target() const { return {m_bookCode, m_barcode, labels[Title]}; }

    // Looks up the record that owns the copy with this barcode (as barcodeOf
    // gives it). Returns whether one was found. Errors pass out unchanged.
    bool find(const QString &barcodeText);

    // Runs the lookup's two statements once, for an empty barcode and a
    // record key no record has, on queries of their own: what the
    // connection, its driver and the server do on a lookup's statements the
    // first time (the driver reading the tables' columns, the session's
    // statement timeout, the catalogue query prepared and kept by the
    // connection, the server's caches) is done then, and the first lookup
    // costs what a later one does. It only reads; the record on display, the
    // copy list and the queries above stay as they are. A statement that
    // fails is left for the lookup to report. Once a lookup has run, it does
    // nothing: that lookup has done it all.
    void warmUp();

    // Looks the record on display up again, to show what the database holds
    // now. When the lookup can't even run, the display stays as it was and
    // the error passes out; when it finds the record gone, the display is
    // blank and it returns false.
    bool refresh();

    // Empties the display: labels, copy list, key and barcode.
    void clear();

    // The barcode a typed or scanned text stands for: full-width letters and
    // digits folded to ASCII, blanks and invisible characters (no-break
    // space, zero-width space, byte-order mark) trimmed at both ends. Nothing
    // else changes (the barcode box makes letters capitals as they are typed);
    // it reaches the database only as a bound parameter.
    static QString barcodeOf(const QString &typed);

    // Statement lines of the copy list for a record key.
    static QStringList copyListStatement(const QString &bookCode);
    static QStringList catalogueQueryStatement();
    // Initial statement of the copy list: selects no copy.
    static QStringList emptyCopyListStatement();

private:
    void openCatalogueQuery(const QString &barcode);
    // Fills the display from the catalogue query's open result, found with `barcode`.
    bool showFound(const QString &barcode);

    CopyList m_copies;
    QString m_bookCode;
    QString m_barcode;
    // A lookup (or a warm-up) has run the lookup's statements.
    bool m_statementsRan = false;
};
