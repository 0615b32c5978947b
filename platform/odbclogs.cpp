#include "platform/odbclogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QStringList>

#include <memory>

namespace {

bool isPsqlOdbc(const QString &driver)
{
    return QFileInfo(driver.trimmed()).fileName().startsWith(QLatin1String("psqlodbc"), Qt::CaseInsensitive);
}

} // namespace

QString OdbcInstWithoutDriverLogs(const QString &odbcinst, bool *changed)
{
    *changed = false;
    static const QRegularExpression sectionLine(QStringLiteral("^\\s*\\[(.*)\\]\\s*$"));
    static const QRegularExpression keyLine(QStringLiteral("^\\s*([^=;#]+?)\\s*=\\s*(.*?)\\s*$"));
    const QStringList lines = odbcinst.split(QLatin1Char('\n'));

    // Which sections register psqlODBC.
    QList<bool> psql;
    int section = -1;
    for (const QString &line : lines) {
        if (sectionLine.match(line).hasMatch()) {
            psql << false;
            ++section;
            continue;
        }
        const QRegularExpressionMatch key = keyLine.match(line);
        if (section >= 0 && key.hasMatch() && key.captured(1).compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0
            && isPsqlOdbc(key.captured(2)))
            psql[section] = true;
    }

    QStringList out;
    section = -1;
    // A setting a section lacks is off to the driver: only those there are
    // turned off.
    for (const QString &line : lines) {
        if (sectionLine.match(line).hasMatch()) {
            ++section;
            out << line;
            continue;
        }
        const QRegularExpressionMatch key = keyLine.match(line);
        if (section >= 0 && psql.at(section) && key.hasMatch()) {
            const QString name = key.captured(1);
            const bool commLog = name.compare(QLatin1String("CommLog"), Qt::CaseInsensitive) == 0;
            const bool debug = name.compare(QLatin1String("Debug"), Qt::CaseInsensitive) == 0;
            if (commLog || debug) {
                bool number = false;
                const int value = key.captured(2).toInt(&number);
                if (!number || value != 0) {
                    *changed = true;
                    out << name + QStringLiteral("=0");
                    continue;
                }
            }
        }
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

void QuietOdbcDriverLogs()
{
#ifdef Q_OS_UNIX
    if (!qEnvironmentVariableIsEmpty("ODBCSYSINI") || !qEnvironmentVariableIsEmpty("ODBCINSTINI"))
        return;
    // Without a home folder there is no folder of the user's own to put the
    // copy in (Qt would fall back on the root folder).
    if (qEnvironmentVariableIsEmpty("HOME"))
        return;
    // Debian's unixODBC keeps its system files in /etc.
    const QString system = QStringLiteral("/etc");
    QFile inst(system + QStringLiteral("/odbcinst.ini"));
    if (!inst.open(QIODevice::ReadOnly))
        return;
    bool changed = false;
    const QString quiet = OdbcInstWithoutDriverLogs(QString::fromUtf8(inst.read(4 * 1024 * 1024)), &changed);
    if (!changed)
        return;
    QByteArray dsns;
    QFile odbc(system + QStringLiteral("/odbc.ini"));
    if (odbc.exists()) {
        if (!odbc.open(QIODevice::ReadOnly))
            return; // the system data sources must stay as they are: leave it all alone
        dsns = odbc.read(4 * 1024 * 1024);
    }
    // A folder of this process's own, made anew (mkdtemp: no one else's
    // files can be in it) in the user's runtime folder, else the temporary
    // one, and removed when the process ends: nothing is left behind.
    static const std::unique_ptr<QTemporaryDir> folder = [] {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString base = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
        return std::make_unique<QTemporaryDir>(base + QStringLiteral("/zentor-odbc-XXXXXX"));
    }();
    if (!folder->isValid())
        return;
    const QString dir = folder->path();
    auto write = [](const QString &path, const QByteArray &bytes) {
        QSaveFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
    };
    if (!write(dir + QStringLiteral("/odbc.ini"), dsns)
        || !write(dir + QStringLiteral("/odbcinst.ini"), quiet.toUtf8()))
        return;
    qputenv("ODBCSYSINI", QFile::encodeName(dir));
#endif
}
