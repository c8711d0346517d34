// The GPI dialog and the main window's GPI assignment, offscreen on real
// windows, layers and a settings file of the test's own: the dialog as
// designed, the inputs as seen from one logo, every way out of the dialog
// with what it leaves in memory and in each logo's subkey, and an input
// given to another logo taking that logo after a restart, on a real
// "GPIMessage".

#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "logos/LogoFrame.h"
#include "platform/Registry.h"
#include "support/BusMessages.h"
#include "support/LogoRig.h"
#include "support/ModalDriver.h"
#include "support/PrivateBus.h"
#include "support/TempRegistry.h"
#include "support/WidgetTests.h"
#include "ui/GPIForm.h"
#include "ui/LogoForm.h"
#include "ui/MessageForm.h"
#include "ui/ModalResults.h"
#include "ui/Panel.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Subkey = std::map<QString, RegValue>;

// Every value of a subkey; none when the subkey is not there.
std::optional<Subkey> ReadSubkey(const QString& path)
{
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(path)) return std::nullopt;
    Subkey values;
    for (const QString& name : reg.GetValueNames())
        if (auto raw = reg.ReadRaw(name)) values[name] = *raw;
    return values;
}

std::optional<std::int32_t> Number(const Subkey& subkey, const char* name)
{
    const auto it = subkey.find(QString::fromLatin1(name));
    if (it == subkey.end() || it->second.type != REG_DWORD || it->second.data.size() != 4) return std::nullopt;
    std::int32_t n = 0;
    std::memcpy(&n, it->second.data.constData(), 4);
    return n;
}

bool SamePanel(const TPanel& panel, const QColor& colour, const QColor& fontColour, bool bold)
{
    return panel.Color() == colour && panel.FontColor() == fontColour && panel.font().bold() == bold;
}

class GpiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(layers_.Ok());
        RegisterGPIMessage();
    }
    void MakeForm() { ASSERT_TRUE(MakeShownForm(form_)); }
    TLogoFrame& Add(std::uint8_t gpi)
    {
        form_->AddLogo(false);
        TLogoFrame& logo = *form_->LogoFrames().back();
        logo.SetGPI(gpi);
        return logo;
    }
    // Opens the window's GPI dialog for frame as its GPI button does, and
    // acts in it; the dialog's result as the window saw it is not returned
    // (the window applies it), only whether a dialog opened.
    bool InDialog(QObject* frame, const std::function<void(TGPIForm&)>& act)
    {
        bool opened = false;
        DriveModal(
            [&] {
                form_->GPIClick(frame);
                return 0;
            },
            [&](QDialog& dialog) {
                auto* gpi = dynamic_cast<TGPIForm*>(&dialog);
                ASSERT_NE(gpi, nullptr);
                opened = true;
                act(*gpi);
            });
        return opened;
    }

    TempRegistry registry_;
    LayerRig layers_{96, 64};
    std::unique_ptr<TLogoForm> form_;
};

