#pragma once
// Integer division rounded to the nearest integer, halves to the even one:
// the program's one rounding rule for exact integer arithmetic.

#include <concepts>
#include <cstdint>

// n / d rounded to the nearest integer, halves to even; d > 0, n of either
// sign (the quotient is taken from the floor, so -1 / 2 gives 0 and -3 / 2
// gives -2). RoundDivEvenIn works in I, so 2 * d must fit I; RoundDivEven
// works in 64 bits.
template <std::signed_integral I>
constexpr I RoundDivEvenIn(I n, I d)
{
    I q = n / d;
    I r = n % d;
    if (r < 0) {
        --q;
        r += d;
    }
    const I twiceR = I(2 * r);
    if (twiceR > d || (twiceR == d && (q & 1) != 0))
        ++q;
    return q;
}

constexpr std::int64_t RoundDivEven(std::int64_t n, std::int64_t d)
{
    return RoundDivEvenIn<std::int64_t>(n, d);
}
