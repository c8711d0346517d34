// The "Logo Setup" editor, offscreen on real layers and a settings file of
// the test's own: the window's size, its limits and its view's scale for
// each kind of layer; the checker behind the layers; what a new logo, a logo
// without frames and a logo with frames open with; the warning for a sound
// that is not there; the editor opened from a real main window and every way
// of closing it, each followed by the save; the decode of a logo that is not
// kept in memory; and GPI takes, as real "GPIMessage" signals, while the
// editor is open.

#include "clock/Font.h"
#include "clock/TimeLayer.h"
#include "clock/TimeStream.h"
#include "link/MemoryLayer.h"
#include "link/OutputLink.h"
#include "logos/FrameSet.h"
#include "logos/LogoDecoding.h"
#include "logos/LogoFrame.h"
#include "logos/OutputBitmaps.h"
#include "platform/Registry.h"
#include "platform/WindowMessages.h"
#include "support/BusMessages.h"
#include "support/CardDumps.h"
#include "support/LogoRig.h"
#include "support/ModalDriver.h"
#include "support/PrivateBus.h"
#include "support/SoundFixtures.h"
#include "support/TempRegistry.h"
#include "support/WaitFor.h"
#include "support/WidgetTests.h"
#include "ui/LogoForm.h"
#include "ui/MessageForm.h"
#include "ui/ModalResults.h"
#include "ui/Setup.h"
#include "ui/TimeFormatDialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kFw = 40, kFh = 30;   // every logo's frames
constexpr double kSqueeze = 0.703125;

// The checker tile, 13 x 14 greys, as runs of (count, level) per row.
struct Run {
    int count;
    std::uint8_t level;
};
const std::vector<Run> kLineRow{{7, 95}, {6, 79}};                   // rows 0 and 7
const std::vector<Run> kUpperRow{{1, 79}, {6, 64}, {6, 111}};        // rows 1 to 6
const std::vector<Run> kLowerRow{{1, 95}, {6, 111}, {6, 64}};        // rows 8 to 13

Pixel32 Checker(int x, int y)
{
    const int row = y % 14;
    const std::vector<Run>& runs = row == 0 || row == 7 ? kLineRow : row < 7 ? kUpperRow : kLowerRow;
    int column = x % 13;
    for (const Run& run : runs) {
        if (column < run.count) return MakePixel(run.level, run.level, run.level);
        column -= run.count;
    }
    ADD_FAILURE() << "the tile's row is not 13 wide";
    return 0;
}

std::optional<std::int32_t> SavedNumber(const TLogoFrame& logo, const char* name)
{
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(logo.SubkeyPath())) return std::nullopt;
    return reg.ReadInteger(QString::fromLatin1(name));
}

std::optional<QString> SavedText(const TLogoFrame& logo, const char* name)
{
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(logo.SubkeyPath())) return std::nullopt;
    return reg.ReadString(QString::fromLatin1(name));
}

// Acts in the modal dialogs that open() shows, one after the other: acts[k]
// in the k-th, once it is shown and active. A dialog still open long after
// an act is ended with -1, so a test fails instead of hanging. Gives how
// many acts ran.
int DriveInTurn(const std::function<void()>& open, const std::vector<std::function<void(QDialog&)>>& acts)
{
    std::size_t next = 0;
    QPointer<QDialog> last;
    std::uint32_t since = GetTickCount();
    QTimer poll, guard;
    poll.setInterval(1);
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (last && last->isVisible()) last->done(-1);
    });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || dialog == last.data()) {
            since = GetTickCount();
            return;
        }
        if (!dialog->isActiveWindow() && TickDiff(GetTickCount(), since) <= kPatienceMs) return;
        last = dialog;
        acts[next++](*dialog);
        if (next == acts.size()) poll.stop();
        guard.start(int(kPatienceMs));
    });
    poll.start();
    open();
    return int(next);
}

bool SetupShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<TSetup*>(w) != nullptr && w->isVisible()) return true;
    return false;
}

// While a decode runs: the controls and the view take no input, and every
// way of closing the window is refused.
void ExpectBusyAndCloseRefused(TSetup& setup, const TLogoFrame& logo)
{
    EXPECT_TRUE(setup.Busy());
    for (QWidget* w : std::initializer_list<QWidget*>{setup.PageControl, setup.btShow, setup.btOnAir,
                                                      setup.btClose, setup.cbLayer, setup.Logo})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className() << " " << w->geometry().x();
    struct Close {
        const char* name;
        std::function<void()> ask;
    };
    const Close closes[] = {
        {"the close button", [&] { setup.btClose->click(); }},
        {"Esc", [&] { QTest::keyClick(&setup, Qt::Key_Escape); }},
        {"the close box", [&] { ClickCloseBox(setup); }},
        {"done()", [&] { setup.done(mrCancel); }},
    };
    for (const Close& close : closes) {
        SCOPED_TRACE(close.name);
        close.ask();
        QCoreApplication::processEvents();
        EXPECT_TRUE(setup.isVisible()) << "the close was refused";
        EXPECT_EQ(logo.DecodeState(), TLogoFrame::State::Decoding);
    }
}

// After the decode: the controls and the view take input again.
void ExpectIdle(TSetup& setup)
{
    EXPECT_FALSE(setup.Busy());
    for (QWidget* w : std::initializer_list<QWidget*>{setup.PageControl, setup.btShow, setup.btOnAir,
                                                      setup.btClose, setup.cbLayer, setup.Logo, setup.Loop1})
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className() << " " << w->geometry().x();
}

// The logo's play has ended: no playout thread, no stop button.
bool PlayEnded(const TLogoFrame& logo)
{
    return logo.VideoThread() == nullptr && logo.StopImage()->isHidden() &&
           logo.LogoState() != TLogoFrame::State::Playing;
}

class SetupTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        form_.reset();
        card_.reset();
        logos_.clear();
        layers_.reset();
    }

    // The four layers, made anew.
    void Layers(int width, int height, std::uint8_t aspect = 0)
    {
        form_.reset();
        logos_.clear();
        layers_.reset();
        layers_.emplace(width, height, aspect);
        ASSERT_TRUE(layers_->Ok());
    }

    // A logo button of no window on layer 0, at (X, Y) = (100, 60), with a
    // sequence of that many frames (none: no file), decoded.
    TLogoFrame& Logo(int frames, bool inMemory = true, int preview = 0, QSize size = {kFw, kFh})
    {
        logos_.push_back(std::make_unique<TLogoFrame>(&owner_, MemoryLayers()[0].get()));
        TLogoFrame& logo = *logos_.back();
        logo.Tag = int(logos_.size()) - 1;
        Fill(logo, frames, inMemory, preview, size);
        return logo;
    }
    void Fill(TLogoFrame& logo, int frames, bool inMemory, int preview = 0, QSize size = {kFw, kFh})
    {
        logo.X = 100;
        logo.Y = 60;
        logo.LoadToMemory = inMemory;
        if (frames == 0) return;
        logo.SetFileName(WriteSequence(files_.path(), QStringLiteral("logo%1_").arg(serial_++), Colours(frames),
                                       size.width(), size.height()));
        logo.SetPreviewFrame(preview);
        Decode(logo, inMemory);
    }
    static void Decode(TLogoFrame& logo, bool all)
    {
        bool done = false;
        logo.LoadFrames(nullptr, all, [&](const LoadResult&) { done = true; });
        ASSERT_TRUE(RunEventsUntil([&] { return done; }));
    }
    // Frame i of every logo made here has this colour.
    static std::vector<Pixel32> Colours(int frames)
    {
        std::vector<Pixel32> colours;
        for (int i = 0; i < frames; ++i) colours.push_back(FrameMark(40 + i));
        return colours;
    }

    void MakeForm()
    {
        RegisterGPIMessage();
        ASSERT_TRUE(MakeShownForm(form_));
    }
    TLogoFrame& Add(int frames, int layer = 0)
    {
        form_->AddLogo(false);
        TLogoFrame& logo = *form_->LogoFrames().back();
        logo.Layer = MemoryLayers()[std::size_t(layer)].get();
        Fill(logo, frames, true);
        return logo;
    }
    // Opens the editor on logo through the main window, as F9 does, and runs
    // act while it is open (act closes it); true when the editor opened.
    bool WhileEditing(TLogoFrame& logo, const std::function<void(TSetup&)>& act)
    {
        bool seen = false;
        DriveModal(
            [&] {
                form_->EditFrame(&logo);
                return 0;
            },
            [&](QDialog& dialog) {
                auto* setup = dynamic_cast<TSetup*>(&dialog);
                ASSERT_NE(setup, nullptr);
                seen = true;
                act(*setup);
            });
        return seen;
    }

    TempRegistry registry_;
    std::optional<LayerRig> layers_;
    std::optional<CardDumps> card_;
    QTemporaryDir files_;
    QWidget owner_;
    std::vector<std::unique_ptr<TLogoFrame>> logos_;
    std::unique_ptr<TLogoForm> form_;
    int serial_ = 0;
};

// --- the window and its view ---------------------------------------------

// The opening size and the limits for each kind of layer, and the view's
// scale at the opening size, at the smallest size and beyond the full-size
// picture (where the panel stops growing).
TEST_F(SetupTest, TheWindowAndItsViewAreSizedByTheLayer)
{
    struct Row {
        const char* name;
        int w, h;
        std::uint8_t aspect;
        QSize client;
        int minimumHeight;
        QSize panelLimit;
        int shownWidth, shownHeight;   // the layer picture at the opening scale
    };
    const Row rows[] = {
        {"HD", 1920, 1080, 0, {972, 734}, 583, {1924, 1084}, 956, 538},
        {"SD 4:3", 720, 576, 0, {732, 772}, 734, {724, 580}, 720, 576},
        {"SD 16:9", 720, 576, 1, {1036, 772}, 734, {1028, 580}, 1024, 576},
        {"1024 x 768: the height from the picture's proportions", 1024, 768, 0, {972, 914}, 583, {1028, 772}, 957, 718},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Layers(row.w, row.h, row.aspect);
        TLogoFrame& logo = Logo(0);
        TSetup setup(&logo);
        EXPECT_EQ(setup.windowTitle(), QStringLiteral("Logo Setup"));
        EXPECT_EQ(setup.size(), row.client);
        EXPECT_EQ(setup.minimumSize(), QSize(650, row.minimumHeight));
        EXPECT_EQ(setup.LogoPanel->maximumSize(), row.panelLimit);
        EXPECT_EQ(setup.Logo->PictureSize(), QSize(row.w, row.h));
        setup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
        EXPECT_EQ(setup.size(), row.client);

        // The view's scale for the panel's inside: the layer picture fits,
        // an SD 16:9 one as wide as 1024 pixels at the vertical scale.
        const bool wide = row.aspect != 0;
        auto expectFits = [&](const char* when) {
            SCOPED_TRACE(when);
            const QSize panel = setup.LogoPanel->size();
            const double insideW = panel.width() - 4, insideH = panel.height() - 4;
            const double vertical = std::min(insideH / row.h, insideW / (wide ? 1024 : row.w));
            const TViewScale scale = setup.Logo->Scale();
            EXPECT_DOUBLE_EQ(scale.y, vertical);
            EXPECT_DOUBLE_EQ(scale.x, wide ? vertical / kSqueeze : vertical);
            EXPECT_EQ(setup.Logo->size(), panel - QSize(4, 4)) << "the view fills the panel";
        };
        EXPECT_EQ(setup.LogoPanel->size(), QSize(std::min(row.client.width() - 8, row.panelLimit.width()),
                                                 std::min(row.client.height() - 192, row.panelLimit.height())));
        expectFits("opened");
        const TViewScale opened = setup.Logo->Scale();
        EXPECT_EQ(int(std::lround(row.w * opened.x)), row.shownWidth);
        EXPECT_EQ(int(std::lround(row.h * opened.y)), row.shownHeight);
        if (row.w == 1920) {
            EXPECT_NEAR(opened.x, 0.498, 0.0005);
            EXPECT_DOUBLE_EQ(opened.x, opened.y);
        }

        setup.resize(100, 100);
        ASSERT_TRUE(RunEventsUntil([&] { return setup.size() == QSize(650, row.minimumHeight); }))
            << setup.width() << " x " << setup.height();
        EXPECT_EQ(setup.LogoPanel->size(), QSize(642, row.minimumHeight - 192));
        expectFits("at the smallest size");

        setup.resize(2400, 1500);
        ASSERT_TRUE(RunEventsUntil([&] { return setup.size() == QSize(2400, 1500); }));
        EXPECT_EQ(setup.LogoPanel->size(), row.panelLimit) << "the panel stops at the full-size picture";
        expectFits("beyond the full-size picture");
        EXPECT_DOUBLE_EQ(setup.Logo->Scale().y, 1.0);
        EXPECT_EQ(setup.PageControl->width(), 2400 - 10) << "the page control follows the window's width";
    }
}

