#pragma once

#include "common/unGlobal.h"
#include "common/zentorerror.h"

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// The general error report: a modal box captioned with the application title,
// with the error icon, an OK button and the error's message as ErrorReportText
// gives it.
void ShowErrorReport(const QString &message, QWidget *parent = nullptr);

// Runs the body of one of our event handlers or slots and hands an error it
// raises to the general error report there, at the handler's edge: no error
// travels through Qt's signal and event code. The window then goes on with
// the next event.
template <typename Body>
void ReportErrors(Body &&body)
{
    try {
        std::forward<Body>(body)();
    } catch (const ZentorError &e) {
        ShowErrorReport(e.message());
    } catch (const std::exception &e) {
        ShowErrorReport(QString::fromLocal8Bit(e.what()));
    }
}
