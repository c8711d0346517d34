#include "sources/ClipDecoder.h"

#include "platform/Log.h"
#include "sources/AvErrors.h"
#include "sources/PictureLimits.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace {

struct FormatClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatClose>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Receive errors in a row after which a decoder counts as ended.
constexpr int kMaxErrorsInARow = 1000;

bool FormatHasOwnAlpha(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) && !(desc->flags & AV_PIX_FMT_FLAG_PAL);
}

// The stream's average frame rate, else its base rate; 0 / 1 when neither is known.
AVRational StreamRate(const AVStream* st)
{
    for (const AVRational rate : {st->avg_frame_rate, st->r_frame_rate})
        if (rate.num > 0 && rate.den > 0)
            return rate;
    return AVRational{0, 1};
}

// One opened file: its demuxer, the video stream and its decoder.
struct ClipMedia {
    FormatPtr format;
    CodecPtr codec;
    int stream = -1;
    AVRational timeBase{0, 1};
    std::int64_t start = 0;   // the stream's first time, in its time base
    std::int64_t step = 1;    // one picture's length, for pictures without a time
};

// FFmpeg's messages into the log. FFmpeg may call this on any thread, its
// decoders' own among them, and hands over a line in pieces (the end of a
// line is its "\n"): each thread gathers its own line and logs it whole,
// named by the context that began it ("ffmpeg mpeg4: ...").
void LogFfmpegMessage(void* context, int level, const char* format, va_list args)
{
    if (level > av_log_get_level())
        return;
    struct Line {
        std::string text;
        std::string source;
        int level = AV_LOG_TRACE;
    };
    thread_local Line line;

    char piece[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(piece, sizeof piece, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    if (line.text.empty()) {
        line.source.clear();
        if (context) {
            const AVClass* cls = *static_cast<AVClass* const*>(context);
            if (cls && cls->item_name)
                if (const char* name = cls->item_name(context))
                    line.source = name;
        }
        line.level = level;
    }
    line.level = std::min(line.level, level);
    line.text += piece;   // a piece longer than the buffer is cut there

    for (std::size_t end; (end = line.text.find('\n')) != std::string::npos;) {
        const QString text = QString::fromUtf8(line.text.data(), qsizetype(end)).trimmed();
        line.text.erase(0, end + 1);
        if (text.isEmpty())
            continue;
        const QString said = line.source.empty() ? QStringLiteral("ffmpeg: ") + text
                                                 : QStringLiteral("ffmpeg %1: %2").arg(QString::fromStdString(line.source), text);
        if (line.level <= AV_LOG_FATAL)
            qCCritical(lcSources).noquote() << said;
        else if (line.level <= AV_LOG_WARNING)
            qCWarning(lcSources).noquote() << said;
        else if (line.level <= AV_LOG_INFO)
            qCInfo(lcSources).noquote() << said;
        else
            qCDebug(lcSources).noquote() << said;
        line.level = level;
    }
}

void InstallFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&LogFfmpegMessage); });
}

}   // namespace

struct ClipDecoder::Impl {
    QString path;
    std::function<bool()> interrupted;

    ClipMedia media;
    int width = 0;
    int height = 0;
    int format = AV_PIX_FMT_NONE;
    bool hasAlpha = false;
    ClipTime duration;

    PacketPtr packet;
    FramePtr held;            // the picture of the last position
    FramePtr next;            // the one decoded after it, not yet shown
    bool hasHeld = false;
    bool hasNext = false;
    std::int64_t heldTicks = 0;   // from the stream's start
    std::int64_t nextTicks = 0;
    std::int64_t lastTime = AV_NOPTS_VALUE;
    bool draining = false;        // the end of the file was sent to the decoder
    bool ended = false;           // the decoder gives no more pictures
    bool errorLogged = false;

    static int InterruptThunk(void* opaque)
    {
        const auto* d = static_cast<const Impl*>(opaque);
        return d->interrupted && d->interrupted() ? 1 : 0;
    }

    bool OpenMedia(ClipMedia& m, QString* error);
    bool DecodeNext(AVFrame* into, std::int64_t& ticks);
    void NoteError(const char* what, int code);
};

