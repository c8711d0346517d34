// The colour picker, offscreen, with its real preview thread: the designed
// form, the custom colours, the editing model and its results, the pictures
// the thread draws (waited for on the drawn pixels, never on a clock), the
// two mends (A's change moves the scroll bar; a swatch click with A pressed
// redraws the preview) and many openings in a row.

#include "clock/Color32.h"
#include "platform/UiInvoker.h"
#include "support/ModalDriver.h"
#include "support/WaitFor.h"
#include "support/WidgetTests.h"
#include "ui/ColorImage.h"
#include "ui/ColorPixels.h"
#include "ui/CustomColors.h"
#include "ui/LogoForm.h"
#include "ui/ModalResults.h"
#include "ui/SelectColor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>

int main(int argc, char** argv)
{
    return RunWidgetTests(argc, argv);
}

#if defined(__SANITIZE_THREAD__)
// Qt's raster engine fills large areas on its own thread pool, handing the
// work over under locks that ThreadSanitizer does not see (Qt is not
// instrumented); the memory calls Qt makes there would read as races. The
// checks stay on for everything built here, the hand-overs of our own threads
// among it.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif

namespace {

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgba& c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

Rgba Of(const TColor32& c)
{
    return {c.R, c.G, c.B, c.A};
}

Rgba Spins(const TColorForm& f)
{
    return {f.R->value(), f.G->value(), f.B->value(), f.A->value()};
}

void Set(TColor32& c, Rgba v)
{
    c.SetRGBA(std::uint8_t(v.r), std::uint8_t(v.g), std::uint8_t(v.b), std::uint8_t(v.a));
}

void SetSpins(TColorForm& f, Rgba v)
{
    f.R->setValue(v.r);
    f.G->setValue(v.g);
    f.B->setValue(v.b);
    f.A->setValue(v.a);
}

std::uint32_t Rgb(Pixel32 p)
{
    return p & 0x00FFFFFFu;
}

// Serves the preview thread's calls (and nothing else) until done() holds;
// gives done()'s last value. The limit only guards against a hang.
bool Drawn(const std::function<bool()>& done)
{
    const std::uint32_t t0 = GetTickCount();
    UiInvoker::Shared().ServeUntil([&] { return done() || TickDiff(GetTickCount(), t0) > kPatienceMs; });
    return done();
}

void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Press(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    Mouse(w, QEvent::MouseButtonPress, at, button, button);
}

void Drag(QWidget* w, QPoint at)
{
    Mouse(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
}

// "Set" of swatch n's menu, as the operator picks it.
void SetSwatch(TColorForm& f, int n)
{
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), f.PCC[std::size_t(n)]->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(f.PCC[std::size_t(n)], &e);
    ASSERT_TRUE(f.PopupMenu1->isVisible());
    f.Set1->trigger();
    f.PopupMenu1->hide();
}

// The palette as it must look: the component's palette with the marker at
// (mx, my).
TBitmap32 PaletteWithMarker(int component, int value, int mx, int my)
{
    TBitmap32 p;
    CreateRGB(component, p, std::uint8_t(value));
    XorMarker(p, mx, my);
    return p;
}

bool SamePixels(const TBitmap32& a, const TBitmap32& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height() && std::memcmp(a.Bits(), b.Bits(), a.ByteSize()) == 0;
}

// The strip shows (255 - row, g, b) for R pressed: once it does, the poll
// that drew it has also done its palette step.
bool StripShows(TColorForm& f, int component, Rgba live)
{
    for (int row : {0, 77, 255})
        if (Rgb(f.OneImage->Bitmap().PixelAt(0, row))
            != StripPixel(component, row, std::uint8_t(live.r), std::uint8_t(live.g), std::uint8_t(live.b)))
            return false;
    return true;
}

class ColorPickerTest : public ::testing::Test {
protected:
    void SetUp() override { CreateCustomColors(); }
    void TearDown() override { FreeCustomColors(); }