TEST_F(GpiTest, TheDialogIsMadeAsDesigned)
{
    TGPIForm dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("GPI"));
    EXPECT_EQ(dialog.size(), QSize(458, 119));
    EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(166, 202, 240));
    EXPECT_EQ(dialog.font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(dialog.font().pixelSize(), 13);
    EXPECT_EQ(dialog.btClear->text(), QStringLiteral("Clear"));
    EXPECT_EQ(dialog.btClear->geometry(), QRect(272, 81, 75, 25));
    EXPECT_EQ(dialog.btExit->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(dialog.btExit->geometry(), QRect(368, 81, 75, 25));
    EXPECT_EQ(dialog.SelectedGPI, -1);
    EXPECT_FALSE(dialog.OnClear);
    ASSERT_EQ(dialog.GPIPopup->actions().size(), 2);
    EXPECT_EQ(dialog.GPIPopup->actions()[0], dialog.Set1);
    EXPECT_EQ(dialog.Set1->text(), QStringLiteral("Set"));
    EXPECT_EQ(dialog.ClearGPI->text(), QStringLiteral("Clear"));

    const QList<TPanel*> panels = dialog.findChildren<TPanel*>();
    EXPECT_EQ(panels.size(), 32);
    for (int k = 1; k <= 32; ++k) {
        SCOPED_TRACE(k);
        TPanel* panel = dialog.Panel(k);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->objectName(), QStringLiteral("GPI%1").arg(k));
        EXPECT_EQ(panel->Tag, k);
        EXPECT_EQ(panel->Caption(), QString::number(k));
        EXPECT_EQ(panel->geometry(), QRect(8 + ((k - 1) % 16) * 28, k <= 16 ? 8 : 36, 22, 22));
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->contextMenuPolicy(), Qt::CustomContextMenu);
        EXPECT_FALSE(TGPIForm::InUse(*panel));
    }
    EXPECT_EQ(dialog.Panel(0), nullptr);
    EXPECT_EQ(dialog.Panel(33), nullptr);

    // The states, and what is not a state or not a panel.
    const QColor green(192, 220, 192), pink(255, 164, 164), dark(0, 128, 0);
    dialog.SetGPIState(5, 2);
    EXPECT_TRUE(SamePanel(*dialog.Panel(5), dark, Qt::white, true));
    dialog.SetGPIState(5, 1);
    EXPECT_TRUE(SamePanel(*dialog.Panel(5), pink, Qt::white, true)) << "state 1 leaves the font as it was";
    EXPECT_TRUE(TGPIForm::InUse(*dialog.Panel(5)));
    dialog.SetGPIState(5, 0);
    EXPECT_TRUE(SamePanel(*dialog.Panel(5), green, Qt::black, false));
    EXPECT_FALSE(TGPIForm::InUse(*dialog.Panel(5)));
    for (auto [number, state] : std::vector<std::pair<int, int>>{{0, 1}, {33, 2}, {-1, 1}, {7, 3}, {7, -1}})
        dialog.SetGPIState(number, state);
    for (int k = 1; k <= 32; ++k) EXPECT_TRUE(SamePanel(*dialog.Panel(k), green, Qt::black, false)) << k;

    // Esc and the close box are Cancel.
    for (bool esc : {true, false}) {
        TGPIForm again;
        const int result = DriveModal([&] { return again.exec(); },
                                      [&](QDialog& d) { esc ? PressKey(d, Qt::Key_Escape) : ClickCloseBox(d); });
        EXPECT_EQ(result, mrCancel) << (esc ? "Esc" : "the close box");
    }
}

// The inputs as seen from one logo: the others' inputs in use, its own dark
// green even when another logo holds it too; "Clear" only for a logo with
// an input; the pop-up's "Clear" only on a panel in use.
TEST_F(GpiTest, TheDialogShowsTheInputsAsSeenFromTheLogo)
{
    MakeForm();
    TLogoFrame& a = Add(5);
    Add(5);
    Add(9);
    TLogoFrame& none = Add(0);
    const QColor green(192, 220, 192), pink(255, 164, 164), dark(0, 128, 0);

    // Opened by the logo's own GPI button.
    bool opened = false;
    DriveModal(
        [&] {
            QTest::mouseClick(a.GPIButton(), Qt::LeftButton);
            return 0;
        },
        [&](QDialog& d) {
            auto& dialog = dynamic_cast<TGPIForm&>(d);
            opened = true;
            EXPECT_EQ(dialog.SelectedGPI, 5);
            EXPECT_TRUE(dialog.btClear->isEnabled());
            for (int k = 1; k <= 32; ++k) {
                const TPanel& panel = *dialog.Panel(k);
                if (k == 5) EXPECT_TRUE(SamePanel(panel, dark, Qt::white, true)) << k;
                else if (k == 9) EXPECT_TRUE(SamePanel(panel, pink, Qt::black, false)) << k;
                else EXPECT_TRUE(SamePanel(panel, green, Qt::black, false)) << k;
            }
            const QPoint mid = form_->frameGeometry().center(), own = dialog.frameGeometry().center();
            EXPECT_LE(std::abs(mid.x() - own.x()), 1);
            EXPECT_LE(std::abs(mid.y() - own.y()), 1);
            for (int k : {5, 9, 1}) {
                dialog.PopupAt(dialog.Panel(k), {3, 3});
                EXPECT_EQ(dialog.PopupPanel(), dialog.Panel(k));
                EXPECT_EQ(dialog.ClearGPI->isEnabled(), k != 1) << k;
                EXPECT_TRUE(dialog.Set1->isEnabled());
                dialog.GPIPopup->hide();
            }
            dialog.btExit->click();
        });
    EXPECT_TRUE(opened);

    EXPECT_TRUE(InDialog(&none, [&](TGPIForm& dialog) {
        EXPECT_EQ(dialog.SelectedGPI, 0);
        EXPECT_FALSE(dialog.btClear->isEnabled());
        for (int k = 1; k <= 32; ++k) EXPECT_NE(dialog.Panel(k)->Color(), dark) << k;
        dialog.btExit->click();
    }));

    // Not a logo button of the window: no dialog.
    QObject stranger;
    TLogoFrame loose(form_.get(), MemoryLayers()[0].get());
    for (QObject* object : std::vector<QObject*>{nullptr, &stranger, &loose})
        EXPECT_FALSE(InDialog(object, [](TGPIForm& dialog) { dialog.btExit->click(); }));
}

