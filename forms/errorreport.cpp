/*
 * Shows an error message in a modal critical box, over the active window when the caller names no
 * parent.
 */
#include "forms/errorreport.h"

#include "common/unGlobal.h"

#include <QApplication>
#include <QMessageBox>

void ShowErrorReport(const QString &message, QWidget *parent)
{
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Critical, ApplicationTitle, ErrorReportText(message), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ErrorReport"));
    box.exec();
}
