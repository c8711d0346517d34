#pragma once
// The image sequences that the sequence benchmarks decode: logo-like
// full-HD pictures with varying alpha, their run-length 32-bit Targa form,
// and a numbered series of them (f0000.png or f0000.tga, ...) written into
// a folder by several threads at once.

#include "BenchFigures.h"
#include "platform/Bitmap32.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <atomic>
#include <thread>
#include <vector>

namespace bench {

enum class SequenceFormat { Png, Tga };

inline const char* Extension(SequenceFormat format) { return format == SequenceFormat::Png ? "png" : "tga"; }

// File i of a series in dir: dir/f0000.png, dir/f0001.png, ...
inline QString SequenceFile(const QString& dir, int i, SequenceFormat format)
{
    return QStringLiteral("%1/f%2.%3").arg(dir).arg(i, 4, 10, QLatin1Char('0')).arg(QLatin1String(Extension(format)));
}

// The name pattern of the series in dir as the ffmpeg tool takes it:
// dir/f%04d.png.
inline QString SequencePattern(const QString& dir, SequenceFormat format)
{
    return dir + QStringLiteral("/f%04d.") + QLatin1String(Extension(format));
}

// A logo-like full-HD picture: mostly transparent, a translucent gradient
// band, a solid disc that moves with the frame number, fine stripes.
inline TBitmap32 LogoPicture(int frame)
{
    TBitmap32 p(1920, 1080);
    p.Clear(0);
    const int cx = 300 + (frame * 13) % 1300, cy = 540;
    for (int y = 0; y < 1080; ++y) {
        Pixel32* row = p.ScanLine(y);
        for (int x = 0; x < 1920; ++x) {
            if (y >= 760 && y < 1000 && x >= 120 && x < 1800)
                row[x] = MakePixel(std::uint8_t(x / 8), std::uint8_t(y / 5), std::uint8_t((x + y + frame) & 255), 200);
            const int dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < 200 * 200)
                row[x] = MakePixel(230, 40, 40, 255);
            if (y >= 80 && y < 160 && x >= 1500 && x < 1860 && ((x / 3 + y / 3 + frame) & 1))
                row[x] = 0xFFFFFFFFu;
        }
    }
    return p;
}

// Run-length 32-bit Targa of a picture, bottom-up, rows packed on their own.
inline QByteArray EncodeRleTga(const TBitmap32& p)
{
    QByteArray out(18, '\0');
    out[2] = 10;
    out[12] = char(p.Width() & 0xFF);
    out[13] = char(p.Width() >> 8);
    out[14] = char(p.Height() & 0xFF);
    out[15] = char(p.Height() >> 8);
    out[16] = 32;
    out[17] = 8;
    for (int y = p.Height() - 1; y >= 0; --y) {
        const Pixel32* row = p.ScanLine(y);
        const int w = p.Width();
        int x = 0;
        while (x < w) {
            int run = 1;
            while (x + run < w && run < 128 && row[x + run] == row[x])
                ++run;
            if (run >= 2) {
                out.append(char(0x80 | (run - 1)));
                out.append(reinterpret_cast<const char*>(row + x), 4);
                x += run;
                continue;
            }
            int raw = 1;
            while (x + raw < w && raw < 128 && !(x + raw + 1 < w && row[x + raw] == row[x + raw + 1]))
                ++raw;
            out.append(char(raw - 1));
            out.append(reinterpret_cast<const char*>(row + x), 4 * raw);
            x += raw;
        }
    }
    return out;
}

// Writes LogoPicture 0 .. frames - 1 as the series f0000.png ... (or .tga,
// run-length) into dir, one writer thread per processor; false when a file
// could not be written. The writers are joined before it returns; they
// share only the next frame to claim and the failure flag (relaxed
// atomics: each frame's file is its claimer's alone, and the join orders
// the flag for the caller).
inline bool WriteSequence(const QString& dir, int frames, SequenceFormat format)
{
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < Processors(); ++t)
        writers.emplace_back([&] {
            for (int i = next.fetch_add(1, std::memory_order_relaxed); i < frames;
                 i = next.fetch_add(1, std::memory_order_relaxed)) {
                TBitmap32 p = LogoPicture(i);
                const QString path = SequenceFile(dir, i, format);
                bool written = false;
                if (format == SequenceFormat::Png) {
                    written = p.Image().save(path, "PNG");
                } else {
                    const QByteArray bytes = EncodeRleTga(p);
                    QFile f(path);
                    written = f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
                }
                if (!written)
                    ok.store(false, std::memory_order_relaxed);
            }
        });
    for (std::thread& t : writers)
        t.join();
    return ok.load(std::memory_order_relaxed);
}

}  // namespace bench
