#pragma once

#include <QValidator>

#include <functional>

class QKeyEvent;
class QWidget;

// Letters become capitals as they are typed or pasted, and full-width
// letters and digits (a Chinese input method in full-width mode) their ASCII
// selves. Character by character, so the text keeps its length and the
// cursor its place. The barcode boxes of the main and the batch window.
class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override;
    void fixup(QString &input) const override;
};

// Enter or the keypad's Enter, alone: Shift, Ctrl and Alt make it another
// key, in every window.
bool IsEnterKey(const QKeyEvent *event);

// A window's function key, on its release from any of its controls: `act`
// runs with the key, then the control gets the key as usual (and its
// parents when it leaves it unhandled); that delivery is complete, so the
// one the caller's filter interrupted ends here (returns true). A held
// key's repeats, a key of another window, a key while another window's
// message box is open, and the key being passed on (`passingOn`) are left
// alone (returns false).
bool ActOnKeyRelease(QWidget *window, QObject *receiver, QKeyEvent *event, bool &passingOn,
                     const std::function<void(int)> &act);
