#pragma once
// FrameDumper: writes every Nth frame taken from each layer as a PNG file
// DIR/layer<N>_<frame number, 6 digits>.png, the frame number counting the
// frames taken from that layer from 0. The file holds the picture exactly as
// read: 8-bit RGBA with straight alpha, the layer's Width x Height.
//
// A file appears whole or not at all (written to a temporary name, then
// renamed). A write that fails is logged once.
//
// Used by one thread (the reading loop's).

#include "link/LayerHeader.h"

#include <array>
#include <cstdint>

#include <QString>

class TBitmap32;

class FrameDumper {
public:
    // Makes DIR when it is missing. every < 1 counts as 1.
    FrameDumper(const QString& dir, int every);

    // Makes DIR (and its parents) when it is missing; empty when it is then a
    // folder this process may write into, else the reason, for the user.
    static QString MakeFolder(const QString& dir);

    // Counts one frame taken from `layer` and writes it when its turn has come.
    void Take(int layer, TBitmap32& picture);

    static QString FileName(int layer, std::int64_t frame);

private:
    QString dir_;
    int every_;
    std::array<std::int64_t, layer::kLayerCount> frames_{};
    bool errorLogged_ = false;
};
