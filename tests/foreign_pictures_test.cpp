// The BMP, PCX, Targa and PSD readers on files that other programs wrote,
// so that a misreading the tests' own encoders share with the readers
// cannot pass. ffmpeg writes BMP, PCX and Targa files of a test picture in
// each pixel format it offers, here and now; its own decode of each file to
// raw B, G, R, A is what the reader must give. The PSD files in tests/data
// were made once with ImageMagick, each with ImageMagick's decode of it to
// raw B, G, R, A beside it (tests/data/README.md).

#include "sources/PictureFile.h"
#include "support/LoggedProcess.h"
#include "support/SessionDevices.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr int kW = 64, kH = 48;

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The test picture as raw B, G, R, A: every pixel differs, colour and alpha
// change in steps of their own, and the alphas include 0, 1, 254 and 255.
std::vector<std::uint8_t> TestPicture()
{
    static const std::uint8_t alphas[] = {0, 1, 64, 127, 128, 200, 254, 255};
    std::vector<std::uint8_t> bgra;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            bgra.push_back(std::uint8_t(x * 4 + y));
            bgra.push_back(std::uint8_t(y * 5 + x * 3));
            bgra.push_back(std::uint8_t(x * y + 17));
            bgra.push_back(alphas[(x + 3 * y) % 8]);
        }
    return bgra;
}

// How closely a picture must match another program's decode of its file.
struct Match {
    // Significant bits of B, G and R as the file stores them: those are
    // compared (ffmpeg widens fewer than 8 bits by shifting, the readers by
    // scaling to 0..255).
    std::array<int, 3> bits{8, 8, 8};
    int tolerance = 0;            // per channel, after that
    bool colourWhereOpaque = false;   // colours only where alpha is 255; alpha everywhere
};

bool Close(int got, int want, int bits, int tolerance)
{
    return std::abs((got >> (8 - bits)) - (want >> (8 - bits))) <= tolerance;
}

// Each pixel of the reader's picture against the raw B, G, R, A bytes.
::testing::AssertionResult SamePixels(const TBitmap32& got, const std::vector<std::uint8_t>& want, int width,
                                      int height, const Match& match = {})
{
    if (got.Width() != width || got.Height() != height)
        return ::testing::AssertionFailure() << "size " << got.Width() << " x " << got.Height() << ", expected "
                                             << width << " x " << height;
    if (want.size() != std::size_t(width) * std::size_t(height) * 4)
        return ::testing::AssertionFailure() << "the expected pixels hold " << want.size() << " bytes";
    int wrong = 0;
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* w = want.data() + 4 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
            const Pixel32 expected = MakePixel(w[2], w[1], w[0], w[3]);
            const Pixel32 g = got.PixelAt(x, y);
            bool same = PixelA(g) == w[3];
            if (!match.colourWhereOpaque || w[3] == 255)
                same = same && Close(PixelB(g), w[0], match.bits[0], match.tolerance)
                       && Close(PixelG(g), w[1], match.bits[1], match.tolerance)
                       && Close(PixelR(g), w[2], match.bits[2], match.tolerance);
            if (!same && ++wrong <= 3)
                result << "pixel (" << x << ", " << y << ") is " << std::hex << got.PixelAt(x, y) << ", expected "
                       << expected << std::dec << "; ";
        }
    if (wrong == 0)
        return ::testing::AssertionSuccess();
    return result << wrong << " pixels differ";
}

class FfmpegPicturesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
            if (session::InCi())
                FAIL() << "the ffmpeg tool is not installed (scripts/install-deps installs it)";
            GTEST_SKIP() << "the ffmpeg tool is needed to write the pictures";
        }
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(WriteBytes(Path("source.bgra"), TestPicture()));
    }

    fs::path Path(const std::string& name) const { return fs::path(dir_.path().toStdString()) / name; }

    // Runs ffmpeg quietly; its messages when it fails.
    ::testing::AssertionResult Ffmpeg(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
        LoggedProcess ffmpeg("ffmpeg", args);
        if (!ffmpeg.Started())
            return ::testing::AssertionFailure() << "ffmpeg did not start";
        const int code = ffmpeg.Wait(60000);
        if (code != 0)
            return ::testing::AssertionFailure() << "ffmpeg exited with " << code << ": " << ffmpeg.Output();
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir dir_;
};

