// The clip source: the 25-fps frame count in exact time, the picture shown at
// n x 40 ms for sources of other rates, the matte clip (green byte as
// alpha, paired by position, held when shorter, ignored by a clip with alpha
// of its own or when of another size), the squeeze, the loop back to the
// start, the colour matrix and range, the files that must give no frames
// or must not hang the caller, and the order of the frames while pictures
// convert side by side (a picture size that changes mid-stream, pictures
// that do not decode). Every clip is made by the test with the ffmpeg tool
// from raw pictures whose content identifies the frame.

#include "logos/LogoDecoding.h"
#include "platform/Processors.h"
#include "sources/AviSource.h"
#include "sources/ClipTime.h"
#include "sources/Squeeze.h"
#include "support/ClipFixtures.h"
#include "support/SessionDevices.h"
#include "support/ToolOutput.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace {

// --- 25-fps time -----------------------------------------------------------

struct CountCase {
    const char* what;
    std::int64_t ticks, num, den;
    std::int64_t frames;      // rounded half to even
    std::int64_t positions;   // grid positions before the end
};

TEST(ClipTimeTest, FrameCountAndPositionsInExactTime)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const CountCase cases[] = {
        {"10 s", 10000, 1, 1000, 250, 250},
        {"0.5 s: 12.5 rounds to 12", 500, 1, 1000, 12, 13},
        {"1.01 s", 101, 1, 100, 25, 26},
        {"0.02 s: 0.5 rounds to 0", 20000, 1, 1000000, 0, 1},
        {"0.06 s: 1.5 rounds to 2", 60000, 1, 1000000, 2, 2},
        {"0.06 s in a MOV time base", 768, 1, 12800, 2, 2},
        {"0.1 s: 2.5 rounds to 2", 1, 1, 10, 2, 3},
        {"0.14 s: 3.5 rounds to 4", 14, 1, 100, 4, 4},
        {"300 frames at 29.97 fps (10.01 s)", 300 * 1001, 1, 30000, 250, 251},
        {"a time base with num > 1", 3, 1001, 24000, 3, 4},
        {"a hair under 0.02 s", 19999, 1, 1000000, 0, 1},
        {"a hair over 0.02 s", 20001, 1, 1000000, 1, 1},
        {"zero", 0, 1, 1000, 0, 0},
        {"negative", -500, 1, 1000, 0, 0},
        {"den 0", 500, 1, 0, 0, 0},
        {"num 0", 500, 0, 1000, 0, 0},
        {"huge: clamped, no overflow", kMax, 1000, 1, kMax, kMax},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClipFrameCount(ClipTime{c.ticks, c.num, c.den}), c.frames);
        EXPECT_EQ(ClipPositions(ClipTime{c.ticks, c.num, c.den}), c.positions);
    }
}

TEST(ClipTimeTest, AtOrBeforePositionIsExact)
{
    // Position 3 is 0.12 s: 1536 ticks of 1/12800 exactly.
    EXPECT_TRUE(AtOrBeforePosition(1536, 1, 12800, 3));
    EXPECT_FALSE(AtOrBeforePosition(1537, 1, 12800, 3));
    // 1/24 s steps: picture 3 is at 0.125 s, after position 3.
    EXPECT_FALSE(AtOrBeforePosition(3, 1, 24, 3));
    EXPECT_TRUE(AtOrBeforePosition(2, 1, 24, 3));
    // 29.97 fps: picture 1 (1001/30000 s) is after position 0, before 1.
    EXPECT_FALSE(AtOrBeforePosition(1001, 1, 30000, 0));
    EXPECT_TRUE(AtOrBeforePosition(1001, 1, 30000, 1));
    // Before the start.
    EXPECT_TRUE(AtOrBeforePosition(-5, 1, 25, 0));
}

// --- fixtures ----------------------------------------------------------------

constexpr int kW = 64;
constexpr int kH = 36;
constexpr int kMarkRows = 6;    // rows 0-5 red: the top of the picture
constexpr int kBandWidth = 8;   // eight bands carry the frame number's bits
constexpr int kBandRow = 20;

using PixelOf = std::function<Pixel32(int frame, int x, int y)>;

// Rows 0-5 red, below them band b white when bit b of the frame number is set.
// A picture of another size than kW x kH has the bands and rows at the same
// places in proportion, so that it still reads right when scaled to kW x kH;
// firstFrame is the number of the clip's first picture.
PixelOf Numbered(std::uint8_t alpha = 255, int width = kW, int height = kH, int firstFrame = 0)
{
    return [=](int frame, int x, int y) {
        if (y * kH < kMarkRows * height)
            return MakePixel(255, 0, 0, alpha);
        const bool bit = ((firstFrame + frame) >> (x * kW / width / kBandWidth)) & 1;
        return bit ? MakePixel(255, 255, 255, alpha) : MakePixel(0, 0, 0, alpha);
    };
}

PixelOf Solid(std::function<Pixel32(int frame)> colour)
{
    return [colour](int frame, int, int) { return colour(frame); };
}

// The frame number the bands of a picture carry (at their places in
// proportion in a picture of another size than kW x kH).
int FrameNumber(const TBitmap32& picture)
{
    int n = 0;
    for (int b = 0; b < 8; ++b)
        if (PixelG(picture.PixelAt((b * kBandWidth + kBandWidth / 2) * picture.Width() / kW,
                                   kBandRow * picture.Height() / kH)) > 128)
            n |= 1 << b;
    return n;
}

