#include "app/dmLibData.h"

#include "buildsettings.h"
#include "common/unGlobal.h"
#include "forms/frmFlash.h"
#include "platform/registry.h"

TFlash *FlashForm = nullptr;

TLibDM::TLibDM(QObject *parent)
    : QObject(parent), LibDB(QStringLiteral("LibDB"))
{
    setObjectName(QStringLiteral("LibDM"));
    // Stored settings; the profile, when present, replaces alias and login.
    LibDB.setAliasName(QString::fromUtf8(BuildSettings::DefaultAlias));
    LibDB.setParams({QStringLiteral("USER NAME=") + QString::fromUtf8(BuildSettings::DefaultUser),
                     QStringLiteral("PASSWORD=") + QString::fromUtf8(BuildSettings::DefaultPassword)});
    LibDB.setLoginPrompt(false);
    LibDB.beforeConnect = [this] { LibDBBeforeConnect(); };
    LibDB.afterConnect = [this] { LibDBAfterConnect(); };
    try {
        LibDB.open();
    } catch (...) {
        // A failed creation takes the splash window with it.
        FlashForm = nullptr;
        m_flash.reset();
        throw;
    }
}

TLibDM::~TLibDM()
{
    LibDB.close();
    FlashForm = nullptr;
    m_flash.reset();
}

void TLibDM::LibDBBeforeConnect()
{
    {
        Registry reg(Registry::Access::Read);
        const QString key = ProfileKeyPath();
        if (reg.keyExists(key)) {
            reg.openKeyReadOnly(key);
            LibDB.setAliasName(TrimText(reg.readString(QStringLiteral("ODBCNAME"))));
            LibDB.params().clear();
            LibDB.params().append(QStringLiteral("USER NAME=")
                                  + DecodeLoginText(TrimText(reg.readString(QStringLiteral("USERNAME")))));
            LibDB.params().append(QStringLiteral("PASSWORD=")
                                  + DecodeLoginText(TrimText(reg.readString(QStringLiteral("PASSWORD")))));
            reg.closeKey();
        }
    }
    StatusText = ConnectingMessage;
    m_flash = std::make_unique<TFlash>();
    FlashForm = m_flash.get();
    FlashForm->showNow();
}

void TLibDM::LibDBAfterConnect()
{
    FlashForm = nullptr;
    m_flash.reset();
    StatusText = StatusOk;
}
