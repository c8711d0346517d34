#include "link/AudioLayer.h"

#include "platform/Log.h"
#include "platform/SharedBytes.h"
#include "platform/Tick.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

using namespace audio;

namespace {

static_assert(std::endian::native == std::endian::little, "the audio header is little-endian and read in place");
static_assert(kBlockSize % 2 == 0, "BlockSize is a 16-bit field at an even offset");
static_assert(kBlockFull + kMaxBlocks <= kReadIndex, "the full flags end before ReadIndex");
static_assert(kHeaderBytes + (kCreatedBlockCount - 1) * kBlockStride + kCreatedBlockSize <= kMappingBytes);

constexpr std::uint32_t kPollMs = 10;
constexpr std::uint32_t kDrainMsPerBlock = 100;

using shared::Field;
using shared::Load;
using shared::Store;

}  // namespace

TAudioLayer::TAudioLayer(const QString& name, int number, int blockSize, int blockCount)
{
    errorText_.clear();
    mappingName_ = name + QString::number(number);
    number_ = std::uint8_t(number);
    const std::string base = mappingName_.toStdString();
    mutex_ = std::make_unique<NamedMutex>(base + "Mutex");

    SharedMemory opened = SharedMemory::OpenExisting(base, kMappingBytes);
    if (opened.IsValid()) {
        mapping_ = std::make_unique<SharedMemory>(std::move(opened));
        view_.store(mapping_->Data(), std::memory_order_release);
        if (GetBlockCount() == 0)
            SetBlockCount(std::uint8_t(blockCount));
        if (GetBlockSize() == 0)
            SetBlockSize(std::uint16_t(blockSize));
        TakeCopies();
        return;
    }

    SharedMemory created = SharedMemory::CreateExclusive(base, kMappingBytes);
    if (!created.IsValid()) {
        errorText_ = mappingName_ + ": " + QString::fromStdString(SharedMemory::SystemMessage(created.Error()));
        qCWarning(lcLink).noquote() << "the audio memory cannot be used:" << errorText_
                                    << QStringLiteral("(open: %1)").arg(QString::fromStdString(opened.ErrorText()));
        return;
    }
    mapping_ = std::make_unique<SharedMemory>(std::move(created));
    view_.store(mapping_->Data(), std::memory_order_release);
    // A new shared memory object reads as zero throughout: nothing to clear.
    SetHeaderByte0(0);
    SetBlockCount(std::uint8_t(blockCount));
    SetBlockSize(std::uint16_t(blockSize));
    TakeCopies();
    for (int i = 0; i < blockCount_; ++i)
        SetBlockFull(i, 0);
    SetBlockFull(1, 1);
    if (std::uint8_t* view = View())
        Store<std::uint8_t>(view, kReadIndex, 1);
    SetWriteIndex(2);
    SetPlaying(0);
}

TAudioLayer::~TAudioLayer()
{
    mutex_.reset();
    view_.store(nullptr, std::memory_order_release);
    mapping_.reset();   // unmaps the view and closes the object
}

void TAudioLayer::TakeCopies()
{
    const int storedCount = GetBlockCount();
    const int storedSize = GetBlockSize();
    int count = std::clamp(storedCount, 1, kMaxBlocks);
    int size = std::clamp(storedSize, 1, int(kBlockStride));
    const int room = int(kMappingBytes - kHeaderBytes - std::size_t(count - 1) * kBlockStride);
    size = std::min(size, room);
    if (count != storedCount || size != storedSize)
        qCWarning(lcLink).noquote() << mappingName_ + ":" << "the header gives" << storedCount << "blocks of"
                                    << storedSize << "bytes, beyond the layout; writing" << count << "blocks of"
                                    << size << "bytes";
    blockCount_ = count;
    blockSize_ = size;
}

int TAudioLayer::Index(int index) const
{
    const int r = index % blockCount_;
    return r < 0 ? r + blockCount_ : r;
}

std::uint8_t* TAudioLayer::BlockAddress(int index) const
{
    std::uint8_t* view = View();
    return view != nullptr ? view + kHeaderBytes + std::size_t(Index(index)) * kBlockStride : nullptr;
}

std::uint8_t TAudioLayer::GetBlockFull(int index) const
{
    std::uint8_t* view = View();
    return view != nullptr ? Load<std::uint8_t>(view, kBlockFull + std::size_t(Index(index))) : 0;
}

