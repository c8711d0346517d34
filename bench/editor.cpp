// The "Logo Setup" editor's speed.
// 1. A repaint of the view of a full-HD layer (the window at its opening
//    size, scale about 0.498) with a full-HD logo and a clock: what the
//    view's paint event draws (checker, logo layer, its frame, clock, the
//    clock's frame) into a picture of the view's size, beside a plain scaled QPainter draw of the same logo picture, as its
//    TBitmap32 gives it, into a picture of the view's size; alternating in
//    one loop, medians. Targets: at most 1.5 times the plain draw, and
//    under 10 ms. Beside it, for information, the plain draw of the picture
//    already premultiplied (what the view draws from).
// 2. "Show" of 100 full-HD frames on the real tick: the intervals between
//    the frames put into the view, on the millisecond tick that "Show"
//    counts by (and, for information, on the steady clock), median and
//    99th percentile. Targets: median 40 to 41 ms, p99 at most 48 ms.
//
// Run it in a session (scripts/with-session), offscreen:
//   QT_QPA_PLATFORM=offscreen scripts/with-session build/bin/bench-editor [--runs N]

#include "BenchFigures.h"
#include "link/OutputLink.h"
#include "logos/LogoFrame.h"
#include "platform/Tick.h"
#include "support/LogoRig.h"
#include "support/TempRegistry.h"
#include "ui/LogoForm.h"
#include "ui/ProgramFonts.h"
#include "ui/Setup.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1920, kH = 1080;

double UsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A logo of count full-HD frames with a soft-edged box of its own colour
// (varying alpha), decoded and kept in memory.
TLogoFrame* MakeLogo(TLogoForm& form, const QString& folder, int count)
{
    form.AddLogo(false);
    TLogoFrame* logo = form.LogoFrames().back().get();
    std::vector<Pixel32> colours;
    for (int i = 0; i < count; ++i) colours.push_back((FrameMark(i) & 0x00FFFFFFu) | 0xB0000000u);
    logo->SetFileName(WriteSequence(folder, QStringLiteral("hd%1_").arg(count), colours, kW, kH));
    logo->LoadToMemory = true;
    logo->Loop = true;
    bool done = false;
    logo->LoadFrames(nullptr, true, [&](const LoadResult&) { done = true; });
    if (!RunEventsUntil([&] { return done; }) || logo->FrameCount() != count) return nullptr;
    logo->SetTimeEnabled(true);
    return logo;
}

bool RepaintFigures(TLogoFrame& logo, int runs)
{
    TSetup setup(&logo);
    setup.show();
    setup.cbTime->setChecked(true);
    setup.TimeLayer->SetFormatString("hh:mm:ss");
    setup.TimeLayer->SetBounds({1400, 950, 1900, 1060});
    setup.TimeRubberBand.SetLocation(setup.TimeLayer->Location());
    setup.TimeLayer->TimerTick();
    if (!RunEventsUntil([&] { return setup.isVisible(); })) return false;
    TLayerView& view = *setup.Logo;

    // The baseline: the logo picture scaled into a picture of the view's
    // size, as a plain QPainter draw does it (nearest neighbour).
    TBitmap32 picture = logo.Frames()->Expanded(logo.PreviewFrame());
    const QImage straight = picture.Image();
    const QImage premultiplied = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    const QRectF scaled(0, 0, kW * view.Scale().x, kH * view.Scale().y);
    const auto plain = [&](const QImage& image) {
        QPainter p(&target);
        p.drawImage(scaled, image);
    };

    // The view paints into the same kind of picture as its backing store.
    const auto repaint = [&] {
        QPainter p(&target);
        view.PaintTo(p);
    };
    std::vector<double> ours, plainStraight, plainPremultiplied;
    for (int i = 0; i < 10; ++i) {   // warm
        repaint();
        plain(straight);
    }
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        repaint();
        ours.push_back(UsSince(t0));
        t0 = Clock::now();
        plain(straight);
        plainStraight.push_back(UsSince(t0));
        t0 = Clock::now();
        plain(premultiplied);
        plainPremultiplied.push_back(UsSince(t0));
    }
    // For information: a repaint after each change of the logo's picture
    // (a frame of "Show"), which scales the picture into the view again.
    std::vector<double> changed;
    for (int i = 0; i < runs; ++i) {
        setup.LogoLayer.Changed();
        const auto t0 = Clock::now();
        repaint();
        changed.push_back(UsSince(t0));
    }
    const double o = bench::Median(ours) / 1000, b = bench::Median(plainStraight) / 1000,
                 bp = bench::Median(plainPremultiplied) / 1000;
    std::printf("1. repaint of the HD view (%dx%d, scale %.4f), full-HD logo and clock, %d runs:\n", view.width(),
                view.height(), view.Scale().x, runs);
    std::printf("   the view's repaint          median %.3f ms  p99 %.3f ms\n", o,
                bench::Percentile(ours, 99) / 1000);
    std::printf("   plain scaled draw (ARGB32)  median %.3f ms   (baseline)\n", b);
    std::printf("   plain scaled draw (premultiplied) median %.3f ms   (for information)\n", bp);
    std::printf("   ratio to the baseline %.2f (target at most 1.5): %s; under 10 ms: %s\n", o / b,
                bench::Verdict(o / b <= 1.5), bench::Verdict(o < 10));
    std::printf("   ratio to the premultiplied draw %.2f (for information)\n", o / bp);
    std::printf("   a repaint after a change of the logo's picture: median %.3f ms (for information)\n",
                bench::Median(changed) / 1000);
    return true;
}

