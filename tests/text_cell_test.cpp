// Text on the line its window is designed with: where the program places
// text itself, a line's cell starts at its designed top and the baseline
// lies the face's Windows ascent below it (53 px for 53 px Tahoma, 27 for
// 27, 19 for 19, 13 for 13: Tahoma's ascent is its em). Checked on the
// pixels of the splash picture, the About box and the warning box, drawn
// offscreen: the ink top of one known line against the cell's top plus the
// face's own offset, which is the same text drawn alone on a known baseline.

#include "support/TempRegistry.h"
#include "support/WidgetTests.h"
#include "ui/AboutBox.h"
#include "ui/MessageForm.h"
#include "ui/ProgramFonts.h"
#include "ui/SplashPicture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QPainter>

namespace {

// Ink: a pixel clearly apart from the background (about half covered).
bool IsInk(QRgb pixel, QRgb background)
{
    return std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background)) +
               std::abs(qBlue(pixel) - qBlue(background)) + std::abs(qAlpha(pixel) - qAlpha(background)) >
           200;
}

// The first row of area with ink; -1 when there is none.
int InkTop(const QImage& image, const QRect& area, QRgb background)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (IsInk(image.pixel(x, y), background)) return y;
    return -1;
}

// How far above its baseline the text's ink reaches in this font and colour.
int InkAboveBaseline(const QString& text, const QFont& font, QRgb colour, QRgb background)
{
    constexpr int kBaseline = 150;
    QImage alone(1000, 300, QImage::Format_ARGB32);
    alone.fill(QColor::fromRgba(background));
    QPainter p(&alone);
    p.setFont(font);
    p.setPen(QColor::fromRgba(colour));
    p.drawText(QPointF(10, kBaseline), text);
    p.end();
    const int top = InkTop(alone, alone.rect(), background);
    return top < 0 ? -1 : kBaseline - top;
}

struct Line {
    const char* what;
    QString text;
    QFont font;
    QRgb colour, background;
    int cellTop;      // the designed top of the line's cell, in the form
    int ascent;       // the face's Windows ascent at that size
    QRect area;       // where the form has this line's ink, and nothing else of that colour
};

void ExpectOnItsLine(const Line& line, const QImage& form)
{
    SCOPED_TRACE(line.what);
    const int above = InkAboveBaseline(line.text, line.font, line.colour, line.background);
    ASSERT_GT(above, 0);
    const int top = InkTop(form.convertToFormat(QImage::Format_ARGB32), line.area, line.background);
    ASSERT_GE(top, 0) << "no ink";
    EXPECT_EQ(top, line.cellTop + line.ascent - above)
        << "baseline at " << top + above << ", designed at " << line.cellTop + line.ascent << " (cell top "
        << line.cellTop << " + ascent " << line.ascent << ")";
}

TEST(TextCellTest, OneLineOfEachFormIsOnItsDesignedLine)
{
    const TempRegistry registry;   // the About box reads its settings
    const QRgb splashBackground = qRgba(0, 0, 0, 160);
    TBitmap32 splashPicture = MakeSplashPicture(QStringLiteral("Pavrin Logo"));
    const QImage splash = splashPicture.Image().copy();

    TAboutBox about;
    about.show();
    const QImage aboutShown = about.grab().toImage();
    const QPoint panel = about.Panel1->pos();
    const QRgb green = qRgb(192, 220, 192);

    TMessageForm box;
    box.SetMessageText(QStringLiteral("Delete this logo?"));   // one line: shown on the label's second
    box.SetButtons(1);
    box.show();
    const QImage boxShown = box.grab().toImage();
    const QRect label = box.Label1->geometry();

    const Line lines[] = {
        {"the splash caption", QStringLiteral("Pavrin Logo"), SplashCaptionFont(), qRgb(255, 255, 0), splashBackground,
         64, 53, QRect(0, 0, 500, 200)},
        {"the splash's Loading...", QStringLiteral("Loading..."), SplashNoteFont(), qRgb(255, 255, 255),
         splashBackground, 248, 27, QRect(0, 200, 300, 100)},
        {"the About box's product name", QStringLiteral("Pavrin"), about.ProductName->font(), kAboutBlue.rgb(), green,
         panel.y() + 10, 19, QRect(panel + QPoint(about.ProductName->x(), 2), QSize(about.ProductName->width(), 28))},
        {"the About box's version", about.Version->text(), about.Version->font(), qRgb(0, 0, 0), green, panel.y() + 72,
         13, QRect(panel + QPoint(about.Version->x(), 68), QSize(about.Version->width(), 26))},
        {"the warning box's message", QStringLiteral("Delete this logo?"), box.font(), qRgb(0, 0, 0), green,
         label.top() + 16, 13, label},
    };
    ExpectOnItsLine(lines[0], splash);
    ExpectOnItsLine(lines[1], splash);
    ExpectOnItsLine(lines[2], aboutShown);
    ExpectOnItsLine(lines[3], aboutShown);
    ExpectOnItsLine(lines[4], boxShown);
}

// A line that widens the warning box fits its widened label: it stays on
// the one line, however its advance rounds.
TEST(TextCellTest, TheWidestLineOfTheWarningBoxStaysOnOneLine)
{
    const QRgb green = qRgb(192, 220, 192);
    int wide = 0;
    for (int words = 6; words <= 16; ++words) {
        QString text = QStringLiteral("Replace");
        for (int i = 1; i < words; ++i) text += i % 3 ? QStringLiteral(" logo") : QStringLiteral(" illumination");
        SCOPED_TRACE(text.toStdString());
        TMessageForm box;
        box.SetMessageText(text);
        box.SetButtons(0);
        box.show();
        const QRect label = box.Label1->geometry();
        if (label.width() == 243) continue;   // it did not widen the box
        ++wide;
        const QImage shown = box.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Its cell is the label's second; nothing below it.
        const QRect below(label.left(), label.top() + 32, label.width(), label.height() - 32);
        EXPECT_EQ(InkTop(shown, below, green), -1) << "the line wrapped";
        EXPECT_GE(InkTop(shown, QRect(label.topLeft() + QPoint(0, 16), QSize(label.width(), 16)), green), 0);
    }
    EXPECT_GT(wide, 5);
}

}  // namespace

int main(int argc, char** argv)
{
    return RunWidgetTests(argc, argv);
}
