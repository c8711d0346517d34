#include "sources/ClipConverter.h"

#include "sources/AvErrors.h"
#include "sources/YuvaConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

namespace {

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;

// Rows above which a picture without a colour-matrix label is taken as HD.
constexpr int kStandardDefinitionRows = 576;

bool FormatHasAlphaChannel(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// A format with a colour matrix: luma and chroma (not RGB, not a palette,
// not grey, whose range swscale already knows).
bool FormatIsYuv(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    return desc && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && desc->nb_components >= 3;
}

// The old full-range ("J") formats as the same layout with the range given
// apart, as swscale wants them; any other format as it is.
int WithoutJpegRange(int format, bool* fullRange)
{
    *fullRange = true;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default:
        *fullRange = false;
        return format;
    }
}

// The colour matrix and range a YUV picture is converted with.
struct Colour {
    int space;
    int range;   // 1 full, 0 limited
};

Colour ColourOf(const AVFrame* f, bool jpegRange)
{
    int space = f->colorspace;
    if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED)
        space = f->height > kStandardDefinitionRows ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    return {space, f->color_range == AVCOL_RANGE_JPEG || jpegRange ? 1 : 0};
}

}   // namespace

struct ClipConverter::Impl {
    QString path;
    bool errorLogged = false;

    // The scaler and what it was made for.
    ScalerPtr scaler;
    int scalerIn[3] = {-1, -1, -1};    // width, height, format
    int scalerOut[2] = {-1, -1};
    int scalerSpace = -1;
    int scalerRange = -1;

    // Our own converter (YuvaConverter.h) and what it was made for; it
    // serves its formats at the picture's own size, libswscale the rest.
    YuvaConverter own;
    int ownFor[3] = {-1, -1, -1};   // format, space, range

    bool Prepare(const AVFrame* f, int outWidth, int outHeight);
    bool ConvertOwn(const AVFrame* f, TBitmap32& dst);
};

bool ClipConverter::Impl::ConvertOwn(const AVFrame* f, TBitmap32& dst)
{
    if (!YuvaConverter::Serves(f->format, f->width) || !YuvaConverter::FasterThanSwscale(f->format)
        || f->width != dst.Width() || f->height != dst.Height())
        return false;
    for (int p = 0; p < 4; ++p)
        if (!f->data[p])
            return false;
    const Colour colour = ColourOf(f, false);
    if (ownFor[0] != f->format || ownFor[1] != colour.space || ownFor[2] != colour.range) {
        ownFor[0] = -1;
        if (!own.Prepare(f->format, sws_getCoefficients(colour.space), colour.range == 1))
            return false;
        ownFor[0] = f->format;
        ownFor[1] = colour.space;
        ownFor[2] = colour.range;
    }
    own.Convert(f->data, f->linesize, f->width, f->height, reinterpret_cast<std::uint8_t*>(dst.Bits()),
                std::ptrdiff_t(dst.Width()) * 4);
    return true;
}

bool ClipConverter::Impl::Prepare(const AVFrame* f, int outWidth, int outHeight)
{
    bool jpegRange = false;
    const int format = WithoutJpegRange(f->format, &jpegRange);
    if (!scaler || scalerIn[0] != f->width || scalerIn[1] != f->height || scalerIn[2] != f->format
        || scalerOut[0] != outWidth || scalerOut[1] != outHeight) {
        scaler.reset(sws_getContext(f->width, f->height, AVPixelFormat(format), outWidth, outHeight,
                                    AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        scalerIn[0] = f->width;
        scalerIn[1] = f->height;
        scalerIn[2] = f->format;
        scalerOut[0] = outWidth;
        scalerOut[1] = outHeight;
        scalerSpace = scalerRange = -1;
        if (!scaler) {
            LogErrorOnce(errorLogged, path, "conversion", AVERROR(EINVAL));
            return false;
        }
    }
    if (!FormatIsYuv(f->format))
        return true;
    const Colour colour = ColourOf(f, jpegRange);
    const int space = colour.space;
    const int range = colour.range;
    if (space != scalerSpace || range != scalerRange) {
        // Output: full-range RGB; brightness 0, contrast and saturation 1.
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(space), range,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        scalerSpace = space;
        scalerRange = range;
    }
    return true;
}

ClipConverter::ClipConverter(const QString& path) : d_(std::make_unique<Impl>())
{
    d_->path = path;
}

ClipConverter::~ClipConverter() = default;

bool ClipConverter::Convert(const ClipPicture& picture, TBitmap32& dst, bool scale, bool ownAlpha)
{
    Impl& d = *d_;
    if (picture.Empty() || dst.Empty())
        return false;
    const AVFrame* f = picture.frame_.get();
    if (f->width <= 0 || f->height <= 0 || !f->data[0] || f->format < 0)
        return false;
    if (!scale && (f->width != dst.Width() || f->height != dst.Height()))
        return false;
    if (!d.ConvertOwn(f, dst)) {
        if (!d.Prepare(f, dst.Width(), dst.Height()))
            return false;
        std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(dst.Bits()), nullptr, nullptr, nullptr};
        const int strides[4] = {dst.Width() * 4, 0, 0, 0};
        const int rows = sws_scale(d.scaler.get(), f->data, f->linesize, 0, f->height, planes, strides);
        if (rows <= 0) {
            LogErrorOnce(d.errorLogged, d.path, "conversion", rows < 0 ? rows : AVERROR(EINVAL));
            return false;
        }
    }
    // A palette's alpha, or a picture of another format than the stream's,
    // does not count as alpha of the clip's own.
    if (!ownAlpha && FormatHasAlphaChannel(f->format)) {
        Pixel32* p = dst.Bits();
        const std::size_t n = std::size_t(dst.Width()) * std::size_t(dst.Height());
        for (std::size_t i = 0; i < n; ++i)
            p[i] |= 0xFF000000u;
    }
    return true;
}