// Runs the ffmpeg tool (the tools go through RunToEnd, which the suite's
// ThreadSanitizer build can follow); true when it succeeded.
bool Ffmpeg(const QStringList& args)
{
    const ToolOutput r = RunToEnd(QStringLiteral("ffmpeg"), args);
    EXPECT_EQ(r.code, 0) << qPrintable(args.join(' ')) << "\n" << r.err.constData();
    return r.code == 0;
}

// H.264 when the tool has libx264, else MPEG-4 part 2; both with B-frames, so
// that pictures come out of the decoder in another order than they go in.
QStringList H264Args()
{
    static const bool x264 = fixtures::HaveEncoder(QStringLiteral("libx264"));
    if (x264)
        return {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-qp", "6", "-g", "10", "-bf", "2"};
    return {"-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-q:v", "2", "-g", "10", "-bf", "2"};
}

const QStringList kRawAvi{"-c:v", "rawvideo", "-pix_fmt", "bgr24"};
const QStringList kAnimationArgb{"-c:v", "qtrle", "-pix_fmt", "argb"};
const QStringList kAnimationRgb{"-c:v", "qtrle", "-pix_fmt", "rgb24"};
const QStringList kPngRgb{"-c:v", "png", "-pix_fmt", "rgb24"};
const QStringList kPngRgba{"-c:v", "png", "-pix_fmt", "rgba"};

class ClipSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!session::Require(fixtures::HaveFfmpeg(), "the ffmpeg tool, which makes the clips"))
            GTEST_SKIP();
        ASSERT_TRUE(dir_.isValid());
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // A clip of `frames` pictures at `fps`, made from raw B, G, R, A pictures.
    QString Make(const QString& name, int fps, int frames, const QStringList& codec, const PixelOf& pixel,
                 int width = kW, int height = kH, const QStringList& extra = {})
    {
        const QString raw = Path(name + QStringLiteral(".bgra"));
        {
            QFile f(raw);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            std::vector<Pixel32> row(std::size_t(width) * std::size_t(height));
            for (int i = 0; i < frames; ++i) {
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        row[std::size_t(y) * std::size_t(width) + std::size_t(x)] = pixel(i, x, y);
                f.write(reinterpret_cast<const char*>(row.data()), qint64(row.size() * sizeof(Pixel32)));
            }
        }
        const QString out = Path(name);
        QStringList args{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra",
                         "-s", QStringLiteral("%1x%2").arg(width).arg(height),
                         "-r", QString::number(fps), "-i", raw};
        args << extra << codec << out;
        Ffmpeg(args);
        QFile::remove(raw);
        return out;
    }

    QTemporaryDir dir_;
};

// The frame-source protocol as the logo button drives it, for `count` frames
// (FrameCount when -1): wait, then take and wait again.
std::vector<TBitmap32> TakeFrames(TFrameSource& source, int count = -1)
{
    std::vector<TBitmap32> frames;
    EXPECT_TRUE(source.WaitFilled());
    const int n = count < 0 ? source.FrameCount() : count;
    for (int i = 0; i < n; ++i) {
        TBitmap32 target(source.Width(), source.Height());
        source.GetFrame(&target);
        EXPECT_TRUE(source.WaitFilled());
        frames.push_back(std::move(target));
    }
    return frames;
}

// The source frame shown at position n of a clip of `fps`.
int ShownAt(int n, int fps) { return n * fps / 25; }

// --- frame counts of real files ---------------------------------------------------

