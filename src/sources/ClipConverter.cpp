#include "sources/ClipConverter.h"

#include "sources/AvErrors.h"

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

// A format whose rows can be converted apart, each from its own bytes: one
// plane of pixels (a palette beside it is shared by every row), one row of
// chroma per row.
bool FormatHasRowsApart(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    return desc && !(desc->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_HWACCEL)) && desc->log2_chroma_h == 0;
}

// A scaler and what it was made for.
struct Scaler {
    ScalerPtr context;
    int in[3] = {-1, -1, -1};    // width, height, format
    int out[2] = {-1, -1};
    int space = -1;
    int range = -1;
};

}   // namespace

struct ClipConverter::Impl {
    QString path;
    bool errorLogged = false;

    // Kept from one picture to the next: the whole picture's, or a band's
    // and the last band's when its rows are converted in bands.
    Scaler scalers[2];
    int lastUsed = 0;

    // The scaler for a picture of inWidth x inHeight in f's format to
    // outWidth x outHeight, made when none is kept for it; nullptr when it
    // cannot be made.
    SwsContext* Prepare(const AVFrame* f, int inHeight, int outWidth, int outHeight);
    // Converts inHeight rows of f from row first on into dst's rows from first on.
    bool Scale(const AVFrame* f, int first, int inHeight, TBitmap32& dst, int outHeight, bool ownAlpha);
};

SwsContext* ClipConverter::Impl::Prepare(const AVFrame* f, int inHeight, int outWidth, int outHeight)
{
    bool jpegRange = false;
    const int format = WithoutJpegRange(f->format, &jpegRange);
    const auto fits = [&](const Scaler& s) {
        return s.context && s.in[0] == f->width && s.in[1] == inHeight && s.in[2] == f->format && s.out[0] == outWidth
            && s.out[1] == outHeight;
    };
    int use = fits(scalers[0]) ? 0 : fits(scalers[1]) ? 1 : 1 - lastUsed;
    lastUsed = use;
    Scaler& scaler = scalers[use];
    if (!fits(scaler)) {
        scaler.context.reset(sws_getContext(f->width, inHeight, AVPixelFormat(format), outWidth, outHeight,
                                            AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        scaler.in[0] = f->width;
        scaler.in[1] = inHeight;
        scaler.in[2] = f->format;
        scaler.out[0] = outWidth;
        scaler.out[1] = outHeight;
        scaler.space = scaler.range = -1;
        if (!scaler.context) {
            LogErrorOnce(errorLogged, path, "conversion", AVERROR(EINVAL));
            return nullptr;
        }
    }
    if (!FormatIsYuv(f->format))
        return scaler.context.get();
    int space = f->colorspace;
    if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED)
        space = f->height > kStandardDefinitionRows ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    const int range = f->color_range == AVCOL_RANGE_JPEG || jpegRange ? 1 : 0;
    if (space != scaler.space || range != scaler.range) {
        // Output: full-range RGB; brightness 0, contrast and saturation 1.
        sws_setColorspaceDetails(scaler.context.get(), sws_getCoefficients(space), range,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        scaler.space = space;
        scaler.range = range;
    }
    return scaler.context.get();
}

bool ClipConverter::Impl::Scale(const AVFrame* f, int first, int inHeight, TBitmap32& dst, int outHeight, bool ownAlpha)
{
    SwsContext* scaler = Prepare(f, inHeight, dst.Width(), outHeight);
    if (!scaler)
        return false;
    // A band is converted as a picture of its own: its first row, the
    // palette (data[1]) as it is.
    const std::uint8_t* planes[4] = {f->data[0] + std::ptrdiff_t(first) * f->linesize[0], f->data[1], f->data[2],
                                     f->data[3]};
    Pixel32* out = dst.Bits() + std::size_t(first) * std::size_t(dst.Width());
    std::uint8_t* outPlanes[4] = {reinterpret_cast<std::uint8_t*>(out), nullptr, nullptr, nullptr};
    const int strides[4] = {dst.Width() * 4, 0, 0, 0};
    const int rows = sws_scale(scaler, planes, f->linesize, 0, inHeight, outPlanes, strides);
    if (rows <= 0) {
        LogErrorOnce(errorLogged, path, "conversion", rows < 0 ? rows : AVERROR(EINVAL));
        return false;
    }
    // A palette's alpha, or a picture of another format than the stream's,
    // does not count as alpha of the clip's own.
    if (!ownAlpha && FormatHasAlphaChannel(f->format)) {
        const std::size_t n = std::size_t(dst.Width()) * std::size_t(outHeight);
        for (std::size_t i = 0; i < n; ++i)
            out[i] |= 0xFF000000u;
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
    if (picture.Empty() || dst.Empty())
        return false;
    const AVFrame* f = picture.frame_.get();
    if (f->width <= 0 || f->height <= 0 || !f->data[0] || f->format < 0)
        return false;
    if (!scale && (f->width != dst.Width() || f->height != dst.Height()))
        return false;
    return d_->Scale(f, 0, f->height, dst, dst.Height(), ownAlpha);
}

bool ClipConverter::HasRowsApart(const ClipPicture& picture, const TBitmap32& dst)
{
    if (picture.Empty())
        return false;
    const AVFrame* f = picture.frame_.get();
    return f->data[0] && f->width == dst.Width() && f->height == dst.Height() && FormatHasRowsApart(f->format);
}

bool ClipConverter::ConvertRows(const ClipPicture& picture, TBitmap32& dst, int first, int rows, bool ownAlpha)
{
    if (!HasRowsApart(picture, dst) || first < 0 || rows <= 0 || first + rows > dst.Height())
        return false;
    return d_->Scale(picture.frame_.get(), first, rows, dst, rows, ownAlpha);
}
