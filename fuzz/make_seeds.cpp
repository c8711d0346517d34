// pavrin-make-seeds DIR: writes the fuzzers' seed corpus, small files of
// every layout the picture readers know, one folder per format (DIR/png,
// DIR/tga, ...), DIR/load with the same files behind the format byte
// that the load-graphic target reads first, and DIR/clip with tiny clips
// of the codecs and containers the clip decoder meets, made with the ffmpeg
// tool. A clip whose encoder this ffmpeg lacks (libx264) is left out with a
// note; any other failure fails the run.

#include "support/ClipFixtures.h"
#include "support/PictureFixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include <QDir>
#include <QTemporaryDir>

#include <tiffio.h>

using namespace fixtures;

namespace {

struct ClipSeed {
    const char* file;
    const char* encoder;   // as `ffmpeg -encoders` names it
    ClipOptions options;
};

// An AVI with its second video packet damaged in the middle of its data
// (the chunk's header kept, so the demuxer still finds the packets).
QByteArray DamageSecondPacket(QByteArray avi)
{
    qsizetype at = avi.indexOf("movi");
    for (int n = 0; n < 2 && at >= 0; ++n)
        at = avi.indexOf("00dc", at + 4);
    if (at < 0 || at + 8 > avi.size())
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(avi.constData() + at + 4);
    const qsizetype length = qsizetype(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
    if (length < 4 || at + 8 + length > avi.size())
        return {};
    for (qsizetype i = length / 4; i < length / 4 + std::min<qsizetype>(16, length / 2); ++i)
        avi[at + 8 + i] = char(avi[at + 8 + i] ^ 0x5A);
    return avi;
}

// An MPEG-4 stream whose visual object header gives colour labels: range,
// primaries 1, transfer 1 and the matrix 213, a number no enumeration
// of FFmpeg's has, which its decoder copies into every picture.
QByteArray WithColourLabels(const QByteArray& m4v)
{
    const qsizetype header = m4v.indexOf(QByteArray("\x00\x00\x01\xB5", 4));
    const qsizetype next = header < 0 ? -1 : m4v.indexOf(QByteArray("\x00\x00\x01", 3), header + 4);
    if (next < 0)
        return {};
    // Identifier, version 1, priority 1; video; signal type: format 5,
    // studio range, colour description 1, 1, 213; stuffing to the byte.
    const QByteArray labels("\x89\x1D\x40\x40\x75\x5F", 6);
    return m4v.left(header + 4) + labels + m4v.mid(next);
}

// Writes DIR/clip; the number of seeds, or -1 (with the reason on standard
// error) when one that this ffmpeg can make could not be made.
int WriteClipSeeds(const QString& root)
{
    if (!HaveFfmpeg()) {
        std::fprintf(stderr, "pavrin-make-seeds: the ffmpeg tool is needed for the clip seeds\n");
        return -1;
    }
    const QString folder = root + QStringLiteral("/clip");
    QDir().mkpath(folder);
    const ClipSeed seeds[] = {
        {"qtrle-argb.mov", "qtrle", {32, 24, 25, 3, 0, {"-c:v", "qtrle", "-pix_fmt", "argb"}}},
        {"mpeg4-bframes.avi", "mpeg4", {32, 24, 30, 6, 0, {"-c:v", "mpeg4", "-q:v", "4", "-g", "4", "-bf", "2"}}},
        {"h264.mov", "libx264", {32, 24, 24, 6, 0, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "4", "-bf", "2"}}},
        {"prores-4444.mov", "prores_ks", {32, 24, 25, 2, 0, {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}}},
        {"raw-bgr24.avi", "rawvideo", {16, 12, 25, 3, 0, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}}},
        {"ffv1-bgra.avi", "ffv1", {32, 24, 25, 3, 0, {"-c:v", "ffv1", "-pix_fmt", "bgra"}}},
        {"png-rgba.mov", "png", {16, 12, 25, 2, 0, {"-c:v", "png", "-pix_fmt", "rgba"}}},
        {"mpeg2.ts", "mpeg2video", {32, 24, 25, 4, 0, {"-c:v", "mpeg2video", "-q:v", "4", "-g", "3"}}},
        // It cannot seek: a rewind opens it again.
        {"mjpeg.mpjpeg", "mjpeg", {16, 12, 25, 3, 0, {"-c:v", "mjpeg", "-f", "mpjpeg"}}},
    };
    int written = 0;
    for (const ClipSeed& seed : seeds) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(seed.file);
        if (!HaveEncoder(QLatin1String(seed.encoder))) {
            std::printf("pavrin-make-seeds: this ffmpeg has no %s encoder; %s left out\n", seed.encoder, seed.file);
            continue;
        }
        QString error;
        if (!MakeClip(path, seed.options, &error)) {
            std::fprintf(stderr, "pavrin-make-seeds: %s: %s\n", seed.file, qPrintable(error));
            return -1;
        }
        ++written;
    }

    // The picture size changes mid-stream: two MPEG-4 streams, 32 x 24 and
    // 64 x 48, joined byte for byte, the first header giving the size; the
    // first also with colour labels of its own.
    const QStringList m4v{"-c:v", "mpeg4", "-q:v", "4", "-g", "3", "-bf", "1", "-f", "m4v"};
    const QTemporaryDir parts;
    QString error;
    if (!parts.isValid() || !MakeClip(parts.filePath(QStringLiteral("1.m4v")), {32, 24, 25, 3, 0, m4v}, &error)
        || !MakeClip(parts.filePath(QStringLiteral("2.m4v")), {64, 48, 25, 3, 3, m4v}, &error)) {
        std::fprintf(stderr, "pavrin-make-seeds: size-change.m4v: %s\n", qPrintable(error));
        return -1;
    }
    const QByteArray first = ReadFile(parts.filePath(QStringLiteral("1.m4v")));
    const QByteArray joined = first + ReadFile(parts.filePath(QStringLiteral("2.m4v")));
    const QByteArray labelled = WithColourLabels(first);
    // A damaged packet in the MPEG-4 AVI.
    const QByteArray damaged = DamageSecondPacket(ReadFile(folder + QStringLiteral("/mpeg4-bframes.avi")));
    if (!WriteFile(folder + QStringLiteral("/size-change.m4v"), joined) || labelled.isEmpty()
        || !WriteFile(folder + QStringLiteral("/colour-labels.m4v"), labelled) || damaged.isEmpty()
        || !WriteFile(folder + QStringLiteral("/damaged-packet.avi"), damaged)) {
        std::fprintf(stderr, "pavrin-make-seeds: size-change.m4v, colour-labels.m4v or damaged-packet.avi could not be made in %s\n",
                     qPrintable(folder));
        return -1;
    }
    return written + 3;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pavrin-make-seeds DIR\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const TBitmap32 picture = Pattern(16, 12);
    TBitmap32 few(16, 12);   // few colours and long runs, for palettes and run-length data
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            few.SetPixel(x, y, (x / 5 + y / 4) % 2 ? MakePixel(250, 20, 20, 255) : MakePixel(20, 20, 250, 0));

    std::vector<std::pair<const char*, QByteArray>> seeds = {
        {"png", WritePng(picture, {6})},
        {"png", WritePng(picture, {6, 16, true})},
        {"png", WritePng(picture, {2, 8, false, true, picture.PixelAt(0, 0)})},
        {"png", WritePng(few, {3, 2, false, true, few.PixelAt(0, 0)})},
        {"png", WritePng(picture, {0, 4, true})},
        {"png", WritePng(picture, {4, 8})},
        {"jpg", WriteJpeg(picture, {80})},
        {"jpg", WriteJpeg(picture, {80, false, true})},
        {"jpg", WriteJpeg(picture, {80, true})},
        {"jpg", WriteJpeg(picture, {80, false, false, true})},
        {"tif", WriteTiff(picture, {2, true})},
        {"tif", WriteTiff(picture, {2, true, EXTRASAMPLE_ASSOCALPHA, 16, COMPRESSION_LZW})},
        {"tif", WriteTiff(picture, {2, true, 2, 8, COMPRESSION_ADOBE_DEFLATE, true, true})},
        {"tif", WriteTiff(picture, {2, false, 2, 8, COMPRESSION_JPEG})},
        {"tif", WriteTiff(picture, {1, false, 2, 4, COMPRESSION_PACKBITS})},
        {"tif", WriteTiff(picture, {5, false, 2, 8, COMPRESSION_NONE, false, false, ORIENTATION_BOTLEFT})},
        {"gif", WriteGif(ToIndexed(few))},
        {"gif", WriteGif(ToIndexed(few), {1, true, 20, 14, 2, 1})},
        {"bmp", WriteBmp(picture, {24})},
        {"bmp", WriteBmp(picture, {32, true, false, true})},
        {"bmp", WriteBmp(picture, {16, false, false, true})},
        {"bmp", WriteBmp(few, {8, false, true})},
        {"bmp", WriteBmp(few, {4, false, true})},
        {"bmp", WriteBmp(few, {1, false, false, false, true})},
        {"tga", WriteTga(picture, {2, 24})},
        {"tga", WriteTga(picture, {2, 32, true, false, 5, true})},
        {"tga", WriteTga(few, {10, 32})},
        {"tga", WriteTga(few, {10, 24, true, false, 0, false, 24, true})},
        {"tga", WriteTga(few, {9, 8, false, true, 0, false, 16})},
        {"tga", WriteTga(picture, {11, 8})},
        {"tga", WriteTga(picture, {2, 16})},
        {"pcx", WritePcx(picture, {8, 3})},
        {"pcx", WritePcx(picture, {8, 4})},
        {"pcx", WritePcx(few, {8, 1})},
        {"pcx", WritePcx(few, {1, 4})},
        {"psd", WritePsd(picture, {3, 8, true, true, true})},
        {"psd", WritePsd(picture, {4, 16})},
        {"psd", WritePsd(few, {2, 8, false, true})},
        {"psd", WritePsd(picture, {0, 1})},
        {"eps", WriteEps(WriteTiff(picture, {2, true, 2, 8, COMPRESSION_LZW}))},
    };
    const char* const formats[] = {"png", "jpg", "tif", "gif", "bmp", "tga", "pcx", "psd", "eps"};
    QDir().mkpath(root + QStringLiteral("/load"));
    int written = 0;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const auto& [ext, bytes] = seeds[i];
        if (bytes.isEmpty()) {
            std::fprintf(stderr, "pavrin-make-seeds: seed %zu (%s) could not be made\n", i, ext);
            return 1;
        }
        const QString folder = root + QLatin1Char('/') + QLatin1String(ext);
        QDir().mkpath(folder);
        const QString name = QStringLiteral("/seed%1.").arg(i, 2, 10, QLatin1Char('0')) + QLatin1String(ext);
        char format = 0;
        for (std::size_t f = 0; f < std::size(formats); ++f)
            if (qstrcmp(formats[f], ext) == 0)
                format = char(f);
        if (!WriteFile(folder + name, bytes) || !WriteFile(root + QStringLiteral("/load") + name, QByteArray(1, format) + bytes)) {
            std::fprintf(stderr, "pavrin-make-seeds: cannot write into %s\n", argv[1]);
            return 1;
        }
        ++written;
    }
    const int clips = WriteClipSeeds(root);
    if (clips < 0)
        return 1;
    std::printf("pavrin-make-seeds: %d seeds in %s (%d of them clips)\n", written + clips, argv[1], clips);
    return 0;
}