    // PickColor on top and bottom; act(form) runs once the dialog is open.
    bool Pick(TColor32& top, TColor32& bottom, bool solidOnly, const std::function<void(TColorForm&)>& act,
              const QString& caption = QStringLiteral("Set Border Color"))
    {
        bool result = false;
        const int r = DriveModal(
            [&] {
                result = PickColor(top, bottom, solidOnly, caption);
                return result ? mrOk : mrCancel;
            },
            [&](QDialog& d) {
                auto* f = dynamic_cast<TColorForm*>(&d);
                ASSERT_NE(f, nullptr);
                act(*f);
            });
        EXPECT_NE(r, -1) << "the dialog did not close";
        return result;
    }
};

TEST_F(ColorPickerTest, CustomColorsOfTheTable)
{
    const Rgba want[kCustomColorCount] = {
        {255, 255, 255, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}, {0, 0, 255, 255}, {255, 255, 0, 255},
        {0, 255, 0, 255},     {255, 0, 0, 255},   {192, 192, 192, 255}, {128, 128, 128, 255}, {0, 128, 128, 255},
        {128, 0, 128, 255},   {0, 0, 128, 255},   {0, 128, 0, 255},   {0, 0, 0, 0},
    };
    for (int n = 0; n < kCustomColorCount; ++n) {
        EXPECT_EQ(Of(CustomColor(n)), want[n]) << "entry " << n;
        EXPECT_FALSE(CustomColor(n).OnChange) << "entry " << n;
    }
}

TEST_F(ColorPickerTest, DesignedForm)
{
    TColor32 top, bottom;
    Set(top, {1, 2, 3, 4});
    Set(bottom, {5, 6, 7, 8});
    Pick(top, bottom, false, [](TColorForm& f) {
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Set Border Color"));
        EXPECT_EQ(f.size(), QSize(460, 276));
        EXPECT_EQ(f.minimumSize(), f.maximumSize());
        EXPECT_EQ(f.palette().color(QPalette::Window), QColor(192, 220, 192));
        EXPECT_EQ(f.font().family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(f.font().pixelSize(), 13);
        // Centred on the screen when there is no main window.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(f.frameGeometry().left(), screen.left() + (screen.width() - f.frameGeometry().width()) / 2);

        const auto at = [&f](const QWidget* w) { return QRect(w->mapTo(&f, QPoint(0, 0)), w->size()); };
        EXPECT_EQ(at(f.Panel1), QRect(10, 10, 258, 258));
        EXPECT_EQ(at(f.Palete), QRect(11, 11, 256, 256));
        EXPECT_EQ(at(f.OneImage), QRect(272, 10, 14, 256));
        EXPECT_EQ(f.OneImage->Bitmap().Width(), 15);
        EXPECT_EQ(at(f.OneColor), QRect(287, 10, 16, 257));
        EXPECT_EQ(f.OneColor->orientation(), Qt::Vertical);
        EXPECT_EQ(f.OneColor->minimum(), -255);
        EXPECT_EQ(f.OneColor->maximum(), 0);
        EXPECT_EQ(f.OneColor->pageStep(), 0);
        struct Row {
            QToolButton* button;
            QSpinBox* spin;
            const char* caption;
            const char* hint;
            int top;
        } rows[] = {{f.ButtonR, f.R, "R", "Red Value", 8},
                    {f.ButtonG, f.G, "G", "Green Value", 40},
                    {f.ButtonB, f.B, "B", "Blue Value", 72},
                    {f.ButtonA, f.A, "A", "Alpha Value", 104}};
        for (const Row& r : rows) {
            SCOPED_TRACE(r.caption);
            EXPECT_EQ(at(r.button), QRect(312, r.top, 23, 24));
            EXPECT_EQ(r.button->text(), QString::fromLatin1(r.caption));
            EXPECT_EQ(r.button->toolTip(), QString::fromLatin1(r.hint));
            EXPECT_TRUE(r.button->isCheckable());
            EXPECT_EQ(r.button->group(), f.Buttons);
            EXPECT_EQ(at(r.spin), QRect(336, r.top, 57, 24));
            EXPECT_EQ(r.spin->minimum(), 0);
            EXPECT_EQ(r.spin->maximum(), 255);
        }
        EXPECT_TRUE(f.Buttons->exclusive());
        EXPECT_TRUE(f.ButtonR->isChecked());
        EXPECT_EQ(at(f.Preview), QRect(408, 8, 45, 90));
        EXPECT_EQ(at(f.ImagePreview), QRect(409, 9, 43, 88));
        EXPECT_EQ(at(f.Mono), QRect(408, 104, 52, 17));
        EXPECT_EQ(f.Mono->text(), QStringLiteral("Solid"));
        EXPECT_TRUE(f.Mono->isVisible());
        EXPECT_FALSE(f.Mono->isChecked());
        EXPECT_EQ(at(f.AlphaFill), QRect(440, 144, 16, 16));
        EXPECT_FALSE(f.AlphaFill->isVisible());
        EXPECT_EQ(at(f.Label1), QRect(312, 152, 86, 16));
        EXPECT_EQ(f.Label1->text(), QStringLiteral("Custom colors:"));
        for (int n = 0; n < kSwatchCount; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(at(f.PCC[std::size_t(n)]), QRect(312 + 20 * (n % 7), n < 7 ? 168 : 188, 20, 20));
            EXPECT_EQ(at(f.CC[std::size_t(n)]).size(), QSize(16, 16));
            const TColor32& c = CustomColor(n);
            EXPECT_EQ(f.CC[std::size_t(n)]->Brush(), QColor(c.R, c.G, c.B));
            EXPECT_EQ(f.CC[std::size_t(n)]->Tag, c.A);
        }
        ASSERT_EQ(f.PopupMenu1->actions().size(), 1);
        EXPECT_EQ(f.Set1->text(), QStringLiteral("Set"));
        EXPECT_EQ(at(f.btOk), QRect(316, 241, 53, 25));
        EXPECT_EQ(at(f.btCancel), QRect(380, 241, 75, 25));
        EXPECT_TRUE(f.btOk->text().isEmpty());
        EXPECT_FALSE(f.btOk->icon().isNull());
        EXPECT_FALSE(f.btCancel->icon().isNull());
        EXPECT_EQ(f.btOk->toolTip(), QStringLiteral("Ok"));
        EXPECT_EQ(f.btCancel->toolTip(), QStringLiteral("Cancel"));
        EXPECT_TRUE(f.btOk->isDefault());
        // The controls hold the top colour; the label is "Top".
        EXPECT_EQ(Spins(f), (Rgba{1, 2, 3, 4}));
        EXPECT_EQ(f.OneColor->value(), -1);
        EXPECT_EQ(f.CurrentColor, f.TopColor.get());
        EXPECT_EQ(f.LabelText, QStringLiteral("Top"));
        EXPECT_EQ(QPoint(f.LabelX, f.LabelY), QPoint(10, 10));
        f.btCancel->click();
    });
}

TEST_F(ColorPickerTest, AnEqualPairOpensSolidAndOkGivesBothTheEditedColour)
{
    TColor32 top, bottom;
    Set(top, {10, 20, 30, 40});
    Set(bottom, {10, 20, 30, 40});
    EXPECT_TRUE(Pick(top, bottom, false, [](TColorForm& f) {
        EXPECT_TRUE(f.Mono->isChecked());
        EXPECT_EQ(f.LabelText, QStringLiteral("Solid"));
        EXPECT_EQ(QPoint(f.LabelX, f.LabelY), QPoint(7, 42));
        EXPECT_EQ(Spins(f), (Rgba{10, 20, 30, 40}));
        f.R->setValue(200);
        // One colour from top to bottom (column 42, clear of the label).
        const TBitmap32& p = f.ImagePreview->Bitmap();
        EXPECT_TRUE(Drawn([&] { return Rgb(p.PixelAt(42, 0)) == 0xC8141Eu && Rgb(p.PixelAt(42, 87)) == 0xC8141Eu; }));
        EXPECT_EQ(p.PixelAt(42, 0), p.PixelAt(42, 87));
        f.btOk->click();
    }));
    EXPECT_EQ(Of(top), (Rgba{200, 20, 30, 40}));
    EXPECT_EQ(Of(bottom), (Rgba{200, 20, 30, 40}));
}

TEST_F(ColorPickerTest, SolidOnlyHidesTheBoxAndGivesBothOneColour)
{
    TColor32 top, bottom;
    Set(top, {1, 1, 1, 1});
    Set(bottom, {9, 9, 9, 9});
    EXPECT_TRUE(Pick(top, bottom, true, [](TColorForm& f) {
        EXPECT_TRUE(f.Mono->isChecked());
        EXPECT_FALSE(f.Mono->isVisible());
        f.G->setValue(50);
        f.btOk->click();
    }));
    EXPECT_EQ(Of(top), (Rgba{1, 50, 1, 1}));
    EXPECT_EQ(Of(bottom), (Rgba{1, 50, 1, 1}));
}

// The label: white (light, with its smoothed edges) over a black shadow at
// its box's top-left, while the "Solid" box is shown; without the box the
// preview is the bare gradient.
TEST_F(ColorPickerTest, TheLabelOnThePreview)
{
    for (const bool solidOnly : {false, true}) {
        SCOPED_TRACE(solidOnly);
        TColor32 top, bottom;
        Set(top, {0, 0, 40, 255});
        Set(bottom, {0, 0, 88, 255});
        Pick(top, bottom, solidOnly, [solidOnly](TColorForm& f) {
            const TBitmap32& p = f.ImagePreview->Bitmap();
            TColor32 shown, shownBottom;   // never black, as the bitmap is before the first drawing
            shown.SetRGBA(0, 0, 40, 255);
            shownBottom.SetRGBA(0, 0, solidOnly ? 40 : 88, 255);
            ASSERT_TRUE(Drawn([&] { return Rgb(p.PixelAt(42, 87)) == Rgb(GradientPixel(shown, shownBottom, 87, 88)); }));
            int white = 0, other = 0, outside = 0;
            for (int y = 0; y < kPreviewHeight; ++y)
                for (int x = 0; x < kPreviewWidth; ++x) {
                    const std::uint32_t c = Rgb(p.PixelAt(x, y));
                    if (c == Rgb(GradientPixel(shown, shownBottom, y, 88))) continue;
                    const bool inBox = x >= 10 && y >= 10 && y < 10 + 16;
                    outside += !inBox;
                    const std::uint32_t shown = p.PixelAt(x, y);
                    if (inBox && PixelR(shown) >= 160 && PixelG(shown) >= 160 && PixelB(shown) >= 160) ++white;
                    else ++other;
                }
            EXPECT_EQ(outside, 0);
            if (solidOnly) {
                EXPECT_EQ(white + other, 0);
            } else {
                EXPECT_GT(white, 10);
                EXPECT_GT(other, 0);   // the shadow and the smoothed edges
                EXPECT_EQ(Rgb(p.PixelAt(9, 9)), Rgb(GradientPixel(shown, shownBottom, 9, 88)));
            }
            f.btCancel->click();
        });
    }
}

// Cancel, Esc and the close box: false, no change handler runs, and only
// the swatches a commit wrote (here a click on the preview) stay.
TEST_F(ColorPickerTest, CancelEscAndTheCloseBoxChangeNothingButCommittedSwatches)
{
    const std::function<void(TColorForm&)> ends[] = {
        [](TColorForm& f) { f.btCancel->click(); },
        [](TColorForm& f) { PressKey(f, Qt::Key_Escape); },
        [](TColorForm& f) { ClickCloseBox(f); },
    };
    int which = 0;
    for (const auto& end : ends) {
        SCOPED_TRACE(which++);
        FreeCustomColors();
        CreateCustomColors();
        TColor32 top, bottom;
        Set(top, {10, 20, 30, 40});
        Set(bottom, {50, 60, 70, 80});
        int changes = 0;
        top.OnChange = [&](const void*) { ++changes; };
        bottom.OnChange = [&](const void*) { ++changes; };
        EXPECT_FALSE(Pick(top, bottom, false, [&](TColorForm& f) {
            SetSpins(f, {1, 2, 3, 4});
            SetSwatch(f, 0);
            Press(f.ImagePreview, {20, 70});   // commits, then edits the bottom colour
            SetSpins(f, {5, 6, 7, 8});
            SetSwatch(f, 1);                   // never committed
            EXPECT_EQ(Of(*f.TopColor), (Rgba{1, 2, 3, 4}));
            end(f);
        }));
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(Of(top), (Rgba{10, 20, 30, 40}));
        EXPECT_EQ(Of(bottom), (Rgba{50, 60, 70, 80}));
        EXPECT_EQ(Of(CustomColor(0)), (Rgba{1, 2, 3, 4}));
        EXPECT_EQ(Of(CustomColor(1)), (Rgba{0, 255, 255, 255}));
    }
}

TEST_F(ColorPickerTest, OkWhileTheBottomIsEdited)
{
    TColor32 top, bottom;
    Set(top, {10, 10, 10, 255});
    Set(bottom, {20, 20, 20, 255});
    int changes = 0;
    top.OnChange = [&](const void*) { ++changes; };
    EXPECT_TRUE(Pick(top, bottom, false, [](TColorForm& f) {
        f.R->setValue(50);                  // the top, committed by the click below
        Press(f.ImagePreview, {20, 50});    // row 50: the bottom
        EXPECT_EQ(f.CurrentColor, f.BottomColor.get());
        EXPECT_EQ(f.LabelText, QStringLiteral("Bottom"));
        EXPECT_EQ(QPoint(f.LabelX, f.LabelY), QPoint(2, 65));
        EXPECT_EQ(Spins(f), (Rgba{20, 20, 20, 255}));
        f.R->setValue(99);
        f.A->setValue(7);
        Press(f.ImagePreview, {20, 49}, Qt::RightButton);   // no left button: nothing
        EXPECT_EQ(f.CurrentColor, f.BottomColor.get());
        f.btOk->click();
    }));
    EXPECT_EQ(Of(top), (Rgba{50, 10, 10, 255}));
    EXPECT_EQ(Of(bottom), (Rgba{99, 20, 20, 7}));
    EXPECT_EQ(changes, 1);
}

TEST_F(ColorPickerTest, SolidTickedWhileTheBottomIsEdited)
{
    TColor32 top, bottom;
    Set(top, {10, 10, 10, 255});
    Set(bottom, {20, 20, 20, 255});
    EXPECT_TRUE(Pick(top, bottom, false, [](TColorForm& f) {
        Press(f.ImagePreview, {20, 80});
        f.G->setValue(77);
        f.Mono->click();
        EXPECT_EQ(Of(*f.BottomColor), (Rgba{20, 77, 20, 255}));   // committed
        EXPECT_EQ(f.CurrentColor, f.TopColor.get());
        EXPECT_EQ(Spins(f), (Rgba{10, 10, 10, 255}));
        EXPECT_EQ(f.LabelText, QStringLiteral("Solid"));
        EXPECT_EQ(QPoint(f.LabelX, f.LabelY), QPoint(7, 42));
        // The preview is one colour, the top's.
        const TBitmap32& p = f.ImagePreview->Bitmap();
        EXPECT_TRUE(Drawn([&] { return Rgb(p.PixelAt(42, 87)) == 0x0A0A0Au; }));
        f.Mono->click();   // clear: "Top" again, still the top colour
        EXPECT_EQ(f.LabelText, QStringLiteral("Top"));
        EXPECT_EQ(f.CurrentColor, f.TopColor.get());
        f.Mono->click();
        f.btOk->click();
    }));
    EXPECT_EQ(Of(top), (Rgba{10, 10, 10, 255}));
    EXPECT_EQ(Of(bottom), (Rgba{10, 10, 10, 255}));
}

TEST_F(ColorPickerTest, PaletteDragWithRMovesOnlyTheMarker)
{
    TColor32 top, bottom;
    Set(top, {100, 40, 60, 255});
    Set(bottom, {0, 0, 0, 255});
    Pick(top, bottom, false, [](TColorForm& f) {
        TBitmap32& palette = f.Palete->Bitmap();
        ASSERT_TRUE(Drawn([&] { return SamePixels(palette, PaletteWithMarker(ccRed, 100, 40, 195)); }));
        // A pixel of our own far from the marker: a redraw of the palette
        // would erase it.
        palette.SetPixel(250, 5, 0x00123456u);

        Press(f.Palete, {120, 30});
        EXPECT_EQ(Spins(f), (Rgba{100, 120, 225, 255}));
        Drag(f.Palete, {300, -20});   // past the edges: the limits
        EXPECT_EQ(Spins(f), (Rgba{100, 255, 255, 255}));
        Drag(f.Palete, {-5, 400});
        EXPECT_EQ(Spins(f), (Rgba{100, 0, 0, 255}));
        Drag(f.Palete, {30, 70});
        EXPECT_EQ(Spins(f), (Rgba{100, 30, 185, 255}));
        Mouse(f.Palete, QEvent::MouseMove, {90, 90}, Qt::NoButton, Qt::NoButton);   // no button held: nothing
        EXPECT_EQ(Spins(f), (Rgba{100, 30, 185, 255}));
        ASSERT_TRUE(Drawn([&] { return StripShows(f, ccRed, {100, 30, 185, 255}); }));
        TBitmap32 want = PaletteWithMarker(ccRed, 100, 30, 70);
        want.SetPixel(250, 5, 0x00123456u);
        EXPECT_TRUE(SamePixels(palette, want));
        EXPECT_EQ(QPoint(f.MarkerX, f.MarkerY), QPoint(30, 70));

        // A new R redraws it.
        f.R->setValue(7);
        EXPECT_TRUE(Drawn([&] { return SamePixels(palette, PaletteWithMarker(ccRed, 7, 30, 70)); }));

        // From R to G: the green palette at once, the marker at (r, 255 - b).
        f.ButtonG->click();
        EXPECT_EQ(f.OneColor->value(), -30);
        EXPECT_TRUE(Drawn([&] { return SamePixels(palette, PaletteWithMarker(ccGreen, 30, 7, 70)); }));
        EXPECT_TRUE(Drawn([&] { return StripShows(f, ccGreen, {7, 30, 185, 255}); }));
        Press(f.Palete, {200, 10});   // G pressed: R and B
        EXPECT_EQ(Spins(f), (Rgba{200, 30, 245, 255}));
        f.ButtonB->click();
        EXPECT_TRUE(Drawn([&] { return SamePixels(palette, PaletteWithMarker(ccBlue, 245, 200, 225)); }));
        Press(f.Palete, {3, 4});      // B pressed: R and G
        EXPECT_EQ(Spins(f), (Rgba{3, 251, 245, 255}));
        f.btCancel->click();
    });
}

TEST_F(ColorPickerTest, StripAndScrollBarSetThePressedComponent)
{
    TColor32 top, bottom;
    Set(top, {100, 40, 60, 255});
    Pick(top, bottom, false, [](TColorForm& f) {
        f.ButtonB->click();
        Press(f.OneImage, {5, 0});
        EXPECT_EQ(f.B->value(), 255);
        EXPECT_EQ(f.OneColor->value(), -255);
        Drag(f.OneImage, {5, 255});
        EXPECT_EQ(f.B->value(), 0);
        Drag(f.OneImage, {5, 300});   // the scroll bar keeps its range
        EXPECT_EQ(f.B->value(), 0);
        Drag(f.OneImage, {5, 100});
        EXPECT_EQ(f.B->value(), 155);
        f.OneColor->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(f.B->value(), 154);
        f.B->setValue(30);   // the edit moves the scroll bar
        EXPECT_EQ(f.OneColor->value(), -30);
        EXPECT_EQ(Spins(f), (Rgba{100, 40, 30, 255}));
        f.btCancel->click();
    });
}

TEST_F(ColorPickerTest, WithAPressedTheAlphaViewTheGreyStripAndDisabledControls)
{
    TColor32 top, bottom;
    Set(top, {255, 0, 0, 0});
    Set(bottom, {255, 0, 0, 255});
    Pick(top, bottom, false, [](TColorForm& f) {
        f.ButtonA->click();
        for (QWidget* w : {static_cast<QWidget*>(f.R), static_cast<QWidget*>(f.G), static_cast<QWidget*>(f.B),
                           static_cast<QWidget*>(f.Palete)})
            EXPECT_FALSE(w->isEnabled());
        EXPECT_TRUE(f.A->isEnabled());
        EXPECT_EQ(f.OneColor->value(), 0);   // -A

        TBitmap32 pattern;
        CreateRGB(ccAlpha, pattern, 0);
        TColor32 shownTop, shownBottom;
        shownTop.SetRGBA(255, 0, 0, 0);
        shownBottom.SetRGBA(255, 0, 0, 255);
        TBitmap32 view;
        ComposeAlphaView(view, pattern, shownTop, shownBottom);
        TBitmap32 want = pattern;
        want.Draw(50, 84, view);
        TBitmap32& palette = f.Palete->Bitmap();
        ASSERT_TRUE(Drawn([&] { return SamePixels(palette, want); }));
        EXPECT_EQ(Rgb(palette.PixelAt(50, 84)), Rgb(pattern.PixelAt(50, 84)));   // alpha 0: the bare checker
        EXPECT_EQ(Rgb(palette.PixelAt(50, 128)), 0xB63636u);                     // (182, 54, 54)
        EXPECT_EQ(Rgb(palette.PixelAt(49, 128)), Rgb(pattern.PixelAt(49, 128)));  // left of the view
        EXPECT_EQ(Rgb(palette.PixelAt(207, 128)), Rgb(pattern.PixelAt(207, 128)));
        EXPECT_EQ(Rgb(palette.PixelAt(100, 83)), Rgb(pattern.PixelAt(100, 83)));
        EXPECT_EQ(Rgb(palette.PixelAt(100, 172)), Rgb(pattern.PixelAt(100, 172)));
        EXPECT_NE(Rgb(palette.PixelAt(206, 171)), Rgb(pattern.PixelAt(206, 171)));   // inside, nearly opaque red
        EXPECT_TRUE(Drawn([&] { return StripShows(f, ccAlpha, {0, 0, 0, 0}); }));
        EXPECT_EQ(Rgb(f.OneImage->Bitmap().PixelAt(13, 0)), 0xFFFFFFu);
        EXPECT_EQ(Rgb(f.OneImage->Bitmap().PixelAt(13, 255)), 0u);

        // The palette takes no clicks, even when one reaches its handler.
        Press(f.Palete, {10, 10});
        f.PaleteMouseDown(Qt::LeftButton, Qt::LeftButton, {10, 10});
        EXPECT_EQ(Spins(f), (Rgba{255, 0, 0, 0}));
        EXPECT_EQ(QPoint(f.MarkerX, f.MarkerY), QPoint(0, 255));   // not moved, not drawn on the checker

        // Back to R: the red palette with its marker.
        f.ButtonR->click();
        EXPECT_TRUE(f.R->isEnabled());
        EXPECT_TRUE(Drawn([&] { return SamePixels(palette, PaletteWithMarker(ccRed, 255, 0, 255)); }));
        f.btCancel->click();
    });
}

TEST_F(ColorPickerTest, SwatchesPickAndSet)
{
    TColor32 top, bottom;
    Set(top, {1, 2, 3, 4});
    // Swatch 13 is transparent black; "Set" then Cancel changes no custom
    // colour.
    EXPECT_FALSE(Pick(top, bottom, false, [](TColorForm& f) {
        Press(f.CC[13], {3, 3});
        EXPECT_EQ(Spins(f), (Rgba{0, 0, 0, 0}));
        Press(f.CC[6], {3, 3}, Qt::RightButton);   // not the left button: nothing
        EXPECT_EQ(Spins(f), (Rgba{0, 0, 0, 0}));
        Press(f.CC[6], {3, 3});
        EXPECT_EQ(Spins(f), (Rgba{255, 0, 0, 255}));
        SetSpins(f, {11, 22, 33, 44});
        SetSwatch(f, 9);
        EXPECT_EQ(f.CC[9]->Brush(), QColor(11, 22, 33));
        EXPECT_EQ(f.CC[9]->Tag, 44);
        f.btCancel->click();
    }));
    EXPECT_EQ(Of(CustomColor(9)), (Rgba{0, 128, 128, 255}));
    // "Set" then OK: for the rest of the run, and offered at the next opening.
    EXPECT_TRUE(Pick(top, bottom, false, [](TColorForm& f) {
        SetSpins(f, {11, 22, 33, 44});
        SetSwatch(f, 9);
        f.btOk->click();
    }));
    EXPECT_EQ(Of(CustomColor(9)), (Rgba{11, 22, 33, 44}));
    Pick(top, bottom, false, [](TColorForm& f) {
        EXPECT_EQ(f.CC[9]->Brush(), QColor(11, 22, 33));
        EXPECT_EQ(f.CC[9]->Tag, 44);
        Press(f.CC[9], {3, 3});
        EXPECT_EQ(Spins(f), (Rgba{11, 22, 33, 44}));
        f.btCancel->click();
    });
}

// With A pressed a change of A moves the scroll bar to the new alpha, so
// the next step goes on from there.
TEST_F(ColorPickerTest, AChangeOfAMovesTheScrollBar)
{
    TColor32 top, bottom;
    Set(top, {1, 2, 3, 200});
    Pick(top, bottom, false, [](TColorForm& f) {
        f.ButtonA->click();
        EXPECT_EQ(f.OneColor->value(), -200);
        f.A->setValue(100);
        EXPECT_EQ(f.OneColor->value(), -100);
        f.OneColor->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(f.A->value(), 99);
        f.btCancel->click();
    });
}

// With A pressed the preview is left alone while only the alpha changes,
// and redrawn when a swatch brings other colours.
TEST_F(ColorPickerTest, WithAPressedASwatchRedrawsThePreview)
{
    TColor32 top, bottom;
    Set(top, {255, 255, 255, 255});
    Set(bottom, {0, 0, 255, 255});
    Pick(top, bottom, false, [](TColorForm& f) {
        const TBitmap32& preview = f.ImagePreview->Bitmap();
        const TBitmap32& palette = f.Palete->Bitmap();
        TBitmap32 pattern;
        CreateRGB(ccAlpha, pattern, 0);
        f.ButtonA->click();
        // Drawn on request: the alpha view shows the opaque white top.
        ASSERT_TRUE(Drawn([&] { return Rgb(palette.PixelAt(100, 84)) == 0xFFFFFFu; }));
        ASSERT_TRUE(Drawn([&] { return preview.PixelAt(42, 0) == MakePixel(255, 255, 255, 255); }));

        // Only the alpha: the alpha view follows, the preview keeps its
        // pixels (their alpha bytes included).
        f.A->setValue(0);
        ASSERT_TRUE(Drawn([&] { return Rgb(palette.PixelAt(100, 84)) == Rgb(pattern.PixelAt(100, 84)); }));
        EXPECT_EQ(preview.PixelAt(42, 0), MakePixel(255, 255, 255, 255));

        // A swatch: red, green and blue change too.
        Press(f.CC[6], {3, 3});
        EXPECT_TRUE(Drawn([&] { return Rgb(preview.PixelAt(42, 0)) == 0xFF0000u; }));
        EXPECT_EQ(preview.PixelAt(42, 0), MakePixel(255, 0, 0, 255));
        f.btCancel->click();
    });
}

// The preview threads alive, by their name.
int PreviewThreads()
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "colour-preview";
    }
    return n;
}