bool ClipDecoder::Impl::OpenMedia(ClipMedia& m, QString* error)
{
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return PictureError(error, QStringLiteral("out of memory"));
    raw->interrupt_callback.callback = &Impl::InterruptThunk;
    raw->interrupt_callback.opaque = this;
    // avformat_open_input frees the context when it fails.
    int r = avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (r < 0)
        return PictureError(error, QStringLiteral("cannot be opened as a media file: ") + AvError(r));
    m.format.reset(raw);

    r = avformat_find_stream_info(m.format.get(), nullptr);
    if (r < 0)
        return PictureError(error, QStringLiteral("cannot be read: ") + AvError(r));

    const AVCodec* decoder = nullptr;
    r = av_find_best_stream(m.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (r == AVERROR_STREAM_NOT_FOUND)
        return PictureError(error, QStringLiteral("has no video stream"));
    if (r < 0 || !decoder) {
        int best = av_find_best_stream(m.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const char* codec = best >= 0 ? avcodec_get_name(m.format->streams[best]->codecpar->codec_id) : "?";
        const unsigned tag = best >= 0 ? m.format->streams[best]->codecpar->codec_tag : 0;
        char fourcc[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(fourcc, tag);
        return PictureError(error, QStringLiteral("has no decoder for its video (codec %1, tag %2)")
                                       .arg(QString::fromLatin1(codec), QString::fromLatin1(fourcc)));
    }
    m.stream = r;
    for (unsigned i = 0; i < m.format->nb_streams; ++i)
        if (int(i) != m.stream)
            m.format->streams[i]->discard = AVDISCARD_ALL;

    AVStream* st = m.format->streams[m.stream];
    if (st->time_base.num <= 0 || st->time_base.den <= 0)
        return PictureError(error, QStringLiteral("has no usable time base"));
    m.timeBase = st->time_base;
    m.start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    const AVRational rate = StreamRate(st);
    m.step = rate.num > 0 ? std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), m.timeBase)) : 1;

    if (!CheckPictureSize(st->codecpar->width, st->codecpar->height, error))
        return false;

    m.codec.reset(avcodec_alloc_context3(decoder));
    if (!m.codec)
        return PictureError(error, QStringLiteral("out of memory"));
    r = avcodec_parameters_to_context(m.codec.get(), st->codecpar);
    if (r < 0)
        return PictureError(error, QStringLiteral("decoder settings refused: ") + AvError(r));
    m.codec->pkt_timebase = st->time_base;
    m.codec->thread_count = 0;   // as many as the codec and the processors allow
    m.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    r = avcodec_open2(m.codec.get(), decoder, nullptr);
    if (r < 0)
        return PictureError(error, QStringLiteral("decoder %1 cannot be opened: %2")
                                       .arg(QString::fromLatin1(decoder->name), AvError(r)));
    return true;
}

void ClipDecoder::Impl::NoteError(const char* what, int code)
{
    LogErrorOnce(errorLogged, path, what, code);
}

bool ClipDecoder::Impl::DecodeNext(AVFrame* into, std::int64_t& ticks)
{
    AVCodecContext* codec = media.codec.get();
    for (int errors = 0;;) {
        int r = avcodec_receive_frame(codec, into);
        if (r == 0) {
            std::int64_t t = into->best_effort_timestamp;
            if (t == AV_NOPTS_VALUE) {   // one picture after the last one
                if (lastTime == AV_NOPTS_VALUE)
                    t = media.start;
                else if (__builtin_add_overflow(lastTime, media.step, &t))
                    t = lastTime;
            }
            lastTime = t;
            // A damaged file's times may lie anywhere: saturate, never overflow.
            if (__builtin_sub_overflow(t, media.start, &ticks))
                ticks = t < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
            return true;
        }
        if (r == AVERROR_EOF) {
            ended = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            // A picture that did not decode; the decoder may have more.
            NoteError("decode", r);
            if (++errors >= kMaxErrorsInARow) {
                ended = true;
                return false;
            }
            continue;
        }
        errors = 0;
        if (draining) {   // a drained decoder never asks for more input
            ended = true;
            return false;
        }
        r = av_read_frame(media.format.get(), packet.get());
        if (r < 0) {
            // The end of the file, a read error or a stop: whatever the
            // decoder still holds comes out, then the stream ends.
            if (r != AVERROR_EOF && r != AVERROR_EXIT)
                NoteError("read", r);
            avcodec_send_packet(codec, nullptr);
            draining = true;
            continue;
        }
        if (interrupted && interrupted()) {   // a stop may have cut the packet short
            av_packet_unref(packet.get());
            ended = true;
            return false;
        }
        if (packet->stream_index == media.stream) {
            r = avcodec_send_packet(codec, packet.get());
            if (r < 0)
                NoteError("decode", r);
        }
        av_packet_unref(packet.get());
    }
}

