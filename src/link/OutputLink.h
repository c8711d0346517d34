#pragma once
// The layer table and the start-up handshake with the card-output program.
//
// InitializeOutputLink runs once on the main thread at start-up, before any
// window exists: it sets the long time format and fills MemoryLayers. Layer 0
// is opened; when that fails, "PavrinControlPanel" is started once by its
// file name through PATH and the program waits 2000 ms, then every layer that
// still cannot be opened is created in the format that the card-output
// settings name. After it every entry holds a layer until FinalizeOutputLink.

#include "link/MemoryLayer.h"

#include <array>
#include <memory>

using LayerTable = std::array<std::unique_ptr<TMemoryLayer>, layer::kLayerCount>;

// The table of the four layers, indexed by layer number.
LayerTable& MemoryLayers();

// What the handshake did, for the log and the tests.
struct HandshakeReport {
    bool launched = false;     // a start of the card-output program was tried
    int launchedPid = 0;       // its process id when it started
    int createdMask = 0;       // bit N: layer N could not be opened and was created
    int failedMask = 0;        // bit N: layer N could be neither opened nor created
};

constexpr const char* kCardOutputProgram = "PavrinControlPanel";
constexpr unsigned kCardOutputStartWaitMs = 2000;

HandshakeReport CreateMemoryLayers();
void FreeMemoryLayers();
HandshakeReport InitializeOutputLink();
void FinalizeOutputLink();
