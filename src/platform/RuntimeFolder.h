#pragma once
// The folder a process of this user keeps its runtime files in (lock files,
// Qt's and D-Bus's sockets): $XDG_RUNTIME_DIR when it is set to an absolute
// path, else a private folder in the user's own state folder,
// $XDG_STATE_HOME/pavrin (~/.local/state/pavrin when XDG_STATE_HOME is not
// an absolute path). The state folder lies in the user's home, so no one
// else can make it first, as anyone could make a folder under /tmp.
//
// The fallback folder is made (with its missing parents) mode 0700, and it
// is used only when it is a real folder (no symbolic link) of this user that
// no one else may write into; an own folder that is not mode 0700 is set to
// 0700, as a runtime folder must be.
//
// Threads: PrepareRuntimeFolder runs once at the top of main, before the
// application object and before any other thread exists (it sets an
// environment variable); RuntimeFolder may be called from any thread after
// that.

#include <string>

// The user's state folder of this program: $XDG_STATE_HOME/pavrin or
// ~/.local/state/pavrin. Only the path; nothing is made.
std::string StateFolder();

// The runtime folder, made when it is the fallback and missing; empty (and
// one warning, pavrin.platform) when there is no usable one.
std::string RuntimeFolder();

// Every program's main calls this before it makes its QCoreApplication or
// QApplication: when XDG_RUNTIME_DIR is unset or not absolute it is set to
// the private fallback folder, so that Qt does not warn "XDG_RUNTIME_DIR not
// set" and make a folder of its own under /tmp, and child programs (the
// card-output program started by the handshake) use the same folder. False
// when no usable folder could be had (then the variable stays as it was).
bool PrepareRuntimeFolder();
