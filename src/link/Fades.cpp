#include "link/Fades.h"

#include "link/MemoryLayer.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr std::uint32_t kColourMask = 0x00FFFFFFu;

// a * factor + 0.5 in single precision, truncated: the rounded product. The
// casts through int32 are what let the loop below use the packed
// conversions.
inline std::uint32_t ScaledAlpha(std::uint32_t a, float factor)
{
    return std::uint32_t(std::int32_t(float(std::int32_t(a)) * factor + 0.5f));
}

inline Pixel32 ScalePixel(Pixel32 p, float factor)
{
    return (p & kColourMask) | (ScaledAlpha(p >> 24, factor) << 24);
}

// Fixed-length inner blocks over parameters that do not alias are what the
// compiler turns into vector code at the default optimisation level; the
// AVX2 clone (chosen once at load time where the processor has it) does
// eight pixels per instruction instead of four. A ThreadSanitizer build
// goes without the clones: their resolver runs while the program is being
// loaded, before the sanitizer's run time is up, and its instrumented
// entry would crash there.
#if !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void CopyScaled(const Pixel32* __restrict src, Pixel32* __restrict dst, int count, float factor)
{
    constexpr int kBlock = 16;
    int x = 0;
    for (; x + kBlock <= count; x += kBlock)
        for (int i = 0; i < kBlock; ++i)
            dst[x + i] = ScalePixel(src[x + i], factor);
    for (; x < count; ++x)
        dst[x] = ScalePixel(src[x], factor);
}

}  // namespace

int FadeSteps()
{
    const RegistryVariant v = ReadRegistryValue(kCardSettingsKey, QStringLiteral("MixerSpeed"), std::int32_t(0));
    const std::int32_t* value = std::get_if<std::int32_t>(&v);
    return value != nullptr ? int(std::uint32_t(*value) & 0xFFu) : 0;
}

void AlphaScale::Set(int m, int n)
{
    // d = 2N + 1 is odd, so a * m / d is never halfway and
    // floor((2am + d) / 2d) is the rounded quotient, exactly.
    const int d = 2 * n + 1;
    for (int a = 0; a < 256; ++a)
        table_[a] = std::uint8_t(std::min(255, (2 * a * m + d) / (2 * d)));

    // factor = m / d in single precision. Over the whole alpha range the
    // product and the added half are off by less than 4e-5, far below the
    // 1 / 2d (at least 1 / 1022) by which every quotient misses a half, so
    // the truncation agrees with the table; the check below keeps that a
    // fact rather than a proof.
    factor_ = float(double(std::clamp(m, 0, d)) / double(d));
    factorExact_ = true;
    for (std::uint32_t a = 0; a < 256 && factorExact_; ++a)
        factorExact_ = ScaledAlpha(a, factor_) == table_[a];
}

void AlphaScale::CopyRow(const Pixel32* src, Pixel32* dst, int count) const
{
    if (factorExact_) {
        CopyScaled(src, dst, count, factor_);
        return;
    }
    for (int x = 0; x < count; ++x)
        dst[x] = (src[x] & kColourMask) | (Pixel32(table_[src[x] >> 24]) << 24);
}

void WriteFadedPicture(TMemoryLayer& layer, const TBitmap32& source, const AlphaScale& odd, const AlphaScale& even)
{
    layer.WaitFreeSlot();
    if (!layer.StillIntact())
        return;
    const int w = layer.CopyWidth(), h = layer.CopyHeight();
    const int sw = std::min(w, source.Width()), sh = std::min(h, source.Height());
    layer.PlacePicture([&](std::uint8_t* slot) {
        for (int y = 0; y < h; ++y) {
            auto* dst = reinterpret_cast<Pixel32*>(slot + std::size_t(y) * layer::kSlotRowBytes);
            if (y >= sh) {
                std::memset(dst, 0, std::size_t(w) * sizeof(Pixel32));
                continue;
            }
            // Row y + 1 counted from 1: even y is an odd row, the first field.
            const AlphaScale& scale = (y % 2 == 0) ? odd : even;
            scale.CopyRow(source.ScanLine(y), dst, sw);
            if (sw < w)
                std::memset(dst + sw, 0, std::size_t(w - sw) * sizeof(Pixel32));
        }
    });
}

void TMemoryLayer::MixFrame(const TBitmap32& bitmap, int speed)
{
    if (!Complete())
        return;
    const int n = speed < 0 ? FadeSteps() : (speed & 0xFF);
    AlphaScale odd, even;

    NamedMutexLock lock(Mutex());   // held until the end, on every way out
    if (GetActive() != 0 && n > 0) {
        TBitmap32 snapshot;   // the fade's only allocation
        ReadSlot(std::uint8_t(NewestSlot()), snapshot);   // the newest picture written, taken or not
        for (int k = n; k >= 1; --k) {
            odd.Set(2 * k, n);
            even.Set(2 * k - 1, n);
            WriteFadedPicture(*this, snapshot, odd, even);
        }
        WaitDrained();
        SetActive(0);
    }
    for (int j = 1; j <= n; ++j) {
        odd.Set(2 * j - 1, n);
        even.Set(2 * j, n);
        WriteFadedPicture(*this, bitmap, odd, even);
        SetActive(1);   // active from the first faded picture on
    }
    if (bitmap.Width() >= CopyWidth() && bitmap.Height() >= CopyHeight()) {
        WaitFreeSlot();
        WriteFrame(bitmap);
    } else {
        // A picture smaller than the layer: as the faded steps, read only
        // inside it and write the rest of the layer's area as 0, rather than
        // leave whatever that slot held before.
        const AlphaScale unchanged;
        WriteFadedPicture(*this, bitmap, unchanged, unchanged);
    }
    SetActive(1);
}

void FadeOutAllLayers()
{
    LayerTable& layers = MemoryLayers();
    const int n = FadeSteps();
    if (n > 0) {
        // Taken without the layer mutexes; the only allocations of the fade.
        std::array<std::optional<TBitmap32>, layer::kLayerCount> snapshots;
        for (int i = 0; i < layer::kLayerCount; ++i) {
            TMemoryLayer* l = layers[i].get();
            if (l && l->GetActive() != 0) {
                snapshots[i].emplace();
                l->ReadSlot(std::uint8_t(l->NewestSlot()), *snapshots[i]);   // the newest picture written
            }
        }
        AlphaScale odd, even;
        for (int k = n; k >= 1; --k) {
            odd.Set(2 * k, n);
            even.Set(2 * k - 1, n);
            for (int i = 0; i < layer::kLayerCount; ++i) {
                TMemoryLayer* l = layers[i].get();
                // A layer that became active after the snapshots gets none.
                if (!l || !snapshots[i] || l->GetActive() == 0)
                    continue;
                NamedMutexLock lock(l->Mutex());   // one picture at a time
                WriteFadedPicture(*l, *snapshots[i], odd, even);
            }
        }
        for (auto& l : layers)
            if (l && l->GetActive() != 0)
                l->SetActive(0);
    } else {
        for (auto& l : layers) {
            if (!l || l->GetActive() == 0)
                continue;
            {
                NamedMutexLock lock(l->Mutex());
                l->WaitFreeSlot();
                l->FillFrame(0);   // one fully transparent picture over the whole slot
            }
            l->SetActive(0);
        }
    }
    for (auto& l : layers)
        if (l)
            l->WaitDrained();
}
