// The general picture loader's readers: each format's alpha rules and pixel
// layouts, and damaged files (sizes beyond the caps, headers that promise
// more than the data holds, truncation) that must fail cleanly, allocate
// nothing large and never read outside the data. The data under test sits
// at the very end of a mapping followed by an inaccessible page, so a read
// past its end crashes the test.

#include "sources/PictureFile.h"
#include "sources/PictureLimits.h"
#include "support/AllocationGuard.h"
#include "support/PictureFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <tiffio.h>
#include <zlib.h>

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Bytes that end where an inaccessible page begins.
class GuardedBytes {
public:
    explicit GuardedBytes(const QByteArray& bytes)
    {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        const std::size_t size = std::size_t(bytes.size());
        span_ = (size + page - 1) / page * page + page;
        void* p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            return;
        }
        base_ = static_cast<char*>(p);
        mprotect(base_ + span_ - page, page, PROT_NONE);
        char* start = base_ + span_ - page - size;
        if (size)
            std::memcpy(start, bytes.constData(), size);
        mprotect(base_, span_ - page, PROT_READ);
        view_ = QByteArray::fromRawData(start, qsizetype(size));
    }
    ~GuardedBytes()
    {
        if (base_)
            munmap(base_, span_);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const QByteArray& View() const { return view_; }

private:
    char* base_ = nullptr;
    std::size_t span_ = 0;
    QByteArray view_;
};

bool Decode(const QByteArray& bytes, const char* extension, DecodedPicture& out, QString* error = nullptr)
{
    GuardedBytes guarded(bytes);
    return ReadPictureData(guarded.View(), QString::fromLatin1(extension), out, error);
}

std::string Hex(Pixel32 p)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", p);
    return text;
}

// Each pixel of `got` against want(x, y), within `tolerance` per channel.
void ExpectPixels(const TBitmap32& got, int width, int height, const std::function<Pixel32(int, int)>& want,
                  int tolerance = 0)
{
    ASSERT_EQ(got.Width(), width);
    ASSERT_EQ(got.Height(), height);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel32 g = got.PixelAt(x, y), w = want(x, y);
            bool close = true;
            for (int shift = 0; shift < 32; shift += 8)
                close = close && std::abs(int((g >> shift) & 0xFF) - int((w >> shift) & 0xFF)) <= tolerance;
            if (!close && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << Hex(g) << ", want " << Hex(w);
        }
}

Pixel32 Opaque(Pixel32 p) { return p | 0xFF000000u; }
Pixel32 Grey(std::uint8_t v, std::uint8_t a = 255) { return MakePixel(v, v, v, a); }

// A picture of few colours (for palettes of 16 or fewer), with alpha.
TBitmap32 FewColours(int width, int height)
{
    static const Pixel32 colours[] = {MakePixel(255, 0, 0, 255), MakePixel(0, 255, 0, 0), MakePixel(0, 0, 255, 128),
                                      MakePixel(10, 20, 30, 40), MakePixel(255, 255, 255, 1), MakePixel(0, 0, 0, 254),
                                      MakePixel(200, 100, 50, 77)};
    TBitmap32 b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.SetPixel(x, y, colours[(x + 2 * y) % 7]);
    return b;
}

}   // namespace

// ---- Registry ------------------------------------------------------------

TEST(PictureRegistry, ExtensionsAreKeyedWithoutCaseOrDot)
{
    const struct { const char* extension; bool known; } cases[] = {
        {"png", true}, {".png", true}, {"PNG", true}, {".Jpg", true}, {"jpeg", true}, {"tif", true},
        {".TIFF", true}, {"gif", true}, {"bmp", true}, {"tga", true}, {"pcx", true}, {"psd", true},
        {".pdd", true}, {"eps", true}, {"", false}, {".", false}, {"txt", false}, {"matte", false},
        {"png ", false}, {"avi", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPictureExtension(QString::fromLatin1(c.extension)), c.known) << c.extension;
}

TEST(PictureRegistry, TheExtensionChoosesTheReader)
{
    const QByteArray png = WritePng(Pattern(4, 3));
    DecodedPicture out;
    QString error;
    EXPECT_TRUE(Decode(png, ".PNG", out, &error)) << error.toStdString();
    // The same bytes under another format's name, or an unknown one: no picture.
    for (const char* ext : {"bmp", "jpg", "tif", "gif", "tga", "pcx", "psd", "eps", "xyz", ""}) {
        DecodedPicture other;
        EXPECT_FALSE(Decode(png, ext, other, &error)) << ext;
        EXPECT_FALSE(error.isEmpty()) << ext;
        EXPECT_TRUE(other.bitmap.Empty()) << ext;
    }
}

TEST(PictureRegistry, ReadPictureFileTakesTheExtensionFromTheLastNameOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.path() + "/dir.png");
    const QByteArray png = WritePng(Pattern(3, 2));
    ASSERT_TRUE(WriteFile(dir.path() + "/a.png", png));
    ASSERT_TRUE(WriteFile(dir.path() + "/dir.png/noext", png));
    DecodedPicture out;
    EXPECT_TRUE(ReadPictureFile(dir.path() + "/a.png", out));
    EXPECT_FALSE(ReadPictureFile(dir.path() + "/dir.png/noext", out));
    EXPECT_FALSE(ReadPictureFile(dir.path() + "/missing.png", out));
    EXPECT_FALSE(ReadPictureFile(dir.path() + "/dir.png", out));   // a folder
}

// ---- PNG -----------------------------------------------------------------

