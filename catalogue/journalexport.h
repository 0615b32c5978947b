#pragma once

#include "catalogue/journal.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class QIODevice;

// The journal as CSV for spreadsheets: UTF-8 with a byte-order mark, CRLF
// line ends, a header line, one line per entry. A cell that a spreadsheet
// would take for a formula (one beginning with =, +, -, @, a tab or a
// carriage return) is written with an apostrophe in front and quoted, so that
// it shows as the text it is.
namespace JournalExport {

QByteArray csvHeader();
QByteArray csvLine(const JournalEntry &e);
QByteArray csvField(const QString &text);

// The given entries, whole.
void writeCsv(QIODevice &out, const QList<JournalEntry> &entries);

struct Options {
    QString dataSource;  // empty: every data source
    QString computer;    // empty: every computer
    QString osUser;      // empty: every user
    QDateTime since;     // invalid: from the oldest entry
    int pageSize = 1000; // entries read and written at a time
    // Called after each page with the entries written so far and how many
    // there are to write (0 when not known).
    std::function<void(qint64 written, qint64 total)> progress;
    // Set (by the progress callback or another thread) to stop the export.
    const std::atomic<bool> *cancel = nullptr;
};

// Writes the journal's entries, newest first, to `out` a page at a time
// (Journal::exportPage), so that memory stays bounded whatever the journal's
// length. Returns false when cancelled, true when every entry is written;
// a journal or device error raises ZentorError.
bool streamCsv(Journal &journal, QIODevice &out, const Options &options);

// streamCsv into the file `path` through a temporary file in its folder that
// replaces `path` only once complete: a cancelled or failed export leaves
// whatever was under that name as it was. Returns false when cancelled.
bool exportCsvFile(Journal &journal, const QString &path, const Options &options);

} // namespace JournalExport
