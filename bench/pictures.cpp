// Picture loading's speed: LoadGraphic of a 1920 x 1080 RGBA PNG against a
// plain libpng decode of the same file in the same run (the file read with
// stdio, rows decoded straight into a new B, G, R, A buffer, nothing else;
// a new buffer each time, as LoadGraphic makes a new picture each time).
// Target: LoadGraphic at most 1.15 times the plain decode.

#include "BenchFigures.h"
#include "sources/PictureLoading.h"
#include "support/PictureFixtures.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <QFileInfo>
#include <QTemporaryDir>

#include <png.h>

namespace {

using bench::Median;

using Clock = std::chrono::steady_clock;

// A logo-like picture: gradients, hard-edged shapes, a soft alpha edge and a
// little noise, so that it compresses like a real one.
TBitmap32 LogoPicture()
{
    TBitmap32 b(1920, 1080);
    std::uint32_t seed = 1;
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 29) - 4;
            const int dx = x - 960, dy = y - 540;
            const int r2 = dx * dx + dy * dy;
            const int alpha = r2 < 300 * 300 ? 255 : (r2 > 500 * 500 ? 0 : 255 - (r2 - 90000) * 255 / 160000);
            const bool box = ((x / 120) + (y / 90)) % 3 == 0;
            b.SetPixel(x, y, MakePixel(std::uint8_t(std::clamp(x * 255 / 1919 + noise, 0, 255)),
                                       std::uint8_t(std::clamp(y * 255 / 1079 + noise, 0, 255)),
                                       std::uint8_t(box ? 220 : 40), std::uint8_t(alpha)));
        }
    return b;
}

// The plain decode: libpng from a FILE, B G R A rows into one buffer.
bool PlainDecode(const char* path, std::vector<png_byte>& pixels)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    pixels.resize(std::size_t(w) * h * 4);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = pixels.data() + std::size_t(y) * w * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

}   // namespace

int main()
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/logo.png");
    if (!dir.isValid() || !fixtures::WriteFile(file, fixtures::WritePng(LogoPicture()))) {
        std::printf("pictures: cannot write the test file\n");
        return 1;
    }
    const QByteArray path = file.toLocal8Bit();
    std::printf("pictures: 1920x1080 RGBA PNG of %lld bytes\n", QFileInfo(file).size());

    // LoadGraphic and the plain decode in turns, the first three rounds to
    // warm up; then the squeeze on its own, for reference.
    std::vector<double> ours, plain, squeezed;
    for (int i = 0; i < 33; ++i) {
        auto a = Clock::now();
        {
            std::vector<png_byte> buffer;
            if (!PlainDecode(path.constData(), buffer)) {
                std::printf("pictures: the plain decode failed\n");
                return 1;
            }
        }
        const double t1 = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        a = Clock::now();
        {
            const TBitmap32 picture = LoadGraphic(file, false);
            if (picture.Width() != 1920 || picture.Height() != 1080) {
                std::printf("pictures: LoadGraphic gave %d x %d\n", picture.Width(), picture.Height());
                return 1;
            }
        }
        const double t2 = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        if (i >= 3) {
            plain.push_back(t1);
            ours.push_back(t2);
        }
    }
    for (int i = 0; i < 13; ++i) {
        const auto a = Clock::now();
        const TBitmap32 narrow = LoadGraphic(file, true);
        if (i >= 3)
            squeezed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    const double o = Median(ours), p = Median(plain), s = Median(squeezed);
    std::printf("pictures: LoadGraphic 1920x1080 RGBA PNG     median %.2f ms\n", o);
    std::printf("pictures: plain libpng decode of the file   median %.2f ms\n", p);
    std::printf("pictures: LoadGraphic squeezed to 1350x1080 median %.2f ms (for reference)\n", s);
    std::printf("pictures: LoadGraphic/libpng ratio %.3f (target <= 1.15: %s)\n", o / p, o / p <= 1.15 ? "met" : "NOT met");
    return 0;
}
