// The splash picture, pixel by pixel, and the window that shows it, drawn
// offscreen; whether a compositing manager runs, on an X display of the
// test's own. Text positions are checked against the fonts' own measures,
// within a pixel or two for anti-aliased glyph edges.

#include "platform/WindowBlending.h"
#include "support/LoggedProcess.h"
#include "support/ProgramEnv.h"
#include "support/SessionDevices.h"
#include "support/SharedNamespace.h"
#include "support/SoundFixtures.h"
#include "support/TempRegistry.h"
#include "support/VirtualDisplay.h"
#include "support/WidgetTests.h"
#include "ui/MakerLogo.h"
#include "ui/ProgramFonts.h"
#include "ui/SplashPicture.h"
#include "ui/SplashWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <functional>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QWindow>

#include <xcb/xcb.h>

namespace {

constexpr Pixel32 kBackground = 0xA0000000u;
constexpr int kTolerance = 1;   // pixels, for glyph edges

struct Box {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;   // inclusive
    void Add(int x, int y)
    {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    bool Empty() const { return right < left; }
    bool Contains(int x, int y, int margin) const
    {
        return x >= left - margin && x <= right + margin && y >= top - margin && y <= bottom + margin;
    }
};

std::ostream& operator<<(std::ostream& out, const Box& b)
{
    return out << "[" << b.left << "," << b.top << " .. " << b.right << "," << b.bottom << "]";
}

void ExpectNear(const Box& got, const Box& want, int tolerance, const char* what)
{
    EXPECT_NEAR(got.left, want.left, tolerance) << what << " got " << got << " want " << want;
    EXPECT_NEAR(got.top, want.top, tolerance) << what << " got " << got << " want " << want;
    EXPECT_NEAR(got.right, want.right, tolerance) << what << " got " << got << " want " << want;
    EXPECT_NEAR(got.bottom, want.bottom, tolerance) << what << " got " << got << " want " << want;
}

Box Ink(const TBitmap32& picture, const std::function<bool(Pixel32)>& is, int top = 0, int bottom = kSplashHeight)
{
    Box box;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < picture.Width(); ++x)
            if (is(picture.PixelAt(x, y))) box.Add(x, y);
    return box;
}

bool Yellowish(Pixel32 p)
{
    return PixelA(p) >= 128 && PixelR(p) >= 128 && PixelG(p) >= 128 && PixelB(p) < 64;
}
bool Whitish(Pixel32 p)
{
    return PixelA(p) >= 128 && PixelR(p) >= 128 && PixelG(p) >= 128 && PixelB(p) >= 128;
}
// The shadow's black, at least half covered over the background's alpha 160.
bool ShadowInk(Pixel32 p)
{
    return PixelA(p) >= 208 && PixelR(p) < 64 && PixelG(p) < 64 && PixelB(p) < 64;
}

// The text cells' ascents: Tahoma's Windows ascent is its em, so 53 px at
// 40 pt and 27 px at 20 pt.
constexpr int kCaptionAscent = 53, kNoteAscent = 27;

// Where text drawn alone with its cell's top-left corner at (x, top) has
// ink (at least half covered), its baseline ascent below top. Measured by
// drawing it, since the fonts' boxes are loose for slanted faces.
Box ExpectedInk(const QString& text, const QFont& font, int ascent, int x, int top)
{
    QImage alone(kSplashWidth, kSplashHeight, QImage::Format_ARGB32);
    alone.fill(0);
    QPainter p(&alone);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QPointF(x, top + ascent), text);
    p.end();
    Box box;
    for (int y = 0; y < alone.height(); ++y)
        for (int px = 0; px < alone.width(); ++px)
            if (qAlpha(alone.pixel(px, y)) >= 128) box.Add(px, y);
    return box;
}

int CaptionX(const QString& caption)
{
    const int w = QFontMetrics(SplashCaptionFont()).horizontalAdvance(caption);
    return (500 - (w + 4)) / 2;
}

