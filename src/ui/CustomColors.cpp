#include "ui/CustomColors.h"

#include "clock/Color32.h"

#include <cstdint>
#include <memory>

namespace {

// The platform colours (R + G * 2^8 + B * 2^16) of the swatches, in order.
constexpr std::uint32_t kInitial[kCustomColorCount] = {
    0xFFFFFF,   // white
    0xFFFF00,   // aqua
    0xFF00FF,   // fuchsia
    0xFF0000,   // blue
    0x00FFFF,   // yellow
    0x00FF00,   // lime
    0x0000FF,   // red
    0xC0C0C0,   // silver
    0x808080,   // grey
    0x808000,   // teal
    0x800080,   // purple
    0x800000,   // navy
    0x008000,   // green
    0x000000,   // black, then made transparent
};

std::unique_ptr<std::array<TColor32, kCustomColorCount>> colours;

}  // namespace

void CreateCustomColors()
{
    colours = std::make_unique<std::array<TColor32, kCustomColorCount>>();
    for (int n = 0; n < kCustomColorCount; ++n) {
        TColor32& c = (*colours)[std::size_t(n)];
        c.SetAlpha(255);
        c.SetColor(kInitial[n]);
    }
    (*colours)[kCustomColorCount - 1].SetValue(0);
}

void FreeCustomColors()
{
    colours.reset();
}

TColor32& CustomColor(int n)
{
    return (*colours)[std::size_t(n)];
}
