// The logo button's registry subkey: the stored form of every field, the
// reading rules, values of another type kept as read, and the one-transaction
// save, with a real settings store and real layers, offscreen.

#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "logos/LogoFrame.h"
#include "support/ChildProcess.h"
#include "support/LoggedProcess.h"
#include "support/LogoRig.h"
#include "support/WidgetTests.h"
#include "support/TempRegistry.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>

namespace {

// Each test gets a temporary settings store, real layers and a parent widget. The helpers read and
// write values with their stored types, so the button's own reading rules can be checked against
// raw data.
class LogoRegistry : public testing::Test {
protected:
    TempRegistry registry_;
    LayerRig layers_;
    QWidget owner_;

    // A button as the main window makes it: layer 0, Tag n, "Logo" + (n + 1).
    std::unique_ptr<TLogoFrame> MakeButton(int n)
    {
        auto button = std::make_unique<TLogoFrame>(&owner_, MemoryLayers()[0].get());
        button->Tag = n;
        button->SetCaption(QStringLiteral("Logo%1").arg(n + 1));
        return button;
    }

    // Loads the button's subkey and waits for its decode; false when the
    // subkey did not open.
    bool Load(TLogoFrame& button)
    {
        bool ended = false;
        // LoadFromRegistry returns false without ever calling the callback, as
        // AnEmptyTimeStreamAndAMissingSubkey checks. So the wait runs only when it returns true.
        if (!button.LoadFromRegistry(kLogoSettingsKey, [&](const LoadResult&) { ended = true; })) return false;
        EXPECT_TRUE(RunEventsUntil([&] { return ended; }));
        return true;
    }

    // The subkey takes the Tag number as it is: Tag 2 is "…\\Logo2", while its caption is "Logo3".
    static QString Key(int n) { return kLogoSettingsKey + QStringLiteral("\\Logo%1").arg(n); }

    // Returns the value with its type and bytes as stored. A missing value gives a default
    // RegValue, and a failed open is reported.
    static RegValue Raw(int n, const char* name)
    {
        TRegistry reg;
        EXPECT_TRUE(reg.OpenKeyReadOnly(Key(n)));
        return reg.ReadRaw(QString::fromLatin1(name)).value_or(RegValue{});
    }

    // Opens the subkey with creation allowed, so a test can seed a subkey before any button has
    // saved it.
    static void Put(int n, const char* name, const RegValue& value)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Key(n), true));
        ASSERT_TRUE(reg.WriteRaw(QString::fromLatin1(name), value));
    }

    // The four bytes of the integer in the machine's own order, so −12 is stored as its
    // two's-complement bytes.
    static RegValue Dword(std::int32_t v)
    {
        QByteArray d(4, '\0');
        std::memcpy(d.data(), &v, 4);
        return {REG_DWORD, d};
    }
    static RegValue Text(const QString& s) { return {REG_SZ, TRegistry::Utf16Bytes(s, true)}; }
};

