#pragma once
// TMemoryLayer: one video layer of the output link as this program sees it:
// the frame mapping "PavrinMap" + N (a ring of full-HD slots), the header
// mapping "PavrinMap" + N + "Data" (LayerHeader.h) and the layer mutex
// "PavrinMap" + N + "Mutex".
//
// This program is the only writer of pictures: it writes the slot at
// WriteIndex, then sets that slot's full flag, then advances WriteIndex. The
// card-output program takes the slots after ReadIndex, clears their flags and
// advances ReadIndex.
//
// The header is outside input: every index is reduced modulo this object's
// own copy of SlotCount, Width and Height are clamped to the slot, and
// nothing is ever read or written outside a mapping. A layer whose Create or
// Open left a mapping missing (ErrorText not empty) is never read or written:
// its getters give 0 (names give "L" + N and "Layer" + N, IsSlotEmpty true,
// ReadSlot an empty bitmap), its setters, writes and waits do nothing and
// return at once. GetAudioDevice needs only the header.
//
// Shared bytes: every header field is read with acquire and written with
// release ordering through std::atomic_ref (names and texts unit by unit,
// relaxed, published by the release store of their length). The slot pixels
// are plain memory handed over by the full flag: written before its release
// store, read after its acquire load.
//
// Another process of the user can cut the objects short (ftruncate) while
// they are in use. Every header access first checks the header object's
// size, and every copy and every wait both objects' sizes (Complete,
// StillIntact: one fstat each); a layer found short is dropped with one log
// line and from then on counts as incomplete: its getters give what an
// incomplete layer gives, and nothing is written. What remains is the
// race of a truncation between that check and the copy, which still raises
// SIGBUS: the card-output program and this one are the only writers of the
// objects, and neither truncates them. The same check compares the header
// with the clamped values the copies use, and logs once when they start to
// differ and once when they agree again.
//
// Objects made anew: when a wait for the reader runs to its limit and the
// names lead to other objects than those held (a cleanup removed them and
// another program made them again), the layer opens those as Open does and
// logs one line. Its mappings and SlotCount are one set, published through
// an atomic pointer (release store, acquire load) and read once per
// operation; a set replaced stays mapped until the layer goes.
//
// Threads: the operations take no lock. Producers (the user-interface thread,
// playout threads) hold Mutex() from WaitFreeSlot through WriteFrame; the
// getters may be called without it.

#include "link/LayerHeader.h"
#include "link/SoundSlot.h"
#include "platform/Bitmap32.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <QString>

class QObject;

class TMemoryLayer {
public:
    // Makes the layer from scratch; when its frame mapping exists already
    // (or cannot be created) it behaves as Open. Name is "PavrinMap".
    static std::unique_ptr<TMemoryLayer> Create(std::uint16_t width, std::uint16_t height, std::uint8_t aspect,
                                                const QString& name, int number);
    // Attaches to a layer that exists.
    static std::unique_ptr<TMemoryLayer> Open(const QString& name, int number);

    ~TMemoryLayer();
    TMemoryLayer(const TMemoryLayer&) = delete;
    TMemoryLayer& operator=(const TMemoryLayer&) = delete;

    // Empty when both mappings were made or opened, else the name of the
    // mapping that failed, ": " and the system's message.
    const QString& ErrorText() const { return errorText_; }
    // Open found no header object: nobody has made the layer yet (no
    // card-output program runs). The ordinary case at a first start, so it
    // is left to the caller to say what follows; every other failure is
    // logged as a warning.
    bool NotThere() const { return notThere_; }
    // Both mappings there, not dropped, and the header object still as large
    // as mapped (one fstat): every header read and write checks it first.
    bool Complete() const;
    // Complete, and the frame object too still as large as mapped (see above).
    bool StillIntact() const;
    const QString& MappingName() const { return mappingName_; }
    std::uint8_t Number() const { return number_; }
    // This object's copy of the header's SlotCount, taken when it was made
    // (or when it opened objects made anew under its names).
    std::uint8_t SlotCount() const { return Now().SlotCount(); }
    NamedMutex& Mutex() { return *mutex_; }

