#pragma once

#include "catalogue/correctionlog.h"
#include "catalogue/correctionwriter.h"
#include "catalogue/lookupsession.h"
#include "catalogue/takebackrunner.h"

#include <QElapsedTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class TZentorMain;
}

class Journal;
class QIdentityProxyModel;

// The record the main window's last lookup found: the text of its key and the
// barcode it was found with (trimmed); both empty at start and whenever
// nothing is on display. The lookup sets them, F5 writes to them.
extern QString CurBookCode;
extern QString CurBarcode;

class QKeyEvent;

// The tool's working window: the barcode box, the new-date picker, the find
// and update buttons, the check boxes that choose what an update writes, the
// five labels of the catalogue record and the read-only copy grid.
//
// It is worked from the keyboard: a barcode and Enter look the copy up and put
// the focus on the update button (a barcode that finds nothing leaves it in
// the box); Enter or F5 there writes the new date and puts the focus back
// into the barcode box. When the box holds another barcode than the record on
// display was found with (typed after the lookup, without Enter), Enter or F5
// looks that one up instead and writes nothing; nor is anything written while
// the date picker's text is not a whole date. F2 switches the confirmation
// question, F3 goes to the barcode box, F4 to the date picker, F6 opens the
// history of corrections, F7 the batch window (a list of barcodes corrected
// at once). The function keys act when they are released, from any control
// of the window. Ctrl+Z, from any control (the barcode box
// included), takes back the latest correction of this run, Ctrl+Y (or
// Ctrl+Shift+Z) the latest undo; both ask first.
//
// A keyboard-wedge scanner types the next code while the update button has
// the focus: its characters go to the barcode box, replacing the code there,
// so that the scan ends in a lookup. An Enter or F5 that comes less than
// ScanBurstMs after a lookup has shown its record (typed while it ran, or a
// scanner's second Enter) updates nothing; nobody reads a record that fast.
//
// A database error ends each handler's run in the general error report
// (ReportErrors); the window goes on working.
class TZentorMain : public QWidget
{
    Q_OBJECT

public:
    explicit TZentorMain(QWidget *parent = nullptr);
    ~TZentorMain() override;

    // How long after a lookup an Enter or F5 is taken for part of the scan.
    static constexpr int ScanBurstMs = 250;

    // The window-free lookup; it owns the work query and the copy list.
    LookupSession lookup;
    Query &qrTmp() { return lookup.qrTmp; }
    Query &qrTiaoMa() { return lookup.qrTiaoMa; }
    // Where this window's corrections and take-backs are recorded, and what
    // writes them.
    CorrectionLog corrections;
    CorrectionWriter writer;
    TakeBackRunner takeBacks;

    // Key text and barcode of the record on display; empty when none is.
    const QString &CurBookCode() const { return ::CurBookCode; }
    const QString &CurBarcode() const { return ::CurBarcode; }

    // Creation handler: nothing remembered, the picker on today.
    void FormCreate();
    // Enter in the barcode box presses the find button.
    void edCodeKeyPress(QKeyEvent *event);
    // F2 to F7, on release, from any control of the window.
    void FormKeyUp(int key);
    // Looks the barcode up, then puts the focus on the update button when a
    // record was found.
    void btFindClick();
    // Writes the chosen dates into the record on display, then looks it up
    // again. Looks the box's barcode up instead when it is not the one the
    // record was found with; refuses a date picker whose text is no whole date.
    void btModClick();
    // Looks up the barcode in the box and shows what was found; when nothing
    // was, the display is empty and the focus goes to the barcode box. The
    // display follows the lookup also when it raises an error, which passes on.
    void DoFind();

    // The journal every correction is recorded in: the library database's
    // shared journal where it holds one, the desk's own otherwise. Found and
    // opened when first needed (a correction, an undo, the history window),
    // not before the window shows: asking the database's catalogue kept the
    // window off the screen 1.1 ms longer on PostgreSQL, and done after the
    // first paint its memory counted in the start-up's peak. Throws
    // ZentorError when the database can't be asked.
    Journal &journal();
    // Ctrl+Z: takes back the newest correction (or redo) of this run still
    // to be taken back; older ones are taken back from the history window.
    // Ctrl+Y, Ctrl+Shift+Z (`undos`): takes back the newest undo of this run,
    // which writes its correction's date again. Says so when there is none.
    void takeBackLatest(bool undos);
    // Takes the journal entry `id` back (an undo, or for an undo a redo),
    // always asking first with what would come back, No the default; then
    // says what came back and what was left alone, shows the record and puts
    // the focus in the barcode box. Returns whether it was taken back.
    bool takeBack(qint64 id);
    // F6: the history window.
    void showHistory();

    // Readies what the first lookup would do for the first time, off the
    // screen and without a word of its own: the lookup's statements on the
    // connection (LookupSession::warmUp), the fonts and glyphs of the
    // labels and the grid (WarmUpGlyphs), the looks the style keeps once
    // drawn (the update button with the focus, the barcode box without it,
    // the grid's scroll bar). The first paint has it run once right after
    // it, before a key typed into the window is handled; the window shows
    // and holds the same before and after. Calling it again does no harm.
    void warmUp();
    bool warmedUp() const { return m_warmedUp; }
    // F7: the batch window.
    void showBatch();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The first paint has warmUp() run once, right after it.
    void paintEvent(QPaintEvent *event) override;

private:
    class KeyPreview;

    // Puts the focus in the barcode box with its code selected, so that the
    // next scan or typing replaces it.
    void focusBarcodeBox();
    // Copies the lookup's record values into the five labels, and its key
    // and barcode into CurBookCode and CurBarcode.
    void showRecord();
    // Shows the record on display as the database holds it now, as far as
    // it can be read; errors are let go (the caller reports its own).
    void showAgain();
    DateChoices dateChoices() const;
    // Whether the date picker's text is a whole valid date, the one it holds.
    bool datePickerComplete() const;
    // Says that the picker's text is no whole date; the focus goes back to
    // the picker, its text as it was.
    void explainIncompleteDate();
    bool previewKeyRelease(QObject *receiver, QKeyEvent *event);
    bool previewUndoKey(QObject *receiver, QKeyEvent *event);
    bool updateKeyTooEarly() const;
    void gridKeyPress(const QKeyEvent *key);
    void readCopiesToEnd();
    void readCopiesUpTo(int row);
    // Draws the looks of warmUp() into a small picture of its own.
    void warmUpLooks();

    std::unique_ptr<Ui::TZentorMain> ui;
    QIdentityProxyModel *m_gridColumns = nullptr;
    KeyPreview *m_keyPreview = nullptr;
    bool m_passingKeyOn = false;
    bool m_keepingDateText = false; // while the picker's text is explained
    std::unique_ptr<Journal> m_journal;
    QElapsedTimer m_lookupShown; // since the last lookup ended
    bool m_warmUpQueued = false;
    bool m_warmedUp = false;
};
