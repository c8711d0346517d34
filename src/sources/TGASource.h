#pragma once
// TTGASource: a numbered series of TGA or PNG files (logo0000.tga,
// logo0001.tga, ...) as a frame source. Given the name of one file of the
// series (frame 0), it works out the naming pattern, counts the series,
// takes the sequence's size from file 0 and runs a loader that reads and
// decodes the files, in file order and looping over the series, into the
// ring from which the caller takes one frame after the other (FrameRing.h).
// Files whose extension is ".png" (any case) are decoded by the picture
// loader's PNG reader (PictureReaders.h), all others as Targa frames
// (TargaReader.h). Sequence files carry their own alpha; no matte is used.
// Each file is read whole into memory with one read and decoded from there.
//
// Threads and locks:
// - The caller's thread makes the source, calls WaitFilled and GetFrame and
//   destroys it.
// - The loader is a few worker threads owned by the source, started by the
//   constructor and joined by the destructor (FrameRing::Stop first; a
//   worker then ends after the file it is on). Each has its own read buffer
//   and PNG picture. A worker claims the next ticket k (ring entry
//   k mod RingSize, file k mod FrameCount) once that entry is free and no
//   other worker holds it; the entry is then its own until it is published.
//   It makes the entry's picture when the entry is new, reads and decodes
//   the file into it and marks it done. Done entries are published strictly
//   in ticket order, so the caller receives the files in order although
//   several decode at once.
// - mutex_ guards the tickets (nextTicket_, published_, done_); it is held
//   only to claim a ticket and to publish, never during a file read or a
//   decode. Publish happens under it (to keep the order); FrameRing's signal
//   mutex is taken inside it and never the other way round.
// - Everything else (naming, counts, sizes, the ring's picture objects) is set
//   before the first worker starts and is constant afterwards.
//
// A sequence of one file is decoded once: a PNG's decode that gave the
// sequence its size becomes the first entry's picture, a Targa frame is read
// into the first entry, and every other entry takes a copy of that entry's
// picture (entries are written by the one loader alone, so it stays there;
// the caller only reads them). One loader thread serves such a sequence.
//
// Failures: a missing file 0 gives an empty source (FrameCount 0). File 0
// that cannot be decoded gives the 240 x 240 size of the placeholder picture.
// A file that cannot be read or decoded is published with the picture its
// entry already held (so frames stay in order and WaitFilled always
// returns), with one log line on the first pass over the series.

#include "sources/FrameSource.h"
#include "sources/SequenceName.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TTGASource final : public TFrameSource {
public:
    static constexpr int kMaxLoaderThreads = 8;
    static constexpr qint64 kMaxFileBytes = qint64(1) << 30;

    // ringSize below 1 becomes 1 (the system passes 8). loaderThreads 0: one
    // fewer than the processors this process may run on (all of them when
    // there are fewer than 4), at most kMaxLoaderThreads; never more than
    // the ring's size.
    TTGASource(const QString& fileName, bool squeeze, int ringSize, int loaderThreads = 0);
    ~TTGASource() override;

    const SequenceName& Name() const { return name_; }
    bool IsPNG() const { return isPng_; }
    bool Squeeze() const { return squeeze_; }
    int LoaderThreads() const { return int(threads_.size()); }

    // The name of file i; with more than one frame, i is taken modulo
    // FrameCount; with exactly one, it is the name the source was made on.
    QString FrameFileName(qint64 i) const;

    // How many times a file was decoded into a ring entry so far. Each is
    // counted before its entry is published (relaxed increments, ordered for
    // the caller by the publishing release store), so after a wait for an
    // entry the count covers every entry published up to it.
    std::int64_t EntryDecodes() const { return entryDecodes_.load(std::memory_order_relaxed); }

private:
    struct LoaderState;

    // The loop of one worker thread.
    void Execute();
    // Reads file `file` and decodes it into picture; false (*why set) when
    // it cannot be read or decoded: picture is then unchanged, or partly
    // written when a Targa frame breaks off. With unset (a new picture whose
    // pixels are not set yet) the picture is made opaque black first
    // wherever the file may not cover it; unset becomes false once every
    // pixel is set.
    bool LoadFrame(qint64 file, TBitmap32& picture, bool& unset, LoaderState& state, QString* why);
    // A decoded PNG of a file into the entry's picture, as the loader puts
    // it there (png may be spent); every pixel of picture is then set.
    void PlacePng(TBitmap32& png, TBitmap32& picture, bool unset) const;

    SequenceName name_;
    bool isPng_ = false;
    bool squeeze_ = false;
    // A one-file PNG sequence: file 0's decode that gave the size, for the
    // loader's first entry (set before the loader starts; the loader's alone
    // afterwards).
    TBitmap32 onlyFile_;
    std::atomic<std::int64_t> entryDecodes_{0};

    std::mutex mutex_;
    std::int64_t nextTicket_ = 0;   // guarded by mutex_
    std::int64_t published_ = 0;    // guarded by mutex_
    std::vector<char> done_;        // guarded by mutex_; per entry

    std::vector<std::thread> threads_;
};