TEST_F(ClipSourceTest, FrameCountIsTheDurationTimes25RoundedHalfToEven)
{
    struct Case {
        const char* name;
        int fps, frames;
        QStringList codec;
        int count;
    };
    const Case cases[] = {
        {"ten_s.avi", 25, 250, kRawAvi, 250},
        {"half_s.avi", 24, 12, kRawAvi, 12},
        {"one_01_s.avi", 100, 101, kRawAvi, 25},
        {"two_hundredths.avi", 50, 1, kRawAvi, 0},
        {"six_hundredths.avi", 50, 3, kRawAvi, 2},
        {"six_hundredths.mov", 50, 3, kAnimationRgb, 2},
        {"half_s_h264.mov", 24, 12, H264Args(), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = Make(QString::fromLatin1(c.name), c.fps, c.frames, c.codec, Numbered());
        TAviSource source(clip, false, 8);
        EXPECT_EQ(source.FrameCount(), c.count);
        if (c.count == 0) {
            EXPECT_EQ(source.Ring(), nullptr);
            EXPECT_TRUE(source.WaitFilled());
        } else {
            EXPECT_EQ(source.Width(), kW);
            EXPECT_EQ(source.Height(), kH);
            EXPECT_EQ(TakeFrames(source).size(), std::size_t(c.count));
        }
    }
}

// --- the picture shown at n x 40 ms ----------------------------------------------------

TEST_F(ClipSourceTest, EachFrameIsThePictureShownAtItsTime)
{
    struct Codec {
        const char* name;
        const char* extension;
        QStringList args;
        std::uint8_t alpha;   // what comes out: the clip's own, or 255
    };
    const Codec codecs[] = {
        {"raw", "avi", kRawAvi, 255},
        {"animation32", "mov", kAnimationArgb, 170},
        {"png", "mov", kPngRgb, 255},
        {"h264", "mov", H264Args(), 255},
    };
    for (const Codec& codec : codecs) {
        for (const int fps : {24, 30, 50}) {
            const QString name = QStringLiteral("%1_%2.%3").arg(QLatin1String(codec.name)).arg(fps)
                                     .arg(QLatin1String(codec.extension));
            SCOPED_TRACE(qPrintable(name));
            const QString clip = Make(name, fps, fps, codec.args, Numbered(170));   // one second
            TAviSource source(clip, false, 8);
            ASSERT_EQ(source.FrameCount(), 25);
            const std::vector<TBitmap32> frames = TakeFrames(source);
            for (int n = 0; n < 25; ++n) {
                SCOPED_TRACE(n);
                const TBitmap32& f = frames[std::size_t(n)];
                EXPECT_EQ(FrameNumber(f), ShownAt(n, fps));
                // Top row first: the red rows are at the top.
                EXPECT_GT(PixelR(f.PixelAt(40, 2)), 200);
                EXPECT_LT(PixelG(f.PixelAt(40, 2)), 60);
                EXPECT_EQ(PixelA(f.PixelAt(3, 30)), codec.alpha);
                EXPECT_EQ(PixelA(f.PixelAt(60, 1)), codec.alpha);
            }
        }
    }
}

// --- the loop -----------------------------------------------------------------------

TEST_F(ClipSourceTest, TakingPastTheEndStartsAgainAtFrameZero)
{
    // 0.5 s at 24 fps: 12 frames, but the loader takes the 13 positions
    // 0 to 0.48 s before it starts again.
    struct Case {
        const char* name;
        QStringList codec;
        int fps, frames;
    };
    const Case cases[] = {
        {"loop.avi", kRawAvi, 24, 12},
        {"loop.mov", H264Args(), 30, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAviSource source(Make(QString::fromLatin1(c.name), c.fps, c.frames, c.codec, Numbered()), false, 8);
        ASSERT_EQ(source.FrameCount(), 12);
        ASSERT_EQ(source.Positions(), 13);
        const std::vector<TBitmap32> frames = TakeFrames(source, 3 * 13 + 4);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(FrameNumber(frames[i]), ShownAt(int(i % 13), c.fps));
        }
    }
}

TEST_F(ClipSourceTest, RingsOfEverySizeKeepTheOrder)
{
    // Decoding and conversion overlap; the smallest rings leave them the
    // least room, and a ring size of 0 counts as 1.
    const QString clip = Make("order.mov", 30, 30, H264Args(), Numbered());
    for (const int ringSize : {0, 1, 2, 3, 8, 40}) {
        SCOPED_TRACE(ringSize);
        TAviSource source(clip, false, ringSize);
        ASSERT_EQ(source.FrameCount(), 25);
        ASSERT_NE(source.Ring(), nullptr);
        EXPECT_EQ(source.Ring()->Size(), std::max(ringSize, 1));
        const std::vector<TBitmap32> frames = TakeFrames(source, 25 + 25 + 1);
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(FrameNumber(frames[i]), ShownAt(int(i % 25), 30)) << i;
    }
}

// --- the matte clip -------------------------------------------------------------------

TEST_F(ClipSourceTest, MatteGreenBecomesAlphaPairedByPosition)
{
    // Each position takes the matte picture shown at its own time: with a
    // 50 fps matte, position n takes matte picture 2n; a 5 fps clip shows
    // each of its pictures five times, each time with another matte
    // picture. The matte's red and blue differ from its green, so only
    // green can match.
    const struct Case {
        const char* what;
        const char* clip;
        QStringList codec;
        int clipFps, clipFrames, matteFps, matteFrames, positions;
    } cases[] = {
        {"raw clip, matte at twice its rate", "paired.avi", kRawAvi, 25, 10, 50, 20, 10},
        {"24-bit Animation below 25 fps", "slow.mov", kAnimationRgb, 5, 2, 25, 10, 10},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.clip);
        const QString clip = Make(name, c.clipFps, c.clipFrames, c.codec, Numbered());
        Make(name.left(name.lastIndexOf('.')) + ".matte" + name.mid(name.lastIndexOf('.')), c.matteFps, c.matteFrames,
             name.endsWith(".avi") ? kRawAvi : kAnimationRgb,
             Solid([](int j) { return MakePixel(200, std::uint8_t(10 * j + 5), 30); }));
        for (const int ring : {1, 8}) {
            SCOPED_TRACE(std::string(c.what) + ", ring " + std::to_string(ring));
            TAviSource source(clip, false, ring);
            EXPECT_TRUE(source.MatteWanted());
            EXPECT_TRUE(source.MatteUsed());
            ASSERT_EQ(source.FrameCount(), c.positions);
            const std::vector<TBitmap32> frames = TakeFrames(source);
            for (int n = 0; n < c.positions; ++n) {
                SCOPED_TRACE(n);
                const TBitmap32& f = frames[std::size_t(n)];
                const int matte = n * c.matteFps / 25;
                EXPECT_EQ(FrameNumber(f), n * c.clipFps / 25);   // the clip's colours stay
                EXPECT_EQ(PixelA(f.PixelAt(30, 30)), 10 * matte + 5);
                EXPECT_EQ(PixelA(f.PixelAt(0, 0)), 10 * matte + 5);
                EXPECT_EQ(f.PixelAt(0, 0) & 0xFFFFFFu, 0xFF0000u);
            }
        }
    }
}

