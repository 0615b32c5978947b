/*
 * Wraps Qt's event delivery so that a ZentorError or std::exception leaving a handler is counted
 * and shown; other exception types pass through.
 */
#include "app/zentorapplication.h"

#include "common/zentorerror.h"
#include "forms/errorreport.h"

ZentorApplication::ZentorApplication(int &argc, char **argv) : QApplication(argc, argv)
{}

bool ZentorApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const ZentorError &e) {
        ++s_lastResortReports;
        ShowErrorReport(e.message());
    } catch (const std::exception &e) {
        ++s_lastResortReports;
        ShowErrorReport(QString::fromLocal8Bit(e.what()));
    }
    // After an error the event counts as unhandled.
    return false;
}
