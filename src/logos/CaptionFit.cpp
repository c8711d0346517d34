#include "logos/CaptionFit.h"

#include <algorithm>

namespace {

// The first beginning measured; it doubles until one is too wide.
constexpr qsizetype kFirstProbe = 16;
// Code units past the cut that are measured as well. A text's width grows
// with its length except where a cut splits what is drawn as one (a
// surrogate pair, a letter and its marks, letters that join): those few
// units past the cut may fit again, and the cut is the last that fits.
constexpr qsizetype kLookAhead = 8;

}   // namespace

qsizetype FittedLength(const QString& caption, int width, const TextWidth& measure)
{
    const qsizetype length = caption.size();
    auto fits = [&](qsizetype n) { return n > 0 && measure(caption.left(n)) <= width; };
    // Bracket the cut between a beginning that fits (or none) and one that
    // does not, measuring beginnings of twice the length each time, so that
    // the cost follows the part shown rather than the whole caption.
    qsizetype low = 0, high = std::min(length, kFirstProbe);
    while (fits(high)) {
        if (high == length) return length;
        low = high;
        high = std::min(length, high * 2);
    }
    while (high - low > 1) {
        const qsizetype middle = low + (high - low) / 2;
        (fits(middle) ? low : high) = middle;
    }
    for (qsizetype n = std::min(length, high + kLookAhead); n > high; --n)
        if (fits(n)) return n;
    return low;
}

QString FittedCaption(const QString& caption, int width, const QFontMetrics& metrics)
{
    return caption.left(FittedLength(caption, width, [&](const QString& text) { return metrics.horizontalAdvance(text); }));
}