TEST_F(ClipSourceTest, ShorterMatteHoldsItsLastPicture)
{
    const QString clip = Make("long.avi", 25, 12, kRawAvi, Numbered());
    Make("long.matte.avi", 25, 4, kRawAvi, Solid([](int j) { return MakePixel(0, std::uint8_t(20 * j + 10), 0); }));
    TAviSource source(clip, false, 8);
    ASSERT_TRUE(source.MatteUsed());
    // Through the end and once more around the loop.
    const std::vector<TBitmap32> frames = TakeFrames(source, 12 + 6);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const int n = int(i % 12);
        EXPECT_EQ(FrameNumber(frames[i]), n);
        EXPECT_EQ(PixelA(frames[i].PixelAt(20, 20)), 20 * std::min(n, 3) + 10);
    }
}

TEST_F(ClipSourceTest, MatteOnlyWhenTheClipHasNoAlphaAndTheMatteFits)
{
    struct Case {
        const char* what;
        const char* clip;
        QStringList codec;
        int matteWidth;          // 0: no matte file; -1: a file that is no clip
        bool wanted, used;
        std::uint8_t alpha;
    };
    const Case cases[] = {
        {"32-bit clip ignores its matte", "own.mov", kAnimationArgb, kW, false, false, 170},
        {"PNG with alpha ignores its matte", "ownpng.mov", kPngRgba, kW, false, false, 170},
        {"24-bit Animation takes its matte", "rgb.mov", kAnimationRgb, kW, true, true, 77},
        {"matte of another size: opaque", "narrow.avi", kRawAvi, kW / 2, true, false, 255},
        {"matte that is no clip: opaque", "bad.avi", kRawAvi, -1, true, false, 255},
        {"no alpha, no matte: opaque", "plain.avi", kRawAvi, 0, false, false, 255},
        {"H.264 without matte: opaque", "plain.mov", H264Args(), 0, false, false, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QString::fromLatin1(c.clip);
        const QString clip = Make(name, 25, 5, c.codec, Numbered(170));
        const QString matte = name.left(name.lastIndexOf('.')) + ".matte" + name.mid(name.lastIndexOf('.'));
        if (c.matteWidth > 0) {
            Make(matte, 25, 5, matte.endsWith(".avi") ? kRawAvi : kAnimationRgb,
                 Solid([](int) { return MakePixel(0, 77, 0); }), c.matteWidth, kH);
        } else if (c.matteWidth < 0) {
            QFile f(Path(matte));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("this is not a clip");
        }
        TAviSource source(clip, false, 8);
        EXPECT_EQ(source.MatteName(), Path(matte));
        EXPECT_EQ(source.MatteWanted(), c.wanted);
        EXPECT_EQ(source.MatteUsed(), c.used);
        ASSERT_EQ(source.FrameCount(), 5);
        const std::vector<TBitmap32> frames = TakeFrames(source);
        for (int n = 0; n < 5; ++n) {
            EXPECT_EQ(FrameNumber(frames[std::size_t(n)]), n);
            EXPECT_EQ(PixelA(frames[std::size_t(n)].PixelAt(10, 30)), c.alpha);
            EXPECT_EQ(PixelA(frames[std::size_t(n)].PixelAt(63, 35)), c.alpha);
        }
    }
}

TEST_F(ClipSourceTest, H264MatteGivesItsGreenAsAlpha)
{
    const QString clip = Make("h.mov", 25, 8, H264Args(), Numbered());
    // A grey matte, so that its green survives the trip through YUV.
    Make("h.matte.mov", 25, 8, H264Args(), Solid([](int j) {
             const auto v = std::uint8_t(40 + 20 * j);
             return MakePixel(v, v, v);
         }));
    TAviSource source(clip, false, 8);
    ASSERT_TRUE(source.MatteUsed());
    const std::vector<TBitmap32> frames = TakeFrames(source);
    ASSERT_EQ(frames.size(), 8u);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(FrameNumber(frames[std::size_t(n)]), n);
        EXPECT_NEAR(PixelA(frames[std::size_t(n)].PixelAt(20, 20)), 40 + 20 * n, 4);
    }
}

// --- squeeze ---------------------------------------------------------------------------