TEST(PngReader, AlphaRulesByColourType)
{
    const TBitmap32 picture = Pattern(7, 5);
    const TBitmap32 few = FewColours(7, 5);
    const Pixel32 first = picture.PixelAt(0, 0);
    const struct {
        const char* name;
        const TBitmap32* source;
        PngOptions options;
        bool ownAlpha;
        std::function<Pixel32(Pixel32)> want;
    } cases[] = {
        {"type 2", &picture, {2, 8}, false, Opaque},
        {"type 2 with tRNS", &picture, {2, 8, false, true, first}, false, Opaque},
        {"type 2, 16 bits", &picture, {2, 16}, false, Opaque},
        {"type 3", &picture, {3, 8}, false, Opaque},
        {"type 3 with tRNS", &picture, {3, 8, false, true, first}, false, Opaque},
        {"type 3, 4 bits, tRNS", &few, {3, 4, false, true, few.PixelAt(0, 0)}, false, Opaque},
        {"type 0", &picture, {0, 8}, false, [](Pixel32 p) { return Grey(PixelR(p)); }},
        {"type 0 with tRNS", &picture, {0, 8, false, true, first}, false, [](Pixel32 p) { return Grey(PixelR(p)); }},
        {"type 0, 1 bit", &picture, {0, 1}, false, [](Pixel32 p) { return Grey(PixelR(p) & 0x80 ? 255 : 0); }},
        {"type 0, 4 bits", &picture, {0, 4}, false, [](Pixel32 p) { return Grey(std::uint8_t((PixelR(p) >> 4) * 17)); }},
        {"type 4", &picture, {4, 8}, true, [](Pixel32 p) { return Grey(PixelR(p), PixelA(p)); }},
        {"type 4, 16 bits", &picture, {4, 16}, true, [](Pixel32 p) { return Grey(PixelR(p), PixelA(p)); }},
        {"type 6", &picture, {6, 8}, true, [](Pixel32 p) { return p; }},
        {"type 6, 16 bits", &picture, {6, 16}, true, [](Pixel32 p) { return p; }},
        {"type 6 interlaced", &picture, {6, 8, true}, true, [](Pixel32 p) { return p; }},
        {"type 3 interlaced", &picture, {3, 8, true}, false, Opaque},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = WritePng(*c.source, c.options);
        ASSERT_FALSE(file.isEmpty());
        DecodedPicture out;
        QString error;
        ASSERT_TRUE(Decode(file, "png", out, &error)) << error.toStdString();
        EXPECT_EQ(out.ownAlpha, c.ownAlpha);
        ExpectPixels(out.bitmap, 7, 5, [&](int x, int y) { return c.want(c.source->PixelAt(x, y)); });
    }
}

namespace {

void AppendU32BE(QByteArray& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.append(char((v >> shift) & 0xFF));
}

void AppendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    AppendU32BE(png, std::uint32_t(data.size()));
    const qsizetype start = png.size();
    png.append(type, 4).append(data);
    AppendU32BE(png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.constData()) + start,
                                         uInt(png.size() - start))));
}

// An RGBA PNG whose rows are all alike, deflated with zlib's full 32 kB
// window, so that each row refers back one row (more than 256 bytes), and
// whose zlib header then declares a window of 256 bytes (CINFO 0, FCHECK
// made to match): the data overruns the window it declares.
QByteArray UnderstatedWindowPng(const TBitmap32& picture)
{
    QByteArray raw;
    for (int y = 0; y < picture.Height(); ++y) {
        raw.append('\0');   // filter: none
        for (int x = 0; x < picture.Width(); ++x) {
            const Pixel32 p = picture.PixelAt(x, y);
            raw.append(char(PixelR(p))).append(char(PixelG(p))).append(char(PixelB(p))).append(char(PixelA(p)));
        }
    }
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray zlib(qsizetype(size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(zlib.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
                  uLong(raw.size()), 9) != Z_OK)
        return {};
    zlib.resize(qsizetype(size));
    const unsigned cmf = 0x08;   // deflate, CINFO 0: a 256-byte window
    unsigned flg = std::uint8_t(zlib[1]) & 0xE0u;
    flg += (31 - (cmf * 256 + flg) % 31) % 31;
    zlib[0] = char(cmf);
    zlib[1] = char(flg);

    QByteArray png("\x89PNG\r\n\x1a\n", 8), header;
    AppendU32BE(header, std::uint32_t(picture.Width()));
    AppendU32BE(header, std::uint32_t(picture.Height()));
    header.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", zlib);
    AppendChunk(png, "IEND", {});
    return png;
}

}   // namespace

TEST(PngReader, DataBeyondTheDeclaredZlibWindowIsRead)
{
    TBitmap32 picture(100, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 100; ++x)
            picture.SetPixel(x, y, MakePixel(std::uint8_t(x * 37), std::uint8_t(x * 11 + 5), std::uint8_t(x * x), std::uint8_t(255 - x)));
    const QByteArray file = UnderstatedWindowPng(picture);
    ASSERT_FALSE(file.isEmpty());
    ASSERT_EQ(std::uint8_t(file[41]), 0x08u);   // the zlib header, after signature, IHDR and IDAT's length and type
    DecodedPicture out;
    QString error;
    ASSERT_TRUE(Decode(file, "png", out, &error)) << error.toStdString();
    EXPECT_TRUE(out.ownAlpha);
    ExpectPixels(out.bitmap, 100, 8, [&](int x, int y) { return picture.PixelAt(x, y); });
}

// ---- JPEG ----------------------------------------------------------------

