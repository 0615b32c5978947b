#include "app/appsetup.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/artwork.h"
#include "forms/fonts.h"
#include "platform/keyrepeat.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>

void SetUpApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("zentor"));
    app.setProperty("applicationTitle", ApplicationTitle);
    InstallFontSubstitutes();
    EnableDetectableKeyRepeat();
    // The interface is Chinese whatever the system's language.
    auto *qtTranslations = new QTranslator(&app);
    if (qtTranslations->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTranslations);
    try {
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(ProgramIconImage())));
    } catch (const ZentorError &) {
        // A damaged icon resource leaves the platform's default icon.
    }
}
