#pragma once
// How the log names a GPI command: "GPI command C input I" with the low
// bytes that are read, and for a take (C below 255, I below 32) also the
// GPI number that the input takes, I + 1: "GPI command 0 input 3 (GPI 4)".
// A GPI box numbers its inputs from 0, the logo buttons show GPI numbers
// from 1; the line gives both so the two can be matched.

#include <cstdint>

#include <QString>

QString GpiCommandText(std::uint8_t command, std::uint8_t input);
