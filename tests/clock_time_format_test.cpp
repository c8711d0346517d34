/*
 * Tests for FormatTime, which turns a format string of time codes into text for a TDateTime day
 * count, and for its helpers FormatTimeNumber, ReplaceTimeCode, TimeFormatStep, TimeFormatTick,
 * TimeFormatCountdown, DateTimeFrom and EncodeTime. Test times are built by At as whole days plus
 * a fraction of a day. Most cases are tables run through CheckAll, which compares each result byte
 * for byte. The last test ties the helpers together: two times that TimeFormatTick puts in one
 * tick of a format's step must get one text from FormatTime.
 */
#include "clock/DateTime.h"
#include "clock/TimeFormatCodes.h"

#include <cmath>
#include <limits>

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// The fractional part of a TDateTime is the time of day as a share of this many milliseconds.
constexpr double kMsPerDay = 86'400'000.0;

// A time value of `days` plus a time of day given in (possibly fractional)
// milliseconds.
TDateTime At(double days, int h, int m, int s, double ms = 0)
{
    // Example: At(0, 12, 0, 0) = 43,200,000 / 86,400,000 = 0.5, the same value EncodeTime(12, 0,
    // 0) gives below. A fractional ms such as 999.6 lets tests reach rounding at the millisecond.
    return days + ((h * 60.0 + m) * 60.0 * 1000.0 + s * 1000.0 + ms) / kMsPerDay;
}

struct Case {
    const char* format;
    TDateTime time;
    const char* expected;
};

// Taking the array by reference lets N come from the table itself, so each test needs no separate
// count.
template <std::size_t N>
void CheckAll(const Case (&cases)[N])
{
    for (const Case& c : cases) {
        // Every case shares one EXPECT, so the trace names the format and time that failed.
        SCOPED_TRACE(testing::Message() << "format \"" << c.format << "\" at " << c.time);
        EXPECT_EQ(FormatTime(c.format, c.time), QByteArray(c.expected));
    }
}

}  // namespace

TEST(FormatTime, EachCodeAndItsPadding)
{
    // Worked numbers: "HHH" at day 3, 05:00 counts 3 * 24 + 5 = 77 hours in total; "Mmm" at
    // 01:05:09 counts 65 minutes; "@h" turns hour 15 into 03 and 12 into 00; "ff" at 500 ms is 500
    // / 40 = 12.
    const Case cases[] = {
        {"hh:mm:ss", At(0, 9, 5, 3), "09:05:03"},
        {"HH:MM:SS", At(0, 9, 5, 3), " 9: 5: 3"},
        {"Hh:mM:sS", At(0, 9, 5, 3), " 9:05:03"},   // the first character of each code picks the pad
        {"hH", At(0, 9, 0, 0), "09"},
        {"12 hour @h:mm:ss", At(0, 15, 4, 5), "12 hour 03:04:05"},
        {"@H:mm", At(0, 15, 4, 5), "03:04"},
        {"@h", At(0, 12, 0, 0), "00"},
        {"@H", At(0, 23, 0, 0), "11"},
        {"hh:mm:ss.ff", At(0, 10, 20, 30, 500), "10:20:30.12"},
        {"hh:mm:ss.zz", At(0, 10, 20, 30, 500), "10:20:30.50"},
        {"HH:MM:SS.Z", At(0, 10, 20, 30, 500), "10:20:30.5"},
        {"hh:mm:ss.zzz", At(0, 10, 20, 30, 7), "10:20:30.007"},
        {"ZZZ", At(0, 0, 0, 0, 7), "  7"},
        {"ms", At(0, 0, 0, 0, 7), "007"},
        {"MS", At(0, 0, 0, 0, 7), "  7"},
        {"Ms", At(0, 0, 0, 0, 7), " 07"},
        {"ms", At(0, 0, 0, 0, 999), "999"},
        {"Mmm:ss", At(0, 1, 5, 9), " 65:09"},
        {"Mmm:ss", At(0, 0, 5, 9), " 05:09"},
        {"mmm", At(0, 0, 5, 0), "005"},
        {"M9", At(0, 1, 5, 0), "65"},
        {"m9", At(0, 0, 5, 0), "05"},
        {"M9", At(0, 0, 5, 0), " 5"},
        {"H9", At(0, 5, 0, 0), " 5"},
        {"h9", At(0, 5, 0, 0), "05"},
        {"HHH", At(3, 5, 0, 0), " 77"},
        {"hhh", At(3, 5, 0, 0), "077"},
        {"DDD", At(5, 1, 0, 0), "  5"},
        {"ddd", At(5, 1, 0, 0), "005"},
        {"dd", At(5, 1, 0, 0), "05"},
        {"DD", At(12, 1, 0, 0), "12"},
        {"9D", At(5, 1, 0, 0), "9D"},   // not a code: "D" alone is none
    };
    CheckAll(cases);
}

