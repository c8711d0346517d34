#include "link/GraphEvents.h"

#include "link/MediaGraph.h"
#include "platform/Log.h"
#include "platform/Tick.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QObject>

struct GraphEvents::Notify {
    std::mutex mutex;
    std::condition_variable queued;   // signalled as a message joins the queue
    QObject* target = nullptr;        // guarded by mutex; cleared (under it) as the target is destroyed
    QMetaObject::Connection watch;    // the target's destroyed() to the clearing; owner's thread only
    std::deque<MessageRef> queue;     // guarded by mutex
    QString what;                     // constant once installed
    // Set before the graph runs (release), read by the handler (acquire):
    // the graph's own end-of-stream messages are dropped, the sink's stand.
    std::atomic<bool> endFromSink{false};

    static void Free(gpointer data) { std::unique_ptr<Notify> owned(static_cast<Notify*>(data)); }
    static GstBusSyncReply Handler(GstBus* bus, GstMessage* message, gpointer data);
};

namespace {

// The application message the sink's pad probe posts at the end of the
// stream.
constexpr const char* kSinkEnded = "pavrin-sink-ended";

bool IsSinkEnded(GstMessage* message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_APPLICATION)
        return false;
    const GstStructure* s = gst_message_get_structure(message);
    return s != nullptr && gst_structure_has_name(s, kSinkEnded);
}

// On the streaming thread, as the end-of-stream event reaches the sink's pad.
GstPadProbeReturn SinkEndProbe(GstPad* pad, GstPadProbeInfo* info, gpointer /*data*/)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        GstRef<GstElement> sink = GstRef<GstElement>::Adopt(gst_pad_get_parent_element(pad));
        if (sink)
            gst_element_post_message(sink.get(), gst_message_new_application(GST_OBJECT(sink.get()),
                                                                             gst_structure_new_empty(kSinkEnded)));
    }
    return GST_PAD_PROBE_OK;
}

QString SourceName(GstMessage* message)
{
    return message->src != nullptr ? QString::fromUtf8(GST_OBJECT_NAME(message->src)) : QStringLiteral("?");
}

QString ErrorText(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else
        gst_message_parse_warning(message, &error, &debug);
    QString text = QString::fromUtf8(error != nullptr ? error->message : "no message");
    text += QStringLiteral(" (") + SourceName(message) + QStringLiteral(")");
    if (error != nullptr)
        g_error_free(error);
    g_free(debug);
    return text;
}

}  // namespace

GstBusSyncReply GraphEvents::Notify::Handler(GstBus* /*bus*/, GstMessage* message, gpointer data)
{
    // Every message ends here (GST_BUS_DROP), and a handler that drops a
    // message gives back the bus's reference to it. Each message holds its
    // source element, so one kept would keep the whole graph, its bus and
    // the bus's wake-up sockets.
    MessageRef owned(message);
    auto* self = static_cast<Notify*>(data);
    bool post = false;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        qCWarning(lcLink).noquote() << "sound" << self->what << ":" << ErrorText(message);
        post = true;
        break;
    case GST_MESSAGE_WARNING:
        qCWarning(lcLink).noquote() << "sound" << self->what << "(warning):" << ErrorText(message);
        return GST_BUS_DROP;
    case GST_MESSAGE_EOS:
        if (self->endFromSink.load(std::memory_order_acquire))
            return GST_BUS_DROP;
        post = true;
        break;
    case GST_MESSAGE_APPLICATION:
        if (!IsSinkEnded(message))
            return GST_BUS_DROP;
        post = true;
        break;
    case GST_MESSAGE_ASYNC_DONE:
        break;   // queued for WaitPaused; never posted
    default:
        return GST_BUS_DROP;
    }
    // The message is in the queue before the target hears of it, so the
    // drain the event starts always finds it.
    std::lock_guard lock(self->mutex);
    self->queue.push_back(std::move(owned));
    self->queued.notify_all();
    if (post && self->target != nullptr)
        QCoreApplication::postEvent(self->target, std::make_unique<QEvent>(WM_GRAPHNOTIFY).release());
    return GST_BUS_DROP;
}

GraphEvents::GraphEvents(GstElement* graph, const QString& what) : graph_(graph), what_(what)
{
    if (graph_ == nullptr)
        return;
    bus_ = GstRef<GstBus>::Adopt(gst_element_get_bus(graph_));
    if (!bus_)
        return;
    auto notify = std::make_unique<Notify>();
    notify->what = what_;
    notify_ = notify.get();
    gst_bus_set_sync_handler(bus_.get(), Notify::Handler, notify.release(), Notify::Free);
}

GraphEvents::~GraphEvents()
{
    if (!bus_)
        return;
    SetNotifyWindow(nullptr);
    // The bus frees the handler's state once no call of it is running.
    notify_ = nullptr;
    gst_bus_set_sync_handler(bus_.get(), nullptr, nullptr, nullptr);
}

