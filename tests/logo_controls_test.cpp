// A logo button's layer and GPI controls on a real main window offscreen:
// the layer list as the card-output program names the layers, the choice
// that moves a logo to another layer (witnessed by the card-output
// stand-in), the widths, a list closed without a choice, a restart without
// a save, the controls resting while the logo is taken or plays, the clock
// picture's click and a GPI button with no handler.

#include "clock/Font.h"
#include "clock/GlyphMeasure.h"
#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "logos/LogoDecoding.h"
#include "logos/LogoFrame.h"
#include "logos/OutputBitmaps.h"
#include "platform/Registry.h"
#include "support/CardDumps.h"
#include "support/LogoRig.h"
#include "support/PrivateBus.h"
#include "support/TempRegistry.h"
#include "support/WidgetTests.h"
#include "ui/LogoForm.h"

#include <QAbstractItemView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kW = 720, kH = 576;
constexpr int kFw = 16, kFh = 8;

int Measured(const QString& text)
{
    TFont font;   // the button form's font: Tahoma, 8 points
    font.SetName(QStringLiteral("Tahoma"));
    font.SetSize(8);
    EXPECT_EQ(font.PixelHeight(), 11);
    return MeasureTextWidth(font, text);
}

void WriteCardName(const QString& name, const QString& value)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kCardSettingsKey, true));
    ASSERT_TRUE(reg.WriteString(name, value));
}

class ControlsTest : public ::testing::Test {
protected:
    // Layers named from the card settings, as the card-output program names
    // them when it makes them; then the window.
    void Start(LayerRig::Names names = LayerRig::Names::Fixed, bool withReader = false)
    {
        form_.reset();
        card_.reset();
        layers_.reset();
        layers_.emplace(kW, kH, std::uint8_t(0), names);
        ASSERT_TRUE(layers_->Ok());
        if (withReader) {
            card_.emplace(true);
            ASSERT_TRUE(card_->Ok());
        }
        MakeForm();
    }
    void MakeForm() { ASSERT_TRUE(MakeShownForm(form_)); }
    void TearDown() override
    {
        form_.reset();
        card_.reset();
        layers_.reset();
    }

    TLogoFrame& Add(int layer, int frames, bool inMemory = true)
    {
        form_->AddLogo(false);
        TLogoFrame& logo = *form_->LogoFrames().back();
        const int n = int(form_->LogoFrames().size()) - 1;
        logo.Layer = MemoryLayers()[std::size_t(layer)].get();
        logo.X = 8 + 24 * n;
        logo.Y = 8;
        logo.Loop = frames > 1;
        logo.LoopToEnd = false;
        logo.LoadToMemory = inMemory;
        std::vector<Pixel32> colours;
        for (int i = 0; i < frames; ++i) colours.push_back(FrameMark(16 * (n + 1) + i));
        logo.SetFileName(WriteSequence(files_.path(), QStringLiteral("logo%1_").arg(n), colours, kFw, kFh));
        if (inMemory) {
            bool done = false;
            logo.LoadFrames(nullptr, true, [&](const LoadResult&) { done = true; });
            EXPECT_TRUE(RunEventsUntil([&] { return done; }));
        }
        return logo;
    }
    static Pixel32 Mark(const TLogoFrame& logo) { return FrameMark(16 * (logo.Tag + 1)); }

    // The operator's pick of item index in the open list, by the keyboard.
    static void Pick(TLogoFrame& logo, int index)
    {
        QAbstractItemView* view = logo.CbLayer()->view();
        ASSERT_TRUE(view->isVisible()) << "the list is not dropped down";
        view->setCurrentIndex(view->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
    }
    static bool ListOpen(TLogoFrame& logo) { return logo.CbLayer()->view()->isVisible(); }

    TempRegistry registry_;
    std::optional<LayerRig> layers_;
    std::optional<CardDumps> card_;
    QTemporaryDir files_;
    std::unique_ptr<TLogoForm> form_;
};

// The items as the layers are named, the logo's own preselected and the
// list as wide as its widest item; a pick moves the logo in memory only,
// and its next take goes to the new layer.
TEST_F(ControlsTest, TheListNamesTheLayersAndAPickMovesTheLogoToItsNextTake)
{
    struct Row {
        const char* name;
        QString layerName2, shortName2;   // empty: not in the card settings
        QStringList items;
        QString caption;
    };
    const std::vector<Row> rows = {
        {"the default names", {}, {}, {"Layer0 (L0)", "Layer1 (L1)", "Layer2 (L2)", "Layer3 (L3)"}, "L2"},
        {"layer 2 named in the card settings", "Keyer", "KY", {"Layer0 (L0)", "Layer1 (L1)", "Keyer (KY)", "Layer3 (L3)"},
         "KY"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.layerName2.isEmpty()) {
            WriteCardName(QStringLiteral("LayerName2"), row.layerName2);
            WriteCardName(QStringLiteral("ShortLayerName2"), row.shortName2);
        }
        Start(LayerRig::Names::FromSettings, true);
        TLogoFrame& logo = Add(1, 1);
        ASSERT_TRUE(logo.SaveToRegistry());
        EXPECT_EQ(logo.LayerButton()->width(), 19);

        QTest::mouseClick(logo.LayerButton(), Qt::LeftButton);
        ASSERT_TRUE(logo.CbLayer()->isVisible());
        ASSERT_TRUE(ListOpen(logo));
        QStringList shown;
        for (int i = 0; i < logo.CbLayer()->count(); ++i) shown << logo.CbLayer()->itemText(i);
        EXPECT_EQ(shown, row.items);
        EXPECT_EQ(logo.CbLayer()->currentIndex(), 1) << "the logo's layer is preselected";
        int widest = 0;
        for (const QString& item : row.items) widest = std::max(widest, Measured(item));
        EXPECT_EQ(logo.CbLayer()->width(), widest + 8);
        EXPECT_EQ(logo.Layer->Number(), 1) << "the preselection moved the logo";

        Pick(logo, 2);
        EXPECT_FALSE(logo.CbLayer()->isVisible());
        EXPECT_EQ(logo.Layer, MemoryLayers()[2].get());
        EXPECT_EQ(logo.LayerButton()->text(), row.caption);
        EXPECT_EQ(logo.LayerButton()->width(), std::max(Measured(row.caption) + 8, 22));
        EXPECT_FALSE(logo.OnAir());
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKeyReadOnly(logo.SubkeyPath()));
            EXPECT_EQ(reg.ReadInteger(QStringLiteral("Layer")), 1) << "nothing is saved";
        }

