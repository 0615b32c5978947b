#include "forms/barcodeinput.h"

#include "common/unGlobal.h"

#include <QKeyEvent>

QValidator::State UpperCaseValidator::validate(QString &input, int &) const
{
    fixup(input);
    return Acceptable;
}

void UpperCaseValidator::fixup(QString &input) const
{
    input = FoldFullWidth(input);
    for (QChar &c : input)
        c = c.toUpper();
}

bool IsEnterKey(const QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    return !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}