void GraphEvents::SetNotifyWindow(QObject* target)
{
    if (notify_ == nullptr)
        return;
    QObject::disconnect(notify_->watch);
    {
        std::lock_guard lock(notify_->mutex);
        notify_->target = target;
    }
    if (target == nullptr)
        return;
    // destroyed() runs on the destroying thread while the object is still
    // whole, and Qt drops the events posted to it after that. Once the
    // clearing has taken the mutex, no handler can be inside postEvent with
    // it, and none posts to it again.
    Notify* notify = notify_;
    notify_->watch = QObject::connect(target, &QObject::destroyed, [notify, target] {
        std::lock_guard lock(notify->mutex);
        if (notify->target == target)
            notify->target = nullptr;
    });
}

void GraphEvents::TakeEndFromSink(GstElement* sink)
{
    if (notify_ == nullptr || sink == nullptr)
        return;
    GstRef<GstPad> pad = GstRef<GstPad>::Adopt(gst_element_get_static_pad(sink, "sink"));
    if (!pad) {
        qCWarning(lcLink).noquote() << "sound" << what_ << ": the sink has no input pad to watch for the end";
        return;
    }
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, SinkEndProbe, nullptr, nullptr);
    notify_->endFromSink.store(true, std::memory_order_release);
}

MessageRef GraphEvents::Take(const std::function<bool(GstMessage*)>& wanted, std::uint32_t timeoutMs)
{
    if (notify_ == nullptr)
        return nullptr;
    std::unique_lock lock(notify_->mutex);
    MessageRef found;
    const auto take = [&] {
        for (auto it = notify_->queue.begin(); it != notify_->queue.end(); ++it) {
            if (wanted(it->get())) {
                found = std::move(*it);
                notify_->queue.erase(it);
                return true;
            }
        }
        return false;
    };
    notify_->queued.wait_for(lock, std::chrono::milliseconds(timeoutMs), take);
    return found;
}

HResult GraphEvents::GetEvent(std::int32_t& code, QString* error)
{
    for (;;) {
        MessageRef message = Take([](GstMessage*) { return true; }, 0);
        if (!message)
            return E_ABORT;
        if (IsSinkEnded(message.get())) {
            code = EC_COMPLETE;
            return S_OK;
        }
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_EOS:
            code = EC_COMPLETE;
            return S_OK;
        case GST_MESSAGE_ERROR:
            code = EC_ERRORABORT;
            if (error != nullptr)
                *error = ErrorText(message.get());
            return S_OK;
        default:
            break;   // not an event of the program's: taken and dropped
        }
    }
}

std::int32_t GraphEvents::HandleGraphEvent(bool loop, const std::function<void()>& beforeStop)
{
    std::int32_t result = 0;
    std::int32_t code = 0;
    const auto stop = [&] {
        if (beforeStop)
            beforeStop();
        StopGraph(graph_);
    };
    while (GetEvent(code) == S_OK) {
        result = code;
        if (code == EC_COMPLETE) {
            if (!loop)
                stop();
            else if (Failed(RewindGraph(graph_)))
                qCWarning(lcLink).noquote() << "sound" << what_ << ": the graph cannot go back to its start";
        } else if (code == EC_ERRORABORT) {
            stop();
        }
    }
    return result;
}

bool GraphEvents::WaitPaused(std::uint32_t timeoutMs, QString* error, GstRef<GstObject>* errorSource)
{
    if (notify_ == nullptr)
        return false;
    const HResult hr = PauseGraph(graph_);
    if (hr == S_OK)
        return true;
    const std::uint32_t t0 = GetTickCount();
    for (;;) {
        const std::uint32_t spent = TickDiff(GetTickCount(), t0);
        const std::uint32_t left = spent < timeoutMs ? timeoutMs - spent : 0;
        // After a failed state change an error may be queued already.
        MessageRef message = Take(
            [](GstMessage* m) {
                return GST_MESSAGE_TYPE(m) == GST_MESSAGE_ASYNC_DONE || GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR;
            },
            Failed(hr) ? 0 : left);
        if (!message) {
            if (error != nullptr)
                *error = Failed(hr) ? QStringLiteral("the graph cannot pause")
                                    : QStringLiteral("the graph did not pause within %1 ms").arg(timeoutMs);
            return false;
        }
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
            if (error != nullptr)
                *error = ErrorText(message.get());
            if (errorSource != nullptr)
                *errorSource = GstRef<GstObject>::Share(message.get()->src);
            return false;
        }
        if (message.get()->src == GST_OBJECT(graph_))
            return true;
    }
}

void GraphEvents::Flush()
{
    if (notify_ == nullptr)
        return;
    std::deque<MessageRef> dropped;
    {
        std::lock_guard lock(notify_->mutex);
        dropped.swap(notify_->queue);
    }
}
