// ClipDecoder::OpenBuffer, the clip read from memory: the same stream,
// pictures and rewinds as Open gives for the same bytes in a file (also for
// a file cut short and one whose rewind has to open it again), a stop that
// applies to reads from memory too, and bytes that are no clip, or a list
// naming other files, give no decoder and a reason. The clips are made by
// the test with the ffmpeg tool.

#include "sources/ClipConverter.h"
#include "sources/ClipDecoder.h"
#include "support/ClipFixtures.h"
#include "support/PictureFixtures.h"
#include "support/SessionDevices.h"
#include "support/SoundFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using fixtures::ClipOptions;
using fixtures::ReadFile;

// The held picture as B, G, R, A at the stream's size; empty when none is held.
TBitmap32 Shown(const ClipDecoder& clip, ClipConverter& converter)
{
    const ClipPicture picture = clip.Picture();
    if (picture.Empty())
        return {};
    TBitmap32 b(clip.Width(), clip.Height());
    EXPECT_TRUE(converter.Convert(picture, b, false, clip.HasAlpha()));
    return b;
}

bool SamePixels(const TBitmap32& a, const TBitmap32& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height()
        && std::equal(a.Bits(), a.Bits() + a.ByteSize() / sizeof(Pixel32), b.Bits());
}

class ClipBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!session::Require(fixtures::HaveFfmpeg(), "the ffmpeg tool, which makes the clips"))
            GTEST_SKIP();
        ASSERT_TRUE(dir_.isValid());
    }

    QString Make(const QString& name, const ClipOptions& options)
    {
        const QString path = dir_.filePath(name);
        QString error;
        EXPECT_TRUE(fixtures::MakeClip(path, options, &error)) << qPrintable(error);
        return path;
    }

    QTemporaryDir dir_;
};

struct SameCase {
    const char* what;
    const char* file;
    ClipOptions options;
    bool cut = false;   // only the first half of the file
};

TEST_F(ClipBufferTest, MemoryGivesTheSamePicturesAsTheFile)
{
    const SameCase cases[] = {
        {"MPEG-4 with B-frames in AVI, 30 fps", "mpeg4.avi",
         {64, 48, 30, 8, 0, {"-c:v", "mpeg4", "-q:v", "3", "-g", "4", "-bf", "2"}}},
        // Larger than libavformat's read buffer: the demuxer seeks to its
        // index at the end and back.
        {"QuickTime Animation with alpha in MOV, its index at the end", "qtrle.mov",
         {64, 48, 25, 10, 0, {"-c:v", "qtrle", "-pix_fmt", "argb"}}},
        {"ProRes 4444 in MOV", "prores.mov",
         {32, 24, 25, 3, 0, {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}}},
        {"MPEG-2 in a transport stream: its length is read near its end", "mpeg2.ts",
         {32, 24, 25, 6, 0, {"-c:v", "mpeg2video", "-q:v", "3", "-g", "3"}}},
        {"multipart JPEG: it cannot seek, a rewind opens it again", "mjpeg.mpjpeg",
         {32, 24, 25, 4, 0, {"-c:v", "mjpeg", "-q:v", "3", "-f", "mpjpeg"}}},
        {"raw AVI cut in half: the pictures that are there", "raw-cut.avi",
         {64, 48, 25, 12, 0, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}}, true},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(c.what);
        QString path = Make(QString::fromLatin1(c.file), c.options);
        QByteArray bytes = ReadFile(path);
        ASSERT_FALSE(bytes.isEmpty());
        if (c.cut) {
            bytes.truncate(bytes.size() / 2);
            path += QStringLiteral(".cut");
            ASSERT_TRUE(fixtures::WriteFile(path, bytes));
        }
        QString fileError, memoryError;
        const auto file = ClipDecoder::Open(path, &fileError);
        const auto memory = ClipDecoder::OpenBuffer(bytes, QStringLiteral("in memory"), &memoryError);
        ASSERT_TRUE(file) << qPrintable(fileError);
        ASSERT_TRUE(memory) << qPrintable(memoryError);
        EXPECT_EQ(memory->Path(), QStringLiteral("in memory"));
        EXPECT_EQ(memory->Width(), c.options.width);
        EXPECT_EQ(memory->Height(), c.options.height);
        EXPECT_EQ(memory->Width(), file->Width());
        EXPECT_EQ(memory->Height(), file->Height());
        EXPECT_EQ(memory->HasAlpha(), file->HasAlpha());
        EXPECT_EQ(memory->Duration().ticks, file->Duration().ticks);
        EXPECT_EQ(memory->Duration().num, file->Duration().num);
        EXPECT_EQ(memory->Duration().den, file->Duration().den);
        EXPECT_EQ(memory->FrameRate().num, file->FrameRate().num);
        EXPECT_EQ(memory->FrameRate().den, file->FrameRate().den);

        ClipConverter fileConverter(path), memoryConverter(memory->Path());
        // Every position and two past the end, then back to the start and
        // the first positions again.
        std::vector<std::int64_t> positions;
        for (int k = 0; k < c.options.frames + 2; ++k)
            positions.push_back(k);
        const std::size_t rewindAt = positions.size();
        for (int k = 0; k < 3; ++k)
            positions.push_back(k);
        std::vector<TBitmap32> first;
        int shown = 0;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "position " << positions[i] << (i >= rewindAt ? " after the rewind" : ""));
            if (i == rewindAt) {
                ASSERT_TRUE(file->Rewind());
                ASSERT_TRUE(memory->Rewind());
                EXPECT_TRUE(memory->Picture().Empty());
            }
            file->Advance(positions[i]);
            memory->Advance(positions[i]);
            const TBitmap32 a = Shown(*file, fileConverter);
            const TBitmap32 b = Shown(*memory, memoryConverter);
            ASSERT_FALSE(a.Empty());
            ASSERT_FALSE(b.Empty());
            EXPECT_TRUE(SamePixels(a, b));
            if (i < rewindAt) {
                shown += first.empty() || !SamePixels(first.back(), b);
                first.push_back(b);
            } else {
                EXPECT_TRUE(SamePixels(first[std::size_t(positions[i])], b)) << "the rewind starts again";
            }
        }
        // Pictures that change, not one held from the start.
        EXPECT_GE(shown, 3);
    }
}