TEST_F(FfmpegPicturesTest, EveryPixelFormatReadsAsFfmpegDecodesIt)
{
    const struct Case {
        const char* extension;   // ffmpeg's encoder follows from it
        const char* pixelFormat;
        std::vector<std::string> options;
        bool ownAlpha;
        Match match = {};
    } cases[] = {
        {"bmp", "bgra", {}, true},
        {"bmp", "bgr24", {}, false},
        {"bmp", "rgb565le", {}, false, {{5, 6, 5}}},
        {"bmp", "rgb555le", {}, false, {{5, 5, 5}}},
        {"bmp", "rgb444le", {}, false, {{4, 4, 4}}},
        {"bmp", "pal8", {}, false},
        {"bmp", "rgb8", {}, false},
        {"bmp", "gray", {}, false},
        {"bmp", "monob", {}, false},
        {"pcx", "rgb24", {}, false},
        {"pcx", "pal8", {}, false},
        {"pcx", "rgb4_byte", {}, false},
        {"pcx", "gray", {}, false},
        {"pcx", "monob", {}, false},
        {"tga", "bgra", {}, true},
        {"tga", "bgra", {"-rle", "0"}, true},
        {"tga", "bgr24", {}, false},
        {"tga", "bgr24", {"-rle", "0"}, false},
        {"tga", "rgb555le", {}, false, {{5, 5, 5}}},
        {"tga", "gray", {}, false},
        {"tga", "pal8", {}, false},
    };
    // One ffmpeg run writes every file, one more decodes them all.
    auto file = [&](std::size_t k) { return Path("picture" + std::to_string(k) + "." + cases[k].extension).string(); };
    std::vector<std::string> encode{"-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                    std::to_string(kW) + "x" + std::to_string(kH), "-i", Path("source.bgra").string()};
    std::vector<std::string> decode;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        encode.insert(encode.end(), {"-map", "0:v", "-frames:v", "1", "-pix_fmt", cases[k].pixelFormat});
        encode.insert(encode.end(), cases[k].options.begin(), cases[k].options.end());
        encode.push_back(file(k));
        decode.insert(decode.end(), {"-i", file(k)});
    }
    for (std::size_t k = 0; k < std::size(cases); ++k)
        decode.insert(decode.end(), {"-map", std::to_string(k) + ":v", "-f", "rawvideo", "-pix_fmt", "bgra", file(k) + ".bgra"});
    ASSERT_TRUE(Ffmpeg(encode));
    ASSERT_TRUE(Ffmpeg(decode));

    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const std::string rle = c.options.empty() ? "" : " " + c.options[0] + " " + c.options[1];
        SCOPED_TRACE(std::string(c.extension) + " " + c.pixelFormat + rle);
        DecodedPicture out;
        QString error;
        ASSERT_TRUE(ReadPictureFile(QString::fromStdString(file(k)), out, &error)) << error.toStdString();
        EXPECT_EQ(out.ownAlpha, c.ownAlpha);
        EXPECT_TRUE(SamePixels(out.bitmap, ReadBytes(file(k) + ".bgra"), kW, kH, c.match));
    }
}

// ---- PSD files made by ImageMagick ----------------------------------------

const fs::path kData = fs::path(__FILE__).parent_path() / "data" / "psd";

// Each file's .bgra holds the pixels ImageMagick wrote into it (tests/data/
// README.md). ImageMagick marks the alpha of its RGBA file as the merged
// transparency (a layer count of -1), which Photoshop composes over white,
// yet stores its colours straight: only the alpha, and the colours where
// the picture is opaque, are the same under both readings.
TEST(ImageMagickPsdTest, CompositeReadsAsImageMagickWroteIt)
{
    const struct Case {
        const char* name;   // RLE: rgb; raw: the others
        int width, height;
        bool ownAlpha;
        Match match = {};
    } cases[] = {
        {"rgb", 16, 12, false},
        {"rgb16", 16, 12, false},
        {"grey", 16, 12, false},
        {"indexed", 16, 12, false, {{8, 8, 8}, 1}},   // ImageMagick cuts its colours to 8 bits apart from the file's
        {"cmyk", 16, 12, false, {{8, 8, 8}, 1}},   // the two programs' CMYK arithmetic rounds apart
        {"rgba", 16, 12, true, {{8, 8, 8}, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = kData / (std::string(c.name) + ".psd");
        ASSERT_TRUE(fs::exists(file)) << file;
        DecodedPicture out;
        QString error;
        ASSERT_TRUE(ReadPictureFile(QString::fromStdString(file.string()), out, &error)) << error.toStdString();
        EXPECT_EQ(out.ownAlpha, c.ownAlpha);
        EXPECT_TRUE(
            SamePixels(out.bitmap, ReadBytes(kData / (std::string(c.name) + ".bgra")), c.width, c.height, c.match));
    }
}

}  // namespace