TEST(JpegReader, DecodesOpaqueWithoutAlphaOfItsOwn)
{
    // Flat 8 x 8 blocks survive quality 100 exactly or nearly.
    TBitmap32 picture(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            picture.SetPixel(x, y, x < 8 ? (y < 8 ? MakePixel(255, 255, 255, 0) : MakePixel(0, 0, 0, 7))
                                         : (y < 8 ? MakePixel(128, 128, 128) : MakePixel(200, 60, 30)));
    const struct {
        const char* name;
        JpegOptions options;
        std::function<Pixel32(Pixel32)> want;
        int tolerance;
    } cases[] = {
        {"baseline", {}, Opaque, 3},
        {"progressive", {100, false, true}, Opaque, 3},
        {"grey", {100, true}, [](Pixel32 p) { return Grey(PixelR(p)); }, 1},
        // Adobe CMYK, stored inverted: stored C, M, Y, K = R, G, B, A of the picture.
        {"cmyk", {100, false, false, true}, [](Pixel32 p) {
             auto mul = [](unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); };
             return MakePixel(mul(PixelR(p), PixelA(p)), mul(PixelG(p), PixelA(p)), mul(PixelB(p), PixelA(p)));
         }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedPicture out;
        QString error;
        ASSERT_TRUE(Decode(WriteJpeg(picture, c.options), "jpg", out, &error)) << error.toStdString();
        EXPECT_FALSE(out.ownAlpha);
        ExpectPixels(out.bitmap, 16, 16, [&](int x, int y) { return c.want(picture.PixelAt(x, y)); }, c.tolerance);
    }
}

// ---- TIFF ----------------------------------------------------------------

TEST(TiffReader, AlphaRulesAndLayouts)
{
    const TBitmap32 picture = Pattern(19, 17);
    TBitmap32 smooth(19, 17);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 19; ++x)
            smooth.SetPixel(x, y, MakePixel(std::uint8_t(40 + 8 * x), std::uint8_t(200 - 6 * y), 128));
    const std::function<Pixel32(Pixel32)> same = [](Pixel32 p) { return p; };
    const std::function<Pixel32(Pixel32)> grey = [](Pixel32 p) { return Grey(PixelR(p)); };
    const struct {
        const char* name;
        const TBitmap32* source;
        TiffOptions options;
        bool ownAlpha;
        std::function<Pixel32(Pixel32)> want;
        int tolerance;
    } cases[] = {
        {"RGB", &picture, {2}, false, Opaque, 0},
        {"RGBA unassociated", &picture, {2, true, EXTRASAMPLE_UNASSALPHA}, true, same, 0},
        {"RGBA unspecified extra", &picture, {2, true, EXTRASAMPLE_UNSPECIFIED}, false, Opaque, 0},
        {"RGBA 16 bits", &picture, {2, true, 2, 16}, true, same, 0},
        {"RGBA LZW", &picture, {2, true, 2, 8, COMPRESSION_LZW}, true, same, 0},
        {"RGBA deflate", &picture, {2, true, 2, 8, COMPRESSION_ADOBE_DEFLATE}, true, same, 0},
        {"RGBA PackBits", &picture, {2, true, 2, 8, COMPRESSION_PACKBITS}, true, same, 0},
        {"RGBA tiled", &picture, {2, true, 2, 8, COMPRESSION_NONE, true}, true, same, 0},
        {"RGBA planar", &picture, {2, true, 2, 8, COMPRESSION_LZW, false, true}, true, same, 0},
        {"RGBA planar tiled", &picture, {2, true, 2, 16, COMPRESSION_NONE, true, true}, true, same, 0},
        {"RGB one strip", &picture, {2, false, 2, 8, COMPRESSION_NONE, false, false, 1, 1000}, false, Opaque, 0},
        {"grey", &picture, {1}, false, grey, 0},
        {"grey and alpha", &picture, {1, true}, true, [](Pixel32 p) { return Grey(PixelR(p), PixelA(p)); }, 0},
        {"grey 4 bits", &picture, {1, false, 2, 4}, false, [](Pixel32 p) { return Grey(std::uint8_t((PixelR(p) >> 4) * 17)); }, 0},
        {"bilevel min-is-white", &picture, {0, false, 2, 1}, false, [](Pixel32 p) { return Grey(PixelR(p) & 0x80 ? 0 : 255); }, 0},
        {"CMYK", &picture, {5}, false, [](Pixel32 p) {
             auto mul = [](unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); };
             return MakePixel(mul(255 - PixelR(p), 255 - PixelA(p)), mul(255 - PixelG(p), 255 - PixelA(p)),
                              mul(255 - PixelB(p), 255 - PixelA(p)));
         }, 1},
        {"JPEG-compressed", &smooth, {2, false, 2, 8, COMPRESSION_JPEG}, false, Opaque, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = WriteTiff(*c.source, c.options);
        ASSERT_FALSE(file.isEmpty());
        DecodedPicture out;
        QString error;
        ASSERT_TRUE(Decode(file, "tif", out, &error)) << error.toStdString();
        EXPECT_EQ(out.ownAlpha, c.ownAlpha);
        ExpectPixels(out.bitmap, 19, 17, [&](int x, int y) { return c.want(c.source->PixelAt(x, y)); }, c.tolerance);
    }
}

TEST(TiffReader, PaletteWithEightOrFewerBits)
{
    const IndexedPicture indexed = ToIndexed(FewColours(19, 17));
    for (int bits : {8, 4}) {
        SCOPED_TRACE(bits);
        TBitmap32 source(19, 17);   // the index in R
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 19; ++x)
                source.SetPixel(x, y, MakePixel(indexed.indices[std::size_t(y * 19 + x)], 0, 0));
        TiffOptions o;
        o.photometric = PHOTOMETRIC_PALETTE;
        o.bitsPerSample = bits;
        o.palette = indexed.palette;
        DecodedPicture out;
        QString error;
        ASSERT_TRUE(Decode(WriteTiff(source, o), "tif", out, &error)) << error.toStdString();
        EXPECT_FALSE(out.ownAlpha);
        ExpectPixels(out.bitmap, 19, 17, [&](int x, int y) { return indexed.palette[indexed.indices[std::size_t(y * 19 + x)]]; });
    }
}

