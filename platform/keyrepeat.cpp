/*
 * Sets the XKB per-client flag for detectable auto-repeat on Qt's own X11 connection, so it needs
 * the application object to exist and otherwise returns without effect.
 */
#include "platform/keyrepeat.h"

#include <QGuiApplication>

#if defined(ZENTOR_HAVE_XCB_XKB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
// xkb.h names a struct member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <cstdlib>
#endif

void EnableDetectableKeyRepeat()
{
#if defined(ZENTOR_HAVE_XCB_XKB)
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *c = x11->connection();
    // XKB must be negotiated before its other requests. Waiting for the reply completes that; its
    // content is not used.
    free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
                                     nullptr));
    free(xcb_xkb_per_client_flags_reply(
        c,
        xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
#endif
}
