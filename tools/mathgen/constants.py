#!/usr/bin/env python3
"""Prints the constants of src/math/ieee.cpp: the splits of pi/2 and ln 2, the bits of 2/pi for
the reduction of huge angles, and atan(j/16) as pairs of doubles. Run once when the math changes
(Debian's python3-mpmath); the output is pasted into the source, so the build never needs it."""
from mpmath import mp, mpf, atan, log, pi, floor, ldexp, frexp

mp.prec = 2000


def rounded(x, bits):
    """x rounded to nearest with `bits` significant bits, as an exact mpf."""
    if x == 0:
        return mpf(0)
    _, e = frexp(x)
    scale = bits - e
    return ldexp(floor(ldexp(x, scale) + mpf(1) / 2), -scale)


def hexf(x):
    return float(x).hex()


def pair(x):
    hi = rounded(x, 53)
    lo = rounded(x - hi, 53)
    return hexf(hi), hexf(lo)


half_pi = pi / 2
parts = []
rest = half_pi
for bits in (33, 33, 33, 53):
    p = rounded(rest, bits)
    parts.append(p)
    rest -= p
print("// pi/2 = P1 + P2 + P3 + P4, the first three of 33 bits")
for i, p in enumerate(parts, 1):
    print(f"constexpr double kHalfPi{i} = {hexf(p)};")
print("constexpr double kHalfPiHi = %s, kHalfPiLo = %s;" % pair(half_pi))
print("constexpr double kPiHi = %s, kPiLo = %s;" % pair(pi))
print("constexpr double kTwoOverPi = %s;" % hexf(rounded(2 / pi, 53)))

ln2 = log(2)
ln2_hi = rounded(ln2, 32)
print("constexpr double kLn2Hi = %s;  // 32 bits" % hexf(ln2_hi))
print("constexpr double kLn2Lo = %s;" % hexf(rounded(ln2 - ln2_hi, 53)))
print("constexpr double kInvLn2 = %s;" % hexf(rounded(1 / ln2, 53)))
print("constexpr double kTwoThirdsHi = %s, kTwoThirdsLo = %s;" % pair(mpf(2) / 3))

words = 20
bits = int(floor(ldexp(2 / pi, 64 * words)))
print("// 2/pi = sum of kTwoOverPiBits[i] * 2^(-64 (i + 1))")
print("constexpr uint64_t kTwoOverPiBits[%d] = {" % words)
for i in range(words):
    w = (bits >> (64 * (words - 1 - i))) & ((1 << 64) - 1)
    print(f"    0x{w:016x}ull,")
print("};")

print("constexpr double kAtanTable[17][2] = {")
for j in range(17):
    hi, lo = pair(atan(mpf(j) / 16))
    print(f"    {{{hi}, {lo}}},")
print("};")