TEST_F(ClipSourceTest, SqueezeNarrowsTo506AndMatchesTheStillSqueeze)
{
    const auto pattern = [](int frame, int x, int y) {
        return MakePixel(std::uint8_t(x * 7 + frame * 40), std::uint8_t(x / 3), std::uint8_t(y * 30));
    };
    const QString clip = Make("wide.avi", 25, 3, kRawAvi, pattern, 720, 8);
    Make("wide.matte.avi", 25, 3, kRawAvi, [](int, int x, int) { return MakePixel(0, std::uint8_t(x % 256), 0); },
         720, 8);

    TAviSource plain(clip, false, 8);
    TAviSource squeezed(clip, true, 8);
    ASSERT_EQ(plain.Width(), 720);
    EXPECT_EQ(squeezed.Width(), 506);
    EXPECT_EQ(squeezed.Height(), 8);
    ASSERT_EQ(squeezed.FrameCount(), 3);
    std::vector<TBitmap32> wide = TakeFrames(plain);
    const std::vector<TBitmap32> narrow = TakeFrames(squeezed);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        // The matte is applied before the squeeze, so the alpha is squeezed with the colours.
        TBitmap32 expected = wide[std::size_t(n)];
        SqueezeBitmap(expected);
        ASSERT_EQ(expected.Width(), 506);
        const TBitmap32& got = narrow[std::size_t(n)];
        EXPECT_EQ(std::vector<Pixel32>(got.Bits(), got.Bits() + 506 * 8),
                  std::vector<Pixel32>(expected.Bits(), expected.Bits() + 506 * 8));
    }
}

// --- files without frames -------------------------------------------------------------------

TEST_F(ClipSourceTest, ClipsThatCannotBeDecodedGiveNoFrames)
{
    // An AVI whose codec tag no decoder knows.
    const QString unknown = Make("unknown.avi", 25, 5, {"-c:v", "mpeg4"}, Numbered());
    {
        QFile f(unknown);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        ASSERT_TRUE(bytes.contains("FMP4"));
        bytes.replace("FMP4", "ZZZZ");
        f.seek(0);
        f.write(bytes);
    }
    // A WAV sound under a clip's name: no video stream.
    const QString sound = Path("sound.avi");
    ASSERT_TRUE(Ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.5", "-f", "wav", sound}));
    const QString text = Path("text.mov");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a clip at all\n");
    }
    const QString empty = Path("empty.avi");
    {
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const QString& name : {unknown, sound, text, empty, Path("missing.avi"), dir_.path()}) {
        SCOPED_TRACE(qPrintable(name));
        TAviSource source(name, false, 8);
        EXPECT_EQ(source.FrameCount(), 0);
        EXPECT_EQ(source.Ring(), nullptr);
        EXPECT_TRUE(source.WaitFilled());
        TBitmap32 target(2, 2);
        target.Clear(0x12345678u);
        source.GetFrame(&target);
        EXPECT_EQ(target.PixelAt(1, 1), 0x12345678u);
    }
}

// --- damaged files ---------------------------------------------------------------------------

void Truncate(const QString& path, double keep)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(qint64(double(f.size()) * keep)));
}

void Scribble(const QString& path, double from, double to)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const qint64 a = qint64(double(f.size()) * from);
    const qint64 b = qint64(double(f.size()) * to);
    ASSERT_TRUE(f.seek(a));
    QByteArray junk(b - a, '\0');
    for (qsizetype i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 131 + 7) & 0xFF);
    f.write(junk);
}

TEST_F(ClipSourceTest, DamagedClipsPublishTheLastPictureAndNeverHang)
{
    struct Case {
        const char* name;
        QStringList codec;
        QStringList extra;
        std::function<void(const QString&)> damage;
        int count;         // FrameCount the damaged file gives
        bool cutShort;     // its pictures end before its claimed length
    };
    const Case cases[] = {
        // The AVI reader measures the cut file (0.8 s), the MOV keeps its
        // header's 1.6 s with pictures for half of it.
        {"cut.avi", kRawAvi, {}, [](const QString& p) { Truncate(p, 0.5); }, 20, false},
        {"cut.mov", H264Args(), {"-movflags", "+faststart"}, [](const QString& p) { Truncate(p, 0.8); }, 40, true},
        {"scribbled.mov", H264Args(), {"-movflags", "+faststart"},
         [](const QString& p) { Scribble(p, 0.7, 0.8); }, 40, false},
        {"scribbled_rle.mov", kAnimationRgb, {}, [](const QString& p) { Scribble(p, 0.6, 0.7); }, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = Make(QString::fromLatin1(c.name), 25, 40, c.codec, Numbered(), kW, kH, c.extra);
        c.damage(clip);
        TAviSource source(clip, false, 8);
        ASSERT_EQ(source.FrameCount(), c.count);
        // Every frame arrives, and the next pass starts with frame 0 again.
        const std::vector<TBitmap32> frames = TakeFrames(source, c.count + 3);
        ASSERT_EQ(frames.size(), std::size_t(c.count + 3));
        // The damage lies in the later part of each file.
        for (int n = 0; n < 5; ++n) {
            EXPECT_EQ(FrameNumber(frames[std::size_t(n)]), n) << n;
            if (n < 3) {
                EXPECT_EQ(FrameNumber(frames[std::size_t(c.count + n)]), n) << n;
            }
        }
        if (c.cutShort) {
            const int last = FrameNumber(frames[std::size_t(c.count - 1)]);
            EXPECT_GT(last, 5);
            EXPECT_LT(last, c.count - 1);
            for (int n = 0; n <= last; ++n)
                EXPECT_EQ(FrameNumber(frames[std::size_t(n)]), n) << n;
            for (int n = last; n < c.count; ++n)
                EXPECT_EQ(frames[std::size_t(n)].PixelAt(30, 30), frames[std::size_t(c.count - 1)].PixelAt(30, 30)) << n;
        }
    }
}

// --- the order while pictures convert side by side ----------------------------------------

// Rings of one entry (one converter thread), two and eight (as many
// converter threads as the ring and the processors allow): an entry handed
// to the next job before it was taken, a picture published out of turn, or
// a frame published twice or not at all, shows as a wrong number; the
// smallest rings leave the hand-over the least room.
constexpr int kOrderRingSizes[] = {1, 2, 8};

// Each picture's width, in decoding order, as the ffmpeg tool's own probe
// sees the clip's stream.
std::vector<int> DecodedWidths(const QString& clip)
{
    const ToolOutput probe = RunToEnd(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                                  "frame=width", "-of", "csv=p=0", clip});
    std::vector<int> widths;
    for (const QByteArray& line : probe.out.split('\n'))
        if (!line.trimmed().isEmpty())
            widths.push_back(line.trimmed().toInt());
    return widths;
}