void TAudioLayer::SetBlockFull(int index, std::uint8_t value)
{
    if (std::uint8_t* view = View())
        Store<std::uint8_t>(view, kBlockFull + std::size_t(Index(index)), value);
}

std::uint8_t TAudioLayer::GetReadIndex() const
{
    std::uint8_t* view = View();
    return view != nullptr ? std::uint8_t(Load<std::uint8_t>(view, kReadIndex) % blockCount_) : 0;
}

std::uint8_t TAudioLayer::GetWriteIndex() const
{
    std::uint8_t* view = View();
    return view != nullptr ? std::uint8_t(Load<std::uint8_t>(view, kWriteIndex) % blockCount_) : 0;
}

void TAudioLayer::SetWriteIndex(std::uint8_t value)
{
    if (std::uint8_t* view = View())
        Store<std::uint8_t>(view, kWriteIndex, std::uint8_t(value % blockCount_));
}

void TAudioLayer::SetPlaying(std::uint8_t value)
{
    if (std::uint8_t* view = View())
        Store<std::uint8_t>(view, kPlaying, value);
}

void TAudioLayer::SetHeaderByte0(std::uint8_t value)
{
    if (std::uint8_t* view = View())
        Store<std::uint8_t>(view, kHeaderByte0, value);
}

std::uint8_t TAudioLayer::GetBlockCount() const
{
    std::uint8_t* view = View();
    return view != nullptr ? Load<std::uint8_t>(view, kBlockCount) : 0;
}

void TAudioLayer::SetBlockCount(std::uint8_t value)
{
    if (std::uint8_t* view = View())
        Store<std::uint8_t>(view, kBlockCount, value);
}

std::uint16_t TAudioLayer::GetBlockSize() const
{
    std::uint8_t* view = View();
    return view != nullptr ? Load<std::uint16_t>(view, kBlockSize) : 0;
}

void TAudioLayer::SetBlockSize(std::uint16_t value)
{
    if (std::uint8_t* view = View())
        Store<std::uint16_t>(view, kBlockSize, value);
}

std::uint8_t* TAudioLayer::View() const
{
    auto* view = static_cast<std::uint8_t*>(view_.load(std::memory_order_acquire));
    if (view == nullptr)
        return nullptr;
    if (mapping_->StillWhole())
        return view;
    // Cut short by another process: its lost pages would raise SIGBUS. The
    // view is forgotten (the mapping stays until this object goes), so from
    // here the audio memory counts as not there.
    if (view_.exchange(nullptr, std::memory_order_acq_rel) != nullptr)
        qCWarning(lcLink).noquote() << mappingName_ << "dropped: made smaller by another process while in use";
    return nullptr;
}

bool TAudioLayer::WriteBlock(std::span<const std::uint8_t> stream)
{
    // One check of the view serves the whole write.
    std::uint8_t* view = View();
    if (view == nullptr)
        return true;
    const int w = Load<std::uint8_t>(view, kWriteIndex) % blockCount_;
    std::uint8_t* block = view + kHeaderBytes + std::size_t(w) * kBlockStride;
    const std::size_t size = std::size_t(blockSize_);
    if (stream.size() < size)
        std::memset(block, 0, size);
    if (!stream.empty())
        std::memcpy(block, stream.data(), std::min(stream.size(), size));
    // The PCM, then the flag, then the index (release): a reader that sees
    // the flag finds the whole block in place.
    Store<std::uint8_t>(view, kBlockFull + std::size_t(w), 1);
    Store<std::uint8_t>(view, kWriteIndex, std::uint8_t((w + 1) % blockCount_));
    return true;
}

void TAudioLayer::WaitDrained()
{
    const std::uint32_t limit = std::uint32_t(blockCount_) * kDrainMsPerBlock;
    const std::uint32_t t0 = GetTickCount();
    while (StillIntact()) {
        // The reader stands right behind the writer; on a ring whose every
        // block is full the indices stand the same way, so the block at
        // WriteIndex must also have been taken.
        const std::uint8_t write = GetWriteIndex();
        if ((GetReadIndex() + 1) % blockCount_ == write && GetBlockFull(write) == 0)
            return;
        if (TickDiff(GetTickCount(), t0) >= limit)
            return;
        SleepMs(kPollMs);
    }
}
