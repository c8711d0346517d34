// The logo button's frames: decoding on the decode worker, the frames kept,
// the queue of requests during a decode, Destroy during a decode, the memory
// check, releasing and clearing, and the preview's pixels. Real sequences
// and stills on disk, real layers, offscreen widgets.

#include "link/OutputLink.h"
#include "logos/DecodeWorker.h"
#include "logos/LogoFrame.h"
#include "support/AllocationGuard.h"
#include "support/LogoRig.h"
#include "support/PictureFixtures.h"
#include "sources/SourceKind.h"
#include "support/WidgetTests.h"
#include "platform/DesignFont.h"
#include "platform/MemoryBudget.h"
#include "sources/PictureLoading.h"
#include "support/TempRegistry.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QProgressBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Each test gets its own temporary registry, layer rig, parent widget and scratch directory.
// Members are built in declaration order and destroyed in reverse, so dir_ goes first and
// registry_ last. Buttons are held by the tests themselves and die at the end of each test body,
// before any of these members.
class LogoFrames : public testing::Test {
protected:
    TempRegistry registry_;
    LayerRig layers_;
    QWidget owner_;
    QTemporaryDir dir_;

    // Builds a button parented to owner_ on the layer at the given index of MemoryLayers(). The
    // index is cast to size_t, so it must be a valid non-negative index. The caption is always
    // "Logo1", and the file name is set but nothing is decoded yet.
    std::unique_ptr<TLogoFrame> MakeButton(const QString& file, int layer = 0)
    {
        auto button = std::make_unique<TLogoFrame>(&owner_, MemoryLayers()[std::size_t(layer)].get());
        button->SetCaption(QStringLiteral("Logo1"));
        button->SetFileName(file);
        return button;
    }

    // Starts a decode and checks that the button reports Decoding as soon as LoadFrames returns.
    // It then pumps events until the callback has filled the local optional, and checks that the
    // state is back to Idle. The lambda writes into a local by reference, so the wait must finish
    // before the function returns. If the wait times out, a default LoadResult comes back and the
    // failed expectation explains why.
    LoadResult Decode(TLogoFrame& button, bool all, QProgressBar* bar = nullptr)
    {
        std::optional<LoadResult> result;
        button.LoadFrames(bar, all, [&](const LoadResult& r) { result = r; });
        EXPECT_EQ(button.DecodeState(), TLogoFrame::State::Decoding);
        EXPECT_TRUE(RunEventsUntil([&] { return result.has_value(); }));
        EXPECT_EQ(button.DecodeState(), TLogoFrame::State::Idle);
        return result.value_or(LoadResult{});
    }

    // Writes a numbered sequence of count frames into dir_ with WriteSequence. It returns the path
    // that WriteSequence gives, which the tests use as the button's file name.
    QString Sequence(int count, int width = 16, int height = 9, const QString& name = QStringLiteral("seq"))
    {
        return WriteSequence(dir_.path(), name, count, width, height);
    }

    // Writes one BMP of a single colour. A failed save is reported, but the path is still
    // returned, so the test goes on and fails later.
    QString Still(const QString& name, int width, int height, QRgb colour)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(image.save(path, "BMP"));
        return path;
    }
};

// Only the last path component's extension counts, and its case is ignored. In "/a.png/clip.avi"
// the directory's ".png" does not make it a sequence, and "/a.tga/noext" has no extension of its
// own, so it is a still. Here png and tga are sequences, mov and avi are clips, and jpg, bmp and
// no extension are stills.
TEST(SourceKind, ChosenByTheExtensionWithoutRegardToCase)
{
    struct Case { const char* name; SourceKind kind; };
    const Case cases[] = {
        {"logo.PNG", SourceKind::Sequence}, {"Logo.Tga", SourceKind::Sequence}, {"clip.MOV", SourceKind::Clip},
        {"/a.png/clip.avi", SourceKind::Clip}, {"logo.jpg", SourceKind::Still}, {"logo.bmp", SourceKind::Still},
        {"/a.tga/noext", SourceKind::Still},
    };
    // Streaming the name into the failure message shows which row failed.
    for (const Case& c : cases) EXPECT_EQ(SourceKindOf(QString::fromLatin1(c.name)), c.kind) << c.name;
}

