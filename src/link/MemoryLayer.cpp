#include "link/MemoryLayer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "link/NtRegistry.h"
#include "platform/Log.h"
#include "platform/SharedBytes.h"
#include "platform/Tick.h"

using namespace layer;

namespace {

static_assert(std::endian::native == std::endian::little, "the header is little-endian and read in place");
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint16_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
// The views are page-aligned, so these offsets give aligned 16-bit fields.
static_assert(kWidth % 2 == 0 && kHeight % 2 == 0 && kShortNameLength % 2 == 0 && kShortNameChars % 2 == 0
              && kNameLength % 2 == 0 && kNameChars % 2 == 0 && kTextLength % 2 == 0 && kTextChars % 2 == 0);
static_assert(kHeaderValue12 % 4 == 0);
// The highest full flag (slot 254 of 255) and the longest texts stay inside the header.
static_assert(kSlotFullHigh + 254 < kHeaderBytes);
static_assert(kTextChars + 2 * kTextMax <= kHeaderBytes && kAudioDeviceChars + kAudioDeviceMax <= kHeaderBytes);

using shared::Field;
using shared::Load;
using shared::Store;

// A UTF-16 text of the header: its 16-bit length (at most max used), then the
// code units. The units are relaxed; the length's acquire load orders them.
QString LoadUnits(std::uint8_t* header, std::size_t lengthAt, std::size_t charsAt, int max)
{
    const int n = std::min<int>(Load<std::uint16_t>(header, lengthAt), max);
    QString text(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        text[i] = QChar(Field<std::uint16_t>(header, charsAt + 2 * std::size_t(i)).load(std::memory_order_relaxed));
    return text;
}

// Stores min(length, max) units, then publishes the length. Units beyond the
// new length keep what they held.
void StoreUnits(std::uint8_t* header, std::size_t lengthAt, std::size_t charsAt, int max, const QString& text)
{
    const int n = std::min<int>(int(text.size()), max);
    for (int i = 0; i < n; ++i)
        Field<std::uint16_t>(header, charsAt + 2 * std::size_t(i)).store(text[i].unicode(), std::memory_order_relaxed);
    Store<std::uint16_t>(header, lengthAt, std::uint16_t(n));
}

QString Message(const SharedMemory& memory)
{
    return QString::fromStdString(memory.FailureText());
}

bool IsHeaderByte(std::size_t offset)
{
    return (offset >= kHeaderByte7 && offset <= kHeaderByte11) || (offset >= kHeaderByte26 && offset <= kHeaderByte29);
}

}  // namespace

std::unique_ptr<TMemoryLayer> TMemoryLayer::Create(std::uint16_t width, std::uint16_t height, std::uint8_t aspect,
                                                   const QString& name, int number)
{
    std::unique_ptr<TMemoryLayer> layer(new TMemoryLayer);
    Mappings& m = layer->Building();
    layer->errorText_.clear();
    layer->mappingName_ = name + QString::number(number);
    layer->number_ = std::uint8_t(number);
    const std::string base = layer->mappingName_.toStdString();

    SharedMemory frames = SharedMemory::CreateExclusive(base, kCreatedSlotCount * kSlotBytes);
    if (frames.FailureKind() == SharedMemory::Failure::ForeignOwner) {
        layer->Refuse(layer->mappingName_ + ": " + Message(frames));
        return layer;
    }
    if (!frames.IsValid()) {
        // Made by the card-output program (or not makeable): attach instead.
        qCDebug(lcLink).noquote() << layer->mappingName_ << "not created:" << Message(frames) << "- opening it";
        layer->OpenSteps(name, number);
        return layer;
    }
    // The frames go again with this object when the rest cannot be had.
    m.frameMapping = std::make_unique<SharedMemory>(std::move(frames));
    if (!layer->TakeMutex(base))
        return layer;
    m.frames = static_cast<std::uint8_t*>(m.frameMapping->Data());
    // A new object reads as zero bytes throughout (its pages were reserved
    // when it was made), so the slots need no clearing.

    SharedMemory header = SharedMemory::CreateExclusive(base + "Data", kHeaderBytes);
    if (!header.IsValid()) {
        layer->Refuse(layer->mappingName_ + "Data: " + Message(header));
        return layer;
    }
    m.headerMapping = std::make_unique<SharedMemory>(std::move(header));
    m.header = static_cast<std::uint8_t*>(m.headerMapping->Data());
    layer->InitialiseHeader(width, height, aspect);
    return layer;
}

std::unique_ptr<TMemoryLayer> TMemoryLayer::Open(const QString& name, int number)
{
    std::unique_ptr<TMemoryLayer> layer(new TMemoryLayer);
    layer->OpenSteps(name, number);
    return layer;
}

void TMemoryLayer::OpenSteps(const QString& name, int number)
{
    errorText_.clear();
    mappingName_ = name + QString::number(number);
    number_ = std::uint8_t(number);
    const std::string base = mappingName_.toStdString();
    if (!TakeMutex(base))
        return;

    Mappings& m = Building();
    std::uint8_t stored = 0;
    QString detail;
    bool headerNotFound = false;
    const QString error = OpenObjects(m, stored, &detail, &headerNotFound);
    if (m.header == nullptr) {
        notThere_ = headerNotFound;
        Refuse(error, notThere_);
        return;
    }
    if (!error.isEmpty()) {
        errorText_ = error;
        qCWarning(lcLink).noquote() << "layer" << number << "unusable:" << errorText_ << detail;
        return;
    }
    // SlotCount 0 is read as 4 and written back, once the layer is complete.
    if (stored == 0)
        SetSlotCount(kCreatedSlotCount);

    WatchHeader(m);
}

QString TMemoryLayer::OpenObjects(Mappings& m, std::uint8_t& stored, QString* detail, bool* headerNotFound) const
{
    const std::string base = mappingName_.toStdString();
    SharedMemory header = SharedMemory::OpenExisting(base + "Data", kHeaderBytes);
    if (!header.IsValid()) {
        if (headerNotFound != nullptr)
            *headerNotFound = header.FailureKind() == SharedMemory::Failure::NotFound;
        return mappingName_ + "Data: " + Message(header);
    }
    m.headerMapping = std::make_unique<SharedMemory>(std::move(header));
    m.header = static_cast<std::uint8_t*>(m.headerMapping->Data());

    stored = Load<std::uint8_t>(m.header, kSlotCount);
    const std::uint8_t count = stored != 0 ? stored : std::uint8_t(kCreatedSlotCount);
    m.slotCount.store(count, std::memory_order_relaxed);   // published with the set

    // OpenExisting refuses an object smaller than SlotCount slots, so every
    // slot index modulo the set's SlotCount lies inside the view.
    SharedMemory frames = SharedMemory::OpenExisting(base, std::size_t(count) * kSlotBytes);
    if (!frames.IsValid()) {
        if (detail != nullptr)
            *detail = QStringLiteral("(SlotCount %1: %2)").arg(stored).arg(QString::fromStdString(frames.ErrorText()));
        return mappingName_ + ": " + Message(frames);
    }
    m.frameMapping = std::make_unique<SharedMemory>(std::move(frames));
    m.frames = static_cast<std::uint8_t*>(m.frameMapping->Data());
    return {};
}

bool TMemoryLayer::ReopenIfRemade()
{
    const Mappings& held = Now();
    if (held.headerMapping == nullptr || held.frameMapping == nullptr
        || (held.headerMapping->StillNamed() && held.frameMapping->StillNamed()))
        return false;
    // Only objects that exist under the names now are taken: while nothing
    // does, the layer keeps the ones it holds.
    auto remade = std::make_unique<Mappings>();
    std::uint8_t stored = 0;
    if (!OpenObjects(*remade, stored, nullptr).isEmpty())
        return false;
    const Mappings* fresh = remade.get();
    sets_.push_back(std::move(remade));
    current_.store(fresh, std::memory_order_release);
    qCWarning(lcLink).noquote() << "layer" << number_ << "(" + mappingName_ + "): its shared objects were made anew"
                                << "by another program; opened them again";
    if (stored == 0)
        SetSlotCount(kCreatedSlotCount);
    WatchHeader(Now());
    return true;
}

bool TMemoryLayer::TakeMutex(const std::string& base)
{
    // Without its mutex a layer is not used at all: a layer is never half
    // taken over (another user's mutex object, say).
    mutex_ = std::make_unique<NamedMutex>(base + "Mutex");
    if (mutex_->IsValid())
        return true;
    Refuse(mappingName_ + "Mutex: " + QString::fromStdString(mutex_->ErrorText()));
    return false;
}

void TMemoryLayer::Refuse(const QString& why, bool quietly)
{
    // Nothing of the layer is kept: not its mutex, not frames we made.
    Mappings& m = Building();
    mutex_ = std::make_unique<NamedMutex>();
    m.frames = nullptr;
    m.frameMapping.reset();
    errorText_ = why;
    if (quietly)
        qCDebug(lcLink).noquote() << "layer" << number_ << "not there:" << errorText_;
    else
        qCWarning(lcLink).noquote() << "layer" << number_ << "unusable:" << errorText_;
}

void TMemoryLayer::InitialiseHeader(std::uint16_t width, std::uint16_t height, std::uint8_t aspect)
{
    const QString n = QString::number(number_);
    auto readName = [](const QString& value, const QString& fallback) {
        const RegistryVariant v = ReadRegistryValue(kCardSettingsKey, value, fallback);
        const QString* text = std::get_if<QString>(&v);
        return text != nullptr ? *text : fallback;
    };
    SetLayerName(readName("LayerName" + n, "Layer" + n));
    SetShortName(readName("ShortLayerName" + n, "L" + n));
    SetHeaderByte(kHeaderByte10, 1);
    SetSlotCount(kCreatedSlotCount);
    SetActive(0);
    for (int i = 0; i < kCreatedSlotCount; ++i)
        SetSlotFull(i, 0);
    SetSlotFull(1, 1);
    SetHeaderByte(kHeaderByte8, 1);
    SetReadIndex(1);
    SetWriteIndex(2);
    SetWidth(width);
    SetHeight(height);
    SetAspect(aspect);
    SetHeaderByte(kHeaderByte9, 0);
    SetHeaderByte(kHeaderByte7, 0);
    SetHeaderByte(kHeaderByte26, 0);
    SetHeaderByte(kHeaderByte29, 1);
    SetHeaderByte(kHeaderByte27, 255);
    SetHeaderByte(kHeaderByte28, 246);
    SetHeaderByte(kHeaderByte11, 0);
    SetText(QString());
    SetHeaderValue12(0);
    SetAudioDevice(kDefaultAudioDevice);
}

TMemoryLayer::~TMemoryLayer()
{
    StopAudio(1);
    StopAudio(2);
    mutex_.reset();
    current_.store(nullptr, std::memory_order_release);
    sets_.clear();   // unmaps the views and closes the objects
}

TMemoryLayer::TMemoryLayer()
{
    sets_.push_back(std::make_unique<Mappings>());
    current_.store(sets_.back().get(), std::memory_order_release);
}

int TMemoryLayer::SlotIndex(const Mappings& m, int index)
{
    const int n = m.SlotCount();   // never 0: see Open and SetSlotCount
    const int r = index % n;
    return r < 0 ? r + n : r;
}

std::size_t TMemoryLayer::SlotFullOffset(const Mappings& m, int index)
{
    const auto i = std::size_t(SlotIndex(m, index));
    return m.SlotCount() > kCreatedSlotCount ? kSlotFullHigh + i : kSlotFullLow + i;
}

std::uint8_t* TMemoryLayer::Slot(const Mappings& m, int index)
{
    return m.frames + std::size_t(SlotIndex(m, index)) * kSlotBytes;
}

// --- header fields ---------------------------------------------------------

std::uint8_t TMemoryLayer::GetActive() const
{
    const Mappings& m = Now();
    return Complete(m) ? Load<std::uint8_t>(m.header, kActive) : 0;
}

void TMemoryLayer::SetActive(std::uint8_t value)
{
    const Mappings& m = Now();
    if (Complete(m))
        Store<std::uint8_t>(m.header, kActive, value);
}

std::uint8_t TMemoryLayer::GetSlotFull(int index) const
{
    const Mappings& m = Now();
    return Complete(m) ? Load<std::uint8_t>(m.header, SlotFullOffset(m, index)) : 0;
}

void TMemoryLayer::SetSlotFull(int index, std::uint8_t value)
{
    const Mappings& m = Now();
    if (Complete(m))
        Store<std::uint8_t>(m.header, SlotFullOffset(m, index), value);
}

std::uint8_t TMemoryLayer::GetReadIndex() const
{
    const Mappings& m = Now();
    return Complete(m) ? std::uint8_t(Load<std::uint8_t>(m.header, kReadIndex) % m.SlotCount()) : 0;
}

void TMemoryLayer::SetReadIndex(std::uint8_t value)
{
    const Mappings& m = Now();
    if (Complete(m))
        Store<std::uint8_t>(m.header, kReadIndex, std::uint8_t(value % m.SlotCount()));
}

bool TMemoryLayer::MoveReadIndex(std::uint8_t from, std::uint8_t to)
{
    const Mappings& m = Now();
    if (!Complete(m))
        return false;
    std::atomic_ref<std::uint8_t> field = shared::Field<std::uint8_t>(m.header, kReadIndex);
    std::uint8_t stored = field.load(std::memory_order_acquire);
    if (stored % m.SlotCount() != from % m.SlotCount())
        return false;
    return field.compare_exchange_strong(stored, std::uint8_t(to % m.SlotCount()), std::memory_order_acq_rel,
                                         std::memory_order_acquire);
}

std::uint8_t TMemoryLayer::GetWriteIndex() const
{
    const Mappings& m = Now();
    return Complete(m) ? std::uint8_t(Load<std::uint8_t>(m.header, kWriteIndex) % m.SlotCount()) : 0;
}

void TMemoryLayer::SetWriteIndex(std::uint8_t value)
{
    const Mappings& m = Now();
    if (Complete(m))
        Store<std::uint8_t>(m.header, kWriteIndex, std::uint8_t(value % m.SlotCount()));
}

std::uint16_t TMemoryLayer::GetWidth() const
{
    const Mappings& m = Now();
    return Complete(m) ? Load<std::uint16_t>(m.header, kWidth) : 0;
}

void TMemoryLayer::SetWidth(std::uint16_t value)
{
    const Mappings& m = Now();
    if (Complete(m))
        Store<std::uint16_t>(m.header, kWidth, value);
}

std::uint16_t TMemoryLayer::GetHeight() const
{
    const Mappings& m = Now();
    return Complete(m) ? Load<std::uint16_t>(m.header, kHeight) : 0;
}

void TMemoryLayer::SetHeight(std::uint16_t value)
{
    const Mappings& m = Now();
    if (Complete(m))
        Store<std::uint16_t>(m.header, kHeight, value);
}

std::uint8_t TMemoryLayer::GetAspect() const
{
    const Mappings& m = Now();
    return Complete(m) ? Load<std::uint8_t>(m.header, kAspect) : 0;
}

void TMemoryLayer::SetAspect(std::uint8_t value)
{
    const Mappings& m = Now();
    if (Complete(m))
        Store<std::uint8_t>(m.header, kAspect, value);
}

std::uint8_t TMemoryLayer::GetSlotCount() const
{
    const Mappings& m = Now();
    return Complete(m) ? Load<std::uint8_t>(m.header, kSlotCount) : 0;
}

void TMemoryLayer::SetSlotCount(std::uint8_t count)
{
    const Mappings& m = Now();
    if (!Complete(m))
        return;
    Store<std::uint8_t>(m.header, kSlotCount, count);
    if (count != 0 && std::size_t(count) * kSlotBytes <= m.frameMapping->Size()) {
        m.slotCount.store(count, std::memory_order_release);
        return;
    }
    qCWarning(lcLink).noquote() << mappingName_ + ":" << "SlotCount" << count << "cannot be used with the"
                                << m.frameMapping->Size() / kSlotBytes << "mapped slots; keeping" << m.SlotCount();
}

QString TMemoryLayer::GetShortName() const
{
    const Mappings& m = Now();
    const QString text = Complete(m) ? LoadUnits(m.header, kShortNameLength, kShortNameChars, kShortNameMax) : QString();
    return text.isEmpty() ? "L" + QString::number(number_) : text;
}

void TMemoryLayer::SetShortName(const QString& name)
{
    const Mappings& m = Now();
    if (!Complete(m))
        return;
    const QString text = name.isEmpty() ? "L" + QString::number(number_) : name;
    StoreUnits(m.header, kShortNameLength, kShortNameChars, kShortNameMax, text);
    WriteRegistryValue(kCardSettingsKey, "ShortLayerName" + QString::number(number_), text.left(kShortNameMax));
}

QString TMemoryLayer::GetLayerName() const
{
    const Mappings& m = Now();
    const QString text = Complete(m) ? LoadUnits(m.header, kNameLength, kNameChars, kNameMax) : QString();
    return text.isEmpty() ? "Layer" + QString::number(number_) : text;
}

void TMemoryLayer::SetLayerName(const QString& name)
{
    const Mappings& m = Now();
    if (!Complete(m))
        return;
    const QString text = name.isEmpty() ? "Layer" + QString::number(number_) : name;
    StoreUnits(m.header, kNameLength, kNameChars, kNameMax, text);
    WriteRegistryValue(kCardSettingsKey, "LayerName" + QString::number(number_), text.left(kNameMax));
}

std::string TMemoryLayer::GetAudioDevice() const
{
    const Mappings& m = Now();
    if (m.header == nullptr || dropped_.load(std::memory_order_acquire))
        return {};
    if (!m.headerMapping->StillWhole()) {
        Drop(mappingName_ + "Data");
        return {};
    }
    const std::uint8_t n = Load<std::uint8_t>(m.header, kAudioDeviceLength);   // at most 255 by its type
    std::string device(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        device[i] = char(Field<std::uint8_t>(m.header, kAudioDeviceChars + i).load(std::memory_order_relaxed));
    return device;
}

void TMemoryLayer::SetAudioDevice(const std::string& device)
{
    const Mappings& m = Now();
    if (!Complete(m))
        return;
    const std::size_t n = std::min<std::size_t>(device.size(), kAudioDeviceMax);
    for (std::size_t i = 0; i < n; ++i)
        Field<std::uint8_t>(m.header, kAudioDeviceChars + i).store(std::uint8_t(device[i]), std::memory_order_relaxed);
    Store<std::uint8_t>(m.header, kAudioDeviceLength, std::uint8_t(n));
}

void TMemoryLayer::SetText(const QString& text)
{
    const Mappings& m = Now();
    if (Complete(m))
        StoreUnits(m.header, kTextLength, kTextChars, kTextMax, text);
}

void TMemoryLayer::SetHeaderByte(std::size_t offset, std::uint8_t value)
{
    const Mappings& m = Now();
    if (!Complete(m))
        return;
    if (!IsHeaderByte(offset)) {
        qCWarning(lcLink) << "SetHeaderByte: offset" << offset << "is not one of the card-output bytes; ignored";
        return;
    }
    Store<std::uint8_t>(m.header, offset, value);
}

void TMemoryLayer::SetHeaderValue12(std::uint64_t value)
{
    const Mappings& m = Now();
    if (!Complete(m))
        return;
    Store<std::uint32_t>(m.header, kHeaderValue12, std::uint32_t(value));
    Store<std::uint32_t>(m.header, kHeaderValue12 + 4, std::uint32_t(value >> 32));
}

// --- frame slots -------------------------------------------------------------

int TMemoryLayer::CopyWidth() const
{
    return std::min<int>(GetWidth(), kSlotWidth);
}

int TMemoryLayer::CopyHeight() const
{
    return std::min<int>(GetHeight(), kSlotHeight);
}

std::uint8_t* TMemoryLayer::SlotPointer(int index)
{
    const Mappings& m = Now();
    return Complete(m) ? Slot(m, index) : nullptr;
}

bool TMemoryLayer::Complete(const Mappings& m) const
{
    if (m.header == nullptr || m.frames == nullptr || dropped_.load(std::memory_order_acquire))
        return false;
    return m.headerMapping->StillWhole() || Drop(mappingName_ + "Data");
}

bool TMemoryLayer::StillIntact(const Mappings& m) const
{
    if (!Complete(m))
        return false;
    if (!m.frameMapping->StillWhole())
        return Drop(mappingName_);
    WatchHeader(m);
    return true;
}

bool TMemoryLayer::Drop(const QString& object) const
{
    // Another process cut the object short: touching the lost pages would
    // raise SIGBUS, so the layer is not touched again. The mappings stay
    // until this object goes.
    if (!dropped_.exchange(true, std::memory_order_acq_rel))
        qCWarning(lcLink).noquote() << "layer" << number_ << "dropped:" << object
                                    << "was made smaller by another process while in use";
    return false;
}

void TMemoryLayer::WatchHeader(const Mappings& m) const
{
    // The raw header against what the copies use; the copies clamp, and the
    // log says once when that starts and once when it ends.
    const int width = Load<std::uint16_t>(m.header, kWidth);
    const int height = Load<std::uint16_t>(m.header, kHeight);
    const int storedCount = Load<std::uint8_t>(m.header, kSlotCount);
    const int read = Load<std::uint8_t>(m.header, kReadIndex);
    const int write = Load<std::uint8_t>(m.header, kWriteIndex);
    const bool out = width > kSlotWidth || height > kSlotHeight || storedCount != m.SlotCount() || read >= m.SlotCount()
        || write >= m.SlotCount();
    if (out == clamping_.exchange(out, std::memory_order_acq_rel))
        return;
    if (out)
        qCWarning(lcLink).noquote() << mappingName_ + ":" << "the header is out of range (" << width << "x" << height
                                    << "pixels, SlotCount" << storedCount << ", ReadIndex" << read << ", WriteIndex" << write
                                    << "); using" << CopyWidth() << "x" << CopyHeight() << "and" << m.SlotCount()
                                    << "slots until it is right again";
    else
        qCInfo(lcLink).noquote() << mappingName_ + ":" << "the header is in range again";
}

bool TMemoryLayer::IsSlotEmpty(int index) const
{
    const Mappings& m = Now();
    if (!StillIntact(m))
        return true;   // an incomplete layer holds no picture
    const int w = CopyWidth();
    const int h = CopyHeight();
    (void)GetSlotFull(index);   // acquire: pairs with the release store that publishes a picture
    const std::uint8_t* slot = Slot(m, index);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const Pixel32*>(slot + std::size_t(y) * kSlotRowBytes);
        if (std::any_of(row, row + w, [](Pixel32 p) { return p != 0; }))
            return false;
    }
    return true;
}

void TMemoryLayer::ReadSlot(std::uint8_t index, TBitmap32& bitmap) const
{
    const Mappings& m = Now();
    const int w = CopyWidth();   // both 0 for an incomplete layer
    const int h = CopyHeight();
    bitmap.SetSize(w, h);
    if (!StillIntact(m) || w == 0 || h == 0)
        return;
    (void)GetSlotFull(index);   // acquire: pairs with the release store that publishes a picture
    const std::uint8_t* slot = Slot(m, index);
    for (int y = 0; y < h; ++y)
        std::memcpy(bitmap.ScanLine(y), slot + std::size_t(y) * kSlotRowBytes, std::size_t(w) * sizeof(Pixel32));
}


bool TMemoryLayer::Complete() const
{
    return Complete(Now());
}

bool TMemoryLayer::StillIntact() const
{
    return StillIntact(Now());
}
