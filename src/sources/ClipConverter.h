#pragma once
// ClipConverter: decoded clip pictures (ClipPicture, ClipDecoder.h) to
// B, G, R, A, top row first, with libswscale. It keeps its libswscale
// contexts from one picture to the next while their size and format stay.
//
// Threads: a ClipConverter is used by one thread at a time.

#include "platform/Bitmap32.h"
#include "sources/ClipDecoder.h"

#include <QString>

#include <memory>

class ClipConverter {
public:
    // path only names the clip in log lines.
    explicit ClipConverter(const QString& path);
    ~ClipConverter();

    ClipConverter(const ClipConverter&) = delete;
    ClipConverter& operator=(const ClipConverter&) = delete;

    // Converts picture into dst at dst's size, with the colour matrix and
    // range of the picture itself (an unlabelled matrix counts as BT.709
    // above 576 rows, else BT.601). A picture of another size is scaled
    // bilinearly when scale is true; otherwise, as when the picture is empty
    // or the conversion fails, dst is left as it was and the result is
    // false. Unless ownAlpha (the clip's pictures carry alpha of their own,
    // ClipDecoder::HasAlpha), the alpha is 255.
    bool Convert(const ClipPicture& picture, TBitmap32& dst, bool scale, bool ownAlpha);

    // The picture's rows can be converted apart into dst (ConvertRows): it
    // has dst's size and a format of one plane with a row of chroma per
    // row (packed RGB, a palette, ...).
    static bool HasRowsApart(const ClipPicture& picture, const TBitmap32& dst);
    // As Convert without scaling, for the rows from first to first + rows
    // of the picture into the same rows of dst, which several converters
    // may fill side by side, each its own rows; the same bytes as Convert
    // gives them. False, and dst as it was, unless HasRowsApart and the
    // rows lie inside dst.
    bool ConvertRows(const ClipPicture& picture, TBitmap32& dst, int first, int rows, bool ownAlpha);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