TEST_F(LogoFrames, WhichFramesKeepTheirPixels)
{
    // Each row gives all, the preview asked for, the frames expected to keep pixels, and the
    // preview after clamping. When all is false, only frame 0 and the preview are kept. A preview
    // of 40 in 30 frames becomes 29, so {0, 29} are kept. A preview of -1 becomes 0, and 0 is
    // listed once, not twice.
    struct Case { bool all; int preview; std::vector<int> kept; int previewAfter; };
    const Case cases[] = {
        {true, 5, {}, 5},          // every frame (filled in below)
        {false, 5, {0, 5}, 5},
        {false, 40, {0, 29}, 29},  // clamped first, then kept
        {false, -1, {0}, 0},
        {false, 0, {0}, 0},
    };
    // Thirty frames of 16 × 9.
    const QString file = Sequence(30);
    // One bar is shared across rows, so each row also checks that the decode hides the bar and
    // puts it back to 0.
    QProgressBar bar;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "all " << c.all << " preview " << c.preview);
        // A fresh button per row keeps one row's kept set from leaking into the next.
        auto button = MakeButton(file);
        button->SetPreviewFrame(c.preview);
        const LoadResult result = Decode(*button, c.all, &bar);
        EXPECT_EQ(result.status, LoadStatus::Decoded);
        EXPECT_EQ(result.memory, MemoryOutcome::AllKept);
        EXPECT_EQ(result.frameCount, 30);
        EXPECT_EQ(button->FrameCount(), 30);
        // For the all row the table lists nothing, so here the list becomes 0 through 29.
        std::vector<int> kept = c.kept;
        if (c.all)
            for (int i = 0; i < 30; ++i) kept.push_back(i);
        ASSERT_EQ(button->Frames()->Kept(), kept);
        EXPECT_EQ(button->PreviewFrame(), c.previewAfter);
        // Every kept frame must still hold its own marker pixel, not the pixels of another frame.
        for (int i : kept) EXPECT_EQ(button->Frames()->PixelAt(i, 0, 0), FrameMark(i)) << i;
        // Frame 3 is never the preview in these rows (5, 29 or 0). So a frame that was not kept
        // reports width 0, while a kept one reports its full 16.
        EXPECT_EQ(button->Frames()->Width(3), c.all ? 16 : 0);
        // The preview shows the preview frame.
        EXPECT_EQ(button->Image32()->Composite().PixelAt(45, 40), FrameMark(c.previewAfter));
        EXPECT_TRUE(bar.isHidden());
        EXPECT_EQ(bar.value(), 0);
    }
}

