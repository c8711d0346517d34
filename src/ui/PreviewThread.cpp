#include "ui/PreviewThread.h"

#include "platform/DesignFont.h"
#include "platform/Log.h"
#include "platform/UiInvoker.h"
#include "ui/ColorImage.h"
#include "ui/ColorPixels.h"
#include "ui/SelectColor.h"

#include <chrono>
#include <system_error>

#include <pthread.h>

#include <QCheckBox>
#include <QPainter>

namespace {

constexpr std::chrono::milliseconds kPollPause{1};

// The byte of a raw colour value (R + G * 2^8 + B * 2^16 + A * 2^24) that
// holds the component.
constexpr std::uint32_t ComponentByte(std::uint32_t value, int component)
{
    return (value >> (8 * component)) & 0xFFu;
}

}  // namespace

Prev::Prev(TColorForm& form)
    : Form(form), invoker_(UiInvoker::Shared()), pattern_(*form.AlphaPattern), preview_(kPreviewWidth, kPreviewHeight),
      strip_(kStripWidth, kStripHeight), palette_(kPaletteSize, kPaletteSize)
{
    try {
        thread_ = std::thread([this] { Execute(); });
        pthread_setname_np(thread_.native_handle(), "colour-preview");
    } catch (const std::system_error& e) {
        // The dialog still works; its pictures stay as they are.
        qCWarning(lcUi) << "the colour picker's preview thread did not start:" << e.what();
        ended_.store(true, std::memory_order_release);
    }
}

Prev::~Prev()
{
    stop_.store(true, std::memory_order_release);
    // A call the thread has pending now is served, so this cannot block.
    invoker_.ServeUntil([this] { return ended_.load(std::memory_order_acquire); });
    if (thread_.joinable()) thread_.join();
}

void Prev::Execute()
{
    while (!stop_.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(kPollPause);
        if (stop_.load(std::memory_order_acquire) || !Poll()) break;
    }
    ended_.store(true, std::memory_order_release);
    invoker_.Wake();
}

void Prev::Changed()
{
    changes_.fetch_add(1, std::memory_order_release);
}

bool Prev::Poll()
{
    // Unchanged since the last snapshot: it would give the same values and
    // no request, so nothing would be drawn.
    const std::uint32_t changes = changes_.load(std::memory_order_acquire);
    if (changes == seen_) return true;
    seen_ = changes;
    TPickerSnapshot s;
    if (!invoker_.Invoke([&] { s = Form.TakeSnapshot(); })) return false;

    if (s.currentIsTop) {
        ShownTop.SetRGBA(s.r, s.g, s.b, s.a);
        ShownBottom.SetValue(s.bottom);
    } else {
        ShownTop.SetValue(s.top);
        ShownBottom.SetRGBA(s.r, s.g, s.b, s.a);
    }
    if (s.mono) ShownBottom.Assign(ShownTop);
    const std::uint32_t top = ShownTop.GetValue(), bottom = ShownBottom.GetValue();
    if (top == LastTop && bottom == LastBottom && !s.force) return true;

    const bool alphaPressed = s.pressed == ccAlpha;
    // The preview shows no alpha: with A pressed it is left alone when only
    // the alpha bytes changed.
    const bool colourChanged = ((top ^ LastTop) | (bottom ^ LastBottom)) & kRgbMask;
    if (s.force || !alphaPressed || colourChanged) {
        FillPreview(preview_, ShownTop, ShownBottom);
        if (!invoker_.Invoke([this] { ShowPreview(); })) return false;
    }

    if (!alphaPressed
        && (s.force || ComponentByte(top, s.pressed) != ComponentByte(LastTop, s.pressed)
            || ComponentByte(bottom, s.pressed) != ComponentByte(LastBottom, s.pressed))) {
        const std::uint8_t value = s.pressed == ccRed ? s.r : s.pressed == ccGreen ? s.g : s.b;
        CreateRGB(s.pressed, palette_, value);
        if (!invoker_.Invoke([this] { ShowPalette(false); })) return false;
    }

    LastTop = top;
    LastBottom = bottom;

    FillStrip(strip_, s.pressed, s.r, s.g, s.b);
    if (!invoker_.Invoke([this] { ShowStrip(); })) return false;

    if (alphaPressed) {
        if (s.force && !invoker_.Invoke([this] { FillAlphaPalette(); })) return false;
        ComposeAlphaView(alphaView_, pattern_, ShownTop, ShownBottom);
        if (!invoker_.Invoke([this] { ShowPalette(true); })) return false;
    }
    return true;
}

void Prev::ShowPreview()
{
    // The computed picture becomes the image's (whole, same size); the old
    // one comes back to be computed over.
    TColorImage& image = *Form.ImagePreview;
    image.Bitmap().Swap(preview_);
    if (!Form.Mono->isHidden()) {
        QImage shown = image.ShownImage();
        QPainter painter(&shown);
        painter.setFont(DesignFont(kDesignFace, 8, true));
        const auto draw = [&](int x, int y, const QColor& colour) {
            painter.setPen(colour);
            painter.drawText(QRect(x, y, shown.width(), shown.height()), Qt::AlignLeft | Qt::AlignTop,
                             Form.LabelText);
        };
        draw(Form.LabelX + 1, Form.LabelY + 1, Qt::black);
        draw(Form.LabelX, Form.LabelY, Qt::white);
    }
    image.update();
}

void Prev::ShowStrip()
{
    // Every shown column is computed; the hidden one is never drawn.
    Form.OneImage->Bitmap().Swap(strip_);
    Form.OneImage->update();
}

void Prev::ShowPalette(bool alphaView)
{
    TBitmap32& palette = Form.Palete->Bitmap();
    if (alphaView)
        palette.Draw(kAlphaViewRect.left, kAlphaViewRect.top, alphaView_);
    else
        palette.Swap(palette_);   // all of it is computed each time
    if (Form.Pressed() != ccAlpha) {
        // The new pixels have erased the old marker.
        Form.MarkerX = -100;
        Form.MarkerY = -100;
        Form.MarkerOnOff();
    }
    Form.Palete->update();
}

void Prev::FillAlphaPalette()
{
    CreateRGB(ccAlpha, Form.Palete->Bitmap(), 0);
}
