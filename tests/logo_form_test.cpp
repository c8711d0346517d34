// The main window's grid and its settings, offscreen on a store and layers of
// the test's own: the bounds and the logo count under the program settings
// key, loading a saved grid (also a damaged one), adding and deleting
// buttons, the layout, the selection and the menus, the status panel, the
// working pictures made at creation, the caption, and a store that cannot be
// written.

#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "logos/LogoFrame.h"
#include "logos/OutputBitmaps.h"
#include "platform/Registry.h"
#include "platform/NamedMutex.h"
#include "platform/RegistryStore.h"
#include "ui/AboutBox.h"
#include "ui/LogoForm.h"
#include "ui/MessageForm.h"
#include "ui/ModalResults.h"
#include "support/LogoRig.h"
#include "support/ModalDriver.h"
#include "support/ScopedEnv.h"
#include "support/TempRegistry.h"
#include "support/WidgetTests.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const QString kKey = kLogoSettingsKey;

std::optional<std::int32_t> ReadSetting(const QString& key, const QString& name)
{
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(key)) return std::nullopt;
    return reg.ReadInteger(name);
}

std::optional<QString> ReadCaption(int subkey)
{
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(kKey + QStringLiteral("\\Logo%1").arg(subkey))) return std::nullopt;
    return reg.ReadString(QStringLiteral("Caption"));
}

void WriteSettingRaw(const QString& key, const QString& name, const RegValue& value)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    ASSERT_TRUE(reg.WriteRaw(name, value));
}

void WriteNumber(const QString& key, const QString& name, std::int32_t value)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    ASSERT_TRUE(reg.WriteInteger(name, value));
}

void WriteText(const QString& key, const QString& name, const QString& value)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    ASSERT_TRUE(reg.WriteString(name, value));
}

QStringList Captions(const TLogoForm& form)
{
    QStringList out;
    for (const auto& frame : form.LogoFrames()) out << frame->Caption();
    return out;
}

// Answers the next warning box with Yes or No while run() opens it.
void Answer(int result, const std::function<void()>& run)
{
    EXPECT_TRUE(AnswerMessageBox(result, run)) << "no box was shown";
}

class LogoFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.Ok());
    }
    std::unique_ptr<TLogoForm> Make()
    {
        auto form = std::make_unique<TLogoForm>();
        form->Delay = [](int) {};
        QCoreApplication::processEvents();
        return form;
    }

    TempRegistry registry_;
    LayerRig rig_{96, 64};
};

TEST_F(LogoFormTest, FirstStartHasTheDesignedWindowAndWritesItsBounds)
{
    auto form = Make();
    EXPECT_TRUE(form->LogoFrames().empty());
    EXPECT_EQ(form->SelectedFrame(), nullptr);
    EXPECT_EQ(form->centralWidget()->width(), kLogoFormClientWidth);
    EXPECT_EQ(form->centralWidget()->height() + form->StatusBar1->height(), kLogoFormClientHeight);
    const QRect bounds = form->frameGeometry();
    EXPECT_EQ(bounds.topLeft(), QPoint(370, 206));
    // The first size the window takes writes the key.
    EXPECT_EQ(ReadSetting(kKey, "WindowLeft"), bounds.left());
    EXPECT_EQ(ReadSetting(kKey, "WindowTop"), bounds.top());
    EXPECT_EQ(ReadSetting(kKey, "WindowWidth"), bounds.width());
    EXPECT_EQ(ReadSetting(kKey, "WindowHeight"), bounds.height());
    EXPECT_EQ(ReadSetting(kKey, "LogoCount"), std::nullopt);
}