TEST(SplashPictureTest, FontsAreTahomaBoldItalicAt96Dpi)
{
    struct Case {
        QFont font;
        int pixels;
    } cases[] = {{SplashCaptionFont(), 53}, {SplashNoteFont(), 27}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.font.family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(c.font.pixelSize(), c.pixels);
        EXPECT_TRUE(c.font.bold());
        EXPECT_TRUE(c.font.italic());
    }
}

TEST(SplashPictureTest, CaptionIsCentredWithItsShadowFourPixelsDownRight)
{
    const QString caption = QStringLiteral("Pavrin Logo");
    const TBitmap32 picture = MakeSplashPicture(caption);
    ASSERT_EQ(picture.Width(), 500);
    ASSERT_EQ(picture.Height(), 300);

    const int x = CaptionX(caption);
    const Box yellow = Ink(picture, Yellowish, 0, 200);
    const Box shadow = Ink(picture, ShadowInk, 0, 200);
    ASSERT_FALSE(yellow.Empty());
    ASSERT_FALSE(shadow.Empty());
    ExpectNear(yellow, ExpectedInk(caption, SplashCaptionFont(), kCaptionAscent, x, 64), kTolerance, "caption");
    // The shadow shows past the caption on the right and below; on the left
    // and at the top the caption covers it.
    EXPECT_NEAR(shadow.right, yellow.right + 4, 1) << yellow << shadow;
    EXPECT_NEAR(shadow.bottom, yellow.bottom + 4, 1) << yellow << shadow;

    // Inside the glyphs the caption is opaque yellow, and four pixels down
    // right of every such pixel the shadow (or the caption) is opaque too.
    int full = 0;
    for (int py = 0; py + 4 < 300; ++py)
        for (int px = 0; px + 4 < 500; ++px)
            if (picture.PixelAt(px, py) == 0xFFFFFF00u) {
                ++full;
                EXPECT_EQ(PixelA(picture.PixelAt(px + 4, py + 4)), 255) << px << "," << py;
            }
    EXPECT_GT(full, 500);
    int black = 0;
    for (int py = 0; py < 200; ++py)
        for (int px = 0; px < 500; ++px) black += picture.PixelAt(px, py) == 0xFF000000u;
    EXPECT_GT(black, 100);
}

