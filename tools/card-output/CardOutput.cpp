#include "CardOutput.h"

#include "FramePacer.h"
#include "PreviewFrames.h"

#include "platform/Log.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

void SleepNanos(std::int64_t nanos)
{
    timespec ts{};
    ts.tv_sec = time_t(nanos / kNanosPerSecond);
    ts.tv_nsec = long(nanos % kNanosPerSecond);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);   // an interrupted poll simply ends early
}

}  // namespace

CardOutput::CardOutput(CardLayers layers, const CardOutputOptions& options, PreviewFrames* preview,
                       std::FILE* statsOut)
    : layers_(std::move(layers)), options_(options), preview_(preview), statsOut_(statsOut), audio_(0)
{
    if (!options_.dumpDir.isEmpty())
        dumper_.emplace(options_.dumpDir, options_.dumpEvery);
    if (!options_.audioOut.isEmpty())
        wav_ = std::make_unique<WavWriter>(options_.audioOut);
    block_.reserve(audio::kBlockStride);
}

CardOutput::~CardOutput() = default;

bool CardOutput::TakeNextSlot(TMemoryLayer& layer, TBitmap32& picture)
{
    const int count = layer.SlotCount();
    if (!layer.StillIntact() || count == 0)
        return false;
    const int next = (layer.GetReadIndex() + 1) % count;
    if (layer.GetSlotFull(next) != 1)
        return false;
    layer.ReadSlot(std::uint8_t(next), picture);
    layer.SetSlotFull(next, 0);
    layer.SetReadIndex(std::uint8_t(next));
    return true;
}

void CardOutput::ClearStaleFlags()
{
    for (const auto& layer : layers_.layers) {
        if (!layer || !layer->Complete())
            continue;
        // Only where nothing waits: with two slots the one at ReadIndex may
        // hold the newest picture, and a ring that holds pictures is left
        // as it is.
        const int n = layer->SlotCount(), read = layer->GetReadIndex(), next = (read + 1) % n;
        if (n > 2 && layer->GetWriteIndex() == next && layer->GetSlotFull(next) == 0)
            layer->SetSlotFull(read, 0);
    }
}

int CardOutput::TakeFrames(bool countMisses)
{
    int taken = 0;
    for (std::size_t i = 0; i < layers_.layers.size(); ++i) {
        TMemoryLayer* layer = layers_.layers[i].get();
        if (!layer || !layer->Complete())
            continue;
        if (!TakeNextSlot(*layer, pictures_[i])) {
            if (countMisses && layer->GetActive() != 0) {   // an inactive layer has nothing to miss
                ++layerTotal_[i].missed;
                ++layerSecond_[i].missed;
            }
            continue;
        }
        ++taken;
        ++framesTaken_;
        ++layerTotal_[i].taken;
        ++layerSecond_[i].taken;
        if (dumper_)
            dumper_->Take(int(i), pictures_[i]);
        if (preview_)
            preview_->PublishPicture(int(i), pictures_[i]);
    }
    return taken;
}

int CardOutput::TakeAudio(bool countMisses)
{
    if (!audio_.IsOpen()) {
        const std::int64_t now = FramePacer::Now();
        if (audioTried_ && now - lastAudioTry_ < kAudioRetryNanos)
            return 0;
        audioTried_ = true;
        lastAudioTry_ = now;
        if (!audio_.TryOpen())
            return 0;
    }
    switch (audio_.TakeBlock(block_)) {
    case AudioReader::Result::Taken:
        ++audioTotal_.taken;
        ++audioSecond_.taken;
        if (wav_)
            wav_->Append(block_.data(), block_.size());
        return 1;
    case AudioReader::Result::NotFull:
        if (countMisses) {
            ++audioTotal_.missed;
            ++audioSecond_.missed;
        }
        return 0;
    case AudioReader::Result::NotOpen:
    case AudioReader::Result::BadHeader:
        break;
    }
    return 0;
}

void CardOutput::PublishStates()
{
    if (!preview_)
        return;
    for (std::size_t i = 0; i < layers_.layers.size(); ++i) {
        TMemoryLayer* layer = layers_.layers[i].get();
        if (!layer || !layer->StillIntact()) {
            preview_->PublishState(int(i), false, false, QStringLiteral("L%1").arg(i), 0, 0, 0);
            continue;
        }
        preview_->PublishState(int(i), true, layer->GetActive() != 0, layer->GetShortName(), layer->CopyWidth(),
                               layer->CopyHeight(), layer->GetAspect());
    }
}

void CardOutput::WriteStats(const char* tag, const std::array<Counts, layer::kLayerCount>& layers,
                            const Counts& audio)
{
    if (!statsOut_)
        return;
    std::fputs(tag, statsOut_);
    for (std::size_t i = 0; i < layers.size(); ++i)
        std::fprintf(statsOut_, " layer%zu taken=%lld missed=%lld", i, static_cast<long long>(layers[i].taken),
                     static_cast<long long>(layers[i].missed));
    std::fprintf(statsOut_, " audio taken=%lld missed=%lld\n", static_cast<long long>(audio.taken),
                 static_cast<long long>(audio.missed));
    std::fflush(statsOut_);
}

void CardOutput::EverySecond()
{
    if (options_.stats)
        WriteStats("stats", layerSecond_, audioSecond_);
    layerSecond_ = {};
    audioSecond_ = {};
    if (wav_)
        wav_->UpdateHeader();
}

void CardOutput::Run(std::stop_token stop)
{
    const ReadMode mode = options_.mode;
    if (mode != ReadMode::Paused)
        ClearStaleFlags();

    const std::int64_t start = FramePacer::Now();
    const std::int64_t limitNanos =
        options_.secondsLimit > 0 ? std::int64_t(std::llround(options_.secondsLimit * double(kNanosPerSecond))) : 0;
    std::int64_t nextSecond = start + kNanosPerSecond;
    FramePacer pacer(std::chrono::nanoseconds(kNanosPerSecond / kFramesPerSecond));

    auto limitReached = [&](std::int64_t now) {
        if (options_.frameLimit > 0 && framesTaken_ >= options_.frameLimit)
            return true;
        return limitNanos > 0 && now - start >= limitNanos;
    };

    PublishStates();
    while (!stop.stop_requested()) {
        bool busy = false;
        switch (mode) {
        case ReadMode::Paced:
            TakeFrames(true);
            if (pacer.Tick() % kFramesPerAudioBlock == 0)
                TakeAudio(true);
            break;
        case ReadMode::Greedy:
            busy = TakeFrames(false) + TakeAudio(false) > 0;
            break;
        case ReadMode::Paused:
            break;
        }
        PublishStates();

        const std::int64_t now = FramePacer::Now();
        if (now >= nextSecond) {
            EverySecond();
            nextSecond += kNanosPerSecond;
            if (nextSecond <= now)   // fell behind: resume on the next whole second
                nextSecond = now + kNanosPerSecond;
        }
        if (limitReached(now))
            break;

        if (mode == ReadMode::Greedy) {
            if (!busy)
                SleepNanos(kGreedyPollNanos);
        } else {
            pacer.WaitNext();
        }
    }

    if (options_.stats)
        WriteStats("total", layerTotal_, audioTotal_);
    if (wav_)
        wav_->Finish();
}