    // Header fields.
    std::uint8_t GetActive() const;
    void SetActive(std::uint8_t value);
    std::uint8_t GetSlotFull(int index) const;
    void SetSlotFull(int index, std::uint8_t value);
    std::uint8_t GetReadIndex() const;
    void SetReadIndex(std::uint8_t value);
    std::uint8_t GetWriteIndex() const;
    void SetWriteIndex(std::uint8_t value);
    // As stored; the copies clamp them to the slot.
    std::uint16_t GetWidth() const;
    void SetWidth(std::uint16_t value);
    std::uint16_t GetHeight() const;
    void SetHeight(std::uint16_t value);
    std::uint8_t GetAspect() const;
    void SetAspect(std::uint8_t value);
    std::uint8_t GetSlotCount() const;
    // Writes the header byte; this object's SlotCount follows only when that
    // many slots fit the frame mapping it holds (never 0).
    void SetSlotCount(std::uint8_t count);
    QString GetShortName() const;
    void SetShortName(const QString& name);
    QString GetLayerName() const;
    void SetLayerName(const QString& name);
    std::string GetAudioDevice() const;
    void SetAudioDevice(const std::string& device);
    void SetText(const QString& text);
    void SetHeaderByte(std::size_t offset, std::uint8_t value);   // HeaderByte7..11, 26..29; others ignored
    void SetHeaderValue12(std::uint64_t value);                   // as two 32-bit halves (offset 12 is not 8-aligned)

    // Frame slots. Every index is taken modulo SlotCount().
    std::uint8_t* SlotPointer(int index);   // nullptr for an incomplete layer
    bool IsSlotEmpty(int index) const;
    void ReadSlot(std::uint8_t index, TBitmap32& bitmap) const;
    // Write one picture into the ring and publish it (FrameRing.cpp). When
    // the ring has no room they wait for it first, as WaitFreeSlot does.
    void WriteFrame(const TBitmap32& bitmap);
    void FillFrame(Pixel32 value);
    // A picture's pixels, written into the slot it is given: a reference to
    // the caller's callable (which outlives the call), so that placing a
    // picture allocates nothing.
    class SlotFill {
    public:
        template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, SlotFill>>>
        SlotFill(F&& fill)   // NOLINT: made from any callable
            : object_(&fill), call_([](const void* o, std::uint8_t* slot) {
                  (*static_cast<const std::remove_reference_t<F>*>(o))(slot);
              })
        {
        }
        void operator()(std::uint8_t* slot) const { call_(object_, slot); }

    private:
        const void* object_;
        void (*call_)(const void*, std::uint8_t*);
    };
    // Places one picture as WriteFrame does, fill writing its pixels into
    // the slot the ring's rule picks.
    void PlacePicture(SlotFill fill);
    // WaitFreeSlot waits for room, at most SlotCount x 40 ms; the first
    // wait that runs to its limit logs that the reader stopped, the next
    // one that finds room that it is back. Whether it ran out decides what
    // the next picture may replace.
    void WaitFreeSlot();
    // Waits until the reader has taken every picture written, at most
    // SlotCount x 40 ms; when that runs out, a reader stopped between its
    // last two steps is moved on.
    void WaitDrained();
    // Whether a picture can go in without waiting for the reader.
    bool HasRoom();
    // The slot of the newest picture written (the one before WriteIndex):
    // what the layer shows once the reader has taken everything.
    int NewestSlot();
    // ReadIndex := to when it is still from (compare-and-swap): the ring's
    // repair of a reader stopped between clearing a flag and moving on.
    bool MoveReadIndex(std::uint8_t from, std::uint8_t to);
    // Fades out what the layer shows and fades bitmap in (Fades.cpp); speed
    // below 0 takes the step count from MixerSpeed.
    void MixFrame(const TBitmap32& bitmap, int speed);

    // The width and height that copies use: the header's, clamped to the slot.
    int CopyWidth() const;
    int CopyHeight() const;