// The first showing of the window turns to the page "Logo"; a later one
// leaves the page the operator chose.
TEST_F(SetupTest, TheWindowOpensOnTheLogoPageOnce)
{
    Layers(720, 576);
    TLogoFrame& logo = Logo(0);
    TSetup setup(&logo);
    setup.PageControl->setCurrentWidget(setup.TimeSheet);
    setup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    EXPECT_EQ(setup.PageControl->currentWidget(), setup.LogoSheet);
    EXPECT_EQ(setup.PageControl->tabText(0), QStringLiteral("Logo"));
    EXPECT_EQ(setup.PageControl->tabText(1), QStringLiteral("Time"));
    setup.PageControl->setCurrentWidget(setup.TimeSheet);
    setup.hide();
    setup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    EXPECT_EQ(setup.PageControl->currentWidget(), setup.TimeSheet);
}

// The background is the checker tile repeated from the view's top-left
// corner; the logo's preview frame lies on it at the logo's place, at the
// view's scale. Where no layer lies the shown view is the checker.
TEST_F(SetupTest, TheViewShowsTheLogoOnTheCheckerAtTheLogosPlace)
{
    struct Row {
        const char* name;
        int w, h;
        std::uint8_t aspect;
    };
    for (const Row& row : {Row{"HD, scaled", 1920, 1080, 0}, Row{"SD 4:3, at scale 1", 720, 576, 0},
                           Row{"SD 16:9, the squeezed picture widened", 720, 576, 1}}) {
        SCOPED_TRACE(row.name);
        Layers(row.w, row.h, row.aspect);
        TLogoFrame& logo = Logo(3, true, 1, {200, 120});
        logo.X = 300;
        logo.Y = 200;
        TSetup setup(&logo);
        setup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));

        const TBitmap32& background = setup.Logo->Background();
        ASSERT_EQ(QSize(background.Width(), background.Height()), setup.Logo->size());
        int wrong = 0;
        for (int y = 0; y < background.Height(); ++y)
            for (int x = 0; x < background.Width(); ++x)
                if (background.PixelAt(x, y) != Checker(x, y) && wrong++ < 3)
                    ADD_FAILURE() << "background (" << x << ", " << y << ") is " << std::hex << background.PixelAt(x, y);
        EXPECT_EQ(wrong, 0);

        // The logo where the view's scale puts it; away from its frame's
        // line and its centre handle its own colour, outside it the checker.
        const TViewScale scale = setup.Logo->Scale();
        const TBitmap32& picture = setup.LogoLayer.Bitmap();
        const QRectF at(logo.X * scale.x, logo.Y * scale.y, picture.Width() * scale.x, picture.Height() * scale.y);
        if (row.aspect != 0) {
            EXPECT_NEAR(at.width(), 200, 1) << "shown as wide as the picture was made";
        }
        const QRectF frameLine = at.adjusted(-3, -3, 3, 3), inside = at.adjusted(3, 3, -3, -3);
        const QRectF handle(at.center() - QPointF(6, 6), QSizeF(12, 12));
        const QImage shown = setup.Logo->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(shown.size(), setup.Logo->size());
        int logoPixels = 0, checkerWrong = 0, logoWrong = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QPointF p(x + 0.5, y + 0.5);
                const Pixel32 pixel = shown.pixel(x, y);
                if (!frameLine.contains(p)) {
                    if (pixel != Checker(x, y) && checkerWrong++ < 3)
                        ADD_FAILURE() << "view (" << x << ", " << y << ") is " << std::hex << pixel;
                } else if (inside.contains(p) && !handle.contains(p)) {
                    ++logoPixels;
                    if (pixel != Colours(3)[1] && logoWrong++ < 3)
                        ADD_FAILURE() << "logo at view (" << x << ", " << y << ") is " << std::hex << pixel;
                }
            }
        }
        EXPECT_EQ(checkerWrong, 0);
        EXPECT_EQ(logoWrong, 0);
        EXPECT_GT(logoPixels, int(0.8 * (at.width() - 6) * (at.height() - 6)));
    }
}

// --- what the window opens with ------------------------------------------

