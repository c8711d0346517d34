#include "WavWriter.h"

#include "platform/Log.h"
#include "platform/SharedMemory.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The largest data chunk whose RIFF size (36 + data) still fits 32 bits,
// rounded down to whole frames.
constexpr std::uint64_t kMaxDataBytes =
    (std::uint64_t(0xFFFFFFFFu) - 36u) / WavWriter::kFrameBytes * WavWriter::kFrameBytes;

void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

std::array<std::uint8_t, WavWriter::kHeaderBytes> MakeHeader(std::uint32_t dataBytes)
{
    std::array<std::uint8_t, WavWriter::kHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    Put32(&h[4], 36u + dataBytes);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    Put32(&h[16], 16);                                                    // fmt chunk size
    Put16(&h[20], 1);                                                     // PCM
    Put16(&h[22], WavWriter::kChannels);
    Put32(&h[24], WavWriter::kSampleRate);
    Put32(&h[28], WavWriter::kSampleRate * WavWriter::kFrameBytes);      // bytes per second
    Put16(&h[32], std::uint16_t(WavWriter::kFrameBytes));                // block align
    Put16(&h[34], WavWriter::kBitsPerSample);
    std::memcpy(&h[36], "data", 4);
    Put32(&h[40], dataBytes);
    return h;
}

}  // namespace

QString WavWriter::CheckCreatable(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    const int fd = open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return QStringLiteral("cannot create the audio file %1: %2")
            .arg(path, QString::fromStdString(SharedMemory::SystemMessage(errno)));
    close(fd);
    return {};
}

WavWriter::WavWriter(const QString& path) : path_(path)
{
    const QByteArray native = path.toLocal8Bit();
    fd_ = open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        qCWarning(lcLink).noquote() << "cannot create the audio file" << path << ":"
                                    << QString::fromStdString(SharedMemory::SystemMessage(errno));
        return;
    }
    const auto header = MakeHeader(0);
    WriteAt(0, header.data(), header.size());
}

WavWriter::~WavWriter()
{
    Finish();
}

void WavWriter::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    while (size > 0 && fd_ >= 0) {
        const ssize_t n = pwrite(fd_, data, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (!errorLogged_) {
                qCWarning(lcLink).noquote() << "cannot write the audio file" << path_ << ":"
                                            << QString::fromStdString(SharedMemory::SystemMessage(errno));
                errorLogged_ = true;
            }
            return;
        }
        data += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
}

void WavWriter::Append(const std::uint8_t* data, std::size_t size)
{
    if (fd_ < 0)
        return;
    std::uint64_t bytes = size / kFrameBytes * kFrameBytes;
    if (dataBytes_ + bytes > kMaxDataBytes) {
        bytes = kMaxDataBytes - dataBytes_;
        if (!limitLogged_) {
            qCWarning(lcLink).noquote() << "the audio file" << path_ << "has reached the WAV size limit;"
                                        << "further sound is not written";
            limitLogged_ = true;
        }
    }
    if (bytes == 0)
        return;
    WriteAt(kHeaderBytes + dataBytes_, data, std::size_t(bytes));
    dataBytes_ += bytes;
    headerDirty_ = true;
}

void WavWriter::UpdateHeader()
{
    if (fd_ < 0 || !headerDirty_)
        return;
    const auto header = MakeHeader(std::uint32_t(dataBytes_));
    WriteAt(0, header.data(), header.size());
    headerDirty_ = false;
}

void WavWriter::Finish()
{
    if (fd_ < 0)
        return;
    UpdateHeader();
    fsync(fd_);
    close(fd_);
    fd_ = -1;
}