    // Sound slots (MemoryLayerSound.cpp), used by one thread at a time (SoundSlot.h).
    // 1 when AudioDevice contains "StreamLabs" (the shared audio memory), else
    // 0 (a media graph: the NDI route when it contains "NDI", else the device
    // of that name); read afresh at every call.
    std::uint8_t AudioRoute() const;
    // Starts FileName in the slot (1 or 2), ending what the slot held; the
    // first window in Owner's chain receives the graph's events. A file that
    // does not exist changes nothing.
    void StartAudio(QObject* owner, const QString& fileName, std::uint8_t slot, bool loop, bool paused);
    void StopAudio(std::uint8_t slot);
    SoundSlot& Audio1() { return audio1_; }
    SoundSlot& Audio2() { return audio2_; }

private:
    TMemoryLayer();
    void OpenSteps(const QString& name, int number);
    void InitialiseHeader(std::uint16_t width, std::uint16_t height, std::uint8_t aspect);
    bool TakeMutex(const std::string& base);   // false (and refused) when the mutex cannot be had
    void Refuse(const QString& why, bool quietly = false);   // ErrorText := why, logged (a debug line when quietly)
    bool Drop(const QString& object) const;   // drops the layer (logged once); false
    SoundSlot* AudioSlot(std::uint8_t slot);   // nullptr for a slot other than 1 and 2

    // The two objects' mappings and the slot count that goes with them:
    // made together, replaced together (ReopenIfRemade), never changed once
    // published but for the slot count, which SetSlotCount may raise or
    // lower within the frame mapping.
    struct Mappings {
        std::unique_ptr<SharedMemory> frameMapping;
        std::uint8_t* frames = nullptr;
        std::unique_ptr<SharedMemory> headerMapping;
        std::uint8_t* header = nullptr;
        mutable std::atomic<std::uint8_t> slotCount {layer::kCreatedSlotCount};   // SetSlotCount's
        std::uint8_t SlotCount() const { return slotCount.load(std::memory_order_acquire); }
    };
    static int SlotIndex(const Mappings& m, int index);     // index modulo m's SlotCount, never negative
    static std::size_t SlotFullOffset(const Mappings& m, int index);
    static std::uint8_t* Slot(const Mappings& m, int index);
    // The set in use; every operation takes it once (acquire) and uses only it.
    const Mappings& Now() const { return *current_.load(std::memory_order_acquire); }
    Mappings& Building() { return *sets_.back(); }   // the set being made: before any other thread sees it
    // Opens the objects under their names into m, as OpenSteps does; the
    // header's SlotCount (as stored) goes to stored. Empty or the error text.
    QString OpenObjects(Mappings& m, std::uint8_t& stored, QString* detail, bool* headerNotFound = nullptr) const;
    // When the wait for the reader ran out: if the names now lead to other
    // objects than the ones held (another program made them anew), opens
    // those and uses them from then on, logging one line; true then. Called
    // holding Mutex().
    bool ReopenIfRemade();
    bool Complete(const Mappings& m) const;
    bool StillIntact(const Mappings& m) const;
    void WatchHeader(const Mappings& m) const;

    // Every set made, the one in use last. A set replaced stays mapped until
    // this object goes, so that a thread that took it just before it was
    // replaced still reads mapped (if stale) memory. Changed only by the
    // producer that holds Mutex() (ReopenIfRemade) and before publication.
    std::vector<std::unique_ptr<Mappings>> sets_;
    std::atomic<const Mappings*> current_ {nullptr};
    QString mappingName_;
    std::uint8_t number_ = 0;
    QString errorText_;
    bool notThere_ = false;   // see NotThere()
    // Set once when an object was found cut short; acquire/release so that a
    // thread that sees it set also sees the log line's side of the exchange.
    mutable std::atomic<bool> dropped_ {false};
    // Whether the header was out of range at the last check (for the log).
    mutable std::atomic<bool> clamping_ {false};
    // Whether the last wait for a slot ran to its limit (for the log); the
    // producers that test it are serialised by Mutex(), acq_rel all the same.
    std::atomic<bool> readerStalled_ {false};
    // Whether the last WaitFreeSlot ran to its limit; the producers that
    // use it are serialised by Mutex().
    bool waitRanOut_ = false;
    std::unique_ptr<NamedMutex> mutex_ = std::make_unique<NamedMutex>();   // none until taken
    SoundSlot audio1_;
    SoundSlot audio2_;
};
