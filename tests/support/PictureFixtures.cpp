/*
 * Builds test pictures in memory in many file formats with chosen options, so that readers can be
 * tested against each layout variant. PNG, JPEG, TIFF and GIF go through their libraries, with
 * callbacks or memory destinations that collect the bytes; BMP, TGA, PCX, PSD and EPS are
 * assembled byte by byte. Indexed layouts first call ToIndexed for a palette and one index per
 * pixel, and samples narrower than a byte go through PackBitsRow. Each writer returns the bytes,
 * or an empty array when its library reports a failure; WriteFile saves them.
 */
#include "support/PictureFixtures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QFile>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace fixtures {

namespace {

// Little-endian writers; the 32-bit one writes the low half first, e.g. PutU32LE(0x11223344)
// appends 44 33 22 11.
void PutU16LE(QByteArray& b, unsigned v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
void PutU32LE(QByteArray& b, std::uint32_t v) { PutU16LE(b, v & 0xFFFF); PutU16LE(b, v >> 16); }
// Big-endian writers, used by the PSD layout: PutU32BE(0x11223344) appends 11 22 33 44.
void PutU16BE(QByteArray& b, unsigned v) { b.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF)); }
void PutU32BE(QByteArray& b, std::uint32_t v) { PutU16BE(b, v >> 16); PutU16BE(b, v & 0xFFFF); }

// Packs values of `bits` bits (1, 2, 4, 8) most significant first.
std::vector<std::uint8_t> PackBitsRow(const std::vector<unsigned>& values, int bits, std::size_t minBytes = 0)
{
    // The size is the bits rounded up to whole bytes, or minBytes when that is larger; the bytes
    // start at zero so the OR below only sets bits. E.g. bits 2, values {3, 1}: 3 goes to shift 6
    // (0xC0), 1 to shift 4 (0x10), giving {0xD0}.
    std::vector<std::uint8_t> out(std::max(minBytes, (values.size() * std::size_t(bits) + 7) / 8), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t bit = i * std::size_t(bits);
        // Each value is masked to its width before the shift, so a value that is too large cannot
        // spill into its neighbour.
        out[bit / 8] |= std::uint8_t((values[i] & ((1u << bits) - 1)) << (8 - bits - int(bit % 8)));
    }
    return out;
}

}   // namespace

IndexedPicture ToIndexed(const TBitmap32& picture)
{
    IndexedPicture out;
    out.width = picture.Width();
    out.height = picture.Height();
    out.indices.reserve(std::size_t(out.width) * std::size_t(out.height));
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Alpha is forced opaque, so colours that differ only in alpha share one entry.
            const Pixel32 c = picture.PixelAt(x, y) | 0xFF000000u;
            // The linear search keeps palette order as first met in row-major order, so index 0 is
            // the top-left colour.
            auto it = std::find(out.palette.begin(), out.palette.end(), c);
            std::size_t index = std::size_t(it - out.palette.begin());
            if (it == out.palette.end()) {
                // Past 256 colours a new colour gets index 0 instead of growing the palette, so
                // every index fits a byte.
                if (out.palette.size() < 256)
                    out.palette.push_back(c);
                else
                    index = 0;
            }
            out.indices.push_back(std::uint8_t(index));
        }
    }
    return out;
}

TBitmap32 Pattern(int width, int height, bool withAlpha)
{
    TBitmap32 b(width, height);
    // Channel values wrap through uint8_t and give a fixed pattern; e.g. pixel (1, 2) gets 59, 63,
    // 39, with alpha 50 + 140 + 1 = 191 when withAlpha is set.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.SetPixel(x, y, MakePixel(std::uint8_t(x * 37 + y * 11), std::uint8_t(x * 5 + y * 29),
                                       std::uint8_t((x ^ y) * 13), withAlpha ? std::uint8_t(x * 50 + y * 70 + 1) : 255));
    return b;
}

// ---- PNG ----------------------------------------------------------------

namespace {
// libpng write callback: the io pointer is the QByteArray passed to png_set_write_fn, and every
// chunk is appended to it.
void PngWriteBytes(png_structp png, png_bytep data, std::size_t n)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(n));
}
// Nothing is buffered here, so flush has nothing to do.
void PngFlush(png_structp) {}
}   // namespace

