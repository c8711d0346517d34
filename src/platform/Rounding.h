#pragma once
// Integer division rounded to the nearest integer, halves to the even one:
// the program's one rounding rule for exact integer arithmetic.

#include <cstdint>

// n / d rounded to the nearest integer, halves to even; d > 0, n of either
// sign (the quotient is taken from the floor, so -1 / 2 gives 0 and -3 / 2
// gives -2).
constexpr std::int64_t RoundDivEven(std::int64_t n, std::int64_t d)
{
    std::int64_t q = n / d;
    std::int64_t r = n % d;
    if (r < 0) {
        --q;
        r += d;
    }
    const std::int64_t twiceR = 2 * r;
    if (twiceR > d || (twiceR == d && (q & 1) != 0))
        ++q;
    return q;
}
