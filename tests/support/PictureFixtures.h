#pragma once
// Picture files made in memory for the tests, the benchmarks and the fuzz
// seeds, in every format the picture loader reads: PNG, JPEG, TIFF and GIF
// written by their reference libraries, BMP, TGA, PCX, PSD and EPS written
// here by hand. The pixels come from a TBitmap32; where a format stores
// something else (an index, a grey value, premultiplied or CMYK samples) the
// options say how the bytes of the picture are taken.

#include "platform/Bitmap32.h"

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

namespace fixtures {

// A picture as palette indices: the distinct colours (alpha ignored) in the
// order they first appear, at most 256.
struct IndexedPicture {
    int width = 0, height = 0;
    std::vector<Pixel32> palette;
    std::vector<std::uint8_t> indices;
};
IndexedPicture ToIndexed(const TBitmap32& picture);

// A picture whose every pixel differs a little, with alpha.
TBitmap32 Pattern(int width, int height, bool withAlpha = true);

struct PngOptions {
    int colorType = 6;          // 0 grey (R), 2 RGB, 3 palette, 4 grey (R) + alpha, 6 RGBA
    int bitDepth = 8;           // 1, 2, 4 (grey, palette), 8, 16 (samples repeated: v * 257)
    bool interlaced = false;
    bool trns = false;          // types 0, 2, 3: mark trnsColour transparent
    Pixel32 trnsColour = 0;
    int zlibLevel = -1;         // -1: zlib's default
    std::vector<std::uint8_t> paletteAlpha = {};   // type 3 with trns: these tRNS entries in place of
                                                   // trnsColour's (may be shorter than the palette)
};
QByteArray WritePng(const TBitmap32& picture, const PngOptions& options = {});

struct JpegOptions {
    int quality = 100;
    bool grey = false;          // one component: R
    bool progressive = false;
    bool cmyk = false;          // four components as stored: R, G, B, A as C, M, Y, K (Adobe marker)
};
QByteArray WriteJpeg(const TBitmap32& picture, const JpegOptions& options = {});

struct TiffOptions {
    int photometric = 2;        // 0 min-is-white, 1 min-is-black (R), 2 RGB, 3 palette (R is the index),
                                // 5 CMYK (RGBA as CMYK), 8 CIE L*a*b* (RGB as L, a, b)
    bool alpha = false;         // one extra sample: A as stored
    int extraType = 2;          // 0 unspecified, 1 associated, 2 unassociated
    int bitsPerSample = 8;      // 1, 2, 4 (grey, palette), 8, 16 (v * 257)
    int compression = 1;        // 1 none, 5 LZW, 8 deflate, 7 JPEG (RGB, YCbCr in the file), 32773 PackBits
    bool tiled = false;
    bool separate = false;      // planar configuration 2
    int orientation = 1;
    int rowsPerStrip = 0;       // 0: 8 rows
    std::vector<Pixel32> palette = {};   // photometric 3: the colour map (padded with black)
};
QByteArray WriteTiff(const TBitmap32& picture, const TiffOptions& options = {});

struct GifOptions {
    int transparentIndex = -1;  // a graphic control extension marking this index
    bool interlaced = false;
    int screenWidth = 0, screenHeight = 0;   // 0: the picture's size
    int left = 0, top = 0;
    int background = 0;
};
QByteArray WriteGif(const IndexedPicture& picture, const GifOptions& options = {});

struct BmpOptions {
    int bits = 24;              // 1, 4, 8 (palette), 16 (X1R5G5B5 or 565 bit fields), 24, 32 (B, G, R, A)
    bool topDown = false;
    bool rle = false;           // 8 bits: RLE8, 4 bits: RLE4
    bool bitFields = false;     // 16 bits: R5G6B5; 32 bits: masks with alpha in a V5 header
    bool core = false;          // the 12-byte OS/2 header (1, 4, 8, 24 bits)
};
QByteArray WriteBmp(const TBitmap32& picture, const BmpOptions& options = {});

struct TgaOptions {
    int imageType = 2;          // 1, 2, 3 raw; 9, 10, 11 run-length
    int depth = 24;             // 8 (grey R or index), 15, 16, 24, 32
    bool topDown = false;
    bool mirrored = false;      // right to left
    int idLength = 0;
    bool colourMap = false;     // a 24-bit colour map also on a true-colour or grey file
    int mapEntryBits = 24;      // colour-mapped: 15, 16, 24, 32
    bool packetsPerRow = false; // run-length: every row starts with a new packet
    int descriptorAlphaBits = -1;   // -1: 8 for 32 bits, else 0
};
QByteArray WriteTga(const TBitmap32& picture, const TgaOptions& options = {});

struct PcxOptions {
    int bits = 8;               // per plane
    int planes = 3;             // 8 bits: 1 (palette), 3 (RGB), 4 (RGBA); 1 bit: 1 (mono, R > 127) to 4; 4 bits: 1
    bool encoded = true;
};
QByteArray WritePcx(const TBitmap32& picture, const PcxOptions& options = {});

struct PsdOptions {
    int mode = 3;               // 0 bitmap (R > 127 white), 1 grey (R), 2 indexed, 3 RGB, 4 CMYK (RGBA as stored CMYK)
    int depth = 8;              // 1 (bitmap), 8, 16 (v * 257)
    bool alpha = false;         // one extra channel: A
    bool packBits = false;
    bool mergedAlpha = false;   // a layer count of -1: the extra channel is the merged transparency
    int extraChannels = 0;      // further channels after the alpha, all 0
};
QByteArray WritePsd(const TBitmap32& picture, const PsdOptions& options = {});

// A binary EPS file with this TIFF as its preview (empty: no preview).
QByteArray WriteEps(const QByteArray& tiff);

bool WriteFile(const QString& path, const QByteArray& bytes);

}   // namespace fixtures