QByteArray WritePng(const TBitmap32& picture, const PngOptions& o)
{
    const int w = picture.Width(), h = picture.Height();
    const int depth = o.bitDepth;
    IndexedPicture indexed;
    // Only palette pictures (colour type 3) need indices; otherwise indexed stays empty and the
    // palette loop below adds nothing.
    if (o.colorType == 3)
        indexed = ToIndexed(picture);
    // Brings an 8-bit value to the bit depth: at 16 bits the byte is repeated (0xAB becomes
    // 0xABAB), and below 8 bits only the top bits are kept (200 at depth 4 becomes 12).
    auto scaled = [&](unsigned v8) { return depth == 16 ? v8 * 257u : (depth < 8 ? v8 >> (8 - depth) : v8); };
    // The rows as stored.
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        std::vector<unsigned> samples;
        for (int x = 0; x < w; ++x) {
            const Pixel32 p = picture.PixelAt(x, y);
            // Colour type 0 is grey taken from red, 2 is RGB, 3 is a palette index and 4 is grey
            // with alpha; any other type writes RGBA.
            switch (o.colorType) {
            case 0: samples.push_back(scaled(PixelR(p))); break;
            case 2: samples.insert(samples.end(), {scaled(PixelR(p)), scaled(PixelG(p)), scaled(PixelB(p))}); break;
            case 3: samples.push_back(indexed.indices[std::size_t(y) * std::size_t(w) + std::size_t(x)]); break;
            case 4: samples.insert(samples.end(), {scaled(PixelR(p)), scaled(PixelA(p))}); break;
            default: samples.insert(samples.end(), {scaled(PixelR(p)), scaled(PixelG(p)), scaled(PixelB(p)), scaled(PixelA(p))}); break;
            }
        }
        // 16-bit samples are stored big-endian, high byte first; smaller depths are packed into
        // bytes.
        if (depth == 16) {
            for (unsigned s : samples) {
                rows[std::size_t(y)].push_back(std::uint8_t(s >> 8));
                rows[std::size_t(y)].push_back(std::uint8_t(s));
            }
        } else {
            rows[std::size_t(y)] = PackBitsRow(samples, depth);
        }
    }
    // The pointers point into rows, which must outlive png_write_image.
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    std::vector<png_color> plte;
    std::vector<png_byte> trnsAlpha;
    for (Pixel32 c : indexed.palette) {
        plte.push_back(png_color{PixelR(c), PixelG(c), PixelB(c)});
        // A palette entry whose RGB equals trnsColour becomes fully transparent; all other entries
        // stay opaque.
        trnsAlpha.push_back((c & 0xFFFFFFu) == (o.trnsColour & 0xFFFFFFu) ? 0 : 255);
    }

    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by a longjmp back to this point; that path frees the write structs and
    // returns an empty array.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return QByteArray();
    }
    png_set_write_fn(png, &out, PngWriteBytes, PngFlush);
    // A negative zlibLevel keeps libpng's default compression.
    if (o.zlibLevel >= 0)
        png_set_compression_level(png, o.zlibLevel);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, o.colorType,
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (o.colorType == 3)
        png_set_PLTE(png, info, plte.data(), int(plte.size()));
    // Palette pictures get alpha per entry, with paletteAlpha replacing the computed values when
    // given; other types get one transparent colour, scaled to the bit depth.
    if (o.trns) {
        if (o.colorType == 3) {
            if (!o.paletteAlpha.empty())
                trnsAlpha = o.paletteAlpha;
            png_set_tRNS(png, info, trnsAlpha.data(), int(trnsAlpha.size()), nullptr);
        } else {
            png_color_16 c{};
            c.gray = png_uint_16(scaled(PixelR(o.trnsColour)));
            c.red = png_uint_16(scaled(PixelR(o.trnsColour)));
            c.green = png_uint_16(scaled(PixelG(o.trnsColour)));
            c.blue = png_uint_16(scaled(PixelB(o.trnsColour)));
            png_set_tRNS(png, info, nullptr, 0, &c);
        }
    }
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- JPEG ---------------------------------------------------------------

QByteArray WriteJpeg(const TBitmap32& picture, const JpegOptions& o)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates buffer and updates size as it writes; both are read after
    // jpeg_finish_compress, and buffer is then freed with free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(picture.Width());
    cinfo.image_height = JDIMENSION(picture.Height());
    // Grey takes one sample (red) and CMYK takes four, with alpha as the fourth; otherwise the
    // input is RGB.
    cinfo.input_components = o.grey ? 1 : (o.cmyk ? 4 : 3);
    cinfo.in_color_space = o.grey ? JCS_GRAYSCALE : (o.cmyk ? JCS_CMYK : JCS_RGB);
    jpeg_set_defaults(&cinfo);
    // Set after jpeg_set_defaults, which resets the compression parameters.
    if (o.cmyk)
        jpeg_set_colorspace(&cinfo, JCS_CMYK);
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    // A sampling factor of 1 for every component stores colour at full resolution, with no chroma
    // subsampling.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (o.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(std::size_t(picture.Width()) * std::size_t(cinfo.input_components));
    // One row per call; jpeg_write_scanlines advances next_scanline.
    while (cinfo.next_scanline < cinfo.image_height) {
        const Pixel32* p = picture.ScanLine(int(cinfo.next_scanline));
        for (int x = 0; x < picture.Width(); ++x) {
            JSAMPLE* s = row.data() + std::size_t(x) * std::size_t(cinfo.input_components);
            s[0] = PixelR(p[x]);
            if (!o.grey) {
                s[1] = PixelG(p[x]);
                s[2] = PixelB(p[x]);
                if (o.cmyk)
                    s[3] = PixelA(p[x]);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied out before the buffer is freed.
    QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// ---- TIFF ---------------------------------------------------------------

namespace {
// An in-memory file for libtiff: bytes grow on write, and pos is the current offset, which a seek
// may put past the end.
struct TiffMemory {
    QByteArray bytes;
    std::uint64_t pos = 0;
};
tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* m = static_cast<TiffMemory*>(h);
    // A read at or past the end returns 0 bytes; otherwise it returns at most what is left.
    if (m->pos >= std::uint64_t(m->bytes.size()))
        return 0;
    const tmsize_t k = std::min<tmsize_t>(n, tmsize_t(std::uint64_t(m->bytes.size()) - m->pos));
    std::memcpy(buf, m->bytes.constData() + m->pos, std::size_t(k));
    m->pos += std::uint64_t(k);
    return k;
}
tmsize_t TiffWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* m = static_cast<TiffMemory*>(h);
    // A write that reaches past the end grows the array first.
    if (m->pos + std::uint64_t(n) > std::uint64_t(m->bytes.size()))
        m->bytes.resize(qsizetype(m->pos + std::uint64_t(n)));
    std::memcpy(m->bytes.data() + m->pos, buf, std::size_t(n));
    m->pos += std::uint64_t(n);
    return n;
}
toff_t TiffSeek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<TiffMemory*>(h);
    // whence follows fseek: SEEK_SET counts from 0, SEEK_CUR from pos, SEEK_END from the size.
    const std::uint64_t base = whence == SEEK_CUR ? m->pos : (whence == SEEK_END ? std::uint64_t(m->bytes.size()) : 0);
    m->pos = base + off;
    return m->pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return toff_t(static_cast<TiffMemory*>(h)->bytes.size()); }
// Returning 0 means no mapping, so libtiff reads through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
}   // namespace