ClipDecoder::ClipDecoder(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

ClipDecoder::~ClipDecoder() = default;

std::unique_ptr<ClipDecoder> ClipDecoder::Open(const QString& path, QString* error)
{
    InstallFfmpegLog();
    auto d = std::make_unique<Impl>();
    d->path = path;
    if (!d->OpenMedia(d->media, error))
        return nullptr;
    d->packet.reset(av_packet_alloc());
    d->held.reset(av_frame_alloc());
    d->next.reset(av_frame_alloc());
    if (!d->packet || !d->held || !d->next) {
        PictureError(error, QStringLiteral("out of memory"));
        return nullptr;
    }

    const AVStream* st = d->media.format->streams[d->media.stream];
    d->width = st->codecpar->width;
    d->height = st->codecpar->height;
    d->format = st->codecpar->format != AV_PIX_FMT_NONE ? st->codecpar->format : d->media.codec->pix_fmt;
    d->hasAlpha = FormatHasOwnAlpha(d->format);
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        d->duration = ClipTime{st->duration, st->time_base.num, st->time_base.den};
    else if (d->media.format->duration != AV_NOPTS_VALUE && d->media.format->duration > 0)
        d->duration = ClipTime{d->media.format->duration, 1, AV_TIME_BASE};
    else
        d->duration = ClipTime{0, 1, 1};
    return std::unique_ptr<ClipDecoder>(new ClipDecoder(std::move(d)));
}

const QString& ClipDecoder::Path() const { return d_->path; }
int ClipDecoder::Width() const { return d_->width; }
int ClipDecoder::Height() const { return d_->height; }
bool ClipDecoder::HasAlpha() const { return d_->hasAlpha; }
ClipTime ClipDecoder::Duration() const { return d_->duration; }

ClipRate ClipDecoder::FrameRate() const
{
    const AVRational rate = StreamRate(d_->media.format->streams[d_->media.stream]);
    return ClipRate{rate.num, rate.den};
}

void ClipDecoder::SetInterrupt(std::function<bool()> interrupted)
{
    d_->interrupted = std::move(interrupted);
}

void ClipDecoder::Advance(std::int64_t k)
{
    Impl& d = *d_;
    const std::int64_t num = d.media.timeBase.num;
    const std::int64_t den = d.media.timeBase.den;
    for (;;) {
        if (!d.hasNext) {
            if (d.ended || !d.DecodeNext(d.next.get(), d.nextTicks))
                return;
            d.hasNext = true;
        }
        // The following picture belongs to a later position.
        if (d.hasHeld && !AtOrBeforePosition(d.nextTicks, num, den, k))
            return;
        std::swap(d.held, d.next);
        d.heldTicks = d.nextTicks;
        d.hasHeld = true;
        d.hasNext = false;
        // The first picture stands for the positions before it.
        if (!AtOrBeforePosition(d.heldTicks, num, den, k))
            return;
    }
}

bool ClipDecoder::Rewind()
{
    Impl& d = *d_;
    d.hasNext = false;
    d.draining = false;
    d.ended = false;
    d.lastTime = AV_NOPTS_VALUE;
    if (av_seek_frame(d.media.format.get(), d.media.stream, d.media.start, AVSEEK_FLAG_BACKWARD) >= 0) {
        avcodec_flush_buffers(d.media.codec.get());
        d.hasHeld = false;
        return true;
    }
    ClipMedia fresh;
    QString why;
    if (d.OpenMedia(fresh, &why)) {
        d.media = std::move(fresh);
        d.hasHeld = false;
        return true;
    }
    qCWarning(lcSources).noquote() << "clip" << d.path << "cannot go back to its start:" << why
                                   << "- its last picture stays";
    d.ended = true;
    return false;
}

ClipPicture ClipDecoder::Picture() const
{
    ClipPicture p;
    if (d_->hasHeld) {
        p.frame_.reset(av_frame_alloc());
        if (p.frame_ && av_frame_ref(p.frame_.get(), d_->held.get()) < 0)
            p.frame_.reset();
    }
    return p;
}

// --- ClipPicture -----------------------------------------------------------------

void ClipPicture::FrameFree::operator()(AVFrame* f) const { av_frame_free(&f); }
ClipPicture::ClipPicture() = default;
ClipPicture::~ClipPicture() = default;
ClipPicture::ClipPicture(ClipPicture&&) noexcept = default;
ClipPicture& ClipPicture::operator=(ClipPicture&&) noexcept = default;
bool ClipPicture::Empty() const { return !frame_; }
