#include "sources/ClipDecoder.h"

#include "platform/Log.h"
#include "sources/AvErrors.h"
#include "sources/FramePool.h"
#include "sources/PictureLimits.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

// A clip held in memory, as its AVIOContext reads it: the bytes (the
// decoder's own), the read position, and the decoder's interrupt callback,
// asked before every read as libavformat asks it before every read of a
// file. Each opening has one of its own, so a reopening starts at byte 0
// while the old demuxer still holds its position.
struct MemoryReader {
    const char* data = nullptr;
    std::int64_t size = 0;
    std::int64_t pos = 0;   // may lie past the end after a seek; reads there give the end of file
    AVIOInterruptCB interrupt{};
};

// How long a stop waits for the read under way before it ends it.
constexpr std::chrono::milliseconds kStopGrace{250};

// The size of the read buffer libavformat fills from memory (its own
// default for files).
constexpr int kMemoryReadSize = 32768;

int ReadMemory(void* opaque, std::uint8_t* buf, int size)
{
    auto* m = static_cast<MemoryReader*>(opaque);
    if (m->interrupt.callback && m->interrupt.callback(m->interrupt.opaque))
        return AVERROR_EXIT;
    if (size <= 0)
        return AVERROR(EINVAL);
    if (m->pos >= m->size)
        return AVERROR_EOF;
    const int n = int(std::min<std::int64_t>(size, m->size - m->pos));
    std::memcpy(buf, m->data + m->pos, std::size_t(n));
    m->pos += n;
    return n;
}

// Seeks as lseek does (past the end is allowed, before the start is not);
// AVSEEK_SIZE asks for the length.
std::int64_t SeekMemory(void* opaque, std::int64_t offset, int whence)
{
    auto* m = static_cast<MemoryReader*>(opaque);
    std::int64_t from = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return m->size;
    case SEEK_SET: from = 0; break;
    case SEEK_CUR: from = m->pos; break;
    case SEEK_END: from = m->size; break;
    default: return AVERROR(EINVAL);
    }
    std::int64_t to = 0;
    if (__builtin_add_overflow(from, offset, &to) || to < 0)
        return AVERROR(EINVAL);
    m->pos = to;
    return to;
}

// The AVIOContext of a clip in memory with its MemoryReader (its opaque);
// freeing it frees both.
struct MemoryInputFree {
    void operator()(AVIOContext* io) const
    {
        std::unique_ptr<MemoryReader> reader(static_cast<MemoryReader*>(io->opaque));
        av_freep(&io->buffer);   // libavformat may have replaced the buffer it was given
        avio_context_free(&io);
    }
};
using MemoryInputPtr = std::unique_ptr<AVIOContext, MemoryInputFree>;

// nullptr when out of memory.
MemoryInputPtr OpenMemoryInput(const QByteArray& data, const AVIOInterruptCB& interrupt)
{
    auto reader = std::make_unique<MemoryReader>();
    reader->data = data.constData();
    reader->size = data.size();
    reader->interrupt = interrupt;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kMemoryReadSize));
    if (!buffer)
        return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kMemoryReadSize, 0, reader.get(), &ReadMemory, nullptr, &SeekMemory);
    if (!io) {
        av_free(buffer);
        return nullptr;
    }
    reader.release();   // io's opaque now, freed with it
    return MemoryInputPtr(io);
}