QByteArray WriteTiff(const TBitmap32& picture, const TiffOptions& o)
{
    const int w = picture.Width(), h = picture.Height();
    // Photometric 2 (RGB) and 8 (CIELab) have three colour samples, 5 (separated) has four, and
    // all others have one; alpha adds one more.
    const int colour = o.photometric == 2 || o.photometric == 8 ? 3 : (o.photometric == 5 ? 4 : 1);
    const int spp = colour + (o.alpha ? 1 : 0);
    const int bps = o.bitsPerSample;
    auto sampleOf = [&](Pixel32 p, int s) -> unsigned {
        unsigned v8 = 0;
        // Sample index colour is the extra sample after the colour ones, and it is filled with
        // alpha.
        if (s == colour)
            v8 = PixelA(p);
        else if (o.photometric == 2 || o.photometric == 5 || o.photometric == 8)
            v8 = s == 0 ? PixelR(p) : s == 1 ? PixelG(p) : s == 2 ? PixelB(p) : PixelA(p);
        else
            v8 = PixelR(p);
        // Palette pictures use red as the index, masked to bps bits: red 0x2A at 4 bits gives
        // index 10.
        if (o.photometric == 3 && s == 0)
            return v8 & ((1u << bps) - 1);
        return bps == 16 ? v8 * 257u : (bps < 8 ? v8 >> (8 - bps) : v8);
    };
    // One row of samples s (or of every sample when s < 0), packed.
    auto rowOf = [&](int y, int x0, int count, int s) {
        std::vector<unsigned> samples;
        for (int x = x0; x < x0 + count; ++x) {
            // Positions past the picture, as in edge tiles, give zero samples.
            const Pixel32 p = x < w && y < h ? picture.PixelAt(x, y) : 0;
            if (s >= 0)
                samples.push_back(sampleOf(p, s));
            else
                for (int k = 0; k < spp; ++k)
                    samples.push_back(sampleOf(p, k));
        }
        if (bps == 16) {
            std::vector<std::uint8_t> out(samples.size() * 2);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const std::uint16_t v = std::uint16_t(samples[i]);
                std::memcpy(out.data() + 2 * i, &v, 2);   // libtiff writes our byte order
            }
            return out;
        }
        return PackBitsRow(samples, bps);
    };

    TiffMemory memory;
    // The handle is memory, so every callback works on this object; mode "w" creates a new file.
    TIFF* tif = TIFFClientOpen("fixture", "w", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
    if (!tif)
        return QByteArray();
    const bool jpeg = o.compression == COMPRESSION_JPEG;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bps));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(spp));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, o.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(o.compression));
    // JPEG-compressed RGB is declared as YCbCr, and JPEGCOLORMODE_RGB below lets libtiff convert
    // the RGB rows it is given.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, jpeg && o.photometric == 2 ? PHOTOMETRIC_YCBCR : std::uint16_t(o.photometric));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(o.orientation));
    if (jpeg) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // The kind of the extra sample (extraType) is written as given, as one entry for the one alpha
    // sample.
    if (o.alpha) {
        const std::uint16_t type = std::uint16_t(o.extraType);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &type);
    }
    if (o.photometric == 5)
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (o.photometric == 3) {
        // The colour map has 2^bps entries per channel, holding 16-bit values (the 8-bit value *
        // 257); entries past o.palette stay 0.
        const std::size_t n = std::size_t(1) << bps;
        std::vector<std::uint16_t> r(n, 0), g(n, 0), b(n, 0);
        for (std::size_t i = 0; i < n && i < o.palette.size(); ++i) {
            r[i] = std::uint16_t(PixelR(o.palette[i]) * 257);
            g[i] = std::uint16_t(PixelG(o.palette[i]) * 257);
            b[i] = std::uint16_t(PixelB(o.palette[i]) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // With separate planes each sample is written as its own plane s; with contiguous samples
    // everything goes to plane 0.
    const int planes = o.separate ? spp : 1;
    bool ok = true;
    if (o.tiled) {
        const int tw = 16, th = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t(tw));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t(th));
        // Tiles are 16 x 16. Each tile is zeroed, filled row by row with at most tileRow bytes per
        // row, then written at its corner (tx, ty).
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
        const std::size_t tileRow = std::size_t(TIFFTileRowSize(tif));
        for (int s = 0; s < planes; ++s)
            for (int ty = 0; ty < h; ty += th)
                for (int tx = 0; tx < w; tx += tw) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int r = 0; r < th; ++r) {
                        const std::vector<std::uint8_t> row = rowOf(ty + r, tx, tw, o.separate ? s : -1);
                        std::memcpy(tile.data() + std::size_t(r) * tileRow, row.data(), std::min(row.size(), tileRow));
                    }
                    // After a failure ok stays false, and && skips the remaining writes.
                    ok = ok && TIFFWriteTile(tif, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, std::uint16_t(s)) >= 0;
                }
    } else {
        // rowsPerStrip is used when given; otherwise strips are 16 rows with JPEG and 8 rows
        // without.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(o.rowsPerStrip > 0 ? o.rowsPerStrip : (jpeg ? 16 : 8)));
        for (int s = 0; s < planes; ++s)
            for (int y = 0; y < h; ++y) {
                std::vector<std::uint8_t> row = rowOf(y, 0, w, o.separate ? s : -1);
                ok = ok && TIFFWriteScanline(tif, row.data(), std::uint32_t(y), std::uint16_t(s)) >= 0;
            }
    }
    // The directory is written before ok is tested, so it is written even after a failed row; any
    // failure still gives an empty result.
    ok = TIFFWriteDirectory(tif) != 0 && ok;
    TIFFClose(tif);
    return ok ? memory.bytes : QByteArray();
}