TEST_F(ClipSourceTest, PicturesOfANewSizeMidStreamAreScaledToTheFirstAndKeepTheOrder)
{
    // Two MPEG-4 streams, 64 x 36 and then 96 x 54, joined byte for byte and
    // put in an AVI as they are: the header gives the first size, and the
    // decoder delivers pictures 10 to 19 at the second. No B-frames: with
    // them FFmpeg's MPEG-4 decoder drops the picture it holds back when the
    // size changes, and an AVI's pictures come out one position late.
    const QStringList m4v{"-c:v", "mpeg4", "-q:v", "2", "-g", "4", "-bf", "0", "-f", "m4v"};
    const QString first = Make("first.m4v", 25, 10, m4v, Numbered());
    const QString second = Make("second.m4v", 25, 10, m4v, Numbered(255, 96, 54, 10), 96, 54);
    const QString clip = Path("resized.avi");
    ASSERT_TRUE(Ffmpeg({"-v", "error", "-y", "-r", "25", "-i", "concat:" + first + "|" + second, "-c", "copy", clip}));
    std::vector<int> widths(10, kW);
    widths.resize(20, 96);
    ASSERT_EQ(DecodedWidths(clip), widths);

    for (const int ringSize : kOrderRingSizes) {
        SCOPED_TRACE(ringSize);
        TAviSource source(clip, false, ringSize);
        ASSERT_EQ(source.FrameCount(), 20);
        EXPECT_EQ(source.Width(), kW);
        EXPECT_EQ(source.Height(), kH);
        // Through the change, the end, and the change again on the next pass.
        const std::vector<TBitmap32> frames = TakeFrames(source, 20 + 20 + 2);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const TBitmap32& f = frames[i];
            ASSERT_EQ(f.Width(), kW);
            ASSERT_EQ(f.Height(), kH);
            EXPECT_EQ(FrameNumber(f), int(i % 20));
            // The whole picture, scaled: its red rows on top, its last band at the right.
            EXPECT_GT(PixelR(f.PixelAt(kW - 2, 2)), 200);
            EXPECT_LT(PixelG(f.PixelAt(kW - 2, 2)), 60);
        }
    }
}

TEST_F(ClipSourceTest, EveryConverterCountPublishesInOrder)
{
    // One converter, two, and the count the source sizes itself (0), for a
    // clip whose successive pictures convert side by side (H.264) and one
    // that the decoder thread converts before its next decode (QuickTime
    // Animation, whose decoder writes each picture into its previous one:
    // only the bands of the frame number change from one picture to the
    // next), which needs no converters whatever the count; and raw pictures
    // that take no time to decode and some to convert, so that converters
    // finish out of turn. A picture converted after the next decode wrote
    // into it, or an entry published out of turn, shows as a wrong number.
    struct Case {
        const char* name;
        QStringList codec;
        bool beforeNextDecode;
        int width, height;
    };
    const Case cases[] = {
        {"order_h264.mov", H264Args(), false, kW, kH},
        {"order_animation.mov", kAnimationArgb, true, kW, kH},
        {"order_raw.avi", kRawAvi, false, 640, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip =
            Make(QString::fromLatin1(c.name), 25, 30, c.codec, Numbered(255, c.width, c.height), c.width, c.height);
        for (const int ringSize : {1, 8}) {
            for (const int converters : {1, 2, 0}) {
                SCOPED_TRACE(testing::Message() << "ring " << ringSize << ", converters " << converters);
                TAviSource source(clip, false, ringSize, converters);
                ASSERT_EQ(source.FrameCount(), 30);
                EXPECT_EQ(source.ConvertsBeforeNextDecode(), c.beforeNextDecode);
                const std::vector<TBitmap32> frames = TakeFrames(source, 30 + 30 + 1);
                for (std::size_t i = 0; i < frames.size(); ++i)
                    ASSERT_EQ(FrameNumber(frames[i]), int(i % 30)) << i;
                const int limit = TAviSource::MaxConverterThreads(ringSize);
                if (c.beforeNextDecode) {
                    EXPECT_EQ(source.ConverterThreads(), 0);
                } else if (converters > 0) {
                    EXPECT_EQ(source.ConverterThreads(), std::min(converters, limit));
                } else {
                    EXPECT_GE(source.ConverterThreads(), 1);
                    EXPECT_LE(source.ConverterThreads(), limit);
                }
            }
        }
    }
}

TEST_F(ClipSourceTest, ConvertersNeverOutnumberTheProcessors)
{
    // The limit follows the processors this process may use, less the
    // decoder's, and the ring's size.
    const int processors = AvailableProcessors();
    EXPECT_EQ(TAviSource::MaxConverterThreads(1), 1);
    EXPECT_EQ(TAviSource::MaxConverterThreads(8), std::clamp(processors - 1, 1, 8));
    EXPECT_EQ(TAviSource::MaxConverterThreads(40), std::clamp(processors - 1, 1, TAviSource::kMaxConverterThreads));

    // Bound to one processor, no converter count gets past 1.
    cpu_set_t old;
    ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &old)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const QString clip = Make("bound.mov", 25, 10, H264Args(), Numbered());
    {
        TAviSource source(clip, false, 8, 4);
        const std::vector<TBitmap32> frames = TakeFrames(source);
        EXPECT_EQ(source.ConverterThreads(), 1);
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(FrameNumber(frames[i]), int(i)) << i;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
}

// The places where a PNG file starts inside a clip of PNG pictures: one for
// each picture, in the order they are stored.
std::vector<qsizetype> PngStarts(const QByteArray& bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    std::vector<qsizetype> starts;
    for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 1))
        starts.push_back(at);
    return starts;
}

