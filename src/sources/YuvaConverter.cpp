/*
 * Converts rows of 10- or 12-bit planar YUV samples with alpha into packed 32-bit pixels that hold
 * B in the low byte and A in the high byte, using libswscale's integer arithmetic. Prepare derives
 * one Coefficients set from a four-entry matrix and the source range, and records the depth and
 * chroma layout. Convert then picks a path for each row: the full-chroma path for 4:4:4, the
 * 16-bit-lane path for 4:2:2 rows above the last two, and the table path for the last two 4:2:2
 * rows. Each AVX2 form handles whole blocks of pixels and passes the remaining pixels to the
 * scalar form of the same path, so the two forms must stay bit-identical. Every sample is first
 * widened to 15 bits, saturating at 32767.
 */
#include "sources/YuvaConverter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <immintrin.h>

namespace {

using Coefficients = YuvaConverter::Coefficients;

// kMax15 is the ceiling of a widened sample. kMax30 is the clip ceiling of the full-chroma sums,
// so that the shift right by 22 leaves at most 255.
constexpr std::int32_t kMax15 = (1 << 15) - 1;
constexpr std::int32_t kMax30 = (1 << 30) - 1;

// libswscale's rounding of a 16.16 value to 16 bits (saturated).
std::int32_t RoundToInt16(std::int64_t f)
{
    // Adding half a unit and then shifting arithmetically rounds halves upward. For example,
    // 0x18000 (1.5) gives 0x20000 >> 16 = 2, and -0x18000 (-1.5) gives -1.
    const std::int64_t r = (f + (1 << 15)) >> 16;
    if (r < -0x7FFF)
        return -0x8000;
    if (r > 0x7FFF)
        return 0x7FFF;
    return std::int32_t(r);
}

// A sample widened to the 15 bits of libswscale's horizontal stage.
inline std::int32_t Widen(std::uint16_t sample, int shift)
{
    // The shift is 5 at 10 bits and 3 at 12 bits, so 1023 becomes 32736 and 4095 becomes 32760. An
    // out-of-range sample such as 1024 at 10 bits (32768) is held to 32767.
    return std::min(std::int32_t(sample) << shift, kMax15);
}

inline std::int32_t Clip30(std::uint32_t x)
{
    // Reading the wrapped unsigned sum as signed makes a sum that went below zero clip to 0
    // instead of to the ceiling.
    const std::int32_t s = std::int32_t(x);
    return s < 0 ? 0 : (s > kMax30 ? kMax30 : s);
}

inline std::int32_t Clip8(std::int32_t x)
{
    return x < 0 ? 0 : (x > 255 ? 255 : x);
}

// 4:4:4, the full-chroma path; 32-bit arithmetic that wraps.
inline std::uint32_t Pixel444(std::int32_t y15, std::int32_t u15, std::int32_t v15, std::int32_t a15,
                              const Coefficients& c)
{
    // The products are formed in unsigned arithmetic so that they wrap in 32 bits without signed
    // overflow, and 1 << 21 rounds the later shift by 22. For example, at limited range and 10
    // bits (yOffset 8192, yCoeff 9539), Y = 64 gives 4 x 2048 - 8192 = 0, which yields 0. Y = 940
    // gives 112128 x 9539 + 2^21 = 1071686144, which is below 2^30 - 1 and shifts to 255.
    const std::uint32_t y = (std::uint32_t(y15 * 4) - std::uint32_t(c.yOffset)) * std::uint32_t(c.yCoeff)
                            + (1u << 21);
    // 128 << 7 = 16384 is the widened chroma midpoint (512 << 5 at 10 bits). Multiplying by 4 puts
    // chroma on the same scale as 4 x Y15.
    const std::uint32_t u = std::uint32_t((u15 - (128 << 7)) * 4);
    const std::uint32_t v = std::uint32_t((v15 - (128 << 7)) * 4);
    const std::uint32_t r = Clip30(y + v * std::uint32_t(c.v2r)) >> 22;
    const std::uint32_t g = Clip30(y + v * std::uint32_t(c.v2g) + u * std::uint32_t(c.u2g)) >> 22;
    const std::uint32_t b = Clip30(y + u * std::uint32_t(c.u2b)) >> 22;
    // Rounds 15 bits to 8. 32767 + 64 >> 7 = 256, so the min is needed to keep alpha at 255.
    const std::uint32_t a = std::uint32_t(std::min((a15 + 64) >> 7, 255));
    // On little-endian storage this word lays out its bytes as B, G, R, A.
    return b | (g << 8) | (r << 16) | (a << 24);
}

inline std::int32_t Ramp(std::int32_t j, const Coefficients& c)
{
    // This computes the luma ramp table's entry j directly, instead of looking it up.
    return Clip8((j * c.cy + c.rampBase) >> 16);
}

// The channel offsets of one chroma sample on the table path.
struct ChromaOffsets {
    // On the table path these hold channel offsets in 8-bit luma steps; on the vector path they
    // hold chroma terms that are added to the scaled luma.
    std::int32_t r, g, b;
};

inline std::int32_t To8(std::int32_t x15)
{
    // The result reaches 256 for inputs of 32704 and above. Chroma callers clamp it to 255. Luma
    // is passed to Ramp unclamped, where Clip8 bounds the result.
    return (x15 + 64) >> 7;
}

inline ChromaOffsets Offsets422(std::int32_t u15, std::int32_t v15, const Coefficients& c)
{
    const std::int32_t u = std::min(To8(u15), 255);
    const std::int32_t v = std::min(To8(v15), 255);
    // (c >> 9) is c x 128 / 65536, so each term is close to (x8 - 128) x c >> 16. The shifts are
    // taken term by term, and Row422Avx2 reproduces this with its precomputed kr, kb and kg.
    return {((v * c.crv) >> 16) - (c.crv >> 9),
            ((u * c.cgu) >> 16) - (c.cgu >> 9) + ((v * c.cgv) >> 16) - (c.cgv >> 9),
            ((u * c.cbu) >> 16) - (c.cbu >> 9)};
}

// 4:2:2, the table path.
inline std::uint32_t Pixel422(std::int32_t y15, const ChromaOffsets& o, std::int32_t a15, const Coefficients& c)
{
    const std::int32_t y = To8(y15);
    const std::uint32_t r = std::uint32_t(Ramp(y + o.r, c));
    const std::uint32_t g = std::uint32_t(Ramp(y + o.g, c));
    const std::uint32_t b = std::uint32_t(Ramp(y + o.b, c));
    // Scales 15-bit alpha to 0..255 with rounding. For example, 32767 x 255 + 16384 = 8371969, and
    // >> 15 gives 255.
    const std::uint32_t a = std::uint32_t(Clip8((a15 * 255 + (1 << 14)) >> 15));
    return b | (g << 8) | (r << 16) | (a << 24);
}

inline std::int32_t MulHigh(std::int32_t a, std::int32_t b)
{
    // Mirrors a 16-bit multiply-high lane: the product is shifted right by 16, then truncated to
    // int16, as _mm256_mulhi_epi16 does.
    return std::int16_t((a * b) >> 16);
}

inline std::int32_t Sat8(std::int32_t x16)
{
    // Truncating to int16 reproduces a wrapping 16-bit lane add. The clip then matches packus's
    // saturation to unsigned bytes.
    return Clip8(std::int16_t(x16));
}

// 4:2:2, libswscale's x86 path of its rows above the last two: 16-bit
// lanes, the samples cut to 11 bits, products kept in their high half.
// The chroma terms of one sample (its two pixels share them).
inline ChromaOffsets Terms422Vector(std::int32_t u15, std::int32_t v15, const Coefficients& c)
{
    // Shifting right by 4 cuts the 15-bit samples to 11 bits, and 128 << 3 = 1024 is the 11-bit
    // midpoint.
    const std::int32_t u = (u15 >> 4) - (128 << 3);
    const std::int32_t v = (v15 >> 4) - (128 << 3);
    // The green sum is truncated to int16, as the vector form's 16-bit add wraps.
    return {MulHigh(v, c.v2r), std::int16_t(MulHigh(u, c.u2g) + MulHigh(v, c.v2g)), MulHigh(u, c.u2b)};
}

inline std::uint32_t Pixel422Vector(std::int32_t y15, const ChromaOffsets& t, std::int32_t a15, const Coefficients& c)
{
    // yOffset8 is the luma offset at 11 bits. It is 16 << 3 = 128 at limited range and 0 at full
    // range. The luma coefficient is the same yCoeff as on the full-chroma path.
    const std::int32_t y = MulHigh((y15 >> 4) - c.yOffset8, c.yCoeff);
    const std::uint32_t b = std::uint32_t(Sat8(y + t.b));
    const std::uint32_t g = std::uint32_t(Sat8(y + t.g));
    const std::uint32_t r = std::uint32_t(Sat8(y + t.r));
    // Alpha is truncated rather than rounded here: 32767 >> 7 = 255.
    const std::uint32_t a = std::uint32_t(Sat8(a15 >> 7));
    return b | (g << 8) | (r << 16) | (a << 24);
}

// Holds one row of each plane and of the output. On 4:2:2 rows, u and v are indexed by x >> 1.
struct Row {
    const std::uint16_t* y;
    const std::uint16_t* u;
    const std::uint16_t* v;
    const std::uint16_t* a;
    std::uint32_t* out;
};

// Starts at pixel `from`, so the AVX2 form can hand it the pixels left over after its blocks.
void Row444Scalar(const Row& row, int from, int width, int shift, const Coefficients& c)
{
    for (int x = from; x < width; ++x)
        row.out[x] = Pixel444(Widen(row.y[x], shift), Widen(row.u[x], shift), Widen(row.v[x], shift),
                              Widen(row.a[x], shift), c);
}

// A 4:2:2 row from pixel `from` on: terms(u15, v15) once per chroma
// sample, pixel(y15, terms, a15) for each of its pixels.
template <class Terms, class PixelOf>
void Row422(const Row& row, int from, int width, int shift, Terms terms, PixelOf pixel)
{
    ChromaOffsets t{};
    for (int x = from; x < width; ++x) {
        // The x == from test loads the chroma when the row starts at an odd pixel, which would
        // otherwise use zeroed terms until the next even x.
        if (x == from || (x & 1) == 0)
            t = terms(Widen(row.u[x >> 1], shift), Widen(row.v[x >> 1], shift));
        // Pixels 2k and 2k + 1 share chroma sample k through x >> 1.
        row.out[x] = pixel(Widen(row.y[x], shift), t, Widen(row.a[x], shift));
    }
}

void Row422VectorScalar(const Row& row, int from, int width, int shift, const Coefficients& c)
{
    Row422(
        row, from, width, shift, [&c](std::int32_t u, std::int32_t v) { return Terms422Vector(u, v, c); },
        [&c](std::int32_t y, const ChromaOffsets& t, std::int32_t a) { return Pixel422Vector(y, t, a, c); });
}

void Row422Scalar(const Row& row, int from, int width, int shift, const Coefficients& c)
{
    Row422(
        row, from, width, shift, [&c](std::int32_t u, std::int32_t v) { return Offsets422(u, v, c); },
        [&c](std::int32_t y, const ChromaOffsets& o, std::int32_t a) { return Pixel422(y, o, a, c); });
}

// Zero-extends 8 samples to 32-bit lanes, then shifts and clamps them as Widen does. It reads 16
// bytes.
__attribute__((target("avx2"))) inline __m256i Load8(const std::uint16_t* p, __m128i shift, __m256i max15)
{
    const __m256i s = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_min_epi32(_mm256_sll_epi32(s, shift), max15);
}

// Packs the channels into the same word layout as the scalar pixels.
__attribute__((target("avx2"))) inline __m256i Pack(__m256i b, __m256i g, __m256i r, __m256i a)
{
    return _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)),
                           _mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(a, 24)));
}

