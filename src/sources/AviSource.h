#pragma once
// TAviSource (module AviUnit): a video clip (".avi", ".mov") as a frame
// source of 25 frames a second. The clip is decoded with FFmpeg, in order,
// onto the 25-fps grid: frame n is the picture shown at n x 40 ms, the last
// decoded picture whose presentation time is at or before it (ClipDecoder.h).
// The source's threads convert each one straight into the next entry of the
// ring, from which the caller takes one frame after the other (FrameRing.h).
//
// Data:
// - FrameCount: the clip's duration x 25, rounded half to even in exact
//   integer time (ClipTime.h); the duration is the video stream's own, else
//   the container's. A clip that cannot be opened, has no decoder, or is
//   shorter than 0.02 s has no frames and no threads.
// - The source steps through every grid position before the end (k x 40 ms
//   < duration; one more than FrameCount when the count rounded down) and
//   then goes back to the start of the clip, looping until the source goes.
// - Matte: a clip whose pictures carry no alpha of their own takes its
//   alpha from the matte clip beside it (clip.avi: clip.matte.avi), the
//   matte's green byte at the same place. The matte is decoded in step with
//   the clip, to the same grid positions, so frame n of both are paired by
//   position. A matte that holds fewer pictures keeps its last one; a matte
//   of another size, or one that cannot be decoded, gives alpha 255, as
//   does a clip without alpha and without a matte. A clip with alpha of its
//   own ignores its matte.
// - Squeeze: each picture is stretched to the squeezed width (Squeeze.h),
//   height unchanged; the matte is applied before the squeeze.
// - Width and Height are fixed before the threads start: the stream's size
//   (squeezed width when squeezing). A picture of another size in the
//   middle of a clip is scaled to it.
//
// Threads and locks:
// - The caller's thread makes the source (opening the clip and the matte),
//   calls WaitFilled and GetFrame and destroys it.
// - Threads of the source's own, started by the constructor and joined by
//   the destructor (after FrameRing::Stop and the stop of the job queue;
//   libavformat's reads are interrupted by the ring's stop):
//   the decoder thread owns the ClipDecoders (clip and matte) once it runs:
//   it steps both to the next grid position, claims the ring entry for it
//   and queues a job (the entry, references to the clip's and the matte's
//   pictures); one or more converter threads (ConverterThreads) each own a
//   ClipConverter for the clip and one for the matte and their work
//   pictures: a converter takes the oldest job, makes the entry's picture
//   when it is new, converts the clip's picture straight into it (the
//   matte's green as alpha, the squeeze) and marks it done. So decoding and
//   conversion overlap, and successive pictures convert side by side, each
//   converter with libswscale contexts of its own. (libswscale's own slice
//   threads are not used: in this platform's libswscale they write past
//   their band into the next one's first pixels for some formats and
//   widths, and were no faster.)
// - A clip whose codec decodes each picture into its previous one
//   (ClipDecoder::DecodesIntoPrevious, QuickTime Animation) is converted
//   before the next picture decodes, so that no reference to it is left
//   for libavcodec to copy it around: the decoder thread converts it into
//   the entry itself, right before that decode (ClipDecoder::SetBeforeReuse)
//   or after the step. Such a clip has no converter threads and queues no
//   jobs; the decoder thread publishes the entries, in order. (Converting
//   bands of its rows on converter threads beside the decoder was slower
//   than the decoder alone: the picture the decoder has just written is in
//   its own core's cache.)
// - How many converters: converterThreads when given; otherwise sized by
//   the work: one to start, and from the second picture on the measured
//   cost of a conversion against the decoder's pace (the time of a step,
//   without its waits) decides: as many as keep up with the decoder, and
//   one more. Never more than MaxConverterThreads (the processors this
//   process may use, less the decoder's, and the ring's size); the decoder
//   thread starts those it adds, none is stopped before the end.
// - jobsMutex_ guards the queue and the order (jobs_, done_, published_,
//   stopping_); it is held only to queue, take or mark a job and to
//   publish, never while decoding, converting or waiting on the ring.
//   FrameRing's signal mutex is taken inside it (Publish) and never the
//   other way round; no other lock is taken under it.
// - Done entries are published strictly in job order, which is ring order:
//   a converter that finishes job k publishes every done job from the
//   oldest unpublished one on and stops at the first that is not done. The
//   decoder thread claims entry k mod RingSize for job k only when job
//   k - RingSize has been published (so no two jobs share an entry) and the
//   entry is free (the caller has taken it); the entry's picture is then
//   the converter's that takes the job, until it is published (converted
//   before the next decode: the decoder's).
// - Frames held: the ring's entries (one of them the caller's Current), at
//   most ConverterThreads + kMaxQueuedJobs decoded pictures referenced by
//   jobs (the newest is the decoder's held picture itself), the decoder's
//   next picture, the same again for a matte, and what libavcodec's
//   threads keep; a converter has full-size work pictures only when
//   squeezing (the unsqueezed picture) or with a matte (its picture). A
//   clip converted before its next decode holds only libavcodec's one
//   picture (and its matte's pictures).
// - Everything else (names, sizes, counts, flags) is set before the threads
//   start and constant afterwards.
//
// Failures never leave a wait hanging: a picture that does not decode, a
// damaged or truncated file publishes the last good picture for the rest of
// the positions (transparent black before the first one).

