#pragma once
// FramePool: the pictures a libavcodec decoder decodes into, from pools of
// our own whose buffers are not zeroed. libavcodec's default (get_buffer2 =
// avcodec_default_get_buffer2) zeroes every buffer it adds to its pool
// (av_buffer_allocz), which was a sixth of an H.264 decode's time; a
// decoder writes every pixel of a picture it decodes into. Laid out exactly
// as libavcodec's own pool lays them out: the sizes rounded by
// avcodec_align_dimensions2, every line size a multiple of the stride
// alignment it gives, and each plane's buffer 16 + that alignment - 1 bytes
// longer than the plane.
//
// Threads: get_buffer2 may be called on the decoder's frame threads; the
// pool's state is guarded by mutex_ (nothing else is taken under it, and
// libavutil's AVBufferPool has a lock of its own). A buffer goes back to its
// AVBufferPool from whichever thread frees the last reference to it.
//
// Lifetime: a picture holds its AVBufferPool (libavutil counts the
// references), so pictures may outlive the FramePool and the decoder: the
// FramePool gives its pools up (av_buffer_pool_uninit), and each pool is
// freed when its last buffer comes back. The FramePool itself must outlive
// the decoder's context, which calls it: Install ties it to the context and
// Take gives it back for after avcodec_free_context.

#include <cstddef>
#include <memory>
#include <mutex>

struct AVBufferPool;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;

class FramePool {
public:
    FramePool() = default;
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // Whether a decoder takes its pictures from a FramePool: H.264, whose
    // decoder renders into buffers it is given (AV_CODEC_CAP_DR1).
    static bool Serves(const AVCodec* decoder);
    // Before avcodec_open2: the context's get_buffer2 and opaque.
    static void Install(AVCodecContext* codec);
    // The pool Install gave the context, or nullptr; the context is not
    // used by it any more once it is freed.
    static std::unique_ptr<FramePool> Take(AVCodecContext* codec);

    // How many buffers the pools made so far (for tests).
    std::size_t BuffersMade() const;

private:
    static int GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
    // The pools for frame's format and size (made again when they change);
    // false when they cannot be made.
    bool Prepare(AVCodecContext* codec, const AVFrame* frame);

    mutable std::mutex mutex_;
    AVBufferPool* pools_[4] = {};   // guarded by mutex_
    int lineSizes_[4] = {};         // guarded by mutex_
    int format_ = -1, width_ = -1, height_ = -1;   // guarded by mutex_: what the pools are for
    std::size_t made_ = 0;          // guarded by mutex_
};