// ---- GIF ----------------------------------------------------------------

namespace {
// giflib write callback: UserData is the QByteArray passed to EGifOpen.
int GifWriteBytes(GifFileType* gif, const GifByteType* data, int n)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
    return n;
}
}   // namespace

QByteArray WriteGif(const IndexedPicture& picture, const GifOptions& o)
{
    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWriteBytes, &error);
    if (!gif)
        return QByteArray();
    // true selects the GIF89 version, to which the graphics control extension below belongs.
    EGifSetGifVersion(gif, true);
    GifColorType colours[256] = {};
    for (std::size_t i = 0; i < picture.palette.size() && i < 256; ++i)
        colours[i] = GifColorType{PixelR(picture.palette[i]), PixelG(picture.palette[i]), PixelB(picture.palette[i])};
    // The global colour map always has 256 entries, with unused ones left black; the screen
    // descriptor declares 8 bits of colour.
    ColorMapObject* map = GifMakeMapObject(256, colours);
    // The logical screen defaults to the picture size; a larger screen, together with left and
    // top, places the image inside it.
    const int sw = o.screenWidth > 0 ? o.screenWidth : picture.width;
    const int sh = o.screenHeight > 0 ? o.screenHeight : picture.height;
    bool ok = EGifPutScreenDesc(gif, sw, sh, 8, o.background, map) != GIF_ERROR;
    if (o.transparentIndex >= 0) {
        // Graphics control block: flags byte 1 marks a transparent index, then a delay of 0, then
        // the index.
        const GifByteType control[4] = {1, 0, 0, GifByteType(o.transparentIndex)};
        ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
    }
    ok = ok && EGifPutImageDesc(gif, o.left, o.top, picture.width, picture.height, o.interlaced, nullptr) != GIF_ERROR;
    std::vector<int> order;
    if (o.interlaced) {
        // GIF interlacing stores rows in four passes: every 8th row from 0, every 8th from 4,
        // every 4th from 2, then every 2nd from 1. For height 10 the order is 0, 8, 4, 2, 6, 1, 3,
        // 5, 7, 9.
        for (int start : {0, 4, 2, 1}) {
            const int step = start == 0 || start == 4 ? 8 : (start == 2 ? 4 : 2);
            for (int y = start; y < picture.height; y += step)
                order.push_back(y);
        }
    } else {
        for (int y = 0; y < picture.height; ++y)
            order.push_back(y);
    }
    std::vector<GifPixelType> line(std::size_t(picture.width) + 1);
    for (int y : order) {
        // EGifPutLine takes lines in file order, so each row is copied from its own place in
        // indices.
        std::copy_n(picture.indices.begin() + std::ptrdiff_t(y) * picture.width, picture.width, line.begin());
        ok = ok && EGifPutLine(gif, line.data(), picture.width) != GIF_ERROR;
    }
    // The file is closed even after a failure, which also writes the trailer; the colour map made
    // here is freed afterwards.
    ok = EGifCloseFile(gif, &error) != GIF_ERROR && ok;
    GifFreeMapObject(map);
    return ok ? out : QByteArray();
}

// ---- BMP ----------------------------------------------------------------

namespace {

// RLE8 / RLE4 of one row of indices: runs, absolute runs of 3 or more, end of line.
void EncodeBmpRow(QByteArray& out, const std::vector<std::uint8_t>& idx, int bits)
{
    const std::size_t n = idx.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && run < 255 && idx[i + run] == idx[i])
            ++run;
        // Two or more equal indices, or fewer than 3 pixels left, become an encoded run: the
        // count, then the value.
        if (run >= 2 || n - i < 3) {
            // RLE4 puts the index in both nibbles, so the run repeats it on every pixel.
            out.append(char(run)).append(char(bits == 8 ? idx[i] : (idx[i] << 4) | idx[i]));
            i += run;
            continue;
        }
        std::size_t lit = 1;
        while (i + lit < n && lit < 255 && !(i + lit + 1 < n && idx[i + lit] == idx[i + lit + 1]))
            ++lit;
        // Absolute mode needs at least 3 pixels, because counts 0 to 2 after a 0 byte are escapes;
        // a shorter stretch goes out one pixel at a time as runs of 1. The literal stops before a
        // pair of equal values, so for 1 2 3 3 the stretch is 1 2, and 1 is written as a run of
        // one.
        if (lit < 3) {
            out.append(char(1)).append(char(bits == 8 ? idx[i] : (idx[i] << 4) | idx[i]));
            ++i;
            continue;
        }
        // Absolute run: 0, the count, then the indices, two per byte in RLE4.
        out.append(char(0)).append(char(lit));
        QByteArray data;
        if (bits == 8) {
            for (std::size_t k = 0; k < lit; ++k)
                data.append(char(idx[i + k]));
        } else {
            for (std::size_t k = 0; k < lit; k += 2)
                data.append(char((idx[i + k] << 4) | (k + 1 < lit ? idx[i + k + 1] : 0)));
        }
        // Absolute data is padded to an even byte count.
        if (data.size() & 1)
            data.append(char(0));
        out.append(data);
        i += lit;
    }
    // 0, 0 ends the line.
    out.append(char(0)).append(char(0));
}

}   // namespace

