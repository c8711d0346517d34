#include "ui/LogoForm.h"

#include "platform/Log.h"

#include <QApplication>

unsigned InstanceMessage = 0;
unsigned GPIMessageNumber = 0;

void RegisterGPIMessage()
{
    GPIMessageNumber = RegisterWindowMessage(QStringLiteral("GPIMessage"));
}

TLogoForm::TLogoForm()
{
    setWindowTitle(QStringLiteral("Pavrin Logo.  "));
    resize(687, 604);
    show();
    filter_ = std::make_unique<WindowMessageFilter>();
    filter_->OnMessage = [this](const WindowMessage& m) { AppMessage(m); };
    qCInfo(lcUi) << "main window shown";
}

TLogoForm::~TLogoForm() = default;

void TLogoForm::RestoreAndRaise()
{
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void TLogoForm::AppMessage(const WindowMessage& m)
{
    if (m.message == InstanceMessage) {
        RestoreAndRaise();
        qCInfo(lcUi) << "another start (process" << m.senderPid << ") brought the main window to the front";
    } else if (m.message == GPIMessageNumber) {
        qCDebug(lcUi) << "GPI message: command" << (m.wParam >> 16) << "input" << (m.wParam & 0xFFFF) << "time"
                      << m.time;
    }
}

TLogoForm* ExistingLogoForm()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TLogoForm*>(window)) return form;
    return nullptr;
}