TEST(FormatTime, FrameCodeCountsFortyMillisecondUnits)
{
    // A frame is the millisecond divided by 40, rounded down: 959 / 40 = 23.975 gives 23, and 960
    // gives 24.
    const Case cases[] = {
        {"ff", At(0, 10, 0, 0, 0), "00"},     {"ff", At(0, 10, 0, 0, 39), "00"},
        {"ff", At(0, 10, 0, 0, 40), "01"},    {"ff", At(0, 10, 0, 0, 79), "01"},
        {"ff", At(0, 10, 0, 0, 80), "02"},    {"ff", At(0, 10, 0, 0, 959), "23"},
        {"ff", At(0, 10, 0, 0, 960), "24"},   {"ff", At(0, 10, 0, 0, 999), "24"},
        {"FF", At(0, 10, 0, 0, 120), " 3"},
        // The frame is taken from the millisecond rounded to the nearest.
        {"ff", At(0, 10, 0, 0, 39.6), "01"},
    };
    CheckAll(cases);
}

TEST(FormatTime, CuttingKeepsTheTrailingDigits)
{
    // Each count is kept to its trailing digits: 1000 minutes in three places is "000", and 45000
    // days in three places is "000".
    const Case cases[] = {
        {"MMM", At(0, 16, 40, 0), "000"},   // 1000 minutes
        {"MMM", At(0, 23, 59, 0), "439"},   // 1439
        {"DDD", At(45000, 12, 0, 0), "000"},
        {"DD", At(45001, 12, 0, 0), "01"},
        {"H9", At(45001, 12, 0, 0), "60"},   // 1080036 hours, modulo 65536 = 31460
        {"HHH", At(3000, 0, 0, 0), "464"},   // 72000 hours, modulo 65536 = 6464
        {"DDD HHH", At(70000, 0, 0, 0), "464 600"},   // days 70000 -> 4464; hours 1680000 -> 41600
    };
    CheckAll(cases);
}

TEST(FormatTime, FirstOccurrenceAndFreeText)
{
    // Only the first occurrence of each code is replaced, wherever it stands. The "mm" inside
    // "Summer" takes the minutes, so the later "mm" stays, and the "Z" of "Zeit" takes the tenth,
    // 5.
    const Case cases[] = {
        {"hh hh", At(0, 9, 0, 0), "09 hh"},
        {"Summer hh:mm", At(0, 9, 5, 0), "Su05er 09:mm"},
        {"Zeit hh", At(0, 9, 0, 0, 500), "5eit 09"},
        {"Time: hh.mm", At(0, 9, 5, 0), "Time: 09.05"},
        {"[hh]", At(0, 23, 0, 0), "[23]"},
        {"", At(0, 9, 5, 3), ""},
        {"no codes here", At(0, 9, 5, 3), "no codes here"},
        // Inserted digits never form a later code; the later "hh" stays.
        {"HHH hh", At(0, 9, 0, 0), "  9 09"},
        // A blank inserted as a pad is searched like any other character.
        {"ss ss", At(0, 0, 0, 7), "07 ss"},
        // Bytes above 127 are copied and never upper-cased.
        {"\xe0hh", At(0, 9, 0, 0), "\xe0" "09"},
    };
    CheckAll(cases);
}