// Handles 8 pixels a pass. mullo_epi32 keeps the low 32 bits, as Pixel444's unsigned arithmetic
// wraps. The signed max and min reproduce Clip30, and the logical shift follows them.
__attribute__((target("avx2"))) void Row444Avx2(const Row& row, int width, int shift, const Coefficients& c)
{
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m256i max15 = _mm256_set1_epi32(kMax15);
    const __m256i max30 = _mm256_set1_epi32(kMax30);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i yOffset = _mm256_set1_epi32(c.yOffset);
    const __m256i yCoeff = _mm256_set1_epi32(c.yCoeff);
    const __m256i v2r = _mm256_set1_epi32(c.v2r);
    const __m256i v2g = _mm256_set1_epi32(c.v2g);
    const __m256i u2g = _mm256_set1_epi32(c.u2g);
    const __m256i u2b = _mm256_set1_epi32(c.u2b);
    const __m256i half21 = _mm256_set1_epi32(1 << 21);
    const __m256i mid = _mm256_set1_epi32(128 << 7);
    const __m256i round7 = _mm256_set1_epi32(64);
    const __m256i max8 = _mm256_set1_epi32(255);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i y15 = Load8(row.y + x, sh, max15);
        const __m256i u = _mm256_slli_epi32(_mm256_sub_epi32(Load8(row.u + x, sh, max15), mid), 2);
        const __m256i v = _mm256_slli_epi32(_mm256_sub_epi32(Load8(row.v + x, sh, max15), mid), 2);
        const __m256i a15 = Load8(row.a + x, sh, max15);
        const __m256i y = _mm256_add_epi32(
            _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_slli_epi32(y15, 2), yOffset), yCoeff), half21);
        __m256i r = _mm256_add_epi32(y, _mm256_mullo_epi32(v, v2r));
        __m256i g = _mm256_add_epi32(_mm256_add_epi32(y, _mm256_mullo_epi32(v, v2g)), _mm256_mullo_epi32(u, u2g));
        __m256i b = _mm256_add_epi32(y, _mm256_mullo_epi32(u, u2b));
        r = _mm256_srli_epi32(_mm256_min_epi32(_mm256_max_epi32(r, zero), max30), 22);
        g = _mm256_srli_epi32(_mm256_min_epi32(_mm256_max_epi32(g, zero), max30), 22);
        b = _mm256_srli_epi32(_mm256_min_epi32(_mm256_max_epi32(b, zero), max30), 22);
        const __m256i a = _mm256_min_epi32(_mm256_srli_epi32(_mm256_add_epi32(a15, round7), 7), max8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.out + x), Pack(b, g, r, a));
    }
    // Finishes the pixels after the last full block of 8. For example, at width 21 the vector loop
    // covers pixels 0-15 and this call covers 16-20.
    Row444Scalar(row, x, width, shift, c);
}