QByteArray WriteBmp(const TBitmap32& picture, const BmpOptions& o)
{
    const int w = picture.Width(), h = picture.Height();
    const int bits = o.bits;
    // 32-bit with bit fields uses the 124-byte header, whose masks include alpha; core uses the
    // 12-byte header, and every other case uses 40 bytes.
    const bool v5 = o.bitFields && bits == 32;
    const std::uint32_t headerSize = o.core ? 12 : (v5 ? 124 : 40);
    IndexedPicture indexed;
    if (bits <= 8)
        indexed = ToIndexed(picture);
    // The palette has 2^bits entries for 8 bits or fewer, and none above that.
    const std::size_t paletteCount = bits <= 8 ? std::size_t(1) << bits : 0;
    // Compression is 1 for RLE8, 2 for RLE4, 3 for bit fields and 0 for none.
    const std::uint32_t compression = o.rle ? (bits == 8 ? 1 : 2) : (o.bitFields ? 3 : 0);

    QByteArray pixels;
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 9 bytes, stored as 12.
    const int stride = ((w * bits + 31) / 32) * 4;
    for (int i = 0; i < h; ++i) {
        // Bottom-up files store the last row first; topDown keeps the picture's row order and
        // negates the height in the header.
        const int y = o.topDown ? i : h - 1 - i;
        if (o.rle) {
            std::vector<std::uint8_t> idx(indexed.indices.begin() + std::ptrdiff_t(y) * w,
                                          indexed.indices.begin() + std::ptrdiff_t(y + 1) * w);
            EncodeBmpRow(pixels, idx, bits);
            // RLE rows are not padded to stride.
            continue;
        }
        QByteArray row;
        if (bits <= 8) {
            std::vector<unsigned> idx(indexed.indices.begin() + std::ptrdiff_t(y) * w,
                                      indexed.indices.begin() + std::ptrdiff_t(y + 1) * w);
            const std::vector<std::uint8_t> packed = PackBitsRow(idx, bits);
            row.append(reinterpret_cast<const char*>(packed.data()), qsizetype(packed.size()));
        } else {
            for (int x = 0; x < w; ++x) {
                const Pixel32 p = picture.PixelAt(x, y);
                if (bits == 16) {
                    // With bit fields, 16 bits is 5-6-5, matching the masks below; otherwise it is
                    // 5-5-5.
                    const unsigned v = o.bitFields ? ((PixelR(p) >> 3) << 11) | ((PixelG(p) >> 2) << 5) | (PixelB(p) >> 3)
                                                   : ((PixelR(p) >> 3) << 10) | ((PixelG(p) >> 3) << 5) | (PixelB(p) >> 3);
                    PutU16LE(row, v);
                } else if (bits == 24) {
                    row.append(char(PixelB(p))).append(char(PixelG(p))).append(char(PixelR(p)));
                } else {
                    PutU32LE(row, p);
                }
            }
        }
        row.resize(stride, 0);
        pixels.append(row);
    }
    // 0, 1 ends the bitmap after the last row.
    if (o.rle)
        pixels.append(char(0)).append(char(1));

    QByteArray info;
    PutU32LE(info, headerSize);
    if (o.core) {
        PutU16LE(info, unsigned(w));
        PutU16LE(info, unsigned(h));
        PutU16LE(info, 1);
        PutU16LE(info, unsigned(bits));
    } else {
        PutU32LE(info, std::uint32_t(w));
        PutU32LE(info, std::uint32_t(o.topDown ? -h : h));
        PutU16LE(info, 1);
        PutU16LE(info, unsigned(bits));
        PutU32LE(info, compression);
        PutU32LE(info, std::uint32_t(pixels.size()));
        // The resolution is 2835 pixels per metre in both directions.
        PutU32LE(info, 2835);
        PutU32LE(info, 2835);
        PutU32LE(info, std::uint32_t(paletteCount));
        PutU32LE(info, 0);
        if (v5) {
            PutU32LE(info, 0x00FF0000);
            PutU32LE(info, 0x0000FF00);
            PutU32LE(info, 0x000000FF);
            PutU32LE(info, 0xFF000000);
            // The masks fill the first 16 bytes after the first 40; the rest of the 124-byte
            // header stays zero.
            info.resize(qsizetype(headerSize), 0);
        } else if (o.bitFields) {   // three masks after the 40-byte header
            PutU32LE(info, bits == 16 ? 0xF800 : 0x00FF0000);
            PutU32LE(info, bits == 16 ? 0x07E0 : 0x0000FF00);
            PutU32LE(info, bits == 16 ? 0x001F : 0x000000FF);
        }
    }
    // Palette entries are B, G, R, plus a zero byte except in core files; unused entries are
    // black.
    for (std::size_t i = 0; i < paletteCount; ++i) {
        const Pixel32 c = i < indexed.palette.size() ? indexed.palette[i] : 0;
        info.append(char(PixelB(c))).append(char(PixelG(c))).append(char(PixelR(c)));
        if (!o.core)
            info.append(char(0));
    }
    QByteArray file;
    file.append("BM");
    // 14-byte file header: BM, the file size, a reserved 0, then the offset of the pixels.
    PutU32LE(file, std::uint32_t(14 + info.size() + pixels.size()));
    PutU32LE(file, 0);
    PutU32LE(file, std::uint32_t(14 + info.size()));
    file.append(info).append(pixels);
    return file;
}

