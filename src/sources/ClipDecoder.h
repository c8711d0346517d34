#pragma once
// ClipDecoder: one video stream of a clip file decoded in order onto the
// 25-fps grid, with libavformat and libavcodec. It holds one picture, the one
// shown at the position it was last advanced to, and hands out references to
// it (ClipPicture), which a ClipConverter (ClipConverter.h) turns into
// B, G, R, A (top row first).
//
// The file's best video stream is decoded with the decoder's own threads
// (as many as the codec takes: slice threads for a codec whose pictures
// stand alone, such as ProRes, so that few pictures are held at once;
// frame threads where the codec has them otherwise); every other
// stream is discarded by the demuxer. Picture n of the grid is the last
// decoded picture whose presentation time, counted from the stream's start,
// is at or before n x 40 ms (before the first picture: the first picture).
// The decoder never seeks to reach a position: it decodes forward and
// keeps the picture that follows the held one, so a long group of pictures
// is decoded once. Seeking is only used to go back to the start.
//
// Threads: a ClipDecoder is used by one thread at a
// time (the source opens it on the caller's thread, then hands it to a
// thread of its own). The interrupt callback is called on the decoder's
// thread from inside libavformat. A ClipPicture may go to another thread:
// the picture it refers to is never written again (libavcodec's frames are
// reference-counted and a decoder writes only into buffers no one else
// holds).
//
// FFmpeg's own messages go to the log (pavrin.sources), one line each, not
// to standard error: the first Open or OpenBuffer installs the process's
// av_log callback (once; FFmpeg's log level, AV_LOG_INFO unless changed,
// still filters).
//
// Failures never end a decode with an exception or a hang: a packet that
// does not decode is dropped (one log line per decoder), and a read error
// or an early end of file ends the stream, so the held picture stays for
// every later position.

#include "platform/Bitmap32.h"
#include "sources/ClipTime.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct AVFrame;

// A frame rate as a fraction: num / den pictures a second; 0 / 1 when the
// clip does not say.
struct ClipRate {
    int num = 0;
    int den = 1;

    bool Known() const { return num > 0 && den > 0; }
    double PerSecond() const { return Known() ? double(num) / double(den) : 0.0; }
};

// A reference to one decoded picture (no copy of its pixels); empty when
// there was none. Its colour labels (matrix, range, ...) are values of their
// enumerations, whatever the file said.
class ClipPicture {
public:
    ClipPicture();
    ~ClipPicture();
    ClipPicture(ClipPicture&&) noexcept;
    ClipPicture& operator=(ClipPicture&&) noexcept;

    bool Empty() const;

private:
    friend class ClipDecoder;
    friend class ClipConverter;
    struct FrameFree {
        void operator()(AVFrame* f) const;
    };
    std::unique_ptr<AVFrame, FrameFree> frame_;
};

class ClipDecoder {
public:
    // Opens the file's best video stream and its decoder. nullptr, with the
    // reason in *error, when the file cannot be opened or read as a media
    // file, has no video stream, no decoder for its codec, or a picture size
    // out of PictureLimits.h.
    static std::unique_ptr<ClipDecoder> Open(const QString& path, QString* error);
    // As Open, for a clip file held in memory: the container is read from
    // data alone (its format found from the bytes, never from a name), and
    // a container that would open other files or URLs (a playlist, a
    // reference to another file) fails to open. The decoder keeps data for
    // its lifetime. name only names the clip in log lines and is Path().
    static std::unique_ptr<ClipDecoder> OpenBuffer(QByteArray data, const QString& name, QString* error);
    ~ClipDecoder();

    ClipDecoder(const ClipDecoder&) = delete;
    ClipDecoder& operator=(const ClipDecoder&) = delete;

    // The file's path, or the name given to OpenBuffer.
    const QString& Path() const;
    // The stream's picture size.
    int Width() const;
    int Height() const;
    // The decoded pictures carry alpha of their own (a pixel format with an
    // alpha channel other than a palette's): the 32-bit clip that needs no
    // matte.
    bool HasAlpha() const;

    // The length of the clip: the video stream's duration in the stream's
    // time base when the file gives one, else the container's duration in
    // microseconds; ticks 0 when neither is known.
    ClipTime Duration() const;
    // The video stream's average frame rate, else its base rate.
    ClipRate FrameRate() const;

    // The codec's decoder writes each picture into its previous one
    // (QuickTime Animation and other run-length and block codecs): a
    // reference to the held picture that anyone keeps while the next one
    // decodes makes libavcodec copy the whole picture first.
    bool DecodesIntoPrevious() const;
    // For such a codec (ignored otherwise): Advance calls beforeReuse with
    // the held picture right before each decode that would write into it;
    // the picture must not be kept past the call. The held picture is then
    // gone (HeldHandedOver, Picture empty) until the next one is held,
    // while the positions go on as before. Nothing set: every picture
    // stays until the next one is held, at the cost of that copy.
    void SetBeforeReuse(std::function<void(const ClipPicture&)> beforeReuse);
    // The held picture went to beforeReuse and is no longer here.
    bool HeldHandedOver() const;

    // Called now and then while libavformat reads (from the file or from
    // memory) and after each packet; once it is true the decode ends after
    // the packet being read (the stream then ends as at a read error). The
    // read under way is let finish, so no packet is cut short; one still
    // going 250 ms later is ended. For a prompt stop.
    void SetInterrupt(std::function<bool()> interrupted);

    // Decodes forward until the held picture is picture k of the grid (see
    // above). Positions are given in increasing order; after the end of the
    // stream the last picture stays held.
    void Advance(std::int64_t k);

    // Back to the start: a seek to the stream's start, or to its first
    // packet when that is decoded earlier (the file, or the clip in memory,
    // is opened again when the seek fails). The held picture is dropped, so
    // that the next Advance takes the first picture; false when neither the
    // seek nor the reopening works, and the held picture then stays.
    bool Rewind();

    // A reference to the held picture; empty when none is held or it was
    // handed over.
    ClipPicture Picture() const;

private:
    struct Impl;
    explicit ClipDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};
