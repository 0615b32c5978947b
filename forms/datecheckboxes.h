#pragma once

#include "catalogue/datechoices.h"

#include <QList>

class QCheckBox;
class QWidget;

// The check boxes of the corrected dates in a window (the main window, the
// batch window), found by the object names CorrectedDates::All gives them,
// in its order. A window whose form lacks one is a build fault: it stops
// here rather than write dates nobody chose.
class DateCheckBoxes
{
public:
    explicit DateCheckBoxes(QWidget *window);

    const QList<QCheckBox *> &boxes() const { return m_boxes; }
    // The dates checked, with `allCopies` as given.
    DateChoices choices(bool allCopies) const;
    void show(const DateChoices &choices) const;

private:
    QList<QCheckBox *> m_boxes;
};
