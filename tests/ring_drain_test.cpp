// WaitDrained on both rings of the output link, the video layer's and the
// shared audio memory's: it returns once the reader has taken every queued
// slot. The reader standing right behind the writer is not enough: a ring
// whose every slot is full has its indices standing the same way, so the
// slot at WriteIndex must have been taken too.
//
// The reader is a thread of the test, acting on a view of its own. It
// starts taking only a little after the wait began, and counts each slot
// before it frees it; the count the writer sees when its wait returns says
// whether the wait waited for the reader (a wait that gives up early, or
// counts the full ring as drained, returns with a count below the queue).

#include "link/AudioLayer.h"
#include "link/LayerHeader.h"
#include "link/MemoryLayer.h"
#include "platform/SharedMemory.h"
#include "platform/Tick.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// One ring as the test drives it: the writer's side (its indices and its
// wait) and the reader's side (freeing a slot, moving ReadIndex), each on
// its own view of the shared objects.
struct Ring {
    int count = 0;
    int most = 0;   // the most slots its writer leaves queued
    std::function<void(int slot, std::uint8_t full)> setFull;   // the writer's view
    std::function<void(std::uint8_t index)> setWriteIndex;      // the writer's view
    std::function<void(std::uint8_t index)> setReadIndex;       // the reader's view
    std::function<void(int slot)> take;                         // the reader's view: flag cleared, ReadIndex := slot
    std::function<std::uint8_t(int slot)> full;                 // the writer's view
    std::function<void()> waitDrained;
};

class RingDrainTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const std::string kind = GetParam();
        if (kind == "video")
            MakeVideoRing();
        else
            MakeAudioRing();
    }

    void MakeVideoRing()
    {
        writer_ = TMemoryLayer::Create(1920, 1080, 0, layer::kBaseName, 0);
        card_ = TMemoryLayer::Open(layer::kBaseName, 0);
        ASSERT_TRUE(writer_->Complete()) << writer_->ErrorText().toStdString();
        ASSERT_TRUE(card_->Complete()) << card_->ErrorText().toStdString();
        TMemoryLayer* w = writer_.get();
        TMemoryLayer* r = card_.get();
        ring_.count = w->SlotCount();
        ring_.most = ring_.count - 1;   // the writer never writes the slot the reader shows
        ring_.setFull = [w](int s, std::uint8_t v) { w->SetSlotFull(s, v); };
        ring_.setWriteIndex = [w](std::uint8_t i) { w->SetWriteIndex(i); };
        ring_.setReadIndex = [r](std::uint8_t i) { r->SetReadIndex(i); };
        ring_.take = [r](int s) {
            r->SetSlotFull(s, 0);
            r->SetReadIndex(std::uint8_t(s));
        };
        ring_.full = [w](int s) { return w->GetSlotFull(s); };
        ring_.waitDrained = [w] { w->WaitDrained(); };
    }

    void MakeAudioRing()
    {
        audio_ = std::make_unique<TAudioLayer>(audio::kBaseName, 0, audio::kCreatedBlockSize, audio::kCreatedBlockCount);
        ASSERT_TRUE(audio_->HasView()) << audio_->ErrorText().toStdString();
        // The card-output program's view: the header bytes themselves.
        peer_ = SharedMemory::OpenExisting(std::string(audio::kBaseName) + "0", audio::kMappingBytes);
        ASSERT_TRUE(peer_.IsValid()) << peer_.ErrorText();
        auto* header = static_cast<std::uint8_t*>(peer_.Data());
        auto store = [header](std::size_t at, std::uint8_t v) {
            std::atomic_ref<std::uint8_t>(header[at]).store(v, std::memory_order_release);
        };
        TAudioLayer* w = audio_.get();
        ring_.count = w->UsedBlockCount();
        ring_.most = ring_.count;
        ring_.setFull = [w](int s, std::uint8_t v) { w->SetBlockFull(s, v); };
        ring_.setWriteIndex = [w](std::uint8_t i) { w->SetWriteIndex(i); };
        ring_.setReadIndex = [store](std::uint8_t i) { store(audio::kReadIndex, i); };
        ring_.take = [store](int s) {
            store(audio::kBlockFull + std::size_t(s), 0);
            store(audio::kReadIndex, std::uint8_t(s));
        };
        ring_.full = [w](int s) { return w->GetBlockFull(s); };
        ring_.waitDrained = [w] { w->WaitDrained(); };
    }

    TempRegistry registry_;
    SharedNamespace ns_;
    std::unique_ptr<TMemoryLayer> writer_, card_;
    std::unique_ptr<TAudioLayer> audio_;
    SharedMemory peer_;
    Ring ring_;
};

TEST_P(RingDrainTest, WaitReturnsOnlyWhenTheReaderHasTakenEveryQueuedSlot)
{
    const int n = ring_.count;
    ASSERT_GE(n, 3);
    // queued slots before WriteIndex, the reader right behind them. With
    // every slot of the audio ring queued, ReadIndex + 1 = WriteIndex: the
    // indices of a drained ring, with the slot at WriteIndex still full (the
    // video ring never holds that many).
    for (const int queued : {ring_.most, 2}) {
        SCOPED_TRACE(std::to_string(queued) + " of " + std::to_string(n) + " slots queued");
        const int write = 2;
        const int first = (write - queued + n) % n;   // the oldest queued slot, which the reader takes first
        for (int s = 0; s < n; ++s)
            ring_.setFull(s, 0);
        for (int k = 0; k < queued; ++k)
            ring_.setFull((first + k) % n, 1);
        ring_.setWriteIndex(std::uint8_t(write));
        ring_.setReadIndex(std::uint8_t((first - 1 + n) % n));

        // Between this test's threads only: release stores, acquire loads.
        std::atomic<bool> waiting{false};
        std::atomic<int> taken{0};
        std::thread reader([&] {
            while (!waiting.load(std::memory_order_acquire))
                std::this_thread::yield();
            SleepMs(10);   // let the wait see the queue as it stands
            for (int k = 0; k < queued; ++k) {
                taken.store(k + 1, std::memory_order_release);   // counted before the slot is freed
                ring_.take((first + k) % n);
            }
        });
        waiting.store(true, std::memory_order_release);
        ring_.waitDrained();
        const int takenWhenDone = taken.load(std::memory_order_acquire);
        reader.join();
        EXPECT_EQ(takenWhenDone, queued) << "the wait returned before the reader had taken every queued slot";
        for (int s = 0; s < n; ++s)
            EXPECT_EQ(ring_.full(s), 0) << "slot " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(BothRings, RingDrainTest, ::testing::Values("video", "audio"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "video" ? "VideoLayer" : "AudioMemory";
                         });

}  // namespace
