#pragma once

#include <QString>

class QWidget;

// The general error report: a modal box captioned with the application title,
// with the error icon, an OK button and the error's message. A full stop is
// appended when the message is not empty and its last character sorts after
// "." in byte order (so "Failed to create key SOFTWARE\QuorvanSoft" gains one, while
// "Invalid data type for 'X'" and "...failed." do not).
QString ErrorReportText(const QString &message);
void ShowErrorReport(const QString &message, QWidget *parent = nullptr);