#include "sources/ClipConverter.h"
#include "sources/ClipDecoder.h"
#include "sources/FrameSource.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TAviSource final : public TFrameSource {
public:
    // A day of frames: a longer claimed duration is taken as damage.
    static constexpr std::int64_t kMaxFrames = std::int64_t(kClipFramesPerSecond) * 60 * 60 * 24;

    static constexpr int kMaxConverterThreads = 8;

    // ringSize below 1 becomes 1 (the system passes 8). converterThreads 0:
    // sized by the work (above); given: that many. Either way at most
    // MaxConverterThreads(ringSize), and none for a clip converted before
    // its next decode.
    TAviSource(const QString& fileName, bool squeeze, int ringSize, int converterThreads = 0);
    // The converters a source with a ring of ringSize may start: the
    // processors this process may use (platform/Processors.h) less one for
    // the decoder, at least 1, at most the ring's size and
    // kMaxConverterThreads.
    static int MaxConverterThreads(int ringSize);
    ~TAviSource() override;

    const QString& FileName() const { return fileName_; }
    const QString& MatteName() const { return matteName_; }
    bool Squeeze() const { return squeeze_; }
    // The probe: the clip has no alpha of its own and its matte file exists.
    bool MatteWanted() const { return matteWanted_; }
    // The matte supplies the alpha: wanted, decodable and of the clip's size.
    bool MatteUsed() const { return matteUsed_; }
    // Grid positions the source takes before it starts again at 0.
    std::int64_t Positions() const { return positions_; }
    // The clip's own length and frame rate, as ClipDecoder reports them
    // (zero when the clip cannot be opened); the frames are taken from it
    // at 25 a second whatever its rate.
    ClipTime Duration() const { return duration_; }
    ClipRate SourceRate() const { return sourceRate_; }
    // The converter threads started so far (they grow while the source
    // sizes them); any thread.
    int ConverterThreads() const { return running_.load(std::memory_order_acquire); }
    // The clip is converted before each next decode (see above).
    bool ConvertsBeforeNextDecode() const { return intoPrevious_; }

private:
    // One grid position on its way from the decoder to a converter.
    struct Job {
        int entry = 0;
        ClipPicture clip;
        ClipPicture matte;
    };
    // What one converter thread owns.
    struct Converter;

    void DecodeLoop();
    void ConvertLoop();
    // The pictures into an entry's picture.
    void FillEntry(const ClipPicture& clip, const ClipPicture& matte, TBitmap32& picture, Converter& converter);
    // FillEntry into the entry, made first when new; a picture that finds
    // no memory leaves the entry as it is (logged once per thread). The
    // time FillEntry took, in ns; 0 when it did not run.
    std::int64_t ConvertInto(int entry, const ClipPicture& clip, const ClipPicture& matte, Converter& converter,
                     bool& outOfMemoryLogged);
    // Marks the entry done and publishes every done one in order.
    void Finish(int entry);
    // Decoder thread, a clip converted before its next decode: the held
    // picture into the entry being filled (from the decoder's beforeReuse,
    // or after the step).
    void ConvertHeld(const ClipPicture& clip);
    // Makes a thread's converter unless it has one; false (logged once)
    // when there is no memory for it.
    bool MakeConverter(std::unique_ptr<Converter>& converter, bool& outOfMemoryLogged);
    void NoteOutOfMemory(bool& logged) const;
    // Decoder thread: the converters the measured costs ask for, started.
    void SizeConverters();
    // Starts one more converter thread; false when it cannot be started.
    bool StartConverter();
    void StopThreads();

    QString fileName_;
    QString matteName_;
    bool squeeze_ = false;
    bool matteWanted_ = false;
    bool matteUsed_ = false;
    bool clipHasAlpha_ = false;
    int clipWidth_ = 0;    // the stream's picture size, before any squeeze
    int clipHeight_ = 0;
    std::int64_t positions_ = 0;
    ClipTime duration_{0, 1, 1};
    ClipRate sourceRate_;

    // The decoder thread's once it runs.
    std::unique_ptr<ClipDecoder> clip_;
    std::unique_ptr<ClipDecoder> matte_;

    // Jobs queued at most, besides those being converted; each holds
    // references to decoded pictures.
    static constexpr std::size_t kMaxQueuedJobs = 1;
    std::mutex jobsMutex_;
    std::condition_variable jobsChanged_;
    std::deque<Job> jobs_;              // guarded by jobsMutex_
    std::vector<char> done_;            // guarded by jobsMutex_: per entry, converted and not yet published
    std::int64_t published_ = 0;        // guarded by jobsMutex_: jobs published so far
    bool stopping_ = false;             // guarded by jobsMutex_
    // Guarded by jobsMutex_: conversions measured (a converter's first is
    // not: it makes its contexts) and their time.
    std::int64_t convertNs_ = 0;
    int converted_ = 0;

    // Set before the threads start.
    bool intoPrevious_ = false;   // converted before the next decode
    bool sized_ = false;          // the converters are sized by the work
    int converterLimit_ = 1;      // MaxConverterThreads

    // The decoder thread's.
    std::unique_ptr<Converter> decoderConverter_;
    bool decoderOutOfMemoryLogged_ = false;
    int fillEntry_ = -1;          // the entry ConvertHeld fills
    bool filled_ = false;         // ConvertHeld has filled it during this step
    int lastFilled_ = -1;         // the entry of the last position, converted before its next decode
    std::int64_t stepNs_ = 0;     // measured steps (not the first) and their time
    int steps_ = 0;
    std::int64_t heldNs_ = 0;     // time in ConvertHeld during the current step (not the decoder's pace)
    bool growing_ = false;        // sized, and more converters may still be started

    std::atomic<int> running_{0};   // converters_.size(), release store by the starting thread
    std::thread decoder_;
    std::vector<std::thread> converters_;   // the constructor's, then the decoder thread's; joined after it
};

// For each pixel of picture, its alpha := the green byte of the matte pixel
// at the same place. Both of one size; otherwise nothing is changed.
void CopyMatteAlpha(TBitmap32& picture, const TBitmap32& matte);
