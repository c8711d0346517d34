#include "platform/WindowBlending.h"

#include "platform/Log.h"

#include <cstdlib>
#include <memory>

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace {

// The X screen the application runs on, as DISPLAY names it.
int DefaultXScreen()
{
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) return 0;
    std::free(host);
    return screen;
}

}  // namespace

bool CompositorOwnsSelection(xcb_connection_t* connection, int screen)
{
    if (connection == nullptr || xcb_connection_has_error(connection)) return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const auto free = [](void* reply) { std::free(reply); };
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.constData()),
                              nullptr),
        free);
    if (!atom) return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), free);
    return owner && owner->owner != XCB_NONE;
}

bool WindowSystemBlends()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("wayland"))) return true;
    if (platform != QLatin1String("xcb")) return false;
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr) {
        qCWarning(lcPlatform) << "the X11 connection of the application cannot be reached";
        return false;
    }
    return CompositorOwnsSelection(x11->connection(), DefaultXScreen());
}