// The dialog goes while its thread waits in a call onto the user
// interface: the wait for the thread serves that call, so it ends.
TEST_F(ColorPickerTest, ADialogEndsWhileItsThreadWaitsForIt)
{
    for (int i = 0; i < 3; ++i) {
        auto form = std::make_unique<TColorForm>();
        EXPECT_EQ(PreviewThreads(), 1);
        ASSERT_TRUE(WaitFor([] { return UiInvoker::Shared().Queued() > 0; }));
        form.reset();
        // A joined thread can stay listed a moment while the kernel takes it down.
        EXPECT_TRUE(WaitFor([] { return PreviewThreads() == 0; }));
        EXPECT_EQ(UiInvoker::Shared().Queued(), 0);
    }
}

TEST_F(ColorPickerTest, CentredOverTheMainWindow)
{
    TLogoForm main;
    main.move(40, 30);
    TColor32 top, bottom;
    Pick(top, bottom, false, [&main](TColorForm& f) {
        const QRect over = main.frameGeometry(), frame = f.frameGeometry();
        EXPECT_EQ(frame.left(), over.left() + (over.width() - frame.width()) / 2);
        EXPECT_EQ(frame.top(), over.top() + (over.height() - frame.height()) / 2);
        f.btCancel->click();
    });
}

