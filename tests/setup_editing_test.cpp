// The "Logo Setup" editor's editing controls on a real logo button of a
// real main window, offscreen, on real layers and a settings file of the
// test's own: a path typed key by key, files without frames, drags of the
// logo's frame against the ranges, the position edits, the clock rectangle
// (edits and frame), the border-and-shadow rule, the format, font and
// colour dialogs, the sound and picture pickers, the layer box, the GPI
// button, the clock switch, and what reaches the registry before the
// editor closes.

#include "clock/Atributai.h"
#include "clock/CodePage.h"
#include "clock/Gradient.h"
#include "clock/NewFontDialog.h"
#include "clock/TimeLayer.h"
#include "clock/TimeStream.h"
#include "link/MemoryLayer.h"
#include "link/OutputLink.h"
#include "logos/LogoFrame.h"
#include "platform/Registry.h"
#include "support/LogoRig.h"
#include "support/ModalDriver.h"
#include "support/PictureFixtures.h"
#include "support/PrivateBus.h"
#include "support/SoundFixtures.h"
#include "support/TempRegistry.h"
#include "support/WidgetTests.h"
#include "ui/ColorImage.h"
#include "ui/CustomColors.h"
#include "ui/FontDialogWindow.h"
#include "ui/GPIForm.h"
#include "ui/LayerView.h"
#include "ui/LogoForm.h"
#include "ui/MessageForm.h"
#include "ui/ModalResults.h"
#include "ui/Panel.h"
#include "ui/SelectColor.h"
#include "ui/Setup.h"
#include "ui/TimeFormatDialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

// How the tests print texts, the clock's and the view's rectangles and attributes.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

std::ostream& operator<<(std::ostream& os, const Rect32& r)
{
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

std::ostream& operator<<(std::ostream& os, const TFloatRect& r)
{
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

std::ostream& operator<<(std::ostream& os, TAtributai a)
{
    os << "[";
    if (a.Contains(TAtributas::Shadow)) os << " Shadow";
    if (a.Contains(TAtributas::Block)) os << " Block";
    if (a.Contains(TAtributas::Border)) os << " Border";
    return os << " ]";
}

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kFw = 64, kFh = 36;   // the logos' pictures

int Rounded(double v)
{
    return int(std::nearbyint(v));
}

bool SameRect(const Rect32& a, const Rect32& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The look stored in a TimeStream's records.
struct StoredLook {
    TAtributai attributes;
    int borderSize = 0, shadowSize = 0;
    QString fontName;
    int fontSize = 0;
    std::vector<std::uint32_t> colours;   // as Colours() gives them
};
// The eight colours of a look: the background, foreground, border and
// shadow pairs, each top then bottom.
std::vector<TColor32*> Colours(TNewFontDialog& look)
{
    return {&look.ColorBackgroundT, &look.ColorBackgroundB, &look.ColorForegroundT, &look.ColorForegroundB,
            &look.ColorBorder,      &look.ColorBorderB,     &look.ColorShadow,      &look.ColorShadowB};
}
std::vector<std::uint32_t> ColourValues(TNewFontDialog& look)
{
    std::vector<std::uint32_t> values;
    for (const TColor32* c : Colours(look)) values.push_back(c->GetValue());
    return values;
}
StoredLook LookOf(const QByteArray& stream)
{
    TNewFontDialog look;
    look.LoadFromStream(TimeStreamRecords(stream));
    return {look.Attributes(), look.BorderSize(), look.ShadowSize(), look.Font.Name(), look.Font.Size(),
            ColourValues(look)};
}

// Every value of a subkey, as type and bytes; none when it is not there.
using Subkey = std::map<QString, std::pair<std::uint32_t, QByteArray>>;
std::optional<Subkey> ReadSubkey(const QString& path)
{
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(path)) return std::nullopt;
    Subkey values;
    for (const QString& name : reg.GetValueNames())
        if (auto raw = reg.ReadRaw(name)) values[name] = {raw->type, raw->data};
    return values;
}

// The patterns of a file dialog's name filter "Description (p1 p2)".
QStringList FilterPatterns(const QString& filter)
{
    static const QRegularExpression last(QStringLiteral("^(.*)\\(([^()]*)\\)$"));
    const QRegularExpressionMatch m = last.match(filter);
    return m.hasMatch() ? m.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList{};
}
QString FilterDescription(const QString& filter)
{
    return filter.left(filter.lastIndexOf(QStringLiteral(" (")));
}
// Whether the name matches one of the filter's patterns, letter case counting.
bool FilterMatches(const QString& filter, const QString& name)
{
    for (const QString& pattern : FilterPatterns(filter)) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
        if (re.match(name).hasMatch()) return true;
    }
    return false;
}

// The centre of a layer rectangle in view pixels.
QPoint ViewPoint(const TLayerView& view, QPointF layer)
{
    return {Rounded(layer.x() * view.Scale().x), Rounded(layer.y() * view.Scale().y)};
}
QPointF Centre(const TFloatRect& r)
{
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A drag in the view with the left button: pressed at the layer point
// from, moved in four steps by delta view pixels, released there.
void Drag(TLayerView& view, QPointF from, QPoint delta)
{
    const QPoint start = ViewPoint(view, from);
    QTest::mousePress(&view, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(&view, start + delta * step / 4);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, start + delta);
}

// Runs open, which shows a modal dialog, and acts in the dialog as the
// operator; true when a dialog came and act closed it.
bool Drive(const std::function<void()>& open, const std::function<void(QDialog&)>& act)
{
    bool closed = false;
    DriveModal(
        [&] {
            open();
            return 0;
        },
        [&](QDialog& dialog) {
            act(dialog);
            closed = !dialog.isVisible();
        });
    return closed;
}

// The operator types the path into a file dialog's name field and presses Enter.
void Choose(QDialog& dialog, const QString& path)
{
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    name->setText(path);
    QTest::keyClick(name, Qt::Key_Return);
}

// The operator leaves an edit (Tab to the next control): its focus goes.
void Leave(QWidget& edit)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&edit, &out);
}

