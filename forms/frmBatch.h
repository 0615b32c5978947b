#pragma once

#include "catalogue/batch.h"
#include "catalogue/datechoices.h"

#include <QDate>
#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace Ui {
class TBatch;
}

class BatchWorker;
struct BatchApplied;
struct BatchFound;
class QThread;
class BatchLinesModel;
class BatchPreviewModel;

// The batch window (F7 in the main window): one new date written into the
// records and copies of a whole list of barcodes. The list fills from a
// keyboard-wedge scanner (each Enter adds a line), a pasted text (a line per
// barcode) or a text or CSV file; each barcode is looked up as it comes, in a
// thread of its own, so that scanning never waits. The preview shows every
// value the batch would change, its value now and the new one, and those
// that hold the date already; it follows the date, the four choices (as in
// the main window) and the list. F5 asks once with the totals, then writes
// record by record with a progress bar that Escape or the cancel button
// stops after the record in hand; each line says what became of it, and the
// preview is read again from the database. Every correction is journaled as
// in the main window, the batch as one, to be taken back from the history
// window (F6 there, Ctrl+Z).
//
// Worked from the keyboard: F3 the barcode box, F4 the date picker, F5
// applies, Ctrl+V pastes lines, Ctrl+O reads a file, Delete takes the
// selected lines out of the list, Ctrl+Delete empties it, Escape closes (or
// stops the batch being written). The function keys act when released.
class TBatch : public QDialog
{
    Q_OBJECT
public:
    // Starts from the date and the choices of the main window. Looks up and
    // writes on a connection of its own, a twin of the one registered as
    // "LibDB".
    TBatch(const QDate &date, const DateChoices &choices, QWidget *parent = nullptr);
    ~TBatch() override;

    const BatchList &list() const;
    DateChoices dateChoices() const;
    QDate date() const;
    // The totals of the list and the preview as they stand.
    BatchTotals totals() const;
    // Whether lines are still being looked up, or the batch written.
    bool looking() const;
    bool applying() const { return m_applying; }

    // Adds lines as typed or read; each is looked up.
    void addLines(const QStringList &typed);
    // Adds the barcodes of a pasted text (BatchBarcodesOfText).
    void pasteText(const QString &text);
    // Adds the barcodes of a text or CSV file; raises an error when it
    // can't be read.
    void loadFile(const QString &path);
    // Asks for a file to read, then loadFile().
    void chooseFile();
    void removeSelected();
    void clearList();
    // F5: asks with the totals, then writes the batch in the worker's
    // thread; returns at once (applying() until it ends).
    void apply();
    // Stops the batch being written after the record in hand.
    void cancel();
    // F3, F4, F5 on release.
    void FormKeyUp(int key);

    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class KeyPreview;

    void enterCode();
    void lookUpLine(int index);
    void found(const BatchFound &result);
    void lookupFailed(const QList<quint64> &ids, const QString &message);
    void lookupsBack();
    void progress(int line, LineOutcome outcome, const QString &message, qint64 entryId, int done, int total);
    void applied(const BatchApplied &result);
    // Works the repeats, the preview and the totals out again, soon (once
    // for a burst of changes) or now.
    void scheduleRefresh();
    void refresh();
    void setApplying(bool applying);
    void explainIncompleteDate();
    bool previewKeyRelease(QObject *receiver, QKeyEvent *event);

    std::unique_ptr<Ui::TBatch> ui;
    BatchLinesModel *m_lines;
    BatchPreviewModel *m_preview;
    QThread *m_thread;
    BatchWorker *m_worker;
    KeyPreview *m_keyPreview;
    QTimer m_refresh;
    // Lines handed to the worker whose lookup has not come back yet.
    int m_looking = 0;
    bool m_applying = false;
    bool m_passingKeyOn = false;
};
