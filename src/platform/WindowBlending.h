#pragma once
// Can the window system show a window with per-pixel alpha, blended over
// what lies under it? Only then is a translucent window (the splash) worth
// showing; where it cannot, such a window shows its translucent parts as an
// opaque box.
//
// WindowSystemBlends asks the running application's window system:
// - X11 (Qt's "xcb"): yes when a compositing manager runs, that is when some
//   client owns the selection _NET_WM_CM_S<n> of the application's X screen
//   n (the screen of DISPLAY, 0 when that names none);
// - "offscreen" and Wayland: yes (everything there is composited);
// - anything else (linuxfb, eglfs, vnc, minimal): no.
// CompositorOwnsSelection is the X11 question on a connection of the
// caller's own.
//
// Threads: the application object's thread (WindowSystemBlends);
// CompositorOwnsSelection on the connection's thread.

struct xcb_connection_t;

bool WindowSystemBlends();

bool CompositorOwnsSelection(xcb_connection_t* connection, int screen);
