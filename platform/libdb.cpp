/*
 * Copies an alias and login into a Database, from build constants or from the stored profile; the
 * fallback must run first, since both write the same settings.
 */
#include "platform/libdb.h"

#include "buildsettings.h"
#include "platform/connectionprofile.h"
#include "platform/database.h"

void ConfigureLibDbFallback(Database &db)
{
    db.setAliasName(QString::fromUtf8(BuildSettings::DefaultAlias));
    db.setLogin(QString::fromUtf8(BuildSettings::DefaultUser), QString::fromUtf8(BuildSettings::DefaultPassword));
}

bool ConfigureLibDbFromProfile(Database &db)
{
    // Loaded into a local, so failure precedes any setter.
    ConnectionProfile profile;
    if (!ConnectionProfile::load(profile))
        return false;
    db.setAliasName(profile.dataSource);
    db.setLogin(profile.userName, profile.password);
    return true;
}
