/*
 * Links a window's date check boxes to DateChoices in both directions; box i stands for date i of
 * CorrectedDates::All, so the index alone connects them.
 */
#include "forms/datecheckboxes.h"

#include <QCheckBox>

DateCheckBoxes::DateCheckBoxes(QWidget *window)
{
    for (const CorrectedDate &d : CorrectedDates::All) {
        auto *box = window->findChild<QCheckBox *>(QLatin1StringView(d.checkBox));
        // qFatal ends the program, so choices() and show() can index m_boxes unchecked.
        if (!box)
            qFatal("%s has no check box %s for %s", window->metaObject()->className(), d.checkBox, d.column);
        m_boxes << box;
    }
}

DateChoices DateCheckBoxes::choices(bool allCopies) const
{
    DateChoices c;
    for (int i = 0; i < CorrectedDates::Count; ++i)
        c.set(i, m_boxes.at(i)->isChecked());
    c.allCopies = allCopies;
    return c;
}

void DateCheckBoxes::show(const DateChoices &choices) const
{
    for (int i = 0; i < CorrectedDates::Count; ++i)
        m_boxes.at(i)->setChecked(choices.has(i));
}
