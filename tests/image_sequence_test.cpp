// The image-sequence source: the naming pattern and the count of a series,
// the ring and its order, the frame-source protocol (WaitFilled, GetFrame,
// Current), damaged and missing files in a series, and the shared ring on
// its own. The series are real files in a temporary folder, TGA frames made
// here and PNG frames written by Qt's own PNG writer or by libpng (the
// transparency entries of colour types 0, 2 and 3).

#include "sources/FrameRing.h"
#include "sources/SequenceName.h"
#include "sources/TGASource.h"
#include "support/PictureFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The colour that marks file i of a series (opaque; distinct for i within
// any 256 numbers in a row).
Pixel32 Mark(int i) { return MakePixel(std::uint8_t(i), std::uint8_t(255 - i), 7); }

// An uncompressed 32-bit top-down Targa of w x h pixels of one colour.
QByteArray SolidTga(int w, int h, Pixel32 colour)
{
    QByteArray b(18, '\0');
    b[2] = 2;
    b[12] = char(w & 0xFF);
    b[13] = char(w >> 8);
    b[14] = char(h & 0xFF);
    b[15] = char(h >> 8);
    b[16] = 32;
    b[17] = 0x28;
    for (int i = 0; i < w * h; ++i)
        b.append(reinterpret_cast<const char*>(&colour), 4);
    return b;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

void WritePng(const QString& path, int w, int h, Pixel32 colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

// A temporary folder and names in it.
struct Folder {
    QTemporaryDir dir;
    QString operator()(const QString& name) const { return dir.filePath(name); }
};

// The protocol as the logo button runs it: wait, then n times GetFrame and
// wait; the top-left pixel of each frame taken.
std::vector<Pixel32> TakeFrames(TFrameSource& source, int n)
{
    std::vector<Pixel32> marks;
    EXPECT_TRUE(source.WaitFilled());
    for (int i = 0; i < n; ++i) {
        TBitmap32 target(source.Width(), source.Height());
        source.GetFrame(&target);
        marks.push_back(target.Empty() ? 0 : target.PixelAt(0, 0));
        EXPECT_TRUE(source.WaitFilled());
    }
    return marks;
}

std::vector<Pixel32> Marks(std::initializer_list<int> files)
{
    std::vector<Pixel32> out;
    for (const int i : files)
        out.push_back(i < 0 ? kOpaqueBlack : Mark(i));
    return out;
}

// --- naming and counting ---

TEST(SequenceName, WorksOutThePattern)
{
    struct Case {
        const char* name;
        const char* prefix;
        const char* extension;
        qint64 start;
        int pad;
        qint64 probe;
        const char* probeName;
    } cases[] = {
        {"logo0005.tga", "logo", ".tga", 5, 4, 2, "logo0007.tga"},
        {"logo_12.png", "logo_", ".png", 12, 2, 1, "logo_13.png"},
        {"clip.tga", "clip", ".tga", 0, 0, 200, "clip200.tga"},
        {"a123456789.tga", "a1", ".tga", 23456789, 8, 1, "a123456790.tga"},
        {"f998.tga", "f", ".tga", 998, 3, 2, "f1000.tga"},
        {"/seq/0099.TGA", "/seq/", ".TGA", 99, 4, 1, "/seq/0100.TGA"},
        {"/seq.d/shot12", "/seq.d/shot", "", 12, 2, 3, "/seq.d/shot15"},
        {"/seq.2/take", "/seq.2/take", "", 0, 0, 7, "/seq.2/take7"},
        {"/a/99999999.png", "/a/", ".png", 99999999, 8, 1, "/a/100000000.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SequenceName n = SequenceName::Parse(QString::fromUtf8(c.name));
        EXPECT_EQ(n.Prefix.toStdString(), c.prefix);
        EXPECT_EQ(n.Extension.toStdString(), c.extension);
        EXPECT_EQ(n.Start, c.start);
        EXPECT_EQ(n.PadWidth, c.pad);
        if (c.pad > 0) {   // without digits file 0 has a "0" (the name itself only for a series of one)
            EXPECT_EQ(n.FileOf(0).toStdString(), c.name);
        }
        EXPECT_EQ(n.FileOf(c.probe).toStdString(), c.probeName);
    }
}

TEST(CountSequenceFrames, SearchesWithAGrowingStep)
{
    struct Range {
        int from, to;   // inclusive
    };
    struct Case {
        const char* name;
        std::vector<Range> present;
        int expected;
    } cases[] = {
        {"one", {{0, 0}}, 1},
        {"two", {{0, 1}}, 2},
        {"twenty", {{0, 19}}, 20},
        {"151", {{0, 150}}, 151},
        {"200", {{0, 199}}, 200},
        {"201", {{0, 200}}, 201},
        {"1001", {{0, 1000}}, 1001},
        {"gap_in_the_middle", {{0, 99}, {200, 299}}, 300},
        {"gap_not_probed", {{0, 9}, {11, 12}}, 13},
        {"hole_before_200", {{0, 150}, {200, 200}}, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SequenceName n = SequenceName::Parse(QStringLiteral("f0000.tga"));
        std::set<QString> files;
        for (const Range& r : c.present)
            for (int i = r.from; i <= r.to; ++i)
                files.insert(n.FileOf(i));
        int probes = 0;
        const int count = CountSequenceFrames(n, [&](const QString& name) {
            ++probes;
            return files.count(name) > 0;
        });
        EXPECT_EQ(count, c.expected);
        EXPECT_LT(probes, 64);
    }
}

// Files prefix + from..to (padded to pad digits) + ext, each marked with its
// number; `skip` is left out.
std::vector<std::pair<QString, int>> Numbered(const char* prefix, int pad, int from, int to, const char* ext, int skip = -1)
{
    std::vector<std::pair<QString, int>> files;
    for (int i = from; i <= to; ++i)
        if (i != skip)
            files.push_back({QString::fromUtf8(prefix) + QStringLiteral("%1").arg(i, pad, 10, QLatin1Char('0'))
                                 + QString::fromUtf8(ext), i});
    return files;
}

std::vector<Pixel32> MarkRange(int from, int to)
{
    std::vector<Pixel32> out;
    for (int i = from; i <= to; ++i)
        out.push_back(Mark(i));
    return out;
}

TEST(TTGASource, CountsAndOrdersRealSeries)
{
    using Files = std::vector<std::pair<QString, int>>;   // name, mark
    struct Case {
        const char* name;
        Files files;
        const char* open;
        int count;
        int width, height;             // of the sequence
        std::vector<Pixel32> frames;   // the marks of the frames taken, FrameCount of them
    } cases[] = {
        // logo0004 is there but never read.
        {"logo0005_to_logo0024", Numbered("logo", 4, 4, 24, ".tga"), "logo0005.tga", 20, 4, 3, MarkRange(5, 24)},
        {"f998_to_f1000", Numbered("f", 3, 998, 1000, ".tga"), "f998.tga", 3, 4, 3, MarkRange(998, 1000)},
        // File 10 is missing but counted; its frame is the picture its ring
        // entry held, file 2 of the ring's first round.
        {"gap", Numbered("g", 2, 0, 12, ".tga", 10), "g00.tga", 13, 4, 3, Marks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 11, 12})},
        {"single_png", Files{{QStringLiteral("clip.png"), 5}}, "clip.png", 1, 4, 3, Marks({5})},
        // A name without digits next to clip1.png is a series of 2 whose
        // file 0 is clip0.png: missing, so the placeholder's size and the
        // entry's picture as made.
        {"unnumbered_name_with_numbered_neighbour", Files{{QStringLiteral("clip.png"), 5}, {QStringLiteral("clip1.png"), 6}},
         "clip.png", 2, 240, 240, Marks({-1, 6})},
        {"png_series_with_a_gap_after_3", Numbered("p_", 1, 1, 5, ".png", 4), "p_1.png", 3, 4, 3, Marks({1, 2, 3})},
        {"series_from_the_middle", Numbered("m", 1, 1, 3, ".tga"), "m2.tga", 2, 4, 3, Marks({2, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        for (const auto& [name, mark] : c.files) {
            if (name.endsWith(QLatin1String(".png")))
                WritePng(folder(name), 4, 3, Mark(mark));
            else
                WriteFile(folder(name), SolidTga(4, 3, Mark(mark)));
        }
        TTGASource source(folder(QString::fromUtf8(c.open)), false, 8);
        EXPECT_EQ(source.FrameCount(), c.count);
        EXPECT_EQ(source.Width(), c.width);
        EXPECT_EQ(source.Height(), c.height);
        EXPECT_EQ(TakeFrames(source, c.count), c.frames);
    }
}

// --- the ring ---

TEST(TTGASource, FillsTheRingInFileOrderAndGoesOnLooping)
{
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        Folder folder;
        for (int i = 0; i < 3; ++i)
            WriteFile(folder(QStringLiteral("r%1.tga").arg(i)), SolidTga(2, 2, Mark(i)));
        TTGASource source(folder(QStringLiteral("r0.tga")), false, 8, threads);
        ASSERT_EQ(source.FrameCount(), 3);
        // The loader fills the ring with files 0, 1, 2, 0, 1, 2, 0, 1.
        FrameRing& ring = *source.MutableRing();
        ASSERT_TRUE(ring.WaitEntryFilled(7));
        ASSERT_EQ(ring.Size(), 8);
        const int expected[] = {0, 1, 2, 0, 1, 2, 0, 1};
        for (int i = 0; i < 8; ++i) {
            ASSERT_FALSE(ring.IsFree(i));
            EXPECT_EQ(ring.Entry(i).Bitmap.PixelAt(1, 1), Mark(expected[i])) << "entry " << i;
        }
        // The caller takes files 0, 1, 2; and after FrameCount frames the
        // loader goes on with 0, 1, ... into the freed entries.
        EXPECT_EQ(TakeFrames(source, 3), Marks({0, 1, 2}));
        std::vector<Pixel32> more;
        for (int i = 0; i < 20; ++i) {
            TBitmap32 frame(2, 2);
            source.GetFrame(&frame);
            more.push_back(frame.PixelAt(0, 0));
            source.WaitFilled();
        }
        std::vector<Pixel32> expectedMore;
        for (int i = 0; i < 20; ++i)
            expectedMore.push_back(Mark(i % 3));
        EXPECT_EQ(more, expectedMore);
    }
}

TEST(TTGASource, KeepsTheOrderWhileSeveralFilesDecodeAtOnce)
{
    // Files of very different sizes, so that the workers finish out of order.
    Folder folder;
    const int count = 24;
    for (int i = 0; i < count; ++i) {
        const int side = (i % 4 == 0) ? 300 : 1 + i;
        if (i % 2)
            WritePng(folder(QStringLiteral("s%1.png").arg(i, 2, 10, QLatin1Char('0'))), side, side, Mark(i));
        else
            WritePng(folder(QStringLiteral("s%1.png").arg(i, 2, 10, QLatin1Char('0'))), side, 2, Mark(i));
    }
    TTGASource source(folder(QStringLiteral("s00.png")), false, 5, 4);
    ASSERT_EQ(source.FrameCount(), count);
    ASSERT_EQ(source.LoaderThreads(), 4);
    std::vector<Pixel32> expected;
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < count; ++i)
            expected.push_back(Mark(i));
    EXPECT_EQ(TakeFrames(source, 3 * count), expected);
}

// A sequence of one file fills its whole ring from one decode; the caller
// sees the same ring as if every entry had read the file. A sequence of
// three files decodes a file for every entry, as the count shows.
TEST(TTGASource, ASequenceOfOneFileIsDecodedOnce)
{
    const struct {
        const char* what;
        const char* name;
        bool squeeze;
        int threads;
        int files;
        std::int64_t decodes;
    } cases[] = {
        {"one PNG", "one.png", false, 0, 1, 1},
        {"one PNG, squeezed", "one.png", true, 8, 1, 1},
        {"one TGA", "one.tga", false, 8, 1, 1},
        {"one TGA, one loader", "one.tga", false, 1, 1, 1},
        {"three TGA files", "f0.tga", false, 0, 3, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const QString name = QString::fromLatin1(c.name);
        const bool png = name.endsWith(QLatin1String(".png"));
        // A picture that is not one colour, so that a wrong copy shows.
        TBitmap32 picture(40, 6);
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                picture.SetPixel(x, y, MakePixel(std::uint8_t(x * 6), std::uint8_t(y * 40), 9, std::uint8_t(100 + x)));
        for (int i = 0; i < c.files; ++i) {
            const QString file = c.files == 1 ? folder(name) : folder(QStringLiteral("f%1.tga").arg(i));
            if (png) {
                ASSERT_TRUE(picture.Image().save(file, "PNG"));
            } else {
                QByteArray tga = SolidTga(picture.Width(), picture.Height(), 0);
                std::memcpy(tga.data() + 18, picture.Bits(), picture.ByteSize());
                WriteFile(file, tga);
            }
        }
        TTGASource source(folder(name), c.squeeze, 8, c.threads);
        ASSERT_EQ(source.FrameCount(), c.files);
        FrameRing& ring = *source.MutableRing();
        ASSERT_TRUE(ring.WaitEntryFilled(7));
        EXPECT_EQ(source.EntryDecodes(), c.decodes);
        const TBitmap32& first = ring.Entry(0).Bitmap;
        ASSERT_EQ(first.Width(), c.squeeze ? 28 : 40);
        if (!c.squeeze) {
            EXPECT_EQ(std::memcmp(first.Bits(), picture.Bits(), picture.ByteSize()), 0);
        }
        for (int i = 1; i < 8; ++i) {
            const TBitmap32& entry = ring.Entry(i).Bitmap;
            ASSERT_EQ(entry.Width(), first.Width()) << "entry " << i;
            ASSERT_EQ(entry.Height(), first.Height()) << "entry " << i;
            EXPECT_EQ(std::memcmp(entry.Bits(), first.Bits(), first.ByteSize()), 0) << "entry " << i;
        }
        // The caller takes the one frame, the ring goes on.
        TBitmap32 target(source.Width(), source.Height());
        source.GetFrame(&target);
        EXPECT_EQ(std::memcmp(target.Bits(), first.Bits(), first.ByteSize()), 0);
        EXPECT_TRUE(source.WaitFilled());
    }
}

TEST(TTGASource, RingSizeZeroBecomesOne)
{
    Folder folder;
    for (int i = 0; i < 3; ++i)
        WriteFile(folder(QStringLiteral("z%1.tga").arg(i)), SolidTga(2, 2, Mark(i)));
    TTGASource source(folder(QStringLiteral("z0.tga")), false, 0);
    ASSERT_NE(source.Ring(), nullptr);
    EXPECT_EQ(source.Ring()->Size(), 1);
    EXPECT_EQ(source.LoaderThreads(), 1);
    EXPECT_EQ(TakeFrames(source, 7), Marks({0, 1, 2, 0, 1, 2, 0}));
}

// --- the pictures ---

TEST(TTGASource, FilesOfAnotherSizeAreClippedToTheSequence)
{
    // File 0 is 4 x 4; file 1 is 2 x 2 (Current keeps file 0 outside it),
    // file 2 is 6 x 6 (cut to 4 x 4).
    for (const bool png : {false, true}) {
        SCOPED_TRACE(png ? "png" : "tga");
        Folder folder;
        const int sides[] = {4, 2, 6};
        for (int i = 0; i < 3; ++i) {
            const QString name = folder(QStringLiteral("c%1.%2").arg(i).arg(png ? "png" : "tga"));
            if (png)
                WritePng(name, sides[i], sides[i], Mark(i));
            else
                WriteFile(name, SolidTga(sides[i], sides[i], Mark(i)));
        }
        TTGASource source(folder(QStringLiteral("c0.%1").arg(png ? "png" : "tga")), false, 8);
        ASSERT_EQ(source.Width(), 4);
        ASSERT_EQ(source.Height(), 4);
        ASSERT_TRUE(source.MutableRing()->WaitEntryFilled(2));
        // PNG frames keep the size of file 0 already in the ring; Targa
        // frames have their own.
        EXPECT_EQ(source.Ring()->Entry(1).Bitmap.Width(), png ? 4 : 2);
        EXPECT_EQ(source.Ring()->Entry(2).Bitmap.Width(), png ? 4 : 6);

        // Taken by copy, or by trading a fresh picture for Current's pixels
        // (a caller that keeps every frame): the same frames either way.
        for (const bool trade : {false, true}) {
            SCOPED_TRACE(trade ? "traded" : "copied");
            std::vector<TBitmap32> kept(3);
            for (int i = 0; i < 3; ++i) {
                if (i > 0) source.WaitFilled();
                kept[std::size_t(i)].SetSize(4, 4);
                if (trade) {
                    source.GetFrame(nullptr);
                    ASSERT_TRUE(source.TakeCurrent(kept[std::size_t(i)]));
                } else {
                    source.GetFrame(&kept[std::size_t(i)]);
                }
            }
            EXPECT_EQ(kept[1].PixelAt(1, 1), Mark(1));
            EXPECT_EQ(kept[1].PixelAt(2, 1), png ? kOpaqueBlack : Mark(0));   // a PNG's entry was opaque black there
            EXPECT_EQ(kept[1].PixelAt(3, 3), png ? kOpaqueBlack : Mark(0));
            EXPECT_EQ(source.Current().Width(), 4);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    EXPECT_EQ(kept[0].PixelAt(x, y), Mark(0));
                    EXPECT_EQ(kept[2].PixelAt(x, y), Mark(2));
                }
            // The series loops: the next round starts again at file 0.
            source.WaitFilled();
        }
    }
}

TEST(TTGASource, SqueezeGivesTheNarrowSize)
{
    for (const char* ext : {"tga", "png"}) {
        SCOPED_TRACE(ext);
        Folder folder;
        for (int i = 0; i < 2; ++i) {
            const QString name = folder(QStringLiteral("q%1.%2").arg(i).arg(ext));
            if (QString::fromLatin1(ext) == QLatin1String("png"))
                WritePng(name, 720, 576, Mark(i));
            else
                WriteFile(name, SolidTga(720, 576, Mark(i)));
        }
        TTGASource source(folder(QStringLiteral("q0.%1").arg(ext)), true, 8);
        EXPECT_EQ(source.Width(), 506);
        EXPECT_EQ(source.Height(), 576);
        ASSERT_TRUE(source.WaitFilled());
        EXPECT_EQ(source.Ring()->Entry(0).Bitmap.Width(), 506);
        TBitmap32 frame(506, 576);
        source.GetFrame(&frame);
        EXPECT_EQ(frame.PixelAt(505, 575), Mark(0));
        source.WaitFilled();
        source.GetFrame(&frame);
        EXPECT_EQ(frame.PixelAt(0, 0), Mark(1));
    }
}

// A sequence file's alpha is its own, also where a PNG of colour type 0, 2
// or 3 keeps it in a tRNS chunk: a grey level, an RGB colour, or one alpha
// for each of the first palette entries (the rest opaque). The same files
// without tRNS are opaque.
TEST(TTGASource, PngTransparencyEntriesAreKept)
{
    const Pixel32 key = MakePixel(10, 20, 30), a = MakePixel(200, 100, 50), b = MakePixel(0, 255, 0),
                  c = MakePixel(40, 40, 40);
    TBitmap32 picture(4, 2);
    const Pixel32 layout[2][4] = {{key, a, b, c}, {a, key, c, b}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            picture.SetPixel(x, y, layout[y][x]);
    const auto withAlpha = [](Pixel32 p, std::uint8_t alpha) { return (p & 0x00FFFFFFu) | (Pixel32(alpha) << 24); };
    const auto grey = [](Pixel32 p) { return MakePixel(PixelR(p), PixelR(p), PixelR(p)); };
    // Palette entries in the order the colours first appear: key, a, b, c.
    const auto palette = [&](Pixel32 p) {
        return p == key ? withAlpha(p, 0) : p == a ? withAlpha(p, 128) : p;
    };
    const auto keyed = [&](Pixel32 p) { return p == key ? withAlpha(p, 0) : p; };
    const auto keyedGrey = [&](Pixel32 p) { return PixelR(p) == PixelR(key) ? withAlpha(grey(p), 0) : grey(p); };
    const auto same = [](Pixel32 p) { return p; };
    const struct {
        const char* name;
        fixtures::PngOptions options;
        std::function<Pixel32(Pixel32)> want;
    } cases[] = {
        {"palette with tRNS", {3, 8, false, true, key, -1, {0, 128}}, palette},
        {"palette, 4 bits, with tRNS", {3, 4, false, true, key, -1, {0, 128}}, palette},
        {"palette interlaced with tRNS", {3, 8, true, true, key, -1, {0, 128}}, palette},
        {"palette", {3, 8}, same},
        {"grey with tRNS", {0, 8, false, true, key}, keyedGrey},
        {"grey, 16 bits, with tRNS", {0, 16, false, true, key}, keyedGrey},
        {"grey", {0, 8}, grey},
        {"RGB with tRNS", {2, 8, false, true, key}, keyed},
        {"RGB, 16 bits, with tRNS", {2, 16, false, true, key}, keyed},
        {"RGB", {2, 8}, same},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Folder folder;
        const QString file = folder(QStringLiteral("logo.png"));
        WriteFile(file, fixtures::WritePng(picture, t.options));
        TTGASource source(file, false, 8);
        ASSERT_EQ(source.FrameCount(), 1);
        ASSERT_TRUE(source.WaitFilled());
        TBitmap32 frame(source.Width(), source.Height());
        source.GetFrame(&frame);
        ASSERT_EQ(frame.Width(), 4);
        ASSERT_EQ(frame.Height(), 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(frame.PixelAt(x, y), t.want(layout[y][x])) << std::hex << "at (" << x << ", " << y << ")";
    }
}

TEST(TTGASource, BeforeTheFirstFrameTheCallerGetsTransparentBlack)
{
    Folder folder;
    WriteFile(folder(QStringLiteral("t0.tga")), SolidTga(3, 2, Mark(0)));
    TTGASource source(folder(QStringLiteral("t0.tga")), false, 8);
    EXPECT_EQ(source.Current().Width(), 3);
    EXPECT_EQ(source.Current().Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(source.Current().PixelAt(x, y), 0u);
}

// --- failures ---

TEST(TTGASource, MissingFileGivesAnEmptySource)
{
    Folder folder;
    TTGASource source(folder(QStringLiteral("nothing0000.tga")), false, 8);
    EXPECT_EQ(source.FrameCount(), 0);
    EXPECT_EQ(source.Ring(), nullptr);
    EXPECT_EQ(source.LoaderThreads(), 0);
    bool served = false;
    EXPECT_TRUE(source.WaitFilled([&] { served = true; }));
    EXPECT_FALSE(served);
    TBitmap32 picture(2, 2);
    picture.Clear(0x01020304u);
    source.GetFrame(&picture);
    EXPECT_EQ(picture.PixelAt(1, 1), 0x01020304u);
}

TEST(TTGASource, FirstFileThatCannotBeDecodedGivesThePlaceholderSize)
{
    for (const char* name : {"bad0.tga", "bad0.png"}) {
        SCOPED_TRACE(name);
        Folder folder;
        WriteFile(folder(QString::fromLatin1(name)), QByteArray("not a picture at all"));
        for (const bool squeeze : {false, true}) {
            TTGASource source(folder(QString::fromLatin1(name)), squeeze, 8);
            EXPECT_EQ(source.FrameCount(), 1);
            EXPECT_EQ(source.Width(), 240);
            EXPECT_EQ(source.Height(), 240);
            // Its frames are the entries' pictures as made; WaitFilled returns.
            EXPECT_EQ(TakeFrames(source, 2), Marks({-1, -1}));
        }
    }
}

// A file that cannot be decoded, or cannot be read, is published with the
// picture its entry held: the frames after it keep their places and the
// waits end.
TEST(TTGASource, UndecodableFilesKeepTheirPlaceInTheSeries)
{
    struct Case {
        const char* name;
        QByteArray bad;
    } cases[] = {
        {"truncated_tga", SolidTga(4, 3, Mark(1)).chopped(5)},
        {"short_tga", QByteArray(10, '\0')},
        {"garbage_png", QByteArray("\x89PNG\r\n\x1a\n garbage")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool png = std::string(c.name).find("png") != std::string::npos;
        const QString ext = png ? QStringLiteral("png") : QStringLiteral("tga");
        Folder folder;
        for (int i = 0; i < 4; ++i) {
            const QString file = folder(QStringLiteral("u%1.%2").arg(i).arg(ext));
            if (i == 1)
                WriteFile(file, c.bad);
            else if (png)
                WritePng(file, 4, 3, Mark(i));
            else
                WriteFile(file, SolidTga(4, 3, Mark(i)));
        }
        // A ring of 3 over 4 files: file 1 goes to entry 1 (opaque black as
        // made), then to entry 2 (which held file 2), then to entry 0 (which
        // held file 2 as well, ticket 6).
        TTGASource source(folder(QStringLiteral("u0.%1").arg(ext)), false, 3, 2);
        ASSERT_EQ(source.FrameCount(), 4);
        EXPECT_EQ(TakeFrames(source, 12), Marks({0, -1, 2, 3, 0, 2, 2, 3, 0, 2, 2, 3}));
    }
}

TEST(TTGASource, FileThatVanishesIsPublishedWithTheOldPicture)
{
    Folder folder;
    for (int i = 0; i < 3; ++i)
        WriteFile(folder(QStringLiteral("v%1.tga").arg(i)), SolidTga(2, 2, Mark(i)));
    // One entry, one loader: the loader holds file 0 and waits for the
    // caller; file 1 goes before the loader may read it.
    TTGASource source(folder(QStringLiteral("v0.tga")), false, 1);
    ASSERT_EQ(source.FrameCount(), 3);
    ASSERT_TRUE(source.WaitFilled());
    ASSERT_TRUE(QFile::remove(folder(QStringLiteral("v1.tga"))));
    EXPECT_EQ(TakeFrames(source, 4), Marks({0, 0, 2, 0}));
}

// --- the ring on its own ---

TEST(FrameRing, WaitsServeTheCallerUntilTheirEntryIsPublished)
{
    FrameRing ring(3, 1, 1);
    int served = 0;
    // The callback stands in for the user interface; here it is where the
    // entries get published, so the wait must call it to end.
    const auto publishNext = [&] {
        ++served;
        ring.Publish(served - 1);
    };
    EXPECT_TRUE(ring.WaitFilled(publishNext));   // the entry taken next: 0
    EXPECT_EQ(served, 1);
    EXPECT_TRUE(ring.WaitEntryFilled(2, publishNext));
    EXPECT_EQ(served, 3);
    // Filled: returns at once without serving.
    EXPECT_TRUE(ring.WaitFilled([&] { ++served; }));
    EXPECT_EQ(served, 3);
    // After the caller has taken entry 0, the wait is for entry 1.
    ring.GetFrame(nullptr);
    EXPECT_TRUE(ring.WaitFilled([&] { ++served; }));
    EXPECT_EQ(served, 3);
}

TEST(FrameRing, WaitFilledBlocksUntilAnotherThreadPublishes)
{
    FrameRing ring(2, 1, 1);
    std::atomic<bool> waiting{false};
    std::thread producer([&] {
        ring.Publish(0);
        while (!waiting.load(std::memory_order_acquire))
            std::this_thread::yield();
        ring.Publish(1);
    });
    waiting.store(true, std::memory_order_release);
    EXPECT_TRUE(ring.WaitFilled());   // no callback: a plain blocking wait
    producer.join();
    EXPECT_FALSE(ring.IsFree(1));
}

TEST(FrameRing, StopEndsEveryWait)
{
    // Entry 1 holds a picture (the loader waits for it to be freed), entry 0
    // does not (the caller waits for it).
    FrameRing ring(2, 1, 1);
    ring.Publish(1);
    std::thread loader([&] { EXPECT_FALSE(ring.WaitFree(1)); });
    std::thread stopper([&] { ring.Stop(); });
    EXPECT_FALSE(ring.WaitFilled([] {}));
    stopper.join();
    loader.join();
}

TEST(FrameRing, GetFrameHandsOutInOrderAndRepeatsWhenAhead)
{
    FrameRing ring(2, 2, 1);
    EXPECT_EQ(ring.Entry(0).Bitmap.PixelAt(0, 0), kOpaqueBlack);
    ring.Entry(0).Bitmap.Clear(Mark(0));
    ring.Entry(1).Bitmap.Clear(Mark(1));
    TBitmap32 out(3, 1);
    out.Clear(Mark(9));
    ring.GetFrame(&out);   // nothing published: transparent black, clipped to out
    EXPECT_EQ(out.PixelAt(0, 0), 0u);
    EXPECT_EQ(out.PixelAt(2, 0), Mark(9));
    ring.Publish(0);
    ring.Publish(1);
    ring.GetFrame(&out);
    EXPECT_EQ(out.PixelAt(0, 0), Mark(0));
    // The entry taken is Current itself, not a copy, and stays the caller's
    // until the next frame is taken.
    EXPECT_EQ(&ring.Current(), &ring.Entry(0).Bitmap);
    EXPECT_FALSE(ring.IsFree(0));
    ring.GetFrame(nullptr);
    EXPECT_TRUE(ring.IsFree(0));
    EXPECT_EQ(&ring.Current(), &ring.Entry(1).Bitmap);
    EXPECT_EQ(ring.Current().PixelAt(1, 0), Mark(1));
    ring.GetFrame(&out);   // ahead of the loader: the previous picture again
    EXPECT_EQ(out.PixelAt(1, 0), Mark(1));
    EXPECT_FALSE(ring.IsFree(1));
}

TEST(FrameRing, AnEntryOfAnotherSizeIsDrawnOverThePreviousPicture)
{
    // Entry 1 is narrower than the ring (a smaller sequence file): Current
    // keeps the ring's size, shows entry 0 where entry 1 does not reach, and
    // both entries are free again, since neither is Current.
    FrameRing ring(3, 3, 1);
    ring.Entry(0).Bitmap.Clear(Mark(0));
    ring.Entry(1).Bitmap.SetSize(1, 1);
    ring.Entry(1).Bitmap.Clear(Mark(1));
    ring.Entry(2).Bitmap.Clear(Mark(2));
    for (int i = 0; i < 3; ++i)
        ring.Publish(i);
    ring.GetFrame(nullptr);
    ring.GetFrame(nullptr);
    EXPECT_TRUE(ring.IsFree(0));
    EXPECT_TRUE(ring.IsFree(1));
    ASSERT_EQ(ring.Current().Width(), 3);
    EXPECT_EQ(ring.Current().PixelAt(0, 0), Mark(1));
    EXPECT_EQ(ring.Current().PixelAt(2, 0), Mark(0));
    // Traded while Current is the ring's own picture, copied while it is an
    // entry; the entry keeps its pixels either way.
    TBitmap32 keep(3, 1);
    ASSERT_TRUE(ring.TakeCurrent(keep));
    EXPECT_EQ(keep.PixelAt(2, 0), Mark(0));
    ring.GetFrame(nullptr);
    TBitmap32 copy(3, 1);
    ASSERT_TRUE(ring.TakeCurrent(copy));
    EXPECT_EQ(copy.PixelAt(0, 0), Mark(2));
    EXPECT_EQ(ring.Entry(2).Bitmap.PixelAt(0, 0), Mark(2));
    EXPECT_EQ(&ring.Current(), &ring.Entry(2).Bitmap);
}

TEST(FrameRing, ARingOfOneGivesItsEntryBackBeforeWaiting)
{
    // The only entry is Current after the take; the wait for the next
    // picture must free it (Current keeps a copy) or the loader could never
    // fill it again.
    FrameRing ring(1, 1, 1);
    std::thread loader([&] {
        for (int i = 0; i < 3; ++i) {
            if (!ring.WaitFree(0))
                return;
            ring.Entry(0).Bitmap.Clear(Mark(i));
            ring.Publish(0);
        }
    });
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ring.WaitFilled());
        ring.GetFrame(nullptr);
        EXPECT_EQ(ring.Current().PixelAt(0, 0), Mark(i));
    }
    ring.Stop();
    loader.join();
}

}   // namespace
