// The helpers every command group of zentor-admin uses.

#include "admin/admin.h"

#include "catalogue/journal.h"
#include "catalogue/sharedjournal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/connectionprofile.h"
#include "platform/database.h"
#include "platform/libdb.h"
#include "platform/registry.h"

#include <QFile>
#include <QFileInfo>

namespace Admin {

// One stream for the whole program, made on first use. It buffers, so text must be flushed before
// something else writes to standard output, as the CSV listing does.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

int usage(const QString &message)
{
    err() << "zentor-admin: " << message << "\n"
          << "Try 'zentor-admin --help'.\n";
    err().flush();
    return Usage;
}

int fail(const QString &message)
{
    err() << "zentor-admin: " << message << "\n";
    err().flush();
    return Failure;
}

// An empty hive path means that the profile is in the registry itself, so the key is named instead
// of a file.
QString profileLocation()
{
    const QString hive = Registry::hivePath();
    if (hive.isEmpty())
        return QStringLiteral("HKEY_LOCAL_MACHINE\\") + ProfileKeyPath();
    return hive;
}

// failedValue matters just for a Conversion error; left empty, the text speaks of "USERNAME or
// PASSWORD". A General error is passed on with its message unchanged.
QString describe(const ZentorError &e, const QString &failedValue)
{
    switch (e.kind()) {
    case ZentorError::Kind::Conversion:
        // The message would quote the stored digits; they are the login in a
        // reversible form, so only the value's name is given.
        return QStringLiteral("profile %1: the value %2 is not in the stored login form")
            .arg(profileLocation(), failedValue.isEmpty() ? QStringLiteral("USERNAME or PASSWORD") : failedValue);
    case ZentorError::Kind::Registry:
        return QStringLiteral("profile %1: %2").arg(profileLocation(), e.message());
    case ZentorError::Kind::Database:
        return QStringLiteral("database: %1").arg(e.message());
    case ZentorError::Kind::General:
        break;
    }
    return e.message();
}

// A hive file that exists but can't be read is no profile to the program;
// the administrator is told instead.
bool profileFileReadable(QString *why)
{
    const QString hive = Registry::hivePath();
    // A profile that doesn't exist isn't an error: the program then connects with the fallback.
    // *why is written only when the result is false.
    if (hive.isEmpty() || !QFileInfo::exists(hive))
        return true;
    QFile f(hive);
    if (QFileInfo(hive).isDir() || !f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the profile %1: %2")
                   .arg(hive, QFileInfo(hive).isDir() ? QStringLiteral("it is a folder") : f.errorString());
        return false;
    }
    // The program reads nothing of a larger file and connects with the
    // build's fallback instead.
    if (f.size() > Registry::maxFileBytes()) {
        *why = QStringLiteral("cannot read the profile %1: it is %2 bytes, larger than the %3 bytes the program reads "
                              "(it would connect with the build's fallback); remove or shorten it")
                   .arg(hive)
                   .arg(f.size())
                   .arg(Registry::maxFileBytes());
        return false;
    }
    return true;
}

// The fallback is set now and the profile is applied by the hook just before connecting, so what
// the profile holds replaces the fallback and the rest of it stays. The hook refers to db, which
// also stores it.
void ConnectLikeTheProgram(Database &db)
{
    ConfigureLibDbFallback(db);
    db.beforeConnect = [&db] {
        ConfigureLibDbFromProfile(db);
    };
}

// Leaves db open unless a file was given and no database is needed, or the database couldn't be
// reached. A shared journal works through the connection named LibDB, so callers declare db before
// the journal and keep it for as long as the journal is used.
std::unique_ptr<Journal> journalInUse(Database &db, const QString &path, bool fileGiven, bool needDatabase)
{
    if (!fileGiven) {
        ConnectLikeTheProgram(db);
        try {
            db.open();
        } catch (const ZentorError &e) {
            // A fallback on this user's file is allowed only when the database can't be reached. A
            // profile error is thrown on even if needDatabase is false, since it doesn't tell
            // which journal the program would use.
            if (needDatabase || e.kind() != ZentorError::Kind::Database)
                throw;
            err() << "zentor-admin: the database can't be reached (" << e.message().simplified()
                  << "); this desk's journal: " << path << "\n";
            err().flush();
            return std::make_unique<LocalJournal>(path);
        }
        std::unique_ptr<Journal> j = JournalFor(QStringLiteral("LibDB"), path);
        err() << "zentor-admin: journal: " << (j->isShared() ? QStringLiteral("shared, ") : QString()) << j->location()
              << "\n";
        err().flush();
        return j;
    }
    if (needDatabase) {
        ConnectLikeTheProgram(db);
        db.open();
    }
    return std::make_unique<LocalJournal>(path);
}

} // namespace Admin