TEST_F(LogoRegistry, EveryFieldRoundTripsWithItsStoredType)
{
    auto button = MakeButton(2);
    button->SetCaption(QStringLiteral("Station"));
    button->SetFileName(QStringLiteral("/nowhere/logo.png"));
    button->SetSoundFile(QStringLiteral("/nowhere/jingle.wav"));
    button->X = -12;
    button->Y = 700;
    button->AudioEnabled = true;
    button->SetTimeEnabled(true);
    button->TimeStream = QByteArray("\x01\x00\x02\xFF", 4);
    button->Loop = true;
    button->SetPreviewFrame(9);
    button->LoopToEnd = false;
    button->Append = true;
    button->SetGPI(7);
    button->LoadToMemory = false;
    // Layer 3 is stored as the number 3 and read back as the same layer object.
    button->Layer = MemoryLayers()[3].get();
    ASSERT_TRUE(button->SaveToRegistry());

    struct Stored { const char* name; std::uint32_t type; QByteArray data; };
    // Booleans are stored as DWORD 0 or 1, numbers as DWORD, text as REG_SZ, and TimeStream as its
    // raw bytes unchanged.
    const Stored stored[] = {
        {"Caption", REG_SZ, TRegistry::Utf16Bytes(QStringLiteral("Station"), true)},
        {"FirstLogoFile", REG_SZ, TRegistry::Utf16Bytes(QStringLiteral("/nowhere/logo.png"), true)},
        {"X", REG_DWORD, Dword(-12).data},
        {"Y", REG_DWORD, Dword(700).data},
        {"AudioEnabled", REG_DWORD, Dword(1).data},
        {"TimeStream", REG_BINARY, QByteArray("\x01\x00\x02\xFF", 4)},
        {"PreviewFrame", REG_DWORD, Dword(9).data},
        {"LoopToEnd", REG_DWORD, Dword(0).data},
        {"GPI", REG_DWORD, Dword(7).data},
        {"LoadToMemory", REG_DWORD, Dword(0).data},
        {"Layer", REG_DWORD, Dword(3).data},
    };
    for (const Stored& s : stored) {
        const RegValue v = Raw(2, s.name);
        EXPECT_EQ(v.type, s.type) << s.name;
        EXPECT_EQ(v.data, s.data) << s.name;
    }
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKeyReadOnly(Key(2)));
        // Eleven values are checked by type above. The four others, SoundFile, TimeEnabled, Loop
        // and Append, bring the subkey to exactly 15 values, and nothing else is written.
        EXPECT_EQ(reg.GetValueNames().size(), 15);
    }

    // A new button with the same Tag reads the same subkey.
    auto again = MakeButton(2);
    ASSERT_TRUE(Load(*again));
    EXPECT_EQ(again->Caption(), "Station");
    EXPECT_EQ(again->FileName(), "/nowhere/logo.png");
    EXPECT_EQ(again->SoundFile(), "/nowhere/jingle.wav");
    EXPECT_EQ(again->X, -12);
    EXPECT_EQ(again->Y, 700);
    EXPECT_TRUE(again->AudioEnabled);
    EXPECT_TRUE(again->TimeEnabled());
    // Turning time on through the subkey also shows the clock image.
    EXPECT_FALSE(again->ClockImage()->isHidden());
    EXPECT_EQ(again->TimeStream, QByteArray("\x01\x00\x02\xFF", 4));
    EXPECT_TRUE(again->Loop);
    EXPECT_EQ(again->PreviewFrame(), 9);   // the file is missing: nothing decoded, nothing clamped
    EXPECT_FALSE(again->LoopToEnd);
    EXPECT_TRUE(again->Append);
    EXPECT_EQ(again->GPI(), 7);
    EXPECT_EQ(again->GPIButton()->text(), "7");
    EXPECT_FALSE(again->LoadToMemory);
    EXPECT_EQ(again->Layer, MemoryLayers()[3].get());
    // The layer button's label follows the layer read: "L3".
    EXPECT_EQ(again->LayerButton()->text(), "L3");
    // Every value had the expected type, so none is held back as raw.
    EXPECT_TRUE(again->KeptRawValues().isEmpty());
}

