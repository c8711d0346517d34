#pragma once
// TLogoForm: the program's one main window. For now the shell the start-up
// needs: the window itself, shown when it is made, and its message filter,
// which answers a second instance's "PavrinLogo" by restoring the window
// and bringing it to the front.
//
// The module's registered message numbers: InstanceMessage ("PavrinLogo")
// is set by the program body before the window is made; GPIMessageNumber
// ("GPIMessage") by RegisterGPIMessage, one of the module start-ups. Both
// are written once on the main thread before the window exists and only
// read afterwards, there.
//
// Threads: main thread only.

#include "platform/WindowMessages.h"

#include <memory>

#include <QMainWindow>

extern unsigned InstanceMessage;
extern unsigned GPIMessageNumber;

// Registers "GPIMessage" and keeps its number in GPIMessageNumber.
void RegisterGPIMessage();

class TLogoForm : public QMainWindow {
public:
    TLogoForm();
    ~TLogoForm() override;

    // Out of the minimised state when it is in it, then to the front.
    void RestoreAndRaise();

private:
    // The application's message filter (installed at the end of creation,
    // so a message that comes while the window is made is not acted upon).
    void AppMessage(const WindowMessage& message);

    std::unique_ptr<WindowMessageFilter> filter_;
};

// The main window when it exists, else null.
TLogoForm* ExistingLogoForm();
