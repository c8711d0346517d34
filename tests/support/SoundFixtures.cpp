#include "support/SoundFixtures.h"

#include "link/GraphEvents.h"
#include "link/MediaFramework.h"
#include "platform/Tick.h"
#include "support/SessionDevices.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>

#include <QApplication>
#include <QEvent>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace sound {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::uint32_t Get32(const std::string& s, std::size_t at)
{
    return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8
        | std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

std::uint16_t Get16(const std::string& s, std::size_t at)
{
    return std::uint16_t(std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8);
}

std::mutex logMutex;
std::unique_ptr<QStringList> logLines;
QByteArray logCategory;
QtMessageHandler previousHandler = nullptr;

}  // namespace

std::vector<std::uint8_t> Sine(int rate, int channels, double seconds, double frequency, double amplitude)
{
    const auto frames = std::size_t(std::llround(seconds * rate));
    std::vector<std::uint8_t> pcm;
    pcm.reserve(frames * std::size_t(channels) * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = amplitude * std::sin(2 * std::numbers::pi * frequency * (c + 1) * double(i) / rate);
            Put16(pcm, std::uint16_t(std::int16_t(std::lround(v * 32767))));
        }
    }
    return pcm;
}

bool WriteWav(const std::filesystem::path& path, int rate, int channels, int bits, const std::vector<std::uint8_t>& pcm)
{
    std::vector<std::uint8_t> out;
    const std::uint32_t blockAlign = std::uint32_t(channels * bits / 8);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    Put32(out, std::uint32_t(36 + pcm.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, std::uint32_t(channels));
    Put32(out, std::uint32_t(rate));
    Put32(out, std::uint32_t(rate) * blockAlign);
    Put16(out, blockAlign);
    Put16(out, std::uint32_t(bits));
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, std::uint32_t(pcm.size()));
    out.insert(out.end(), pcm.begin(), pcm.end());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return bool(file);
}

std::optional<Wav> ReadWav(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    Wav wav;
    bool haveFormat = false;
    for (std::size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        const std::uint32_t size = Get32(s, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= s.size()) {
            if (Get16(s, body) != 1)
                return std::nullopt;
            wav.channels = Get16(s, body + 2);
            wav.rate = int(Get32(s, body + 4));
            wav.bits = Get16(s, body + 14);
            haveFormat = true;
        } else if (id == "data") {
            const std::size_t n = std::min<std::size_t>(size, s.size() - body);
            wav.data.assign(s.begin() + std::ptrdiff_t(body), s.begin() + std::ptrdiff_t(body + n));
            return haveFormat ? std::optional<Wav>(wav) : std::nullopt;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::uintmax_t WavDataBytesSoFar(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec || size < 44 ? 0 : size - 44;
}

std::vector<std::uint8_t> WavDataSoFar(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() <= 44)
        return {};
    return {s.begin() + 44, s.end()};
}

bool RunPipeline(const std::string& description)
{
    StartMediaFramework();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        g_error_free(error);
        if (pipeline != nullptr)
            gst_object_unref(pipeline);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message != nullptr)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

void StartMediaFramework()
{
    static const bool started = InitializeMediaFramework();
    (void)started;
}

bool NullDeviceAvailable()
{
    StartMediaFramework();
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    bool found = false;
    if (gst_device_monitor_start(monitor)) {
        GList* devices = gst_device_monitor_get_devices(monitor);
        for (GList* l = devices; l != nullptr; l = l->next) {
            gchar* name = gst_device_get_display_name(GST_DEVICE(l->data));
            found = found || (name != nullptr && std::strcmp(name, kNullDevice) == 0);
            g_free(name);
        }
        g_list_free_full(devices, gst_object_unref);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
    return session::Require(found, std::string("no sound server of this session offers the output \"") + kNullDevice + "\"");
}

void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "sound-test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

bool PumpUntil(const std::function<bool()>& done, int limitMs)
{
    const std::uint32_t t0 = GetTickCount();
    while (!done()) {
        if (TickDiff(GetTickCount(), t0) > std::uint32_t(limitMs))
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        SleepMs(5);
    }
    return true;
}

bool NotifyTarget::event(QEvent* e)
{
    if (e->type() != WM_GRAPHNOTIFY)
        return QObject::event(e);
    ++notifications;
    if (OnNotify)
        results.push_back(OnNotify());
    return true;
}

bool NotifyTarget::Saw(std::int32_t code) const
{
    return std::find(results.begin(), results.end(), code) != results.end();
}

LogCapture::LogCapture(const char* category)
{
    std::lock_guard lock(logMutex);
    logLines = std::make_unique<QStringList>();
    logCategory = category;
    previousHandler = qInstallMessageHandler(Handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
    std::lock_guard lock(logMutex);
    logLines.reset();
}

void LogCapture::Handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard lock(logMutex);
        if (logLines != nullptr && context.category != nullptr && logCategory == context.category)
            logLines->append(message);
    }
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
}

QStringList LogCapture::Lines() const
{
    std::lock_guard lock(logMutex);
    return logLines != nullptr ? *logLines : QStringList();
}

bool LogCapture::Contains(const QString& text) const
{
    for (const QString& line : Lines())
        if (line.contains(text))
            return true;
    return false;
}

NullOutputMonitor::NullOutputMonitor()
{
    StartMediaFramework();
    const std::string description = std::string("pulsesrc device=") + kNullSink
        + ".monitor ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! appsink name=sink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        g_error_free(error);
        if (pipeline != nullptr)
            gst_object_unref(pipeline);
        return;
    }
    pipeline_ = pipeline;
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
}

NullOutputMonitor::~NullOutputMonitor()
{
    if (pipeline_ == nullptr)
        return;
    gst_element_set_state(GST_ELEMENT(pipeline_), GST_STATE_NULL);
    if (sink_ != nullptr)
        gst_object_unref(sink_);
    gst_object_unref(pipeline_);
}

void NullOutputMonitor::Poll()
{
    if (sink_ == nullptr)
        return;
    for (;;) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 0);
        if (sample == nullptr)
            return;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            for (std::size_t i = 0; i + 1 < map.size; i += 2) {
                std::int16_t v;
                std::memcpy(&v, map.data + i, 2);
                peak_ = std::max(peak_, std::abs(int(v)));
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
}

double Rms(const std::uint8_t* pcm, std::size_t bytes)
{
    const std::size_t n = bytes / 2;
    if (n == 0)
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t v;
        std::memcpy(&v, pcm + 2 * i, 2);
        sum += double(v) * double(v);
    }
    return std::sqrt(sum / double(n));
}

}  // namespace sound
