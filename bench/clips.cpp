// The clip source's speed: a 10 s 1920 x 1080 clip taken through the whole
// frame-source protocol (make the source, wait, GetFrame of every frame into
// a full-size picture, free the source), against the ffmpeg tool's own decode
// of the same file to BGRA (ffmpeg -v error -i FILE -pix_fmt bgra -f null -),
// in the same run, alternating, medians of several runs. Two forms: 32-bit
// QuickTime Animation and H.264 (MPEG-4 part 2 when the tool has no
// libx264). The target is a speed ratio (ffmpeg's time / ours) of 0.9 or more.

#include "BenchFigures.h"
#include "sources/AviSource.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr double kTarget = 0.9;

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool RunFfmpeg(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool HaveX264()
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    p.waitForFinished(-1);
    return p.readAllStandardOutput().contains(" libx264 ");
}

// Seconds for the protocol over the whole clip; -1 when the clip has no frames.
double ThroughTheSource(const QString& file, int* frames)
{
    const Clock::time_point t0 = Clock::now();
    {
        TAviSource source(file, false, 8);
        if (source.FrameCount() == 0)
            return -1;
        TBitmap32 target(source.Width(), source.Height());
        source.WaitFilled();
        for (int i = 0; i < source.FrameCount(); ++i) {
            source.GetFrame(&target);
            source.WaitFilled();
        }
        *frames = source.FrameCount();
    }
    return SecondsSince(t0);
}

double ThroughFfmpeg(const QString& file)
{
    const Clock::time_point t0 = Clock::now();
    if (!RunFfmpeg({"-v", "error", "-i", file, "-pix_fmt", "bgra", "-f", "null", "-"}))
        return -1;
    return SecondsSince(t0);
}

// True when the ratio meets the target.
bool Compare(const char* form, const QString& file)
{
    std::vector<double> ours, theirs;
    int frames = 0;
    for (int run = 0; run < kRuns; ++run) {
        const double a = ThroughTheSource(file, &frames);
        const double b = ThroughFfmpeg(file);
        if (a < 0 || b < 0) {
            std::printf("clips: %s: %s\n", form, a < 0 ? "the source gives no frames" : "ffmpeg failed");
            return false;
        }
        ours.push_back(a);
        theirs.push_back(b);
    }
    const double a = Median(ours);
    const double b = Median(theirs);
    const double ratio = b / a;
    std::printf("clips: %-28s %d frames: source %.3f s (%.0f fps), ffmpeg %.3f s (%.0f fps), speed ratio %.2f %s\n",
                form, frames, a, frames / a, b, frames / b, ratio, ratio >= kTarget ? "(meets 0.9)" : "(BELOW 0.9)");
    return ratio >= kTarget;
}

}   // namespace

int main()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        std::printf("clips: the ffmpeg tool is needed\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString source = QStringLiteral("testsrc2=s=1920x1080:r=25:d=10");

    const QString animation = dir.filePath(QStringLiteral("animation32.mov"));
    if (!RunFfmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", source, "-vf", "format=argb", "-c:v", "qtrle", animation}))
        return 1;

    const bool x264 = HaveX264();
    const QString h264 = dir.filePath(QStringLiteral("h264.mov"));
    const QStringList codec = x264 ? QStringList{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"}
                                   : QStringList{"-c:v", "mpeg4", "-q:v", "3", "-pix_fmt", "yuv420p"};
    if (!RunFfmpeg(QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", source} + codec + QStringList{h264}))
        return 1;

    bool ok = Compare("QuickTime Animation 32-bit", animation);
    ok = Compare(x264 ? "H.264" : "MPEG-4 part 2 (no libx264)", h264) && ok;
    return ok ? 0 : 2;
}
