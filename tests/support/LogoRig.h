#pragma once
// What the logo-button tests and benchmarks share: the four layers of the
// layer table made in a namespace of their own, event-loop waits on the
// user-interface thread, and numbered picture sequences made on disk.

#include "platform/Bitmap32.h"
#include "support/SharedNamespace.h"

#include <atomic>
#include <memory>
#include <functional>
#include <vector>

#include <QString>

class TLogoForm;

class LayerRig {
public:
    enum class Names { Fixed, FromSettings };
    // The four layers at width x height with the 16:9 flag aspect, short
    // names "L0" to "L3"; or named as the card-output program names them,
    // from the card settings in the store (LayerName<N>, ShortLayerName<N>).
    explicit LayerRig(int width = 1920, int height = 1080, std::uint8_t aspect = 0, Names names = Names::Fixed);
    ~LayerRig();
    LayerRig(const LayerRig&) = delete;
    LayerRig& operator=(const LayerRig&) = delete;
    bool Ok() const { return ok_; }

private:
    SharedNamespace namespace_;
    bool ok_ = true;
};

// Runs the event loop until done() holds (true) or the patience runs out.
bool RunEventsUntil(const std::function<bool()>& done);

// Frees the window in form, then makes a new one with this Delay and
// runs the event loop until it shows; false when it does not.
bool MakeShownForm(std::unique_ptr<TLogoForm>& form, std::function<void(int)> delay = [](int) {});

// The colour of frame i of the sequences made here: opaque, different for
// every i below 4096.
Pixel32 FrameMark(int i);

// Writes count PNG files name0000.png, name0001.png, ... into folder, each
// width x height filled with FrameMark(i); the path of file 0, empty when a
// file could not be written.
QString WriteSequence(const QString& folder, const QString& name, int count, int width, int height);
// The same with frame i filled with colours[i].
QString WriteSequence(const QString& folder, const QString& name, const std::vector<Pixel32>& colours, int width,
                      int height);

// Holds the decode worker with a task of its own until released (or gone):
// the decodes asked meanwhile wait in its queue. Its end waits until the
// task has let go of it.
class WorkerHold {
public:
    WorkerHold();
    ~WorkerHold();
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;
    void Release() { release_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> running_{false};
    std::atomic<bool> release_{false};
    std::atomic<bool> left_{false};
};
