#pragma once
// YuvaConverter: 10- and 12-bit 4:4:4 and 4:2:2 pictures with alpha
// (yuva444p10le, yuva444p12le, yuva422p10le, yuva422p12le: what ProRes 4444
// and others decode to) to B, G, R, A bytes, top row first, at the picture's
// own size. Its output is byte for byte what libswscale gives for the same
// conversion as ClipConverter asks it (bilinear, same size, the picture's
// colour matrix and range, full-range RGB out, brightness 0, contrast and
// saturation 1), in a fraction of its time.
//
// The arithmetic is libswscale's own at those settings:
// - every plane is first widened to 15 bits (the sample shifted left by
//   15 - depth);
// - 4:4:4 takes the full-chroma path: per pixel, with 32-bit integers that
//   wrap as libswscale's do, Y' = (4 Y15 - yOffset) x yCoeff + 2^21,
//   R = Y' + 4 (V15 - 2^14) x v2r, G = Y' + 4 (V15 - 2^14) x v2g +
//   4 (U15 - 2^14) x u2g, B = Y' + 4 (U15 - 2^14) x u2b, each clipped to
//   0 .. 2^30 - 1 and shifted right by 22; alpha (A15 + 64) >> 7, at most
//   255;
// - 4:2:2 (even widths; an odd one makes libswscale interpolate the
//   chroma, which is left to it) shares each chroma sample between a pair
//   of pixels. Every row but the last two takes libswscale's x86 path, in
//   16-bit lanes: Y' = ((Y15 >> 4) - yOffset8) x yCoeff >> 16, a chroma
//   term ((C15 >> 4) - 1024) x coeff >> 16, each channel Y' + its terms
//   saturated to a byte; alpha A15 >> 7. The last two rows (libswscale
//   switches to its C code there) take its table path: Y, U and V rounded
//   to 8 bits ((x15 + 64) >> 7, chroma at most 255), a channel the luma
//   ramp at Y8 moved by the chroma's offsets (the tables libswscale builds,
//   computed here in place); alpha (A15 x 255 + 2^14) >> 15.
// The coefficients come from libswscale's own matrix table for the
// picture's colour space (sws_getCoefficients), as ClipConverter passes it.
//
// AVX2 where the processor has it, else a scalar form with the same
// arithmetic.
//
// Threads: a YuvaConverter is used by one thread at a time; its tables are
// its own.

#include <cstddef>
#include <cstdint>

class YuvaConverter {
public:
    enum class Path {
        Best,     // AVX2 when the processor has it, else scalar
        Scalar,
        Avx2,     // only where the processor has it (HasAvx2)
    };

    // The processor can run the AVX2 form.
    static bool HasAvx2();
    // A picture of format (an AVPixelFormat) and width is one this
    // converter serves: 4:4:4 always, 4:2:2 at an even width on x86-64
    // (the only cases where libswscale's path is the one reproduced here).
    static bool Serves(int format, int width);
    // This converter is faster than libswscale for format on this
    // processor: 4:4:4 always (its scalar form too), 4:2:2 only with AVX2
    // (libswscale's own x86 code beats the scalar form there).
    static bool FasterThanSwscale(int format);

    // Makes the coefficients for a format this converter serves (at some
    // width), the matrix
    // of libswscale's table (four entries, sws_getCoefficients) and the
    // source range. false when the format is not served: nothing is then
    // converted.
    bool Prepare(int format, const int* matrix, bool fullRange);

    // Converts width x height pixels: planes Y, U, V, A with their strides
    // in bytes (16-bit little-endian samples; U and V of (width + 1) / 2
    // samples a row for 4:2:2) into dst, 4 bytes a pixel, dstStride bytes a
    // row. Only after a successful Prepare.
    void Convert(const std::uint8_t* const planes[4], const int strides[4], int width, int height,
                 std::uint8_t* dst, std::ptrdiff_t dstStride, Path path = Path::Best) const;

    // The coefficients as libswscale derives them (exposed for the tests'
    // tables).
    struct Coefficients {
        // Full-chroma path.
        std::int32_t yOffset = 0, yCoeff = 0, v2r = 0, v2g = 0, u2g = 0, u2b = 0;
        // The x86 path of 4:2:2: the same coefficients, luma offset in 11 bits.
        std::int32_t yOffset8 = 0;
        // Table path: luma ramp value(j) = clip8((j x cy + rampBase) >> 16);
        // channel offsets (x8 x c) >> 16 - (c >> 9).
        std::int32_t cy = 0, rampBase = 0, crv = 0, cbu = 0, cgu = 0, cgv = 0;
    };
    const Coefficients& Coeffs() const { return c_; }

private:
    int format_ = -1;
    int depth_ = 0;
    bool chroma422_ = false;
    Coefficients c_;
};
