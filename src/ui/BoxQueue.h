#pragma once
// BoxQueue: the main window's boxes (its questions, its warnings, the About
// box), opened one at a time on the user-interface thread, in the order they
// were asked for. A box asked for while one is open, or while others wait,
// waits; the next one opens from the event loop once the open one has been
// answered, so that what arrived meanwhile is delivered first. A box whose
// opening throws is logged and counts as answered. After Close nothing more
// opens.
//
// Threads: user-interface thread only; no lock.

#include <deque>
#include <functional>

#include <QObject>
#include <QString>

class BoxQueue {
public:
    // show opens the box and returns once it has been answered; what names
    // it in the log.
    void Open(QString what, std::function<void()> show);
    // Drops the boxes that wait; none opens any more (the owner goes).
    void Close();

private:
    struct Box {
        QString what;
        std::function<void()> show;
    };
    void ShowNext();

    std::deque<Box> waiting_;
    bool open_ = false;
    bool closed_ = false;
    QObject context_;   // receives the go-ons: they go with the queue
};
