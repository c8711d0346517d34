// The events of a media graph and the window they are posted to: a sound
// whose window is destroyed while it plays must post nothing to it when it
// ends. Run with AddressSanitizer by scripts/test, where a post to the
// freed window is a use after free; on real layers, a real streamed sound
// and the card-output stand-in as the reader of the audio memory.

#include "link/AudioThread.h"
#include "link/GraphEvents.h"
#include "link/MemoryLayer.h"
#include "support/ChildProcess.h"
#include "support/SharedNamespace.h"
#include "support/SoundFixtures.h"
#include "support/TempRegistry.h"

#include <csignal>
#include <filesystem>
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A main window that lets the layer's first sound slot drain its events.
class Window : public QWidget {
public:
    explicit Window(TMemoryLayer& layer) : layer_(layer) {}
    int drained = 0;
    bool event(QEvent* e) override
    {
        if (e->type() != WM_GRAPHNOTIFY)
            return QWidget::event(e);
        ++drained;
        layer_.Audio1().HandleGraphEvent();
        return true;
    }

private:
    TMemoryLayer& layer_;
};

class GraphEventsWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sound::EnsureApplication();
        sound::StartMediaFramework();
    }
    void SetUp() override
    {
        layer_ = TMemoryLayer::Create(720, 576, 0, QStringLiteral("PavrinMap"), 0);
        ASSERT_TRUE(layer_->ErrorText().isEmpty());
        window_ = std::make_unique<Window>(*layer_);
        button_ = std::make_unique<QWidget>(window_.get());   // the owner of a logo's sound
    }
    QString Sine(const char* name, double seconds)
    {
        const fs::path path = fs::path(dir_.path().toStdString()) / name;
        EXPECT_TRUE(sound::WriteWav(path, 48000, 2, 16, sound::Sine(48000, 2, seconds, 440, 0.5)));
        return QString::fromStdString(path.string());
    }
    std::unique_ptr<ChildProcess> StartReader()
    {
        return std::make_unique<ChildProcess>(std::string(PAVRIN_BIN_DIR) + "/PavrinControlPanel",
                                              std::vector<std::string>{"--greedy", "--seconds", "60"});   // ends by itself should the test die
    }

    QTemporaryDir dir_;
    TempRegistry registry_;
    SharedNamespace ns_;
    std::unique_ptr<TMemoryLayer> layer_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<QWidget> button_;
};

// The sound is longer than the audio memory and the graph's ring hold, and
// no one reads it yet: it cannot end before the window goes. The reader
// then lets it run to its end, which is queued but posted to no one.
TEST_F(GraphEventsWindowTest, StreamedSoundEndingAfterItsWindowWentPostsToNoOne)
{
    layer_->SetAudioDevice("StreamLabs");
    layer_->StartAudio(button_.get(), Sine("long.wav", 3.0), 1, false, false);
    ASSERT_NE(layer_->Audio1().Thread(), nullptr);
    ASSERT_TRUE(sound::PumpUntil([&] { return layer_->Audio1().Thread()->Writing(); }));
    EXPECT_EQ(layer_->Audio1().HandleGraphEvent(), 0) << "the sound ended before its window went";

    button_.release();   // a child of the window: destroyed with it
    window_.reset();

    auto reader = StartReader();
    EXPECT_TRUE(sound::PumpUntil([&] { return layer_->Audio1().HandleGraphEvent() == EC_COMPLETE; }))
        << "the end of the sound was not queued";
    QCoreApplication::sendPostedEvents();
    layer_->StopAudio(1);
    EXPECT_EQ(reader->Stop(SIGTERM), 0);
}

// While the window lives, the same sound's end reaches it.
TEST_F(GraphEventsWindowTest, StreamedSoundEndReachesItsLivingWindow)
{
    layer_->SetAudioDevice("StreamLabs");
    auto reader = StartReader();
    layer_->StartAudio(button_.get(), Sine("short.wav", 0.5), 1, false, false);
    ASSERT_NE(layer_->Audio1().Thread(), nullptr);
    EXPECT_TRUE(sound::PumpUntil([&] { return window_->drained > 0; })) << "no event reached the window";
    layer_->StopAudio(1);
    EXPECT_EQ(reader->Stop(SIGTERM), 0);
}

}  // namespace
