#pragma once

#include "platform/database.h"

#include <QObject>
#include <memory>

class TFlash;

// The splash window while the connection is being opened; empty otherwise.
extern TFlash *FlashForm;

// The data module: holds the program's one database connection, "LibDB",
// which it opens while it is being created. Creation fails (throws) when the
// profile can't be read or the connection can't be opened.
class TLibDM : public QObject
{
    Q_OBJECT
public:
    explicit TLibDM(QObject *parent = nullptr);
    ~TLibDM() override;

    Database LibDB;

    // Reads the profile, applies alias and login, shows the splash window.
    void LibDBBeforeConnect();
    // Removes the splash window and records that the connection is open.
    void LibDBAfterConnect();

private:
    std::unique_ptr<TFlash> m_flash;
};
