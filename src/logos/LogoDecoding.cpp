/*
 * Decodes a logo file on the calling thread into a new FrameSet, or reports why the old frames
 * stay. A still is loaded at once. A clip or an image sequence is read frame by frame through its
 * source's ring, which is checked for a stop between frames. The memory needed is checked against
 * the budget before any frame is kept, which may cut the kept frames to frames 0 and the preview
 * frame, or end the decode. Whole frames after frame 0 take their pictures from a FrameMaker, made
 * ahead on helper threads; cropped frames are made one by one.
 */
#include "logos/LogoDecoding.h"

#include "logos/FrameMaker.h"
#include "platform/Log.h"
#include "platform/MemoryBudget.h"
#include "sources/AviSource.h"
#include "sources/FileNames.h"
#include "sources/PictureLoading.h"
#include "sources/SourceKind.h"
#include "sources/TGASource.h"

#include <algorithm>
#include <system_error>
#include <cmath>
#include <optional>

#include <QFileInfo>
#include <QLocale>

namespace {

std::uint64_t FrameBytes(int width, int height)
{
    // Four bytes per pixel: 1920 x 1080 gives 8,294,400.
    return std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0)) * 4;
}

// Threads that make the kept frames' pictures ahead of the decode.
constexpr int kFrameMakerThreads = 4;

QString Megabytes(std::uint64_t bytes)
{
    // Rounds to whole decimal megabytes with English digit grouping, so 2,073,600,000 bytes gives
    // "2,074".
    return QLocale(QLocale::English).toString(qulonglong(std::nearbyint(double(bytes) / 1e6)));
}

}   // namespace

QString MemoryWarning(const QString& caption, int frames, int width, int height, std::uint64_t needed,
                      std::uint64_t available)
{
    return QStringLiteral("Not enough memory for logo \"%1\": %2 frames of %3 \u00D7 %4 need %5 MB, %6 MB are available.")
        .arg(caption)
        .arg(frames)
        .arg(width)
        .arg(height)
        .arg(Megabytes(needed), Megabytes(available));
}

