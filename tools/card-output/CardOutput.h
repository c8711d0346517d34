#pragma once
// CardOutput: the card-output program's reading loop. It takes the frame
// slots of the four video layers and the blocks of the shared audio memory
// "PavrinAudioLayer0" the way the program expects of its reader, and hands
// what it takes to the dump, the WAV file and the preview.
//
// The read rule, for each complete layer: next := (ReadIndex + 1) mod
// SlotCount; when SlotFull(next) is 1 the picture is copied out (ReadSlot),
// then SlotFull(next) := 0, then ReadIndex := next. TMemoryLayer keeps every
// index within its own SlotCount and the copy within the slot, so a header
// the program damaged cannot lead outside the mapping. The audio blocks go
// the same way (AudioReader).
//
// At the start of Run (not when paused) the flag of the slot at ReadIndex is
// cleared in every layer of three slots or more whose ring holds nothing
// else: that slot counts as taken (a newly made header marks it full). A
// ring that holds pictures, and one of two slots, where that flag may mark
// the newest picture, is left as it is.
//
// Pacing (ReadMode): Paced takes at most one slot per layer on each tick of
// a 25-per-second schedule and one audio block every fourth tick (160 ms);
// a slot of an active layer (header Active not 0) or a block not full at its
// turn counts as missed; an inactive layer misses nothing. Greedy takes them as
// fast as they fill, polling every 200 us while nothing is full (nothing
// counts as missed). Paused takes and clears nothing.
//
// Threads: Run() and everything it calls belong to the one thread that
// calls it (the reader thread that main() starts); the counters and the
// outputs are that thread's. Only the PreviewFrames hand-over is shared.

#include "AudioReader.h"
#include "CardLayers.h"
#include "CardOutputOptions.h"
#include "FrameDumper.h"
#include "WavWriter.h"

#include "platform/Bitmap32.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class PreviewFrames;

class CardOutput {
public:
    static constexpr int kFramesPerSecond = 25;
    static constexpr int kFramesPerAudioBlock = 4;         // 160 ms of sound per block
    static constexpr std::int64_t kGreedyPollNanos = 200'000;
    static constexpr std::int64_t kAudioRetryNanos = 1'000'000'000;

    struct Counts {
        std::int64_t taken = 0;
        std::int64_t missed = 0;
    };

    CardOutput(CardLayers layers, const CardOutputOptions& options, PreviewFrames* preview = nullptr,
               std::FILE* statsOut = stdout);
    ~CardOutput();
    CardOutput(const CardOutput&) = delete;
    CardOutput& operator=(const CardOutput&) = delete;

    // Runs the loop until stop is requested or a limit of the options is
    // reached; then writes the totals (with stats) and finishes the WAV file.
    void Run(std::stop_token stop);

    // One pass over the layers: takes the next slot of each complete layer
    // when it is full. Counts a slot of an active layer that is not full as missed when asked.
    // Returns the number of frames taken.
    int TakeFrames(bool countMisses);
    // Opens the audio memory when it is due for another try, then takes one
    // block when the next is full. Returns 1 when a block was taken.
    int TakeAudio(bool countMisses);
    // Clears the flag of the slot at ReadIndex of every layer (see above).
    void ClearStaleFlags();

    // The read rule on one layer: true when a picture was taken into `picture`.
    static bool TakeNextSlot(TMemoryLayer& layer, TBitmap32& picture);

    const Counts& LayerTotal(int layer) const { return layerTotal_[std::size_t(layer)]; }
    const Counts& AudioTotal() const { return audioTotal_; }
    std::int64_t FramesTaken() const { return framesTaken_; }

private:
    void PublishStates();
    void WriteStats(const char* tag, const std::array<Counts, layer::kLayerCount>& layers, const Counts& audio);
    void EverySecond();

    CardLayers layers_;
    CardOutputOptions options_;
    PreviewFrames* preview_;
    std::FILE* statsOut_;

    std::array<TBitmap32, layer::kLayerCount> pictures_;   // reused for every frame
    std::optional<FrameDumper> dumper_;
    std::unique_ptr<WavWriter> wav_;
    AudioReader audio_;
    std::vector<std::uint8_t> block_;                       // reused for every block
    std::int64_t lastAudioTry_ = 0;
    bool audioTried_ = false;

    std::array<Counts, layer::kLayerCount> layerTotal_{};
    std::array<Counts, layer::kLayerCount> layerSecond_{};
    Counts audioTotal_;
    Counts audioSecond_;
    std::int64_t framesTaken_ = 0;
};
