/*
 * Turns barcode text into ASCII capitals as it is entered, and tells windows which Enter and
 * function keys to act on.
 */
#include "forms/barcodeinput.h"

#include "common/unGlobal.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScopedValueRollback>
#include <QWidget>

QValidator::State UpperCaseValidator::validate(QString &input, int &) const
{
    fixup(input);
    return Acceptable;
}

void UpperCaseValidator::fixup(QString &input) const
{
    // Folding comes first, so a full-width ａ becomes a and then A.
    input = FoldFullWidth(input);
    for (QChar &c : input)
        c = c.toUpper();
}

bool IsEnterKey(const QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // KeypadModifier is not tested, so the keypad's Enter passes.
    return !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool ActOnKeyRelease(QWidget *window, QObject *receiver, QKeyEvent *event, bool &passingOn,
                     const std::function<void(int)> &act)
{
    // A held key repeats its press and release; it acts once, on the real release.
    if (passingOn || event->isAutoRepeat())
        return false;
    if (!receiver->isWidgetType() || static_cast<QWidget *>(receiver)->window() != window)
        return false;
    // While a message box is open, its keys are its own.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window)
        return false;
    // Acting on the key may destroy the control, so a guarded pointer is kept.
    QPointer<QWidget> control(static_cast<QWidget *>(receiver));
    act(event->key());
    if (control) {
        // sendEvent runs the caller's filter again; the flag makes it let this delivery through.
        const QScopedValueRollback passing(passingOn, true);
        QCoreApplication::sendEvent(control, event);
    }
    event->accept();
    return true;
}