// The clock's settings at opening: a new logo (an empty TimeStream) gets
// the default clock written into its stream; a saved clock is read and
// written back as it was.
TEST_F(SetupTest, TheClockOpensFromTheLogosTimeStream)
{
    Layers(720, 576);
    QByteArray saved;
    {
        TTimeLayer clock(nullptr, false, false);
        clock.FontDialog().Font.SetName(QStringLiteral("Tahoma"));
        clock.FontDialog().Font.SetSize(30);
        clock.SetFormatString("hh:mm");
        clock.SetBounds({100, 50, 300, 90});
        clock.SaveToStream(saved);
    }
    struct Row {
        const char* name;
        QByteArray stream;
        bool on;
        qsizetype size;   // afterwards
        QString fontLabel, formatLabel;
        TTimeTrailer trailer;
    };
    const Row rows[] = {
        {"a new logo", {}, false, 97 + 58, QStringLiteral("Arial,24"), QString(), {0, 0, 0, 0, {}}},
        {"a saved clock, on", saved, true, saved.size(), QStringLiteral("Tahoma,30"), QStringLiteral("hh:mm"),
         {200, 100, 50, 40, "hh:mm"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TLogoFrame& logo = Logo(0);
        logo.TimeStream = row.stream;
        logo.SetTimeEnabled(row.on);
        TSetup setup(&logo);
        EXPECT_EQ(logo.TimeStream.size(), row.size);
        const std::optional<TTimeTrailer> trailer = ReadTimeTrailer(logo.TimeStream);
        ASSERT_TRUE(trailer.has_value());
        EXPECT_EQ(*trailer, row.trailer);
        EXPECT_EQ(TimeStreamRecords(logo.TimeStream).size(), row.size - 58);
        EXPECT_EQ(setup.FontLabel->text(), row.fontLabel);
        EXPECT_EQ(setup.FormatLabel->text(), row.formatLabel);
        const Rect32 rect{row.trailer.left, row.trailer.top, row.trailer.left + row.trailer.width,
                          row.trailer.top + row.trailer.height};
        EXPECT_EQ(setup.TimeLeft->value(), rect.left);
        EXPECT_EQ(setup.TimeTop->value(), rect.top);
        EXPECT_EQ(setup.TimeRight->value(), rect.right);
        EXPECT_EQ(setup.TimeBottom->value(), rect.bottom);
        if (!row.stream.isEmpty()) {
            EXPECT_EQ(logo.TimeStream, row.stream) << "written back as it was";
        }
        // The clock and its frame over the logo and its frame, shown when on.
        ASSERT_EQ(setup.Logo->Layers.size(), 4u);
        EXPECT_EQ(setup.Logo->Layers[0], &setup.LogoLayer);
        EXPECT_EQ(setup.Logo->Layers[1], &setup.LogoRubberBand);
        EXPECT_EQ(setup.Logo->Layers[3], &setup.TimeRubberBand);
        EXPECT_EQ(setup.Logo->Layers[2]->Location(), setup.TimeLayer->Location());
        EXPECT_EQ(setup.cbTime->isChecked(), row.on);
        EXPECT_EQ(setup.Logo->Layers[2]->Visible, row.on);
        EXPECT_EQ(setup.TimeRubberBand.Shown(), row.on);
        EXPECT_EQ(!setup.TimePanel->isHidden(), row.on);
        EXPECT_EQ(logo.TimeEnabled(), row.on);
        const TFloatRect place{double(rect.left), double(rect.top), double(rect.right), double(rect.bottom)};
        EXPECT_EQ(setup.TimeLayer->Location(), place);
        if (row.on) {
            EXPECT_EQ(setup.TimeRubberBand.Location(), place);
        }
        EXPECT_TRUE(setup.TimeRubberBand.SizeHandles) << "the clock's frame moves and sizes it";
    }
}

// The layer list names the four layers with the logo's own chosen; the GPI
// button names an input 1 to 32 and nothing else; the options' boxes show
// the logo's options.
TEST_F(SetupTest, TheLayerListTheGpiButtonAndTheOptionsShowTheLogosOwn)
{
    Layers(720, 576);
    struct Row {
        std::uint8_t gpi;
        const char* caption;
        int layer;
        bool loop, loopToEnd, append;
    };
    const Row rows[] = {
        {0, "GPI - None", 0, false, true, false},   {1, "GPI - 1", 1, true, false, false},
        {5, "GPI - 5", 2, false, false, true},      {32, "GPI - 32", 3, true, true, true},
        {33, "GPI - None", 1, false, true, false},  {255, "GPI - None", 2, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.gpi));
        TLogoFrame& logo = Logo(0);
        logo.SetGPI(row.gpi);
        logo.Layer = MemoryLayers()[std::size_t(row.layer)].get();
        logo.Loop = row.loop;
        logo.LoopToEnd = row.loopToEnd;
        logo.Append = row.append;
        TSetup setup(&logo);
        EXPECT_EQ(setup.btSetGPI->text(), QString::fromLatin1(row.caption));
        EXPECT_EQ(logo.GPI(), row.gpi);
        ASSERT_EQ(setup.cbLayer->count(), 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(setup.cbLayer->itemText(i), QStringLiteral("Layer%1 (L%1)").arg(i));
        EXPECT_EQ(setup.cbLayer->currentIndex(), row.layer);
        EXPECT_EQ(setup.Loop1->isChecked(), row.loop);
        EXPECT_EQ(setup.LoopToEnd1->isChecked(), row.loopToEnd);
        EXPECT_EQ(setup.cbAppend->isChecked(), row.append);
        EXPECT_TRUE(setup.cbLoadToMemory->isChecked());
        EXPECT_EQ(logo.Loop, row.loop);
        EXPECT_EQ(logo.LoopToEnd, row.loopToEnd);
        EXPECT_EQ(logo.Append, row.append);
    }
}

// Without frames the logo layer and its frame are hidden and nothing plays;
// with frames the layer holds the preview frame at (X, Y) inside its frame,
// and only two frames and more can loop and choose a preview frame.
TEST_F(SetupTest, TheLogoLayerAndThePlayControlsFollowTheFrames)
{
    Layers(720, 576);
    struct Row {
        const char* name;
        int frames;
        int preview;
        QString file;   // instead of a sequence
    };
    const Row rows[] = {
        {"no file", 0, 0, {}},
        {"a file that is not there", 0, 0, QStringLiteral("/nowhere/logo0000.png")},
        {"a still", 1, 0, {}},
        {"three frames, the last one the preview", 3, 2, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TLogoFrame& logo = Logo(row.frames, true, row.preview);
        if (!row.file.isEmpty()) {
            logo.SetFileName(row.file);
            Decode(logo, true);
        }
        ASSERT_EQ(logo.FrameCount(), row.frames);
        TSetup setup(&logo);
        const bool frames = row.frames > 0, several = row.frames > 1;
        EXPECT_EQ(setup.btShow->isEnabled(), frames);
        EXPECT_EQ(setup.btOnAir->isEnabled(), frames);
        EXPECT_EQ(setup.Loop1->isEnabled(), several);
        EXPECT_EQ(!setup.PreviewFrame->isHidden(), several);
        EXPECT_EQ(setup.LogoLayer.Visible, frames);
        EXPECT_EQ(setup.LogoRubberBand.Shown(), frames);
        EXPECT_EQ(setup.LogoRubberBand.Visible, frames);
        EXPECT_FALSE(setup.Audio1->isEnabled()) << "no sound file";
        EXPECT_EQ(setup.Edit1->text(), logo.FileName());
        EXPECT_EQ(setup.X->value(), 100);
        EXPECT_EQ(setup.Y->value(), 60);
        EXPECT_EQ(logo.PreviewFrame(), row.preview) << "opening chooses no other preview frame";
        if (!frames) continue;
        const TFloatRect at{100, 60, 100 + kFw, 60 + kFh};
        EXPECT_EQ(setup.LogoLayer.Location(), at);
        EXPECT_EQ(setup.LogoRubberBand.Location(), at);
        EXPECT_EQ(setup.LogoRubberBand.ChildLayer, &setup.LogoLayer);
        EXPECT_FALSE(setup.LogoRubberBand.SizeHandles) << "the logo's frame only moves it";
        const TBitmap32& picture = setup.LogoLayer.Bitmap();
        ASSERT_EQ(QSize(picture.Width(), picture.Height()), QSize(kFw, kFh));
        EXPECT_EQ(picture.PixelAt(kFw / 2, kFh / 2), Colours(row.frames)[std::size_t(row.preview)]);
        EXPECT_TRUE(setup.LogoLayer.Blend);
        EXPECT_EQ(setup.udShowFrame->minimum(), 0);
        if (several) {
            EXPECT_EQ(setup.udShowFrame->maximum(), row.frames - 1);
            EXPECT_EQ(setup.udShowFrame->value(), row.preview);
        }
    }
}

// --- the editor opened from the main window -------------------------------

// Sound switched on with no file to play: the warning comes before the
// window, the sound is off in the editor and in the subkey saved at the
// close. With the file there, nothing warns and the sound stays on.
TEST_F(SetupTest, AMissingSoundIsSwitchedOffWithAWarningBeforeTheWindowShows)
{
    Layers(720, 576);
    MakeForm();
    const QString there = files_.filePath(QStringLiteral("jingle.wav"));
    {
        QFile file(there);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
    }
    struct Row {
        const char* name;
        QString sound;
        bool warns;
    };
    const Row rows[] = {
        {"no sound file", QString(), true},
        {"a sound file that is not there", files_.filePath(QStringLiteral("gone.wav")), true},
        {"the sound file there", there, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TLogoFrame& logo = Add(1);
        logo.AudioEnabled = true;
        logo.SetSoundFile(row.sound);
        struct {
            QString caption, text;
            bool okOnly = false;
        } box;
        bool setupSeen = false, shownBeforeBox = true;
        std::vector<std::function<void(QDialog&)>> acts;
        if (row.warns) {
            acts.push_back([&](QDialog& dialog) {
                auto* warning = dynamic_cast<TMessageForm*>(&dialog);
                if (warning == nullptr) {
                    ADD_FAILURE() << "not the warning box";
                    dialog.done(mrCancel);
                    return;
                }
                shownBeforeBox = SetupShown();
                box.caption = warning->windowTitle();
                box.text = warning->Label1->text();
                box.okOnly = warning->ButtonOk->isVisible() && !warning->ButtonYes->isVisible() &&
                             !warning->ButtonNo->isVisible() && !warning->ButtonCancel->isVisible();
                warning->ButtonOk->click();
            });
        }
        acts.push_back([&](QDialog& dialog) {
            auto* setup = dynamic_cast<TSetup*>(&dialog);
            if (setup == nullptr) {
                ADD_FAILURE() << "not the editor";
                dialog.done(mrCancel);
                return;
            }
            setupSeen = true;
            EXPECT_EQ(setup->Audio1->isChecked(), !row.warns);
            EXPECT_EQ(setup->Audio1->isEnabled(), !row.warns);
            EXPECT_EQ(logo.AudioEnabled, !row.warns);
            setup->btClose->click();
        });
        EXPECT_EQ(DriveInTurn([&] { form_->EditFrame(&logo); }, acts), int(acts.size()));
        EXPECT_TRUE(setupSeen);
        EXPECT_FALSE(SetupShown());
        if (row.warns) {
            EXPECT_FALSE(shownBeforeBox) << "the editor was shown before the warning";
            EXPECT_EQ(box.caption, QStringLiteral("Warning"));
            EXPECT_EQ(box.text.trimmed(), QStringLiteral("First select sound file !"));
            EXPECT_TRUE(box.okOnly) << "one OK button only";
        }
        EXPECT_EQ(logo.AudioEnabled, !row.warns);
        EXPECT_EQ(SavedNumber(logo, "AudioEnabled"), std::optional<std::int32_t>(row.warns ? 0 : 1));
    }
}

// F9 and both "Edit..." items open the editor for the selected logo, which
// is marked as edited while it is open; each way of closing is followed by
// the save of the change made in the editor. With no logo selected nothing
// opens.
TEST_F(SetupTest, EditOpensTheSelectedLogoAndEachWayOfClosingSavesIt)
{
    Layers(720, 576);
    MakeForm();
    Add(1);
    TLogoFrame& edited = Add(2);
    TLogoFrame& other = *form_->LogoFrames()[0];

    bool opened = false;
    DriveModal(
        [&] {
            EXPECT_EQ(form_->SelectedFrame(), nullptr);
            form_->Set1->trigger();
            return 0;
        },
        [&](QDialog& dialog) {
            opened = true;
            dialog.done(mrCancel);
        });
    EXPECT_FALSE(opened) << "no logo selected";

    form_->SelectFrame(&edited);
    struct Row {
        const char* name;
        std::function<void()> open;
        std::function<void(QDialog&)> close;
    };
    const Row rows[] = {
        {"F9, then the close button",
         [&] {
             form_->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
             QTest::keyClick(form_.get(), Qt::Key_F9);
         },
         [](QDialog& d) { dynamic_cast<TSetup&>(d).btClose->click(); }},
        {"the menu's Edit..., then Esc", [&] { form_->Set1->trigger(); },
         [](QDialog& d) { PressKey(d, Qt::Key_Escape); }},
        {"the pop-up's Edit..., then the close box", [&] { form_->Set2->trigger(); },
         [](QDialog& d) { ClickCloseBox(d); }},
    };
    int k = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++k;
        const QString caption = QStringLiteral("Edited %1").arg(k);
        bool seen = false, stillOpen = true;
        DriveModal(
            [&] {
                row.open();
                return 0;
            },
            [&](QDialog& dialog) {
                auto* setup = dynamic_cast<TSetup*>(&dialog);
                ASSERT_NE(setup, nullptr);
                seen = true;
                EXPECT_EQ(setup->Frame, &edited);
                EXPECT_TRUE(setup->OnGPIClick) << "the editor's GPI button opens the main window's dialog";
                EXPECT_TRUE(form_->Edited(&edited));
                EXPECT_FALSE(form_->Edited(&other));
                setup->Edit2->setText(caption);
                setup->X->setValue(10 * k);
                EXPECT_EQ(edited.Caption(), caption) << "the change is in the logo at once";
                EXPECT_EQ(SavedText(edited, "Caption"), std::nullopt) << "nothing is saved before the close";
                row.close(dialog);
                stillOpen = setup->isVisible();
            });
        EXPECT_TRUE(seen);
        EXPECT_FALSE(stillOpen);
        EXPECT_FALSE(form_->Edited(&edited)) << "the mark goes with the editor";
        EXPECT_EQ(SavedText(edited, "Caption"), std::optional<QString>(caption));
        EXPECT_EQ(SavedNumber(edited, "X"), std::optional<std::int32_t>(10 * k));
        EXPECT_EQ(SavedText(other, "Caption"), std::nullopt) << "the other logo is not saved";
        // The next row looks for its own save.
        TRegistry reg;
        ASSERT_TRUE(reg.DeleteKey(edited.SubkeyPath()));
    }
}

// A stop signal while the opening's warning box is up: the box ends, and
// the editor is never shown; the logo is still saved (its sound switched
// off) and no longer marked as edited.
TEST_F(SetupTest, AStopSignalDuringTheOpeningWarningEndsTheEditorBeforeItShows)
{
    Layers(720, 576);
    MakeForm();
    TLogoFrame& logo = Add(1);
    logo.SetCaption(QStringLiteral("Before the stop"));
    logo.AudioEnabled = true;
    logo.SetSoundFile(QString());
    bool boxSeen = false, markedInBox = false, editorShown = false;
    std::vector<std::function<void(QDialog&)>> acts;
    acts.push_back([&](QDialog& dialog) {
        boxSeen = dynamic_cast<TMessageForm*>(&dialog) != nullptr;
        markedInBox = form_->Edited(&logo);
        form_->EndBySignal();
        EXPECT_FALSE(dialog.isVisible()) << "the box ends with the signal";
    });
    acts.push_back([&](QDialog& dialog) {
        editorShown = dynamic_cast<TSetup*>(&dialog) != nullptr;
        if (auto* setup = dynamic_cast<TSetup*>(&dialog)) setup->EndBySignal();
        else dialog.done(mrCancel);
    });
    EXPECT_EQ(DriveInTurn([&] { form_->EditFrame(&logo); }, acts), 1) << "a dialog came after the box";
    EXPECT_TRUE(boxSeen) << "the warning box did not come first";
    EXPECT_TRUE(markedInBox);
    EXPECT_FALSE(editorShown) << "the editor was shown after the stop signal";
    EXPECT_FALSE(SetupShown());
    EXPECT_FALSE(form_->Edited(&logo)) << "the mark goes with the editor";
    EXPECT_FALSE(logo.AudioEnabled);
    EXPECT_EQ(SavedNumber(logo, "AudioEnabled"), std::optional<std::int32_t>(0));
    EXPECT_EQ(SavedText(logo, "Caption"), std::optional<QString>(QStringLiteral("Before the stop")));
    EXPECT_TRUE(RunEventsUntil([&] { return !form_->isVisible(); })) << "the main window did not close";
}

// The stop signal through the main window while the editor is open: a
// looping "On Air", a looping "Show", or the time-format dialog on top of
// the editor. The play is stopped, the dialogs close, the logo is saved
// with the change made in the editor, and the main window closes.
TEST_F(SetupTest, AStopSignalEndsTheEditorWhateverRunsInIt)
{
    enum class Kind { OnAir, Show, FormatDialog };
    struct Row {
        const char* name;
        Kind kind;
    };
    const Row rows[] = {
        {"a looping On Air", Kind::OnAir},
        {"a looping Show", Kind::Show},
        {"the time-format dialog open", Kind::FormatDialog},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form_.reset();
        card_.reset();
        Layers(720, 576);
        card_.emplace(true);
        ASSERT_TRUE(card_->Ok());
        MakeForm();
        TLogoFrame& logo = Add(3, 1);
        form_->SelectFrame(&logo);
        const QString caption = QStringLiteral("Stopped: %1").arg(QString::fromLatin1(row.name));
        bool inEditor = false, ended = false;
        auto stop = [&](TSetup& setup) {
            form_->EndBySignal();
            ended = true;
            EXPECT_FALSE(setup.Previewing());
            EXPECT_FALSE(setup.OnAirPlaying());
            EXPECT_EQ(logo.VideoThread(), nullptr);
        };
        std::vector<std::function<void(QDialog&)>> acts;
        acts.push_back([&](QDialog& dialog) {
            auto* setup = dynamic_cast<TSetup*>(&dialog);
            ASSERT_NE(setup, nullptr);
            inEditor = true;
            setup->Edit2->setText(caption);
            switch (row.kind) {
            case Kind::OnAir:
            case Kind::Show:
                setup->Loop1->setChecked(true);
                ASSERT_TRUE(logo.Loop);
                QTest::mouseClick(row.kind == Kind::OnAir ? setup->btOnAir : setup->btShow, Qt::LeftButton);
                ASSERT_TRUE(row.kind == Kind::OnAir ? setup->OnAirPlaying() : setup->Previewing());
                if (row.kind == Kind::OnAir) {
                    const std::uint8_t first = MemoryLayers()[1]->GetWriteIndex();
                    ASSERT_TRUE(RunEventsUntil([&] { return MemoryLayers()[1]->GetWriteIndex() != first; }))
                        << "the play wrote nothing to its layer";
                }
                stop(*setup);
                EXPECT_FALSE(setup->isVisible());
                break;
            case Kind::FormatDialog:
                setup->PageControl->setCurrentWidget(setup->TimeSheet);
                setup->cbTime->setChecked(true);
                QTimer::singleShot(0, setup, [setup] { setup->btFormat->click(); });
                break;
            }
        });
        if (row.kind == Kind::FormatDialog) {
            acts.push_back([&](QDialog& dialog) {
                EXPECT_NE(dynamic_cast<TTFormat*>(&dialog), nullptr) << dialog.metaObject()->className();
                auto* setup = dynamic_cast<TSetup*>(dialog.parentWidget());
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (setup == nullptr) setup = dynamic_cast<TSetup*>(w);
                ASSERT_NE(setup, nullptr);
                stop(*setup);
                EXPECT_FALSE(dialog.isVisible()) << "the nested dialog stays open";
            });
        }
        EXPECT_EQ(DriveInTurn([&] { form_->EditFrame(&logo); }, acts), int(acts.size()));
        EXPECT_TRUE(inEditor);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(SetupShown());
        EXPECT_EQ(logo.VideoThread(), nullptr);
        EXPECT_TRUE(PlayEnded(logo));
        EXPECT_FALSE(form_->Edited(&logo));
        EXPECT_EQ(SavedText(logo, "Caption"), std::optional<QString>(caption));
        EXPECT_TRUE(RunEventsUntil([&] { return !form_->isVisible(); })) << "the main window did not close";
    }
}

// --- a logo not kept in memory --------------------------------------------

// Opening decodes every frame of the logo; until that decode ends the
// window is busy (no editing, no play, no close, however asked); at its
// end the frames are shown. Closing releases all but frame 0 and the
// preview frame. A logo kept in memory is neither decoded nor released.
TEST_F(SetupTest, ALogoNotKeptInMemoryIsDecodedWholeWhileOpen)
{
    Layers(720, 576);
    TLogoFrame& logo = Logo(4, false, 2);
    ASSERT_EQ(logo.FrameCount(), 4);
    ASSERT_EQ(logo.Frames()->Kept(), (std::vector<int>{0, 2}));
    {
        WorkerHold hold;
        TSetup setup(&logo);
        EXPECT_EQ(logo.DecodeState(), TLogoFrame::State::Decoding) << "asked at opening";
        setup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
        EXPECT_FALSE(setup.LogoLayer.Visible) << "the frames are shown when the decode has ended";
        ExpectBusyAndCloseRefused(setup, logo);

        hold.Release();
        ASSERT_TRUE(RunEventsUntil([&] { return !setup.Busy(); }));
        EXPECT_EQ(logo.Frames()->Kept(), (std::vector<int>{0, 1, 2, 3}));
        ExpectIdle(setup);
        EXPECT_TRUE(setup.LogoLayer.Visible);
        EXPECT_TRUE(setup.LogoRubberBand.Shown());
        EXPECT_EQ(setup.LogoLayer.Bitmap().PixelAt(0, 0), Colours(4)[2]);
        EXPECT_FALSE(setup.PreviewFrame->isHidden());
        EXPECT_EQ(setup.udShowFrame->maximum(), 3);
        EXPECT_EQ(setup.udShowFrame->value(), 2);

        QTest::keyClick(&setup, Qt::Key_Escape);
        EXPECT_FALSE(setup.isVisible());
        EXPECT_EQ(logo.FrameCount(), 4);
        EXPECT_EQ(logo.Frames()->Kept(), (std::vector<int>{0, 2})) << "released at the close";
    }

    TLogoFrame& kept = Logo(4, true, 2);
    TSetup setup(&kept);
    EXPECT_FALSE(setup.Busy());
    EXPECT_EQ(kept.DecodeState(), TLogoFrame::State::Idle);
    EXPECT_TRUE(setup.btClose->isEnabled());
    EXPECT_TRUE(setup.LogoLayer.Visible);
    setup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    setup.btClose->click();
    EXPECT_FALSE(setup.isVisible());
    EXPECT_EQ(kept.Frames()->Kept(), (std::vector<int>{0, 1, 2, 3})) << "a logo in memory keeps its frames";
}

// A file typed into the picture edit of an open editor is decoded whole;
// until that decode ends the window is just as busy as at the opening, and
// at its end the new file's frames are shown.
TEST_F(SetupTest, AFileTypedIntoThePictureEditKeepsTheWindowBusyUntilDecoded)
{
    Layers(720, 576);
    TLogoFrame& logo = Logo(2, true);
    const std::vector<Pixel32> colours{FrameMark(300), FrameMark(301), FrameMark(302)};
    const QString next = WriteSequence(files_.path(), QStringLiteral("next"), colours, kFw, kFh);
    ASSERT_FALSE(next.isEmpty());
    TSetup setup(&logo);
    setup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    ASSERT_FALSE(setup.Busy());
    ASSERT_EQ(setup.LogoLayer.Bitmap().PixelAt(0, 0), Colours(2)[0]);
    {
        WorkerHold hold;
        setup.Edit1->setText(next);
        EXPECT_EQ(logo.DecodeState(), TLogoFrame::State::Decoding) << "asked by the edit";
        ExpectBusyAndCloseRefused(setup, logo);
        EXPECT_EQ(setup.LogoLayer.Bitmap().PixelAt(0, 0), Colours(2)[0]) << "the new frames came before the decode's end";

        hold.Release();
        ASSERT_TRUE(RunEventsUntil([&] { return !setup.Busy(); }));
    }
    ExpectIdle(setup);
    EXPECT_EQ(logo.FileName(), next);
    EXPECT_EQ(logo.FrameCount(), 3);
    EXPECT_EQ(logo.Frames()->Kept(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(setup.LogoLayer.Visible);
    EXPECT_EQ(setup.LogoLayer.Bitmap().PixelAt(0, 0), colours[std::size_t(logo.PreviewFrame())]);
    EXPECT_EQ(setup.udShowFrame->maximum(), 2);
    EXPECT_FALSE(setup.PreviewFrame->isHidden());
    setup.btClose->click();
    EXPECT_FALSE(setup.isVisible());
}

// --- GPI while the editor is open -----------------------------------------

// A take that names the edited logo is dropped with a log line and writes
// nothing to its layer; a take of another logo is carried out; once the
// editor has closed the edited logo is taken again.
TEST_F(SetupTest, AGpiTakeOfTheEditedLogoIsDroppedAndOthersAreTaken)
{
    ASSERT_TRUE(WindowMessagesAvailable()) << "needs a session bus";
    Layers(720, 576);
    card_.emplace(true);
    ASSERT_TRUE(card_->Ok());
    BusMessages bus;
    MakeForm();
    TLogoFrame& edited = Add(1, 1);
    edited.SetGPI(5);   // input 4
    TLogoFrame& other = Add(1, 2);
    other.SetGPI(6);    // input 5
    TMemoryLayer& editedLayer = *MemoryLayers()[1];

    EXPECT_TRUE(WhileEditing(edited, [&](TSetup& setup) {
            const std::uint8_t before = editedLayer.GetWriteIndex();
            sound::LogCapture log("pavrin.ui");
            bus.Gpi(0, 4);
            EXPECT_TRUE(RunEventsUntil([&] { return log.Contains(QStringLiteral("GPI command 0 input 4 (GPI 5) dropped")); }))
                << log.Lines().join('\n').toStdString();
            EXPECT_FALSE(edited.OnAir());
            EXPECT_EQ(edited.LogoState(), TLogoFrame::State::Idle);
            EXPECT_EQ(editedLayer.GetWriteIndex(), before) << "nothing was written to its layer";
            EXPECT_FALSE(form_->CommandRunning());
            EXPECT_EQ(form_->QueuedCommands(), 0) << "not deferred either";

            bus.Gpi(0, 5);
            EXPECT_TRUE(RunEventsUntil([&] { return other.OnAir(); }));
            EXPECT_FALSE(edited.OnAir());
            EXPECT_TRUE(setup.isVisible());
            setup.btClose->click();
        }));
    EXPECT_FALSE(edited.OnAir()) << "no take was kept for after the close";
    ASSERT_TRUE(card_->Collect());
    EXPECT_TRUE(card_->Files(1).empty()) << "the edited logo's layer was written";
    const std::vector<TBitmap32> taken = card_->Pictures(2);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().PixelAt(other.X, other.Y), Colours(1)[0]);

    bus.Gpi(0, 4);
    EXPECT_TRUE(RunEventsUntil([&] { return edited.OnAir(); })) << "taken once the editor has closed";
}

// GPI 255/0 (stop the running logo) and 255/255 ("Logo Off") while the
// editor is open on another logo act as they do without it: the logo taken
// from the main window, looping on a layer of its own, stops; "Logo Off"
// also fades every layer out and takes every on-air flag. The editor stays
// open.
TEST_F(SetupTest, GpiStopAndLogoOffActOnTheRunningLogoWhileTheEditorIsOpen)
{
    ASSERT_TRUE(WindowMessagesAvailable()) << "needs a session bus";
    Layers(720, 576);
    card_.emplace(true);
    ASSERT_TRUE(card_->Ok());
    BusMessages bus;
    MakeForm();
    TLogoFrame& edited = Add(1, 1);
    TLogoFrame& running = Add(3, 2);
    running.Loop = true;
    running.LoopToEnd = false;
    struct Row {
        const char* name;
        std::uint32_t input;
        const char* logLine;
        bool logoOff;
    };
    const Row rows[] = {
        {"255/0 stops the running logo", 0, "GPI command 255 input 0 carried out: the running logo stopped", false},
        {"255/255 is Logo Off", 255, "GPI command 255 input 255 carried out: Logo Off", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form_->LogoBtnClick(running.Image32());
        ASSERT_TRUE(RunEventsUntil([&] { return !running.StopImage()->isHidden() && running.VideoThread() != nullptr; }));
        TMemoryLayer& layer = *MemoryLayers()[2];
        const std::uint8_t first = layer.GetWriteIndex();
        ASSERT_TRUE(RunEventsUntil([&] { return layer.GetWriteIndex() != first; })) << "the logo writes nothing";
        ASSERT_EQ(layer.GetActive(), 1);

        EXPECT_TRUE(WhileEditing(edited, [&](TSetup& setup) {
                sound::LogCapture log("pavrin.ui");
                bus.Gpi(255, row.input);
                EXPECT_TRUE(RunEventsUntil([&] { return log.Contains(QString::fromLatin1(row.logLine)); }))
                    << log.Lines().join('\n').toStdString();
                EXPECT_TRUE(RunEventsUntil([&] { return PlayEnded(running); })) << "the running logo plays on";
                EXPECT_EQ(running.LogoState(), TLogoFrame::State::Idle);
                EXPECT_EQ(form_->FindRunningFrame(), nullptr);
                if (row.logoOff) {
                    for (int i = 0; i < int(MemoryLayers().size()); ++i) {
                        EXPECT_EQ(MemoryLayers()[std::size_t(i)]->GetActive(), 0) << "layer " << i;
                        OutputPicture& picture = OutputBitmaps()[std::size_t(i)];
                        const std::lock_guard lock(picture.lock);
                        EXPECT_TRUE(IsEmptyBitmap(picture.bitmap)) << "working picture " << i;
                    }
                    for (const auto& logo : form_->LogoFrames()) EXPECT_FALSE(logo->OnAir());
                }
                EXPECT_TRUE(setup.isVisible()) << "the editor stays open";
                EXPECT_TRUE(form_->Edited(&edited));
                setup.btClose->click();
            }));
    }
    if (HasFailure()) return;
    ASSERT_TRUE(card_->Collect());
    const std::vector<TBitmap32> written = card_->Pictures(2);
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(IsEmptyBitmap(written.back())) << "layer 2 was not faded out";
}

}   // namespace

int main(int argc, char** argv)
{
    PrivateBus bus;
    return RunWidgetTests(argc, argv);
}
