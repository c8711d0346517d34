#include "support/CardDumps.h"

#include "link/OutputLink.h"
#include "support/WaitFor.h"

#include <QImage>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

namespace fs = std::filesystem;

std::optional<TBitmap32> LoadPng(const fs::path& path)
{
    QImage image;
    if (!image.load(QString::fromStdString(path.string()), "PNG") || image.format() != QImage::Format_ARGB32)
        return std::nullopt;
    TBitmap32 b(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(b.ScanLine(y), image.constScanLine(y), std::size_t(image.width()) * sizeof(Pixel32));
    return b;
}

bool AllTaken(TMemoryLayer& layer)
{
    for (int s = 0; s < layer.SlotCount(); ++s)
        if (layer.GetSlotFull(s) != 0)
            return false;
    return true;
}

::testing::AssertionResult SamePicture(const TBitmap32& actual, const TBitmap32& expected)
{
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
        return ::testing::AssertionFailure() << "size " << actual.Width() << "x" << actual.Height() << ", expected "
                                             << expected.Width() << "x" << expected.Height();
    for (int y = 0; y < expected.Height(); ++y)
        for (int x = 0; x < expected.Width(); ++x)
            if (actual.PixelAt(x, y) != expected.PixelAt(x, y))
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                                     << actual.PixelAt(x, y) << ", expected " << expected.PixelAt(x, y);
    return ::testing::AssertionSuccess();
}

CardDumps::CardDumps(bool greedy)
{
    std::vector<std::string> args{"--dump", dumps_.path().toStdString()};
    if (greedy) args.insert(args.begin(), "--greedy");
    card_.emplace("PavrinControlPanel", args);
    // The stand-in clears the full flag of the slot each layer shows when
    // its reading starts; the created headers have it set.
    ok_ = card_->Started() && WaitFor([&] {
              for (auto& l : MemoryLayers())
                  if (l && l->GetSlotFull(l->GetReadIndex()) != 0) return false;
              return true;
          });
}

CardDumps::~CardDumps() = default;

bool CardDumps::Collect()
{
    if (collected_) return collectedOk_;
    collected_ = true;
    for (auto& l : MemoryLayers())
        if (l && !WaitFor([&] { return AllTaken(*l); })) return false;
    if (card_->Stop(SIGTERM) != 0) return false;
    std::vector<fs::path> all;
    for (const auto& entry : fs::directory_iterator(dumps_.path().toStdString())) all.push_back(entry.path());
    std::sort(all.begin(), all.end());   // layer<N>_<6-digit frame>.png: by layer, then in order taken
    for (const auto& p : all)
        for (int i = 0; i < layer::kLayerCount; ++i)
            if (p.filename().string().rfind("layer" + std::to_string(i) + "_", 0) == 0) files_[std::size_t(i)].push_back(p);
    collectedOk_ = true;
    return true;
}

std::vector<TBitmap32> CardDumps::Pictures(int i) const
{
    std::vector<TBitmap32> pictures;
    for (const auto& file : Files(i)) {
        auto picture = LoadPng(file);
        EXPECT_TRUE(picture.has_value()) << file << " does not load";
        pictures.push_back(picture ? std::move(*picture) : TBitmap32());
    }
    return pictures;
}
