#pragma once
// WavWriter: PCM taken from the audio memory, written as a WAV file of
// 48,000 Hz, 16-bit, two channels. The sizes in the header are fixed up by
// UpdateHeader() (the reader calls it once a second) and at Finish(), so a
// process that is killed leaves a file that plays up to its last update.
//
// Data goes out in whole sample frames (4 bytes); a file stops growing at
// the WAV limit of 4 GiB, with one log line.
//
// Used by one thread; not copyable.

#include <cstddef>
#include <cstdint>

#include <QString>

class WavWriter {
public:
    static constexpr std::uint32_t kSampleRate = 48000;
    static constexpr std::uint16_t kChannels = 2;
    static constexpr std::uint16_t kBitsPerSample = 16;
    static constexpr std::uint32_t kFrameBytes = kChannels * kBitsPerSample / 8;
    static constexpr std::size_t kHeaderBytes = 44;

    // Creates (or truncates) the file and writes a header with no data. On
    // failure IsOpen() is false and a log line says why.
    explicit WavWriter(const QString& path);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Empty when the file at path can be created or written (it is made,
    // empty, when missing; an existing one is left as it is), else the
    // reason, for the user.
    static QString CheckCreatable(const QString& path);

    bool IsOpen() const { return fd_ >= 0; }
    std::uint64_t DataBytes() const { return dataBytes_; }

    // Appends the whole sample frames of data (a trailing part frame is dropped).
    void Append(const std::uint8_t* data, std::size_t size);
    // Writes the current sizes into the header.
    void UpdateHeader();
    // Fixes up the header, syncs and closes the file; later calls do nothing.
    void Finish();

private:
    void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);

    QString path_;
    int fd_ = -1;
    std::uint64_t dataBytes_ = 0;
    bool headerDirty_ = false;
    bool limitLogged_ = false;
    bool errorLogged_ = false;
};
