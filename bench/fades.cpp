// The fades' speed: one faded-picture write of a full-HD picture against one
// plain WriteFrame of it (same run, same slots, medians), and the length of
// a whole fade of 25 steps against the 25-fps reader.

#include "support/CardDumps.h"
#include "BenchFigures.h"
#include "link/Fades.h"
#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "support/ChildProcess.h"
#include "support/SharedNamespace.h"
#include "support/TempRegistry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using bench::Median;
using bench::WaitForLayer0;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

TBitmap32 TestPicture(int salt)
{
    TBitmap32 bmp(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            bmp.SetPixel(x, y, MakePixel((x + salt) & 255, y & 255, (x + y) & 255, (x * 7 + y + salt) & 255));
    return bmp;
}

// 1. One faded picture against one WriteFrame, alternating in one loop so
// that both see the same cache and memory state.
bool FadedAgainstPlain(const TBitmap32& picture)
{
    auto layer = TMemoryLayer::Create(1920, 1080, 0, "PavrinMap", 0);
    if (!layer->ErrorText().isEmpty()) {
        std::printf("fades: no layer: %s\n", qPrintable(layer->ErrorText()));
        return false;
    }
    AlphaScale odd, even;
    odd.Set(25, 25);   // the middle of a fade of 25 steps
    even.Set(26, 25);
    auto freeSlot = [&] { layer->SetSlotFull(layer->GetWriteIndex(), 0); };   // no waiting in these figures
    for (int i = 0; i < 8; ++i) {   // fault in every slot's pages first
        freeSlot();
        layer->WriteFrame(picture);
    }
    std::vector<double> plain, faded;
    for (int i = 0; i < 80; ++i) {
        freeSlot();
        auto t0 = Clock::now();
        layer->WriteFrame(picture);
        plain.push_back(MsSince(t0));
        freeSlot();
        t0 = Clock::now();
        WriteFadedPicture(*layer, picture, odd, even);
        faded.push_back(MsSince(t0));
    }
    const double p = Median(plain), f = Median(faded);
    std::printf("fades: WriteFrame 1920x1080         median %.3f ms\n", p);
    std::printf("fades: WriteFadedPicture 1920x1080  median %.3f ms\n", f);
    std::printf("fades: faded/plain ratio %.2f (target <= 1.50: %s; row loop: %s)\n", f / p,
                f / p <= 1.5 ? "met" : "NOT met", __builtin_cpu_supports("avx2") ? "AVX2 clone" : "SSE2 clone");
    return true;
}

void WaitAllTaken(TMemoryLayer& layer)
{
    for (int i = 0; i < 5000 && !AllTaken(layer); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// 2. MixFrame with N = 25 on an active layer against the paced reader. The
// fade is on screen for 2N + 1 frames: N fade-out pictures, N fade-in
// pictures and the new picture. Measured from the call, on a ring the reader
// has emptied, to the reader's taking of the new picture.
bool WholeFade(const TBitmap32& oldPicture, const TBitmap32& newPicture)
{
    constexpr int kSteps = 25;
    constexpr double kTarget = (2 * kSteps + 1) * 40.0;
    ChildProcess card("PavrinControlPanel", {});
    auto layer = WaitForLayer0();
    if (!layer) {
        std::printf("fades: PavrinControlPanel did not make the layers\n");
        return false;
    }
    // The stand-in clears the full flag of the slot it shows when its reading
    // starts; the created header has that flag set.
    WaitAllTaken(*layer);

    std::vector<double> returned, taken;
    for (int run = 0; run < 5; ++run) {
        {
            NamedMutexLock lock(layer->Mutex());
            layer->WaitFreeSlot();
            layer->WriteFrame(oldPicture);
            layer->SetActive(1);
        }
        WaitAllTaken(*layer);
        const auto t0 = Clock::now();
        layer->MixFrame(run % 2 == 0 ? newPicture : oldPicture, kSteps);
        returned.push_back(MsSince(t0));
        const int last = (layer->GetWriteIndex() + layer->SlotCount() - 1) % layer->SlotCount();
        while (layer->GetSlotFull(last) != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        taken.push_back(MsSince(t0));
    }
    for (std::size_t i = 0; i < taken.size(); ++i)
        std::printf("fades: MixFrame N=25 run %zu: returned after %.0f ms, new picture taken after %.0f ms\n", i,
                    returned[i], taken[i]);
    const double t = Median(taken);
    std::printf("fades: whole fade N=25 against the 25-fps reader: median %.0f ms (target %.0f +- 40 ms: %s)\n", t,
                kTarget, std::abs(t - kTarget) <= 40 ? "met" : "NOT met");
    card.Stop(SIGTERM);
    return true;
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
    const TBitmap32 oldPicture = TestPicture(0);
    const TBitmap32 newPicture = TestPicture(101);

    if (!FadedAgainstPlain(newPicture))
        return 1;
    SharedNamespace::UnlinkAll();
    if (!WholeFade(oldPicture, newPicture))
        return 1;
    return 0;
}
