#include "platform/odbclogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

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
    // One folder of the user's own (in the home folder, where no one else
    // can put a driver registration of theirs), written afresh at each start:
    // the same content for each process of the user, each file replaced whole.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return;
    const QString dir = cache + QStringLiteral("/zentor/odbc");
    if (!QDir().mkpath(dir))
        return;
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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
