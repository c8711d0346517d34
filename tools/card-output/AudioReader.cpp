#include "AudioReader.h"

#include "link/LayerHeader.h"
#include "platform/Log.h"
#include "platform/SharedBytes.h"

#include <atomic>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the shared header is little-endian");

namespace {

std::uint8_t LoadByte(std::uint8_t* header, std::size_t offset)
{
    return shared::Load<std::uint8_t>(header, offset);
}

void StoreByte(std::uint8_t* header, std::size_t offset, std::uint8_t value)
{
    shared::Store<std::uint8_t>(header, offset, value);
}

std::uint16_t LoadWord(std::uint8_t* header, std::size_t offset)
{
    return shared::Load<std::uint16_t>(header, offset);   // offset is even: aligned
}

// True when count blocks of size bytes fit the layout of the mapping.
bool SoundLayout(unsigned count, unsigned size)
{
    if (count < 1 || count > unsigned(audio::kMaxBlocks))
        return false;
    if (size < 1 || size > audio::kBlockStride)
        return false;
    return audio::kHeaderBytes + (count - 1) * audio::kBlockStride + size <= audio::kMappingBytes;
}

}  // namespace

AudioReader::AudioReader(int number) : name_(std::string(audio::kBaseName) + std::to_string(number)) {}

bool AudioReader::TryOpen()
{
    if (memory_.IsValid())
        return true;
    SharedMemory memory = SharedMemory::OpenExisting(name_, audio::kMappingBytes);
    if (!memory.IsValid()) {
        // Missing is the normal state until the program plays sound; other
        // failures are logged once each until something changes.
        if (memory.FailureKind() != SharedMemory::Failure::NotFound && memory.FailureKind() != lastFailure_)
            qCWarning(lcLink).noquote() << QString::fromStdString(name_) << ": cannot open the audio memory:"
                                        << QString::fromStdString(memory.ErrorText());
        lastFailure_ = memory.FailureKind();
        return false;
    }
    memory_ = std::move(memory);
    lastFailure_ = SharedMemory::Failure::None;
    primed_ = false;
    qCInfo(lcLink).noquote() << "opened the audio memory" << QString::fromStdString(name_);
    return true;
}

AudioReader::Result AudioReader::TakeBlock(std::vector<std::uint8_t>& block)
{
    if (!memory_.IsValid())
        return Result::NotOpen;
    if (!memory_.StillWhole()) {
        qCWarning(lcLink).noquote() << QString::fromStdString(name_)
                                    << ": made smaller by another process; closed, opened again when it is whole";
        memory_ = SharedMemory();
        return Result::NotOpen;
    }
    std::uint8_t* header = Header();

    const unsigned count = LoadByte(header, audio::kBlockCount);
    const unsigned size = LoadWord(header, audio::kBlockSize);
    if (!SoundLayout(count, size)) {
        if (!badHeaderLogged_)
            qCWarning(lcLink).noquote() << QString::fromStdString(name_) << ": header says" << count
                                        << "blocks of" << size << "bytes, beyond the layout - not read";
        badHeaderLogged_ = true;
        return Result::BadHeader;
    }
    badHeaderLogged_ = false;

    const unsigned readIndex = LoadByte(header, audio::kReadIndex) % count;
    if (!primed_) {
        StoreByte(header, audio::kBlockFull + readIndex, 0);
        primed_ = true;
    }
    const unsigned next = (readIndex + 1) % count;
    if (LoadByte(header, audio::kBlockFull + next) != 1)
        return Result::NotFull;

    const std::uint8_t* data = header + audio::kHeaderBytes + std::size_t(next) * audio::kBlockStride;
    block.resize(size);
    std::memcpy(block.data(), data, size);
    StoreByte(header, audio::kBlockFull + next, 0);
    StoreByte(header, audio::kReadIndex, std::uint8_t(next));
    return Result::Taken;
}