// ---- TGA ----------------------------------------------------------------

QByteArray WriteTga(const TBitmap32& picture, const TgaOptions& o)
{
    const int w = picture.Width(), h = picture.Height();
    // Types above 8 are the RLE forms of types 1 to 3, so type 9 is colour-mapped with RLE, 10
    // true-colour and 11 grey.
    const int kind = o.imageType > 8 ? o.imageType - 8 : o.imageType;
    const bool rle = o.imageType > 8;
    // Bytes per pixel are rounded up: depth 15 or 16 gives 2, 24 gives 3 and 32 gives 4.
    const int bytes = (o.depth + 7) / 8;
    IndexedPicture indexed;
    if (kind == 1)
        indexed = ToIndexed(picture);
    // A true-colour file can still carry a map when colourMap is set: 4 entries of 24 bits, all of
    // one colour.
    const bool map = kind == 1 || o.colourMap;
    const int entryBits = kind == 1 ? o.mapEntryBits : 24;
    const int entryBytes = (entryBits + 7) / 8;
    const int mapLength = kind == 1 ? int(indexed.palette.size()) : (o.colourMap ? 4 : 0);

    // Stored form by byte count: 2 is 5-5-5, 3 is B G R, 4 is B G R A, and 1 is red alone.
    auto encode = [](Pixel32 p, int n, QByteArray& out) {
        switch (n) {
        case 2: PutU16LE(out, ((PixelR(p) >> 3) << 10) | ((PixelG(p) >> 3) << 5) | (PixelB(p) >> 3)); break;
        case 3: out.append(char(PixelB(p))).append(char(PixelG(p))).append(char(PixelR(p))); break;
        case 4: out.append(char(PixelB(p))).append(char(PixelG(p))).append(char(PixelR(p))).append(char(PixelA(p))); break;
        default: out.append(char(PixelR(p))); break;
        }
    };

    QByteArray file;
    // 18-byte header: id length, map type, image type, first map entry 0, map length, entry bits,
    // origin 0,0, size, depth and descriptor.
    file.append(char(o.idLength)).append(char(map ? 1 : 0)).append(char(o.imageType));
    PutU16LE(file, 0);
    PutU16LE(file, unsigned(mapLength));
    file.append(char(map ? entryBits : 0));
    PutU16LE(file, 0);
    PutU16LE(file, 0);
    PutU16LE(file, unsigned(w));
    PutU16LE(file, unsigned(h));
    file.append(char(o.depth));
    const int alphaBits = o.descriptorAlphaBits >= 0 ? o.descriptorAlphaBits : (o.depth == 32 ? 8 : 0);
    // Descriptor bit 0x20 marks top-down rows and 0x10 right-to-left pixels, and the low 4 bits
    // give the alpha bits; e.g. top-down 32-bit gives 0x28.
    file.append(char((o.topDown ? 0x20 : 0) | (o.mirrored ? 0x10 : 0) | (alphaBits & 0x0F)));
    // The id field is filled with the letters A, B, C and so on, starting again after Z.
    for (int i = 0; i < o.idLength; ++i)
        file.append(char('A' + i % 26));
    for (int i = 0; i < mapLength; ++i) {
        const Pixel32 c = kind == 1 ? indexed.palette[std::size_t(i)] : MakePixel(0xEE, 0x11, 0x22);
        encode(c, entryBytes, file);
    }

    // The pixels in file order, each as its stored bytes.
    std::vector<QByteArray> values;
    // Values are gathered in file order, honouring topDown and mirrored, so the RLE compares the
    // bytes as they are stored.
    for (int i = 0; i < h; ++i) {
        const int y = o.topDown ? i : h - 1 - i;
        for (int j = 0; j < w; ++j) {
            const int x = o.mirrored ? w - 1 - j : j;
            QByteArray v;
            if (kind == 1) {
                const unsigned index = indexed.indices[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                if (bytes == 1)
                    v.append(char(index));
                else
                    PutU16LE(v, index);
            } else {
                encode(picture.PixelAt(x, y), bytes, v);
            }
            values.push_back(v);
        }
    }
    if (!rle) {
        for (const QByteArray& v : values)
            file.append(v);
        return file;
    }
    const std::size_t limit = values.size();
    std::size_t i = 0;
    while (i < limit) {
        // With packetsPerRow a packet stops at the end of its row: for w = 4 and i = 5 the row
        // ends at 8.
        const std::size_t rowEnd = o.packetsPerRow ? (i / std::size_t(w) + 1) * std::size_t(w) : limit;
        std::size_t run = 1;
        while (i + run < rowEnd && run < 128 && values[i + run] == values[i])
            ++run;
        if (run >= 2) {
            // Run packet: the high bit set with count - 1 in the low 7 bits (128 at most), then
            // one value.
            file.append(char(0x80 | (run - 1))).append(values[i]);
            i += run;
            continue;
        }
        std::size_t lit = 1;
        while (i + lit < rowEnd && lit < 128 && !(i + lit + 1 < rowEnd && values[i + lit] == values[i + lit + 1]))
            ++lit;
        // Raw packet: count - 1 without the high bit, then each value; the packet stops before a
        // pair of equal values.
        file.append(char(lit - 1));
        for (std::size_t k = 0; k < lit; ++k)
            file.append(values[i + k]);
        i += lit;
    }
    return file;
}

// ---- PCX ----------------------------------------------------------------

QByteArray WritePcx(const TBitmap32& picture, const PcxOptions& o)
{
    const int w = picture.Width(), h = picture.Height();
    // Bytes per plane line are rounded up to even: 5 pixels of 1 bit need 1 byte, stored as 2.
    const int bytesPerLine = (((w * o.bits + 7) / 8) + 1) & ~1;
    // Only 8-bit with 3 or more planes and 1-bit with a single plane take colours directly; every
    // other layout writes palette indices.
    const bool indexedLayout = !(o.bits == 8 && o.planes >= 3) && !(o.bits == 1 && o.planes == 1);
    IndexedPicture indexed;
    if (indexedLayout)
        indexed = ToIndexed(picture);
    QByteArray file(128, 0);
    auto set16 = [&](int at, unsigned v) { file[at] = char(v & 0xFF); file[at + 1] = char(v >> 8); };
    // 128-byte header: marker 0x0A, version 5, encoding and bits per pixel, then the window end at
    // 8 and 10 (the start stays 0) and 72 dpi at 12 and 14.
    file[0] = 0x0A;
    file[1] = 5;
    file[2] = o.encoded ? 1 : 0;
    file[3] = char(o.bits);
    set16(8, unsigned(w - 1));
    set16(10, unsigned(h - 1));
    set16(12, 72);
    set16(14, 72);
    // Layouts of 4 bits or fewer per pixel keep up to 16 colours in the header palette.
    if (indexedLayout && o.bits * o.planes <= 4)
        for (std::size_t i = 0; i < 16 && i < indexed.palette.size(); ++i) {
            file[int(16 + 3 * i)] = char(PixelR(indexed.palette[i]));
            file[int(17 + 3 * i)] = char(PixelG(indexed.palette[i]));
            file[int(18 + 3 * i)] = char(PixelB(indexed.palette[i]));
        }
    // The plane count goes at 65, the bytes per plane line at 66 and palette info 1 at 68.
    file[65] = char(o.planes);
    set16(66, unsigned(bytesPerLine));
    set16(68, 1);

    for (int y = 0; y < h; ++y) {
        std::vector<std::uint8_t> line;
        for (int p = 0; p < o.planes; ++p) {
            std::vector<unsigned> values;
            for (int x = 0; x < w; ++x) {
                const Pixel32 c = picture.PixelAt(x, y);
                const unsigned index = indexedLayout ? indexed.indices[std::size_t(y) * std::size_t(w) + std::size_t(x)] : 0;
                // 1-bit single-plane is black or white by red above 127; 1-bit with several planes
                // puts bit p of the index in plane p, so index 5 gives 1, 0, 1, 0 over four
                // planes.
                if (o.bits == 8 && o.planes >= 3)
                    values.push_back(p == 0 ? PixelR(c) : p == 1 ? PixelG(c) : p == 2 ? PixelB(c) : PixelA(c));
                else if (o.bits == 1 && o.planes == 1)
                    values.push_back(PixelR(c) > 127 ? 1 : 0);
                else if (o.bits == 1)
                    values.push_back((index >> p) & 1);
                else
                    values.push_back(index);
            }
            // Each plane is padded to bytesPerLine, and the planes follow one another within the
            // line.
            const std::vector<std::uint8_t> packed = PackBitsRow(values, o.bits, std::size_t(bytesPerLine));
            line.insert(line.end(), packed.begin(), packed.end());
        }
        if (!o.encoded) {
            file.append(reinterpret_cast<const char*>(line.data()), qsizetype(line.size()));
            continue;
        }
        // Runs may cross from one plane into the next, because the whole line is encoded together.
        for (std::size_t i = 0; i < line.size();) {
            std::size_t run = 1;
            while (i + run < line.size() && run < 63 && line[i + run] == line[i])
                ++run;
            // A count byte has the top two bits set and up to 63 in the rest, so a lone byte with
            // those bits set must also go out as a run of 1.
            if (run > 1 || (line[i] & 0xC0) == 0xC0)
                file.append(char(0xC0 | run));
            file.append(char(line[i]));
            i += run;
        }
    }
    // 8-bit single-plane files end with marker 12 and a 256-entry RGB palette, with unused entries
    // black.
    if (o.bits == 8 && o.planes == 1) {
        file.append(char(12));
        for (std::size_t i = 0; i < 256; ++i) {
            const Pixel32 c = i < indexed.palette.size() ? indexed.palette[i] : 0;
            file.append(char(PixelR(c))).append(char(PixelG(c))).append(char(PixelB(c)));
        }
    }
    return file;
}

// ---- PSD ----------------------------------------------------------------

namespace {
// PackBits: a run of n equal bytes is written as 1 - n followed by the byte (5 bytes give 0xFC),
// and a literal stretch as its length - 1 followed by the bytes; either kind holds at most 128.
void PackBitsEncode(QByteArray& out, const std::vector<std::uint8_t>& in)
{
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t run = 1;
        while (i + run < in.size() && run < 128 && in[i + run] == in[i])
            ++run;
        if (run >= 2) {
            out.append(char(1 - int(run))).append(char(in[i]));
            i += run;
            continue;
        }
        std::size_t lit = 1;
        while (i + lit < in.size() && lit < 128 && !(i + lit + 1 < in.size() && in[i + lit] == in[i + lit + 1]))
            ++lit;
        out.append(char(lit - 1));
        out.append(reinterpret_cast<const char*>(in.data() + i), qsizetype(lit));
        i += lit;
    }
}
}   // namespace