TEST(FormatTime, CaretsAndTheCountdown)
{
    // In a countdown the shown value is one day plus one second minus the time of day. At 14:24:00
    // that is 86401 - 51840 = 34561 s = 09:36:01. At 00:00:00 it is 86401 s, shown as "01
    // 00:00:01" with "dd". With 250 ms it is 09:36:00.750, whose frame is 750 / 40 = 18.
    const Case cases[] = {
        {"^hh:mm", At(0, 9, 5, 0), "09:05"},
        {"^", At(0, 9, 5, 0), ""},
        {"^^", At(0, 9, 5, 0), "^"},
        {"^^hh", At(0, 9, 5, 0), "^09"},
        {"hh^mm", At(0, 9, 5, 0), "0905"},
        {"^!", At(0, 9, 5, 0), ""},
        {"^!^", At(0, 9, 5, 0), ""},
        {"^!^!hh", At(0, 0, 0, 0), "!00"},   // one "^!" is the countdown, the next caret just goes
        {"^!hh:mm:ss", At(0, 14, 24, 0), "09:36:01"},
        {"^!hh:mm:ss", At(0, 23, 59, 59), "00:00:02"},
        {"^!hh:mm:ss", At(0, 0, 0, 0), "00:00:01"},
        {"^!hh:mm:ss", At(0, 0, 0, 1), "00:00:00"},
        {"^!hh:mm:ss", At(0, 0, 0, 2), "23:59:59"},
        {"hh:mm:ss^!", At(0, 14, 24, 0), "09:36:01"},
        // The date plays no part in the countdown.
        {"^!hh:mm:ss", At(45123, 14, 24, 0), "09:36:01"},
        {"^!dd hh:mm:ss", At(45123, 0, 0, 0), "01 00:00:01"},
        {"^!dd hh:mm:ss", At(45123, 12, 0, 0), "00 12:00:01"},
        {"^!hh:mm:ss.zzz", At(0, 14, 24, 0, 250), "09:36:00.750"},
        {"^!ff", At(0, 14, 24, 0, 250), "18"},
    };
    CheckAll(cases);
}

TEST(FormatTime, MidnightCarryFromOneMillisecondCount)
{
    // The millisecond is rounded once, before the fields are split, so 999.6 ms carries through
    // the seconds, minutes, hours and days together. Day 5 becomes day 6, so "hhh" shows 6 * 24 =
    // 144.
    const Case cases[] = {
        {"hh:mm:ss.zzz", At(0, 23, 59, 59, 999.6), "00:00:00.000"},
        {"hh:mm:ss.zzz", At(0, 23, 59, 59, 999.4), "23:59:59.999"},
        {"ddd hh:mm:ss.zzz", At(5, 23, 59, 59, 999.6), "006 00:00:00.000"},
        {"hhh", At(5, 23, 59, 59, 999.6), "144"},
        {"mmm ff", At(5, 23, 59, 59, 999.6), "000 00"},
        {"hh:mm:ss.ff", At(0, 23, 59, 59, 999.6), "00:00:00.00"},
        {"hh:mm:ss", At(0, 12, 0, 0, 999.6), "12:00:01"},
        {"hh:mm:ss", At(0, 0, 0, 0), "00:00:00"},
        {"^!hh:mm:ss.zzz", At(0, 23, 59, 59, 999.6), "00:00:01.000"},
    };
    CheckAll(cases);
}

TEST(FormatTime, ValuesOutsideTheCalendar)
{
    // Before day 0 the value is negative; its absolute value is counted.
    EXPECT_EQ(FormatTime("dd hh:mm", -1.25), "01 06:00");
    // A value that is not a number, an infinity, or one too large to count all give zeros in every
    // field.
    EXPECT_EQ(FormatTime("hh:mm:ss", std::numeric_limits<double>::quiet_NaN()), "00:00:00");
    EXPECT_EQ(FormatTime("hh:mm:ss", std::numeric_limits<double>::infinity()), "00:00:00");
    EXPECT_EQ(FormatTime("hh:mm:ss", 1e300), "00:00:00");
}

