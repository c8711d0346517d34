#pragma once
// The splash window: a frameless, translucent 500 x 300 window in the middle
// of the screen that shows the splash picture (SplashPicture.h) while the
// main window is made. Shown by its constructor, drawn from the one picture
// made there (no progress, never changed), closed by destroying it. An
// ordinary window, not kept on top: the main window comes in front of it.
//
// It is shown only where the window system blends it over what lies under
// it (canBlend, by default WindowSystemBlends, WindowBlending.h: on X11 a
// compositing manager runs). Elsewhere its translucent parts would show as
// an opaque black box: the window then stays hidden, one log line says why,
// and the start goes on.
//
// Threads: main thread only.

#include <functional>

#include <QImage>
#include <QWidget>

class SplashWindow : public QWidget {
public:
    explicit SplashWindow(const QString& caption, const std::function<bool()>& canBlend = {});

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;   // premultiplied, ready to paint
};
