/*
 * Paints a QLabel's plain text itself, one cell per laid-out line, using the cell height and
 * ascent from CanvasText. The size hint is measured in the same cells, so adjustSize matches what
 * paintEvent draws.
 */
#include "ui/CanvasLabel.h"

#include "ui/CanvasText.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

TCanvasLabel::TCanvasLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // Plain text only, because paintEvent lays out the raw text with no markup handling.
    setTextFormat(Qt::PlainText);
}

QSize TCanvasLabel::sizeHint() const
{
    // The size counts one cell per line feed; word-wrap breaks are not added here, so a wrapping
    // label's hint has one cell per paragraph.
    const QStringList lines = text().split(QLatin1Char('\n'));
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    return {widest, int(lines.size()) * CanvasTextHeight(font())};
}

QSize TCanvasLabel::minimumSizeHint() const
{
    return sizeHint();
}

void TCanvasLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const int cell = CanvasTextHeight(font()), ascent = CanvasTextAscent(font());
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    int top = area.top();
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        // The bottom is checked once per paragraph, so a paragraph that starts below the contents
        // is never laid out.
        if (top >= area.bottom() + 1) break;
        QTextLayout layout(paragraph, font(), this);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A line as wide as the label fits it: widths are measured
            // in whole pixels (QFontMetrics rounds), the layout's are exact.
            line.setLineWidth(area.width() + 0.5);
            // QTextLayout draws the baseline its own ascent below the position.
            line.setPosition(QPointF(0, top + ascent - line.ascent()));
            top += cell;
        }
        layout.endLayout();
        // An empty paragraph produces no line, so its cell is added here to keep the height of the
        // blank line.
        if (paragraph.isEmpty() && layout.lineCount() == 0) top += cell;
        // Each line was positioned with an absolute y, so only the x offset of the contents is
        // given here.
        layout.draw(&painter, QPointF(area.left(), 0));
    }
}
