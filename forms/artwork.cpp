#include "forms/artwork.h"

#include "common/zentorerror.h"
#include "platform/iconimage.h"
#include "platform/jpegimage.h"

#include <QFile>
#include <QPixmap>

// The resources are compiled into the static core library; registering them
// explicitly keeps the linker from dropping them.
static void registerResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

QByteArray readResource(const QString &path)
{
    registerResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ZentorError(QStringLiteral("Cannot open resource %1").arg(path));
    return file.readAll();
}

} // namespace

QImage SplashPicture()
{
    return DecodeJpeg(readResource(QStringLiteral(":/splash.jpg")));
}

QImage ProgramIconImage()
{
    return DecodeIcon(readResource(QStringLiteral(":/zentor.ico")), 32);
}

QIcon ZentorIcon()
{
    return QIcon(QPixmap::fromImage(ProgramIconImage()));
}
