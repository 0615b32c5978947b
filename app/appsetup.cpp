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
    ReadTimeZoneOnce();
    QApplication::setApplicationName(QStringLiteral("zentor"));
    app.setProperty("applicationTitle", ApplicationTitle);
    // The window class ("zentor") matches the desktop entry zentor.desktop,
    // whose name is the program's title, so a desktop's task list shows the
    // title whichever window runs. No display name is set: Qt would append it
    // to every other window's caption ("设置数据库【Lib】连接参数 — ..."), and
    // each window keeps its own caption exactly.
    QGuiApplication::setDesktopFileName(QStringLiteral("zentor"));
    InstallFontSubstitutes();
    EnableDetectableKeyRepeat();
    // The interface is Chinese whatever the system's language.
    auto *qtTranslations = new QTranslator(&app);
#ifdef Q_OS_WIN
    // The Windows program folder holds Qt's translation beside the program.
    const QString qtTranslationsDir = QCoreApplication::applicationDirPath();
#else
    const QString qtTranslationsDir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
    if (qtTranslations->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                             qtTranslationsDir))
        QCoreApplication::installTranslator(qtTranslations);
    try {
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(ProgramIconImage())));
    } catch (const ZentorError &) {
        // A damaged icon resource leaves the platform's default icon.
    }
}
