#pragma once
// Window messages as a test posts them: real signals on the session bus,
// with the time and sender given (a GPI source stamps its own), and a sync
// that returns once everything posted before has reached this process's
// filters. Make a BusMessages after the QApplication, on its thread.

#include <cstdint>
#include <memory>

#include <QString>

class WindowMessageFilter;

// One message; fails the test when the bus does not take it.
void PostWindowMessage(const QString& name, std::uint32_t wParam, std::uint32_t time, std::uint32_t pid);
std::uint32_t OwnPid();

class BusMessages {
public:
    BusMessages();
    ~BusMessages();
    BusMessages(const BusMessages&) = delete;
    BusMessages& operator=(const BusMessages&) = delete;

    // A "GPIMessage" as a source posts it: a time of its own each, then Sync.
    void Gpi(std::uint32_t command, std::uint32_t input);
    // The same without the Sync: a burst is a row of these, then Queued.
    void Post(std::uint32_t command, std::uint32_t input);
    // Returns once the bus has handed this process everything posted
    // before, without running the event loop: it all waits in the event
    // queue, as messages do that arrive while the program is busy.
    void Queued();
    // One with the time and sender given, then Sync.
    void GpiAt(std::uint32_t wParam, std::uint32_t time, std::uint32_t pid);
    // Returns once every message posted before has reached the filters;
    // fails the test when the bus did not deliver.
    void Sync();

private:
    std::unique_ptr<WindowMessageFilter> probe_;
    unsigned markNumber_ = 0;
    std::uint32_t seenMark_ = 0, marks_ = 0, time_ = 1000;
};
