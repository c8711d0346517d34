#include "sources/ClipConverter.h"

#include "sources/AvErrors.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace {

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A scaler from width x height of format to outWidth x outHeight of B, G,
// R, A, bilinear, with threads slice threads of its own; nullptr when
// libswscale refuses it.
ScalerPtr MakeScaler(int width, int height, int format, int outWidth, int outHeight, int threads)
{
    ScalerPtr s(sws_alloc_context());
    if (!s)
        return nullptr;
    const std::pair<const char*, std::int64_t> options[] = {
        {"srcw", width},       {"srch", height},       {"src_format", format},
        {"dstw", outWidth},    {"dsth", outHeight},    {"dst_format", AV_PIX_FMT_BGRA},
        {"sws_flags", SWS_BILINEAR}, {"threads", threads},
    };
    for (const auto& [name, value] : options)
        if (av_opt_set_int(s.get(), name, value, 0) < 0)
            return nullptr;
    if (sws_init_context(s.get(), nullptr, nullptr) < 0)
        return nullptr;
    return s;
}

// The buffer of a picture the caller owns: libswscale writes into it and
// frees nothing.
void KeepBuffer(void*, std::uint8_t*) {}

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

}   // namespace

struct ClipConverter::Impl {
    QString path;
    int threads = 1;
    bool errorLogged = false;
    FramePtr source;   // the picture as libswscale is given it (its format without "J")
    FramePtr target;   // the caller's picture as a frame

    // The scaler and what it was made for.
    ScalerPtr scaler;
    int scalerIn[3] = {-1, -1, -1};    // width, height, format
    int scalerOut[2] = {-1, -1};
    int scalerSpace = -1;
    int scalerRange = -1;

    bool Prepare(const AVFrame* f, int outWidth, int outHeight);
};

bool ClipConverter::Impl::Prepare(const AVFrame* f, int outWidth, int outHeight)
{
    bool jpegRange = false;
    const int format = WithoutJpegRange(f->format, &jpegRange);
    if (!scaler || scalerIn[0] != f->width || scalerIn[1] != f->height || scalerIn[2] != f->format
        || scalerOut[0] != outWidth || scalerOut[1] != outHeight) {
        scaler = MakeScaler(f->width, f->height, format, outWidth, outHeight, threads);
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
    int space = f->colorspace;
    if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED)
        space = f->height > kStandardDefinitionRows ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    const int range = f->color_range == AVCOL_RANGE_JPEG || jpegRange ? 1 : 0;
    if (space != scalerSpace || range != scalerRange) {
        // Output: full-range RGB; brightness 0, contrast and saturation 1.
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(space), range,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        scalerSpace = space;
        scalerRange = range;
    }
    return true;
}

ClipConverter::ClipConverter(const QString& path, int threads) : d_(std::make_unique<Impl>())
{
    d_->path = path;
    d_->threads = std::max(1, threads);
    d_->source.reset(av_frame_alloc());
    d_->target.reset(av_frame_alloc());
    if (!d_->source || !d_->target)
        throw std::bad_alloc();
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
    if (!d.Prepare(f, dst.Width(), dst.Height()))
        return false;
    // The picture by a reference of its own, with the format the scaler was
    // made for, into dst's pixels as a frame whose buffer frees nothing.
    AVFrame* in = d.source.get();
    AVFrame* out = d.target.get();
    bool jpegRange = false;
    int r = av_frame_ref(in, f);
    if (r >= 0) {
        in->format = WithoutJpegRange(f->format, &jpegRange);
        const std::size_t bytes = std::size_t(dst.Width()) * std::size_t(dst.Height()) * sizeof(Pixel32);
        out->buf[0] = av_buffer_create(reinterpret_cast<std::uint8_t*>(dst.Bits()), bytes, &KeepBuffer, nullptr, 0);
        r = out->buf[0] ? 0 : AVERROR(ENOMEM);
    }
    if (r >= 0) {
        out->data[0] = out->buf[0]->data;
        out->linesize[0] = dst.Width() * int(sizeof(Pixel32));
        out->width = dst.Width();
        out->height = dst.Height();
        out->format = AV_PIX_FMT_BGRA;
        r = sws_scale_frame(d.scaler.get(), out, in);
    }
    av_frame_unref(in);
    av_frame_unref(out);
    if (r < 0) {
        LogErrorOnce(d.errorLogged, d.path, "conversion", r);
        return false;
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