TEST_F(LogoFormTest, ResizingWritesTheBoundsAndMovingDoesNot)
{
    {
        auto form = Make();
        form->resize(900, 700);
        QCoreApplication::processEvents();
        const QRect resized = form->frameGeometry();
        EXPECT_EQ(ReadSetting(kKey, "WindowWidth"), resized.width());
        EXPECT_EQ(ReadSetting(kKey, "WindowHeight"), resized.height());
        form->move(20, 30);
        QCoreApplication::processEvents();
        ASSERT_EQ(form->frameGeometry().topLeft(), QPoint(20, 30));
        EXPECT_EQ(ReadSetting(kKey, "WindowLeft"), 370);
        EXPECT_EQ(ReadSetting(kKey, "WindowTop"), 206);
    }
    // The next start comes back where the window was last resized.
    const QRect saved(370, 206, *ReadSetting(kKey, "WindowWidth"), *ReadSetting(kKey, "WindowHeight"));
    auto again = Make();
    EXPECT_EQ(again->frameGeometry(), saved);
    EXPECT_EQ(again->size(), QSize(900, 700));
}

// Saved grids, damaged ones among them: what the window loads, and that a
// value of another type counts as absent without ending the load.
TEST_F(LogoFormTest, SavedGridsLoadAsFarAsTheyAreSound)
{
    struct Case {
        const char* name;
        std::function<void()> save;
        QStringList captions;
        std::optional<QPoint> topLeft;   // where the window comes, when the case says
    };
    const QString logo1 = kKey + QStringLiteral("\\Logo1");
    const std::vector<Case> cases = {
        {"no key", [] {}, {}, QPoint(370, 206)},
        {"more logos than subkeys",
         [&] {
             WriteNumber(kKey, "LogoCount", 3);
             WriteText(logo1, "Caption", "Saved");
         },
         {"Logo1", "Saved", "Logo3"}, std::nullopt},
        {"no logos", [] { WriteNumber(kKey, "LogoCount", 0); }, {}, std::nullopt},
        {"a negative count", [] { WriteNumber(kKey, "LogoCount", -5); }, {}, std::nullopt},
        {"a mistyped window value",
         [&] {
             WriteText(kKey, "WindowTop", "oops");
             WriteNumber(kKey, "WindowLeft", 40);
             WriteNumber(kKey, "LogoCount", 2);
             WriteText(logo1, "Caption", "Saved");
         },
         {"Logo1", "Saved"}, QPoint(40, 206)},
        {"a mistyped count and no subkeys",
         [] { WriteSettingRaw(kKey, "LogoCount", {REG_BINARY, QByteArray("\x02\0\0\0", 4)}); }, {}, std::nullopt},
        // The subkeys that follow each other from Logo0 are the grid, so an
        // Add overwrites none of them.
        {"a mistyped count and subkeys",
         [&] {
             WriteSettingRaw(kKey, "LogoCount", {REG_SZ, QByteArray("3\0\0\0", 4)});
             WriteText(kKey + "\\Logo0", "Caption", "Zero");
             WriteText(logo1, "Caption", "Saved");
             WriteText(kKey + "\\Logo3", "Caption", "After a gap");
         },
         {"Zero", "Saved"}, std::nullopt},
        {"a mistyped button value",
         [&] {
             WriteNumber(kKey, "LogoCount", 2);
             WriteText(logo1, "X", "not a number");
             WriteText(logo1, "Caption", "Saved");
         },
         {"Logo1", "Saved"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRegistry own;
        c.save();
        auto form = Make();
        EXPECT_EQ(Captions(*form), c.captions);
        if (c.topLeft) {
            EXPECT_EQ(form->frameGeometry().topLeft(), *c.topLeft);
        }
        EXPECT_EQ(form->SelectedFrame(), form->LogoFrames().empty() ? nullptr : form->LogoFrames()[0].get());
        for (std::size_t i = 0; i < form->LogoFrames().size(); ++i) EXPECT_EQ(form->LogoFrames()[i]->Tag, int(i));
    }
}

TEST_F(LogoFormTest, AnAddAfterAMistypedWindowValueKeepsTheGrid)
{
    WriteText(kKey, "WindowHeight", "tall");
    WriteNumber(kKey, "LogoCount", 2);
    WriteText(kKey + "\\Logo0", "Caption", "First");
    WriteText(kKey + "\\Logo1", "Caption", "Second");
    auto form = Make();
    ASSERT_EQ(Captions(*form), QStringList({"First", "Second"}));
    Answer(mrYes, [&] { form->Add2->trigger(); });
    EXPECT_EQ(Captions(*form), QStringList({"First", "Second", "Logo3"}));
    EXPECT_EQ(ReadSetting(kKey, "LogoCount"), 3);
    EXPECT_EQ(ReadCaption(0), "First");
    EXPECT_EQ(ReadCaption(1), "Second");
    EXPECT_EQ(ReadCaption(2), "Logo3");
}

TEST_F(LogoFormTest, AddAndDeleteKeepTheSubkeysInGridOrder)
{
    auto form = Make();
    for (int i = 0; i < 3; ++i) Answer(mrYes, [&] { form->Add2->trigger(); });
    ASSERT_EQ(Captions(*form), QStringList({"Logo1", "Logo2", "Logo3"}));
    EXPECT_EQ(form->SelectedFrame(), nullptr);   // a new button is not selected
    EXPECT_EQ(ReadSetting(kKey, "LogoCount"), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadCaption(i), QStringLiteral("Logo%1").arg(i + 1));
        EXPECT_EQ(form->LogoFrames()[std::size_t(i)]->objectName(), QStringLiteral("LogoFrame%1").arg(i + 1));
    }

    // An answer other than Yes changes nothing.
    Answer(mrNo, [&] { form->Add3->trigger(); });
    form->SelectFrame(form->LogoFrames()[1].get());
    Answer(mrNo, [&] { form->Delete1->trigger(); });
    EXPECT_EQ(Captions(*form), QStringList({"Logo1", "Logo2", "Logo3"}));
    EXPECT_EQ(ReadSetting(kKey, "LogoCount"), 3);

    Answer(mrYes, [&] { form->Delete1->trigger(); });
    ASSERT_EQ(Captions(*form), QStringList({"Logo1", "Logo3"}));
    const TLogoFrame* moved = form->LogoFrames()[1].get();
    EXPECT_EQ(moved->Tag, 1);
    EXPECT_EQ(moved->objectName(), QStringLiteral("LogoFrame2"));
    EXPECT_EQ(ReadCaption(1), "Logo3");
    EXPECT_EQ(ReadSetting(kKey, "LogoCount"), 2);
    EXPECT_EQ(ReadCaption(2), "Logo3");   // the old last subkey stays
    EXPECT_EQ(form->SelectedFrame(), form->LogoFrames()[0].get());

    // The next start reads what the window wrote.
    form.reset();
    auto again = Make();
    EXPECT_EQ(Captions(*again), QStringList({"Logo1", "Logo3"}));

    // Deleting down to none.
    for (int left = 2; left > 0; --left) Answer(mrYes, [&] { again->DeleteLogo(); });
    EXPECT_TRUE(again->LogoFrames().empty());
    EXPECT_EQ(again->SelectedFrame(), nullptr);
    EXPECT_EQ(ReadSetting(kKey, "LogoCount"), 0);
    again->DeleteLogo();   // nothing selected: no box, nothing done
    EXPECT_EQ(ReadSetting(kKey, "LogoCount"), 0);
}

TEST_F(LogoFormTest, ButtonsFillRowsOfFiveAtTheDesignedWidth)
{
    WriteNumber(kKey, "LogoCount", 7);
    auto form = Make();
    const std::vector<QPoint> expected = {{8, 46},   {136, 46}, {264, 46}, {392, 46},
                                          {520, 46}, {8, 142},  {136, 142}};
    ASSERT_EQ(form->LogoFrames().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(form->LogoFrames()[i]->pos(), expected[i]) << i;
    EXPECT_EQ(form->LoadBar->width(), form->LogoOff->x() - 30);
    EXPECT_EQ(form->LogoOff->geometry(), QRect(620, 3, 63, 34));

    // Narrower than a button: each on a row of its own, at the left.
    form->resize(60, form->height());
    QCoreApplication::processEvents();
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(form->LogoFrames()[i]->pos(), QPoint(8, 46 + 96 * int(i))) << i;
    // Wider: LogoOff keeps its distance to the right edge, the bar follows it.
    form->resize(1000, form->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(form->LogoOff->x(), 1000 - (kLogoFormClientWidth - 620));
    EXPECT_EQ(form->LoadBar->width(), form->LogoOff->x() - 30);
    EXPECT_EQ(form->LogoFrames()[6]->pos(), QPoint(8 + 128 * 6, 46));
}

TEST(LogoFormFormatTest, StatusPanelShowsTheFormatOfLayerZero)
{
    struct Case {
        int width, height;
        std::uint8_t aspect;
        const char* text;
    };
    for (const Case& c : {Case{1920, 1080, 0, "HD"}, Case{720, 576, 1, "SD (16:9)"}, Case{720, 576, 0, "SD (4:3)"},
                          Case{1280, 720, 1, "HD"}}) {
        SCOPED_TRACE(c.text);
        TempRegistry registry;
        LayerRig rig(c.width, c.height, c.aspect);
        ASSERT_TRUE(rig.Ok());
        TLogoForm form;
        EXPECT_EQ(form.StatusPanel0->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(form.StatusPanel0->width(), 100);
        EXPECT_EQ(form.StatusPanel1->text(), QString());
    }
}

TEST_F(LogoFormTest, WorkingPicturesTakeOverWhatAnActiveLayerShows)
{
    TMemoryLayer& layer1 = *MemoryLayers()[1];
    TBitmap32 shown;
    shown.SetSize(layer1.CopyWidth(), layer1.CopyHeight());
    shown.Clear(0x80112233);
    // What the layer shows: written, then taken as the card-output program
    // takes it.
    const auto show = [&](TMemoryLayer& layer) {
        NamedMutexLock lock(layer.Mutex());
        layer.WriteFrame(shown);
        const int slot = (layer.GetReadIndex() + 1) % layer.SlotCount();
        layer.SetSlotFull(slot, 0);
        layer.SetReadIndex(std::uint8_t(slot));
    };
    show(layer1);
    layer1.SetActive(1);
    // Layer 2 holds a picture too, but is not active: its working picture starts clear.
    TMemoryLayer& layer2 = *MemoryLayers()[2];
    show(layer2);
    auto form = Make();
    OutputPictures& pictures = OutputBitmaps();
    {
        const std::lock_guard lock(pictures[1].lock);
        ASSERT_EQ(pictures[1].bitmap.Width(), layer1.CopyWidth());
        EXPECT_EQ(pictures[1].bitmap.PixelAt(5, 5), 0x80112233u);
    }
    {
        const std::lock_guard lock(pictures[2].lock);
        ASSERT_EQ(pictures[2].bitmap.Height(), layer2.CopyHeight());
        EXPECT_TRUE(IsEmptyBitmap(pictures[2].bitmap));
    }
    form.reset();
    const std::lock_guard lock(pictures[1].lock);
    EXPECT_EQ(pictures[1].bitmap.Width(), 0);   // freed with the window
}

TEST_F(LogoFormTest, SelectionMenusAndThePopUp)
{
    WriteNumber(kKey, "LogoCount", 3);
    auto form = Make();
    TLogoFrame* first = form->LogoFrames()[0].get();
    TLogoFrame* third = form->LogoFrames()[2].get();
    EXPECT_EQ(form->SelectedFrame(), first);
    EXPECT_EQ(first->PanelColour(), TLogoFrame::kSelectedYellow);

    form->SelectFrame(third);
    EXPECT_EQ(first->PanelColour(), TLogoFrame::kHotLight);
    EXPECT_EQ(third->PanelColour(), TLogoFrame::kSelectedYellow);

    // The pop-up over a button selects it and offers Delete and Edit; over
    // the background it offers Add only.
    form->ButtonMenuPopup(form->LogoFrames()[1].get());
    EXPECT_EQ(form->SelectedFrame(), form->LogoFrames()[1].get());
    EXPECT_FALSE(form->Add3->isEnabled());
    EXPECT_TRUE(form->Delete2->isEnabled());
    EXPECT_TRUE(form->Set2->isEnabled());
    form->ButtonMenuPopup(nullptr);
    EXPECT_TRUE(form->Add3->isEnabled());
    EXPECT_FALSE(form->Delete2->isEnabled());
    EXPECT_FALSE(form->Set2->isEnabled());
    EXPECT_TRUE(form->PopupAllowed());

    // The GPI button taking the focus selects its button.
    form->activateWindow();
    third->GPIButton()->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->SelectedFrame(), third);

    form->LogoMenuClick();
    EXPECT_TRUE(form->Add2->isEnabled());
    EXPECT_TRUE(form->Delete1->isEnabled());
    EXPECT_TRUE(form->Set1->isEnabled());

    // The items, their shortcuts and the window's two actions.
    struct Item {
        QAction* action;
        const char* text;
        QKeySequence key;
    };
    for (const Item& item : {Item{form->Add2, "Add", Qt::Key_Insert}, Item{form->Delete1, "Delete...", Qt::Key_Delete},
                             Item{form->Set1, "Edit...", Qt::Key_F9},
                             Item{form->OnAir1, "On Air", QKeySequence(Qt::ALT | Qt::Key_A)},
                             Item{form->Exit2, "Exit", QKeySequence(Qt::ALT | Qt::Key_X)},
                             Item{form->About2, "About", Qt::Key_F1},
                             Item{form->Add3, "Add            Ins", {}},
                             Item{form->Delete2, "Delete...    Del", {}}, Item{form->Set2, "Edit...     F9", {}}}) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(item.action->text(), QString::fromLatin1(item.text));
        EXPECT_EQ(item.action->shortcut(), item.key);
    }
    EXPECT_EQ(form->OnAir1, form->ActionAltA);
    EXPECT_TRUE(form->actions().contains(form->ActionAltA));
    EXPECT_TRUE(form->actions().contains(form->BreakLogo));
    EXPECT_EQ(form->BreakLogo->shortcut(), QKeySequence(Qt::Key_Escape));
}

// The two ways to select a logo without taking it, as the operator uses them:
// Tab onto a button's GPI button, and the button's pop-up menu (which Esc
// closes). Neither plays a frame.
TEST_F(LogoFormTest, TabAndThePopUpSelectWithoutTaking)
{
    QTemporaryDir dir;
    WriteNumber(kKey, "LogoCount", 3);
    for (int i = 0; i < 3; ++i) {
        const QString sub = kKey + QStringLiteral("\\Logo%1").arg(i);
        WriteText(sub, "FirstLogoFile", WriteSequence(dir.path(), QStringLiteral("anim%1_").arg(i), 4, 16, 8));
        WriteNumber(sub, "Loop", 1);
    }
    auto form = Make();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const auto& frames = form->LogoFrames();
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_TRUE(RunEventsUntil([&] {
        return std::all_of(frames.begin(), frames.end(), [](const auto& f) { return f->LogoState() == TLogoFrame::State::Idle; });
    }));
    auto nothingTaken = [&] {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        for (const auto& f : frames) {
            if (f->LogoState() != TLogoFrame::State::Idle || !f->StopImage()->isHidden()) return false;
        }
        return form->FindRunningFrame() == nullptr && MemoryLayers()[0]->GetActive() == 0;
    };
    EXPECT_EQ(form->SelectedFrame(), frames[0].get());

    // Tab walks the small buttons; the GPI button of the second logo selects it.
    for (int presses = 0; presses < 8 && form->SelectedFrame() != frames[1].get(); ++presses) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : form.get(), Qt::Key_Tab);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(form->SelectedFrame(), frames[1].get());
    EXPECT_EQ(QApplication::focusWidget(), frames[1]->GPIButton());
    EXPECT_EQ(frames[1]->PanelColour(), TLogoFrame::kSelectedYellow);
    EXPECT_TRUE(nothingTaken());

    // The pop-up menu asked for over the third logo's picture selects it.
    QWidget* picture = frames[2]->Image32();
    const QPoint at = picture->rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, picture->mapToGlobal(at));
    QApplication::sendEvent(picture, &menu);
    ASSERT_TRUE(RunEventsUntil([&] { return form->ButtonMenu->isVisible(); }));
    EXPECT_EQ(form->SelectedFrame(), frames[2].get());
    QTest::keyClick(form->ButtonMenu, Qt::Key_Escape);
    EXPECT_TRUE(RunEventsUntil([&] { return !form->ButtonMenu->isVisible(); }));
    EXPECT_EQ(form->SelectedFrame(), frames[2].get());
    EXPECT_TRUE(nothingTaken());

    // Alt+A then takes the logo so selected, with the keyboard back at the
    // main window (the offscreen platform leaves it at the closed pop-up).
    QApplication::setActiveWindow(form.get());
    QTest::keyClick(form.get(), Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(RunEventsUntil([&] { return form->FindRunningFrame() == frames[2].get(); }));
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(RunEventsUntil([&] { return form->FindRunningFrame() == nullptr; }));
}

// The keys as the keyboard gives them to the active window.
TEST_F(LogoFormTest, ShortcutsActAndThoseOfTheMenusRestDuringAPlay)
{
    QTemporaryDir dir;
    WriteNumber(kKey, "LogoCount", 1);
    WriteText(kKey + "\\Logo0", "FirstLogoFile", WriteSequence(dir.path(), "anim", 6, 16, 8));
    WriteNumber(kKey + "\\Logo0", "Loop", 1);
    auto form = Make();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    TLogoFrame* logo = form->LogoFrames()[0].get();
    ASSERT_TRUE(RunEventsUntil([&] { return logo->LogoState() == TLogoFrame::State::Idle; }));

    // A box that closed leaves the window to be made active again.
    auto activate = [&] {
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    };
    auto opensBox = [&](int key, Qt::KeyboardModifiers modifiers) {
        EXPECT_TRUE(activate());
        bool shown = false;
        DriveModal(
            [&] {
                QTest::keyClick(form.get(), Qt::Key(key), modifiers);
                for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
                return 0;
            },
            [&](QDialog& dialog) {
                shown = true;
                dialog.done(mrCancel);
            });
        return shown;
    };
    EXPECT_TRUE(opensBox(Qt::Key_Insert, Qt::NoModifier)) << "Ins asks to add";
    EXPECT_TRUE(opensBox(Qt::Key_F1, Qt::NoModifier)) << "F1 shows the About box";
    EXPECT_EQ(form->LogoFrames().size(), 1u);

    // Alt+A takes the selected logo; while it runs Ins, Del and F1 rest, Esc stops it.
    ASSERT_TRUE(activate());
    QTest::keyClick(form.get(), Qt::Key_A, Qt::AltModifier);
    ASSERT_TRUE(RunEventsUntil([&] { return form->FindRunningFrame() == logo; }));
    for (int key : {int(Qt::Key_Insert), int(Qt::Key_Delete), int(Qt::Key_F1)}) {
        EXPECT_FALSE(opensBox(key, Qt::NoModifier)) << key;
        EXPECT_FALSE(form->CommandRunning()) << key;
    }
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(RunEventsUntil([&] { return form->FindRunningFrame() == nullptr; }));
    EXPECT_TRUE(form->LogoMenu->isEnabled());
    EXPECT_TRUE(opensBox(Qt::Key_Delete, Qt::NoModifier)) << "Del asks again once the play has ended";
    EXPECT_EQ(form->LogoFrames().size(), 1u);
}

// Help -> About opens the box centred over the main window, at its designed
// place and wherever the operator has moved it.
TEST_F(LogoFormTest, AboutBoxOpensOverTheMainWindowWhereverItIs)
{
    auto form = Make();
    const QPoint designed = form->frameGeometry().topLeft();
    for (const QPoint at : {designed, QPoint(20, 30), QPoint(300, 160)}) {
        form->move(at);
        QCoreApplication::processEvents();
        ASSERT_EQ(form->frameGeometry().topLeft(), at);
        QRect box;
        DriveModal(
            [&] {
                form->About2Click();
                return 0;
            },
            [&](QDialog& dialog) {
                EXPECT_NE(dynamic_cast<TAboutBox*>(&dialog), nullptr);
                box = dialog.frameGeometry();
                dialog.done(mrOk);
            });
        ASSERT_FALSE(box.isEmpty()) << "no About box";
        const QRect main = form->frameGeometry();
        const QPoint over = main.topLeft() + QPoint((main.width() - box.width()) / 2, (main.height() - box.height()) / 2);
        EXPECT_EQ(box.topLeft(), over) << "main window at " << at.x() << "," << at.y() << ": box at " << box.x() << ","
                                       << box.y() << ", centred over it at " << over.x() << "," << over.y();
    }
}

TEST_F(LogoFormTest, CaptionShowsTheVersionOnceTheLoopRuns)
{
    TLogoForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Pavrin Logo.  "));
    QCoreApplication::processEvents();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Pavrin Logo. Version 6.1.4"));
}

TEST_F(LogoFormTest, AStopSignalEndsAnOpenBoxAndClosesTheWindow)
{
    WriteNumber(kKey, "LogoCount", 2);
    auto form = Make();
    ASSERT_TRUE(form->isVisible());
    form->LogoFrames()[0]->SetOnAir(true);
    DriveModal(
        [&] {
            form->Delete1->trigger();
            return 0;
        },
        [&](QDialog& dialog) {
            ASSERT_NE(dynamic_cast<TMessageForm*>(&dialog), nullptr);
            form->Add2->trigger();   // its box waits for the open one, and must not wait for an operator
            form->EndBySignal();     // the box counts as not answered Yes
            EXPECT_FALSE(dialog.isVisible());
            // No command waits for a box: the close has run already.
            EXPECT_EQ(form->QueuedCommands(), 0);
            EXPECT_FALSE(form->CommandRunning());
            form->LogoOffClick();    // after the close: never carried out
            EXPECT_EQ(form->QueuedCommands(), 0);
        });
    EXPECT_TRUE(RunEventsUntil([&] { return form->isHidden(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(form->QueuedCommands(), 0);
    EXPECT_FALSE(form->CommandRunning());
    EXPECT_EQ(form->LogoFrames().size(), 2u);
    EXPECT_EQ(ReadSetting(kKey, "LogoCount"), 2);
    EXPECT_TRUE(form->LogoFrames()[0]->OnAir());   // "Logo Off" did not run
}

TEST(LogoFormStoreTest, AStoreThatCannotBeWrittenIsShownOnceAtTheStart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("registry.db");
    {
        RegistryStore make(path);
        ASSERT_TRUE(make.Writable());
    }
    // Others may write it: the store refuses it for writing.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::WriteGroup | QFileDevice::WriteOther));
    const ScopedEnv env("PAVRIN_REGISTRY", path.toStdString());
    RegistryStore::ReopenShared();
    ASSERT_FALSE(RegistryStore::Shared().Writable());
    LayerRig rig(96, 64);
    int boxes = 0;
    QString text;
    std::unique_ptr<TLogoForm> form;
    DriveModal(
        [&] {
            form = std::make_unique<TLogoForm>();
            RunEventsUntil([&] { return boxes > 0; });
            return 0;
        },
        [&](QDialog& dialog) {
            auto* box = dynamic_cast<TMessageForm*>(&dialog);
            ASSERT_NE(box, nullptr);
            ++boxes;
            text = box->Label1->text();
            box->ButtonOk->click();
        });
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(text.contains(path)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Nothing you change will be saved"))) << text.toStdString();
    // Once only: the window goes on without more boxes.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    form.reset();
    RegistryStore::ReopenShared();
}

}   // namespace

int main(int argc, char** argv)
{
    return RunWidgetTests(argc, argv);
}