QByteArray WritePsd(const TBitmap32& picture, const PsdOptions& o)
{
    const int w = picture.Width(), h = picture.Height();
    // Mode 3 (RGB) has three colour channels, 4 (CMYK) four and other modes one; alpha and the
    // extra channels follow, and extra channels are all zero.
    const int colour = o.mode == 3 ? 3 : (o.mode == 4 ? 4 : 1);
    const int channels = colour + (o.alpha ? 1 : 0) + o.extraChannels;
    IndexedPicture indexed;
    if (o.mode == 2)
        indexed = ToIndexed(picture);

    // Header: signature, version 1, 6 reserved bytes, channels, height, width, depth and mode, all
    // big-endian.
    QByteArray file("8BPS");
    PutU16BE(file, 1);
    file.append(QByteArray(6, 0));
    PutU16BE(file, unsigned(channels));
    PutU32BE(file, std::uint32_t(h));
    PutU32BE(file, std::uint32_t(w));
    PutU16BE(file, unsigned(o.depth));
    PutU16BE(file, unsigned(o.mode));
    // Indexed mode stores its palette as 768 bytes: all 256 reds, then all greens, then all blues.
    if (o.mode == 2) {
        PutU32BE(file, 768);
        for (int part = 0; part < 3; ++part)
            for (std::size_t i = 0; i < 256; ++i) {
                const Pixel32 c = i < indexed.palette.size() ? indexed.palette[i] : 0;
                file.append(char(part == 0 ? PixelR(c) : part == 1 ? PixelG(c) : PixelB(c)));
            }
    } else {
        PutU32BE(file, 0);
    }
    PutU32BE(file, 0);   // image resources
    // mergedAlpha writes a 6-byte layer section, holding a layer-info length of 2 and then a layer
    // count of -1 as 0xFFFF; otherwise the section is empty.
    if (o.mergedAlpha) {
        PutU32BE(file, 6);
        PutU32BE(file, 2);
        PutU16BE(file, 0xFFFF);   // -1 layers
    } else {
        PutU32BE(file, 0);
    }
    // Compression is 1 for PackBits and 0 for raw.
    PutU16BE(file, o.packBits ? 1 : 0);

    std::vector<std::vector<std::uint8_t>> rows;   // channel by channel, row by row
    for (int c = 0; c < channels; ++c) {
        for (int y = 0; y < h; ++y) {
            std::vector<unsigned> values;
            for (int x = 0; x < w; ++x) {
                const Pixel32 p = picture.PixelAt(x, y);
                unsigned v = 0;
                if (c == colour && o.alpha)
                    v = PixelA(p);
                else if (c >= colour)
                    v = 0;
                else if (o.mode == 2)
                    v = indexed.indices[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                else if (o.mode == 3 || o.mode == 4)
                    v = c == 0 ? PixelR(p) : c == 1 ? PixelG(p) : c == 2 ? PixelB(p) : PixelA(p);
                else
                    v = PixelR(p);
                values.push_back(v);
            }
            std::vector<std::uint8_t> row;
            // 1-bit data is thresholded and inverted: red above 127 becomes 0, and anything else
            // becomes 1.
            if (o.depth == 1) {
                for (unsigned& v : values)
                    v = v > 127 ? 0 : 1;   // 1 is black
                row = PackBitsRow(values, 1);
            } else if (o.depth == 16) {
                for (unsigned v : values) {
                    row.push_back(std::uint8_t(v));
                    row.push_back(std::uint8_t(v));   // v * 257, big-endian
                }
            } else {
                row.assign(values.begin(), values.end());
            }
            rows.push_back(row);
        }
    }
    if (!o.packBits) {
        for (const auto& r : rows)
            file.append(reinterpret_cast<const char*>(r.data()), qsizetype(r.size()));
        return file;
    }
    std::vector<QByteArray> packed;
    // PackBits files list the packed size of every row of every channel, 16 bits each, before any
    // row data; so the sizes are written while packing and the rows are appended afterwards.
    for (const auto& r : rows) {
        QByteArray p;
        PackBitsEncode(p, r);
        PutU16BE(file, unsigned(p.size()));
        packed.push_back(p);
    }
    for (const QByteArray& p : packed)
        file.append(p);
    return file;
}

// ---- EPS ----------------------------------------------------------------

QByteArray WriteEps(const QByteArray& tiff)
{
    // A minimal PostScript part with a 16 x 16 box, followed by the given TIFF as a preview.
    const QByteArray ps("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 16 16\nshowpage\n");
    QByteArray file;
    // The binary header is 30 bytes, seven 32-bit fields and one 16-bit field (4 x 7 + 2):
    // PostScript offset 30 and its length, two zero fields, the TIFF offset and length, then
    // 0xFFFF. The TIFF offset stays 0 when no TIFF is given.
    PutU32LE(file, 0xC6D3D0C5u);
    PutU32LE(file, 30);
    PutU32LE(file, std::uint32_t(ps.size()));
    PutU32LE(file, 0);
    PutU32LE(file, 0);
    PutU32LE(file, tiff.isEmpty() ? 0 : std::uint32_t(30 + ps.size()));
    PutU32LE(file, std::uint32_t(tiff.size()));
    PutU16LE(file, 0xFFFF);
    file.append(ps).append(tiff);
    return file;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // True only when the file opens and every byte is written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}   // namespace fixtures
