/*
 * Test helpers for the layer table, the event loop, numbered picture sequences and the decode
 * worker. LayerRig makes every slot of the layer table in its constructor, and its destructor
 * calls FreeMemoryLayers, so a test holds one for its whole body. RunEventsUntil pumps the event
 * loop under a time limit, and MakeShownForm relies on it. FrameMark and WriteSequence write PNG
 * frames whose colours tell the frames apart. WorkerHold keeps the decode worker busy with one
 * spinning task until it is released.
 */
#include "support/LogoRig.h"

#include "link/OutputLink.h"
#include "logos/DecodeWorker.h"
#include "ui/LogoForm.h"
#include "platform/Tick.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

LayerRig::LayerRig(int width, int height, std::uint8_t aspect, Names names)
{
    LayerTable& table = MemoryLayers();
    for (int i = 0; i < layer::kLayerCount; ++i) {
        table[std::size_t(i)] = TMemoryLayer::Create(std::uint16_t(width), std::uint16_t(height), aspect,
                                                     QString::fromLatin1(layer::kBaseName), i);
        // ok_ only goes from true to false: one layer with error text makes Ok() false for the
        // whole rig.
        ok_ = ok_ && table[std::size_t(i)]->ErrorText().isEmpty();
        if (table[std::size_t(i)] && names == Names::Fixed)
            table[std::size_t(i)]->SetShortName(QStringLiteral("L%1").arg(i));
    }
}

LayerRig::~LayerRig()
{
    FreeMemoryLayers();
}

bool RunEventsUntil(const std::function<bool()>& done)
{
    const std::uint32_t t0 = GetTickCount();
    while (!done()) {
        // On timeout done() is asked once more, so a condition met at the last moment still
        // counts.
        if (TickDiff(GetTickCount(), t0) > kPatienceMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        SleepMs(1);
    }
    return true;
}

bool MakeShownForm(std::unique_ptr<TLogoForm>& form, std::function<void(int)> delay)
{
    // The old window is freed before the new one is made, so two forms never exist at once.
    form.reset();
    form = std::make_unique<TLogoForm>();
    form->Delay = std::move(delay);
    return RunEventsUntil([&] { return form->isVisible(); });
}

Pixel32 FrameMark(int i)
{
    // Each 4-bit group of i gives one channel 16 + 15 * group, a value from 16 to 241; e.g. i =
    // 0x123 gives 61, 46, 31.
    return MakePixel(std::uint8_t(16 + (i & 0x0F) * 15), std::uint8_t(16 + ((i >> 4) & 0x0F) * 15),
                     std::uint8_t(16 + ((i >> 8) & 0x0F) * 15));
}

QString WriteSequence(const QString& folder, const QString& name, int count, int width, int height)
{
    std::vector<Pixel32> colours;
    for (int i = 0; i < count; ++i) colours.push_back(FrameMark(i));
    return WriteSequence(folder, name, colours, width, height);
}

QString WriteSequence(const QString& folder, const QString& name, const std::vector<Pixel32>& colours, int width,
                      int height)
{
    for (int i = 0; i < int(colours.size()); ++i) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(uint(colours[std::size_t(i)]));
        // Frame numbers are four digits, zero-padded: frame 7 of name "f" is f0007.png.
        const QString path = QDir(folder).filePath(name + QStringLiteral("%1.png").arg(i, 4, 10, QLatin1Char('0')));
        if (!image.save(path, "PNG", 100)) return QString();
    }
    return QDir(folder).filePath(name + QStringLiteral("0000.png"));
}

WorkerHold::WorkerHold()
{
    DecodeWorker::Shared().Submit(
        [this](const std::atomic<bool>&) {
            running_.store(true, std::memory_order_release);
            while (!release_.load(std::memory_order_acquire)) SleepMs(1);
            left_.store(true, std::memory_order_release);   // the task's last touch of this object
        },
        DecodeWorker::Priority::Asked);
    EXPECT_TRUE(WaitFor([&] { return running_.load(std::memory_order_acquire); })) << "the decode worker took the hold";
}

WorkerHold::~WorkerHold()
{
    Release();
    WaitFor([&] { return left_.load(std::memory_order_acquire) || !running_.load(std::memory_order_acquire); });
}
