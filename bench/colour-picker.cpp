// The colour picker's speed.
// 1. The redraw after a change of the pressed component: the palette, the
//    strip and the preview computed into the preview thread's buffers and
//    handed to the images (as its synchronised steps do, marker included),
//    against a plain copy of the same pixels from those buffers into the
//    images, alternating in one loop; medians. Targets: at most 3 times the copy, and under 2 ms.
//    Beside it, from a change of R in the open dialog to the new palette
//    shown (the thread's poll pause included), for information.
// 2. The idle cost: the process's CPU time (user-interface thread, preview
//    thread and the rest) over 5 s with the dialog open and unchanged,
//    beside 5 s of the same event loop with it closed. Target: under 2 % of
//    one core.

#include "BenchFigures.h"
#include "clock/Color32.h"
#include "platform/UiInvoker.h"
#include "support/ModalDriver.h"
#include "ui/ColorImage.h"
#include "ui/ColorPixels.h"
#include "ui/CustomColors.h"
#include "ui/ProgramFonts.h"
#include "ui/SelectColor.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

namespace {

using bench::Median;
using Clock = std::chrono::steady_clock;

double UsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// 1. Compute and write against copy.
void RedrawAgainstCopy()
{
    TBitmap32 palette(kPaletteSize, kPaletteSize), strip(kStripWidth, kStripHeight),
        preview(kPreviewWidth, kPreviewHeight);
    TBitmap32 shownPalette(kPaletteSize, kPaletteSize), shownStrip(kStripWidth, kStripHeight),
        shownPreview(kPreviewWidth, kPreviewHeight);
    TColor32 top, bottom;
    bottom.SetRGBA(0, 0, 255, 255);
    const Rect32 stripColumns{0, 0, kStripShownWidth, kStripHeight};
    // The synchronised steps hand the computed pictures over whole.
    const auto handOver = [&] {
        shownPalette.Swap(palette);
        shownStrip.Swap(strip);
        shownPreview.Swap(preview);
    };
    const auto copyAll = [&] {
        shownPalette.Draw(0, 0, palette);
        shownStrip.Draw(0, 0, stripColumns, strip);
        shownPreview.Draw(0, 0, preview);
    };
    std::vector<double> redraw, copy;
    for (int i = 0; i < 2200; ++i) {
        const auto r = std::uint8_t(i * 37);
        auto t0 = Clock::now();
        top.SetRGBA(r, 40, 60, 255);
        CreateRGB(ccRed, palette, r);
        FillStrip(strip, ccRed, r, 40, 60);
        FillPreview(preview, top, bottom);
        handOver();
        XorMarker(shownPalette, 40, 195);
        const double d = UsSince(t0);
        t0 = Clock::now();
        copyAll();
        const double c = UsSince(t0);
        if (i >= 200) {   // after the caches and the clock have settled
            redraw.push_back(d);
            copy.push_back(c);
        }
    }
    const double d = Median(redraw), c = Median(copy);
    std::printf("colour-picker: redraw of palette, strip and preview   median %.1f us\n", d);
    std::printf("colour-picker: plain copy of the same pixels          median %.1f us\n", c);
    std::printf("colour-picker: redraw/copy ratio %.2f (target <= 3: %s); redraw under 2 ms: %s\n", d / c,
                d / c <= 3.0 ? "met" : "NOT met", d < 2000.0 ? "met" : "NOT met");
}

double CpuSeconds()
{
    return bench::ProcessCpuMs() / 1e3;
}

// The CPU seconds of the thread of that name (utime + stime), -1 if none.
double ThreadCpuSeconds(const std::string& wanted)
{
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != wanted) continue;
        std::ifstream stat(e.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    return -1;
}

// Runs the event loop for ms milliseconds.
void RunLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// False (with a line saying why) when the dialog could not be measured.
bool DialogFigures()
{
    constexpr int kIdleMs = 5000;
    TColor32 top, bottom;
    top.SetRGBA(100, 40, 60, 255);
    bottom.SetRGBA(0, 0, 255, 255);
    double openCpu = 0, previewCpu = 0, openWall = 0;
    std::vector<double> latency;
    const int result = DriveModal([&] { return PickColor(top, bottom, false, QStringLiteral("Set Border Color")) ? 1 : 2; },
               [&](QDialog& d) {
                   auto& f = dynamic_cast<TColorForm&>(d);
                   const TBitmap32& palette = f.Palete->Bitmap();
                   for (int i = 0; i < 300; ++i) {
                       const int r = (i * 37) % 256;
                       if (r == f.R->value()) continue;
                       const auto t0 = Clock::now();
                       f.R->setValue(r);
                       UiInvoker::Shared().ServeUntil([&] { return PixelR(palette.PixelAt(0, 0)) == r; });
                       latency.push_back(UsSince(t0));
                   }
                   RunLoop(200);   // settles
                   const double cpu0 = CpuSeconds(), prev0 = ThreadCpuSeconds("colour-preview");
                   const auto t0 = Clock::now();
                   RunLoop(kIdleMs);
                   openWall = UsSince(t0) / 1e6;
                   openCpu = CpuSeconds() - cpu0;
                   const double prev1 = ThreadCpuSeconds("colour-preview");
                   previewCpu = prev0 < 0 || prev1 < 0 ? -1 : prev1 - prev0;
                   f.btCancel->click();
               });
    if (result < 0 || latency.empty() || previewCpu < 0) {
        std::printf("colour-picker: the dialog could not be measured (%s)\n",
                    result < 0 ? "it did not open" : latency.empty() ? "no palette was redrawn" : "no preview thread");
        return false;
    }
    RunLoop(200);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    RunLoop(kIdleMs);
    const double closedWall = UsSince(t0) / 1e6, closedCpu = CpuSeconds() - cpu0;

    std::printf("colour-picker: change of R to the new palette in the open dialog  median %.0f us (%zu changes)\n",
                Median(latency), latency.size());
    const double open = 100.0 * openCpu / openWall, closed = 100.0 * closedCpu / closedWall;
    std::printf("colour-picker: idle, dialog open and unchanged: %.2f %% of one core (preview thread %.2f %%)\n", open,
                100.0 * previewCpu / openWall);
    std::printf("colour-picker: idle, dialog closed:             %.2f %% of one core\n", closed);
    std::printf("colour-picker: idle cost of the open dialog %.2f %% of one core (target < 2 %%: %s)\n",
                open - closed, open - closed < 2.0 ? "met" : "NOT met");
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetUpProgramFonts();
    CreateCustomColors();
    RedrawAgainstCopy();
    const bool measured = DialogFigures();
    FreeCustomColors();
    return measured ? 0 : 1;
}