// FormatTimeNumber pads by the matched code's characters, not by the code's name: "9x" pads with
// zeros and "X9" with blanks. Its width keeps only the trailing digits, so 65535 at width 1 is
// "5".
TEST(FormatTime, NumbersAndReplacement)
{
    const struct {
        std::uint16_t value;
        int width;
        const char* matched;
        const char* expected;
    } numbers[] = {
        {5, 3, "Mmm", " 05"}, {65, 3, "Mmm", " 65"}, {1000, 3, "MMM", "000"}, {0, 2, "hh", "00"},
        {0, 2, "HH", " 0"},   {9, 2, "@H", "09"},    {7, 3, "ms", "007"},     {7, 3, "MS", "  7"},
        {65535, 1, "Z", "5"}, {12, 2, "9x", "12"},   {3, 2, "9x", "03"},      {3, 2, "X9", " 3"},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(testing::Message() << n.value << " in " << n.matched);
        EXPECT_EQ(FormatTimeNumber(n.value, n.width, n.matched), QByteArray(n.expected));
    }

    // The search finds the text's own "ms" whatever the case of the code passed in. Only the first
    // match is replaced, and its lower-case letters give zero padding.
    QByteArray text = "x ms y ms";
    ReplaceTimeCode("MS ", 7, text);   // searched without the blank, 3 wide
    EXPECT_EQ(text, "x 007 y ms");
    text = "nothing";
    // When no code matches, the text is left as it was.
    ReplaceTimeCode("HH", 1, text);
    EXPECT_EQ(text, "nothing");
}

TEST(DateTime, LocalDateAndTime)
{
    // DateTimeFrom counts days from 1899-12-30: the 31st at 18:00 is 1 + 0.75 = 1.75. 1899-12-29
    // 06:00 gives -1.25, which FormatTime shows as "01 06:00".
    const QDateTime dt(QDate(1899, 12, 31), QTime(18, 0));
    EXPECT_DOUBLE_EQ(DateTimeFrom(dt), 1.75);
    EXPECT_DOUBLE_EQ(DateTimeFrom(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    EXPECT_EQ(FormatTime("dd hh:mm", DateTimeFrom(QDateTime(QDate(1900, 1, 1), QTime(7, 8)))), "02 07:08");
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0), 0.5);
}

// The clock formats its text again only when the time has moved into
// another tick of its format's step. Two times of one tick must therefore
// give one text, for every kind of format, the countdown and odd formats
// included (codes next to carets, letters next to replaced numbers).
TEST(FormatTime, OneTickGivesOneText)
{
    struct Row {
        const char* format;
        int step;
    };
    // Each format is paired with the step that TimeFormatStep must report. The step is 40 ms with
    // a frame code and 1 ms with a millisecond code. The other formats shown, the empty one
    // included, have 1000.
    const Row rows[] = {
        {"hh:mm:ss", 1000}, {"hh:mm:ss.ff", 40}, {"ss.zzz", 1},   {"ss.zz", 1},      {"Z", 1},
        {"ms ", 1},         {"^!hh:mm:ss", 1000}, {"^!ss.ff", 40}, {"HDD", 1000},     {"M^HHH", 1000},
        {"F^F", 40},        {"mM:Ss", 1000}, {"hMs", 1},       {"", 1000},     {"DDD HH9 @H", 1000}, {"^^!ss", 1000},
    };
    // Each base lies close to a carry: midnight within 2.5 s, a half second, a negative day count,
    // and 961 ms, which is not a multiple of 40.
    const TDateTime bases[] = {EncodeTime(23, 59, 58, 0), 45000.0 + EncodeTime(9, 59, 59, 500),
                               -3.0 + EncodeTime(0, 0, 1, 0), 36525.0 + EncodeTime(11, 59, 59, 961)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(TimeFormatStep(row.format), row.step);
        const int step = TimeFormatStep(row.format);
        const bool countdown = TimeFormatCountdown(row.format);
        for (TDateTime base : bases) {
            // The ms > 0 test below keeps a base from being compared with the last text of the one
            // before it.
            std::int64_t lastTick = 0;
            QByteArray lastText;
            for (int ms = 0; ms < 2500; ++ms) {
                const TDateTime t = base + ms / 86400000.0;
                // The countdown flag is passed because a countdown's text changes on the
                // countdown's own boundaries, not on those of the time of day.
                const std::int64_t tick = TimeFormatTick(countdown, t, step);
                const QByteArray text = FormatTime(row.format, t);
                // ASSERT stops the loop at the first mismatch rather than reporting each of up to
                // 2500 milliseconds.
                if (ms > 0 && tick == lastTick) {
                    ASSERT_EQ(text, lastText) << "at +" << ms << " ms";
                }
                lastTick = tick;
                lastText = text;
            }
        }
    }
}
