#pragma once
// The time-format language of the clock (TimeFormatCodes): letter codes in a
// format stand for numbers; every other character is copied.
//
// Codes, replaced in this order, each at its first occurrence only (the text
// searched is the format as the earlier codes left it, upper-cased for ASCII
// letters):
//   DDD DD   whole days since day 0 (30 December 1899)
//   HHH H9   whole hours since day 0
//   @H       hour of the day modulo 12      HH   hour of the day
//   MMM M9   minutes since midnight         MM   minute
//   SS       second
//   MS       millisecond, 3 wide            ZZZ ZZ Z  millisecond, /10, /100
//   FF       millisecond / 40: the frame at 25 frames per second
// The case of each matched character picks the pad: '9', '@' and lower-case
// letters pad with zeros, anything else with blanks. A number longer than its
// code keeps its trailing digits. "^!" (first occurrence, removed) turns the
// clock into a countdown to one second after midnight; then one "^" is
// removed.
//
// Every field comes from one whole count of milliseconds: the time value
// rounded to the millisecond, so 23:59:59.9996 is 00:00:00.000 of the next
// day and never an hour 24. Values are 16-bit: larger ones wrap.
//
// Formats and texts are 8-bit (ANSI) strings. Pure functions; any thread.

#include "clock/DateTime.h"

#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>

QByteArray FormatTime(QByteArrayView format, TDateTime time);

// The step, in milliseconds, at which FormatTime(format, time) can change:
// 1 when a millisecond code can match, 40 with "FF", else 1000 (seconds
// and coarser fields all change on whole seconds).
int TimeFormatStep(QByteArrayView format);
// Whether the format is a countdown ("^!").
bool TimeFormatCountdown(QByteArrayView format);
// The count of steps the fields are taken from: two times of one tick (for
// the format's countdown flag and step) give the same text. Allocates nothing.
std::int64_t TimeFormatTick(bool countdown, TDateTime time, int step);
// Replaces the first occurrence of code (searched without its trailing
// blanks; its full width is the width of the number) in text.
void ReplaceTimeCode(QByteArrayView code, std::uint16_t value, QByteArray& text);
QByteArray FormatTimeNumber(std::uint16_t value, int width, QByteArrayView matched);
