#include "sources/TGASource.h"

#include "platform/Log.h"
#include "platform/Processors.h"
#include "sources/PictureFile.h"
#include "sources/PictureLoading.h"
#include "sources/PictureReaders.h"
#include "sources/Squeeze.h"
#include "sources/TargaReader.h"

#include <QFile>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

struct TTGASource::LoaderState {
    QByteArray stream;         // the whole file being decoded, reused
    DecodedPicture decoded;    // a PNG at its own size; its pixels are reused
};

namespace {

// One processor is left to the caller, whose copies of each frame run
// beside the decoding, once there are enough of them.
int DefaultLoaderThreads()
{
    const int processors = AvailableProcessors();
    return std::min(processors >= 4 ? processors - 1 : processors, int(TTGASource::kMaxLoaderThreads));
}

}   // namespace

TTGASource::TTGASource(const QString& fileName, bool squeeze, int ringSize, int loaderThreads)
    : squeeze_(squeeze)
{
    if (!SequenceFileExists(fileName)) {
        failure_ = QStringLiteral("does not exist");
        qCWarning(lcSources).noquote() << "image sequence" << fileName << "does not exist: no frames";
        return;
    }
    name_ = SequenceName::Parse(fileName);
    isPng_ = name_.Extension.toUpper() == QLatin1String(".PNG");
    frameCount_ = CountSequenceFrames(name_);

    // The sequence's size is the size LoadGraphic gives file 0: the decoded
    // picture's, squeezed; the unsqueezed placeholder's when it cannot be
    // decoded. Found without drawing the picture (no matte, no stretch, no
    // placeholder text).
    DecodedPicture first;
    QString why;
    if (ReadPictureFile(FrameFileName(0), first, &why, PictureUse::SequenceFrame)) {
        width_ = squeeze_ ? SqueezedWidth(first.bitmap.Width()) : first.bitmap.Width();
        height_ = first.bitmap.Height();
    } else {
        failure_ = QStringLiteral("its first file cannot be decoded: ") + why;
        qCWarning(lcSources).noquote() << "first file of image sequence" << fileName << "cannot be decoded:" << why;
        width_ = height_ = kPlaceholderSize;
    }

    try {
        // Current takes over file 0's memory when it has the size (fresh
        // memory is what costs most here); the entries' pictures are made by
        // the loader threads, side by side.
        // A one-file PNG sequence keeps the decode for its first entry.
        if (frameCount_ == 1 && isPng_ && failure_.isEmpty())
            onlyFile_.Swap(first.bitmap);
        ring_ = std::make_unique<FrameRing>(ringSize, width_, height_, FrameRing::EntryPictures::MadeByLoader,
                                            std::move(first.bitmap));
        done_.assign(std::size_t(ring_->Size()), 0);
    } catch (const std::bad_alloc&) {
        qCWarning(lcSources).noquote() << "image sequence" << fileName << "has no memory for its"
                                       << width_ << "x" << height_ << "pictures: no frames";
        ring_.reset();
        frameCount_ = 0;
        failure_ = QStringLiteral("needs more memory than there is for its %1 x %2 pictures").arg(width_).arg(height_);
        return;
    }

    int workers = loaderThreads > 0 ? loaderThreads : DefaultLoaderThreads();
    workers = frameCount_ == 1 ? 1 : std::clamp(workers, 1, ring_->Size());
    threads_.reserve(std::size_t(workers));
    try {
        for (int i = 0; i < workers; ++i)
            threads_.emplace_back([this] { Execute(); });
    } catch (const std::system_error& e) {
        // Fewer loaders than meant still deliver every frame; none at all
        // would leave the caller's waits without end, so the ring stops and
        // the caller gets its pictures as made.
        qCWarning(lcSources).noquote() << "image sequence" << fileName << "started" << threads_.size() << "of"
                                       << workers << "loader threads:" << e.what();
        if (threads_.empty()) {
            failure_ = QStringLiteral("gets no loader threads: ") + QString::fromLocal8Bit(e.what());
            ring_->Stop();
        }
    }
}

TTGASource::~TTGASource()
{
    if (ring_)
        ring_->Stop();
    for (std::thread& t : threads_)
        t.join();
}

QString TTGASource::FrameFileName(qint64 i) const
{
    if (frameCount_ == 1)
        return name_.FileName;
    if (frameCount_ > 1)
        i %= frameCount_;
    return name_.FileOf(i);
}

