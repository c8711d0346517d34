// libFuzzer target: ClipDecoder::OpenBuffer on any bytes, read as whatever
// container libavformat finds in them. When the clip opens: the first
// positions of the 25-fps grid, one far past the end, a rewind and the first
// positions again. Each picture held is converted (ClipConverter) at the
// stream's size with and without alpha of its own, scaled (a picture of a
// new size mid-stream), and once into another size.
//
// It checks what the decoder promises: a failure says why; an opened stream
// has a size within PictureLimits.h; a held picture stays held until a
// rewind succeeds, and after one none is held until the next position;
// without the clip's own alpha every converted pixel is opaque.
//
// The work of one input is bounded, far under libFuzzer's time and memory
// limits: a stream of more than kMaxPixels is only opened, and the interrupt
// callback (asked once a packet and once a read of the buffer) ends the
// reading after kReads questions in each pass, before and after the rewind.

#include "sources/ClipConverter.h"
#include "sources/ClipDecoder.h"
#include "sources/PictureLimits.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/cpu.h>
}

namespace {

constexpr std::int64_t kMaxPixels = 512 * 512;
constexpr int kReads = 64;
constexpr std::int64_t kPositions = 6;
constexpr std::int64_t kFarPosition = 1000;   // 40 s: past the end of any seed

bool AllOpaque(const TBitmap32& b)
{
    const Pixel32* p = b.Bits();
    const std::size_t n = std::size_t(b.Width()) * std::size_t(b.Height());
    for (std::size_t i = 0; i < n; ++i)
        if (PixelA(p[i]) != 255)
            return false;
    return true;
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The decoder's log lines (FFmpeg's among them) say nothing here; they
    // are still formatted, only not written.
    qputenv("QT_LOGGING_RULES", "pavrin.*=false");
    // One decoding thread: with one a processor (the decoder's own choice)
    // a run takes several times as long, for threads that are FFmpeg's, not
    // ours, and whose timing would make a run differ from the next on the
    // same input. The tests decode with them.
    av_cpu_force_count(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // libFuzzer's own buffer, exactly as long as the input, wrapped without
    // a copy (so AddressSanitizer catches a read past its end); the decoder
    // is gone before the buffer is.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    int reads = kReads;   // declared before the decoder, whose interrupt callback counts it
    QString error;
    const std::unique_ptr<ClipDecoder> clip = ClipDecoder::OpenBuffer(bytes, QStringLiteral("fuzz input"), &error);
    if (!clip) {
        if (error.isEmpty())
            __builtin_trap();   // every failure says why
        return 0;
    }
    const std::int64_t w = clip->Width(), h = clip->Height();
    if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide || w * h > kMaxPicturePixels)
        __builtin_trap();
    if (w * h > kMaxPixels)
        return 0;
    clip->SetInterrupt([&reads] { return --reads < 0; });

    ClipConverter converter(clip->Path());
    TBitmap32 same(static_cast<int>(w), static_cast<int>(h));
    TBitmap32 other(static_cast<int>(w) + 5, static_cast<int>(h + 1) / 2);
    bool held = false;
    const auto show = [&](std::int64_t k, bool otherSize) {
        clip->Advance(k);
        const ClipPicture picture = clip->Picture();
        if (held && picture.Empty())
            __builtin_trap();   // a held picture stays for every later position
        held = !picture.Empty();
        if (!held)
            return;
        for (const bool ownAlpha : {false, true})
            if (converter.Convert(picture, same, false, ownAlpha) && !ownAlpha && !AllOpaque(same))
                __builtin_trap();
        if (converter.Convert(picture, same, true, false) && !AllOpaque(same))
            __builtin_trap();
        if (otherSize)
            converter.Convert(picture, other, true, clip->HasAlpha());
    };

    for (std::int64_t k = 0; k < kPositions; ++k)
        show(k, k == 1);
    show(kFarPosition, false);
    reads = kReads;
    if (clip->Rewind()) {
        if (!clip->Picture().Empty())
            __builtin_trap();   // the next position takes the first picture
        held = false;
    }
    for (std::int64_t k = 0; k < 3; ++k)
        show(k, false);
    return 0;
}
