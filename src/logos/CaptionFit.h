#pragma once
// The part of a logo's caption that its button shows: the text cut at its
// end, one UTF-16 code unit at a time, until its width fits the button
// picture. The width of each cut is measured as a whole, as drawn.

#include <functional>

#include <QFontMetrics>
#include <QString>

// The width of a text as it would be drawn, in pixels.
using TextWidth = std::function<int(const QString&)>;

// The length of the longest beginning of caption (0 to its length, in
// UTF-16 code units) whose width is at most width; 0 when none is.
qsizetype FittedLength(const QString& caption, int width, const TextWidth& measure);

// The caption as the button shows it in the font of metrics.
QString FittedCaption(const QString& caption, int width, const QFontMetrics& metrics);
