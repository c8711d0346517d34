#pragma once
// The events of one media graph, carried from GStreamer's bus to the
// user-interface thread.
//
// The bus's handler keeps the graph's end of stream and its errors in a
// queue of this object's; for each one an event of type WM_GRAPHNOTIFY is
// posted to the notify target (the main window, or whatever object the
// caller names) once the message is queued, which then lets the sound
// object drain the queue (HandleGraphEvent) on its own thread. Errors
// and warnings are logged (pavrin.link) the moment they happen, with the
// element and GStreamer's message, whether anyone drains the queue or not.
// Other bus messages are dropped.
//
// Usage:
//     GraphEvents events(graph.get(), fileName);
//     events.SetNotifyWindow(mainWindow);
//     ... RunGraph(graph.get()) ...
//     // on WM_GRAPHNOTIFY, on the target's thread:
//     std::int32_t last = events.HandleGraphEvent(loop);
//
// Threads: the bus's sync handler runs on GStreamer's streaming threads; it
// queues and reads the notify target under the handler's own mutex and only
// posts (QCoreApplication::postEvent is thread-safe); the owner's thread
// takes from the queue under the same mutex. The handler's state belongs
// to the bus, which frees it once no call of the handler can still be
// running. Everything else runs on the owner's thread. The target may go
// before this object (the main window goes while the layer table, and with
// it every sound, still exists): its destruction clears the target under
// the handler's mutex, so nothing is posted to it once it is being
// destroyed. SetNotifyWindow(nullptr) and the destructor stop the posting
// before they return. Lock order: the handler's mutex, then Qt's posted-event
// lock (inside postEvent).

#include "link/GstRef.h"
#include "link/MediaResult.h"

#include <cstdint>
#include <functional>

#include <QEvent>
#include <QString>

#include <gst/gst.h>

class QObject;

// The event posted to the notify target when a graph has events (in place
// of the window message of the same name, WM_APP + 200).
inline const QEvent::Type WM_GRAPHNOTIFY = static_cast<QEvent::Type>(QEvent::User + 200);

// Event codes as HandleGraphEvent returns them.
inline constexpr std::int32_t EC_COMPLETE = 1;     // end of stream
inline constexpr std::int32_t EC_ERRORABORT = 3;   // an error stopped the graph

class GraphEvents {
public:
    // what: named in the log lines (the sound file).
    GraphEvents(GstElement* graph, const QString& what);
    ~GraphEvents();
    GraphEvents(const GraphEvents&) = delete;
    GraphEvents& operator=(const GraphEvents&) = delete;

    void SetNotifyWindow(QObject* target);

    // The end of the stream is taken from this sink's input pad (the moment
    // the sink has been handed everything before it) instead of from the
    // graph's own end-of-stream message. A graph whose sink never waits on
    // the clock can reach its end while it is still changing state; the bin
    // then holds its message back and may never post it. Call it while the
    // graph is built, before it runs.
    void TakeEndFromSink(GstElement* sink);

    // The next queued event without waiting: S_OK and its code, or E_ABORT
    // when the queue is empty. An error message, when it is one, goes to
    // *error.
    HResult GetEvent(std::int32_t& code, QString* error = nullptr);

    // Drains the queue: at the end of the stream the graph plays again from
    // the start when loop is set and is stopped otherwise; an error stops
    // it. beforeStop (when set) runs right before the graph is stopped, to
    // release a streaming thread the owner may be holding. Returns the last
    // event's code, 0 when there was none.
    std::int32_t HandleGraphEvent(bool loop, const std::function<void()>& beforeStop = {});

    // Waits up to timeoutMs for the graph to finish pausing (its sinks hold
    // their first data). True when it did; false on an error (its text in
    // *error) or when the time ran out. Meant for building a graph, before
    // anyone drains the queue: the messages it takes are not posted again.
    // *errorSource receives the element that reported the error.
    bool WaitPaused(std::uint32_t timeoutMs, QString* error = nullptr, GstRef<GstObject>* errorSource = nullptr);

    // Drops every queued message (after a stopped attempt to build).
    void Flush();

private:
    struct Notify;   // what the bus's handler uses; the bus owns it

    // Takes the first queued message that wanted accepts, waiting up to
    // timeoutMs for one; nullptr when none came.
    MessageRef Take(const std::function<bool(GstMessage*)>& wanted, std::uint32_t timeoutMs);

    GstElement* graph_;   // not owned: the owner's graph outlives this object
    GstRef<GstBus> bus_;
    QString what_;
    Notify* notify_ = nullptr;   // valid while the handler is installed
};
