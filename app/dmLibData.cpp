/*
 * Opens the database connection during construction, with a splash window up meanwhile. The
 * constructor sets both hooks before LibDB.open(), so that the first can apply the profile and
 * create the window, and the second can remove it. FlashForm only borrows the window that m_flash
 * owns.
 */
#include "app/dmLibData.h"

#include "common/unGlobal.h"
#include "forms/frmFlash.h"
#include "platform/libdb.h"

TFlash *FlashForm = nullptr;

TLibDM::TLibDM(QObject *parent) : QObject(parent), LibDB(QStringLiteral("LibDB"))
{
    setObjectName(QStringLiteral("LibDM"));
    // Stored settings; the profile, when present, replaces alias and login.
    ConfigureLibDbFallback(LibDB);
    LibDB.beforeConnect = [this] {
        LibDBBeforeConnect();
    };
    LibDB.afterConnect = [this] {
        LibDBAfterConnect();
    };
    // The destructor doesn't run when a constructor throws, so FlashForm is cleared here.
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
    ConfigureLibDbFromProfile(LibDB);
    StatusText = ConnectingMessage;
    m_flash = std::make_unique<TFlash>();
    FlashForm = m_flash.get();
    FlashForm->showNow();
}

void TLibDM::LibDBAfterConnect()
{
    // Cleared before the window is destroyed, so FlashForm never dangles.
    FlashForm = nullptr;
    m_flash.reset();
    StatusText = StatusOk;
}
