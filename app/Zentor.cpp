#include "app/Zentor.h"

#include "app/appsetup.h"
#include "app/dmLibData.h"
#include "app/zentorapplication.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/frmDbPara.h"
#include "forms/frmZentorMain.h"
#include "platform/odbclogs.h"

#include <QMessageBox>

Zentor::Zentor() = default;

Zentor::~Zentor()
{
    finish();
}

void Zentor::start()
{
    // Whatever goes wrong, the dialog's own texts tell the user what to check.
    try {
        LibDM = std::make_unique<TLibDM>();
    } catch (...) {
        // The data module (and its splash window) is gone by now.
        LibDM.reset();
        DbPara = std::make_unique<TDbPara>();
        return;
    }
    try {
        if (StatusText == StatusOk)
            ZentorMain = makeMainWindow();
        else
            DbPara = std::make_unique<TDbPara>();
    } catch (...) {
        // The data module and its connection stay until the end of the run.
        ZentorMain.reset();
        DbPara = std::make_unique<TDbPara>();
    }
}

std::unique_ptr<TZentorMain> Zentor::makeMainWindow()
{
    return std::make_unique<TZentorMain>();
}

QWidget *Zentor::mainWindow() const
{
    if (ZentorMain)
        return ZentorMain.get();
    return DbPara.get();
}

void Zentor::finish()
{
    ZentorMain.reset();
    DbPara.reset();
    LibDM.reset();
}

int RunZentor(int argc, char **argv)
{
    StatusText.clear();
    // The program takes no command line: Qt's own options (-style, -reverse,
    // -platform ...) must not reach the application either.
    int appArgc = argc > 0 ? 1 : 0;
    char *appArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QuietOdbcDriverLogs();
    ZentorApplication app(appArgc, appArgv);
    SetUpApplication(app);

    Zentor program;
    try {
        program.start();
    } catch (const std::exception &e) {
        const QString text = dynamic_cast<const ZentorError *>(&e) ? static_cast<const ZentorError &>(e).message()
                                                                   : QString::fromLocal8Bit(e.what());
        QMessageBox::critical(nullptr, ApplicationTitle, text);
        return 1;
    } catch (...) {
        QMessageBox::critical(nullptr, ApplicationTitle, QStringLiteral("The program could not start."));
        return 1;
    }
    QWidget *w = program.mainWindow();
    w->show();
    w->raise();
    w->activateWindow();
    const int rc = app.exec();
    program.finish();
    return rc;
}