        form_->LogoBtnClick(logo.Image32());
        ASSERT_TRUE(RunEventsUntil([&] { return logo.OnAir(); }));
        ASSERT_TRUE(card_->Collect());
        auto shows = [&](int layer) {
            const auto pictures = card_->Pictures(layer);
            return std::any_of(pictures.begin(), pictures.end(),
                               [&](const TBitmap32& p) { return p.PixelAt(logo.X, logo.Y) == Mark(logo); });
        };
        EXPECT_TRUE(shows(2)) << "the take went to layer 2";
        EXPECT_FALSE(shows(1)) << "the take went to the old layer";
        TearDown();
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kCardSettingsKey, true));
        reg.DeleteValue(QStringLiteral("LayerName2"));
        reg.DeleteValue(QStringLiteral("ShortLayerName2"));
    }
}

// LayerButton follows its caption only after a pick: the caption's width
// plus 8, never under 22.
TEST_F(ControlsTest, APickSizesTheLayerButtonToItsShortName)
{
    Start();
    TLogoFrame& logo = Add(0, 1);
    ASSERT_LT(Measured(QStringLiteral("I")), 14) << "the narrow name must be narrow for the floor to show";
    ASSERT_GT(Measured(QStringLiteral("KEYS")) + 8, 22);
    for (const QString& name : {QStringLiteral("I"), QStringLiteral("L2"), QStringLiteral("KEYS")}) {
        SCOPED_TRACE(name.toStdString());
        MemoryLayers()[2]->SetShortName(name);
        logo.LayerButtonClick();
        Pick(logo, 2);
        EXPECT_EQ(logo.LayerButton()->text(), name);
        EXPECT_EQ(logo.LayerButton()->width(), std::max(Measured(name) + 8, 22));
    }
    // Choosing an entry not there (no selection) only hides the list.
    logo.LayerButtonClick();
    logo.cbLayerChange(-1);
    EXPECT_FALSE(logo.CbLayer()->isVisible());
    EXPECT_EQ(logo.Layer, MemoryLayers()[2].get());
}

// A list closed without a pick changes nothing; a layer moved without a
// save is gone after a restart, and the button is 19 pixels wide again.
TEST_F(ControlsTest, AListClosedWithoutAPickAndARestartWithoutASaveKeepTheSavedLayer)
{
    Start();
    TLogoFrame& logo = Add(1, 1);
    ASSERT_TRUE(logo.SaveToRegistry());
    form_->WriteSetting(QStringLiteral("LogoCount"), 1);

    const QString caption = logo.LayerButton()->text();
    logo.LayerButtonClick();
    ASSERT_TRUE(ListOpen(logo));
    QTest::keyClick(logo.CbLayer()->view(), Qt::Key_Escape);
    EXPECT_FALSE(ListOpen(logo));
    EXPECT_FALSE(logo.CbLayer()->isVisible()) << "the list's close hides it";
    EXPECT_EQ(logo.Layer->Number(), 1);
    EXPECT_EQ(logo.LayerButton()->text(), caption);
    EXPECT_EQ(logo.LayerButton()->width(), 19);

    logo.LayerButtonClick();
    Pick(logo, 3);
    ASSERT_EQ(logo.Layer->Number(), 3);
    MakeForm();
    ASSERT_EQ(form_->LogoFrames().size(), 1u);
    const TLogoFrame& again = *form_->LogoFrames().front();
    EXPECT_EQ(again.Layer->Number(), 1);
    EXPECT_EQ(again.LayerButton()->text(), QStringLiteral("L1"));
    EXPECT_EQ(again.LayerButton()->width(), 19);
}

