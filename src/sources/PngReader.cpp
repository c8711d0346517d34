// PNG through libpng. Own alpha: colour types 4 (grey with alpha) and 6
// (truecolour with alpha). For a still picture (ReadPng) the tRNS chunk is
// not read at all, so colour types 0, 2 and 3 come out opaque (their
// transparency entries are not kept: such a picture takes its alpha from its
// matte). A sequence frame (ReadPngFrame) has no matte and keeps them: the
// grey level or colour that tRNS names becomes alpha 0, and a palette entry
// takes its tRNS alpha (entries beyond the list stay opaque). No gamma,
// colour-profile or background transform is applied; 16-bit samples keep
// their high byte. The zlib window that a file declares is not trusted: data
// that refers back further than it says is read with the full 32 kB window.

#include "sources/ByteReader.h"
#include "sources/PictureLimits.h"
#include "sources/PictureReaders.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

namespace {

// Deflate packs at most about 1032 to 1.
constexpr std::int64_t kDeflateMaxRatio = 1032;

// What the chunk walk before decoding learns from the file.
struct PngLayout {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    std::int64_t idatBytes = 0;
};

bool ReadLayout(const QByteArray& data, PngLayout& layout, QString* error)
{
    ByteReader r(data);
    const std::uint8_t* sig = r.Take(8);
    if (!sig || png_sig_cmp(sig, 0, 8) != 0)
        return PictureError(error, QStringLiteral("not a PNG file"));
    std::uint32_t length = 0, type = 0;
    if (!r.U32BE(length) || !r.U32BE(type) || type != 0x49484452u /* IHDR */ || length != 13)
        return PictureError(error, QStringLiteral("PNG without its header chunk"));
    std::uint8_t depth = 0, colour = 0;
    if (!r.U32BE(layout.width) || !r.U32BE(layout.height) || !r.U8(depth) || !r.U8(colour) || !r.Skip(3 + 4))
        return PictureError(error, QStringLiteral("PNG header cut short"));
    layout.bitDepth = depth;
    layout.colorType = colour;
    // The rest of the chunks, as far as the data goes: only the amount of
    // image data matters here; libpng checks everything else.
    while (r.U32BE(length) && r.U32BE(type)) {
        if (length > 0x7FFFFFFFu)
            break;
        if (type == 0x49444154u /* IDAT */)
            layout.idatBytes += std::min<std::int64_t>(length, std::int64_t(r.Remaining()));
        if (type == 0x49454E44u /* IEND */ || !r.Skip(std::min<std::size_t>(r.Remaining(), std::size_t(length) + 4)))
            break;
    }
    return true;
}

int Channels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
    }
}

