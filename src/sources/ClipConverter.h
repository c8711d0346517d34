#pragma once
// ClipConverter: decoded clip pictures (ClipPicture, ClipDecoder.h) to
// B, G, R, A, top row first: the 10- and 12-bit 4:4:4 and 4:2:2 formats with
// alpha at their own size with a converter of our own (YuvaConverter.h),
// byte-equal to libswscale and much faster; every other format and any
// scaling with libswscale. It keeps its libswscale context from one picture
// to the next while their size and format stay.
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

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
