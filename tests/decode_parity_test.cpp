// Decode parity: every frame that pavrin-frames --out writes equals the
// ffmpeg tool's own B, G, R, A decode of the same frame, in order and in
// number, for image sequences (PNG, run-length TGA) and clips (QuickTime
// Animation, H.264, ProRes 4444) with alpha of their own, and for a clip
// whose alpha comes from its matte clip. Where the program follows a rule of
// its own that the ffmpeg tool does not have, the case tells the ffmpeg tool
// that rule, and the comparison stays exact. The fixtures are made here by
// the ffmpeg tool from its test sources, with an alpha that differs from
// pixel to pixel and from frame to frame (0 to 255, colours under alpha 0
// too), so that a premultiplied or dropped alpha, a frame out of order or a
// colour matrix not taken from the clip shows.

#include "support/ClipFixtures.h"
#include "support/SessionDevices.h"
#include "support/ToolOutput.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// QImage::Format_ARGB32 holds 0xAARRGGBB words: B, G, R, A in memory here,
// as ffmpeg's bgra.
static_assert(std::endian::native == std::endian::little);

const QString kTool = QStringLiteral(PAVRIN_BIN_DIR "/pavrin-frames");

constexpr int kW = 160;
constexpr int kH = 90;
constexpr int kFrames = 12;   // 0.48 s at 25 fps

// Alphas that move from frame to frame: one that differs from pixel to
// pixel, and one in blocks of 16 x 8 pixels, so that a run-length encoder
// finds runs.
const QString kRampAlpha = QStringLiteral("mod(3*X+2*Y+20*N,256)");
const QString kBlockAlpha = QStringLiteral("mod(40*trunc(X/16)+70*trunc(Y/8)+20*N,256)");

// The ffmpeg tool's test picture at 25 fps, with the alpha given.
QStringList Source(const QString& alpha = kRampAlpha, int width = kW, int height = kH)
{
    return {"-f", "lavfi", "-i",
            QStringLiteral("testsrc2=size=%1x%2:rate=25:duration=0.48,format=rgba,"
                           "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='%3'")
                .arg(width)
                .arg(height)
                .arg(alpha)};
}

// A still picture with an alpha of its own and, moving over its rows 30 to
// 53, a smaller test picture whose alpha moves: from one picture to the next
// only those rows change, so a QuickTime Animation clip of it stores just
// them and its decoder writes them into the previous picture.
QStringList PartlyChangingSource()
{
    const QString alpha = QStringLiteral("geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='%1'");
    return {"-f", "lavfi", "-i",
            QStringLiteral("color=c=0x336699:size=%1x%2:rate=25:duration=0.48,format=rgba,%3[still];"
                           "testsrc2=size=40x24:rate=25:duration=0.48,format=rgba,%4[moving];"
                           "[still][moving]overlay=x='mod(n*9,120)':y=30:eval=frame:format=rgb,format=rgba[out0]")
                .arg(kW)
                .arg(kH)
                .arg(alpha.arg(QStringLiteral("mod(3*X+2*Y,256)")), alpha.arg(kRampAlpha))};
}

// The sizes of the clip's packets, in order.
std::vector<int> PacketSizes(const QString& file)
{
    const ToolOutput r = RunToEnd(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                      "packet=size", "-of", "csv=p=0", file});
    std::vector<int> sizes;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.trimmed().isEmpty())
            sizes.push_back(line.trimmed().toInt());
    return sizes;
}

// Labels the pictures' colour matrix, primaries and transfer BT.709 (the
// scale filter before it converts them with that matrix).
const QString kBt709 = QStringLiteral("setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709");

// The ffmpeg tool's decode of input as bgra, with the output options given:
// one md5 (hex) a frame, from its framemd5 muxer.
std::vector<QByteArray> FfmpegMd5s(const QString& input, const QStringList& options)
{
    const ToolOutput r = RunToEnd(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-i", input} + options
                                                        + QStringList{"-pix_fmt", "bgra", "-f", "framemd5", "-"});
    EXPECT_EQ(r.code, 0) << r.err.constData();
    std::vector<QByteArray> md5s;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            md5s.push_back(line.split(',').last().trimmed());
    return md5s;
}