TEST_F(LogoFrames, StillsMissingFilesAndEmptySources)
{
    auto button = MakeButton(Sequence(4));
    button->SetPreviewFrame(2);
    Decode(*button, true);
    // Holds the four-frame set, so the test can compare pointers and see that the set outlives
    // later decodes.
    const auto before = button->Frames();

    // A missing file leaves the frames as they were.
    button->SetFileName(dir_.filePath(QStringLiteral("gone.png")));
    // A missing file still ends the decode with a result. It reports FileMissing, keeps the old
    // count of 4, and publishes no new set: the pointer is the very same one.
    const LoadResult missing = Decode(*button, true);
    EXPECT_EQ(missing.status, LoadStatus::FileMissing);
    EXPECT_EQ(missing.frameCount, 4);
    EXPECT_EQ(button->Frames(), before);

    // A still: one frame, preview 0, whatever all says.
    button->SetFileName(Still(QStringLiteral("logo.bmp"), 30, 20, 0xFF00FF00));
    // The decode asks for the preview frames only, yet the still still gives exactly one frame
    // with its own size and colour.
    EXPECT_EQ(Decode(*button, false).frameCount, 1);
    EXPECT_EQ(button->PreviewFrame(), 0);
    EXPECT_EQ(button->Frames()->Width(0), 30);
    EXPECT_EQ(button->Frames()->PixelAt(0, 0, 0), 0xFF00FF00);
    EXPECT_EQ(before->Count(), 4);   // the old set is whole for whoever still holds it

    // A still that cannot be read gives the placeholder.
    const QString broken = dir_.filePath(QStringLiteral("broken.jpg"));
    {
        // Plain text saved under a .jpg name, so the still decoder is handed bytes it cannot read.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    button->SetFileName(broken);
    EXPECT_EQ(Decode(*button, true).frameCount, 1);
    // The unreadable still gives one placeholder frame of kPlaceholderSize width rather than zero
    // frames.
    EXPECT_EQ(button->Frames()->Width(0), kPlaceholderSize);

    // A sequence file that does not decode at all: the source's own rules.
    // A source without frames: count 0, preview 0, silver.
    const QString avi = dir_.filePath(QStringLiteral("empty.avi"));
    {
        // Only four bytes under a .avi name, so it is taken as a clip that yields no frames.
        QFile f(avi);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }
    button->SetFileName(avi);
    // The preview is set to 7 first, to show that a source with no frames resets it to 0.
    button->SetPreviewFrame(7);
    EXPECT_EQ(Decode(*button, true).frameCount, 0);
    EXPECT_EQ(button->FrameCount(), 0);
    EXPECT_EQ(button->PreviewFrame(), 0);
    // With no frames, the plain bitmap (not the composite) is silver in the middle.
    EXPECT_EQ(button->Image32()->Bitmap().PixelAt(50, 50), TLogoFrame::kSilver);
}

TEST_F(LogoFrames, ReleaseAndClearPublishNewSets)
{
    auto button = MakeButton(Sequence(10));
    button->SetPreviewFrame(4);
    Decode(*button, true);
    // The count is 10, the preview is 4, and all ten frames are kept before the release.
    const std::shared_ptr<const FrameSet> playing = button->Frames();   // as a play holds it
    // The release publishes a new set that keeps only frame 0 and the preview. The frame count
    // stays 10.
    button->ReleaseFrames();
    EXPECT_EQ(button->FrameCount(), 10);
    EXPECT_EQ(button->Frames()->Kept(), (std::vector<int>{0, 4}));
    // Two frames of 16 × 9 at 4 bytes a pixel: 2 × 576 = 1152 bytes.
    EXPECT_EQ(button->Frames()->HeldBytes(), 2u * 16 * 9 * 4);
    // The set taken before the release is untouched: it still keeps all ten frames and their
    // pixels.
    EXPECT_EQ(playing->Kept().size(), 10u);
    EXPECT_EQ(playing->PixelAt(7, 0, 0), FrameMark(7));
    EXPECT_EQ(button->Frames()->Stored(4), playing->Stored(4));   // shared, not copied

    // Clearing publishes an empty set, but the holder of the old set still sees ten frames.
    button->ClearFrames();
    EXPECT_EQ(button->FrameCount(), 0);
    EXPECT_EQ(playing->Count(), 10);
}

TEST_F(LogoFrames, RequestsDuringADecodeRunInOrderAfterIt)
{
    // Frames of 64 × 36 with preview 3. The larger frames give the worker more to do while the
    // requests below are made.
    auto button = MakeButton(Sequence(12, 64, 36));
    button->SetPreviewFrame(3);
    std::vector<std::string> events;
    // The first decode keeps all frames. The three calls that follow happen while it is still
    // Decoding.
    button->LoadFrames(nullptr, true, [&](const LoadResult& r) { events.push_back("load1:" + std::to_string(r.frameCount)); });
    // The button stays Decoding until its end has been delivered here, so
    // these are queued whatever the worker has done meanwhile.
    button->ReleaseFrames();
    // The second decode keeps only frames 0 and 3. Its callback reads the set at delivery, so 2
    // kept out of 12 shows that the release queued before it has already run.
    button->LoadFrames(nullptr, false, [&](const LoadResult& r) {
        events.push_back("load2:" + std::to_string(button->Frames()->Kept().size()) + "/" + std::to_string(r.frameCount));
    });
    // The clear is queued between the second and third decode, so the third starts from an empty
    // set and keeps all 12 again.
    button->ClearFrames();
    button->LoadFrames(nullptr, true, [&](const LoadResult& r) {
        events.push_back("load3:" + std::to_string(button->Frames()->Kept().size()) + "/" + std::to_string(r.frameCount));
    });
    button->ReleaseFrames();
    // Nothing has been applied yet. The button was made without frames, and every queued request
    // waits for the first decode's end.
    EXPECT_EQ(button->FrameCount(), 0);
    ASSERT_TRUE(RunEventsUntil([&] { return events.size() == 3; }));
    // The results arrive in the order the requests were made, each seeing the effect of the ones
    // before it.
    EXPECT_EQ(events, (std::vector<std::string>{"load1:12", "load2:2/12", "load3:12/12"}));
    EXPECT_EQ(button->DecodeState(), TLogoFrame::State::Idle);
    // The last release ran after the last decode.
    EXPECT_EQ(button->Frames()->Kept(), (std::vector<int>{0, 3}));
}

TEST_F(LogoFrames, DestroyDuringADecodeStopsItAndDropsTheQueue)
{
    // Forty frames of 320 × 180, large enough that the decode is still running when the button is
    // destroyed.
    const QString file = Sequence(40, 320, 180);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<LoadStatus> statuses;
        // The memory probe runs on the worker between opening the source and
        // taking the frames: it tells where the decode is.
        std::atomic<bool> reached{false}, go{false};
        {
            auto button = MakeButton(file);
            // The probe marks that the worker has reached it, then blocks until go is set or
            // WaitFor gives up after 100. It returns kUnlimitedMemory, so the memory check never
            // limits the decode.
            button->MemoryProbe = [&] {
                reached.store(true, std::memory_order_release);
                WaitFor([&] { return go.load(std::memory_order_acquire); }, 100);
                return kUnlimitedMemory;
            };
            // Two decodes are asked for: the second waits in the button's queue behind the first.
            button->LoadFrames(nullptr, true, [&](const LoadResult& r) { statuses.push_back(r.status); });
            button->LoadFrames(nullptr, true, [&](const LoadResult& r) { statuses.push_back(r.status); });
            // Round 0: gone at once; 1: gone while the source is open;
            // 2: gone while the frames are being taken.
            if (round > 0) {
                // Rounds 1 and 2 wait until the worker is inside the probe before the button goes
                // out of scope.
                ASSERT_TRUE(WaitFor([&] { return reached.load(std::memory_order_acquire); }));
            }
            // Only round 2 lets the probe return, so the worker goes on to taking frames while the
            // button is destroyed. In round 1 the probe stays blocked.
            if (round == 2) go.store(true, std::memory_order_release);
        }
        // Both callbacks were already called during the destructor. The running decode ends
        // Stopped, or Dropped if the worker had not begun it, and the queued one is always
        // Dropped.
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_TRUE(statuses[0] == LoadStatus::Stopped || statuses[0] == LoadStatus::Dropped);
        EXPECT_EQ(statuses[1], LoadStatus::Dropped);
        // Nothing of the gone button is delivered afterwards.
        QCoreApplication::processEvents();
        EXPECT_EQ(statuses.size(), 2u);
        // No task of the gone button is left on the shared worker.
        EXPECT_EQ(DecodeWorker::Shared().Pending(), 0);
    }
}