// Every way out of the dialog: what the edited logo and the others hold in
// memory, and every value of their subkeys afterwards. The edited logo is
// saved whole; the others lose an input in their subkeys too (that value
// alone, never a subkey made for it); a Cancel writes nothing more.
TEST_F(GpiTest, EachWayOutLeavesTheInputsAndTheSubkeysAsItShould)
{
    enum Save { Untouched, Whole, GpiOnly };
    struct Row {
        const char* name;
        std::function<void(TGPIForm&)> act;
        std::array<std::uint8_t, 4> gpis;   // A (edited), B, C, D afterwards
        std::array<Save, 3> saved;          // A, B, C (D has no subkey)
    };
    auto clickPanel = [](int k) { return [k](TGPIForm& d) { QTest::mouseClick(d.Panel(k), Qt::LeftButton); }; };
    auto answered = [](int k, int answer) {
        return [k, answer](TGPIForm& d) {
            ShownBox box;
            EXPECT_TRUE(AnswerMessageBox(answer, [&] { QTest::mouseClick(d.Panel(k), Qt::LeftButton); }, &box));
            EXPECT_EQ(box.caption, QStringLiteral("Warning"));
            EXPECT_EQ(box.text.trimmed(), QStringLiteral("GPI in use. Replace?"));   // the box sets it off by a line
            EXPECT_TRUE(box.yesAndNo);
            if (answer == mrNo) {
                EXPECT_TRUE(d.isVisible()) << "a No keeps the dialog open";
                EXPECT_EQ(d.SelectedGPI, 3);
                d.btExit->click();
            }
        };
    };
    // A holds 3, B 4, C 3 (two logos on one input, as after a restart), D 4
    // without a subkey.
    const std::vector<Row> rows = {
        {"a free panel", clickPanel(7), {7, 4, 3, 4}, {Whole, Untouched, Untouched}},
        {"the pop-up's Set on a free panel",
         [](TGPIForm& d) {
             d.PopupAt(d.Panel(7), {2, 2});
             d.Set1->trigger();
         },
         {7, 4, 3, 4}, {Whole, Untouched, Untouched}},
        {"a panel of another logo, Yes", answered(4, mrYes), {4, 0, 3, 0}, {Whole, GpiOnly, Untouched}},
        {"a panel of another logo, No", answered(4, mrNo), {3, 4, 3, 4}, {Untouched, Untouched, Untouched}},
        {"its own panel", clickPanel(3), {3, 4, 0, 4}, {Whole, Untouched, GpiOnly}},
        {"Clear", [](TGPIForm& d) { d.btClear->click(); }, {0, 4, 3, 4}, {Whole, Untouched, Untouched}},
        {"the pop-up's Clear on its own input, then Cancel",
         [](TGPIForm& d) {
             d.PopupAt(d.Panel(3), {2, 2});
             d.ClearGPI->trigger();
             EXPECT_TRUE(d.isVisible());
             EXPECT_EQ(d.SelectedGPI, 3);
             EXPECT_FALSE(TGPIForm::InUse(*d.Panel(3)));
             d.btExit->click();
         },
         {0, 4, 0, 4}, {GpiOnly, Untouched, GpiOnly}},
        {"the pop-up's Clear on another's input, then Cancel",
         [](TGPIForm& d) {
             d.PopupAt(d.Panel(4), {2, 2});
             d.ClearGPI->trigger();
             d.btExit->click();
         },
         {3, 0, 3, 0}, {Untouched, GpiOnly, Untouched}},
        {"Cancel", [](TGPIForm& d) { d.btExit->click(); }, {3, 4, 3, 4}, {Untouched, Untouched, Untouched}},
        {"the close box", [](TGPIForm& d) { ClickCloseBox(d); }, {3, 4, 3, 4}, {Untouched, Untouched, Untouched}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempRegistry own;
        MakeForm();
        std::array<TLogoFrame*, 4> logos{&Add(3), &Add(4), &Add(3), &Add(4)};
        std::array<Subkey, 3> before;
        for (int i = 0; i < 3; ++i) {
            logos[std::size_t(i)]->X = 10 + i;
            ASSERT_TRUE(logos[std::size_t(i)]->SaveToRegistry());
            logos[std::size_t(i)]->X = 100 + i;   // a change not saved
            before[std::size_t(i)] = *ReadSubkey(logos[std::size_t(i)]->SubkeyPath());
        }
        logos[3]->X = 103;
        ASSERT_EQ(ReadSubkey(logos[3]->SubkeyPath()), std::nullopt);

        ASSERT_TRUE(InDialog(logos[0], row.act));
        EXPECT_FALSE(form_->CommandRunning());
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(logos[i]->GPI(), row.gpis[i]) << "logo " << i;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(logos[i]->GPIButton()->text(), row.gpis[i] ? QString::number(row.gpis[i]) : QString()) << i;
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "subkey of logo " << i);
            const std::optional<Subkey> after = ReadSubkey(logos[i]->SubkeyPath());
            ASSERT_TRUE(after);
            Subkey expected = before[i];
            if (row.saved[i] == Whole) {
                EXPECT_EQ(Number(*after, "X"), std::int32_t(100 + i)) << "saved whole";
                EXPECT_EQ(Number(*after, "GPI"), row.gpis[i]);
                continue;
            }
            if (row.saved[i] == GpiOnly) {
                EXPECT_EQ(Number(*after, "GPI"), 0);
                expected[QStringLiteral("GPI")] = after->at(QStringLiteral("GPI"));
            }
            EXPECT_EQ(after->size(), expected.size());
            for (const auto& [name, value] : expected) {
                ASSERT_TRUE(after->count(name)) << name.toStdString();
                EXPECT_TRUE(after->at(name).type == value.type && after->at(name).data == value.data)
                    << name.toStdString() << " changed";
            }
        }
        EXPECT_EQ(ReadSubkey(logos[3]->SubkeyPath()), std::nullopt) << "a subkey was made for D";
        form_.reset();
    }
}

