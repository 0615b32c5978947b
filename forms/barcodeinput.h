#pragma once

#include <QValidator>

class QKeyEvent;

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