TEST_F(LogoFrames, StartUpDecodesQueueBehindAskedOnes)
{
    // A private worker, so the shared one's queue plays no part in the ordering checked here.
    DecodeWorker worker;
    std::mutex m;
    std::vector<int> order;
    std::atomic<bool> release{false};
    // The first task holds the worker's thread until release is set, so every later submission
    // waits in the queue.
    worker.Submit([&](const std::atomic<bool>&) { while (!release.load(std::memory_order_acquire)) SleepMs(1); },
                  DecodeWorker::Priority::StartUp);
    // Two StartUp tasks, submitted before the Asked ones.
    for (int i : {1, 2})
        worker.Submit([&, i](const std::atomic<bool>&) { std::lock_guard l(m); order.push_back(i); },
                      DecodeWorker::Priority::StartUp);
    // Two Asked tasks, submitted later, which must still run first.
    for (int i : {3, 4})
        worker.Submit([&, i](const std::atomic<bool>&) { std::lock_guard l(m); order.push_back(i); },
                      DecodeWorker::Priority::Asked);
    // Cancelling a task that has not begun removes it, so 9 never shows up in order.
    const auto dropped = worker.Submit([&](const std::atomic<bool>&) { std::lock_guard l(m); order.push_back(9); },
                                       DecodeWorker::Priority::StartUp);
    EXPECT_EQ(worker.Cancel(dropped), DecodeWorker::CancelResult::Dropped);
    release.store(true, std::memory_order_release);
    ASSERT_TRUE(WaitFor([&] { return worker.Pending() == 0; }));
    // Asked tasks run ahead of StartUp ones, and within each priority they run in submission
    // order.
    EXPECT_EQ(order, (std::vector<int>{3, 4, 1, 2}));

    // A running task is told to stop and waited for.
    std::atomic<bool> running{false};
    // This task only ends when its stop flag is raised.
    const auto ticket = worker.Submit(
        [&](const std::atomic<bool>& stop) {
            running.store(true, std::memory_order_release);
            while (!stop.load(std::memory_order_acquire)) SleepMs(1);
        },
        DecodeWorker::Priority::Asked);
    ASSERT_TRUE(WaitFor([&] { return running.load(std::memory_order_acquire); }));
    // Cancel raises the stop flag and returns only after the task has ended, which is why Pending
    // is already 0 on the next line.
    EXPECT_EQ(worker.Cancel(ticket), DecodeWorker::CancelResult::Stopped);
    EXPECT_EQ(worker.Pending(), 0);
    // A second cancel of the same ticket finds nothing queued or running and reports Finished.
    EXPECT_EQ(worker.Cancel(ticket), DecodeWorker::CancelResult::Finished);
}

