#pragma once

#include <QApplication>

// The application object. Every error that escapes an event handler ends up
// here and is shown in the general error report; the event loop then goes on.
class ZentorApplication : public QApplication
{
    Q_OBJECT
public:
    ZentorApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
