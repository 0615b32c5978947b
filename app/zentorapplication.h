#pragma once

#include <QApplication>

// The application object. The handlers report their own errors at their edge
// (ReportErrors); an error that escapes one all the same ends up here as a
// last resort and is shown in the general error report; the event loop then
// goes on.
class ZentorApplication : public QApplication
{
    Q_OBJECT
public:
    ZentorApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // How many errors reached this last resort in the run: none should.
    static int lastResortReports() { return s_lastResortReports; }

private:
    static inline int s_lastResortReports = 0;
};
