#include "clock/TimeFormatCodes.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr std::int64_t kMsPerHour = 60 * kMsPerMinute;
constexpr std::int64_t kMsPerDay = 24 * kMsPerHour;

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

qsizetype FindUpper(const QByteArray& text, QByteArrayView code)
{
    const qsizetype n = code.size();
    for (qsizetype i = 0; i + n <= text.size(); ++i) {
        qsizetype k = 0;
        while (k < n && Upper(text[i + k]) == code[k])
            ++k;
        if (k == n)
            return i;
    }
    return -1;
}

// The time value as one whole count of milliseconds since day 0 (of its
// absolute value, as the day and hour counts take it), rounded halves to even.
std::int64_t WholeMilliseconds(TDateTime time)
{
    const double ms = std::nearbyint(std::fabs(time) * double(kMsPerDay));
    if (!(ms < 9.0e18))   // NaN, infinities and values beyond any calendar
        return 0;
    return std::int64_t(ms);
}

}  // namespace

QByteArray FormatTimeNumber(std::uint16_t value, int width, QByteArrayView matched)
{
    QByteArray pad;
    for (char c : matched)
        pad.append((c == '9' || c == '@' || (c >= 'a' && c <= 'z')) ? '0' : ' ');
    QByteArray digits = QByteArray::number(value);
    if (width <= 0)
        return {};
    if (digits.size() > width)
        return digits.right(width);
    const qsizetype missing = width - digits.size();
    QByteArray out = pad.left(missing);
    while (out.size() < missing)
        out.append(' ');
    return out + digits;
}

void ReplaceTimeCode(QByteArrayView code, std::uint16_t value, QByteArray& text)
{
    const int width = int(code.size());
    QByteArrayView search = code;
    while (!search.isEmpty() && search.back() == ' ')
        search.chop(1);
    if (search.isEmpty())
        return;
    const qsizetype at = FindUpper(text, search);
    if (at < 0)
        return;
    const QByteArray matched = text.mid(at, search.size());
    text.remove(at, search.size());
    text.insert(at, FormatTimeNumber(value, width, matched));
}

namespace {

// The format without its first "^!" (then countdown) and then its first "^".
QByteArray StrippedFormat(QByteArrayView format, bool& countdown)
{
    QByteArray text = format.toByteArray();
    countdown = false;
    if (const qsizetype at = text.indexOf("^!"); at >= 0) {
        text.remove(at, 2);
        countdown = true;
    }
    if (const qsizetype at = text.indexOf('^'); at >= 0)
        text.remove(at, 1);
    return text;
}

// The whole milliseconds every field is taken from.
std::int64_t FieldMilliseconds(TDateTime time, bool countdown)
{
    std::int64_t total = WholeMilliseconds(time);
    if (countdown) {
        // 23:59:59 - time of day + 00:00:02.
        total = (kMsPerDay - kMsPerSecond) - total % kMsPerDay + 2 * kMsPerSecond;
    }
    return total;
}

}   // namespace

int TimeFormatStep(QByteArrayView format)
{
    bool countdown = false;
    const QByteArray text = StrippedFormat(format, countdown).toUpper();
    // A replaced code leaves digits and blanks only, so a code made of
    // letters can match only where its letters stand side by side in the
    // stripped format.
    if (text.contains('Z') || text.contains("MS")) return 1;
    if (text.contains("FF")) return 40;
    return 1000;
}

std::int64_t TimeFormatTick(bool countdown, TDateTime time, int step)
{
    const std::int64_t total = FieldMilliseconds(time, countdown);
    return total >= 0 ? total / step : -((-total + step - 1) / step);
}

bool TimeFormatCountdown(QByteArrayView format)
{
    bool countdown = false;
    StrippedFormat(format, countdown);
    return countdown;
}

QByteArray FormatTime(QByteArrayView format, TDateTime time)
{
    bool countdown = false;
    QByteArray text = StrippedFormat(format, countdown);
    const std::int64_t total = FieldMilliseconds(time, countdown);
    const std::int64_t days = total / kMsPerDay;
    const std::int64_t ofDay = total % kMsPerDay;
    const std::int64_t hour = ofDay / kMsPerHour;
    const std::int64_t minute = ofDay % kMsPerHour / kMsPerMinute;
    const std::int64_t second = ofDay % kMsPerMinute / kMsPerSecond;
    const std::int64_t ms = ofDay % kMsPerSecond;
    const std::int64_t hours = total / kMsPerHour;

    auto v = [](std::int64_t x) { return std::uint16_t(std::uint64_t(x) & 0xFFFFu); };
    const struct {
        const char* code;
        std::uint16_t value;
    } codes[] = {
        {"DDD", v(days)},          {"DD", v(days)},        {"HHH", v(hours)},  {"H9", v(hours)},
        {"@H", v(hour % 12)},      {"HH", v(hour)},        {"MMM", v(hour * 60 + minute)},
        {"M9", v(hour * 60 + minute)}, {"MM", v(minute)},  {"SS", v(second)},  {"MS ", v(ms)},
        {"ZZZ", v(ms)},            {"ZZ", v(ms / 10)},     {"Z", v(ms / 100)}, {"FF", v(ms / 40)},
    };
    for (const auto& c : codes)
        ReplaceTimeCode(c.code, c.value, text);
    return text;
}
