#include "app/Zentor.h"

#include "app/appsetup.h"
#include "app/dmLibData.h"
#include "app/zentorapplication.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/frmDbPara.h"
#include "forms/frmZentorMain.h"

#include <QMessageBox>

Zentor::Zentor() = default;

Zentor::~Zentor()
{
    finish();
}

void Zentor::start()
{
    try {
        LibDM = std::make_unique<TLibDM>();
        if (StatusText == StatusOk)
            ZentorMain = std::make_unique<TZentorMain>();
        else
            DbPara = std::make_unique<TDbPara>();
    } catch (...) {
        // Whatever went wrong, the dialog's own texts tell the user what to
        // check; the data module (and its splash window) is gone by now.
        ZentorMain.reset();
        LibDM.reset();
        DbPara = std::make_unique<TDbPara>();
    }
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
    ZentorApplication app(argc, argv);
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