TEST_F(LogoFrames, NotEnoughMemoryKeepsTwoFramesOrTheOldOnes)
{
    constexpr int kW = 64, kH = 36, kCount = 20;
    // One frame is 64 × 36 × 4 = 9216 bytes, and the ring is nine frames, 82,944 bytes. All 20
    // frames then need kMemoryReserve + 82,944 + 184,320.
    constexpr std::uint64_t kFrame = kW * kH * 4, kRing = 9 * kFrame;
    const QString file = Sequence(kCount, kW, kH);
    auto button = MakeButton(file);
    button->SetCaption(QStringLiteral("Logo3"));
    button->SetPreviewFrame(6);
    QStringList warnings;
    button->OnWarning = [&](const QString& text) { warnings << text; };

    // Exactly the amount needed counts as enough: every frame is kept and no warning is given.
    button->MemoryProbe = [] { return kMemoryReserve + kRing + kFrame * kCount; };   // just enough
    EXPECT_EQ(Decode(*button, true).memory, MemoryOutcome::AllKept);
    EXPECT_TRUE(warnings.isEmpty());

    // One byte short of keeping all 20: only frame 0 and preview 6 are kept, and one warning is
    // sent.
    button->MemoryProbe = [] { return kMemoryReserve + kRing + kFrame * kCount - 1; };
    LoadResult r = Decode(*button, true);
    EXPECT_EQ(r.status, LoadStatus::Decoded);
    EXPECT_EQ(r.memory, MemoryOutcome::FirstAndPreviewKept);
    EXPECT_EQ(button->Frames()->Kept(), (std::vector<int>{0, 6}));
    ASSERT_EQ(warnings.size(), 1);
    // The warning names the caption, the frame count and the frame size. Only its start is
    // checked, since the figures after "need" follow from the probe.
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Not enough memory for logo \"Logo3\": 20 frames of 64 \u00D7 36 need")));

    const auto held = button->Frames();
    // The reserve, the ring and one frame leave no room for the two frames a partial keep needs.
    // The decode ends OldKept, the same set stays published, and a second warning is sent.
    button->MemoryProbe = [] { return kMemoryReserve + kRing + kFrame; };   // one frame short of two
    r = Decode(*button, true);
    EXPECT_EQ(r.status, LoadStatus::OldKept);
    EXPECT_EQ(r.memory, MemoryOutcome::OldFramesLeft);
    EXPECT_EQ(button->Frames(), held);
    EXPECT_EQ(warnings.size(), 2);

    // 250 × 1920 × 1080 × 4 = 2,073,600,000 bytes is shown as "2,074 MB", and 900,000,000 as "900
    // MB". So a MB here is 1,000,000 bytes, rounded to the nearest whole number with a thousands
    // comma.
    EXPECT_EQ(MemoryWarning(QStringLiteral("Logo3"), 250, 1920, 1080, 250ull * 1920 * 1080 * 4, 900000000),
              QStringLiteral("Not enough memory for logo \"Logo3\": 250 frames of 1920 \u00D7 1080 need 2,074 MB, "
                             "900 MB are available."));
}