// 16 samples widened to 15 bits in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i Load16(const std::uint16_t* p, __m128i shift, __m256i max15)
{
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // A sample that would pass 15 bits saturates to 32767 (Widen).
    const __m256i limit = _mm256_srl_epi16(max15, shift);
    const __m256i kept = _mm256_min_epu16(s, limit);
    const __m256i fits = _mm256_cmpeq_epi16(kept, s);
    // A 16-bit shift would drop high bits, so lanes above limit (32767 >> shift) are caught
    // instead. At 10 bits the limit is 1023: a sample of 1024 keeps 1023, fails the compare, and
    // the OR with 32767 yields 32767, matching Widen. Lanes that fit get 0 from the andnot.
    return _mm256_or_si256(_mm256_sll_epi16(kept, shift), _mm256_andnot_si256(fits, max15));
}

// Reproduces Row422VectorScalar 32 pixels at a time, in 16-bit lanes.
__attribute__((target("avx2"))) void Row422VectorAvx2(const Row& row, int width, int shift, const Coefficients& c)
{
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m256i max15 = _mm256_set1_epi16(kMax15);
    const __m256i yOffset = _mm256_set1_epi16(std::int16_t(c.yOffset8));
    const __m256i yCoeff = _mm256_set1_epi16(std::int16_t(c.yCoeff));
    const __m256i v2r = _mm256_set1_epi16(std::int16_t(c.v2r));
    const __m256i v2g = _mm256_set1_epi16(std::int16_t(c.v2g));
    const __m256i u2g = _mm256_set1_epi16(std::int16_t(c.u2g));
    const __m256i u2b = _mm256_set1_epi16(std::int16_t(c.u2b));
    const __m256i mid = _mm256_set1_epi16(128 << 3);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    // 32 pixels a pass: 16 chroma samples.
    for (; x + 32 <= width; x += 32) {
        // The 16 chroma samples start at x >> 1; x is a multiple of 32 here, so each block starts
        // on a sample boundary.
        const __m256i u = _mm256_sub_epi16(_mm256_srai_epi16(Load16(row.u + (x >> 1), sh, max15), 4), mid);
        const __m256i v = _mm256_sub_epi16(_mm256_srai_epi16(Load16(row.v + (x >> 1), sh, max15), 4), mid);
        // Chroma terms in sample order; each serves two pixels.
        const __m256i ub = _mm256_mulhi_epi16(u, u2b);
        const __m256i vr = _mm256_mulhi_epi16(v, v2r);
        const __m256i g = _mm256_add_epi16(_mm256_mulhi_epi16(u, u2g), _mm256_mulhi_epi16(v, v2g));
        // Samples 0-7 to pixels 0-15 and 8-15 to 16-31, each lane doubled.
        const __m256i ubPerm = _mm256_permute4x64_epi64(ub, 0xD8);
        const __m256i vrPerm = _mm256_permute4x64_epi64(vr, 0xD8);
        const __m256i gPerm = _mm256_permute4x64_epi64(g, 0xD8);
        // The 0xD8 permute orders the 64-bit quarters 0, 2, 1, 3. The low 128-bit lane then holds
        // samples 0-3 and 8-11, and the high lane holds 4-7 and 12-15. Unpacklo within each lane
        // doubles samples 0-7 in order (pixels 0-15), and unpackhi doubles samples 8-15 (pixels
        // 16-31).
        const __m256i chroma[2][3] = {
            {_mm256_unpacklo_epi16(ubPerm, ubPerm), _mm256_unpacklo_epi16(gPerm, gPerm),
             _mm256_unpacklo_epi16(vrPerm, vrPerm)},
            {_mm256_unpackhi_epi16(ubPerm, ubPerm), _mm256_unpackhi_epi16(gPerm, gPerm),
             _mm256_unpackhi_epi16(vrPerm, vrPerm)}};
        // Each half covers 16 pixels and uses its own set of doubled chroma terms.
        for (int half = 0; half < 2; ++half) {
            const int at = x + half * 16;
            const __m256i y = _mm256_mulhi_epi16(
                _mm256_sub_epi16(_mm256_srai_epi16(Load16(row.y + at, sh, max15), 4), yOffset), yCoeff);
            // These adds wrap in 16 bits, which is what Sat8's int16 truncation reproduces in the
            // scalar form.
            const __m256i b16 = _mm256_add_epi16(y, chroma[half][0]);
            const __m256i g16 = _mm256_add_epi16(y, chroma[half][1]);
            const __m256i r16 = _mm256_add_epi16(y, chroma[half][2]);
            const __m256i a16 = _mm256_srai_epi16(Load16(row.a + at, sh, max15), 7);
            // Saturated to bytes; packus works per 128-bit lane, so the
            // pixels come out as 0-7 | 8-15 by lane and stay in order.
            const __m256i bg = _mm256_unpacklo_epi8(_mm256_packus_epi16(b16, zero), _mm256_packus_epi16(g16, zero));
            const __m256i ra = _mm256_unpacklo_epi8(_mm256_packus_epi16(r16, zero), _mm256_packus_epi16(a16, zero));
            const __m256i lo = _mm256_unpacklo_epi16(bg, ra);   // pixels 0-3 | 8-11
            const __m256i hi = _mm256_unpackhi_epi16(bg, ra);   // pixels 4-7 | 12-15
            // Selector 0x20 joins the low lanes of lo and hi (pixels 0-7). Selector 0x31 joins
            // their high lanes (pixels 8-15).
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.out + at), _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.out + at + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
    // Pixels past the last block of 32 go to the scalar form. The block start is even, so the
    // pairing of chroma samples stays the same.
    Row422VectorScalar(row, x, width, shift, c);
}

// The luma ramp at y8 + offset, 8 lanes.
__attribute__((target("avx2"))) inline __m256i Ramp8(__m256i j, __m256i cy, __m256i base, __m256i zero, __m256i max8)
{
    // An 8-lane form of Ramp. j x cy fits in 32 bits for the j values the offsets produce.
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(j, cy), base), 16);
    return _mm256_min_epi32(_mm256_max_epi32(v, zero), max8);
}