class SetupEditing : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateCustomColors();
        Start(kW, kH);
    }
    void TearDown() override
    {
        form_.reset();
        layers_.reset();
        FreeCustomColors();
    }
    // Layers of this size, then the main window.
    void Start(int width, int height)
    {
        form_.reset();
        layers_.reset();
        layers_.emplace(width, height);
        ASSERT_TRUE(layers_->Ok());
        ASSERT_TRUE(MakeShownForm(form_));
    }

    // A sequence of count frames of kFw x kFh, frame i in FrameMark(mark + i).
    QString Sequence(const QString& name, int count, int mark)
    {
        std::vector<Pixel32> colours;
        for (int i = 0; i < count; ++i) colours.push_back(FrameMark(mark + i));
        const QString path = WriteSequence(files_.path(), name, colours, kFw, kFh);
        EXPECT_FALSE(path.isEmpty());
        return path;
    }
    // A clip file that exists and gives no frames.
    QString EmptyClip()
    {
        const QString path = QDir(files_.path()).filePath(QStringLiteral("empty.avi"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
        return path;
    }
    QString Wav(const QString& name)
    {
        const QString path = QDir(files_.path()).filePath(name);
        EXPECT_TRUE(sound::WriteWav(path.toStdString(), 44100, 2, 16, sound::Sine(44100, 2, 0.1, 440, 0.5)));
        return path;
    }

    // A logo of the grid on file (none: no file), at (x, y), decoded when
    // it is kept in memory.
    TLogoFrame& Add(const QString& file = {}, int previewFrame = 0, bool inMemory = true, int x = 100, int y = 200)
    {
        form_->AddLogo(false);
        TLogoFrame& logo = *form_->LogoFrames().back();
        logo.X = x;
        logo.Y = y;
        logo.LoadToMemory = inMemory;
        logo.SetFileName(file);
        logo.SetPreviewFrame(previewFrame);
        if (!file.isEmpty() && inMemory) {
            bool done = false;
            logo.LoadFrames(nullptr, true, [&](const LoadResult&) { done = true; });
            EXPECT_TRUE(RunEventsUntil([&] { return done; }));
        }
        return logo;
    }

    // The editor on logo, shown (not modal), with its decode ended.
    static std::unique_ptr<TSetup> Open(TLogoFrame& logo)
    {
        auto setup = std::make_unique<TSetup>(&logo);
        setup->show();
        EXPECT_TRUE(RunEventsUntil([&] { return setup->isVisible() && !setup->Busy(); }));
        return setup;
    }
    static void WaitIdle(TSetup& setup)
    {
        EXPECT_TRUE(RunEventsUntil([&] { return !setup.Busy() && setup.Frame->DecodeState() == TLogoFrame::State::Idle; }));
    }

    // The logo's frame and layer in the view, both at (X, Y) and the picture's size.
    static void ExpectLogoAt(TSetup& setup, int x, int y)
    {
        const TFloatRect want{double(x), double(y), double(x + kFw), double(y + kFh)};
        EXPECT_EQ(setup.Frame->X, x);
        EXPECT_EQ(setup.Frame->Y, y);
        EXPECT_EQ(setup.X->value(), x);
        EXPECT_EQ(setup.Y->value(), y);
        EXPECT_EQ(setup.LogoRubberBand.Location(), want);
        EXPECT_EQ(setup.LogoLayer.Location(), want);
    }
    // Nothing of a logo in the view, and nothing to play.
    static void ExpectNoLogoShown(TSetup& setup)
    {
        EXPECT_FALSE(setup.LogoLayer.Visible);
        EXPECT_FALSE(setup.LogoRubberBand.Visible);
        EXPECT_FALSE(setup.LogoRubberBand.MouseEvents);
        EXPECT_FALSE(setup.btShow->isEnabled());
        EXPECT_FALSE(setup.btOnAir->isEnabled());
        EXPECT_FALSE(setup.Loop1->isEnabled());
        EXPECT_TRUE(setup.PreviewFrame->isHidden());
    }

    // The clock's edges through the four edits, Left and Top first.
    static void SetClockRect(TSetup& setup, const Rect32& r)
    {
        setup.TimeLeft->setValue(r.left);
        setup.TimeTop->setValue(r.top);
        setup.TimeRight->setValue(r.right);
        setup.TimeBottom->setValue(r.bottom);
        ASSERT_TRUE(SameRect(setup.TimeLayer->GetRect(), r)) << setup.TimeLayer->GetRect();
    }
    // The clock at r: its edits, its frame, its picture and the logo's TimeStream.
    static void ExpectClockAt(TSetup& setup, const Rect32& r)
    {
        EXPECT_TRUE(SameRect(setup.TimeLayer->GetRect(), r)) << setup.TimeLayer->GetRect() << " want " << r;
        EXPECT_EQ(setup.TimeLeft->value(), r.left);
        EXPECT_EQ(setup.TimeTop->value(), r.top);
        EXPECT_EQ(setup.TimeRight->value(), r.right);
        EXPECT_EQ(setup.TimeBottom->value(), r.bottom);
        EXPECT_EQ(setup.TimeRubberBand.Location(), setup.TimeLayer->Location());
        EXPECT_EQ(setup.TimeLayer->Bitmap().Width(), r.right - r.left);
        EXPECT_EQ(setup.TimeLayer->Bitmap().Height(), r.bottom - r.top);
        const std::optional<TTimeTrailer> stored = ReadTimeTrailer(setup.Frame->TimeStream);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->left, r.left);
        EXPECT_EQ(stored->top, r.top);
        EXPECT_EQ(stored->width, r.right - r.left);
        EXPECT_EQ(stored->height, r.bottom - r.top);
    }

    TempRegistry registry_;
    std::optional<LayerRig> layers_;
    QTemporaryDir files_;
    std::unique_ptr<TLogoForm> form_;
};

// Each keystroke in the file edit counts: the logo has no file and no
// frames until the text names an existing file, which it then loads and
// shows; the same text again asks for nothing.
TEST_F(SetupEditing, APathTypedKeyByKeyLoadsTheFileOnlyOnceItNamesOne)
{
    TLogoFrame& logo = Add(Sequence(QStringLiteral("old"), 2, 100), 1);
    ASSERT_EQ(logo.FrameCount(), 2);
    const QString path = Sequence(QStringLiteral("new"), 3, 200);
    auto setup = Open(logo);
    ASSERT_EQ(setup->Edit1->text(), logo.FileName());
    ASSERT_TRUE(setup->LogoLayer.Visible);

    struct Seen {
        QString fileName;
        int frames;
        bool layer, band, show, onAir, loop, group;
    };
    std::vector<Seen> seen;
    QObject::connect(setup->Edit1, &QLineEdit::textChanged, setup.get(), [&] {
        seen.push_back({logo.FileName(), logo.FrameCount(), setup->LogoLayer.Visible, setup->LogoRubberBand.Shown(),
                        setup->btShow->isEnabled(), setup->btOnAir->isEnabled(), setup->Loop1->isEnabled(),
                        !setup->PreviewFrame->isHidden()});
    });
    setup->Edit1->setFocus();
    QTest::keyClick(setup->Edit1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(setup->Edit1, path);
    ASSERT_EQ(seen.size(), std::size_t(path.size()));
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "after " << i + 1 << " characters");
        const Seen& s = seen[i];
        EXPECT_TRUE(s.fileName.isEmpty()) << s.fileName.toStdString();
        EXPECT_EQ(s.frames, 0);
        EXPECT_FALSE(s.layer || s.band || s.show || s.onAir || s.loop || s.group);
    }
    EXPECT_EQ(seen.back().fileName, path);

    WaitIdle(*setup);
    EXPECT_EQ(logo.FileName(), path);
    ASSERT_EQ(logo.FrameCount(), 3);
    const int preview = logo.PreviewFrame();
    ASSERT_TRUE(preview >= 0 && preview < 3);
    EXPECT_TRUE(setup->LogoLayer.Visible);
    EXPECT_TRUE(setup->LogoRubberBand.Shown());
    ASSERT_EQ(setup->LogoLayer.Bitmap().Width(), kFw);
    ASSERT_EQ(setup->LogoLayer.Bitmap().Height(), kFh);
    EXPECT_EQ(setup->LogoLayer.Bitmap().PixelAt(kFw / 2, kFh / 2), FrameMark(200 + preview));
    ExpectLogoAt(*setup, 100, 200);
    EXPECT_TRUE(setup->btShow->isEnabled());
    EXPECT_TRUE(setup->btOnAir->isEnabled());
    EXPECT_TRUE(setup->Loop1->isEnabled());
    EXPECT_FALSE(setup->PreviewFrame->isHidden());
    EXPECT_EQ(setup->udShowFrame->minimum(), 0);
    EXPECT_EQ(setup->udShowFrame->maximum(), 2);
    EXPECT_EQ(setup->udShowFrame->value(), preview);
    EXPECT_TRUE(setup->Bar->isHidden());

    // The text that is the logo's file already: no decode, the same frames.
    const std::shared_ptr<const FrameSet> frames = logo.Frames();
    setup->Edit1Change();
    EXPECT_FALSE(setup->Busy());
    EXPECT_EQ(logo.DecodeState(), TLogoFrame::State::Idle);
    EXPECT_EQ(logo.Frames(), frames);
    EXPECT_EQ(logo.FileName(), path);
}