// An input given to another logo stays with it after a restart: a real
// GPI message then takes that logo, not the one it was taken from, also
// while a GPI dialog is open.
TEST_F(GpiTest, AReassignedInputTakesItsNewLogoAfterARestart)
{
    QTemporaryDir files;
    MakeForm();
    for (int i = 0; i < 2; ++i) {
        TLogoFrame& logo = Add(i == 0 ? 5 : 0);
        logo.SetFileName(WriteSequence(files.path(), QStringLiteral("still%1_").arg(i), std::vector<Pixel32>{FrameMark(i + 1)}, 8, 8));
        ASSERT_TRUE(logo.SaveToRegistry());
    }
    form_->WriteSetting(QStringLiteral("LogoCount"), 2);
    TLogoFrame& second = *form_->LogoFrames()[1];
    ASSERT_TRUE(InDialog(&second, [](TGPIForm& d) {
        EXPECT_TRUE(AnswerMessageBox(mrYes, [&] { QTest::mouseClick(d.Panel(5), Qt::LeftButton); }));
    }));

    MakeForm();
    ASSERT_EQ(form_->LogoFrames().size(), 2u);
    ASSERT_TRUE(RunEventsUntil([&] {
        return std::all_of(form_->LogoFrames().begin(), form_->LogoFrames().end(),
                           [](const auto& logo) { return logo->DecodeState() == TLogoFrame::State::Idle; });
    }));
    EXPECT_EQ(form_->LogoFrames()[0]->GPI(), 0);
    EXPECT_EQ(form_->LogoFrames()[1]->GPI(), 5);
    // Taken while the operator has the GPI dialog of the other logo open.
    BusMessages bus;
    ASSERT_TRUE(InDialog(form_->LogoFrames()[0].get(), [&](TGPIForm& d) {
        bus.Gpi(0, 4);   // input 4 is GPI 5
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(form_->LogoFrames()[1]->OnAir());
        d.btExit->click();
    }));
    EXPECT_TRUE(form_->LogoFrames()[1]->OnAir());
    EXPECT_FALSE(form_->LogoFrames()[0]->OnAir());
}

}   // namespace

int main(int argc, char** argv)
{
    // A bus of this program's own: GPI messages of other test programs never
    // reach its windows.
    PrivateBus bus;
    return RunWidgetTests(argc, argv);
}
