#pragma once
// The picture format of the layers that get created, read from the
// card-output settings (\Software\Pavrin\DecklinkCard). Both the program's
// layer table and the card-output stand-in create layers in this format.
//
// The rule:
// - HD (1920 x 1080, Aspect 0) when `Format` (a string value, default "0")
//   reads as the integer 1, or else when `VideoFormatName` (string, default
//   empty) contains "1080" (case-sensitive);
// - otherwise SD 720 x 576 with Aspect 1 when `AspectRatio` (Boolean,
//   default False) is true, 0 when it is false.
// A value of another registry type counts as missing (Format as a REG_DWORD
// is "0"); a Format text that is not an integer counts as 0.
//
// Reads the settings store on every call; call it from any thread.

#include <cstdint>

struct CardFormat {
    std::uint16_t width = 720;
    std::uint16_t height = 576;
    std::uint8_t aspect = 0;   // 1: an SD picture shown 16:9

    bool operator==(const CardFormat&) const = default;
};

CardFormat ReadCardFormat();
