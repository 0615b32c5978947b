#include "app/Zentor.h"

#include "app/dmLibData.h"
#include "app/zentorapplication.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/artwork.h"
#include "forms/fonts.h"
#include "forms/frmDbPara.h"
#include "forms/frmZentorMain.h"
#include "platform/keyrepeat.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QPixmap>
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
    QApplication::setApplicationName(QStringLiteral("zentor"));
    app.setProperty("applicationTitle", ApplicationTitle);
    InstallFontSubstitutes();
    EnableDetectableKeyRepeat();
    // The interface is Chinese whatever the system's language: the standard
    // buttons of the message boxes read 是/否/确定, not Yes/No/OK.
    QTranslator qtTranslations;
    if (qtTranslations.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTranslations);
    try {
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(ProgramIconImage())));
    } catch (const ZentorError &) {
        // A damaged icon resource leaves the platform's default icon.
    }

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
