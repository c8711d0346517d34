#include "support/VirtualDisplay.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <unistd.h>

#include <QStandardPaths>

#include <xcb/xcb.h>

namespace {

xcb_screen_t* FirstScreen(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

}  // namespace

VirtualDisplay::VirtualDisplay()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return;
    // -displayfd 1: the display number goes to standard output once the
    // server takes connections.
    server_ = std::make_unique<LoggedProcess>(
        "Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    if (!server_->Started()) return;
    for (int waited = 0; waited < 20000 && server_->Running(); waited += 10) {
        // Its warnings share the file: the number is the line of digits alone.
        std::istringstream lines(server_->Output());
        for (std::string line; std::getline(lines, line) && name_.empty();)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && !lines.eof())
                name_ = ":" + line;
        if (!name_.empty()) break;
        ::usleep(10000);
    }
    if (name_.empty()) return;
    xcb_connection_t* c = xcb_connect(name_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
}

VirtualDisplay::~VirtualDisplay()
{
    if (connection_) xcb_disconnect(connection_);
    if (server_) server_->Stop(SIGTERM);
}

std::string VirtualDisplay::Why() const
{
    if (!server_) return "no Xvfb on PATH (scripts/install-deps installs it)";
    return "Xvfb did not start: " + server_->Output();
}

QImage VirtualDisplay::Grab(const QRect& area) const
{
    if (!connection_ || area.isEmpty()) return {};
    xcb_screen_t* screen = FirstScreen(connection_);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, std::int16_t(area.x()),
                      std::int16_t(area.y()), std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u),
        nullptr);
    if (!reply) return {};
    QImage image;
    // Depth 24 at 32 bits a pixel, little-endian: the bytes B, G, R, unused.
    if (reply->depth == 24 && xcb_get_image_data_length(reply) == area.width() * area.height() * 4) {
        image = QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32)
                    .copy();
    }
    std::free(reply);
    return image;
}

bool VirtualDisplay::PlayCompositor(bool running)
{
    if (!connection_) return false;
    xcb_screen_t* screen = FirstScreen(connection_);
    if (running && compositorWindow_ == 0) {
        compositorWindow_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, compositorWindow_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection_, compositorWindow_, Atom(connection_, "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    } else if (!running && compositorWindow_ != 0) {
        xcb_destroy_window(connection_, compositorWindow_);   // gives up the selection
        compositorWindow_ = 0;
    }
    // A round trip, so the server has done it before anyone asks.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return true;
}
