// The clock layer: its TimeStream, its layout, when it redraws, and where its
// pixels fall.

#include "clock/GlyphMeasure.h"
#include "clock/TimeFormatCodes.h"
#include "clock/TimeLayer.h"
#include "clock/TimeStream.h"
#include "support/MallocCount.h"

#include <cstring>
#include <random>
#include <thread>

#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QByteArray Trailer(int width, int left, int top, int height, const QByteArray& format, int lengthByte = -1)
{
    QByteArray t;
    for (int v : {width, left, top, height}) {
        t.append(char(std::uint8_t(v)));
        t.append(char(std::uint8_t(v >> 8)));
    }
    t.append(char(std::uint8_t(lengthByte >= 0 ? lengthByte : int(format.size()))));
    t.append(format.left(49));
    t.append(58 - t.size(), '\0');
    return t;
}

// A clock stream: the look of a fresh dialog with changes, then the trailer.
QByteArray ClockStream(int width, int left, int top, int height, const QByteArray& format,
                       void (*look)(TNewFontDialog&) = nullptr)
{
    TNewFontDialog d;
    if (look)
        look(d);
    return d.SaveToStream() + Trailer(width, left, top, height, format);
}

const TDateTime kNine = EncodeTime(9, 5, 3, 100);

Rect32 CoveredBox(const TBitmap32& b)
{
    Rect32 r{b.Width(), b.Height(), 0, 0};
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (PixelA(b.PixelAt(x, y)) > 0) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x + 1);
                r.bottom = std::max(r.bottom, y + 1);
            }
    return r;
}

bool SameRect(const Rect32& a, const Rect32& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void TransparentBackground(TNewFontDialog& d)
{
    d.ColorBackgroundT.SetAlpha(0);
    d.ColorBackgroundB.SetAlpha(0);
}

}  // namespace

