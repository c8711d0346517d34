// The cut of a logo's caption to its button: the same text as cutting one
// code unit at a time from the end, measuring the whole text each time, on
// captions of every kind and at every width where a cut falls; and a cost
// that follows the part shown, not the caption's length.

#include "logos/CaptionFit.h"
#include "platform/DesignFont.h"
#include "support/WidgetTests.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

#include <set>

namespace {

// The cut as the button first made it: one code unit off the end at a
// time, the whole text measured again after each.
QString ReferenceCut(const QFontMetrics& metrics, const QString& caption, int width)
{
    QString text = caption;
    while (!text.isEmpty() && metrics.horizontalAdvance(text) > width) text.chop(1);
    return text;
}

QFontMetrics ButtonMetrics()
{
    return QFontMetrics(DesignFont(QStringLiteral("Liberation Sans"), 12, true));
}

QString Repeated(const QString& piece, int length)
{
    QString text;
    while (text.size() < length) text += piece;
    text.truncate(length);
    return text;
}

TEST(CaptionFit, CutsAsTheCodeUnitLoopDoes)
{
    const QFontMetrics metrics = ButtonMetrics();
    struct Case {
        const char* what;
        QString caption;
    } cases[] = {
        {"empty", QString()},
        {"one letter", QStringLiteral("L")},
        {"short", QStringLiteral("Logo1")},
        {"a sentence", QStringLiteral("A very long caption indeed")},
        {"long", Repeated(QStringLiteral("Evening news and weather "), 200)},
        {"wide letters", QStringLiteral("WWWWWWWWWWMMMMMMMMMM")},
        {"narrow letters", QStringLiteral("iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiillllllllll")},
        {"spaces only", QStringLiteral("                              ")},
        {"spaces around", QStringLiteral("   Logo   with   spaces   ")},
        {"tabs", QStringLiteral("News\tSport\tWeather\tTraffic")},
        {"ligatures and kerning", QStringLiteral("office fluffy AVATAR Wavy To. Ty, fiflffi")},
        {"Cyrillic", QStringLiteral("Первый канал: новости и погода")},
        {"Greek", QStringLiteral("Ειδήσεις και καιρός απόψε")},
        {"Arabic, joined", QStringLiteral("قناة الجزيرة الإخبارية مباشر")},
        {"Hebrew", QStringLiteral("חדשות הערב ומזג האוויר")},
        {"both directions", QStringLiteral("News نشرة 24 Live مباشر")},
        {"CJK, wide glyphs", QStringLiteral("东方卫视新闻联播天气预报")},
        {"emoji, surrogate pairs", QStringLiteral("😀😀😀😀😀😀😀😀🎬🎬🎬🎬")},
        {"combining marks", QStringLiteral("e\u0301e\u0301e\u0301a\u0308a\u0308o\u0302o\u0302u\u0300u\u0300e\u0301e\u0301")},
        {"Devanagari", QStringLiteral("समाचार और मौसम आज रात")},
        {"zero-width spaces", QStringLiteral("Logo\u200B\u200B\u200B\u200BOne\u200BTwo\u200BThree\u200BFour")},
        {"a line break", QStringLiteral("First line\nSecond line")},
        {"a string separator", QStringLiteral("Logo\u009CSecond part of it")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every width at which a cut of the caption falls, one pixel less,
        // and the button's own.
        std::set<int> widths = {-1, 0, 1, 5, 91};
        for (qsizetype n = 1; n <= std::min<qsizetype>(c.caption.size(), 60); ++n) {
            const int w = metrics.horizontalAdvance(c.caption.left(n));
            widths.insert(w);
            widths.insert(w - 1);
        }
        for (int width : widths) {
            const QString expected = ReferenceCut(metrics, c.caption, width);
            EXPECT_EQ(FittedCaption(c.caption, width, metrics).toStdString(), expected.toStdString()) << "width " << width;
        }
    }
}

// The text measured while cutting is about the part shown, however long the
// caption: the loop measured the whole caption at each step.
TEST(CaptionFit, MeasuresAboutThePartShownNotTheWholeCaption)
{
    const QFontMetrics metrics = ButtonMetrics();
    for (int length : {8000, 1000000}) {
        SCOPED_TRACE(length);
        const QString caption = Repeated(QStringLiteral("Evening news and weather "), length);
        qint64 measured = 0;
        const qsizetype fitted = FittedLength(caption, 91, [&](const QString& text) {
            measured += text.size();
            return metrics.horizontalAdvance(text);
        });
        EXPECT_EQ(caption.left(fitted).toStdString(), ReferenceCut(metrics, caption.left(200), 91).toStdString());
        EXPECT_LT(measured, 5000) << "code units measured";
    }
}

}  // namespace

int main(int argc, char** argv) { return RunWidgetTests(argc, argv); }
