#pragma once

#include "common/unGlobal.h"

#include <QString>

class QWidget;

// The general error report: a modal box captioned with the application title,
// with the error icon, an OK button and the error's message as ErrorReportText
// gives it.
void ShowErrorReport(const QString &message, QWidget *parent = nullptr);