// A clip in memory is the whole clip: a demuxer that asks for another file
// or URL (a reference to another file, say) gets none.
int RefuseOtherInput(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// Formats whose pictures lie in other files or come from the network
// (playlists, lists of files, stream descriptions), that run a script, or
// that open their input themselves. Some of them open what they name
// without asking RefuseOtherInput, so a clip in memory refuses them by
// name before they read their header.
bool ReadsOtherInputs(const AVInputFormat* f)
{
    static constexpr const char* kLists[] = {"concat", "dash", "hls", "imf", "sdp", "rtsp", "vapoursynth"};
    if (f->flags & AVFMT_NOFILE)
        return true;
    for (const char* name : kLists)
        if (std::strcmp(f->name, name) == 0)
            return true;
    return false;
}

struct FormatClose {
    void operator()(AVFormatContext* f) const
    {
        // The demuxer of a clip in memory does not free the input it was
        // given (libavformat marks it custom); it goes after the demuxer.
        const MemoryInputPtr input((f->flags & AVFMT_FLAG_CUSTOM_IO) ? f->pb : nullptr);
        avformat_close_input(&f);
    }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const
    {
        const std::unique_ptr<FramePool> pool = FramePool::Take(c);   // outlives the context
        avcodec_free_context(&c);
    }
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

// A decoder may store in a picture's colour labels any number the file
// gives (MPEG-4 part 2 copies 8 bits), where C++ may read only values in the
// range of the enumeration: a number past its last value becomes
// unspecified. The label is read as the int it is stored as.
template <typename Label>
void KeepKnown(Label& label, int count, Label unspecified)
{
    static_assert(sizeof(Label) == sizeof(int));
    int value = 0;
    std::memcpy(&value, &label, sizeof value);
    if (value < 0 || value >= count)
        label = unspecified;
}

void KeepKnownColourLabels(AVFrame* f)
{
    KeepKnown(f->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    KeepKnown(f->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    KeepKnown(f->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    KeepKnown(f->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    KeepKnown(f->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}

// How the decoder's threads share the work. A codec whose every picture
// stands alone (ProRes, DNxHD) and that can split a picture into slices
// decodes one picture at a time on all its threads: frame threads would
// each hold a picture of their own (16.6 MB for a full-HD ProRes 4444
// picture) and, on this platform's ProRes, decode no faster. Any other
// codec gets frame threads where it has them, slice threads otherwise.
int DecoderThreadType(const AVCodec* decoder)
{
    const AVCodecDescriptor* desc = avcodec_descriptor_get(decoder->id);
    const bool intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
    if (intraOnly && (decoder->capabilities & AV_CODEC_CAP_SLICE_THREADS))
        return FF_THREAD_SLICE;
    return FF_THREAD_FRAME | FF_THREAD_SLICE;
}

// Codecs whose decoders write each picture into their previous one, the
// parts that change (libavcodec's ff_reget_buffer): while anyone else holds
// a reference to that picture, libavcodec copies all of it before it
// decodes the next. A codec missing here only costs that copy; one here
// that does not do it only loses the overlap of decoding and conversion.
bool CodecDecodesIntoPrevious(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_QTRLE:
    case AV_CODEC_ID_MSRLE:
    case AV_CODEC_ID_MSVIDEO1:
    case AV_CODEC_ID_SMC:
    case AV_CODEC_ID_RPZA:
    case AV_CODEC_ID_CINEPAK:
    case AV_CODEC_ID_TSCC:
    case AV_CODEC_ID_AASC:
    case AV_CODEC_ID_FLIC:
        return true;
    default:
        return false;
    }
}

// The stream's average frame rate, else its base rate; 0 / 1 when neither is known.
AVRational StreamRate(const AVStream* st)
{
    for (const AVRational rate : {st->avg_frame_rate, st->r_frame_rate})
        if (rate.num > 0 && rate.den > 0)
            return rate;
    return AVRational{0, 1};
}

// One opened file: its demuxer (with, for a clip in memory, the input it
// reads from), the video stream and its decoder.
struct ClipMedia {
    FormatPtr format;
    CodecPtr codec;
    int stream = -1;
    AVRational timeBase{0, 1};
    std::int64_t start = 0;   // the stream's first time, in its time base
    std::int64_t step = 1;    // one picture's length, for pictures without a time
    std::int64_t firstDts = AV_NOPTS_VALUE;   // the first decoding time read from the stream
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
    QString path;             // the file, or the name of the clip in memory
    bool inMemory = false;    // opened from memory, not from path
    QByteArray memory;        // the clip in memory, read by every opening of it
    std::function<bool()> interrupted;
    // When the decoder's thread first saw the stop; the decoder's thread only.
    std::optional<std::chrono::steady_clock::time_point> stopSeen;

    ClipMedia media;
    int width = 0;
    int height = 0;
    int format = AV_PIX_FMT_NONE;
    bool hasAlpha = false;
    bool intoPrevious = false;   // CodecDecodesIntoPrevious
    ClipTime duration;
    std::function<void(const ClipPicture&)> beforeReuse;

    PacketPtr packet;
    FramePtr held;            // the picture of the last position
    FramePtr next;            // the one decoded after it, not yet shown
    bool hasHeld = false;
    bool heldHandedOver = false;   // held went to beforeReuse and is gone
    bool hasNext = false;
    std::int64_t heldTicks = 0;   // from the stream's start
    std::int64_t nextTicks = 0;
    std::int64_t lastTime = AV_NOPTS_VALUE;
    bool draining = false;        // the end of the file was sent to the decoder
    bool ended = false;           // the decoder gives no more pictures
    bool errorLogged = false;

    // A stop lets the read under way finish: the packet being read comes
    // whole and is dropped after it (DecodeNext), so the demuxer and its
    // parser never see a packet cut short (which they would log as a
    // damaged file). Only a read still going kStopGrace after the stop (a
    // file that no longer answers) is ended.
    static int InterruptThunk(void* opaque)
    {
        auto* d = static_cast<Impl*>(opaque);
        if (!d->interrupted || !d->interrupted())
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (!d->stopSeen)
            d->stopSeen = now;
        return now - *d->stopSeen >= kStopGrace ? 1 : 0;
    }

    // Opens the clip (the first time, and again when a rewind cannot seek).
    bool OpenMedia(ClipMedia& m, QString* error);
    // Open and OpenBuffer from here on, with path or memory set.
    static std::unique_ptr<ClipDecoder> Start(std::unique_ptr<Impl> d, QString* error);
    bool DecodeNext(AVFrame* into, std::int64_t& ticks);
    // Before a decode: the held picture to beforeReuse and then let go,
    // so that the decoder may write into it.
    void HandOverHeld();
    void NoteError(const char* what, int code);
};

bool ClipDecoder::Impl::OpenMedia(ClipMedia& m, QString* error)
{
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return PictureError(error, QStringLiteral("out of memory"));
    raw->interrupt_callback.callback = &Impl::InterruptThunk;
    raw->interrupt_callback.opaque = this;
    // The input: the file at path, or the clip in memory through an input
    // of its own, with no name for libavformat to open or to guess the
    // format from. Its format is found here, as avformat_open_input would
    // find it, so that one reading other inputs is refused before it starts.
    MemoryInputPtr input;
    const AVInputFormat* format = nullptr;
    QByteArray url;
    if (inMemory) {
        input = OpenMemoryInput(memory, raw->interrupt_callback);
        if (!input) {
            avformat_free_context(raw);
            return PictureError(error, QStringLiteral("out of memory"));
        }
        raw->pb = input.get();
        raw->io_open = &RefuseOtherInput;
        const int probed = av_probe_input_buffer2(input.get(), &format, "", raw, 0, 0);
        if (probed < 0 || ReadsOtherInputs(format)) {
            avformat_free_context(raw);   // input is not the context's to free
            if (probed < 0)
                return PictureError(error, QStringLiteral("cannot be opened as a media file: ") + AvError(probed));
            return PictureError(error, QStringLiteral("is a list of other files or streams (%1), which a clip in memory cannot read")
                                           .arg(QString::fromLatin1(format->name)));
        }
    } else {
        url = QFile::encodeName(path);
    }
    // avformat_open_input frees the context when it fails, but not an input
    // it was given.
    int r = avformat_open_input(&raw, url.constData(), format, nullptr);
    if (r < 0)
        return PictureError(error, QStringLiteral("cannot be opened as a media file: ") + AvError(r));
    input.release();   // the demuxer's now: FormatClose frees it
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
    m.codec->thread_type = DecoderThreadType(decoder);
    if (FramePool::Serves(decoder))
        FramePool::Install(m.codec.get());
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
            KeepKnownColourLabels(into);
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
            if (media.firstDts == AV_NOPTS_VALUE)
                media.firstDts = packet->dts;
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
    auto d = std::make_unique<Impl>();
    d->path = path;
    return Impl::Start(std::move(d), error);
}

std::unique_ptr<ClipDecoder> ClipDecoder::OpenBuffer(QByteArray data, const QString& name, QString* error)
{
    auto d = std::make_unique<Impl>();
    d->path = name;
    d->inMemory = true;
    d->memory = std::move(data);
    return Impl::Start(std::move(d), error);
}

std::unique_ptr<ClipDecoder> ClipDecoder::Impl::Start(std::unique_ptr<Impl> d, QString* error)
{
    InstallFfmpegLog();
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
    d->intoPrevious = CodecDecodesIntoPrevious(st->codecpar->codec_id);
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
bool ClipDecoder::DecodesIntoPrevious() const { return d_->intoPrevious; }
bool ClipDecoder::HeldHandedOver() const { return d_->hasHeld && d_->heldHandedOver; }

void ClipDecoder::SetBeforeReuse(std::function<void(const ClipPicture&)> beforeReuse)
{
    d_->beforeReuse = d_->intoPrevious ? std::move(beforeReuse) : nullptr;
}

void ClipDecoder::Impl::HandOverHeld()
{
    if (!beforeReuse || !hasHeld || heldHandedOver)
        return;
    {
        ClipPicture p;
        p.frame_.reset(av_frame_alloc());
        if (p.frame_ && av_frame_ref(p.frame_.get(), held.get()) < 0)
            p.frame_.reset();
        beforeReuse(p);
    }
    av_frame_unref(held.get());
    av_frame_unref(next.get());   // after a swap, the picture before held
    heldHandedOver = true;
}
ClipTime ClipDecoder::Duration() const { return d_->duration; }

ClipRate ClipDecoder::FrameRate() const
{
    const AVRational rate = StreamRate(d_->media.format->streams[d_->media.stream]);
    return ClipRate{rate.num, rate.den};
}

void ClipDecoder::SetInterrupt(std::function<bool()> interrupted)
{
    d_->interrupted = std::move(interrupted);
    d_->stopSeen.reset();
}

void ClipDecoder::Advance(std::int64_t k)
{
    Impl& d = *d_;
    const std::int64_t num = d.media.timeBase.num;
    const std::int64_t den = d.media.timeBase.den;
    for (;;) {
        if (!d.hasNext) {
            if (d.ended)
                return;
            d.HandOverHeld();
            if (!d.DecodeNext(d.next.get(), d.nextTicks))
                return;
            d.hasNext = true;
        }
        // The following picture belongs to a later position.
        if (d.hasHeld && !AtOrBeforePosition(d.nextTicks, num, den, k))
            return;
        std::swap(d.held, d.next);
        d.heldTicks = d.nextTicks;
        d.hasHeld = true;
        d.heldHandedOver = false;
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
    // A stop lets a read under way finish, but no new one starts.
    if (d.interrupted && d.interrupted()) {
        qCWarning(lcSources).noquote() << "clip" << d.path << "cannot go back to its start: stopped"
                                       << "- its last picture stays";
        d.ended = true;
        return false;
    }
    // Demuxers seek by decoding time, and the first picture may be shown
    // after a later packet is decoded (MPEG-2 in a transport stream): a seek
    // to the start time would land past the first picture's packet.
    std::int64_t to = d.media.start;
    if (d.media.firstDts != AV_NOPTS_VALUE)
        to = std::min(to, d.media.firstDts);
    if (av_seek_frame(d.media.format.get(), d.media.stream, to, AVSEEK_FLAG_BACKWARD) >= 0) {
        avcodec_flush_buffers(d.media.codec.get());
        d.hasHeld = false;
        d.heldHandedOver = false;
        return true;
    }
    ClipMedia fresh;
    QString why;
    if (d.OpenMedia(fresh, &why)) {
        d.media = std::move(fresh);
        d.hasHeld = false;
        d.heldHandedOver = false;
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
    if (d_->hasHeld && !d_->heldHandedOver) {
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
