#pragma once
// SoundSlot: one sound slot of a video layer, empty or owning one sound
// object: a TAudioThread (the sound streamed into the shared audio memory)
// or a TAudioGraph (the sound played by a media graph). What it holds, not
// the layer's route at the moment, decides how the sound is ended.
//
// Threads: used by the user-interface thread only (a playout thread's end
// reaches it through the invoker).

#include <cstdint>
#include <memory>

class TAudioGraph;
class TAudioThread;

class SoundSlot {
public:
    SoundSlot();
    ~SoundSlot();   // ends what it holds
    SoundSlot(const SoundSlot&) = delete;
    SoundSlot& operator=(const SoundSlot&) = delete;

    bool Empty() const { return !thread_ && !graph_; }
    TAudioThread* Thread() const { return thread_.get(); }
    TAudioGraph* Graph() const { return graph_.get(); }

    // Ends what the slot holds, then takes the new object.
    void Hold(std::unique_ptr<TAudioThread> thread);
    void Hold(std::unique_ptr<TAudioGraph> graph);

    // A streaming thread is told to stop, waited for (it first lets the
    // reader drain the audio memory, at most 400 ms) and freed; a graph is
    // freed (stopped and taken apart). An empty slot: nothing happens.
    void Stop();

    // Counts every Hold: a sound started in the slot is the slot's sound
    // for as long as the generation it had at its start is the slot's and
    // the slot is not empty.
    std::uint64_t Generation() const { return generation_; }
    bool Holds(std::uint64_t generation) const { return !Empty() && generation == generation_; }

    // Lets the object drain its graph's events; 0 for an empty slot.
    std::int32_t HandleGraphEvent();

private:
    std::unique_ptr<TAudioThread> thread_;
    std::unique_ptr<TAudioGraph> graph_;
    std::uint64_t generation_ = 0;
};
