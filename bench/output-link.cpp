// The output link's speed: one WriteFrame of a full-HD picture against a
// plain memcpy of the same 8,294,400 bytes into a slot, frames per second
// into a greedy PavrinControlPanel, and the pace a 25-fps reader gives.

#include "BenchFigures.h"
#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "support/ChildProcess.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using bench::Median;
using bench::WaitForLayer0;

using Clock = std::chrono::steady_clock;

TBitmap32 TestPicture()
{
    TBitmap32 bmp(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) bmp.SetPixel(x, y, MakePixel(x & 255, y & 255, (x + y) & 255, (x * 7) & 255));
    return bmp;
}

// Frames per second a producer reaches over the given time.
double ProduceFor(TMemoryLayer& layer, const TBitmap32& picture, double seconds, int* frames)
{
    auto start = Clock::now();
    int n = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        NamedMutexLock lock(layer.Mutex());
        layer.WaitFreeSlot();
        layer.WriteFrame(picture);
        ++n;
    }
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (frames) *frames = n;
    return n / took;
}

}  // namespace

int main()
{
    TempRegistry registry;
    SharedNamespace shm;
    {
        TNtRegistry reg;
        reg.OpenKey(kCardSettingsKey, true);
        reg.WriteString("Format", "1");
    }
    const TBitmap32 picture = TestPicture();

    // 1. WriteFrame against memcpy into the same slot memory, no reader.
    {
        auto layer = TMemoryLayer::Create(1920, 1080, 0, "PavrinMap", 0);
        std::vector<double> write, copy;
        for (int i = 0; i < 60; ++i) {
            layer->SetSlotFull(layer->GetWriteIndex(), 0);   // no waiting in this figure
            auto a = Clock::now();
            layer->WriteFrame(picture);
            write.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
            std::uint8_t* slot = layer->SlotPointer(i % 4);
            a = Clock::now();
            std::memcpy(slot, picture.Bits(), layer::kSlotBytes);
            copy.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        }
        const double w = Median(write), c = Median(copy);
        std::printf("output-link: WriteFrame 1920x1080   median %.3f ms\n", w);
        std::printf("output-link: memcpy 8,294,400 bytes median %.3f ms\n", c);
        std::printf("output-link: copy/write ratio %.2f (target >= 0.90: %s)\n", c / w, c / w >= 0.9 ? "met" : "NOT met");
    }
    SharedNamespace::UnlinkAll();

    // 2. Frames per second into a greedy reader.
    {
        ChildProcess card("PavrinControlPanel", {"--greedy"});
        auto layer = WaitForLayer0();
        if (!layer) {
            std::printf("output-link: PavrinControlPanel did not make the layers\n");
            return 1;
        }
        int frames = 0;
        const double fps = ProduceFor(*layer, picture, 3.0, &frames);
        std::printf("output-link: producer into --greedy reader: %.0f frames/s (%d frames; target >= 300: %s)\n", fps,
                    frames, fps >= 300 ? "met" : "NOT met");
        card.Stop(SIGTERM);
    }
    SharedNamespace::UnlinkAll();

    // 3. The pace a 25-fps reader gives the producer.
    {
        ChildProcess card("PavrinControlPanel", {});
        auto layer = WaitForLayer0();
        if (!layer) return 1;
        ProduceFor(*layer, picture, 0.5, nullptr);   // fill the ring first
        int frames = 0;
        const double fps = ProduceFor(*layer, picture, 8.0, &frames);
        std::printf("output-link: producer against the 25-fps reader: %.2f frames/s (%d frames in 8 s; target 25.0)\n",
                    fps, frames);
        card.Stop(SIGTERM);
    }
    return 0;
}