// Everything the decoder needs lives here, made before setjmp, so that a
// longjmp out of libpng leaves no C++ object half-alive.
struct PngDecoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const png_byte* data = nullptr;
    std::size_t size = 0, pos = 0;
    char message[256] = {};
    std::vector<png_bytep> rows;
    std::vector<png_byte> indices;   // palette pictures: one index a pixel

    PngDecoder() = default;
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;
    ~PngDecoder()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void ReadFromMemory(png_structp png, png_bytep out, std::size_t length)
{
    auto* d = static_cast<PngDecoder*>(png_get_io_ptr(png));
    if (length > d->size - d->pos)
        png_error(png, "the file ends early");
    std::memcpy(out, d->data + d->pos, length);
    d->pos += length;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    auto* d = static_cast<PngDecoder*>(png_get_error_ptr(png));
    std::snprintf(d->message, sizeof d->message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The decode proper. It may leave by longjmp, so it keeps no object with a
// destructor of its own: all state is in d and out.
void Decode(PngDecoder& d, DecodedPicture& out, bool keepTransparency)
{
    static const png_byte kIgnored[] = "tRNS";
    png_set_read_fn(d.png, &d, ReadFromMemory);
    png_set_user_limits(d.png, png_uint_32(kMaxPictureSide), png_uint_32(kMaxPictureSide));
    png_set_option(d.png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
    if (!keepTransparency)
        png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, kIgnored, 1);
    png_read_info(d.png, d.info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(d.png, d.info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    if (std::int64_t(width) * height > kMaxPicturePixels)
        png_error(d.png, "picture too large");

    const bool palette = type == PNG_COLOR_TYPE_PALETTE;
    const bool transparency = keepTransparency && png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0;
    if (depth == 16)
        png_set_strip_16(d.png);
    if (palette) {
        png_set_packing(d.png);
    } else {
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(d.png);
        if (transparency)
            png_set_tRNS_to_alpha(d.png);
        if ((type & PNG_COLOR_MASK_COLOR) == 0)
            png_set_gray_to_rgb(d.png);
        png_set_bgr(d.png);
        if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !transparency)
            png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    if (png_get_rowbytes(d.png, d.info) != std::size_t(width) * (palette ? 1 : 4))
        png_error(d.png, "unexpected row layout");

    out.bitmap.SetSize(int(width), int(height));
    d.rows.resize(height);
    if (palette) {
        d.indices.resize(std::size_t(width) * height);
        for (png_uint_32 y = 0; y < height; ++y)
            d.rows[y] = d.indices.data() + std::size_t(y) * width;
    } else {
        for (png_uint_32 y = 0; y < height; ++y)
            d.rows[y] = reinterpret_cast<png_bytep>(out.bitmap.ScanLine(int(y)));
    }
    png_read_image(d.png, d.rows.data());

    if (palette) {
        Pixel32 lut[256];
        for (Pixel32& p : lut)
            p = kOpaqueBlack;
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(d.png, d.info, &entries, &count) != 0)
            for (int i = 0; i < count && i < 256; ++i)
                lut[i] = MakePixel(entries[i].red, entries[i].green, entries[i].blue);
        png_bytep alpha = nullptr;
        int alphas = 0;
        if (transparency && png_get_tRNS(d.png, d.info, &alpha, &alphas, nullptr) != 0 && alpha)
            for (int i = 0; i < alphas && i < 256; ++i)
                lut[i] = (lut[i] & 0x00FFFFFFu) | (Pixel32(alpha[i]) << 24);
        Pixel32* dst = out.bitmap.Bits();
        const png_byte* src = d.indices.data();
        for (std::size_t i = 0, n = d.indices.size(); i < n; ++i)
            dst[i] = lut[src[i]];
    }
    out.ownAlpha = type == PNG_COLOR_TYPE_GRAY_ALPHA || type == PNG_COLOR_TYPE_RGB_ALPHA || transparency;
}

bool ReadPngData(const QByteArray& data, DecodedPicture& out, QString* error, bool keepTransparency)
{
    PngLayout layout;
    if (!ReadLayout(data, layout, error))
        return false;
    if (!CheckPictureSize(layout.width, layout.height, error))
        return false;
    const int channels = Channels(layout.colorType);
    if (channels == 0 || layout.bitDepth < 1 || layout.bitDepth > 16)
        return PictureError(error, QStringLiteral("PNG of colour type %1, bit depth %2 is not valid")
                                       .arg(layout.colorType).arg(layout.bitDepth));
    // The least the inflated data can be: every pixel's bits and one filter
    // byte a row.
    const std::int64_t bits = std::int64_t(layout.width) * layout.height * channels * layout.bitDepth;
    if (!CheckDataLength(bits / 8 + layout.height, layout.idatBytes, kDeflateMaxRatio, error))
        return false;

    PngDecoder d;
    d.data = reinterpret_cast<const png_byte*>(data.constData());
    d.size = std::size_t(data.size());
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, OnError, OnWarning);
    if (d.png)
        d.info = png_create_info_struct(d.png);
    if (!d.png || !d.info)
        return PictureError(error, QStringLiteral("cannot start the PNG decoder"));
    if (setjmp(png_jmpbuf(d.png)) != 0)
        return PictureError(error, QStringLiteral("damaged PNG: %1").arg(QString::fromUtf8(d.message)));
    Decode(d, out, keepTransparency);
    return true;
}

}   // namespace

bool ReadPng(const QByteArray& data, DecodedPicture& out, QString* error)
{
    return ReadPngData(data, out, error, false);
}

bool ReadPngFrame(const QByteArray& data, DecodedPicture& out, QString* error)
{
    return ReadPngData(data, out, error, true);
}
