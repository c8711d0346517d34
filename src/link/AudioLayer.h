#pragma once
// TAudioLayer: the writer's side of the shared audio memory
// "PavrinAudioLayer" + N (this program uses N = 0): a 262,144-byte mapping
// with a 256-byte header (LayerHeader.h, namespace audio) and a ring of PCM
// blocks 32,768 bytes apart, and the mutex "PavrinAudioLayer" + N + "Mutex",
// which exists for its name only and is never taken.
//
// Create opens the mapping, or creates it when it does not exist. An opened
// header with BlockCount 0 or BlockSize 0 gets the arguments written back
// (every other byte is left as found). The header is outside input: this
// object takes its own copies of BlockCount and BlockSize when it is made
// and uses only those, clamped to the layout - 1 to 8 blocks, at most
// 32,768 bytes, the last block ending inside the mapping - so nothing is
// ever written outside the mapping (a clamp is logged; the header keeps
// its values). Every index is taken modulo that BlockCount.
//
// When neither opening nor creating worked (ErrorText says why) there is no
// view: setters and WriteBlock write nothing, getters give 0, WaitDrained
// returns at once.
//
// Shared bytes, one writer (this object's thread) and one reader (the
// card-output program) without a lock: WriteBlock copies the PCM, then
// stores BlockFull[w] := 1, then WriteIndex, both with release ordering;
// BlockFull and ReadIndex are read with acquire ordering, so the reader's
// clearing of a flag is seen before the block is written again. Header
// fields go through std::atomic_ref.
//
// Threads: one thread at a time uses an object (TAudioThread's worker,
// after its creator made it). At most one stream writes the ring at a time
// (TAudioThread sees to it).

#include "link/LayerHeader.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"

#include <cstdint>
#include <memory>
#include <span>

#include <atomic>

#include <QString>

class TAudioLayer {
public:
    TAudioLayer(const QString& name, int number, int blockSize, int blockCount);
    ~TAudioLayer();
    TAudioLayer(const TAudioLayer&) = delete;
    TAudioLayer& operator=(const TAudioLayer&) = delete;

    const QString& ErrorText() const { return errorText_; }
    const QString& MappingName() const { return mappingName_; }
    std::uint8_t Number() const { return number_; }
    // A view, and the object still as large as mapped: an object another
    // process cut short is dropped (one log line) and the view forgotten, so
    // that no read or write touches its lost pages. Every accessor checks it
    // first (one fstat, View) and uses the pointer that check gave, so a
    // drop by another thread in between cannot leave it a null view; the
    // race of a truncation right after the check remains (see TMemoryLayer).
    bool HasView() const { return View() != nullptr; }
    bool StillIntact() { return HasView(); }
    NamedMutex& Mutex() { return *mutex_; }

    // The block count and size this object uses (its clamped copies).
    int UsedBlockCount() const { return blockCount_; }
    int UsedBlockSize() const { return blockSize_; }

    // Header fields; indices modulo UsedBlockCount().
    std::uint8_t* BlockAddress(int index) const;   // nullptr without a view
    std::uint8_t GetBlockFull(int index) const;
    void SetBlockFull(int index, std::uint8_t value);
    std::uint8_t GetReadIndex() const;
    std::uint8_t GetWriteIndex() const;
    void SetWriteIndex(std::uint8_t value);
    void SetPlaying(std::uint8_t value);
    void SetHeaderByte0(std::uint8_t value);
    // As stored in the header.
    std::uint8_t GetBlockCount() const;
    void SetBlockCount(std::uint8_t value);
    std::uint16_t GetBlockSize() const;
    void SetBlockSize(std::uint16_t value);

    // Copies min(stream size, BlockSize) bytes into the block at WriteIndex
    // (zero-filled first when the stream is shorter), marks it full and
    // advances WriteIndex. Always true. The caller calls it only when that
    // block is free.
    bool WriteBlock(std::span<const std::uint8_t> stream);

    // Waits, polling every 10 ms, until the reader has taken every block:
    // it stands right behind the writer ((ReadIndex + 1) mod BlockCount =
    // WriteIndex) and the block at WriteIndex is free (on a full ring the
    // indices stand the same way); at most BlockCount x 100 ms.
    void WaitDrained();

private:
    // The checked view (see HasView), or nullptr.
    std::uint8_t* View() const;
    int Index(int index) const;
    void TakeCopies();

    std::unique_ptr<SharedMemory> mapping_;
    // Forgotten (release) by whichever thread first finds the object cut
    // short; read with acquire.
    mutable std::atomic<void*> view_{nullptr};
    QString mappingName_;
    std::uint8_t number_ = 0;
    std::unique_ptr<NamedMutex> mutex_;
    QString errorText_;
    int blockCount_ = audio::kCreatedBlockCount;
    int blockSize_ = audio::kCreatedBlockSize;
};