TEST(TimeStream, TrailerFromTheEnd)
{
    const QByteArray t = Trailer(300, -20, 40, 90, "hh:mm");
    ASSERT_EQ(t.size(), 58);
    const struct {
        const char* what;
        QByteArray stream;
        bool read;
    } cases[] = {
        {"empty", {}, false},
        {"57 bytes", t.left(57), false},
        {"58 bytes", t, true},
        {"records and trailer", TNewFontDialog().SaveToStream() + t, true},
        {"anything before the trailer", QByteArray(1000, 'x') + t, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::optional<TTimeTrailer> got = ReadTimeTrailer(k.stream);
        ASSERT_EQ(got.has_value(), k.read);
        if (k.read) {
            EXPECT_EQ(*got, (TTimeTrailer{300, -20, 40, 90, "hh:mm"}));
        }
        EXPECT_EQ(TimeStreamRecords(k.stream).size(), k.read ? k.stream.size() - 58 : 0);
    }
}

TEST(TimeStream, DamagedTrailersAreClamped)
{
    const struct {
        const char* what;
        QByteArray trailer;
        TTimeTrailer expected;
    } cases[] = {
        {"negative width", Trailer(-5, 10, 20, 30, "ss"), {0, 10, 20, 30, "ss"}},
        {"negative height", Trailer(40, 10, 20, -32768, "ss"), {40, 10, 20, 0, "ss"}},
        {"huge sizes", Trailer(30000, 0, 0, 20000, "ss"), {1920, 0, 0, 1080, "ss"}},
        {"format length 200", Trailer(1, 2, 3, 4, QByteArray(49, 'h'), 200), {1, 2, 3, 4, QByteArray(49, 'h')}},
        {"format length 50", Trailer(1, 2, 3, 4, QByteArray(49, 'm'), 50), {1, 2, 3, 4, QByteArray(49, 'm')}},
        {"format length 0", Trailer(1, 2, 3, 4, "garbage", 0), {1, 2, 3, 4, ""}},
        {"negative place", Trailer(1, -32768, -1, 4, ""), {1, -32768, -1, 4, ""}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(ReadTimeTrailer(k.trailer), k.expected);
    }
}

TEST(TimeStream, WritingTheTrailer)
{
    const QByteArray t = WriteTimeTrailer({200, -3, 70000, 50, "hh:mm"});
    ASSERT_EQ(t.size(), 58);
    EXPECT_EQ(t.left(9).toHex(), QByteArray("c800" "fdff" "7011" "3200" "05"));   // 70000 -> its low 16 bits
    EXPECT_EQ(t.mid(9, 5), "hh:mm");
    EXPECT_EQ(t.mid(14), QByteArray(44, '\0'));   // the unused format bytes are zeros
    EXPECT_EQ(WriteTimeTrailer({0, 0, 0, 0, QByteArray(80, 'x')}).mid(8, 1).toHex(), "31");   // cut to 49
}

// A playout pass renders the clock every frame; within one step of its
// format (a second, or a 40 ms frame with "ff") that costs nothing: no
// formatting, no allocation.
TEST(TimeLayer, WithinOneStepNothingIsFormattedOrAllocated)
{
    struct Row {
        const char* format;
        double later;   // milliseconds after kNine, within its step
        double next;    // milliseconds after kNine, in the next step
    };
    for (const Row& row : {Row{"hh:mm:ss", 850, 950}, Row{"hh:mm:ss.ff", 15, 25}}) {
        SCOPED_TRACE(row.format);
        QByteArray stream = ClockStream(300, 0, 0, 60, row.format);
        TTimeLayer layer(&stream, false, false, kNine);   // 09:05:03.100
        int allocations = 0;
        bool drew = true;
        {
            malloc_count::Armed guard;
            drew = layer.RenderTime(kNine + row.later / 86400000.0);
            allocations = guard.Count();
        }
        EXPECT_FALSE(drew);
        EXPECT_EQ(allocations, 0);
        EXPECT_TRUE(layer.RenderTime(kNine + row.next / 86400000.0)) << "the next step redraws";
    }
}

TEST(TimeLayer, ShortStreamsKeepTheDefaults)
{
    for (int size : {0, 1, 57}) {
        SCOPED_TRACE(size);
        QByteArray stream = ClockStream(300, 10, 20, 90, "hh:mm").right(size);
        const QByteArray before = stream;
        TTimeLayer layer(&stream, false, false, kNine);
        EXPECT_TRUE(layer.Bitmap().Empty());
        EXPECT_TRUE(SameRect(layer.GetRect(), {0, 0, 0, 0}));
        EXPECT_TRUE(layer.FormatString().isEmpty());
        EXPECT_EQ(layer.FontDialog().SaveToStream(), TNewFontDialog().SaveToStream());
        EXPECT_FALSE(layer.RenderTime(kNine + 0.5));   // empty format, empty text: nothing to draw
        EXPECT_EQ(stream, before);
    }
    // 58 bytes: the trailer alone, read; the look stays the default.
    QByteArray stream = Trailer(120, 5, 6, 40, "hh");
    TTimeLayer layer(&stream, false, false, kNine);
    EXPECT_TRUE(SameRect(layer.GetRect(), {5, 6, 125, 46}));
    EXPECT_EQ(layer.FormatString(), "hh");
}

TEST(TimeLayer, ItemsAreLookedForOnlyBeforeTheTrailer)
{
    // A trailer whose bytes look like a "C1" item: the records are what
    // comes before it, and they are empty.
    QByteArray t = Trailer(0x3143, 0x0404, 0x0201, 0x0403, "");
    QByteArray stream = t;
    TTimeLayer layer(&stream, false, false, kNine);
    EXPECT_EQ(layer.FontDialog().ColorForegroundT.GetValue(), 0xFFFFFFFFu);
    // And a record cut off by the trailer reads only the bytes before it.
    stream = QByteArray::fromHex("433004aabb") + Trailer(10, 0, 0, 10, "");
    TTimeLayer cut(&stream, false, false, kNine);
    EXPECT_EQ(cut.FontDialog().ColorBackgroundT.GetValue(), 0x8000BBAAu);
}

TEST(TimeLayer, StreamRoundTrip)
{
    QByteArray stream = ClockStream(321, -40, 77, 95, "^!hh:mm:ss", [](TNewFontDialog& d) {
        d.Font.SetName(QStringLiteral("Tahoma"));
        d.Font.SetSize(30);
        d.SetAttributes({TAtributas::Block, TAtributas::Border});
        d.SetShadowSize(4);
        d.ColorForegroundB.SetRGBA(9, 8, 7, 6);
    });
    const QByteArray original = stream;
    TTimeLayer layer(&stream, true, false, kNine);
    EXPECT_EQ(layer.Bitmap().Width(), 321);
    EXPECT_EQ(layer.Bitmap().Height(), 95);
    EXPECT_TRUE(SameRect(layer.GetRect(), {-40, 77, 281, 172}));
    EXPECT_EQ(layer.FormatString(), "^!hh:mm:ss");
    EXPECT_EQ(layer.FontDialog().Font.Name(), "Tahoma");
    EXPECT_EQ(layer.FontDialog().ShadowSize(), 4);
    EXPECT_EQ(layer.FontDialog().ColorForegroundB.GetValue(), 0x06070809u);

    QByteArray again;
    layer.SaveToStream(again);
    EXPECT_EQ(again, original);
    EXPECT_EQ(stream, original);   // reading never writes

    // A new layer on what the first wrote draws the same picture.
    TTimeLayer second(&again, true, false, kNine);
    layer.RenderTime(kNine);
    ASSERT_EQ(second.Bitmap().ByteSize(), layer.Bitmap().ByteSize());
    EXPECT_EQ(std::memcmp(second.Bitmap().Bits(), layer.Bitmap().Bits(), layer.Bitmap().ByteSize()), 0);
}

TEST(TimeLayer, ClampedTrailerSizes)
{
    QByteArray stream = ClockStream(-5, 30, 40, 50, "hh");
    TTimeLayer layer(&stream, false, false, kNine);
    EXPECT_EQ(layer.Bitmap().Width(), 0);
    EXPECT_EQ(layer.GetRect().right, layer.GetRect().left);
    EXPECT_EQ(layer.GetRect().bottom, 90);

    stream = ClockStream(5000, 0, 0, 5000, "hh");
    TTimeLayer huge(&stream, false, false, kNine);
    EXPECT_EQ(huge.Bitmap().Width(), 1920);
    EXPECT_EQ(huge.Bitmap().Height(), 1080);
}

TEST(TimeLayer, RedrawsOnlyWhenTheTextChanges)
{
    QByteArray stream = ClockStream(200, 0, 0, 60, "hh:mm:ss");
    TTimeLayer layer(&stream, false, false, kNine);
    int changes = 0;
    layer.OnBitmapChanged = [&] { ++changes; };
    EXPECT_EQ(layer.LastText(), "09:05:03");

    // Within the same second: no redraw, and the picture is not touched.
    const_cast<TBitmap32&>(layer.Bitmap()).SetPixel(0, 0, 0x12345678u);
    EXPECT_FALSE(layer.RenderTime(EncodeTime(9, 5, 3, 900)));
    EXPECT_EQ(layer.Bitmap().PixelAt(0, 0), 0x12345678u);
    EXPECT_EQ(changes, 0);

    EXPECT_TRUE(layer.RenderTime(EncodeTime(9, 5, 4)));
    EXPECT_NE(layer.Bitmap().PixelAt(0, 0), 0x12345678u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(layer.LastText(), "09:05:04");

    // SaveToStream makes the next call redraw, text unchanged or not.
    QByteArray out;
    layer.SaveToStream(out);
    EXPECT_TRUE(layer.LastText().isEmpty());
    EXPECT_TRUE(layer.RenderTime(EncodeTime(9, 5, 4)));
    EXPECT_FALSE(layer.RenderTime(EncodeTime(9, 5, 4)));
    EXPECT_EQ(changes, 2);

    // "FF" changes 25 times a second.
    layer.SetFormatString("ss.ff");
    int redraws = 0;
    for (int ms = 0; ms < 1000; ms += 10)
        redraws += layer.RenderTime(EncodeTime(9, 5, 4, ms));
    EXPECT_EQ(redraws, 25);
}

TEST(TimeLayer, SetBounds)
{
    QByteArray stream = ClockStream(200, 10, 20, 60, "hh:mm");
    TTimeLayer layer(&stream, false, false, kNine);
    const QByteArray before = stream;
    int changes = 0;
    layer.OnBitmapChanged = [&] { ++changes; };

    // The rectangle it has: nothing at all.
    layer.SetBounds({10, 20, 210, 80});
    EXPECT_EQ(stream, before);
    EXPECT_FALSE(layer.RenderTime(kNine));

    layer.SetBounds({-30, 5, 270, 105});
    EXPECT_TRUE(SameRect(layer.GetRect(), {-30, 5, 270, 105}));
    EXPECT_EQ(layer.Bitmap().Width(), 300);
    EXPECT_EQ(layer.Bitmap().Height(), 100);
    // Blank until drawn: transparent, not black.
    EXPECT_EQ(layer.Bitmap().PixelAt(150, 50), 0u);
    EXPECT_EQ(ReadTimeTrailer(stream), (TTimeTrailer{300, -30, 5, 100, "hh:mm"}));
    EXPECT_EQ(TimeStreamRecords(stream), before.left(before.size() - 58));
    EXPECT_TRUE(layer.RenderTime(kNine));
    EXPECT_EQ(changes, 1);

    // A size beyond the largest layer is capped, and the right edge follows.
    layer.SetBounds({0, 0, 5000, 50});
    EXPECT_EQ(layer.Bitmap().Width(), 1920);
    EXPECT_EQ(layer.GetRect().right, 1920);
    // An inverted rectangle gives an empty picture at its left edge.
    layer.SetBounds({50, 50, 40, 40});
    EXPECT_TRUE(layer.Bitmap().Empty());
    EXPECT_TRUE(SameRect(layer.GetRect(), {50, 50, 50, 50}));
    EXPECT_FALSE(layer.RenderTime(kNine + 0.1));

    // Without a stream nothing is written, and nothing breaks.
    TTimeLayer loose(nullptr, false, false, kNine);
    loose.SetBounds({0, 0, 100, 40});
    loose.SetFormatString("hh");
    EXPECT_TRUE(loose.RenderTime(kNine));
}

TEST(TimeLayer, EditableLayerHasItsTimer)
{
    QByteArray empty;
    TTimeLayer editable(&empty, false, true, kNine);
    ASSERT_TRUE(editable.Editable());
    EXPECT_TRUE(editable.Timer()->isActive());
    EXPECT_EQ(editable.Timer()->interval(), 100);
    EXPECT_TRUE(editable.Bitmap().Empty());
    EXPECT_EQ(editable.FontDialog().Options, fdTrueTypeOnly);
    // Given a size and a format, the timer keeps it running.
    editable.SetFormatString("hh:mm:ss.zzz");
    editable.SetBounds({0, 0, 300, 60});
    EXPECT_FALSE(empty.isEmpty());
    editable.TimerTick();
    EXPECT_FALSE(editable.LastText().isEmpty());

    TTimeLayer playout(&empty, false, false, kNine);
    EXPECT_FALSE(playout.Editable());
    EXPECT_EQ(playout.Timer(), nullptr);
}

TEST(TimeLayer, LayoutArithmetic)
{
    const struct {
        const char* what;
        const char* text;
        std::vector<int> widths;
        int digitCell, cellHeight, bitmapW, bitmapH, border, shadow;
        int x0, y;
        std::vector<int> lefts;
    } cases[] = {
        // Advances summing 144 in a bitmap 200 wide, BorderSize 3: (200 - 150) div 2 + 3.
        {"centred", "AB", {70, 74}, 20, 30, 200, 40, 3, 0, 28, 5, {28, 98}},
        // Digits sit in the middle of their cell; the colon takes its own width.
        {"digit cells", "1:8", {9, 6, 20}, 20, 30, 200, 40, 0, 0, 77, 5, {82, 97, 103}},
        {"odd remainder", "1", {10}, 21, 30, 100, 40, 0, 0, 39, 5, {44}},
        // The shadow counts in the width whatever the attributes.
        {"shadow counted", "AB", {70, 74}, 20, 30, 200, 40, 3, 10, 23, 5, {23, 93}},
        // A cell taller than the bitmap: (20 - 37) div 2 = -8, toward zero.
        {"negative difference", "A", {10}, 20, 37, 50, 20, 0, 0, 20, -8, {20}},
        // A text wider than the bitmap starts left of its edge: (100 - 151) div 2 = -25.
        {"wider than the bitmap", "W", {151}, 20, 30, 100, 30, 0, 0, -25, 0, {-25}},
        {"empty text", "", {}, 20, 30, 100, 30, 4, 0, 50, 0, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const TTextLayout l = LayOutTimeText(k.text, k.widths, k.digitCell, k.cellHeight, k.bitmapW, k.bitmapH,
                                             k.border, k.shadow);
        EXPECT_EQ(l.x0, k.x0);
        EXPECT_EQ(l.y, k.y);
        ASSERT_EQ(l.rects.size(), k.lefts.size());
        for (std::size_t i = 0; i < k.lefts.size(); ++i) {
            EXPECT_EQ(l.rects[i].left, k.lefts[i]) << i;
            EXPECT_EQ(l.rects[i].top, k.y);
            EXPECT_EQ(l.rects[i].bottom, k.y + k.cellHeight);
            EXPECT_EQ(l.rects[i].right, k.bitmapW);
        }
    }
}

TEST(TimeLayer, PixelsFallWhereTheLayoutPutsThem)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "squeezed" : "plain");
        QByteArray stream = ClockStream(400, 0, 0, 100, "hh:mm:ss", [](TNewFontDialog& d) {
            TransparentBackground(d);
            d.SetAttributes({TAtributas::Border, TAtributas::Block});
            d.SetBorderSize(3);
            d.SetShadowSize(5);
        });
        TTimeLayer layer(&stream, wide, false, EncodeTime(18, 18, 18));
        const TNewFontDialog& d = layer.FontDialog();
        TGlyphCache cache;
        cache.Prepare(d, wide);
        const int cell = cache.DigitCell();
        const int h = cache.CellHeight();
        EXPECT_EQ(h, MeasureCharacter(d, u'A'));
        // The layout of the measured glyphs, as the layer lays out its text.
        const QByteArray text = "18:18:18";
        std::vector<int> widths;
        for (char c : text)
            widths.push_back(cache.Glyph(CharToWideChar(c, d)).width);
        const TTextLayout layout = LayOutTimeText(text, widths, cell, h, 400, 100, d.BorderSize(), d.ShadowSize());
        const int width = layout.textWidth;
        const int x0 = layout.x0;
        const int y = layout.y;
        ASSERT_EQ(x0, (400 - width) / 2 + 3);
        ASSERT_EQ(y, (100 - h) / 2);
        // Every covered pixel lies within the text's own width and cell, the
        // outline reaching 2 pixels ((3 + 1) / 2) left of the first glyph's box.
        const Rect32 box = CoveredBox(layer.Bitmap());
        ASSERT_LT(box.left, box.right);
        EXPECT_GE(box.left, x0 - 3 - 2);
        EXPECT_LE(box.right, x0 - 3 + width + 2);
        EXPECT_GE(box.top, y);
        EXPECT_LE(box.bottom, y + h + 1);
        // And it is centred: what is left over on each side differs only by
        // the glyphs' own side bearings.
        EXPECT_NEAR(box.left, 400 - box.right, 12);
        if (wide) {
            EXPECT_LT(width, 400 * 0.75);
        }
    }
}

TEST(TimeLayer, BackgroundAndBlending)
{
    QByteArray stream = ClockStream(50, 7, 9, 20, "", [](TNewFontDialog& d) {
        d.ColorBackgroundT.SetRGBA(255, 0, 0, 255);
        d.ColorBackgroundB.SetRGBA(0, 0, 255, 255);
    });
    TTimeLayer layer(&stream, false, false, kNine);
    layer.SetFormatString("-");
    ASSERT_TRUE(layer.RenderTime(kNine));
    EXPECT_GT(PixelR(layer.Bitmap().PixelAt(0, 0)), 240);
    EXPECT_GT(PixelB(layer.Bitmap().PixelAt(0, 19)), 240);

    TBitmap32 out(100, 100);
    out.Clear(MakePixel(0, 255, 0));
    layer.BlendOnto(out);
    EXPECT_EQ(out.PixelAt(6, 9), MakePixel(0, 255, 0));
    EXPECT_EQ(out.PixelAt(7, 9), layer.Bitmap().PixelAt(0, 0));
    EXPECT_EQ(out.PixelAt(56, 28), layer.Bitmap().PixelAt(49, 19));
    EXPECT_EQ(out.PixelAt(57, 29), MakePixel(0, 255, 0));

    // The default background is black at alpha 128, blended over the output.
    QByteArray plain = ClockStream(10, 0, 0, 10, "-");
    TTimeLayer dim(&plain, false, false, kNine);
    EXPECT_EQ(dim.Bitmap().PixelAt(0, 0), MakePixel(0, 0, 0, 128));
}

TEST(TimeLayer, CacheFollowsTheLookAndTheSqueeze)
{
    QByteArray stream = ClockStream(300, 0, 0, 80, "hh:mm:ss");
    TTimeLayer layer(&stream, false, false, kNine);
    const auto builds = layer.Glyphs().Builds();
    for (int s = 4; s < 9; ++s)
        layer.RenderTime(EncodeTime(9, 5, s));
    EXPECT_EQ(layer.Glyphs().Builds(), builds);

    layer.FontDialog().SetBorderSize(6);
    EXPECT_TRUE(layer.RenderTime(EncodeTime(9, 5, 10)));
    EXPECT_EQ(layer.Glyphs().Builds(), builds + 1);

    // A colour change needs no new glyphs, but a redraw (SaveToStream) shows it.
    layer.FontDialog().ColorForegroundT.SetRGBA(0, 255, 0, 255);
    layer.FontDialog().ColorForegroundB.SetRGBA(0, 255, 0, 255);
    QByteArray out;
    layer.SaveToStream(out);
    EXPECT_TRUE(layer.RenderTime(EncodeTime(9, 5, 10)));
    EXPECT_EQ(layer.Glyphs().Builds(), builds + 1);
    bool green = false;
    for (int y = 0; y < 80 && !green; ++y)
        for (int x = 0; x < 300 && !green; ++x)
            green = layer.Bitmap().PixelAt(x, y) == MakePixel(0, 255, 0);
    EXPECT_TRUE(green);

    layer.SetWide(true);
    EXPECT_TRUE(layer.RenderTime(EncodeTime(9, 5, 10)));
    EXPECT_EQ(layer.Glyphs().Builds(), builds + 2);
}

TEST(TimeLayer, DamagedStreamsNeverHurt)
{
    std::mt19937 rng(2024);
    const QByteArray good = ClockStream(300, 10, 10, 80, "hh:mm:ss.ff", [](TNewFontDialog& d) {
        d.SetAttributes({TAtributas::Block, TAtributas::Border, TAtributas::Shadow});
        d.SetShadowSize(9);
    });
    for (int round = 0; round < 150; ++round) {
        QByteArray stream;
        switch (round % 3) {
        case 0:   // noise of any length
            stream.resize(int(rng() % 200));
            for (char& c : stream)
                c = char(rng());
            break;
        case 1:   // a good stream with bytes flipped, small sizes kept
            stream = good;
            for (int i = 0; i < 6; ++i)
                stream[int(rng() % std::uint32_t(stream.size() - 58))] = char(rng());
            break;
        default:   // cut short or padded in front
            stream = round % 2 ? good.right(int(rng() % std::uint32_t(good.size()))) : QByteArray(int(rng() % 9), 'C') + good;
            break;
        }
        SCOPED_TRACE(stream.toHex().toStdString());
        TTimeLayer layer(&stream, round % 2 == 0, false, kNine);
        layer.RenderTime(kNine + 0.001);
        ASSERT_LE(layer.Bitmap().Width(), 1920);
        ASSERT_LE(layer.Bitmap().Height(), 1080);
        ASSERT_LE(layer.FormatString().size(), 49);
        // What it writes back reads back the same.
        QByteArray out;
        layer.SaveToStream(out);
        TTimeLayer again(&out, false, false, kNine);
        QByteArray twice;
        again.SaveToStream(twice);
        ASSERT_EQ(twice, out);
    }
}

TEST(TimeLayer, RendersTheSameOnAnotherThread)
{
    const QByteArray look = ClockStream(360, 0, 0, 90, "hh:mm:ss.ff", [](TNewFontDialog& d) {
        d.SetAttributes({TAtributas::Block, TAtributas::Border});
        d.SetShadowSize(6);
        d.ColorShadowB.SetRGBA(0, 0, 255, 100);
    });
    QByteArray here = look;
    TTimeLayer mine(&here, false, false, kNine);

    std::vector<Pixel32> theirs;
    std::thread worker([&] {
        QByteArray there = look;
        TTimeLayer layer(&there, false, false, kNine);
        theirs.assign(layer.Bitmap().Bits(), layer.Bitmap().Bits() + layer.Bitmap().Width() * layer.Bitmap().Height());
    });
    worker.join();
    ASSERT_EQ(theirs.size(), std::size_t(360 * 90));
    EXPECT_EQ(std::memcmp(theirs.data(), mine.Bitmap().Bits(), mine.Bitmap().ByteSize()), 0);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