TEST_F(LogoFrames, AFailedAllocationEndsTheDecodeAndKeepsTheOldFrames)
{
    // Each of the first picture-sized allocations of a decode fails in turn:
    // the file's probe, the source's picture, the ring's, the kept frames'.
    // Whichever it is, the decode ends, the button hears it, and the frames
    // are a whole new set or the old one.
    auto button = MakeButton(Sequence(3, 640, 360));
    // A first, unguarded decode, so that there are old frames for a failed decode to leave in
    // place.
    Decode(*button, true);
    std::vector<int> oldKept;
    // Each round fails a different picture-sized allocation. Rounds past the decode's own
    // allocations fail nothing and simply decode.
    for (int failAt = 1; failAt <= 24; ++failAt) {
        SCOPED_TRACE(failAt);
        const auto held = button->Frames();
        LoadResult r;
        {
            // The guard covers only the decode, so the checks after it run with normal
            // allocations.
            allocation_guard::Armed guard(640 * 360 * 4, failAt);
            r = Decode(*button, true);
        }
        // Either the old set is still the same pointer, or a complete new set of three frames is
        // in place; nothing in between is accepted.
        if (r.status == LoadStatus::OldKept) {
            oldKept.push_back(failAt);
            EXPECT_EQ(button->Frames(), held);
        } else {
            EXPECT_EQ(r.status, LoadStatus::Decoded);
            EXPECT_EQ(button->FrameCount(), 3);
        }
    }
    // At least one of the rounds must have hit an allocation the decode makes.
    EXPECT_FALSE(oldKept.empty());
    // After all the failures, the button still decodes normally.
    EXPECT_EQ(Decode(*button, true).status, LoadStatus::Decoded);
}

// A corner logo: transparent frames with a small picture near one corner,
// and a frame that is all 0.
TEST_F(LogoFrames, CroppedFramesGiveTheSameBytesAsWholeOnes)
{
    // Four frames of 480 × 270 on a transparent ground.
    constexpr int kW = 480, kH = 270;
    for (int i = 0; i < 4; ++i) {
        QImage image(kW, kH, QImage::Format_ARGB32);
        image.fill(0);
        // Frames 0, 1 and 3 get a patterned patch from x = 380 − i to 469 and y = 20 to 59 + i,
        // with varying alpha. Frame 2 stays all zero.
        if (i != 2)
            for (int y = 20; y < 60 + i; ++y)
                for (int x = 380 - i; x < 470; ++x)
                    image.setPixel(x, y, qRgba(x & 255, y * 3 & 255, (x ^ y) & 255, (x + y + i * 40) & 255));
        if (i == 3) image.setPixel(0, kH - 1, 0x00000001);   // one stray colour without alpha
        // The index is padded to four digits, so the files are named corner0000.png to
        // corner0003.png and form a sequence.
        ASSERT_TRUE(image.save(dir_.filePath(QStringLiteral("corner%1.png").arg(i, 4, 10, QLatin1Char('0')))));
    }
    // The first decode uses the request's default crop setting, which the checks below show crops.
    // The second turns it off.
    DecodeRequest request;
    request.fileName = dir_.filePath(QStringLiteral("corner0000.png"));
    std::atomic<bool> stop{false};
    // The stop flag is never raised, so both decodes run to the end.
    const DecodeOutcome cropped = DecodeLogoFile(request, stop, {});
    request.crop = false;
    const DecodeOutcome whole = DecodeLogoFile(request, stop, {});
    ASSERT_TRUE(cropped.frames && whole.frames);
    ASSERT_EQ(cropped.frames->Count(), 4);
    EXPECT_TRUE(cropped.frames->Cropped(0));
    EXPECT_FALSE(whole.frames->Cropped(0));
    // Frame 0's patch starts at (380, 20), so its box starts there too.
    EXPECT_EQ(cropped.frames->Box(0).left, 380);
    EXPECT_EQ(cropped.frames->Box(0).top, 20);
    EXPECT_EQ(cropped.frames->Box(2).Width(), 0);     // all 0
    EXPECT_EQ(cropped.frames->Box(3).left, 0);         // the stray pixel counts
    EXPECT_FALSE(cropped.frames->Cropped(3));           // cropping would not pay
    // Storing only the boxes takes less than a third of the bytes of whole frames.
    EXPECT_LT(cropped.frames->HeldBytes() * 3, whole.frames->HeldBytes());

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Cropped frames still report the full picture size.
        EXPECT_EQ(cropped.frames->Width(i), kW);
        EXPECT_EQ(cropped.frames->Height(i), kH);
        EXPECT_EQ(cropped.frames->IsEmptyFrame(i), whole.frames->IsEmptyFrame(i));
        // Copies and blends at places inside, across the edges and outside
        // of a working picture that holds something already.
        for (auto [x, y] : {std::pair{0, 0}, std::pair{-400, 30}, std::pair{200, -10}, std::pair{700, 500}}) {
            // Four copies of the same patterned 640 × 360 picture, so the cropped and whole
            // results are compared against identical targets.
            TBitmap32 a = fixtures::Pattern(640, 360), b = a, c = a, d = a;
            cropped.frames->CopyTo(a, x, y, i);
            whole.frames->CopyTo(b, x, y, i);
            cropped.frames->BlendTo(c, x, y, i);
            whole.frames->BlendTo(d, x, y, i);
            // Byte-for-byte equality covers every pixel, including those outside the frame that
            // must be left alone.
            ASSERT_EQ(std::memcmp(a.Bits(), b.Bits(), a.ByteSize()), 0) << x << "," << y;
            ASSERT_EQ(std::memcmp(c.Bits(), d.Bits(), c.ByteSize()), 0) << x << "," << y;
        }
        // The 91 × 81 preview size, with the rectangle a 16:9 picture fills in it.
        TBitmap32 p(91, 81), q(91, 81);
        p.Clear(0);
        q.Clear(0);
        cropped.frames->StretchTo(p, {0, 15, 91, 66}, i);
        whole.frames->StretchTo(q, {0, 15, 91, 66}, i);
        EXPECT_EQ(std::memcmp(p.Bits(), q.Bits(), p.ByteSize()), 0);
    }
}

