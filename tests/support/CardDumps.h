#pragma once
// The card-output stand-in as a witness: started with --dump into a folder
// of its own (greedily, or at its 25-fps pace), then stopped, and what it
// took read back per layer in the order taken. Also the picture helpers the
// tests of the output link share.

#include "link/MemoryLayer.h"
#include "platform/Bitmap32.h"
#include "support/ChildProcess.h"

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include <QTemporaryDir>
#include <gtest/gtest.h>

// A PNG dump as a picture (B,G,R,A); none when it does not load as ARGB32.
std::optional<TBitmap32> LoadPng(const std::filesystem::path& path);
// Every slot of the layer taken (no full flag set).
bool AllTaken(TMemoryLayer& layer);
// Same size and every pixel equal; the failure names the first difference.
::testing::AssertionResult SamePicture(const TBitmap32& actual, const TBitmap32& expected);

class CardDumps {
public:
    // Starts PavrinControlPanel --dump (with --greedy when asked) on the
    // layers of the layer table, which must exist, and waits until it reads.
    explicit CardDumps(bool greedy);
    ~CardDumps();
    CardDumps(const CardDumps&) = delete;
    CardDumps& operator=(const CardDumps&) = delete;

    bool Ok() const { return ok_; }
    QString Folder() const { return dumps_.path(); }
    // Once: waits until every slot of every layer is taken, stops the
    // reader (its last dump is then complete) and lists the dumps. False
    // when the reader did not take everything or did not stop cleanly.
    bool Collect();
    // The dumped files of layer i in the order taken (after Collect).
    const std::vector<std::filesystem::path>& Files(int i) const { return files_[std::size_t(i)]; }
    // Their pictures; a file that does not load fails the test.
    std::vector<TBitmap32> Pictures(int i) const;

private:
    QTemporaryDir dumps_;
    std::optional<ChildProcess> card_;
    bool ok_ = false;
    bool collected_ = false;
    bool collectedOk_ = false;
    std::array<std::vector<std::filesystem::path>, layer::kLayerCount> files_;
};