// From the take to the end of the play, whoever started it, the layer
// controls take no input and an open list closes: a play keeps its layer.
TEST_F(ControlsTest, TheLayerControlsRestFromTheTakeToTheEndOfThePlay)
{
    Start();
    TLogoFrame& animation = Add(0, 3);
    auto resting = [](TLogoFrame& logo) {
        return !logo.LayerButton()->isEnabled() && !logo.CbLayer()->isEnabled() && !logo.CbLayer()->isVisible();
    };
    auto working = [](TLogoFrame& logo) { return logo.LayerButton()->isEnabled() && logo.CbLayer()->isEnabled(); };
    ASSERT_TRUE(working(animation));

    animation.LayerButtonClick();
    ASSERT_TRUE(ListOpen(animation));
    form_->LogoBtnClick(animation.Image32());
    ASSERT_EQ(animation.LogoState(), TLogoFrame::State::Playing);
    EXPECT_TRUE(resting(animation));
    EXPECT_FALSE(ListOpen(animation)) << "the open list closed";
    emit animation.CbLayer()->activated(2);   // a pick that still got through
    EXPECT_EQ(animation.Layer->Number(), 0);
    animation.LayerButtonClick();
    EXPECT_FALSE(animation.CbLayer()->isVisible());
    form_->BreakLogoExecute();
    EXPECT_EQ(animation.LogoState(), TLogoFrame::State::Idle);
    EXPECT_TRUE(working(animation));
    animation.LayerButtonClick();
    EXPECT_TRUE(ListOpen(animation)) << "the list drops down again";
    animation.cbLayerClick();

    // A take that first decodes its logo holds the layer during the decode.
    TLogoFrame& still = Add(1, 1, false);
    {
        WorkerHold hold;
        form_->LogoBtnClick(still.Image32());
        ASSERT_TRUE(form_->CommandRunning());
        EXPECT_TRUE(resting(still));
    }
    ASSERT_TRUE(RunEventsUntil([&] { return !form_->CommandRunning(); }));
    EXPECT_TRUE(still.OnAir());
    EXPECT_TRUE(working(still)) << "a still's play has ended when its take has";
    EXPECT_EQ(still.Layer->Number(), 1);

    // A play not started by the window.
    bool ended = false;
    animation.Play([&](TLogoFrame*) { ended = true; });
    EXPECT_TRUE(resting(animation));
    animation.StopPlay();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(working(animation));
}

// A play whose end throws has ended all the same: the controls work again.
TEST_F(ControlsTest, APlayWhoseEndThrowsGivesTheLayerBack)
{
    Start();
    TLogoFrame& still = Add(0, 1);
    TLogoFrame& animation = Add(1, 3);
    const auto throwing = [](TLogoFrame*) { throw std::runtime_error("the end failed"); };
    EXPECT_THROW(still.Play(throwing), std::runtime_error);   // a still ends within its Play
    animation.Play(throwing);
    ASSERT_EQ(animation.LogoState(), TLogoFrame::State::Playing);
    animation.StopPlay();   // its end runs through the invoker, which logs the throw
    for (TLogoFrame* logo : {&still, &animation}) {
        SCOPED_TRACE(logo->Caption().toStdString());
        EXPECT_EQ(logo->LogoState(), TLogoFrame::State::Idle);
        EXPECT_TRUE(logo->LayerButton()->isEnabled());
        EXPECT_TRUE(logo->CbLayer()->isEnabled());
    }
}

// A click on the clock picture is a click on the preview; a GPI button of a
// button nobody gave a handler does nothing, one with a handler calls it
// with its button.
TEST_F(ControlsTest, TheClockPictureTakesTheLogoAndTheGpiButtonCallsItsHandler)
{
    Start();
    TLogoFrame& clock = Add(2, 1);
    clock.SetTimeEnabled(true);
    ASSERT_TRUE(clock.ClockImage()->isVisible());
    QTest::mouseClick(clock.ClockImage(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(form_->FindRunningFrame(), &clock) << "the clock's click took it as a click on its preview";
    form_->BreakLogoExecute();
    // The clock picture's own click, not only one that reaches the preview under it.
    ASSERT_TRUE(clock.ClockImage()->OnClick);
    clock.ClockImage()->OnClick();
    EXPECT_EQ(form_->FindRunningFrame(), &clock);
    form_->BreakLogoExecute();

    QWidget parent;
    TLogoFrame alone(&parent, MemoryLayers()[0].get());
    parent.show();
    ASSERT_FALSE(alone.OnGPIClick);
    QTest::mouseClick(alone.GPIButton(), Qt::LeftButton);   // nothing to call: nothing happens
    std::vector<TLogoFrame*> calls;
    alone.OnGPIClick = [&](TLogoFrame* button) { calls.push_back(button); };
    QTest::mouseClick(alone.GPIButton(), Qt::LeftButton);
    EXPECT_EQ(calls, std::vector<TLogoFrame*>{&alone});
}

}   // namespace

int main(int argc, char** argv)
{
    PrivateBus bus;
    return RunWidgetTests(argc, argv);
}