void TTGASource::Execute()
{
    FrameRing& ring = *ring_;
    const int size = ring.Size();
    LoaderState state;
    // A one-file sequence: the entry that holds the file's picture, once
    // there is one (this is then the only loader).
    int onlyEntry = -1;

    // The next ticket, once its entry is free and no other worker holds it;
    // nothing when the ring is stopped.
    const auto claim = [&]() -> std::optional<std::int64_t> {
        for (;;) {
            const std::uint64_t seen = ring.Signal().Generation();
            if (ring.Stopped())
                return std::nullopt;
            {
                const std::lock_guard lock(mutex_);
                if (nextTicket_ - published_ < size && ring.IsFree(int(nextTicket_ % size)))
                    return nextTicket_++;
            }
            ring.Signal().WaitChange(seen);
        }
    };

    while (const std::optional<std::int64_t> ticket = claim()) {
        const int entry = int(*ticket % size);
        const qint64 file = *ticket % frameCount_;
        QString why;
        bool loaded = false;
        try {
            bool unset = ring.MakeEntry(entry, FrameRing::EntryFill::Unset);
            TBitmap32& picture = ring.Entry(entry).Bitmap;
            try {
                if (onlyEntry >= 0) {
                    if (entry != onlyEntry)
                        picture = ring.Entry(onlyEntry).Bitmap;
                    loaded = true;
                } else if (!onlyFile_.Empty()) {
                    entryDecodes_.fetch_add(1, std::memory_order_relaxed);
                    PlacePng(onlyFile_, picture, unset);
                    onlyFile_ = TBitmap32();
                    loaded = true;
                } else {
                    loaded = LoadFrame(file, picture, unset, state, &why);
                }
                if (loaded && frameCount_ == 1)
                    onlyEntry = entry;
            } catch (const std::bad_alloc&) {
                why = QStringLiteral("needs more memory than there is");
            }
            if (!loaded && unset)
                picture.Clear(kOpaqueBlack);   // what the entry holds until a file fills it
        } catch (const std::bad_alloc&) {
            why = QStringLiteral("has no memory for its ring entry");
        }
        if (!loaded && *ticket < frameCount_)
            qCWarning(lcSources).noquote() << "image sequence file" << FrameFileName(file) << "cannot be used:" << why
                                           << "- its frame repeats the picture its ring entry held";

        const std::lock_guard lock(mutex_);
        done_[std::size_t(entry)] = 1;
        while (published_ < nextTicket_ && done_[std::size_t(published_ % size)]) {
            const int next = int(published_ % size);
            done_[std::size_t(next)] = 0;
            ring.Publish(next);
            ++published_;
        }
    }
}

void TTGASource::PlacePng(TBitmap32& png, TBitmap32& picture, bool unset) const
{
    if (squeeze_) {
        // Squeezed: the picture takes the squeezed size of this file.
        SqueezeInto(png, picture);
        return;
    }
    // Written from the top-left corner: the picture keeps its size, what
    // does not fit is dropped, what is not covered keeps its pixels. An
    // exact fit trades buffers instead of copying.
    if (png.Width() == picture.Width() && png.Height() == picture.Height()) {
        picture.Swap(png);
        return;
    }
    if (unset)
        picture.Clear(kOpaqueBlack);
    picture.Draw(0, 0, png);
}

bool TTGASource::LoadFrame(qint64 file, TBitmap32& picture, bool& unset, LoaderState& state, QString* why)
{
    try {
        entryDecodes_.fetch_add(1, std::memory_order_relaxed);
        // The whole file with one read, into the reused buffer.
        QFile f(FrameFileName(file));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            *why = QStringLiteral("cannot be opened: ") + f.errorString();
            return false;
        }
        const qint64 size = f.size();
        if (size > kMaxFileBytes) {
            *why = QStringLiteral("is too large (%1 bytes)").arg(size);
            return false;
        }
        state.stream.resize(size);
        const qint64 got = f.read(state.stream.data(), size);
        if (got != size) {
            *why = QStringLiteral("gave %1 of its %2 bytes").arg(got).arg(size);
            return false;
        }
        f.close();

        if (!isPng_) {
            if (unset)
                picture.Clear(kOpaqueBlack);   // a frame need not cover the picture
            unset = false;
            return ReadTGA(state.stream, picture, squeeze_, why);
        }

        // The picture loader's PNG reader (keeping tRNS transparency, as a
        // frame has no matte), straight into this loader's own picture: once
        // the sizes have settled a decode allocates nothing (a reader that
        // fails leaves only this scratch picture spoilt).
        if (!ReadPngFrame(state.stream, state.decoded, why))
            return false;
        PlacePng(state.decoded.bitmap, picture, unset);
        unset = false;
        return true;
    } catch (const std::bad_alloc&) {
        *why = QStringLiteral("needs more memory than there is");
        return false;
    } catch (const std::exception& e) {
        *why = QString::fromLocal8Bit(e.what());
        return false;
    }
}