// The pictures a decoder hands out refer to buffers of the decoder's own
// pool (H.264's are not libavcodec's): they stay valid, with the same
// pixels, after the decoder is gone and another one has decoded meanwhile.
TEST_F(ClipBufferTest, PicturesOutliveTheirDecoder)
{
    if (!fixtures::HaveEncoder(QStringLiteral("libx264")))
        GTEST_SKIP() << "the ffmpeg tool has no libx264";
    const QString path = Make(QStringLiteral("h264.mov"),
                              {64, 48, 25, 12, 0,
                               {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-qp", "6", "-g", "5", "-bf", "2"}});
    QString error;
    std::vector<ClipPicture> held;
    std::vector<TBitmap32> shown;
    {
        const auto clip = ClipDecoder::Open(path, &error);
        ASSERT_TRUE(clip) << qPrintable(error);
        ClipConverter converter(path);
        for (int k = 0; k < 12; ++k) {
            clip->Advance(k);
            held.push_back(clip->Picture());
            shown.push_back(Shown(*clip, converter));
            ASSERT_FALSE(shown.back().Empty()) << "position " << k;
        }
    }
    {
        // Another decoder of the same size, which would be handed any
        // memory given back too early.
        const auto other = ClipDecoder::Open(path, &error);
        ASSERT_TRUE(other) << qPrintable(error);
        for (int k = 0; k < 12; ++k)
            other->Advance(k);
    }
    ClipConverter converter(path);
    for (int k = 0; k < 12; ++k) {
        TBitmap32 now(64, 48);
        ASSERT_TRUE(converter.Convert(held[std::size_t(k)], now, false, false)) << "position " << k;
        EXPECT_TRUE(SamePixels(now, shown[std::size_t(k)])) << "position " << k;
    }
}

TEST_F(ClipBufferTest, AStopEndsReadingFromMemory)
{
    // Its rewind has to read the clip again, which the stop refuses at the
    // first read, from memory as from the file: the held picture stays, and
    // the log gives the stop as the reason.
    const QString path = Make(QStringLiteral("stop.mpjpeg"), {32, 24, 25, 4, 0, {"-c:v", "mjpeg", "-f", "mpjpeg"}});
    QString error;
    const auto file = ClipDecoder::Open(path, &error);
    const auto memory = ClipDecoder::OpenBuffer(ReadFile(path), QStringLiteral("stop"), &error);
    ASSERT_TRUE(file && memory) << qPrintable(error);
    QStringList reasons;
    for (ClipDecoder* clip : {file.get(), memory.get()}) {
        clip->Advance(1);
        ASSERT_FALSE(clip->Picture().Empty());
        clip->SetInterrupt([] { return true; });
        const sound::LogCapture log("pavrin.sources");
        EXPECT_FALSE(clip->Rewind());
        EXPECT_FALSE(clip->Picture().Empty());
        for (const QString& line : log.Lines())
            if (line.contains(QStringLiteral("cannot go back to its start:")))
                reasons << line.section(QStringLiteral("start:"), 1);
    }
    ASSERT_EQ(reasons.size(), 2);
    EXPECT_EQ(reasons[1], reasons[0]);
}

TEST_F(ClipBufferTest, BytesThatAreNoClipGiveNoDecoderAndAReason)
{
    const QByteArray mov = ReadFile(Make(QStringLiteral("whole.mov"), {32, 24, 25, 4, 0, {"-c:v", "qtrle"}}));
    ASSERT_GT(mov.size(), 100);
    QByteArray garbage(4096, '\0');
    std::mt19937 random(7);
    for (char& c : garbage)
        c = char(random());
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"nothing", QByteArray()},
        {"random bytes", garbage},
        {"text", QByteArray("not a clip at all\n")},
        {"a MOV cut before its index", mov.left(mov.size() / 2)},
        {"the first bytes of a MOV", mov.left(12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_FALSE(ClipDecoder::OpenBuffer(c.bytes, QStringLiteral("bad"), &error));
        EXPECT_FALSE(error.isEmpty());
        // As the same bytes in a file.
        const QString path = dir_.filePath(QStringLiteral("bad.mov"));
        ASSERT_TRUE(fixtures::WriteFile(path, c.bytes));
        QString fileError;
        EXPECT_FALSE(ClipDecoder::Open(path, &fileError));
        EXPECT_EQ(error, fileError);
    }
}

TEST_F(ClipBufferTest, AListOfOtherFilesInMemoryIsRefused)
{
    // Each list names a clip on disk and opens as a file; in memory it
    // would read that file (or a URL) behind the caller's back.
    const QString part = Make(QStringLiteral("part.ts"), {32, 24, 25, 4, 0, {"-c:v", "mpeg2video"}});
    const QByteArray dir = QFile::encodeName(dir_.path());
    const struct {
        const char* format;
        const char* file;
        QByteArray bytes;
    } cases[] = {
        {"hls", "list.m3u8",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + QFile::encodeName(part) + "\n#EXT-X-ENDLIST\n"},
        {"dash", "list.mpd",
         "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
         "mediaPresentationDuration=\"PT0.16S\" minBufferTime=\"PT1S\" "
         "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n<BaseURL>file:" + dir + "/</BaseURL>\n"
         "<Period><AdaptationSet mimeType=\"video/mp2t\"><Representation id=\"1\" bandwidth=\"1000\">"
         "<BaseURL>part.ts</BaseURL></Representation></AdaptationSet></Period></MPD>\n"},
        {"concat", "list.ffconcat", "ffconcat version 1.0\nfile part.ts\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        if (!av_find_input_format(c.format)) {
            std::printf("this libavformat has no %s demuxer; not checked\n", c.format);
            continue;
        }
        const QString path = dir_.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(fixtures::WriteFile(path, c.bytes));
        QString error;
        EXPECT_TRUE(ClipDecoder::Open(path, &error)) << qPrintable(error);
        EXPECT_FALSE(ClipDecoder::OpenBuffer(c.bytes, QStringLiteral("list"), &error));
        EXPECT_TRUE(error.contains(QStringLiteral("(%1)").arg(QString::fromLatin1(c.format)))) << qPrintable(error);
    }
}

}   // namespace