// Reproduces Row422Scalar 16 pixels a pass, from 8 chroma samples.
__attribute__((target("avx2"))) void Row422Avx2(const Row& row, int width, int shift, const Coefficients& c)
{
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m256i max15 = _mm256_set1_epi32(kMax15);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i max8 = _mm256_set1_epi32(255);
    const __m256i round7 = _mm256_set1_epi32(64);
    const __m256i cy = _mm256_set1_epi32(c.cy);
    const __m256i base = _mm256_set1_epi32(c.rampBase);
    const __m256i crv = _mm256_set1_epi32(c.crv);
    const __m256i cbu = _mm256_set1_epi32(c.cbu);
    const __m256i cgu = _mm256_set1_epi32(c.cgu);
    const __m256i cgv = _mm256_set1_epi32(c.cgv);
    // The constant parts of the channel offsets are hoisted out of the loop. kg sums the two
    // shifted terms separately, as Offsets422 does.
    const __m256i kr = _mm256_set1_epi32(c.crv >> 9);
    const __m256i kb = _mm256_set1_epi32(c.cbu >> 9);
    const __m256i kg = _mm256_set1_epi32((c.cgu >> 9) + (c.cgv >> 9));
    const __m256i a255 = _mm256_set1_epi32(255);
    const __m256i round14 = _mm256_set1_epi32(1 << 14);
    // Each index appears twice, so that chroma samples 0-3 (or 4-7) are spread over their pixel
    // pairs.
    const __m256i low = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i high = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // Rounds chroma to 8 bits and clamps it to 255, as Offsets422 does.
        const __m256i u = _mm256_min_epi32(
            _mm256_srli_epi32(_mm256_add_epi32(Load8(row.u + (x >> 1), sh, max15), round7), 7), max8);
        const __m256i v = _mm256_min_epi32(
            _mm256_srli_epi32(_mm256_add_epi32(Load8(row.v + (x >> 1), sh, max15), round7), 7), max8);
        const __m256i offR = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(v, crv), 16), kr);
        const __m256i offB = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(u, cbu), 16), kb);
        const __m256i offG = _mm256_sub_epi32(_mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(u, cgu), 16),
                                                               _mm256_srai_epi32(_mm256_mullo_epi32(v, cgv), 16)),
                                              kg);
        for (int half = 0; half < 2; ++half) {
            const __m256i pick = half == 0 ? low : high;
            const __m256i oR = _mm256_permutevar8x32_epi32(offR, pick);
            const __m256i oG = _mm256_permutevar8x32_epi32(offG, pick);
            const __m256i oB = _mm256_permutevar8x32_epi32(offB, pick);
            const int at = x + half * 8;
            // Luma stays unclamped here, as it does in Pixel422; Ramp8 bounds the result.
            const __m256i y8 = _mm256_srli_epi32(_mm256_add_epi32(Load8(row.y + at, sh, max15), round7), 7);
            const __m256i r = Ramp8(_mm256_add_epi32(y8, oR), cy, base, zero, max8);
            const __m256i g = Ramp8(_mm256_add_epi32(y8, oG), cy, base, zero, max8);
            const __m256i b = Ramp8(_mm256_add_epi32(y8, oB), cy, base, zero, max8);
            const __m256i a15 = Load8(row.a + at, sh, max15);
            // a15 x 255 is at most 8355585, so the product fits in a 32-bit lane.
            const __m256i a = _mm256_min_epi32(
                _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a15, a255), round14), 15), max8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.out + at), Pack(b, g, r, a));
        }
    }
    // Pixels after the last block of 16 take the scalar table path.
    Row422Scalar(row, x, width, shift, c);
}

}   // namespace