int ColorForms()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += dynamic_cast<TColorForm*>(w) != nullptr;
    return n;
}

// Opened and closed many times while its values change: every opening
// ends, its thread with it.
TEST_F(ColorPickerTest, ManyOpeningsInARow)
{
    TColor32 top, bottom;
    Set(top, {10, 20, 30, 40});
    Set(bottom, {50, 60, 70, 80});
    // A joined thread can stay listed a moment while the kernel takes it down.
    EXPECT_TRUE(WaitFor([] { return PreviewThreads() == 0; }));
    for (int i = 0; i < 200; ++i) {
        Pick(top, bottom, false, [i](TColorForm& f) {
            EXPECT_EQ(PreviewThreads(), 1);
            QToolButton* buttons[] = {f.ButtonR, f.ButtonG, f.ButtonB, f.ButtonA};
            buttons[i % 4]->click();
            f.R->setValue((i * 7) % 256);
            if (i % 5 == 0) Press(f.ImagePreview, {10, i % 2 == 0 ? 10 : 80});
            f.A->setValue((i * 13) % 256);
            if (i % 3 == 0) {
                EXPECT_TRUE(Drawn([&] { return StripShows(f, f.Pressed(), Spins(f)); })) << "opening " << i;
            }
            switch (i % 3) {
            case 0: f.btOk->click(); break;
            case 1: f.btCancel->click(); break;
            default: ClickCloseBox(f); break;
            }
        });
    }
    // A joined thread can stay listed a moment while the kernel takes it down.
    EXPECT_TRUE(WaitFor([] { return PreviewThreads() == 0; }));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ColorForms(), 0);
}

}  // namespace