TEST(TiffReader, AssociatedAlphaIsDividedOut)
{
    // Stored premultiplied samples and the straight pixels they stand for.
    const struct { Pixel32 stored, want; } cases[] = {
        {MakePixel(100, 50, 25, 128), MakePixel(199, 100, 50, 128)},
        {MakePixel(255, 255, 255, 255), MakePixel(255, 255, 255, 255)},
        {MakePixel(0, 0, 0, 0), MakePixel(0, 0, 0, 0)},
        {MakePixel(9, 9, 9, 0), MakePixel(0, 0, 0, 0)},          // colour without coverage
        {MakePixel(1, 2, 3, 1), MakePixel(255, 255, 255, 1)},    // clamped
        {MakePixel(64, 32, 0, 64), MakePixel(255, 128, 0, 64)},
    };
    TBitmap32 picture(int(std::size(cases)), 1);
    for (int i = 0; i < int(std::size(cases)); ++i)
        picture.SetPixel(i, 0, cases[i].stored);
    DecodedPicture out;
    ASSERT_TRUE(Decode(WriteTiff(picture, {2, true, EXTRASAMPLE_ASSOCALPHA}), "tiff", out));
    EXPECT_TRUE(out.ownAlpha);
    ExpectPixels(out.bitmap, int(std::size(cases)), 1, [&](int x, int) { return cases[x].want; });
}

TEST(TiffReader, RarerColourSpacesGoThroughTheRgbaReaderWithoutAlpha)
{
    // CIE L*a*b*: L from R, a and b 0: from black to white (libtiff's
    // conversion tints the greys a little).
    TBitmap32 lab(3, 1);
    lab.SetPixel(0, 0, MakePixel(0, 0, 0));
    lab.SetPixel(1, 0, MakePixel(128, 0, 0));
    lab.SetPixel(2, 0, MakePixel(255, 0, 0));
    DecodedPicture out;
    QString error;
    ASSERT_TRUE(Decode(WriteTiff(lab, {PHOTOMETRIC_CIELAB}), "tif", out, &error)) << error.toStdString();
    EXPECT_FALSE(out.ownAlpha);
    const Pixel32 black = out.bitmap.PixelAt(0, 0), mid = out.bitmap.PixelAt(1, 0), white = out.bitmap.PixelAt(2, 0);
    EXPECT_LT(PixelG(black), 10);
    EXPECT_GT(PixelG(white), 245);
    EXPECT_GT(PixelG(mid), PixelG(black));
    EXPECT_LT(PixelG(mid), PixelG(white));
    for (Pixel32 p : {black, mid, white})
        EXPECT_EQ(PixelA(p), 255);
    // The same colour space with alpha is refused rather than premultiplied.
    EXPECT_FALSE(Decode(WriteTiff(lab, {PHOTOMETRIC_CIELAB, true}), "tif", out, &error));
}

TEST(TiffReader, OrientationFlipsRows)
{
    const TBitmap32 picture = Pattern(5, 4, false);
    DecodedPicture out;
    ASSERT_TRUE(Decode(WriteTiff(picture, {2, false, 2, 8, COMPRESSION_NONE, false, false, ORIENTATION_BOTLEFT}), "tif", out));
    ExpectPixels(out.bitmap, 5, 4, [&](int x, int y) { return picture.PixelAt(x, 3 - y); });
    ASSERT_TRUE(Decode(WriteTiff(picture, {2, false, 2, 8, COMPRESSION_NONE, false, false, ORIENTATION_TOPRIGHT}), "tif", out));
    ExpectPixels(out.bitmap, 5, 4, [&](int x, int y) { return picture.PixelAt(4 - x, y); });
}

// ---- GIF -----------------------------------------------------------------

TEST(GifReader, FirstImageAndTransparency)
{
    const IndexedPicture indexed = ToIndexed(FewColours(13, 11));
    auto colour = [&](int x, int y) { return indexed.palette[indexed.indices[std::size_t(y * 13 + x)]]; };
    const int transparent = indexed.indices[0];
    const struct {
        const char* name;
        GifOptions options;
        bool ownAlpha;
    } cases[] = {
        {"opaque", {}, false},
        {"transparent index", {transparent}, true},
        {"interlaced", {-1, true}, false},
        {"interlaced transparent", {transparent, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedPicture out;
        QString error;
        ASSERT_TRUE(Decode(WriteGif(indexed, c.options), "gif", out, &error)) << error.toStdString();
        EXPECT_EQ(out.ownAlpha, c.ownAlpha);
        ExpectPixels(out.bitmap, 13, 11, [&](int x, int y) {
            const bool clear = c.options.transparentIndex >= 0 && indexed.indices[std::size_t(y * 13 + x)] == transparent;
            return clear ? Pixel32(0) : colour(x, y);
        });
    }
}

TEST(GifReader, ScreenAroundTheImage)
{
    const IndexedPicture indexed = ToIndexed(FewColours(4, 3));
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent);
        GifOptions o;
        o.screenWidth = 9, o.screenHeight = 6, o.left = 2, o.top = 1, o.background = 2;
        o.transparentIndex = transparent ? 200 : -1;   // an index the image does not use
        DecodedPicture out;
        ASSERT_TRUE(Decode(WriteGif(indexed, o), "gif", out));
        const Pixel32 background = transparent ? 0 : indexed.palette[2];
        ExpectPixels(out.bitmap, 9, 6, [&](int x, int y) {
            if (x < 2 || x >= 6 || y < 1 || y >= 4)
                return background;
            return indexed.palette[indexed.indices[std::size_t((y - 1) * 4 + (x - 2))]];
        });
    }
}