bool YuvaConverter::HasAvx2()
{
    // The function-local static queries the processor once. Later calls return the cached answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Width matters only for 4:2:2, where an odd width is refused.
bool YuvaConverter::Serves(int format, int width)
{
    switch (format) {
    case AV_PIX_FMT_YUVA444P10LE:
    case AV_PIX_FMT_YUVA444P12LE:
        return true;
    case AV_PIX_FMT_YUVA422P10LE:
    case AV_PIX_FMT_YUVA422P12LE:
#if defined(__x86_64__)
        // An odd width makes libswscale interpolate the chroma to every
        // pixel; its other rows follow its x86 path.
        return width % 2 == 0;
#else
        // Builds that are not x86-64 never serve 4:2:2.
        return false;
#endif
    default:
        return false;
    }
}

// Width is not consulted here; Serves handles width.
bool YuvaConverter::FasterThanSwscale(int format)
{
    return format == AV_PIX_FMT_YUVA444P10LE || format == AV_PIX_FMT_YUVA444P12LE
           || ((format == AV_PIX_FMT_YUVA422P10LE || format == AV_PIX_FMT_YUVA422P12LE) && HasAvx2());
}

bool YuvaConverter::Prepare(int format, const int* matrix, bool fullRange)
{
    // Width 0 is even, so this test accepts any 4:2:2 format on x86-64 whatever the picture's
    // width. Clearing format_ makes any later Convert return without writing.
    if (!Serves(format, 0) || !matrix) {
        format_ = -1;
        return false;
    }
    format_ = format;
    // The depth fixes the widening shift: 15 - 10 = 5 or 15 - 12 = 3.
    depth_ = format == AV_PIX_FMT_YUVA444P10LE || format == AV_PIX_FMT_YUVA422P10LE ? 10 : 12;
    chroma422_ = format == AV_PIX_FMT_YUVA422P10LE || format == AV_PIX_FMT_YUVA422P12LE;

    // As libswscale sets up a YUV to RGB conversion (brightness 0, contrast
    // and saturation 1, which leave the values as they are).
    std::int64_t crv = matrix[0];
    std::int64_t cbu = matrix[1];
    // The two green entries are negated, so the green terms enter the sums as additions.
    std::int64_t cgu = -std::int64_t(matrix[2]);
    std::int64_t cgv = -std::int64_t(matrix[3]);
    std::int64_t cy = 1 << 16;
    std::int64_t oy = 0;
    if (!fullRange) {
        // Limited range stretches luma by 255/219 (cy = 76309 from 65536) and offsets it by 16 in
        // 16.16. Full range instead scales the chroma coefficients by 224/255.
        cy = (cy * 255) / 219;
        oy = 16 << 16;
    } else {
        crv = (crv * 224) / 255;
        cbu = (cbu * 224) / 255;
        cgu = (cgu * 224) / 255;
        cgv = (cgv * 224) / 255;
    }
    // RoundToInt16(x x 2^13) is x / 8 rounded, for a 16.16 x. cy = 76309 gives 9539, and 65536
    // gives 8192. oy = 16 << 16 gives yOffset 8192, which is 16 on the scale of 4 x Y15.
    c_.yCoeff = RoundToInt16(cy * (1 << 13));
    c_.yOffset = RoundToInt16(oy * (1 << 9));
    // The same offset at 11 bits: 16 << 3 = 128 at limited range.
    c_.yOffset8 = RoundToInt16(oy * (1 << 3));
    c_.v2r = RoundToInt16(crv * (1 << 13));
    c_.v2g = RoundToInt16(cgv * (1 << 13));
    c_.u2g = RoundToInt16(cgu * (1 << 13));
    c_.u2b = RoundToInt16(cbu * (1 << 13));

    // The tables' coefficients, scaled by cy; the ramp's entry for luma
    // offset j lies yoffs + j steps of cy above its start.
    const std::int64_t div = std::max<std::int64_t>(cy, 1);
    // Each coefficient is divided by cy after 0x8000 is added. Integer division truncates toward
    // zero for the negated green entries.
    c_.crv = std::int32_t(((crv * (1 << 16)) + 0x8000) / div);
    c_.cbu = std::int32_t(((cbu * (1 << 16)) + 0x8000) / div);
    c_.cgu = std::int32_t(((cgu * (1 << 16)) + 0x8000) / div);
    c_.cgv = std::int32_t(((cgv * (1 << 16)) + 0x8000) / div);
    // The ramp's start offset depends on the range: 384 at full range and 326 at limited range.
    const std::int64_t yoffs = fullRange ? 384 : 326;
    c_.cy = std::int32_t(cy);
    // At full range, with cy = 65536, oy = 0 and yoffs = 384, rampBase is 0x8000. The ramp is then
    // (j x 65536 + 32768) >> 16 = j, so j in 0..255 maps to itself.
    c_.rampBase = std::int32_t(-(std::int64_t(384) << 16) - oy + yoffs * cy + 0x8000);
    return true;
}

void YuvaConverter::Convert(const std::uint8_t* const planes[4], const int strides[4], int width, int height,
                            std::uint8_t* dst, std::ptrdiff_t dstStride, Path path) const
{
    // Unprepared converters and empty pictures write nothing.
    if (format_ < 0 || width <= 0 || height <= 0)
        return;
    const int shift = 15 - depth_;
    // Avx2 and Best behave the same way. A processor without AVX2 falls back to the scalar forms.
    const bool avx2 = path != Path::Scalar && HasAvx2();
    for (int r = 0; r < height; ++r) {
        // The row times the stride is formed in ptrdiff_t, not int. All planes advance one row per
        // output row, so the chroma planes have a row for every luma row.
        const Row row{reinterpret_cast<const std::uint16_t*>(planes[0] + std::ptrdiff_t(r) * strides[0]),
                      reinterpret_cast<const std::uint16_t*>(planes[1] + std::ptrdiff_t(r) * strides[1]),
                      reinterpret_cast<const std::uint16_t*>(planes[2] + std::ptrdiff_t(r) * strides[2]),
                      reinterpret_cast<const std::uint16_t*>(planes[3] + std::ptrdiff_t(r) * strides[3]),
                      reinterpret_cast<std::uint32_t*>(dst + std::ptrdiff_t(r) * dstStride)};
        // Rows 0 through height - 3 take the vector path. At a height of 2 or less, every row
        // takes the table path; for example, at height 1, row 0 is not below -1.
        if (chroma422_ && r < height - 2) {
            // libswscale's x86 path; its last two rows take its table path.
            if (avx2)
                Row422VectorAvx2(row, width, shift, c_);
            else
                Row422VectorScalar(row, 0, width, shift, c_);
        } else if (chroma422_) {
            if (avx2)
                Row422Avx2(row, width, shift, c_);
            else
                Row422Scalar(row, 0, width, shift, c_);
        } else if (avx2) {
            Row444Avx2(row, width, shift, c_);
        } else {
            Row444Scalar(row, 0, width, shift, c_);
        }
    }
}