TEST_F(ClipSourceTest, PicturesThatDoNotDecodeAreReplacedByTheLastGoodOneInOrder)
{
    // 20 PNG pictures in a MOV, damaged in the middle of the file: a few
    // bytes of a picture overwritten (the decoder refuses it, and the held
    // picture stands in for its position), or the file cut inside a picture
    // (the stream ends there, and the last good picture stays).
    struct Case {
        const char* what;
        std::function<void(QByteArray&, const std::vector<qsizetype>&)> damage;
        std::vector<int> shown;   // the picture each of the 20 frames shows
    };
    const auto spoil = [](std::vector<int> pictures) {
        return [pictures](QByteArray& bytes, const std::vector<qsizetype>& starts) {
            for (const int k : pictures)
                for (qsizetype i = 0; i < 4; ++i)
                    bytes[starts[std::size_t(k)] + i] = 'x';
        };
    };
    const Case cases[] = {
        {"pictures 6, 7 and 12 spoilt", spoil({6, 7, 12}),
         {0, 1, 2, 3, 4, 5, 5, 5, 8, 9, 10, 11, 11, 13, 14, 15, 16, 17, 18, 19}},
        {"picture 0 spoilt", spoil({0}),
         {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"cut inside picture 12",
         [](QByteArray& bytes, const std::vector<qsizetype>& starts) { bytes.truncate(starts[12] + 30); },
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 11, 11, 11, 11, 11, 11, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The index in front, so that a cut file still knows all 20 pictures.
        const QString clip = Make(QStringLiteral("damaged_png.mov"), 25, 20, kPngRgb, Numbered(), kW, kH,
                                  {"-movflags", "+faststart"});
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        const std::vector<qsizetype> starts = PngStarts(bytes);
        ASSERT_EQ(starts.size(), 20u);
        c.damage(bytes, starts);
        ASSERT_TRUE(f.resize(0));
        ASSERT_EQ(f.write(bytes), bytes.size());
        f.close();

        for (const int ringSize : kOrderRingSizes) {
            SCOPED_TRACE(ringSize);
            TAviSource source(clip, false, ringSize);
            ASSERT_EQ(source.FrameCount(), 20);
            // Every frame arrives, and the next pass starts at frame 0 again.
            const std::vector<TBitmap32> frames = TakeFrames(source, 20 + 20);
            ASSERT_EQ(frames.size(), 40u);
            for (std::size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(FrameNumber(frames[i]), c.shown[i % 20]) << "frame " << i;
        }
    }
}

// FFmpeg's own complaints about a damaged clip: lines of the log's
// pavrin.sources category, nothing written straight to standard error.
std::mutex gMessagesMutex;
std::vector<std::pair<std::string, QString>> gMessages;   // category, text

void KeepMessage(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    const std::lock_guard lock(gMessagesMutex);
    gMessages.emplace_back(context.category ? context.category : "", text);
}

TEST_F(ClipSourceTest, FfmpegMessagesGoToTheLog)
{
    const QString clip = Make(QStringLiteral("scribbled_log.mov"), 25, 40, H264Args(), Numbered(), kW, kH,
                              {"-movflags", "+faststart"});
    Scribble(clip, 0.3, 0.9);

    // Standard error into a file for as long as the clip is decoded.
    const QString errPath = Path(QStringLiteral("stderr.txt"));
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::fflush(stderr);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
    {
        TAviSource source(clip, false, 8);
        TakeFrames(source, source.FrameCount());
    }
    qInstallMessageHandler(previous);
    ::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    QFile raw(errPath);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(raw.readAll(), QByteArray()) << "written outside the log";
    const std::lock_guard lock(gMessagesMutex);
    const auto fromFfmpeg = std::count_if(gMessages.begin(), gMessages.end(), [](const auto& m) {
        return m.first == "pavrin.sources" && m.second.startsWith(QStringLiteral("ffmpeg "));
    });
    EXPECT_GT(fromFfmpeg, 0);
    for (const auto& m : gMessages)
        EXPECT_FALSE(m.second.contains(QLatin1Char('\n'))) << "one line each: " << qPrintable(m.second);
}

// How many times the test below decodes its clip with each setting: 50; 10
// under ThreadSanitizer, where each decode takes some ten times as long,
// unless PAVRIN_SOAK is set.
int SoundClipLoads()
{
#if defined(__SANITIZE_THREAD__)
    constexpr int kLoads = 10;
#else
    constexpr int kLoads = 50;
#endif
    return qEnvironmentVariableIsSet("PAVRIN_SOAK") ? 50 : kLoads;
}

// An H.264 clip with AAC sound decoded for a logo, 50 times with its frames
// kept in memory and 50 times without: FFmpeg says nothing about any packet
// (a corrupt packet, a NAL unit cut short, a picture missing), whichever way
// the decode ends its reading.
TEST_F(ClipSourceTest, AClipWithSoundDecodesForALogoWithoutAnFfmpegLineEitherWay)
{
    if (!fixtures::HaveEncoder(QStringLiteral("libx264")) || !fixtures::HaveEncoder(QStringLiteral("aac")))
        GTEST_SKIP() << "the ffmpeg tool has no libx264 or aac encoder";
    constexpr int kFrames = 25;
    QStringList codec = H264Args();
    codec << "-c:a" << "aac" << "-shortest";
    // Noise in its first pictures (the ones read again as the loader comes
    // round to the start): packets that each take several of the demuxer's
    // reads, so a read cut short leaves a packet cut short.
    const PixelOf numbered = Numbered(255, 320, 240);
    const PixelOf noise = [numbered](int frame, int x, int y) {
        if (frame >= 3)
            return numbered(frame, x, y);
        std::uint32_t h = std::uint32_t(frame * 7919 + y * 65537 + x) * 2654435761u;
        h ^= h >> 15;
        return MakePixel(std::uint8_t(h), std::uint8_t(h >> 8), std::uint8_t(h >> 16), 255);
    };
    const QString clip = Make("sound.mov", 25, kFrames, codec, noise, 320, 240,
                              {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"});
    const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
    const std::atomic<bool> stop{false};
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "LoadToMemory 1" : "LoadToMemory 0");
        {
            const std::lock_guard lock(gMessagesMutex);
            gMessages.clear();
        }
        for (int load = 0; load < SoundClipLoads(); ++load) {
            DecodeRequest request;
            request.fileName = clip;
            request.caption = QStringLiteral("Sound");
            request.all = all;
            const DecodeOutcome out = DecodeLogoFile(request, stop, {});
            ASSERT_EQ(out.result.status, LoadStatus::Decoded) << "load " << load;
            ASSERT_EQ(out.result.frameCount, kFrames) << "load " << load;
        }
        const std::lock_guard lock(gMessagesMutex);
        for (const auto& m : gMessages)
            EXPECT_FALSE(m.first == "pavrin.sources" && m.second.startsWith(QStringLiteral("ffmpeg")))
                << qPrintable(m.second);
    }
    qInstallMessageHandler(previous);
}

TEST_F(ClipSourceTest, FreeingTheSourceMidwayEndsTheLoader)
{
    const QString clip = Make("midway.mov", 25, 50, H264Args(), Numbered());
    for (int taken : {0, 1, 9}) {
        TAviSource source(clip, false, 8);
        ASSERT_EQ(source.FrameCount(), 50);
        if (taken > 0)
            TakeFrames(source, taken);
    }   // each destructor returns: the loader ended while the ring was full or filling
}

// --- colour matrix and range ---------------------------------------------------------------------

TEST_F(ClipSourceTest, ColourMatrixAndRangeComeFromTheClip)
{
    if (!fixtures::HaveEncoder(QStringLiteral("libx264")))
        GTEST_SKIP() << "needs libx264";
    struct Case {
        const char* name;
        const char* matrix;   // as ffmpeg names it
        const char* range;    // "tv" or "pc"
    };
    const Case cases[] = {
        {"bt601_tv.mov", "bt470bg", "tv"},
        {"bt709_tv.mov", "bt709", "tv"},
        {"bt709_pc.mov", "bt709", "pc"},
        {"bt601_pc.mov", "bt470bg", "pc"},
    };
    const Pixel32 colour = MakePixel(200, 60, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString vf = QStringLiteral("scale=out_color_matrix=%1:out_range=%2,format=yuv444p")
                               .arg(QLatin1String(c.matrix == QLatin1String("bt470bg") ? "bt601" : "bt709"),
                                    QLatin1String(c.range));
        const QString clip = Make(QString::fromLatin1(c.name), 25, 3, {"-c:v", "libx264", "-qp", "0"},
                                  Solid([colour](int) { return colour; }), kW, kH,
                                  {"-vf", vf, "-colorspace", c.matrix, "-color_range", c.range});
        TAviSource source(clip, false, 8);
        ASSERT_EQ(source.FrameCount(), 3);
        const std::vector<TBitmap32> frames = TakeFrames(source);
        const Pixel32 got = frames[1].PixelAt(30, 20);
        EXPECT_NEAR(PixelR(got), PixelR(colour), 3);
        EXPECT_NEAR(PixelG(got), PixelG(colour), 3);
        EXPECT_NEAR(PixelB(got), PixelB(colour), 3);
        EXPECT_EQ(PixelA(got), 255);
    }
}

}   // namespace
