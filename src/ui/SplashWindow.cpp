/*
 * Makes the picture once and converts it to premultiplied pixels for painting. The frameless
 * translucent window is shown only after blending is confirmed; otherwise the constructor logs and
 * returns, and the window is never shown. paintEvent copies the stored image unchanged.
 */
#include "ui/SplashWindow.h"

#include "platform/Log.h"
#include "platform/WindowBlending.h"
#include "ui/SplashPicture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

SplashWindow::SplashWindow(const QString& caption, const std::function<bool()>& canBlend)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    TBitmap32 picture = MakeSplashPicture(caption);
    picture_ = picture.Image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(caption);
    setFixedSize(kSplashWidth, kSplashHeight);
    // An empty canBlend falls back to WindowSystemBlends, so a caller or a test can supply its own
    // check.
    if (!(canBlend ? canBlend() : WindowSystemBlends())) {
        qCInfo(lcUi).noquote() << QStringLiteral("the splash stays hidden: the window system (%1) cannot blend "
                                                 "translucent windows (on X11: no compositing manager runs)")
                                      .arg(QGuiApplication::platformName());
        return;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    // Let it reach the screen before the main window's creation keeps the
    // thread busy; input waits until the message loop runs.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SplashWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Source replaces the window's pixels, alpha included, instead of blending over whatever the
    // backing store already held.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, picture_);
}