DecodeOutcome DecodeLogoFile(const DecodeRequest& request, const std::atomic<bool>& stop,
                             const DecodeProgress& progress)
{
    DecodeOutcome out;
    // The first progress call comes before any check, even for a missing file.
    if (progress) progress(0, 0);
    if (!QFileInfo::exists(request.fileName) || QFileInfo(request.fileName).isDir()) {
        out.result.status = LoadStatus::FileMissing;
        return out;
    }

    const SourceKind kind = SourceKindOf(request.fileName);
    if (kind == SourceKind::Still) {
        // A still skips the memory check and the source entirely, and is always one frame.
        auto picture = std::make_shared<const TBitmap32>(LoadGraphic(request.fileName, request.squeeze));
        std::vector<StoredFrame> still{request.crop ? StoredFrame::Cropped(*picture) : StoredFrame::Whole(picture)};
        out.frames = std::make_shared<const FrameSet>(std::move(still));
        out.result.frameCount = 1;
        out.previewFrame = 0;
        return out;
    }

    std::unique_ptr<TFrameSource> source;
    if (kind == SourceKind::Clip)
        source = std::make_unique<TAviSource>(request.fileName, request.squeeze, kDecodeRingSize);
    else
        source = std::make_unique<TTGASource>(request.fileName, request.squeeze, kDecodeRingSize);
    // The ring's wait serves this callback every few milliseconds: a stop
    // asked meanwhile stops the ring, and the wait returns.
    const ServeCallback serve = [&] {
        if (stop.load(std::memory_order_acquire) && source->MutableRing()) source->MutableRing()->Stop();
    };
    auto stopped = [&] {
        out.result.status = LoadStatus::Stopped;
        out.frames = nullptr;
        return out;
    };
    // A false return from WaitFilled means the ring was stopped; the outcome then has no frames.
    if (!source->WaitFilled(serve) || stop.load(std::memory_order_acquire)) return stopped();

    const int count = source->FrameCount();
    const int width = source->Width();
    const int height = source->Height();
    // The preview frame is clamped before the kept frames are chosen, so it
    // always has its pixels.
    const int preview = std::max(std::min(request.previewFrame, count - 1), 0);

    const std::uint64_t frame = FrameBytes(width, height);
    // The ring's eight frames plus one more are counted as frames the source holds.
    const std::uint64_t ring = std::uint64_t(kDecodeRingSize + 1) * frame;
    const std::uint64_t available = request.availableMemory ? request.availableMemory() : AvailableMemoryBytes();
    // The reserve is kept back, and a budget below it becomes 0.
    const std::uint64_t budget = available > kMemoryReserve ? available - kMemoryReserve : 0;
    // Without every frame, only frame 0 and the preview frame are kept, and they are one frame
    // when the preview is 0.
    const int two = std::min(count, preview == 0 ? 1 : 2);
    bool all = request.all;
    // 250 frames of 1920 x 1080 need 2,073,600,000 bytes, plus 74,649,600 for the ring; with a
    // budget of 900 MB this falls back to two frames, which need 91,238,400 bytes and fit.
    if (count > 0 && all && std::uint64_t(count) * frame + ring > budget) {
        all = false;
        out.result.memory = MemoryOutcome::FirstAndPreviewKept;
        out.warning = MemoryWarning(request.caption, count, width, height, std::uint64_t(count) * frame, budget);
    }
    if (count > 0 && !all && std::uint64_t(two) * frame + ring > budget) {
        out.result.memory = MemoryOutcome::OldFramesLeft;
        out.result.status = LoadStatus::OldKept;
        // The warning names the frames that were asked for: every frame, or just the two.
        out.warning = MemoryWarning(request.caption, request.all ? count : two, width, height,
                                    std::uint64_t(request.all ? count : two) * frame, budget);
    }
    if (!out.warning.isEmpty()) qCWarning(lcLogos).noquote() << out.warning;
    if (out.result.status == LoadStatus::OldKept) return out;

    // Frames are stored cropped to their non-zero pixels when frame 0 shows
    // that it pays (a corner logo); otherwise whole, in pictures made ahead
    // by the FrameMaker.
    std::vector<StoredFrame> frames(std::size_t(std::max(count, 0)));
    int made = 0;
    try {
        std::optional<FrameMaker> maker;
        bool crop = request.crop;
        for (int i = 0; i < count; ++i) {
            if (progress) progress(i, count);
            // Every frame is pulled from the source, kept or not, because the source gives its
            // frames in order.
            source->GetFrame(nullptr);
            if (all || i == 0 || i == preview) {
                const TBitmap32& current = source->Current();
                if (i == 0) {
                    frames[0] = crop ? StoredFrame::Cropped(current)
                                     : StoredFrame::Whole(std::make_shared<const TBitmap32>(current));
                    // Cropping goes on only if frame 0's cropped picture is at most half a frame;
                    // a frame 0 without a picture also turns it off. Frame 0 is already stored, so
                    // the maker makes one picture fewer than the frames kept.
                    crop = crop && frames[0].picture && frames[0].picture->ByteSize() * 2 <= frame;
                    if (!crop) maker.emplace((all ? count : two) - 1, width, height, kFrameMakerThreads);
                } else if (crop) {
                    frames[std::size_t(i)] = StoredFrame::Cropped(current);
                } else {
                    // Pictures are taken in the order of the kept frames after frame 0, so made
                    // counts 0, 1, 2 and so on, whatever the frame indexes are. A null picture is
                    // handled as a failed allocation.
                    std::shared_ptr<TBitmap32> picture = maker->Take(made++);
                    if (!picture) throw std::bad_alloc();
                    // Trades the made picture for the frame's pixels: no copy.
                    if (!source->TakeCurrent(*picture)) {
                        // When the sizes differ, Draw leaves part of the picture unwritten, so
                        // that part is first set to what a new picture holds.
                        if (current.Width() != picture->Width() || current.Height() != picture->Height())
                            picture->Clear(kOpaqueBlack);   // what a new picture holds
                        picture->Draw(0, 0, current);
                    }
                    frames[std::size_t(i)] = StoredFrame::Whole(std::move(picture));
                }
            }
            // No wait follows the last frame, since nothing more is read.
            if (i + 1 < count && (!source->WaitFilled(serve) || stop.load(std::memory_order_acquire)))
                return stopped();
        }
    } catch (const std::bad_alloc&) {
        // Leaving the try block has already destroyed the maker, which joins its threads.
        out.result.memory = MemoryOutcome::OldFramesLeft;
        out.result.status = LoadStatus::OldKept;
        out.warning = MemoryWarning(request.caption, count, width, height, std::uint64_t(count) * frame, budget);
        qCWarning(lcLogos).noquote() << out.warning << "(an allocation failed)";
        return out;
    } catch (const std::system_error& e) {
        // No thread could be started for the pictures: the old frames stay.
        out.result.memory = MemoryOutcome::OldFramesLeft;
        out.result.status = LoadStatus::OldKept;
        qCWarning(lcLogos).noquote() << "logo" << request.caption << "not decoded:" << e.what();
        return out;
    }
    // The source and its ring are released before the set is built.
    source.reset();
    out.frames = std::make_shared<const FrameSet>(std::move(frames));
    out.result.frameCount = count;
    out.previewFrame = preview;
    return out;
}
