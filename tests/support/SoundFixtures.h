#pragma once
// Small fixtures for the sound tests: sine PCM and WAV files made by the
// test, WAV files read back, files made by a GStreamer pipeline, a look for
// the test sound server's null output, a Qt application for posted events,
// a notify target that counts the graph events it gets, and a capture of
// the log lines of one category.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

namespace sound {

// The null output of scripts/with-session's sound server.
inline constexpr const char* kNullDevice = "Pavrin-Null-Output";
inline constexpr const char* kNullSink = "pavrin_null";

// Interleaved 16-bit little-endian PCM: channel c carries a sine of
// frequency * (c + 1) at the given amplitude (0..1).
std::vector<std::uint8_t> Sine(int rate, int channels, double seconds, double frequency, double amplitude);

// A canonical 44-byte-header PCM WAV file.
bool WriteWav(const std::filesystem::path& path, int rate, int channels, int bits, const std::vector<std::uint8_t>& pcm);

struct Wav {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<std::uint8_t> data;
};
// Reads the fmt and data chunks; nullopt when the file is no PCM WAV.
std::optional<Wav> ReadWav(const std::filesystem::path& path);

// Bytes of the data chunk the file holds so far (a WAV still being
// written, whose header sizes lag behind): file size - 44.
std::uintmax_t WavDataBytesSoFar(const std::filesystem::path& path);
// Those bytes themselves.
std::vector<std::uint8_t> WavDataSoFar(const std::filesystem::path& path);

// Runs a gst-launch style pipeline until its end; false on an error.
bool RunPipeline(const std::string& description);

// Starts the media framework once (InitializeMediaFramework).
void StartMediaFramework();
// True when the sound server of the test session offers kNullDevice; when
// it does not, CI=true ends the program and elsewhere one line says that
// the device tests skip (session::Require).
bool NullDeviceAvailable();

// A QApplication (offscreen) for the whole test program, made once.
void EnsureApplication();
// Processes Qt events until done() holds or limitMs pass; done()'s value.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 30000);

// Receives WM_GRAPHNOTIFY: counts it and calls OnNotify (when set), keeping
// its last result.
class NotifyTarget : public QObject {
public:
    bool event(QEvent* e) override;
    int notifications = 0;
    std::vector<std::int32_t> results;   // OnNotify's results, in order
    std::function<std::int32_t()> OnNotify;
    bool Saw(std::int32_t code) const;
};

// Log lines of one category (e.g. "pavrin.link") while it exists.
class LogCapture {
public:
    explicit LogCapture(const char* category = "pavrin.link");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    QStringList Lines() const;
    bool Contains(const QString& text) const;

private:
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

// Records what the null output plays (its monitor source) and keeps the
// loudest sample seen. Poll() takes what has arrived; call it while
// waiting.
class NullOutputMonitor {
public:
    NullOutputMonitor();
    ~NullOutputMonitor();
    NullOutputMonitor(const NullOutputMonitor&) = delete;
    NullOutputMonitor& operator=(const NullOutputMonitor&) = delete;
    bool Recording() const { return pipeline_ != nullptr; }
    void Poll();
    int Peak() const { return peak_; }

private:
    void* pipeline_ = nullptr;   // GstElement
    void* sink_ = nullptr;       // GstElement (appsink), owned by the pipeline
    int peak_ = 0;
};

// Sum of squares per sample of 16-bit PCM, as an RMS value.
double Rms(const std::uint8_t* pcm, std::size_t bytes);

}  // namespace sound