bool ShowFigures(TLogoFrame& logo)
{
    TSetup setup(&logo);
    setup.show();
    if (!RunEventsUntil([&] { return setup.isVisible(); })) return false;
    setup.Loop1->setChecked(true);
    constexpr int kIntervals = 100;
    std::vector<Clock::time_point> shown;
    std::vector<std::uint32_t> ticks;
    setup.OnPreviewFrame = [&](int) {
        shown.push_back(Clock::now());
        ticks.push_back(GetTickCount());
        if (int(shown.size()) == kIntervals + 1) setup.StopClick();
    };
    setup.btShow->click();
    QElapsedTimer patience;
    patience.start();
    while (setup.Previewing() && patience.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (int(shown.size()) < kIntervals + 1) {
        std::printf("2. Show: only %zu frames shown\n", shown.size());
        return false;
    }
    // On the steady clock (microseconds) and on the millisecond tick that
    // "Show" counts by: a wait of 40 ticks lasts 39 to 41 ms of real time.
    std::vector<double> intervals, tickIntervals;
    for (int i = 1; i <= kIntervals; ++i) {
        intervals.push_back(bench::Ms(shown[std::size_t(i)] - shown[std::size_t(i - 1)]));
        tickIntervals.push_back(double(TickDiff(ticks[std::size_t(i)], ticks[std::size_t(i - 1)])));
    }
    // The verdict is on the tick, the clock "Show" counts its 40 ms by; the
    // steady clock shows the same intervals to the microsecond, where a
    // wait of 40 whole ticks lasts 39 to 41 ms.
    const double median = bench::Median(tickIntervals), p99 = bench::Percentile(tickIntervals, 99);
    std::printf("2. Show of %d full-HD frames, %d intervals between frames put into the view:\n", logo.FrameCount(),
                kIntervals);
    std::printf("   on the millisecond tick: median %.0f ms, p99 %.0f ms, min %.0f ms, max %.0f ms\n", median, p99,
                bench::Percentile(tickIntervals, 0), bench::Percentile(tickIntervals, 100));
    std::printf("   on the steady clock (for information): median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms\n",
                bench::Median(intervals), bench::Percentile(intervals, 99), bench::Percentile(intervals, 0),
                bench::Percentile(intervals, 100));
    std::printf("   median 40 to 41 ms: %s; p99 at most 48 ms: %s\n", bench::Verdict(median >= 40 && median <= 41),
                bench::Verdict(p99 <= 48));
    return true;
}

}   // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int runs = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(10, std::atoi(argv[i + 1]));
    QApplication app(argc, argv);
    SetUpProgramFonts();
    TempRegistry registry;
    LayerRig layers(kW, kH, 0);
    if (!layers.Ok()) {
        std::printf("the layers could not be made\n");
        return 1;
    }
    std::unique_ptr<TLogoForm> form;
    if (!MakeShownForm(form)) {
        std::printf("the main window did not show\n");
        return 1;
    }
    std::printf("processors %d, load %s\n", bench::Processors(), bench::LoadAverages().c_str());
    QTemporaryDir folder;
    TLogoFrame* still = MakeLogo(*form, folder.path(), 1);
    TLogoFrame* animation = MakeLogo(*form, folder.path(), 100);
    if (still == nullptr || animation == nullptr) {
        std::printf("the logos did not decode\n");
        return 1;
    }
    const bool repainted = RepaintFigures(*still, runs);
    const bool shown = ShowFigures(*animation);
    form.reset();
    return repainted && shown ? 0 : 1;
}