// The bounding box of the pixels that show the frame's colour.
Rect32 Shown(const TBitmap32& picture, Pixel32 colour)
{
    // The box starts inverted: left = width, top = height, right and bottom = 0. With no matching
    // pixel it stays so, and right stays 0. Right and bottom are one past the last matching pixel.
    Rect32 box{picture.Width(), picture.Height(), 0, 0};
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            if (picture.PixelAt(x, y) == colour) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

TEST_F(LogoFrames, ThePreviewIsScaledToFitAndCentred)
{
    struct Case { int w, h; Rect32 shown; };
    // A picture is scaled to fit the 91 × 81 box, keeping its ratio, and centred. 1920 × 1080
    // gives 91 × 51, rows 15 to 66. 720 × 576 gives 91 × 73, rows 4 to 77. 506 × 576 gives 71 ×
    // 81, columns 10 to 81. A 60 × 40 picture is not enlarged: it is centred at 15 to 75 and 20 to
    // 60.
    const Case cases[] = {
        {1920, 1080, {0, 15, 91, 66}},
        {720, 576, {0, 4, 91, 77}},
        {506, 576, {10, 0, 81, 81}},
        {60, 40, {15, 20, 75, 60}},
    };
    constexpr Pixel32 kGreen = 0xFF00C000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        auto button = MakeButton(Still(QStringLiteral("p%1.bmp").arg(c.w), c.w, c.h, kGreen));
        // An empty caption keeps the caption box at its smallest.
        button->SetCaption(QString());
        Decode(*button, true);
        const TBitmap32 shown = button->Image32()->Composite();
        const Rect32 box = Shown(shown, kGreen);
        EXPECT_EQ(box.left, c.shown.left);
        EXPECT_EQ(box.top, c.shown.top);
        EXPECT_EQ(box.right, c.shown.right);
        EXPECT_EQ(box.bottom, c.shown.bottom);
        // Outside the picture the black of the control shows through.
        if (c.shown.top > 0) {
            // Column 45 lies inside the shown box in every row of the table.
            EXPECT_EQ(shown.PixelAt(45, c.shown.top - 1), kOpaqueBlack);
        }
        if (c.shown.left > 0) {
            EXPECT_EQ(shown.PixelAt(c.shown.left - 1, 40), kOpaqueBlack);
        }
    }
}

