#include "link/SoundSlot.h"

#include "link/AudioGraph.h"
#include "link/AudioThread.h"

SoundSlot::SoundSlot() = default;

SoundSlot::~SoundSlot()
{
    Stop();
}

void SoundSlot::Hold(std::unique_ptr<TAudioThread> thread)
{
    Stop();
    thread_ = std::move(thread);
    ++generation_;
}

void SoundSlot::Hold(std::unique_ptr<TAudioGraph> graph)
{
    Stop();
    graph_ = std::move(graph);
    ++generation_;
}

void SoundSlot::Stop()
{
    if (thread_) {
        thread_->Terminate();
        thread_->WaitFor();
        thread_.reset();
    }
    graph_.reset();
}

std::int32_t SoundSlot::HandleGraphEvent()
{
    if (thread_)
        return thread_->Source().HandleGraphEvent();
    if (graph_)
        return graph_->HandleGraphEvent();
    return 0;
}