TEST(SplashPictureTest, LoadingTextAndLogoAreInTheirPlaces)
{
    const TBitmap32 picture = MakeSplashPicture(QStringLiteral("Pavrin Logo"));
    const Box white = Ink(picture, Whitish, 200, 300);
    // The logo has white in it too; "Loading..." is the white left of it.
    Box loading;
    for (int y = 200; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            if (Whitish(picture.PixelAt(x, y))) loading.Add(x, y);
    ASSERT_FALSE(loading.Empty()) << white;
    ExpectNear(loading, ExpectedInk(QStringLiteral("Loading..."), SplashNoteFont(), kNoteAscent, 32, 248), kTolerance, "Loading...");
    int opaqueWhite = 0;
    for (int y = loading.top; y <= loading.bottom; ++y)
        for (int x = loading.left; x <= loading.right; ++x) opaqueWhite += picture.PixelAt(x, y) == 0xFFFFFFFFu;
    EXPECT_GT(opaqueWhite, 100);

    // The logo, blended by its alpha over the background at (300, 220).
    const TBitmap32 logo = MakeMakerLogo();
    ASSERT_EQ(logo.Width(), 180);
    ASSERT_EQ(logo.Height(), 50);
    TBitmap32 expected(500, 300);
    expected.Clear(kBackground);
    expected.DrawBlended(300, 220, logo);
    int differing = 0;
    for (int y = 220; y < 270; ++y)
        for (int x = 300; x < 480; ++x) {
            ASSERT_EQ(picture.PixelAt(x, y), expected.PixelAt(x, y)) << x << "," << y;
            differing += picture.PixelAt(x, y) != kBackground;
        }
    EXPECT_GT(differing, 180 * 50 / 2);
    EXPECT_EQ(picture.PixelAt(300, 220), kBackground);   // a transparent corner of the logo
}

TEST(SplashPictureTest, EverythingElseIsBlackAtAlpha160)
{
    const QString caption = QStringLiteral("Pavrin Logo");
    const TBitmap32 picture = MakeSplashPicture(caption);
    const int x = CaptionX(caption);
    Box captionAndShadow = ExpectedInk(caption, SplashCaptionFont(), kCaptionAscent, x, 64);
    captionAndShadow.Add(captionAndShadow.right + 4, captionAndShadow.bottom + 4);
    const Box loading = ExpectedInk(QStringLiteral("Loading..."), SplashNoteFont(), kNoteAscent, 32, 248);
    Box logo;
    logo.Add(300, 220);
    logo.Add(479, 269);
    int background = 0;
    for (int py = 0; py < 300; ++py)
        for (int px = 0; px < 500; ++px) {
            if (captionAndShadow.Contains(px, py, kTolerance + 1) || loading.Contains(px, py, kTolerance + 1) ||
                logo.Contains(px, py, 0))
                continue;
            ASSERT_EQ(picture.PixelAt(px, py), kBackground) << px << "," << py;
            ++background;
        }
    EXPECT_GT(background, 500 * 300 / 2);
}

TEST(SplashPictureTest, CaptionsOfOtherWidths)
{
    struct Case {
        const char* caption;
        bool clipped;   // wider than 496 pixels: clipped at both edges
    } cases[] = {
        {"", false},
        {"P", false},
        {"Pavrin Logo Pavrin Logo Pavrin Logo", true},
    };
    for (const Case& c : cases) {
        const QString caption = QString::fromLatin1(c.caption);
        const TBitmap32 picture = MakeSplashPicture(caption);
        const Box yellow = Ink(picture, Yellowish, 0, 200);
        EXPECT_EQ(CaptionX(caption) < 0, c.clipped) << c.caption;
        if (caption.isEmpty()) {
            EXPECT_TRUE(yellow.Empty()) << yellow;
            for (int py = 0; py < 200; ++py)
                for (int px = 0; px < 500; ++px) ASSERT_EQ(picture.PixelAt(px, py), kBackground) << px << "," << py;
        } else if (c.clipped) {
            EXPECT_EQ(yellow.left, 0) << c.caption;
            EXPECT_EQ(yellow.right, 499) << c.caption;
        } else {
            ExpectNear(yellow, ExpectedInk(caption, SplashCaptionFont(), kCaptionAscent, CaptionX(caption), 64), kTolerance, c.caption);
        }
    }
}

TEST(MakerLogoTest, TransparentAroundABadgeAndTheSameEachTime)
{
    const TBitmap32 a = MakeMakerLogo(), b = MakeMakerLogo();
    ASSERT_EQ(a.Width(), 180);
    ASSERT_EQ(a.Height(), 50);
    EXPECT_EQ(std::vector<Pixel32>(a.Bits(), a.Bits() + 180 * 50), std::vector<Pixel32>(b.Bits(), b.Bits() + 180 * 50));
    for (auto [x, y] : {std::pair{0, 0}, {179, 0}, {0, 49}, {179, 49}}) EXPECT_EQ(PixelA(a.PixelAt(x, y)), 0);
    EXPECT_GE(PixelA(a.PixelAt(90, 25)), 200);
    int partial = 0;
    for (int i = 0; i < 180 * 50; ++i) partial += PixelA(a.Bits()[i]) > 0 && PixelA(a.Bits()[i]) < 255;
    EXPECT_GT(partial, 0);   // it has alpha of its own to blend with
}

TEST(SplashWindowTest, FramelessTranslucentWindowOfThePictureSize)
{
    SplashWindow splash(QStringLiteral("Pavrin Logo"));   // offscreen, which blends
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(splash.size(), QSize(500, 300));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(splash.testAttribute(Qt::WA_TranslucentBackground));
    const QImage shown = splash.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const TBitmap32 picture = MakeSplashPicture(QStringLiteral("Pavrin Logo"));
    for (auto [x, y] : {std::pair{5, 5}, {250, 150}, {400, 240}, {0, 299}})
        EXPECT_EQ(shown.pixel(x, y), picture.PixelAt(x, y)) << x << "," << y;
}

// Where the window system cannot blend it, the splash is never shown (it
// would be an opaque black box); the start goes on and one line says why.
TEST(SplashWindowTest, ShownOnlyWhereTheWindowSystemBlends)
{
    EXPECT_TRUE(WindowSystemBlends()) << "offscreen blends";
    for (const bool blends : {true, false}) {
        SCOPED_TRACE(blends);
        sound::LogCapture log("pavrin.ui");
        int asked = 0;
        SplashWindow splash(QStringLiteral("Pavrin Logo"), [&] {
            ++asked;
            return blends;
        });
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(splash.isVisible(), blends);
        EXPECT_EQ(splash.windowHandle() != nullptr && splash.windowHandle()->isVisible(), blends);
        EXPECT_EQ(log.Contains(QStringLiteral("the splash stays hidden")), !blends) << log.Lines().join('\n').toStdString();
        EXPECT_EQ(splash.size(), QSize(500, 300));
    }
}

// On X11 a compositing manager owns the selection _NET_WM_CM_S<screen>; a
// plain X server has none.
TEST(WindowBlendingTest, OnXACompositingManagerOwnsTheScreensSelection)
{
    VirtualDisplay display;
    if (!session::Require(display.Ok(), display.Why())) GTEST_SKIP();
    xcb_connection_t* asking = xcb_connect(display.Name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(asking));
    EXPECT_FALSE(CompositorOwnsSelection(asking, 0)) << "no compositing manager runs";
    ASSERT_TRUE(display.PlayCompositor(true));
    EXPECT_TRUE(CompositorOwnsSelection(asking, 0)) << "one runs";
    EXPECT_FALSE(CompositorOwnsSelection(asking, 1)) << "on screen 0 only";
    ASSERT_TRUE(display.PlayCompositor(false));
    EXPECT_FALSE(CompositorOwnsSelection(asking, 0)) << "it has ended";
    xcb_disconnect(asking);
    EXPECT_FALSE(CompositorOwnsSelection(nullptr, 0));
}

// The program itself on a plain X display: the splash stays hidden; with a
// compositing manager it shows.
TEST(WindowBlendingTest, TheProgramOnXShowsItsSplashOnlyWithACompositingManager)
{
    VirtualDisplay display;
    if (!session::Require(display.Ok(), display.Why())) GTEST_SKIP();
    TempRegistry registry;
    SharedNamespace shm;
    ProgramEnv env{PAVRIN_BIN_DIR};
    // Through PATH: a sanitized tree without the programs runs the main build's.
    LoggedProcess card("PavrinControlPanel", {"--paused"});
    ASSERT_TRUE(card.WaitForOutput("ready layer0=")) << card.Output();
    for (const bool compositor : {false, true}) {
        SCOPED_TRACE(compositor);
        ASSERT_TRUE(display.PlayCompositor(compositor));
        LoggedProcess program("pavrin-logo", {},
                              {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Name(), "WAYLAND_DISPLAY"});
        ASSERT_TRUE(program.WaitForOutput("main window shown")) << program.Output();
        EXPECT_EQ(program.Output().find("the splash stays hidden: the window system (xcb)") == std::string::npos,
                  compositor)
            << program.Output();
        EXPECT_EQ(program.Stop(SIGTERM), 0) << program.Output();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    return RunWidgetTests(argc, argv);
}
