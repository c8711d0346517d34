#pragma once
// An X display of the test's own: Xvfb at 1920 x 1080 x 24 on a display
// number that Xvfb picks itself (-displayfd, so tests running side by side
// never meet), no TCP, no window manager and no compositing manager. Ready
// once the constructor returns; ended when the object goes. Without Xvfb
// (or when it does not start) Ok() is false: the caller asks
// session::Require, so CI fails and elsewhere the test skips.
//
// The test's own connection can grab what the screen shows and can play a
// compositing manager: owning _NET_WM_CM_S0 is what says one runs.
//
// Threads: the test's thread.

#include "support/LoggedProcess.h"

#include <memory>
#include <string>

#include <QImage>
#include <QRect>

struct xcb_connection_t;

class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool Ok() const { return connection_ != nullptr; }
    const std::string& Name() const { return name_; }   // ":N"
    std::string Why() const;                            // what went wrong, when not Ok

    // What the screen shows in area (opaque RGB32); null when it cannot be read.
    QImage Grab(const QRect& area) const;

    // Takes (true) or gives up (false) _NET_WM_CM_S0 on the test's
    // connection, as a compositing manager does when it starts and ends.
    bool PlayCompositor(bool running);

private:
    std::unique_ptr<LoggedProcess> server_;
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t compositorWindow_ = 0;
};