// A file without frames, typed or the logo's at opening: the frame
// up-down is left alone (never a maximum below its minimum) and a change
// of it reads no frame.
TEST_F(SetupEditing, AFileWithoutFramesLeavesThePreviewFrameUnarmed)
{
    const QString empty = EmptyClip();
    const QString frames = Sequence(QStringLiteral("seq"), 2, 300);
    struct Row {
        const char* name;
        QString file;
        bool inMemory;
        bool typed;   // the empty clip typed into the file edit after opening
    };
    const std::vector<Row> rows = {
        {"typed after a file with frames", frames, true, true},
        {"the logo's file, kept in memory", empty, true, false},
        {"the logo's file, decoded by the editor", empty, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TLogoFrame& logo = Add(row.file, 0, row.inMemory);
        auto setup = Open(logo);
        if (row.typed) {
            ASSERT_EQ(logo.FrameCount(), 2);
            setup->Edit1->setText(empty);
            WaitIdle(*setup);
        }
        ASSERT_EQ(logo.FileName(), empty);
        ASSERT_EQ(logo.FrameCount(), 0);
        EXPECT_GE(setup->udShowFrame->maximum(), 0) << "a range that ends below its start";
        ExpectNoLogoShown(*setup);

        const QSize before(setup->LogoLayer.Bitmap().Width(), setup->LogoLayer.Bitmap().Height());
        for (int v : {1, 0, 5}) {
            setup->udShowFrame->setValue(v);
            setup->edShowFrameChange();
        }
        EXPECT_FALSE(setup->LogoLayer.Visible);
        EXPECT_EQ(QSize(setup->LogoLayer.Bitmap().Width(), setup->LogoLayer.Bitmap().Height()), before);
        EXPECT_EQ(logo.FrameCount(), 0);
    }
}

// A second file that gives no frames after one that had them: nothing of
// the old picture stays, nothing can play; the same for a path that names
// no file, which also takes the logo's file away.
TEST_F(SetupEditing, ASecondFileWithoutFramesHidesTheOldPictureAndDisablesPlaying)
{
    const QString empty = EmptyClip();
    struct Row {
        const char* name;
        QString second;
        QString fileAfter;
    };
    const QString missing = QDir(files_.path()).filePath(QStringLiteral("gone.png"));
    const std::vector<Row> rows = {
        {"an empty clip", empty, empty},
        {"a missing file", missing, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TLogoFrame& logo = Add(Sequence(QStringLiteral("three"), 3, 400));
        auto setup = Open(logo);
        ASSERT_TRUE(setup->LogoLayer.Visible);
        ASSERT_TRUE(setup->LogoRubberBand.Shown());
        ASSERT_TRUE(setup->btShow->isEnabled() && setup->btOnAir->isEnabled() && setup->Loop1->isEnabled());
        ASSERT_FALSE(setup->PreviewFrame->isHidden());

        setup->Edit1->setText(row.second);
        WaitIdle(*setup);
        EXPECT_EQ(logo.FileName(), row.fileAfter);
        EXPECT_EQ(logo.FrameCount(), 0);
        ExpectNoLogoShown(*setup);

        // The place still reaches the logo; the hidden frame stays hidden.
        setup->X->setValue(10);
        EXPECT_EQ(logo.X, 10);
        EXPECT_FALSE(setup->LogoRubberBand.Shown());
        EXPECT_FALSE(setup->LogoLayer.Visible);
    }
}

// Drags of the logo's frame in the view: the place taken is the frame's
// left and top edge rounded, kept within -1920 to 1920 and -1080 to 1080,
// and the frame snaps to it.
TEST_F(SetupEditing, DraggingTheLogosFrameStopsAtTheRanges)
{
    const QString file = Sequence(QStringLiteral("drag"), 1, 500);
    struct Row {
        const char* name;
        int x, y;             // the logo's place before
        QPointF layerDelta;   // the drag, in layer pixels (made whole view pixels)
        int wantX, wantY;     // -1: the place the drag gives, rounded
    };
    const std::vector<Row> rows = {
        {"within the ranges", 100, 200, {160.6, 180.7}, -1, -1},
        {"beyond x = 1920", 1800, 200, {260, 0}, 1920, 200},
        {"beyond x = -1920", 0, 200, {-2100, 0}, -1920, 200},
        {"beyond y = 1080", 100, 1000, {0, 250}, 100, 1080},
        {"beyond y = -1080", 100, 0, {0, -1250}, 100, -1080},
        {"beyond both corners", 1800, 1000, {300, 300}, 1920, 1080},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TLogoFrame& logo = Add(file, 0, true, row.x, row.y);
        auto setup = Open(logo);
        ASSERT_TRUE(setup->LogoRubberBand.Shown());
        ExpectLogoAt(*setup, row.x, row.y);
        const TViewScale scale = setup->Logo->Scale();
        ASSERT_GT(scale.x, 0.4);
        const QPoint delta(Rounded(row.layerDelta.x() * scale.x), Rounded(row.layerDelta.y() * scale.y));
        Drag(*setup->Logo, Centre(setup->LogoRubberBand.Location()), delta);
        const int wantX = row.wantX != -1 ? row.wantX : Rounded(row.x + delta.x() / scale.x);
        const int wantY = row.wantY != -1 ? row.wantY : Rounded(row.y + delta.y() / scale.y);
        ExpectLogoAt(*setup, wantX, wantY);
        EXPECT_TRUE(setup->LogoRubberBand.Shown());
    }
}

// The position edits move the logo, its frame and its layer at once, by
// the keyboard as by the arrows.
TEST_F(SetupEditing, ThePositionEditsMoveTheFrameAndTheLayer)
{
    TLogoFrame& logo = Add(Sequence(QStringLiteral("pos"), 1, 600));
    auto setup = Open(logo);
    ExpectLogoAt(*setup, 100, 200);

    setup->X->setValue(300);
    ExpectLogoAt(*setup, 300, 200);
    setup->Y->setValue(-50);
    ExpectLogoAt(*setup, 300, -50);

    setup->X->setFocus();
    setup->X->selectAll();
    QTest::keyClicks(setup->X, QStringLiteral("-75"));
    ExpectLogoAt(*setup, -75, -50);
    QTest::keyClick(setup->Y, Qt::Key_Up);
    ExpectLogoAt(*setup, -75, -49);

    // Beyond the range the edit keeps the limit.
    setup->Y->setValue(5000);
    ExpectLogoAt(*setup, -75, 1080);
}

// The four clock edits: each replaces its edge; a right edge left of the
// left one, or a bottom above the top, gives no width or height, never an
// inverted clock, and every edit shows the clock's rectangle once the
// operator has left it; every change is in the logo's TimeStream.
TEST_F(SetupEditing, TheClockEditsSetTheRectangleAndNeverInvertIt)
{
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    setup->cbTime->setChecked(true);
    ExpectClockAt(*setup, {0, 0, 0, 0});

    struct Step {
        const char* name;
        QSpinBox* TSetup::*edit;
        int value;
        Rect32 want;
    };
    const std::vector<Step> steps = {
        {"right", &TSetup::TimeRight, 300, {0, 0, 300, 0}},
        {"bottom", &TSetup::TimeBottom, 80, {0, 0, 300, 80}},
        {"left", &TSetup::TimeLeft, 100, {100, 0, 300, 80}},
        {"top", &TSetup::TimeTop, 20, {100, 20, 300, 80}},
        {"right left of the left edge", &TSetup::TimeRight, 50, {100, 20, 100, 80}},
        {"bottom above the top", &TSetup::TimeBottom, 10, {100, 20, 100, 20}},
        {"right again", &TSetup::TimeRight, 400, {100, 20, 400, 20}},
        {"left beyond the right edge", &TSetup::TimeLeft, 500, {500, 20, 500, 20}},
        {"top above", &TSetup::TimeTop, -30, {500, -30, 500, 20}},
        {"left wider than a layer", &TSetup::TimeLeft, -1920, {-1920, -30, 0, 20}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        logo.TimeStream = "stale";
        QSpinBox* edit = setup.get()->*step.edit;
        edit->setValue(step.value);
        Leave(*edit);   // the edit shows the clock's edge too
        ExpectClockAt(*setup, step.want);
        const Rect32 r = setup->TimeLayer->GetRect();
        EXPECT_GE(r.right, r.left);
        EXPECT_GE(r.bottom, r.top);
    }
}

// Typing into a clock edit key by key: the edit keeps the operator's text
// while he types, even when a part of the number gives no width or height
// (the "1" of "150" left of the left edge), and the next key goes after his
// digits; the other edits follow the clock at once. Once he leaves the
// edit it shows the clock's edge too, and the logo's TimeStream
// holds the rectangle.
TEST_F(SetupEditing, TypingAClockEdgeKeyByKeyKeepsTheTypedText)
{
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    setup->cbTime->setChecked(true);
    const Rect32 start{100, 20, 300, 80};

    struct Row {
        const char* name;
        QSpinBox* TSetup::*edit;
        const char* typed;
        Rect32 want;   // the clock at the end, and what every edit shows after Enter
    };
    const Row rows[] = {
        {"right typed through values left of the left edge", &TSetup::TimeRight, "150", {100, 20, 150, 80}},
        {"bottom typed through values above the top", &TSetup::TimeBottom, "45", {100, 20, 300, 45}},
        {"a plain left edge", &TSetup::TimeLeft, "250", {250, 20, 300, 80}},
        {"a left edge past the right one: the right edit follows", &TSetup::TimeLeft, "350", {350, 20, 350, 80}},
        {"a bottom left above the top: shown as the top once left", &TSetup::TimeBottom, "5", {100, 20, 300, 20}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(SetClockRect(*setup, start));
        logo.TimeStream = "stale";
        QSpinBox* edit = setup.get()->*row.edit;
        auto* line = edit->findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr);
        edit->setFocus();
        line->selectAll();
        QTest::keyClicks(line, QString::fromLatin1(row.typed));
        EXPECT_EQ(line->text(), QString::fromLatin1(row.typed)) << "the typed text was rewritten";
        EXPECT_TRUE(SameRect(setup->TimeLayer->GetRect(), row.want)) << setup->TimeLayer->GetRect();
        const std::pair<QSpinBox*, int> edges[] = {{setup->TimeLeft, row.want.left},
                                                   {setup->TimeTop, row.want.top},
                                                   {setup->TimeRight, row.want.right},
                                                   {setup->TimeBottom, row.want.bottom}};
        for (const auto& [other, value] : edges) {
            if (other != edit) {
                EXPECT_EQ(other->value(), value) << "another edit does not show the clock";
            }
        }

        Leave(*edit);
        EXPECT_EQ(line->text(), QString::number(edit == setup->TimeLeft     ? row.want.left
                                                : edit == setup->TimeTop    ? row.want.top
                                                : edit == setup->TimeRight  ? row.want.right
                                                                            : row.want.bottom));
        ExpectClockAt(*setup, row.want);
    }
}

// The clock's frame in the view: a handle sizes it, the inside moves it,
// an edge stops at the one opposite it; the edits follow and the logo's
// TimeStream holds the result.
TEST_F(SetupEditing, TheClocksFrameMovesAndSizesTheClock)
{
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    setup->cbTime->setChecked(true);
    ASSERT_TRUE(setup->TimeRubberBand.Shown());
    const TViewScale s = setup->Logo->Scale();
    struct Row {
        const char* name;
        QPointF press;   // layer pixels
        QPoint delta;    // view pixels
        std::function<Rect32()> want;
    };
    const std::vector<Row> rows = {
        {"the bottom-right handle", {500, 200}, {25, 15},
         [&] { return Rect32{100, 100, Rounded(500 + 25 / s.x), Rounded(200 + 15 / s.y)}; }},
        {"the inside", {300, 150}, {-20, 10},
         [&] {
             return Rect32{Rounded(100 - 20 / s.x), Rounded(100 + 10 / s.y), Rounded(500 - 20 / s.x),
                           Rounded(200 + 10 / s.y)};
         }},
        {"the left handle past the right edge", {100, 150}, {300, 0}, [] { return Rect32{500, 100, 500, 200}; }},
        {"the top handle past the bottom edge", {300, 100}, {0, 100}, [] { return Rect32{100, 200, 500, 200}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetClockRect(*setup, {100, 100, 500, 200});
        logo.TimeStream = "stale";
        Drag(*setup->Logo, row.press, row.delta);
        ExpectClockAt(*setup, row.want());
    }
}

// The attribute rule as a table: no shadow size, no shadow, whichever
// kind is down; a shadow size gives Shadow with "Offset" and Block with
// "Drop"; a border size adds Border. The same whether the kind or the
// sizes are set last, in the clock and in the logo's TimeStream.
TEST_F(SetupEditing, TheBorderAndShadowRule)
{
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    setup->cbTime->setChecked(true);
    TNewFontDialog& look = setup->TimeLayer->FontDialog();
    using A = TAtributas;
    struct Row {
        const char* name;
        int shadow, border;
        bool drop;
        TAtributai want;
    };
    const std::vector<Row> rows = {
        {"no shadow, Offset", 0, 3, false, {A::Border}},
        {"no shadow, Drop", 0, 3, true, {A::Border}},
        {"no shadow, no border, Drop", 0, 0, true, {}},
        {"shadow 3, Offset", 3, 0, false, {A::Shadow}},
        {"shadow 3, Drop", 3, 0, true, {A::Block}},
        {"shadow 3, Drop, border 1", 3, 1, true, {A::Block, A::Border}},
        {"shadow 3, Offset, border 10", 3, 10, false, {A::Shadow, A::Border}},
        {"shadow 10, Drop, border 10", 10, 10, true, {A::Block, A::Border}},
    };
    for (const Row& row : rows) {
        for (const bool kindLast : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << (kindLast ? ", the kind last" : ", the sizes last"));
            // Other sizes first, so that each size below is a change.
            setup->ShadowSize->setValue(row.shadow == 7 ? 6 : 7);
            setup->BorderSize->setValue(row.border == 7 ? 6 : 7);
            QToolButton* kind = row.drop ? setup->ShadowDrop : setup->ShadowOffset;
            if (kindLast) {
                setup->ShadowSize->setValue(row.shadow);
                setup->BorderSize->setValue(row.border);
                logo.TimeStream = "stale";
                kind->click();
            } else {
                kind->click();
                setup->ShadowSize->setValue(row.shadow);
                logo.TimeStream = "stale";
                setup->BorderSize->setValue(row.border);
            }
            EXPECT_EQ(setup->ShadowDrop->isChecked(), row.drop);
            EXPECT_NE(setup->ShadowOffset->isChecked(), setup->ShadowDrop->isChecked());
            EXPECT_EQ(look.Attributes(), row.want);
            EXPECT_EQ(look.ShadowSize(), row.shadow);
            EXPECT_EQ(look.BorderSize(), row.border);
            const StoredLook stored = LookOf(logo.TimeStream);
            EXPECT_EQ(stored.attributes, row.want);
            EXPECT_EQ(stored.shadowSize, row.shadow);
            EXPECT_EQ(stored.borderSize, row.border);
        }
    }
}

// Opening fills the border-and-shadow controls without running the rule:
// the stored attributes stay, also where the rule would give others, and
// "Drop" is down exactly for a Block shadow.
TEST_F(SetupEditing, OpeningKeepsTheStoredAttributes)
{
    using A = TAtributas;
    struct Row {
        const char* name;
        TAtributai stored;
        int shadow, border;
        bool drop;
    };
    const std::vector<Row> rows = {
        {"a block shadow with a border", {A::Block, A::Border}, 4, 2, true},
        {"a block shadow without its size", {A::Block}, 0, 3, true},
        {"an offset shadow without its size", {A::Shadow}, 0, 0, false},
        {"a border without its size", {A::Border}, 0, 0, false},
        {"a block shadow alone", {A::Block}, 5, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TLogoFrame& logo = Add();
        {
            TTimeLayer clock(&logo.TimeStream, false, false);
            clock.SetBounds({10, 20, 210, 80});
            clock.FontDialog().SetAttributes(row.stored);
            clock.FontDialog().SetShadowSize(std::uint8_t(row.shadow));
            clock.FontDialog().SetBorderSize(std::uint8_t(row.border));
            clock.SaveToStream(logo.TimeStream);
        }
        ASSERT_EQ(LookOf(logo.TimeStream).attributes, row.stored);
        auto setup = Open(logo);
        EXPECT_EQ(setup->ShadowDrop->isChecked(), row.drop);
        EXPECT_EQ(setup->ShadowOffset->isChecked(), !row.drop);
        EXPECT_EQ(setup->ShadowSize->value(), row.shadow);
        EXPECT_EQ(setup->BorderSize->value(), row.border);
        EXPECT_EQ(setup->TimeLayer->FontDialog().Attributes(), row.stored);
        const StoredLook stored = LookOf(logo.TimeStream);
        EXPECT_EQ(stored.attributes, row.stored);
        EXPECT_EQ(stored.shadowSize, row.shadow);
        EXPECT_EQ(stored.borderSize, row.border);
        EXPECT_TRUE(SameRect(setup->TimeLayer->GetRect(), {10, 20, 210, 80}));
    }
}

// The time-format dialog: the text is trimmed, put into the clock font's
// code page ('?' for what it lacks) and cut to 49 bytes; the dialog opens
// on the stored format and the label shows it; Cancel changes nothing.
TEST_F(SetupEditing, TheFormatIsTrimmedEncodedAndCutTo49Bytes)
{
    ASSERT_EQ(AnsiCharToUnicode(0xE0, 1257), u'\u0105') << "the Baltic code page holds 'a' with ogonek at $E0";
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    setup->cbTime->setChecked(true);
    ASSERT_EQ(setup->TimeLayer->FontDialog().Font.Name(), QStringLiteral("Arial"));
    EXPECT_EQ(setup->FormatLabel->text(), QString());

    const QString sixty = QStringLiteral("hh:mm:ss-").repeated(7).left(60);
    const QString ogonek = QString(QChar(0x0105));
    struct Row {
        const char* name;
        QString typed;
        bool ok;
        QByteArray stored;   // with ok
        QString shown;
        bool byLabel = false;   // opened by a click on the label
    };
    const std::vector<Row> rows = {
        {"60 characters", sixty, true, sixty.left(49).toLatin1(), sixty.left(49)},
        {"blanks around", QStringLiteral("  hh:mm  "), true, "hh:mm", QStringLiteral("hh:mm")},
        {"blanks around 60 characters", QStringLiteral("   ") + sixty + QStringLiteral("   "), true,
         sixty.left(49).toLatin1(), sixty.left(49), true},
        {"a letter of the code page", QStringLiteral("hh:mm ") + ogonek, true, "hh:mm \xE0",
         QStringLiteral("hh:mm ") + ogonek},
        {"60 letters of the code page", ogonek.repeated(60), true, QByteArray(49, '\xE0'), ogonek.repeated(49)},
        {"a letter the code page lacks", QStringLiteral("hh:mm ") + QChar(0x0416), true, "hh:mm ?",
         QStringLiteral("hh:mm ?")},
        {"Cancel", QStringLiteral("ss"), false, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray before = logo.TimeStream;
        const QByteArray formatBefore = setup->TimeLayer->FormatString();
        const QString labelBefore = setup->FormatLabel->text();
        bool closed = Drive(
            [&] {
                if (row.byLabel) QTest::mouseClick(setup->FormatLabel, Qt::LeftButton);
                else setup->btFormat->click();
            },
            [&](QDialog& d) {
                auto* dialog = dynamic_cast<TTFormat*>(&d);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->eFormat->text(), AnsiToUnicode(formatBefore, 1257)) << "opened on the stored format";
                dialog->eFormat->setText(row.typed);
                (row.ok ? dialog->BitBtn1 : dialog->BitBtn2)->click();
            });
        EXPECT_TRUE(closed) << "the dialog did not close";
        if (!row.ok) {
            EXPECT_EQ(setup->TimeLayer->FormatString(), formatBefore);
            EXPECT_EQ(logo.TimeStream, before);
            EXPECT_EQ(setup->FormatLabel->text(), labelBefore);
            continue;
        }
        EXPECT_EQ(setup->TimeLayer->FormatString(), row.stored);
        const std::optional<TTimeTrailer> stored = ReadTimeTrailer(logo.TimeStream);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->format, row.stored);
        EXPECT_EQ(setup->FormatLabel->text(), row.shown);
    }
}

// FontDialogApply: the label "name,size" and the font in the TimeStream,
// by the dialog's Apply event and by its OK.
TEST_F(SetupEditing, TheFontReachesTheLabelAndTheStream)
{
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    setup->cbTime->setChecked(true);
    EXPECT_EQ(setup->FontLabel->text(), QStringLiteral("Arial,24"));
    EXPECT_EQ(LookOf(logo.TimeStream).fontSize, 24);

    TNewFontDialog& look = setup->TimeLayer->FontDialog();
    ASSERT_TRUE(look.OnApply) << "the editor handles the font dialog's Apply";
    look.Font.SetSize(40);
    logo.TimeStream = "stale";
    look.OnApply(&look);
    EXPECT_EQ(setup->FontLabel->text(), QStringLiteral("Arial,40"));
    EXPECT_EQ(LookOf(logo.TimeStream).fontSize, 40);

    // OK in the dialog; Cancel afterwards changes nothing.
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        const QByteArray before = logo.TimeStream;
        bool closed = Drive(
            [&] { setup->btFont->click(); },
            [&](QDialog& d) {
                auto* window = dynamic_cast<TFontDialogWindow*>(&d);
                ASSERT_NE(window, nullptr);
                window->SizeBox()->setValue(ok ? 18 : 60);
                if (ok) window->accept();
                else window->reject();
            });
        EXPECT_TRUE(closed) << "the dialog did not close";
        EXPECT_EQ(setup->FontLabel->text(), QStringLiteral("Arial,18"));
        EXPECT_EQ(LookOf(logo.TimeStream).fontSize, 18);
        if (!ok) {
            EXPECT_EQ(logo.TimeStream, before);
        }
    }
}

// The editor's font dialog has the Apply button, as its Apply event is
// set; Apply shows the font at once and writes it, and the dialog stays.
TEST_F(SetupEditing, TheFontDialogsApplyButtonAppliesAtOnce)
{
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    setup->cbTime->setChecked(true);
    bool closed = Drive(
        [&] { setup->btFont->click(); },
        [&](QDialog& d) {
            auto* window = dynamic_cast<TFontDialogWindow*>(&d);
            ASSERT_NE(window, nullptr);
            if (window->ApplyButton() == nullptr) {
                ADD_FAILURE() << "the editor's font dialog has no Apply button";
                window->reject();
                return;
            }
            window->SizeBox()->setValue(30);
            logo.TimeStream = "stale";
            window->ApplyButton()->click();
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(setup->FontLabel->text(), QStringLiteral("Arial,30"));
            EXPECT_EQ(LookOf(logo.TimeStream).fontSize, 30);
            window->reject();
        });
    EXPECT_TRUE(closed) << "the dialog did not close";
}

// The four swatches: each opens the colour picker on its own pair with its
// caption; a Cancel redraws the swatch from the unchanged colours and
// writes the TimeStream again; an OK gives the pair's top colour the new
// value in the clock, on the swatch and in the stream, and no other.
TEST_F(SetupEditing, TheSwatchesPickTheirColourPairs)
{
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    setup->cbTime->setChecked(true);
    TNewFontDialog& look = setup->TimeLayer->FontDialog();
    const auto gradient = [](const TColor32& top, const TColor32& bottom) {
        TBitmap32 picture(24, 24);
        picture.Clear(0);
        FillGradient(&picture, top, bottom);
        return picture;
    };
    const auto same = [](const TBitmap32& a, const TBitmap32& b) {
        if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                if (a.PixelAt(x, y) != b.PixelAt(x, y)) return false;
        return true;
    };
    EXPECT_TRUE(same(setup->BackgroundColor->Bitmap(), gradient(look.ColorBackgroundT, look.ColorBackgroundB)));
    EXPECT_TRUE(same(setup->ShadowColor->Bitmap(), gradient(look.ColorShadow, look.ColorShadowB)));
    // Eight colours apart, so that a wrong pair shows.
    const std::vector<TColor32*> colours = Colours(look);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i]->SetRGBA(std::uint8_t(10 + 30 * i), std::uint8_t(200 - 20 * i), std::uint8_t(5 * i),
                            std::uint8_t(255 - i));

    struct Row {
        int tag;
        const char* caption;
        TColorImage* TSetup::*swatch;
    };
    const std::vector<Row> rows = {
        {0, "Set Background Color", &TSetup::BackgroundColor},
        {1, "Set Foreground Color", &TSetup::ForegroundColor},
        {2, "Set Border Color", &TSetup::BorderColor},
        {3, "Set Shadow Color", &TSetup::ShadowColor},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caption);
        TColorImage* swatch = setup.get()->*row.swatch;
        const TColor32& top = *colours[std::size_t(2 * row.tag)];
        const TColor32& bottom = *colours[std::size_t(2 * row.tag + 1)];
        const std::vector<std::uint32_t> before = ColourValues(look);

        swatch->Bitmap().Clear(0xFF123456);
        logo.TimeStream = "stale";
        QString caption;
        std::uint32_t shownTop = 0, shownBottom = 0;
        bool closed = Drive(
            [&] { QTest::mouseClick(swatch, Qt::LeftButton); },
            [&](QDialog& d) {
                auto* picker = dynamic_cast<TColorForm*>(&d);
                ASSERT_NE(picker, nullptr);
                caption = picker->windowTitle();
                shownTop = picker->TopColor->GetValue();
                shownBottom = picker->BottomColor->GetValue();
                picker->R->setValue(int(top.GetValue() & 0xFF) ^ 0x55);
                picker->btCancel->click();
            });
        EXPECT_TRUE(closed) << "the picker did not close";
        EXPECT_EQ(caption, QString::fromLatin1(row.caption));
        EXPECT_EQ(shownTop, top.GetValue()) << "the picker opens on the pair";
        EXPECT_EQ(shownBottom, bottom.GetValue());
        EXPECT_EQ(ColourValues(look), before);
        EXPECT_TRUE(same(swatch->Bitmap(), gradient(top, bottom))) << "the swatch is drawn again";
        QByteArray fresh;
        setup->TimeLayer->SaveToStream(fresh);
        EXPECT_EQ(logo.TimeStream, fresh) << "the TimeStream is written again";

        closed = Drive(
            [&] { QTest::mouseClick(swatch, Qt::LeftButton); },
            [&](QDialog& d) {
                auto* picker = dynamic_cast<TColorForm*>(&d);
                ASSERT_NE(picker, nullptr);
                ASSERT_FALSE(picker->Mono->isChecked());
                picker->R->setValue(100 + row.tag);
                picker->G->setValue(20);
                picker->B->setValue(30);
                picker->A->setValue(200);
                picker->btOk->click();
            });
        EXPECT_TRUE(closed) << "the picker did not close";
        std::vector<std::uint32_t> want = before;
        want[std::size_t(2 * row.tag)] = std::uint32_t(100 + row.tag) + (20u << 8) + (30u << 16) + (200u << 24);
        EXPECT_EQ(ColourValues(look), want);
        EXPECT_TRUE(same(swatch->Bitmap(), gradient(top, bottom)));
        EXPECT_EQ(LookOf(logo.TimeStream).colours, want);
    }
}

// The sound: the picker takes a WAV, shows it and enables Audio without
// ticking it; it opens on the logo's sound; the sound edit cannot be typed
// into; Audio ticked on a sound file that is gone warns and stays off.
TEST_F(SetupEditing, TheSoundPickerAndTheAudioSwitch)
{
    const QString wav = Wav(QStringLiteral("SOUND.WAV"));
    ASSERT_TRUE(QDir(files_.path()).mkpath(QStringLiteral("sounds")));
    const QString saved = Wav(QStringLiteral("sounds/saved.wav"));
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    EXPECT_FALSE(setup->Audio1->isEnabled());

    ASSERT_EQ(setup->OpenDialog->nameFilters().size(), 1);
    const QString filter = setup->OpenDialog->nameFilters().front();
    for (const char* name : {"sound.wav", "SOUND.WAV", "Sound.Wav"})
        EXPECT_TRUE(FilterMatches(filter, QString::fromLatin1(name))) << name;
    EXPECT_FALSE(FilterMatches(filter, QStringLiteral("sound.mp3")));

    bool closed = Drive(
        [&] { setup->BitBtn2->click(); },
        [&](QDialog& d) {
            ASSERT_EQ(&d, setup->OpenDialog);
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Open Sound"));
            Choose(d, wav);
        });
    EXPECT_TRUE(closed);
    EXPECT_EQ(logo.SoundFile(), wav);
    EXPECT_EQ(setup->Edit3->text(), wav);
    EXPECT_TRUE(setup->Audio1->isEnabled());
    EXPECT_FALSE(setup->Audio1->isChecked());
    EXPECT_FALSE(logo.AudioEnabled);

    // A sound elsewhere, as a saved logo brings it: the picker opens on its
    // folder with its path; Cancel keeps it.
    logo.SetSoundFile(saved);
    closed = Drive(
        [&] { setup->BitBtn2->click(); },
        [&](QDialog&) {
            EXPECT_EQ(QDir(setup->OpenDialog->directory()).absolutePath(), QFileInfo(saved).absolutePath());
            EXPECT_EQ(setup->OpenDialog->selectedFiles(), QStringList{saved});
            setup->OpenDialog->reject();
        });
    EXPECT_TRUE(closed);
    EXPECT_EQ(logo.SoundFile(), saved);
    logo.SetSoundFile(wav);

    // The edit only shows the sound.
    EXPECT_TRUE(setup->Edit3->isReadOnly());
    setup->Edit3->setFocus();
    QTest::keyClicks(setup->Edit3, QStringLiteral("x"));
    EXPECT_EQ(setup->Edit3->text(), wav);
    EXPECT_EQ(logo.SoundFile(), wav);

    // Ticked with the sound there: on, no warning; cleared: off.
    EXPECT_FALSE(AnswerMessageBox(mrOk, [&] { setup->Audio1->click(); }));
    EXPECT_TRUE(logo.AudioEnabled);
    EXPECT_FALSE(AnswerMessageBox(mrOk, [&] { setup->Audio1->click(); }));
    EXPECT_FALSE(logo.AudioEnabled);

    // Ticked with the sound gone: the warning, then off.
    ASSERT_TRUE(QFile::remove(wav));
    bool warned = false;
    closed = Drive(
        [&] { setup->Audio1->click(); },
        [&](QDialog& d) {
            auto* box = dynamic_cast<TMessageForm*>(&d);
            ASSERT_NE(box, nullptr);
            warned = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Warning"));
            EXPECT_EQ(box->Label1->text().trimmed(), QStringLiteral("First select sound file !"));
            EXPECT_TRUE(box->ButtonOk->isVisible());
            EXPECT_FALSE(box->ButtonYes->isVisible() || box->ButtonNo->isVisible() || box->ButtonCancel->isVisible());
            box->ButtonOk->click();
        });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(warned);
    EXPECT_FALSE(setup->Audio1->isChecked());
    EXPECT_FALSE(logo.AudioEnabled);
}

// The picture picker's filters find their files in any letter case, as a
// table; a file chosen in it goes through the file edit and loads.
TEST_F(SetupEditing, ThePicturePickerFindsFilesInAnyCaseAndLoadsTheChoice)
{
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    const QStringList filters = setup->OpenTGA->nameFilters();
    QStringList descriptions;
    for (const QString& f : filters) descriptions << FilterDescription(f);
    const QStringList designed = {QStringLiteral("All support files"),
                                  QStringLiteral("Windows Bitmaps (*.bmp)"),
                                  QStringLiteral("TrueVision images (*.tga)"),
                                  QStringLiteral("Photoshop images (*.psd;*.pdd)"),
                                  QStringLiteral("Tagged image file format images (*.tif)"),
                                  QStringLiteral("Portable Network Graphic (*.png)"),
                                  QStringLiteral("Avi Files (*.avi)"),
                                  QStringLiteral("Quick Time Movie(*.mov)")};
    ASSERT_EQ(descriptions, designed);

    struct Row {
        const char* name;
        std::set<int> filters;   // the filters (by index) that find it
    };
    const std::vector<Row> rows = {
        {"logo.bmp", {0, 1}},   {"LOGO.BMP", {0, 1}},   {"Logo.Tga", {0, 2}},  {"LOGO.TGA", {0, 2}},
        {"art.PSD", {0, 3}},    {"art.pDd", {0, 3}},    {"scan.TIF", {0, 4}},  {"key.PNG", {0, 5}},
        {"CLIP.AVI", {0, 6}},   {"movie.MoV", {0, 7}},  {"photo.JPG", {}},     {"scan.TIFF", {}},
        {"logo.tga.bak", {}},
    };
    for (const Row& row : rows)
        for (int i = 0; i < int(filters.size()); ++i)
            EXPECT_EQ(FilterMatches(filters[i], QString::fromLatin1(row.name)), row.filters.count(i) == 1)
                << row.name << " in " << filters[i].toStdString();

    // A still chosen in the picker: the file edit takes it and it loads.
    const QString still = QDir(files_.path()).filePath(QStringLiteral("STILL.BMP"));
    ASSERT_TRUE(fixtures::WriteFile(still, fixtures::WriteBmp(fixtures::Pattern(40, 30, false))));
    bool closed = Drive(
        [&] { setup->BitBtn4->click(); },
        [&](QDialog& d) {
            ASSERT_EQ(&d, setup->OpenTGA);
            EXPECT_EQ(d.windowTitle(), QStringLiteral("First Logo file"));
            Choose(d, still);
        });
    EXPECT_TRUE(closed);
    EXPECT_EQ(setup->Edit1->text(), still);
    WaitIdle(*setup);
    EXPECT_EQ(logo.FileName(), still);
    EXPECT_EQ(logo.FrameCount(), 1);
    EXPECT_TRUE(setup->LogoLayer.Visible);
    EXPECT_EQ(setup->LogoLayer.Bitmap().Width(), 40);
    EXPECT_TRUE(setup->btShow->isEnabled());

    // A file elsewhere, typed: the picker opens on its folder with its
    // name; Cancel keeps it.
    ASSERT_TRUE(QDir(files_.path()).mkpath(QStringLiteral("pictures")));
    const QString typed = QDir(files_.path()).filePath(QStringLiteral("pictures/typed.png"));
    ASSERT_TRUE(fixtures::WriteFile(typed, fixtures::WritePng(fixtures::Pattern(20, 10))));
    setup->Edit1->setText(typed);
    WaitIdle(*setup);
    ASSERT_EQ(logo.FileName(), typed);
    closed = Drive(
        [&] { setup->BitBtn4->click(); },
        [&](QDialog&) {
            EXPECT_EQ(QDir(setup->OpenTGA->directory()).absolutePath(), QFileInfo(typed).absolutePath());
            EXPECT_EQ(setup->OpenTGA->selectedFiles(), QStringList{typed});
            setup->OpenTGA->reject();
        });
    EXPECT_TRUE(closed);
    EXPECT_EQ(logo.FileName(), typed);
    EXPECT_FALSE(setup->Busy());
}

// The operator's pick in the layer box moves the logo and names the layer
// on its button at once; the view keeps the picture space, the scale and
// the squeeze it was opened with, also after the window is resized.
TEST_F(SetupEditing, ALayerPickMovesTheLogoAndKeepsThePreview)
{
    struct Row {
        const char* name;
        int width, height;
    };
    const std::vector<Row> rows = {
        {"opened on a full-HD layer", kW, kH},
        {"opened on an SD 4:3 layer", 720, 576},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Start(row.width, row.height);
        // Layer 2 is an SD 16:9 layer.
        MemoryLayers()[2].reset();
        MemoryLayers()[2] = TMemoryLayer::Create(720, 576, 1, QString::fromLatin1(layer::kBaseName), 2);
        ASSERT_TRUE(MemoryLayers()[2] && MemoryLayers()[2]->ErrorText().isEmpty());
        ASSERT_EQ(MemoryLayers()[2]->GetAspect(), 1);
        MemoryLayers()[2]->SetShortName(QStringLiteral("W2"));

        TLogoFrame& logo = Add(Sequence(QStringLiteral("layer"), 1, 700));
        ASSERT_EQ(logo.Layer, MemoryLayers()[0].get());
        auto setup = Open(logo);
        const TViewScale scale = setup->Logo->Scale();
        ASSERT_DOUBLE_EQ(scale.x, scale.y);
        const QSize view = setup->Logo->size();
        const TFloatRect at = setup->LogoLayer.Location();
        const std::shared_ptr<const FrameSet> frames = logo.Frames();
        const int buttonWidth = logo.LayerButton()->width();

        setup->cbLayer->showPopup();
        QAbstractItemView* list = setup->cbLayer->view();
        ASSERT_TRUE(RunEventsUntil([&] { return list->isVisible(); }));
        list->setCurrentIndex(list->model()->index(2, 0));
        QTest::keyClick(list, Qt::Key_Return);

        EXPECT_EQ(logo.Layer, MemoryLayers()[2].get());
        EXPECT_EQ(logo.LayerButton()->text(), QStringLiteral("W2"));
        EXPECT_EQ(logo.LayerButton()->width(), buttonWidth);
        EXPECT_EQ(logo.Frames(), frames) << "no new decode";
        EXPECT_EQ(logo.DecodeState(), TLogoFrame::State::Idle);
        EXPECT_EQ(setup->Logo->PictureSize(), QSize(row.width, row.height));
        EXPECT_EQ(setup->Logo->size(), view);
        EXPECT_DOUBLE_EQ(setup->Logo->Scale().x, scale.x);
        EXPECT_DOUBLE_EQ(setup->Logo->Scale().y, scale.y);
        EXPECT_EQ(setup->LogoLayer.Location(), at);
        EXPECT_FALSE(setup->TimeLayer->Wide());

        const QSize window = setup->size();
        setup->resize(window + QSize(40, 0));
        setup->resize(window);
        EXPECT_EQ(setup->Logo->size(), view);
        EXPECT_DOUBLE_EQ(setup->Logo->Scale().x, scale.x) << "the squeeze of the layer it was opened with";
        EXPECT_DOUBLE_EQ(setup->Logo->Scale().y, scale.y);
        setup.reset();
    }
}

// The GPI button calls the opener's GPI action with the logo, then reads
// the logo's input: "GPI - n" for 1 to 32, else "GPI - None".
TEST_F(SetupEditing, TheGpiButtonCallsTheActionAndShowsTheInput)
{
    TLogoFrame& logo = Add();
    auto setup = Open(logo);
    EXPECT_EQ(setup->btSetGPI->text(), QStringLiteral("GPI - None"));
    struct Row {
        int gpi;
        const char* caption;
    };
    const std::vector<Row> rows = {
        {5, "GPI - 5"}, {1, "GPI - 1"}, {32, "GPI - 32"}, {0, "GPI - None"}, {33, "GPI - None"}, {255, "GPI - None"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caption);
        std::vector<TLogoFrame*> calls;
        setup->OnGPIClick = [&](TLogoFrame* frame) {
            calls.push_back(frame);
            frame->SetGPI(std::uint8_t(row.gpi));
        };
        setup->btSetGPI->click();
        EXPECT_EQ(calls, std::vector<TLogoFrame*>{&logo});
        EXPECT_EQ(setup->btSetGPI->text(), QString::fromLatin1(row.caption));
    }
    // No action: the caption is read again all the same.
    setup->OnGPIClick = nullptr;
    logo.SetGPI(7);
    setup->btSetGPI->click();
    EXPECT_EQ(setup->btSetGPI->text(), QStringLiteral("GPI - 7"));
}

// The clock switch: off, the clock, its controls and its frame are gone
// and a press where the frame was moves nothing; on, they are back and
// the frame drags the clock.
TEST_F(SetupEditing, TheClockSwitchGivesTheClocksFrameTheMouse)
{
    TLogoFrame& logo = Add();
    {
        TTimeLayer clock(&logo.TimeStream, false, false);
        clock.SetBounds({200, 200, 600, 300});
    }
    logo.SetTimeEnabled(true);
    auto setup = Open(logo);
    ASSERT_TRUE(setup->cbTime->isChecked());
    EXPECT_FALSE(setup->TimePanel->isHidden());
    EXPECT_TRUE(setup->TimeRubberBand.Shown());

    setup->cbTime->click();
    EXPECT_FALSE(logo.TimeEnabled());
    EXPECT_FALSE(logo.ClockImage()->isVisibleTo(&logo));
    EXPECT_TRUE(setup->TimePanel->isHidden());
    EXPECT_FALSE(setup->TimeRubberBand.Visible);
    EXPECT_FALSE(setup->TimeRubberBand.MouseEvents);
    const QByteArray stream = logo.TimeStream;
    Drag(*setup->Logo, {400, 250}, {40, 30});
    EXPECT_TRUE(SameRect(setup->TimeLayer->GetRect(), {200, 200, 600, 300})) << setup->TimeLayer->GetRect();
    EXPECT_EQ(logo.TimeStream, stream);

    setup->cbTime->click();
    EXPECT_TRUE(logo.TimeEnabled());
    EXPECT_TRUE(logo.ClockImage()->isVisibleTo(&logo));
    EXPECT_FALSE(setup->TimePanel->isHidden());
    EXPECT_TRUE(setup->TimeRubberBand.Shown());
    const TViewScale s = setup->Logo->Scale();
    Drag(*setup->Logo, {400, 250}, {40, 30});
    const int dx = Rounded(200 + 40 / s.x) - 200, dy = Rounded(200 + 30 / s.y) - 200;
    ExpectClockAt(*setup, {200 + dx, 200 + dy, 600 + dx, 300 + dy});
}

// While the editor is open nothing is written to the logo's subkey but by
// the GPI dialog, which writes all the logo's current settings; the logo
// is saved when the editor has closed.
TEST_F(SetupEditing, OnlyTheGpiDialogWritesTheSubkeyWhileTheEditorIsOpen)
{
    TLogoFrame& logo = Add(Sequence(QStringLiteral("reg"), 2, 800));
    ASSERT_TRUE(logo.LoopToEnd && !logo.Loop && !logo.Append && logo.LoadToMemory && !logo.TimeEnabled());
    ASSERT_TRUE(logo.SaveToRegistry());
    const std::optional<Subkey> saved = ReadSubkey(logo.SubkeyPath());
    ASSERT_TRUE(saved);
    const auto number = [](const std::optional<Subkey>& subkey, const char* name) -> std::optional<std::int32_t> {
        if (!subkey) return std::nullopt;
        const auto it = subkey->find(QString::fromLatin1(name));
        if (it == subkey->end() || it->second.second.size() != 4) return std::nullopt;
        std::int32_t n = 0;
        std::memcpy(&n, it->second.second.constData(), 4);
        return n;
    };

    std::optional<Subkey> afterGpi;
    bool closed = Drive(
        [&] { form_->EditFrame(&logo); },
        [&](QDialog& d) {
            auto* setup = dynamic_cast<TSetup*>(&d);
            ASSERT_NE(setup, nullptr);
            setup->Edit2->setText(QStringLiteral("Renamed"));
            setup->X->setValue(300);
            setup->Y->setValue(40);
            setup->Loop1->click();
            setup->LoopToEnd1->click();
            setup->cbAppend->click();
            setup->cbLoadToMemory->click();
            setup->cbTime->click();
            setup->TimeRight->setValue(250);
            setup->TimeBottom->setValue(90);
            setup->BorderSize->setValue(5);
            setup->udShowFrame->setValue(1);
            setup->cbLayerChange(3);
            // Each in the logo at once...
            EXPECT_EQ(logo.Caption(), QStringLiteral("Renamed"));
            EXPECT_EQ(logo.X, 300);
            EXPECT_EQ(logo.Y, 40);
            EXPECT_TRUE(logo.Loop);
            EXPECT_FALSE(logo.LoopToEnd);
            EXPECT_TRUE(logo.Append);
            EXPECT_FALSE(logo.LoadToMemory);
            EXPECT_TRUE(logo.TimeEnabled());
            EXPECT_EQ(logo.PreviewFrame(), 1);
            EXPECT_EQ(logo.Layer, MemoryLayers()[3].get());
            EXPECT_EQ(ReadTimeTrailer(logo.TimeStream)->width, 250);
            // ...and nothing in the subkey.
            EXPECT_EQ(ReadSubkey(logo.SubkeyPath()), saved);

            // The GPI dialog saves the logo whole.
            const bool gpiClosed = Drive(
                [&] { setup->btSetGPI->click(); },
                [&](QDialog& gd) {
                    auto* gpi = dynamic_cast<TGPIForm*>(&gd);
                    ASSERT_NE(gpi, nullptr);
                    QTest::mouseClick(gpi->Panel(7), Qt::LeftButton);
                });
            EXPECT_TRUE(gpiClosed);
            EXPECT_EQ(logo.GPI(), 7);
            EXPECT_EQ(setup->btSetGPI->text(), QStringLiteral("GPI - 7"));
            afterGpi = ReadSubkey(logo.SubkeyPath());
            EXPECT_EQ(number(afterGpi, "GPI"), 7);
            EXPECT_EQ(number(afterGpi, "X"), 300);
            EXPECT_EQ(number(afterGpi, "Layer"), 3);
            EXPECT_EQ(number(afterGpi, "Loop"), 1);
            EXPECT_EQ(number(afterGpi, "PreviewFrame"), 1);

            // Later edits wait for the close.
            setup->X->setValue(500);
            setup->Edit2->setText(QStringLiteral("Later"));
            EXPECT_EQ(ReadSubkey(logo.SubkeyPath()), afterGpi);
            setup->btClose->click();
        });
    EXPECT_TRUE(closed) << "the editor did not close";
    const std::optional<Subkey> atClose = ReadSubkey(logo.SubkeyPath());
    ASSERT_TRUE(atClose);
    EXPECT_EQ(number(atClose, "X"), 500);
    EXPECT_EQ(number(atClose, "GPI"), 7);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(logo.SubkeyPath()));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Caption")), QStringLiteral("Later"));
}

}   // namespace

int main(int argc, char** argv)
{
    PrivateBus bus;
    return RunWidgetTests(argc, argv);
}
