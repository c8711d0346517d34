#include "sources/FramePool.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
}

#include <climits>
#include <cstring>

FramePool::~FramePool()
{
    for (AVBufferPool*& pool : pools_)
        av_buffer_pool_uninit(&pool);   // freed once its buffers are back
}

bool FramePool::Serves(const AVCodec* decoder)
{
    return decoder && decoder->id == AV_CODEC_ID_H264 && (decoder->capabilities & AV_CODEC_CAP_DR1);
}

void FramePool::Install(AVCodecContext* codec)
{
    auto pool = std::make_unique<FramePool>();
    codec->opaque = pool.release();   // Take gives it back
    codec->get_buffer2 = &FramePool::GetBuffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
    // Frame threads call GetBuffer themselves (it takes its own lock);
    // without this libavcodec 59 hands every call to the decoding thread
    // and waits for it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    codec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

std::unique_ptr<FramePool> FramePool::Take(AVCodecContext* codec)
{
    if (!codec || codec->get_buffer2 != &FramePool::GetBuffer)
        return nullptr;
    std::unique_ptr<FramePool> pool(static_cast<FramePool*>(codec->opaque));
    codec->opaque = nullptr;
    return pool;
}

std::size_t FramePool::BuffersMade() const
{
    const std::lock_guard lock(mutex_);
    return made_;
}

bool FramePool::Prepare(AVCodecContext* codec, const AVFrame* frame)
{
    if (pools_[0] && format_ == frame->format && width_ == frame->width && height_ == frame->height)
        return true;
    for (AVBufferPool*& pool : pools_)
        av_buffer_pool_uninit(&pool);
    format_ = width_ = height_ = -1;

    // As libavcodec's own pool: the padded size, then the narrowest width
    // whose every line size is a multiple of its plane's stride alignment.
    int w = frame->width;
    int h = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(codec, &w, &h, align);
    int lines[4] = {};
    for (bool unaligned = true; unaligned;) {
        if (av_image_fill_linesizes(lines, AVPixelFormat(frame->format), w) < 0)
            return false;
        w += w & ~(w - 1);   // the next try doubles the width's lowest set bit
        unaligned = false;
        for (int i = 0; i < 4; ++i)
            unaligned = unaligned || (align[i] > 0 && lines[i] % align[i] != 0);
    }
    ptrdiff_t lines1[4];
    for (int i = 0; i < 4; ++i)
        lines1[i] = lines[i];
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, AVPixelFormat(frame->format), h, lines1) < 0)
        return false;
    int strideAlign = 1;
    for (int a : align)
        strideAlign = a > strideAlign ? a : strideAlign;
    for (int i = 0; i < 4; ++i) {
        lineSizes_[i] = lines[i];
        if (sizes[i] == 0)
            continue;
        if (sizes[i] > std::size_t(INT_MAX - (16 + strideAlign - 1)))
            return false;
        pools_[i] = av_buffer_pool_init2(sizes[i] + 16 + std::size_t(strideAlign) - 1, this,
                                         [](void* opaque, size_t size) -> AVBufferRef* {
                                             // Called under mutex_ (from av_buffer_pool_get below).
                                             ++static_cast<FramePool*>(opaque)->made_;
                                             return av_buffer_alloc(size);
                                         },
                                         nullptr);
        if (!pools_[i]) {
            for (AVBufferPool*& pool : pools_)
                av_buffer_pool_uninit(&pool);
            return false;
        }
    }
    format_ = frame->format;
    width_ = frame->width;
    height_ = frame->height;
    return true;
}

int FramePool::GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags)
{
    auto* self = static_cast<FramePool*>(codec->opaque);
    if (!self || codec->hw_frames_ctx || frame->data[0] || frame->width <= 0 || frame->height <= 0)
        return avcodec_default_get_buffer2(codec, frame, flags);
    const std::lock_guard lock(self->mutex_);
    if (!self->Prepare(codec, frame))
        return AVERROR(ENOMEM);
    std::memset(frame->data, 0, sizeof frame->data);
    frame->extended_data = frame->data;
    int i = 0;
    for (; i < 4 && self->pools_[i]; ++i) {
        frame->linesize[i] = self->lineSizes_[i];
        frame->buf[i] = av_buffer_pool_get(self->pools_[i]);
        if (!frame->buf[i]) {
            for (int j = 0; j < i; ++j)
                av_buffer_unref(&frame->buf[j]);
            return AVERROR(ENOMEM);
        }
        frame->data[i] = frame->buf[i]->data;
    }
    for (; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    return 0;
}