TEST_F(LogoRegistry, StoredNumbersAreReadByTheRules)
{
    struct Case { const char* name; std::int32_t stored; int layer; int gpi; bool audio; };
    // Layer accepts only 1 to 3, and 0, 4 and −1 all give layer 0. GPI keeps the low byte, so 258
    // becomes 2. GPI 0 leaves the GPI button's text empty. Any nonzero AudioEnabled reads as true.
    const Case cases[] = {
        {"Layer", 0, 0, 0, false}, {"Layer", 4, 0, 0, false}, {"Layer", -1, 0, 0, false}, {"Layer", 2, 2, 0, false},
        {"GPI", 258, 0, 2, false}, {"GPI", 0, 0, 0, false},   {"AudioEnabled", 5, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
        // The subkey is deleted first, so each row starts from a subkey holding only its one
        // value.
        TNtRegistry().DeleteKey(Key(0));
        Put(0, c.name, Dword(c.stored));
        auto button = MakeButton(0);
        button->Layer = MemoryLayers()[1].get();   // a layer value other than 1 to 3 still moves it to 0
        ASSERT_TRUE(Load(*button));
        // For the GPI and AudioEnabled rows no Layer is stored, so the preset layer 1 stays.
        EXPECT_EQ(button->Layer, MemoryLayers()[std::string(c.name) == "Layer" ? c.layer : 1].get());
        EXPECT_EQ(button->GPI(), c.gpi);
        EXPECT_EQ(button->GPIButton()->text(), c.gpi ? QString::number(c.gpi) : QString());
        EXPECT_EQ(button->AudioEnabled, c.audio);
        EXPECT_EQ(button->Caption(), "Logo1");   // absent: unchanged
        EXPECT_TRUE(button->LoopToEnd);
    }
}

TEST_F(LogoRegistry, AnEmptyTimeStreamAndAMissingSubkey)
{
    // An empty binary value is still a value: it replaces "before" with nothing, and it saves back
    // as a zero-length REG_BINARY.
    Put(0, "TimeStream", {REG_BINARY, QByteArray()});
    auto button = MakeButton(0);
    button->TimeStream = "before";
    ASSERT_TRUE(Load(*button));
    EXPECT_TRUE(button->TimeStream.isEmpty());
    ASSERT_TRUE(button->SaveToRegistry());
    EXPECT_EQ(Raw(0, "TimeStream").type, REG_BINARY);
    EXPECT_EQ(Raw(0, "TimeStream").data.size(), 0);

    // No subkey: the button keeps its defaults, is not decoded, shows silver.
    auto missing = MakeButton(5);
    // Tag 5 has no subkey. The call fails, and the callback must never run.
    EXPECT_FALSE(missing->LoadFromRegistry(kLogoSettingsKey, [](const LoadResult&) { ADD_FAILURE(); }));
    EXPECT_EQ(missing->DecodeState(), TLogoFrame::State::Idle);
    EXPECT_EQ(missing->Caption(), "Logo6");
    EXPECT_EQ(missing->Layer, MemoryLayers()[0].get());
    EXPECT_TRUE(missing->LoopToEnd);
    EXPECT_TRUE(missing->LoadToMemory);
    EXPECT_EQ(missing->FrameCount(), 0);
    // Never decoded, so the button shows only silver.
    EXPECT_EQ(missing->Image32()->Bitmap().PixelAt(60, 60), TLogoFrame::kSilver);
}

TEST_F(LogoRegistry, AMistypedValueIsKeptAndTheRestIsReadAndDecoded)
{
    QTemporaryDir dir;
    const QString still = dir.filePath(QStringLiteral("logo.bmp"));
    {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::green);
        ASSERT_TRUE(image.save(still, "BMP"));
    }
    Put(1, "Caption", Text(QStringLiteral("Mixed")));
    Put(1, "FirstLogoFile", Text(still));
    Put(1, "X", Text(QStringLiteral("12")));   // a string where a number belongs
    Put(1, "Y", Dword(34));
    Put(1, "TimeStream", Dword(5));            // a number where bytes belong
    Put(1, "GPI", Dword(3));
    Put(1, "Layer", {REG_DWORD, QByteArray("\x02", 1)});   // too short for a REG_DWORD

    auto button = MakeButton(1);
    ASSERT_TRUE(Load(*button));
    EXPECT_EQ(button->Caption(), "Mixed");
    // The string in X is not read, so X keeps its 0. The one-byte Layer is not a valid DWORD, so
    // the layer is 0.
    EXPECT_EQ(button->X, 0);
    EXPECT_EQ(button->Y, 34);
    EXPECT_EQ(button->GPI(), 3);
    EXPECT_EQ(button->Layer, MemoryLayers()[0].get());
    EXPECT_EQ(button->FrameCount(), 1);   // decoded
    // The held-back values are listed in name order, not in the order they were written.
    EXPECT_EQ(button->KeptRawValues(), QStringList({"Layer", "TimeStream", "X"}));

    // Saved, and saved again after a renumbering: the values go back as read.
    ASSERT_TRUE(button->SaveToRegistry());
    // A new Tag moves the save to Logo4, and the held-back values go with it unchanged.
    button->Tag = 4;
    ASSERT_TRUE(button->SaveToRegistry());
    for (int n : {1, 4}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Raw(n, "X").type, REG_SZ);
        EXPECT_EQ(Raw(n, "X").data, Text(QStringLiteral("12")).data);
        EXPECT_EQ(Raw(n, "TimeStream").type, REG_DWORD);
        // The one-byte Layer value is written back byte for byte, not widened.
        EXPECT_EQ(Raw(n, "Layer").data, QByteArray("\x02", 1));
        EXPECT_EQ(Raw(n, "Y").data, Dword(34).data);
    }

    // Once a field has another value, its own value is written.
    button->X = 3;
    button->Layer = MemoryLayers()[2].get();
    ASSERT_TRUE(button->SaveToRegistry());
    EXPECT_EQ(Raw(4, "X").type, REG_DWORD);
    EXPECT_EQ(Raw(4, "X").data, Dword(3).data);
    EXPECT_EQ(Raw(4, "Layer").data, Dword(2).data);
    EXPECT_EQ(Raw(4, "TimeStream").type, REG_DWORD);   // unchanged field: still as read
    button->X = 0;   // back to the old value: the kept one is gone for good
    ASSERT_TRUE(button->SaveToRegistry());
    EXPECT_EQ(Raw(4, "X").type, REG_DWORD);
    // X no longer holds a raw value, while TimeStream, never assigned, still does.
    EXPECT_EQ(button->KeptRawValues(), QStringList({"TimeStream"}));
}

