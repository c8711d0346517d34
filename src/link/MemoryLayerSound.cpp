// TMemoryLayer's sound members (AudioRoute, StartAudio, StopAudio), apart
// from the rest of the layer in MemoryLayer.cpp: which route a sound takes,
// starting a logo's sound in the layer's slot and ending it. See SoundSlot.h
// for what a slot holds.

#include "link/MemoryLayer.h"

#include "link/AudioGraph.h"
#include "link/AudioThread.h"
#include "link/LayerHeader.h"
#include "platform/Log.h"

#include <QFileInfo>
#include <QObject>

namespace {

// The window of an owner: the first widget in the owner chain that is a
// window of its own (no widget above it), or nullptr when the chain holds
// none. Only widgets count: a window of the program, not a helper object.
QObject* NotifyWindow(QObject* owner)
{
    for (QObject* o = owner; o != nullptr; o = o->parent()) {
        if (o->isWidgetType() && (o->parent() == nullptr || !o->parent()->isWidgetType()))
            return o;
    }
    return nullptr;
}

}  // namespace

std::uint8_t TMemoryLayer::AudioRoute() const
{
    return GetAudioDevice().find("StreamLabs") != std::string::npos ? 1 : 0;
}

SoundSlot* TMemoryLayer::AudioSlot(std::uint8_t slot)
{
    switch (slot) {
    case 1:
        return &audio1_;
    case 2:
        return &audio2_;
    default:
        return nullptr;
    }
}

void TMemoryLayer::StartAudio(QObject* owner, const QString& fileName, std::uint8_t slot, bool loop,
                              bool /*paused: never asked for*/)
{
    QObject* notify = NotifyWindow(owner);
    if (!QFileInfo(fileName).isFile()) {
        qCWarning(lcLink).noquote() << mappingName_ + ":" << "no sound file" << fileName
                                    << "- the sound slot keeps what it plays";
        return;
    }
    SoundSlot* target = AudioSlot(slot);
    if (target == nullptr) {
        qCWarning(lcLink).noquote() << mappingName_ + ":" << "there is no sound slot" << slot;
        return;
    }
    target->Stop();
    if (AudioRoute() == 1)
        target->Hold(std::make_unique<TAudioThread>(fileName, 0, notify, loop));
    else
        target->Hold(std::make_unique<TAudioGraph>(GetAudioDevice(), notify, fileName, loop));
}

void TMemoryLayer::StopAudio(std::uint8_t slot)
{
    if (SoundSlot* target = AudioSlot(slot))
        target->Stop();
}