// The same decode as raw frames of width x height pixels.
std::vector<QByteArray> FfmpegFrames(const QString& input, const QStringList& options, int width, int height)
{
    const ToolOutput r = RunToEnd(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-i", input} + options
                                                        + QStringList{"-pix_fmt", "bgra", "-f", "rawvideo", "-"});
    EXPECT_EQ(r.code, 0) << r.err.constData();
    const qsizetype size = qsizetype(width) * height * 4;
    std::vector<QByteArray> frames;
    for (qsizetype at = 0; size > 0 && at + size <= r.out.size(); at += size)
        frames.push_back(r.out.mid(at, size));
    EXPECT_EQ(r.out.size() % (size > 0 ? size : 1), 0);
    return frames;
}

QByteArray Md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// What pavrin-frames wrote: each frame as B, G, R, A rows, top row first.
struct Written {
    int width = 0, height = 0;
    std::vector<QByteArray> frames;
};

// Runs pavrin-frames --ring ringSize --out dir file and reads back the
// frames it wrote (frame00000.png, ...), each as Format_ARGB32: the tool
// saves each picture's B, G, R, A words as a Format_ARGB32 image (straight
// alpha, as TBitmap32 keeps it), which PNG stores as it is, so the bytes
// come back as they were.
Written WriteFrames(const QString& file, int ringSize, const QString& dir)
{
    Written w;
    const ToolOutput tool = RunToEnd(kTool, {"--ring", QString::number(ringSize), "--out", dir, file},
                                     {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(tool.code, 0) << tool.out.constData() << tool.err.constData();
    if (tool.code != 0)
        return w;
    const QStringList names = QDir(dir).entryList({QStringLiteral("frame*.png")}, QDir::Files, QDir::Name);
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], QStringLiteral("frame%1.png").arg(i, 5, 10, QLatin1Char('0')));
        const QImage image = QImage(QDir(dir).filePath(names[i])).convertToFormat(QImage::Format_ARGB32);
        EXPECT_FALSE(image.isNull()) << qPrintable(names[i]);
        if (i == 0) {
            w.width = image.width();
            w.height = image.height();
        }
        QByteArray bytes;
        for (int y = 0; y < image.height(); ++y)
            bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(image.width()) * 4);
        w.frames.push_back(bytes);
    }
    return w;
}

// The first frame and pixel where ours differ from theirs, in words.
std::string FirstDifference(const Written& ours, const std::vector<QByteArray>& theirs)
{
    const auto pixel = [](const QByteArray& f, qsizetype at) {
        return QStringLiteral("B,G,R,A %1,%2,%3,%4")
            .arg(std::uint8_t(f[at]))
            .arg(std::uint8_t(f[at + 1]))
            .arg(std::uint8_t(f[at + 2]))
            .arg(std::uint8_t(f[at + 3]));
    };
    for (std::size_t n = 0; n < ours.frames.size() && n < theirs.size(); ++n) {
        const QByteArray& a = ours.frames[n];
        const QByteArray& b = theirs[n];
        if (a == b)
            continue;
        if (a.size() != b.size())
            return QStringLiteral("frame %1: ours has %2 bytes, ffmpeg's %3").arg(n).arg(a.size()).arg(b.size()).toStdString();
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) {
                const qsizetype at = i / 4 * 4;
                const qsizetype p = at / 4;
                return QStringLiteral("frame %1 first differs at pixel (%2, %3): ours %4, ffmpeg's %5")
                    .arg(n)
                    .arg(p % ours.width)
                    .arg(p / ours.width)
                    .arg(pixel(a, at), pixel(b, at))
                    .toStdString();
            }
    }
    return QStringLiteral("%1 frames of ours, %2 of ffmpeg's").arg(ours.frames.size()).arg(theirs.size()).toStdString();
}

// The stream's pixel format and colour matrix as the ffmpeg tool's probe
// sees them: "yuv420p,bt709".
QString Probe(const QString& file)
{
    const ToolOutput r = RunToEnd(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                      "stream=pix_fmt,color_space", "-of", "csv=p=0", file});
    return QString::fromLatin1(r.out).trimmed();
}

class DecodeParityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!session::Require(fixtures::HaveFfmpeg(), "the ffmpeg tool, which makes and decodes the fixtures"))
            GTEST_SKIP();
        ASSERT_TRUE(dir_.isValid());
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // Runs the ffmpeg tool to make a fixture: input, then output arguments.
    void Make(const QStringList& input, const QStringList& output) const
    {
        const ToolOutput r = RunToEnd(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + input + output);
        ASSERT_EQ(r.code, 0) << qPrintable(output.join(' ')) << "\n" << r.err.constData();
    }

    QTemporaryDir dir_;
};

TEST_F(DecodeParityTest, EveryWrittenFrameIsFfmpegsOwnDecodeInOrder)
{
    struct Case {
        const char* name;
        QStringList input;      // the fixture's source
        QStringList make;       // ffmpeg's output arguments, the file's name last
        const char* file;       // given to pavrin-frames
        const char* decoded;    // given to ffmpeg -i
        const char* probed;     // the pixel format and matrix the fixture must have
        QStringList rule;       // output options that tell ffmpeg a rule of the program's
    };
    QDir(dir_.path()).mkdir(QStringLiteral("png"));
    QDir(dir_.path()).mkdir(QStringLiteral("tga"));
    const Case cases[] = {
        {"PNG sequence, RGBA", Source(), {"-pix_fmt", "rgba", "-start_number", "0", "-f", "image2", Path("png/f%04d.png")},
         "png/f0000.png", "png/f%04d.png", "rgba,unknown", {}},
        // The targa encoder's default is run-length where that is shorter
        // than the raw pixels (checked below).
        {"TGA sequence, 32-bit run-length", Source(kBlockAlpha),
         {"-c:v", "targa", "-pix_fmt", "bgra", "-start_number", "0", "-f", "image2", Path("tga/f%04d.tga")},
         "tga/f0000.tga", "tga/f%04d.tga", "bgra,unknown", {}},
        {"QuickTime Animation, ARGB", Source(), {"-c:v", "qtrle", "-pix_fmt", "argb", Path("animation.mov")},
         "animation.mov", "animation.mov", "argb,unknown", {}},
        // Each picture decoded into the previous one (checked below).
        {"QuickTime Animation, ARGB, changing in part", PartlyChangingSource(),
         {"-c:v", "qtrle", "-pix_fmt", "argb", Path("animation_part.mov")},
         "animation_part.mov", "animation_part.mov", "argb,unknown", {}},
        {"H.264 4:2:0, BT.709", Source(),
         {"-vf", "scale=out_color_matrix=bt709," + kBt709, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace",
          "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", Path("h264.mov")},
         "h264.mov", "h264.mov", "yuv420p,bt709", {}},
        // prores_ks takes 10-bit pictures; the decoder gives 12 bits. It tags
        // the file with the pictures' own colour matrix, hence setparams.
        {"ProRes 4444 with alpha, BT.709", Source(),
         {"-vf", "scale=out_color_matrix=bt709,format=yuva444p10le," + kBt709, "-c:v", "prores_ks", "-profile:v", "4444",
          Path("prores.mov")},
         "prores.mov", "prores.mov", "yuva444p12le,bt709", {}},
        // The converter filters with libswscale's bilinear filter, the ffmpeg
        // tool by default with its bicubic one. The two give the same bytes
        // wherever libswscale does not interpolate chroma between rows
        // (4:4:4, 4:2:2, and 8-bit 4:2:0, which its unscaled converter
        // takes); where it does, as for 10-bit 4:2:0, ffmpeg is told the
        // filter.
        {"H.264 10-bit 4:2:0, BT.709", Source(),
         {"-vf", "scale=out_color_matrix=bt709," + kBt709, "-c:v", "libx264", "-pix_fmt", "yuv420p10le", "-colorspace",
          "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", Path("h264_10bit.mov")},
         "h264_10bit.mov", "h264_10bit.mov", "yuv420p10le,bt709", {"-sws_flags", "bilinear"}},
        // A picture without a colour matrix is BT.709 above 576 rows (and
        // BT.601 up to 576); the ffmpeg tool takes BT.601 at any size, so it
        // is told the matrix.
        {"H.264 4:2:0 of 578 rows, untagged", Source(kRampAlpha, kW, 578),
         {"-c:v", "libx264", "-pix_fmt", "yuv420p", Path("tall.mov")},
         "tall.mov", "tall.mov", "yuv420p,unknown", {"-vf", "setparams=colorspace=bt709"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Make(c.input, c.make));
        EXPECT_EQ(Probe(Path(c.file)), QLatin1String(c.probed));
        const std::vector<QByteArray> theirs = FfmpegMd5s(Path(c.decoded), c.rule);
        ASSERT_EQ(theirs.size(), std::size_t(kFrames));
        for (const int ringSize : {1, 8}) {
            SCOPED_TRACE(ringSize);
            const QString out = Path(QStringLiteral("out_%1_%2").arg(c.file).arg(ringSize).replace('/', '_'));
            const Written ours = WriteFrames(Path(c.file), ringSize, out);
            EXPECT_EQ(ours.frames.size(), theirs.size());
            std::vector<QByteArray> md5s;
            for (const QByteArray& f : ours.frames)
                md5s.push_back(Md5(f));
            if (md5s != theirs)
                ADD_FAILURE() << FirstDifference(ours, FfmpegFrames(Path(c.decoded), c.rule, ours.width, ours.height));
        }
    }
    // After the first picture, the animation stores only the rows that change.
    const std::vector<int> packets = PacketSizes(Path("animation_part.mov"));
    ASSERT_EQ(packets.size(), std::size_t(kFrames));
    for (std::size_t n = 1; n < packets.size(); ++n)
        EXPECT_LT(packets[n] * 2, packets[0]) << n;
    // The TGA files are run-length (image type 10), 32 bits with 8 of alpha.
    QFile tga(Path("tga/f0005.tga"));
    ASSERT_TRUE(tga.open(QIODevice::ReadOnly));
    const QByteArray header = tga.read(18);
    ASSERT_EQ(header.size(), 18);
    EXPECT_EQ(header[2], 10);
    EXPECT_EQ(header[16], 32);
    EXPECT_EQ(header[17] & 0x0F, 8);
}

TEST_F(DecodeParityTest, AMatteClipGivesItsGreenAsAlphaToTheClipsOwnColours)
{
    // H.264 without alpha, and beside it a matte of another picture, also
    // H.264 with B-frames, so that both decoders reorder. The matte has no
    // colour matrix of its own: BT.601 at this size, on both sides.
    ASSERT_NO_FATAL_FAILURE(Make(Source(), {"-vf", "scale=out_color_matrix=bt709," + kBt709, "-c:v", "libx264",
                                            "-pix_fmt", "yuv420p", "-colorspace", "bt709", Path("clip.mov")}));
    ASSERT_NO_FATAL_FAILURE(Make({"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1x%2:rate=25:duration=0.48").arg(kW).arg(kH)},
                                 {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2", Path("clip.matte.mov")}));
    const std::vector<QByteArray> clip = FfmpegFrames(Path("clip.mov"), {}, kW, kH);
    const std::vector<QByteArray> matte = FfmpegFrames(Path("clip.matte.mov"), {}, kW, kH);
    ASSERT_EQ(clip.size(), std::size_t(kFrames));
    ASSERT_EQ(matte.size(), std::size_t(kFrames));
    std::vector<QByteArray> expected = clip;
    for (std::size_t n = 0; n < expected.size(); ++n)
        for (qsizetype i = 0; i < expected[n].size(); i += 4)
            expected[n][i + 3] = matte[n][i + 1];

    for (const int ringSize : {1, 8}) {
        SCOPED_TRACE(ringSize);
        const Written ours = WriteFrames(Path("clip.mov"), ringSize, Path(QStringLiteral("out_matte_%1").arg(ringSize)));
        EXPECT_EQ(ours.frames.size(), expected.size());
        if (ours.frames != expected)
            ADD_FAILURE() << FirstDifference(ours, expected);
    }
}

}   // namespace