// ---- BMP -----------------------------------------------------------------

TEST(BmpReader, LayoutsAndAlpha)
{
    const TBitmap32 picture = Pattern(9, 7);
    const TBitmap32 few = FewColours(9, 7);
    auto q5 = [](std::uint8_t v) { return std::uint8_t(((v >> 3) * 255 + 15) / 31); };
    auto q6 = [](std::uint8_t v) { return std::uint8_t(((v >> 2) * 255 + 31) / 63); };
    const struct {
        const char* name;
        const TBitmap32* source;
        BmpOptions options;
        bool ownAlpha;
        std::function<Pixel32(Pixel32)> want;
    } cases[] = {
        {"24 bits", &picture, {24}, false, Opaque},
        {"24 bits top-down", &picture, {24, true}, false, Opaque},
        {"24 bits OS/2", &picture, {24, false, false, false, true}, false, Opaque},
        {"32 bits", &picture, {32}, true, [](Pixel32 p) { return p; }},
        {"32 bits V5 masks", &picture, {32, false, false, true}, true, [](Pixel32 p) { return p; }},
        {"16 bits 555", &picture, {16}, false, [&](Pixel32 p) { return MakePixel(q5(PixelR(p)), q5(PixelG(p)), q5(PixelB(p))); }},
        {"16 bits 565", &picture, {16, true, false, true}, false, [&](Pixel32 p) { return MakePixel(q5(PixelR(p)), q6(PixelG(p)), q5(PixelB(p))); }},
        {"8 bits", &picture, {8}, false, Opaque},
        {"8 bits RLE", &few, {8, false, true}, false, Opaque},
        {"8 bits OS/2", &few, {8, false, false, false, true}, false, Opaque},
        {"4 bits", &few, {4}, false, Opaque},
        {"4 bits RLE", &few, {4, false, true}, false, Opaque},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedPicture out;
        QString error;
        ASSERT_TRUE(Decode(WriteBmp(*c.source, c.options), "bmp", out, &error)) << error.toStdString();
        EXPECT_EQ(out.ownAlpha, c.ownAlpha);
        ExpectPixels(out.bitmap, 9, 7, [&](int x, int y) { return c.want(c.source->PixelAt(x, y)); });
    }
    // One bit: two colours.
    TBitmap32 two(10, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            two.SetPixel(x, y, (x + y) % 3 ? MakePixel(250, 10, 10) : MakePixel(5, 5, 90));
    DecodedPicture out;
    ASSERT_TRUE(Decode(WriteBmp(two, {1}), "bmp", out));
    ExpectPixels(out.bitmap, 10, 3, [&](int x, int y) { return two.PixelAt(x, y); });
}

TEST(BmpReader, ThirtyTwoBitsKeepTheirAlphaBytesEvenWhenZero)
{
    TBitmap32 picture(3, 2);
    picture.Clear(MakePixel(10, 20, 30, 0));
    DecodedPicture out;
    ASSERT_TRUE(Decode(WriteBmp(picture, {32}), "bmp", out));
    EXPECT_TRUE(out.ownAlpha);
    ExpectPixels(out.bitmap, 3, 2, [](int, int) { return MakePixel(10, 20, 30, 0); });
}

// ---- TGA -----------------------------------------------------------------

TEST(TgaStillReader, TypesDepthsAndOrigins)
{
    const TBitmap32 picture = Pattern(11, 6);
    TBitmap32 runs(11, 6);   // long runs, so that packets cross rows
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 11; ++x)
            runs.SetPixel(x, y, (x + 11 * y) / 7 % 2 ? MakePixel(1, 2, 3, 4) : MakePixel(200, 150, 100, 0));
    const TBitmap32 few = FewColours(11, 6);
    auto q5 = [](std::uint8_t v) { return std::uint8_t(((v >> 3) << 3) | (v >> 5)); };
    const std::function<Pixel32(Pixel32)> same = [](Pixel32 p) { return p; };
    const struct {
        const char* name;
        const TBitmap32* source;
        TgaOptions options;
        bool ownAlpha;
        std::function<Pixel32(Pixel32)> want;
    } cases[] = {
        {"24 bits bottom-up", &picture, {2, 24}, false, Opaque},
        {"24 bits top-down", &picture, {2, 24, true}, false, Opaque},
        {"32 bits", &picture, {2, 32}, true, same},
        {"32 bits, descriptor without alpha bits", &picture, {2, 32, true, false, 0, false, 24, false, 0}, true, same},
        {"32 bits mirrored", &picture, {2, 32, false, true}, true, same},
        {"16 bits", &picture, {2, 16}, false, [&](Pixel32 p) { return MakePixel(q5(PixelR(p)), q5(PixelG(p)), q5(PixelB(p))); }},
        {"15 bits", &picture, {2, 15}, false, [&](Pixel32 p) { return MakePixel(q5(PixelR(p)), q5(PixelG(p)), q5(PixelB(p))); }},
        {"image ID of 10 bytes", &picture, {2, 24, false, false, 10}, false, Opaque},
        {"true colour with a colour map", &picture, {2, 32, false, false, 3, true}, true, same},
        {"run-length 32 bits across rows", &runs, {10, 32}, true, same},
        {"run-length 32 bits per row", &runs, {10, 32, true, false, 0, false, 24, true}, true, same},
        {"run-length 24 bits", &picture, {10, 24}, false, Opaque},
        {"colour-mapped", &few, {1, 8}, false, Opaque},
        {"colour-mapped, 32-bit entries", &few, {1, 8, false, false, 0, false, 32}, false, Opaque},
        {"colour-mapped, 16-bit indices", &few, {1, 16, true}, false, Opaque},
        {"run-length colour-mapped", &few, {9, 8}, false, Opaque},
        {"grey", &picture, {3, 8}, false, [](Pixel32 p) { return Grey(PixelR(p)); }},
        {"run-length grey with a colour map", &runs, {11, 8, false, false, 0, true}, false, [](Pixel32 p) { return Grey(PixelR(p)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedPicture out;
        QString error;
        ASSERT_TRUE(Decode(WriteTga(*c.source, c.options), "tga", out, &error)) << error.toStdString();
        EXPECT_EQ(out.ownAlpha, c.ownAlpha);
        ExpectPixels(out.bitmap, 11, 6, [&](int x, int y) { return c.want(c.source->PixelAt(x, y)); });
    }
}

// ---- PCX -----------------------------------------------------------------

TEST(PcxReader, LayoutsAndAlpha)
{
    const TBitmap32 picture = Pattern(13, 5);
    const TBitmap32 few = FewColours(13, 5);
    const struct {
        const char* name;
        const TBitmap32* source;
        PcxOptions options;
        bool ownAlpha;
        std::function<Pixel32(Pixel32)> want;
    } cases[] = {
        {"24 bits", &picture, {8, 3}, false, Opaque},
        {"24 bits unencoded", &picture, {8, 3, false}, false, Opaque},
        {"32 bits", &picture, {8, 4}, true, [](Pixel32 p) { return p; }},
        {"256 colours", &picture, {8, 1}, false, Opaque},
        {"16 colours in 4 planes", &few, {1, 4}, false, Opaque},
        {"16 colours in 4 bits", &few, {4, 1}, false, Opaque},
        {"monochrome", &picture, {1, 1}, false, [](Pixel32 p) { return Grey(PixelR(p) > 127 ? 255 : 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedPicture out;
        QString error;
        ASSERT_TRUE(Decode(WritePcx(*c.source, c.options), "pcx", out, &error)) << error.toStdString();
        EXPECT_EQ(out.ownAlpha, c.ownAlpha);
        ExpectPixels(out.bitmap, 13, 5, [&](int x, int y) { return c.want(c.source->PixelAt(x, y)); });
    }
}

// ---- PSD -----------------------------------------------------------------

TEST(PsdReader, CompositeModesAndAlpha)
{
    const TBitmap32 picture = Pattern(10, 6);
    const TBitmap32 few = FewColours(10, 6);
    auto mul = [](unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); };
    const struct {
        const char* name;
        const TBitmap32* source;
        PsdOptions options;
        bool ownAlpha;
        std::function<Pixel32(Pixel32)> want;
    } cases[] = {
        {"RGB", &picture, {3}, false, Opaque},
        {"RGB PackBits", &picture, {3, 8, false, true}, false, Opaque},
        {"RGB and alpha", &picture, {3, 8, true}, true, [](Pixel32 p) { return p; }},
        {"RGB and alpha PackBits, more channels", &picture, {3, 8, true, true, false, 2}, true, [](Pixel32 p) { return p; }},
        {"RGB 16 bits", &picture, {3, 16, true}, true, [](Pixel32 p) { return p; }},
        {"grey", &picture, {1}, false, [](Pixel32 p) { return Grey(PixelR(p)); }},
        {"grey and alpha", &picture, {1, 8, true, true}, true, [](Pixel32 p) { return Grey(PixelR(p), PixelA(p)); }},
        {"indexed", &picture, {2}, false, Opaque},
        {"bitmap", &picture, {0, 1}, false, [](Pixel32 p) { return Grey(PixelR(p) > 127 ? 255 : 0); }},
        {"CMYK", &picture, {4}, false, [&](Pixel32 p) {
             return MakePixel(mul(PixelR(p), PixelA(p)), mul(PixelG(p), PixelA(p)), mul(PixelB(p), PixelA(p)));
         }},
        {"an extra channel is alpha", &few, {3, 8, false, false, false, 1}, true,
         [](Pixel32 p) { return p & 0x00FFFFFFu; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* ext : {"psd", "pdd"}) {
            DecodedPicture out;
            QString error;
            ASSERT_TRUE(Decode(WritePsd(*c.source, c.options), ext, out, &error)) << error.toStdString();
            EXPECT_EQ(out.ownAlpha, c.ownAlpha);
            ExpectPixels(out.bitmap, 10, 6, [&](int x, int y) { return c.want(c.source->PixelAt(x, y)); });
        }
    }
}

TEST(PsdReader, MergedTransparencyTakesTheWhiteOut)
{
    // Photoshop's composite over white, and the straight pixels it came from.
    const struct { Pixel32 stored, want; } cases[] = {
        {MakePixel(255, 255, 255, 0), MakePixel(0, 0, 0, 0)},
        {MakePixel(10, 20, 30, 255), MakePixel(10, 20, 30, 255)},
        {MakePixel(255, 127, 127, 128), MakePixel(255, 0, 0, 128)},     // red at half cover
        {MakePixel(255, 128, 128, 128), MakePixel(255, 2, 2, 128)},
        {MakePixel(191, 191, 255, 64), MakePixel(0, 0, 255, 64)},       // blue at a quarter
        {MakePixel(100, 100, 100, 64), MakePixel(0, 0, 0, 64)},         // below the white's share
    };
    TBitmap32 picture(int(std::size(cases)), 1);
    for (int i = 0; i < int(std::size(cases)); ++i)
        picture.SetPixel(i, 0, cases[i].stored);
    DecodedPicture out;
    ASSERT_TRUE(Decode(WritePsd(picture, {3, 8, true, false, true}), "psd", out));
    EXPECT_TRUE(out.ownAlpha);
    ExpectPixels(out.bitmap, int(std::size(cases)), 1, [&](int x, int) { return cases[x].want; });
}

// ---- EPS -----------------------------------------------------------------

TEST(EpsReader, OnlyTheTiffPreview)
{
    const TBitmap32 picture = Pattern(6, 4);
    DecodedPicture out;
    QString error;
    ASSERT_TRUE(Decode(WriteEps(WriteTiff(picture, {2, true})), "eps", out, &error)) << error.toStdString();
    EXPECT_TRUE(out.ownAlpha);
    ExpectPixels(out.bitmap, 6, 4, [&](int x, int y) { return picture.PixelAt(x, y); });

    EXPECT_FALSE(Decode(WriteEps(QByteArray()), "eps", out));
    EXPECT_FALSE(Decode(QByteArray("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n"), "eps", out));
    QByteArray outside = WriteEps(WriteTiff(picture));
    outside[24] = char(0x7F);   // a preview length beyond the file
    EXPECT_FALSE(Decode(outside, "eps", out));
}

// ---- Damaged files --------------------------------------------------------

namespace {

void SetU16LE(QByteArray& b, int at, unsigned v) { b[at] = char(v & 0xFF); b[at + 1] = char((v >> 8) & 0xFF); }
void SetU32LE(QByteArray& b, int at, std::uint32_t v) { SetU16LE(b, at, v & 0xFFFF); SetU16LE(b, at + 2, v >> 16); }
void SetU16BE(QByteArray& b, int at, unsigned v) { b[at] = char((v >> 8) & 0xFF); b[at + 1] = char(v & 0xFF); }
void SetU32BE(QByteArray& b, int at, std::uint32_t v) { SetU16BE(b, at, v >> 16); SetU16BE(b, at + 2, v & 0xFFFF); }

// One format's file and how to give it another size.
struct Format {
    const char* extension;
    std::function<QByteArray()> make;
    std::function<void(QByteArray&, std::uint32_t, std::uint32_t)> resize;
    bool boundedByData;   // a header's size is checked against the data length
};

void ResizePng(QByteArray& b, std::uint32_t w, std::uint32_t h)
{
    SetU32BE(b, 16, w);
    SetU32BE(b, 20, h);
    SetU32BE(b, 29, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(b.constData()) + 12, 17)));
}

void ResizeTiff(QByteArray& b, std::uint32_t w, std::uint32_t h)
{
    // Little-endian file: the first directory's entries 256 and 257.
    const std::uint32_t ifd = std::uint8_t(b[4]) | std::uint8_t(b[5]) << 8 | std::uint8_t(b[6]) << 16 | std::uint32_t(std::uint8_t(b[7])) << 24;
    const int count = std::uint8_t(b[int(ifd)]) | std::uint8_t(b[int(ifd) + 1]) << 8;
    for (int i = 0; i < count; ++i) {
        const int e = int(ifd) + 2 + 12 * i;
        const int tag = std::uint8_t(b[e]) | std::uint8_t(b[e + 1]) << 8;
        const int type = std::uint8_t(b[e + 2]) | std::uint8_t(b[e + 3]) << 8;
        if (tag != 256 && tag != 257)
            continue;
        const std::uint32_t v = tag == 256 ? w : h;
        if (type == 3) {
            SetU16LE(b, e + 8, std::min<std::uint32_t>(v, 65535));
        } else {
            SetU32LE(b, e + 8, v);
        }
    }
}

void ResizeJpeg(QByteArray& b, std::uint32_t w, std::uint32_t h)
{
    int sof = int(b.indexOf(QByteArray("\xFF\xC0", 2)));   // baseline
    if (sof < 0)
        sof = int(b.indexOf(QByteArray("\xFF\xC2", 2)));     // progressive
    SetU16BE(b, sof + 5, std::min<std::uint32_t>(h, 65535));
    SetU16BE(b, sof + 7, std::min<std::uint32_t>(w, 65535));
}

void ResizeGif(QByteArray& b, std::uint32_t w, std::uint32_t h)
{
    // Screen and first image (after the 768-byte global colour map).
    SetU16LE(b, 6, std::min<std::uint32_t>(w, 65535));
    SetU16LE(b, 8, std::min<std::uint32_t>(h, 65535));
    const int image = int(b.indexOf(',', 13 + 768));
    SetU16LE(b, image + 5, std::min<std::uint32_t>(w, 65535));
    SetU16LE(b, image + 7, std::min<std::uint32_t>(h, 65535));
}

std::vector<Format> Formats()
{
    const TBitmap32 picture = Pattern(24, 20);
    return {
        {"png", [=] { return WritePng(picture); }, ResizePng, true},
        {"jpg", [=] { return WriteJpeg(picture); }, ResizeJpeg, true},
        {"jpg", [=] { return WriteJpeg(picture, {75, false, true}); }, ResizeJpeg, true},
        {"tif", [=] { return WriteTiff(picture, {2, true}); }, ResizeTiff, true},
        {"tif", [=] { return WriteTiff(picture, {2, true, 2, 8, COMPRESSION_LZW}); }, ResizeTiff, true},
        {"tif", [=] { return WriteTiff(picture, {2, true, 2, 8, COMPRESSION_ADOBE_DEFLATE, true}); }, ResizeTiff, true},
        {"gif", [=] { return WriteGif(ToIndexed(picture)); }, ResizeGif, true},
        {"bmp", [=] { return WriteBmp(picture, {32}); },
         [](QByteArray& b, std::uint32_t w, std::uint32_t h) { SetU32LE(b, 18, w); SetU32LE(b, 22, h); }, true},
        {"bmp", [=] { return WriteBmp(FewColours(24, 20), {8, false, true}); },
         [](QByteArray& b, std::uint32_t w, std::uint32_t h) { SetU32LE(b, 18, w); SetU32LE(b, 22, h); }, false},
        {"tga", [=] { return WriteTga(picture, {2, 32}); },
         [](QByteArray& b, std::uint32_t w, std::uint32_t h) { SetU16LE(b, 12, std::min<std::uint32_t>(w, 65535)); SetU16LE(b, 14, std::min<std::uint32_t>(h, 65535)); }, true},
        {"tga", [=] { return WriteTga(picture, {10, 32}); },
         [](QByteArray& b, std::uint32_t w, std::uint32_t h) { SetU16LE(b, 12, std::min<std::uint32_t>(w, 65535)); SetU16LE(b, 14, std::min<std::uint32_t>(h, 65535)); }, true},
        {"pcx", [=] { return WritePcx(picture, {8, 4}); },
         [](QByteArray& b, std::uint32_t w, std::uint32_t h) { SetU16LE(b, 8, std::min<std::uint32_t>(w, 65536) - 1); SetU16LE(b, 10, std::min<std::uint32_t>(h, 65536) - 1); SetU16LE(b, 66, std::min<std::uint32_t>(w + 1, 65535)); }, true},
        {"psd", [=] { return WritePsd(picture, {3, 8, true}); },
         [](QByteArray& b, std::uint32_t w, std::uint32_t h) { SetU32BE(b, 14, h); SetU32BE(b, 18, w); }, true},
        {"psd", [=] { return WritePsd(picture, {3, 8, true, true}); },
         [](QByteArray& b, std::uint32_t w, std::uint32_t h) { SetU32BE(b, 14, h); SetU32BE(b, 18, w); }, true},
    };
}

}   // namespace

TEST(DamagedPictures, SizesBeyondTheCapsAllocateNothing)
{
    const struct { std::uint32_t w, h; } sizes[] = {
        {65535, 65535}, {16385, 1}, {1, 16385}, {16384, 16384}, {8192, 8193}, {100000, 100000}, {0, 20}, {24, 0},
    };
    for (const Format& f : Formats()) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::string(f.extension) + " " + std::to_string(s.w) + " x " + std::to_string(s.h));
            QByteArray file = f.make();
            f.resize(file, s.w, s.h);
            DecodedPicture out;
            QString error;
            allocation_guard::Armed big(1 << 20);
            EXPECT_FALSE(Decode(file, f.extension, out, &error));
            EXPECT_EQ(big.Count(), 0) << "a large allocation for a size beyond the caps";
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(DamagedPictures, AHeaderPromisingMoreThanTheDataAllocatesNothing)
{
    for (const Format& f : Formats()) {
        if (!f.boundedByData)
            continue;
        SCOPED_TRACE(f.extension);
        QByteArray file = f.make();
        f.resize(file, 8000, 8000);   // within the caps, far beyond the data
        DecodedPicture out;
        QString error;
        allocation_guard::Armed big(1 << 20);
        EXPECT_FALSE(Decode(file, f.extension, out, &error));
        EXPECT_EQ(big.Count(), 0) << error.toStdString();
    }
}

TEST(DamagedPictures, TruncatedFilesFailWithoutReadingPastTheData)
{
    const std::vector<Format> formats = Formats();
    std::vector<std::pair<const char*, QByteArray>> files;
    for (const Format& f : formats)
        files.emplace_back(f.extension, f.make());
    files.emplace_back("pcx", WritePcx(Pattern(24, 20), {8, 1}));
    files.emplace_back("tga", WriteTga(FewColours(24, 20), {9, 8}));
    files.emplace_back("tif", WriteTiff(Pattern(24, 20), {2, false, 2, 8, COMPRESSION_JPEG}));
    files.emplace_back("tif", WriteTiff(Pattern(40, 40), {2, true, 2, 8, COMPRESSION_ADOBE_DEFLATE, true}));
    files.emplace_back("gif", WriteGif(ToIndexed(FewColours(24, 20)), {3, true}));
    files.emplace_back("jpg", WriteJpeg(Pattern(24, 20), {90, false, true}));
    files.emplace_back("eps", WriteEps(WriteTiff(Pattern(24, 20))));
    for (const auto& [extension, file] : files) {
        SCOPED_TRACE(std::string(extension) + " of " + std::to_string(file.size()) + " bytes");
        DecodedPicture whole;
        ASSERT_TRUE(Decode(file, extension, whole));
        // Cut in the pixels: damaged.
        DecodedPicture out;
        EXPECT_FALSE(Decode(file.left(file.size() / 3), extension, out));
        EXPECT_TRUE(out.bitmap.Empty());
        // Every length through the headers, then every few bytes: no crash,
        // and a picture only of the right size.
        const qsizetype step = std::max<qsizetype>(1, file.size() / 400);
        for (qsizetype n = 0; n < file.size(); n += n < 1024 ? 1 : step) {
            DecodedPicture part;
            if (Decode(file.left(n), extension, part)) {
                EXPECT_EQ(part.bitmap.Width(), whole.bitmap.Width()) << n;
                EXPECT_EQ(part.bitmap.Height(), whole.bitmap.Height()) << n;
            }
        }
    }
}

TEST(DamagedPictures, GarbageIsNoPicture)
{
    QByteArray noise;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise.append(char(seed >> 24));
    }
    for (const char* ext : {"png", "jpg", "tif", "gif", "bmp", "tga", "pcx", "psd", "eps"}) {
        SCOPED_TRACE(ext);
        DecodedPicture out;
        for (qsizetype n : {0, 1, 17, 18, 127, 128, 4096}) {
            Decode(noise.left(n), ext, out);   // whatever it decides, it must not crash or overrun
        }
        EXPECT_FALSE(Decode(QByteArray(), ext, out));
    }
}