TEST_F(LogoFrames, TheCaptionBox)
{
    // No file, so there are no frames, and DrawButton paints only the silver ground and the
    // caption box.
    auto button = MakeButton(QString());
    button->DrawButton();
    const TBitmap32& picture = button->Image32()->Bitmap();
    // The check ties the design font at 12 to the pixel font at 16, the ratio of 96 to 72.
    const int textHeight = QFontMetrics(DesignFont(QStringLiteral("Liberation Sans"), 12, true)).height();
    EXPECT_EQ(textHeight, QFontMetrics(PixelFont(QStringLiteral("Liberation Sans"), 16, true)).height());
    // Scans row 1 from x = 1 while the pixel is the caption's black or red. It returns the first x
    // past the box, or the width if the box reaches the edge.
    auto boxRight = [&] {
        int x = 1;
        while (x < picture.Width() && (picture.PixelAt(x, 1) == TLogoFrame::kCaptionBlack ||
                                       picture.PixelAt(x, 1) == TLogoFrame::kCaptionRed))
            ++x;
        return x;
    };
    // "Logo1": a black box from (1, 1), as high as the text + 2, yellow text in it.
    EXPECT_EQ(picture.PixelAt(0, 0), TLogoFrame::kSilver);
    EXPECT_EQ(picture.PixelAt(1, 1), TLogoFrame::kCaptionBlack);
    EXPECT_EQ(picture.PixelAt(1, textHeight + 1), TLogoFrame::kCaptionBlack);
    EXPECT_EQ(picture.PixelAt(1, textHeight + 2), TLogoFrame::kSilver);
    const int logo1 = boxRight();
    EXPECT_GT(logo1, 30);
    EXPECT_LT(logo1, 70);
    EXPECT_NE(Shown(picture, TLogoFrame::kCaptionText).right, 0);   // some fully yellow text pixels

    // Going on air redraws the box red at the same width. picture is a reference, so it sees the
    // redraw.
    button->SetOnAir(true);
    EXPECT_EQ(picture.PixelAt(1, 1), TLogoFrame::kCaptionRed);
    EXPECT_EQ(boxRight(), logo1);
    button->SetOnAir(false);
    EXPECT_EQ(picture.PixelAt(1, 1), TLogoFrame::kCaptionBlack);

    // Too wide: shortened from its end until it fits the 91 pixels.
    button->SetCaption(QStringLiteral("A very long caption indeed"));
    const int shortened = boxRight();
    // The box starts at x = 1, so fitting 91 pixels puts its end no further than x = 93.
    EXPECT_LE(shortened, 93);
    EXPECT_GT(shortened, 80);

    // Empty: a box 1 pixel wide at x = 1.
    button->SetCaption(QString());
    EXPECT_EQ(picture.PixelAt(1, 1), TLogoFrame::kCaptionBlack);
    EXPECT_EQ(picture.PixelAt(2, 1), TLogoFrame::kSilver);
    EXPECT_EQ(picture.PixelAt(0, 1), TLogoFrame::kSilver);
}

TEST(IsEmptyBitmap, OnlyAllZeroOrNoPixels)
{
    // A default-constructed bitmap has no pixels and counts as empty.
    TBitmap32 none;
    EXPECT_TRUE(IsEmptyBitmap(none));
    TBitmap32 zero(3, 3);
    zero.Clear(0);
    EXPECT_TRUE(IsEmptyBitmap(zero));
    // Any single set bit makes a bitmap non-empty: colour without alpha, or alpha without colour.
    for (Pixel32 p : {Pixel32(0x00000001), Pixel32(0x00FFFFFF), Pixel32(0xFF000000)}) {
        TBitmap32 one(3, 3);
        one.Clear(0);
        one.SetPixel(2, 2, p);
        EXPECT_FALSE(IsEmptyBitmap(one)) << std::hex << p;
    }
}

}   // namespace

// Runs the tests through RunWidgetTests, which the widget tests need.
int main(int argc, char** argv)
{
    return RunWidgetTests(argc, argv);
}