// The child side of the next test: saves whole sets 1, 2, 3, ... into the
// parent's store until killed. It makes no layers (a killed child would
// leave them behind).
TEST(LogoRegistryChild, SaverChild)
{
    // Outside the parent test the variable is absent, so a normal run of the suite skips this
    // child.
    const QByteArray store = qgetenv("PAVRIN_LOGO_SAVER");
    if (store.isEmpty()) GTEST_SKIP() << "run by KilledWhileSavingLeavesOneWholeSet";
    // Points the settings store at the parent's path and reopens the shared store, so the saves
    // land where the parent reads.
    qputenv("PAVRIN_REGISTRY", store);
    RegistryStore::ReopenShared();
    QWidget owner;
    // A null layer, so every set saves Layer as 0, as the parent checks.
    auto button = std::make_unique<TLogoFrame>(&owner, nullptr);
    button->Tag = 0;
    // Every field of set k is derived from k. The parent can read X and then check each other
    // field against the same k.
    for (std::int32_t k = 1;; ++k) {
        button->SetCaption(QStringLiteral("Set %1").arg(k));
        button->SetFileName(QStringLiteral("/f/%1").arg(k));
        button->SetSoundFile(QStringLiteral("/s/%1").arg(k));
        button->X = k;
        button->Y = -k;
        button->AudioEnabled = k % 2;
        button->SetTimeEnabled((k + 1) % 2);
        // Length k % 50 + 1, so the binary value changes in size as well as in content.
        button->TimeStream = QByteArray(k % 50 + 1, char(k));
        button->Loop = k % 2;
        button->SetPreviewFrame(k);
        button->LoopToEnd = (k + 1) % 2;
        button->Append = k % 2;
        button->SetGPI(std::uint8_t(k % 33));
        button->LoadToMemory = (k + 1) % 2;
        button->SaveToRegistry();
    }
}

TEST_F(LogoRegistry, KilledWhileSavingLeavesOneWholeSet)
{
    QFile quiet(QStringLiteral("/dev/null"));
    ASSERT_TRUE(quiet.open(QIODevice::WriteOnly));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TNtRegistry().DeleteKey(Key(0));
        // The variable hands the child the parent's store path. Its output goes to /dev/null.
        ChildProcess::Options options{{"PAVRIN_LOGO_SAVER=" + registry_.Path().toStdString()}, quiet.handle()};
        // Runs this same executable again, filtered so that only SaverChild runs.
        ChildProcess child("/proc/self/exe", {"--gtest_filter=LogoRegistryChild.SaverChild"}, options);
        ASSERT_TRUE(child.Started());
        // Until a few sets have gone in, then a kill in the middle of the next ones.
        ASSERT_TRUE(WaitFor([&] {
            TRegistry reg;
            if (!reg.OpenKeyReadOnly(Key(0))) return false;
            return reg.ReadInteger(QStringLiteral("X")).value_or(0) > 20 + round * 7;
        }));
        // 0 to 12 ms more delay, so the kill lands at a different point in a save each round.
        SleepMs(std::uint32_t(round * 3));
        // A process killed by a signal reports 128 plus the signal's number.
        EXPECT_EQ(child.Stop(SIGKILL), 128 + SIGKILL);

        TRegistry reg;
        ASSERT_TRUE(reg.OpenKeyReadOnly(Key(0)));
        // k comes from X. Every other field must belong to that same k, so a subkey mixing two
        // sets would fail.
        const std::int32_t k = reg.ReadInteger(QStringLiteral("X")).value_or(0);
        ASSERT_GT(k, 0);
        EXPECT_EQ(reg.ReadString(QStringLiteral("Caption")), QStringLiteral("Set %1").arg(k));
        EXPECT_EQ(reg.ReadString(QStringLiteral("FirstLogoFile")), QStringLiteral("/f/%1").arg(k));
        EXPECT_EQ(reg.ReadString(QStringLiteral("SoundFile")), QStringLiteral("/s/%1").arg(k));
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Y")), -k);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("AudioEnabled")), k % 2);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("TimeEnabled")), (k + 1) % 2);
        EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("TimeStream")), QByteArray(k % 50 + 1, char(k)));
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Loop")), k % 2);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("PreviewFrame")), k);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("LoopToEnd")), (k + 1) % 2);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Append")), k % 2);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("GPI")), k % 33);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("LoadToMemory")), (k + 1) % 2);
        // The child's button had no layer, so Layer is always 0.
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Layer")), 0);
    }
}

TEST_F(LogoRegistry, TheButtonToolLoadsPrintsDrawsAndSaves)
{
    QTemporaryDir dir;
    // Thirty frames of 32 × 18.
    const QString first = WriteSequence(dir.path(), QStringLiteral("tool"), 30, 32, 18);
    ASSERT_FALSE(first.isEmpty());
    Put(2, "FirstLogoFile", Text(first));
    // A preview of 40 in 30 frames is clamped to 29, and the tool saves it so.
    Put(2, "PreviewFrame", Dword(40));
    Put(2, "LoadToMemory", Dword(0));
    Put(2, "GPI", Dword(5));
    Put(2, "X", Text(QStringLiteral("mistyped")));
    const QString picture = dir.filePath(QStringLiteral("button.png"));
    const std::vector<std::string> env{"PAVRIN_REGISTRY=" + registry_.Path().toStdString()};

    // The tool is given Tag 2 and asked to write its picture and save.
    LoggedProcess tool("pavrin-button", {"2", "--picture", picture.toStdString(), "--save"}, env);
    ASSERT_TRUE(tool.Started());
    EXPECT_EQ(tool.Wait(60000), 0) << tool.Output();
    // Caption Logo3 comes from Tag 2. X is 0 because the stored string is not read. HeldBytes 4608
    // is the two kept frames, 0 and 29: 2 × 32 × 18 × 4.
    EXPECT_NE(tool.Output().find("Caption=Logo3 Layer=0 GPI=5 X=0 Y=0 PreviewFrame=29 FrameCount=30 Kept=0,29 "
                                 "HeldBytes=4608 OnAir=0\n"),
              std::string::npos)
        << tool.Output();
    QImage shown(picture);
    ASSERT_EQ(shown.size(), QSize(91, 81));
    // The middle of the 91 × 81 picture shows frame 29, the clamped preview.
    EXPECT_EQ(Pixel32(shown.pixel(45, 40)), FrameMark(29));   // the clamped preview frame
    // Saved: the clamped preview, the mistyped value as it was.
    EXPECT_EQ(Raw(2, "PreviewFrame").data, Dword(29).data);
    EXPECT_EQ(Raw(2, "X").type, REG_SZ);
    EXPECT_EQ(Raw(2, "Caption").data, Text(QStringLiteral("Logo3")).data);

    // Tag 7 has no subkey. The tool exits with 1 and prints the defaults, caption Logo8.
    LoggedProcess none("pavrin-button", {"7"}, env);
    EXPECT_EQ(none.Wait(60000), 1);
    EXPECT_NE(none.Output().find("Caption=Logo8 Layer=0 GPI=0 X=0 Y=0 PreviewFrame=0 FrameCount=0 Kept= HeldBytes=0 OnAir=0"),
              std::string::npos)
        << none.Output();
    // A subkey whose file is gone: read, but not decoded.
    Put(4, "FirstLogoFile", Text(dir.filePath(QStringLiteral("gone.png"))));
    // Tag 4's file is gone. The subkey is read, the tool reports the unfinished decode, and it
    // exits with 1.
    LoggedProcess missing("pavrin-button", {"4"}, env);
    EXPECT_EQ(missing.Wait(60000), 1) << missing.Output();
    EXPECT_NE(missing.Output().find("the decode did not finish"), std::string::npos) << missing.Output();
    // A Tag that is not a number makes the tool exit with 2.
    LoggedProcess usage("pavrin-button", {"x"}, env);
    EXPECT_EQ(usage.Wait(60000), 2);
}

}   // namespace

// Runs the tests through RunWidgetTests, which the widget tests need.
int main(int argc, char** argv)
{
    return RunWidgetTests(argc, argv);
}
