// Built with -ffp-contract=off -fno-fast-math (see CMakeLists.txt): every expression here is
// rounded exactly as written. The error-free transformations below (TwoSum, TwoProd) depend on it.
//
// The method: each function reduces its argument to a small interval with exact or double-double
// arithmetic, evaluates a truncated Taylor series there (its coefficients are 1/n!, 1/n, written
// as divisions the compiler rounds correctly), and rounds once at the end. The constants come from
// tools/mathgen/constants.py.
#include "math/ieee_math.h"

#include <cstdint>
#include <cstring>

namespace {

// ---- constants (tools/mathgen/constants.py) ---------------------------------------------------

// pi/2 = P1 + P2 + P3 + P4, the first three of 33 bits
constexpr double kHalfPi1 = 0x1.921fb54400000p+0;
constexpr double kHalfPi2 = 0x1.0b4611a600000p-34;
constexpr double kHalfPi3 = 0x1.3198a2e000000p-69;
constexpr double kHalfPi4 = 0x1.b839a252049c1p-104;
constexpr double kHalfPiHi = 0x1.921fb54442d18p+0, kHalfPiLo = 0x1.1a62633145c07p-54;
constexpr double kPiHi = 0x1.921fb54442d18p+1, kPiLo = 0x1.1a62633145c07p-53;
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kLn2Hi = 0x1.62e42ff000000p-1;  // 32 bits
constexpr double kLn2Lo = -0x1.718432a1b0e26p-35;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kTwoThirdsHi = 0x1.5555555555555p-1, kTwoThirdsLo = 0x1.5555555555555p-55;
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;
constexpr double kInfinity = __builtin_inf();

// 2/pi = sum of kTwoOverPiBits[i] * 2^(-64 (i + 1))
constexpr uint64_t kTwoOverPiBits[20] = {
    0xa2f9836e4e441529ull, 0xfc2757d1f534ddc0ull, 0xdb6295993c439041ull, 0xfe5163abdebbc561ull, 0xb7246e3a424dd2e0ull,
    0x06492eea09d1921cull, 0xfe1deb1cb129a73eull, 0xe88235f52ebb4484ull, 0xe99c7026b45f7e41ull, 0x3991d639835339f4ull,
    0x9c845f8bbdf9283bull, 0x1ff897ffde05980full, 0xef2f118b5a0a6d1full, 0x6d367ecf27cb09b7ull, 0x4f463f669e5fea2dull,
    0x7527bac7ebe5f17bull, 0x3d0739f78a5292eaull, 0x6bfb5fb11f8d5d08ull, 0x56033046fc7b6babull, 0xf0cfbc209af4361dull,
};

// atan(j/16) as a pair, j = 0 ... 16
constexpr double kAtanTable[17][2] = {
    {0x0.0p+0, 0x0.0p+0},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

// ---- bits and double-double arithmetic ----------------------------------------------------------

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double FromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

double Abs(double x) { return FromBits(Bits(x) & ~(1ull << 63)); }
bool IsNaN(double x) { return x != x; }

// 2^k for -1022 <= k <= 1023.
double Pow2(int k) { return FromBits(static_cast<uint64_t>(k + 1023) << 52); }

// A value carried as hi + lo, |lo| no more than half a unit in the last place of hi: about 106
// bits, enough that an argument reduced or a logarithm multiplied loses nothing that shows.
struct DD {
  double hi, lo;
};

// a + b exactly, as the rounded sum and its error.
DD TwoSum(double a, double b) {
  double s = a + b;
  double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// The same when |a| >= |b| (or a is 0).
DD FastTwoSum(double a, double b) {
  double s = a + b;
  return {s, b - (s - a)};
}

// a * b exactly (Dekker's product: no fused multiply-add, which would round differently on
// machines that lack it). Holds for |a|, |b| below about 2^995 and products above about 2^-969.
DD TwoProd(double a, double b) {
  constexpr double split = 134217729.0;  // 2^27 + 1
  double p = a * b;
  double ta = split * a, tb = split * b;
  double ah = ta - (ta - a), bh = tb - (tb - b);
  double al = a - ah, bl = b - bh;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DD Add(DD a, DD b) {
  DD s = TwoSum(a.hi, b.hi);
  return FastTwoSum(s.hi, s.lo + (a.lo + b.lo));
}

DD Neg(DD a) { return {-a.hi, -a.lo}; }

// a / b, both positive and normal.
DD Divide(DD a, DD b) {
  double q = a.hi / b.hi;
  if (q < 0x1p-900) return {q, 0};  // the correction's own product would underflow; it is nothing here
  DD p = TwoProd(q, b.hi);
  double r = ((a.hi - p.hi) - p.lo + a.lo - q * b.lo) / b.hi;
  return FastTwoSum(q, r);
}

// The integer nearest to x (halves away from zero), |x| < 2^62.
int64_t Nearest(double x) { return static_cast<int64_t>(x < 0 ? x - 0.5 : x + 0.5); }

// c[0] + z (c[1] + z (c[2] + ...)), in that order.
template <int N>
double Horner(double z, const double (&c)[N]) {
  double r = c[N - 1];
  for (int i = N - 2; i >= 0; i--) r = c[i] + z * r;
  return r;
}

// ---- sine and cosine ----------------------------------------------------------------------------

// sin(x + y) for |x| <= about pi/4, |y| tiny beside x. Taylor's series to x^17: the next term is
// below 2^-63 of the result there.
double SinKernel(double x, double y) {
  constexpr double s1 = -1.0 / 6;
  constexpr double s[] = {1.0 / 120,        -1.0 / 5040,          1.0 / 362880,         -1.0 / 39916800,
                          1.0 / 6227020800, -1.0 / 1307674368000, 1.0 / 355687428096000};
  double z = x * x;
  double v = z * x;
  double r = Horner(z, s);
  // x + x^3 (s1 + z r) + y (1 - z/2), the small parts summed first.
  return x - ((z * (0.5 * y - v * r) - y) - v * s1);
}

// cos(x + y) likewise, to x^18.
double CosKernel(double x, double y) {
  constexpr double c[] = {1.0 / 24,        -1.0 / 720,         1.0 / 40320,          -1.0 / 3628800,
                          1.0 / 479001600, -1.0 / 87178291200, 1.0 / 20922789888000, -1.0 / 6402373705728000};
  double z = x * x;
  double r = z * Horner(z, c);
  double hz = 0.5 * z;
  double w = 1 - hz;
  // 1 - hz is w plus ((1 - w) - hz) exactly; the rest is small.
  return w + (((1 - w) - hz) + (z * r - x * y));
}

// The 64 bits of 2/pi from bit k on, bit k weighing 2^-k; bits before the point are zero.
uint64_t TwoOverPiChunk(int k) {
  if (k < 1) {
    int shift = 1 - k;
    return shift >= 64 ? 0 : TwoOverPiChunk(1) >> shift;
  }
  int p = k - 1, word = p / 64, off = p % 64;
  uint64_t chunk = kTwoOverPiBits[word] << off;
  if (off != 0) chunk |= kTwoOverPiBits[word + 1] >> (64 - off);
  return chunk;
}

// x = n pi/2 + r for |x| >= 2^20 (Payne and Hanek's reduction, in integers): x is m 2^e with an
// integer m of 53 bits, and only the 192 bits of 2/pi that can reach the last two bits of n and
// the first 128 bits of the fraction take part. Those 128 bits hold any r a double can leave (the
// closest a double comes to a multiple of pi/2 is about 2^-61) to more than 60 bits.
int ReduceLarge(double x, DD& r) {
  uint64_t bits = Bits(x);
  int e = static_cast<int>((bits >> 52) & 0x7ff) - 1075;
  uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
  int k0 = e - 1;  // earlier bits of 2/pi only add multiples of 4 to x 2/pi
  uint64_t w[3] = {TwoOverPiChunk(k0), TwoOverPiChunk(k0 + 64), TwoOverPiChunk(k0 + 128)};
  // m times the window, in 32-bit limbs, least significant first: x 2/pi = y 2^-190 (mod 4).
  uint32_t wl[6] = {static_cast<uint32_t>(w[2]), static_cast<uint32_t>(w[2] >> 32),
                    static_cast<uint32_t>(w[1]), static_cast<uint32_t>(w[1] >> 32),
                    static_cast<uint32_t>(w[0]), static_cast<uint32_t>(w[0] >> 32)};
  uint32_t ml[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
  uint32_t y[8] = {};
  for (int i = 0; i < 2; i++) {
    uint64_t carry = 0;
    for (int j = 0; j < 6; j++) {
      uint64_t t = static_cast<uint64_t>(ml[i]) * wl[j] + y[i + j] + carry;
      y[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    y[i + 6] = static_cast<uint32_t>(carry);
  }
  uint64_t y2 = (static_cast<uint64_t>(y[5]) << 32) | y[4];
  uint64_t y1 = (static_cast<uint64_t>(y[3]) << 32) | y[2];
  uint64_t y0 = (static_cast<uint64_t>(y[1]) << 32) | y[0];
  // Bits 191 and 190 are n mod 4; the fraction's first 128 bits follow.
  int n = static_cast<int>(y2 >> 62);
  uint64_t fh = (y2 << 2) | (y1 >> 62);
  uint64_t fl = (y1 << 2) | (y0 >> 62);
  bool negative = false;
  if (fh >> 63) {  // a fraction of a half or more: the next multiple is nearer
    n = (n + 1) & 3;
    fl = ~fl + 1;
    fh = ~fh + (fl == 0 ? 1 : 0);
    negative = true;
  }
  if (fh == 0 && fl == 0) {
    r = {0, 0};
  } else {
    int lz = 0;
    while (!((lz < 64 ? fh >> (63 - lz) : fl >> (127 - lz)) & 1)) lz++;
    if (lz >= 64) {
      fh = fl << (lz - 64);
      fl = 0;
    } else if (lz > 0) {
      fh = (fh << lz) | (fl >> (64 - lz));
      fl <<= lz;
    }
    // The fraction is (fh fl) 2^(-128 - lz): its first 106 bits as a pair, then times pi/2.
    double hi = static_cast<double>(fh >> 11) * Pow2(-53 - lz);
    double lo = static_cast<double>(((fh & 0x7ff) << 42) | (fl >> 22)) * Pow2(-106 - lz);
    DD p = TwoProd(hi, kHalfPiHi);
    r = FastTwoSum(p.hi, p.lo + (hi * kHalfPiLo + lo * kHalfPiHi));
  }
  if (negative) r = Neg(r);
  if (x < 0) {
    r = Neg(r);
    n = (4 - n) & 3;
  }
  return n;
}

// x = n pi/2 + r with |r| <= about pi/4; returns n mod 4. Finite x only.
int ReduceHalfPi(double x, DD& r) {
  if (Abs(x) <= kQuarterPi) {
    r = {x, 0};
    return 0;
  }
  if (Abs(x) >= 0x1p20) return ReduceLarge(x, r);
  // Cody and Waite: n has at most 20 bits, so n P1, n P2 and n P3 are exact, and x - n P1 is
  // exact because the two are within a factor of two.
  int64_t n = Nearest(x * kTwoOverPi);
  double fn = static_cast<double>(n);
  DD a = TwoSum(x - fn * kHalfPi1, -(fn * kHalfPi2));
  DD b = TwoSum(a.hi, -(fn * kHalfPi3));
  r = FastTwoSum(b.hi, b.lo + (a.lo - fn * kHalfPi4));
  return static_cast<int>(n & 3);
}

// ---- arc tangent --------------------------------------------------------------------------------

// atan(z) for 0 <= z <= 1 (a little over, from rounding, is fine): atan(c) from the table for the
// nearest c = j/16, plus atan((z - c) / (1 + z c)), whose argument is at most 1/32.
DD AtanCore(DD z) {
  int j = static_cast<int>(z.hi * 16 + 0.5);
  double c = j * 0.0625;
  DD t = z;
  if (j != 0) {
    DD num{z.hi - c, z.lo};  // exact: z.hi is within a factor of two of c
    DD zc = TwoProd(z.hi, c);
    DD den = TwoSum(1.0, zc.hi);
    den = FastTwoSum(den.hi, den.lo + (zc.lo + z.lo * c));
    t = Divide(num.hi >= 0 ? num : Neg(num), den);
    if (num.hi < 0) t = Neg(t);
  }
  // atan(t) - t = t^3 (-1/3 + t^2/5 - ...); past t^13 the terms are below 2^-70 of t.
  constexpr double a[] = {-1.0 / 3, 1.0 / 5, -1.0 / 7, 1.0 / 9, -1.0 / 11, 1.0 / 13};
  double t2 = t.hi * t.hi;
  double q = t2 * t.hi * Horner(t2, a);
  DD s = TwoSum(kAtanTable[j][0], t.hi);
  return FastTwoSum(s.hi, s.lo + (t.lo + q + kAtanTable[j][1]));
}

// atan(y / x) for y, x >= 0 as pairs of normal size, not both zero: the angle in [0, pi/2].
DD AtanOfRatio(DD y, DD x) {
  if (x.hi == 0) return {kHalfPiHi, kHalfPiLo};
  if (y.hi <= x.hi) return AtanCore(Divide(y, x));
  return Add({kHalfPiHi, kHalfPiLo}, Neg(AtanCore(Divide(x, y))));
}

}  // namespace

namespace {

// sin(n pi/2 + r): cos(x) is the sine a quarter turn on.
double SinOfQuadrant(int n, DD r) {
  switch (n & 3) {
    case 0:
      return SinKernel(r.hi, r.lo);
    case 1:
      return CosKernel(r.hi, r.lo);
    case 2:
      return -SinKernel(r.hi, r.lo);
    default:
      return -CosKernel(r.hi, r.lo);
  }
}

}  // namespace

double quelar_sin(double x) {
  if (IsNaN(x) || Abs(x) == kInfinity) return x - x;
  DD r;
  int n = ReduceHalfPi(x, r);
  return SinOfQuadrant(n, r);
}

double quelar_cos(double x) {
  if (IsNaN(x) || Abs(x) == kInfinity) return x - x;
  DD r;
  int n = ReduceHalfPi(x, r);
  return SinOfQuadrant(n + 1, r);
}

double quelar_atan2(double y, double x) {
  if (IsNaN(x) || IsNaN(y)) return x + y;
  bool negY = Bits(y) >> 63, negX = Bits(x) >> 63;
  double a = Abs(y), b = Abs(x);
  DD angle;
  if (a == 0) {
    angle = negX ? DD{kPiHi, kPiLo} : DD{0, 0};
  } else if (a == kInfinity || b == kInfinity) {
    if (a == kInfinity && b == kInfinity) {
      DD quarter{kQuarterPi, 0.5 * kHalfPiLo};
      angle = negX ? Add({kPiHi, kPiLo}, Neg(quarter)) : quarter;
    } else if (a == kInfinity) {
      angle = {kHalfPiHi, kHalfPiLo};
    } else {
      angle = negX ? DD{kPiHi, kPiLo} : DD{0, 0};
    }
  } else {
    // Keep both where the exact products of the division's correction hold; the smaller one may
    // lose bits only when the quotient is far below anything that shows.
    double big = a > b ? a : b;
    if (big > 0x1p990) {
      a *= 0x1p-60;
      b *= 0x1p-60;
    } else if (big < 0x1p-900) {
      a *= 0x1p120;
      b *= 0x1p120;
    }
    angle = AtanOfRatio({a, 0}, {b, 0});
    if (negX) angle = Add({kPiHi, kPiLo}, Neg(angle));
  }
  double result = angle.hi + angle.lo;
  return negY ? -result : result;
}

double quelar_acos(double x) {
  if (IsNaN(x)) return x + x;
  double a = Abs(x);
  if (a > 1) return (x - x) / (x - x);
  if (x == 1) return 0;
  if (x == -1) return kPiHi + kPiLo;
  // The sine of the angle, sqrt((1 - x)(1 + x)), as a pair: near |x| = 1 the factors are exact.
  DD u = TwoSum(1.0, -a), v = TwoSum(1.0, a);
  DD w = TwoProd(u.hi, v.hi);
  w = FastTwoSum(w.hi, w.lo + (u.hi * v.lo + u.lo * v.hi));
  double sh = w.hi > 0 ? __builtin_sqrt(w.hi) : 0;  // exact in IEEE-754, like + - * /
  DD sq = TwoProd(sh, sh);
  DD s = FastTwoSum(sh, ((w.hi - sq.hi) - sq.lo + w.lo) / (2 * sh));
  if (a < 0x1p-900) return kHalfPiHi + (kHalfPiLo - x);
  DD angle = AtanOfRatio(s, {a, 0});
  if (x < 0) angle = Add({kPiHi, kPiLo}, Neg(angle));
  return angle.hi + angle.lo;
}

namespace {

// e^(x.hi + x.lo), with x.lo tiny beside x.hi.
double ExpPair(DD x) {
  if (IsNaN(x.hi)) return x.hi + x.hi;
  if (x.hi > 709.79) return kInfinity;
  if (x.hi < -745.2) return 0;
  // x = k ln2 + r, |r| <= ln2 / 2: k ln2hi is exact (k has 11 bits), and so is x - k ln2hi.
  int64_t k = Nearest(x.hi * kInvLn2);
  double fk = static_cast<double>(k);
  DD r = TwoSum(x.hi - fk * kLn2Hi, -(fk * kLn2Lo));
  r = TwoSum(r.hi, r.lo + x.lo);
  // e^r - 1 by Taylor's series to r^14: the next term is below 2^-62 there.
  constexpr double e[] = {1.0 / 2,         1.0 / 6,          1.0 / 24,         1.0 / 120,     1.0 / 720,
                          1.0 / 5040,      1.0 / 40320,      1.0 / 362880,     1.0 / 3628800, 1.0 / 39916800,
                          1.0 / 479001600, 1.0 / 6227020800, 1.0 / 87178291200};
  double z = r.hi;
  double p = z + z * z * Horner(z, e);
  // e^(r.hi + r.lo) = (1 + p)(1 + r.lo)
  double y = 1 + (p + (r.lo + p * r.lo));
  if (k > 1023) return y * Pow2(1023) * Pow2(static_cast<int>(k) - 1023);
  if (k < -1021) return y * Pow2(static_cast<int>(k) + 1000) * Pow2(-1000);  // one rounding, the last
  return y * Pow2(static_cast<int>(k));
}

// log(x) as a pair, for a positive, finite x.
DD LogPair(double x) {
  int e = 0;
  if (x < 0x1p-1022) {  // below the normal range: make it normal first
    x *= 0x1p54;
    e = -54;
  }
  uint64_t bits = Bits(x);
  e += static_cast<int>(bits >> 52) - 1023;
  double m = FromBits((bits & ((1ull << 52) - 1)) | (1023ull << 52));  // in [1, 2)
  if (m > kSqrt2) {
    m *= 0.5;
    e += 1;
  }
  // log m = 2 atanh(s) = 2s + 2s^3/3 + 2s^5/5 + ... with s = (m - 1)/(m + 1), |s| < 0.172. The
  // first two terms are carried as pairs; the others, under 2^-12 of the whole, as doubles.
  double f = m - 1;  // exact
  DD s = f >= 0 ? Divide({f, 0}, TwoSum(1.0, m)) : Neg(Divide({-f, 0}, TwoSum(1.0, m)));
  if (f == 0) s = {0, 0};
  DD s2 = TwoProd(s.hi, s.hi);
  s2.lo += 2 * s.hi * s.lo;
  DD s3 = TwoProd(s2.hi, s.hi);
  s3.lo += s2.hi * s.lo + s2.lo * s.hi;
  DD t = TwoProd(s3.hi, kTwoThirdsHi);
  t.lo += s3.hi * kTwoThirdsLo + s3.lo * kTwoThirdsHi;
  double z = s2.hi;
  constexpr double odd[] = {2.0 / 5,  2.0 / 7,  2.0 / 9,  2.0 / 11, 2.0 / 13, 2.0 / 15,
                            2.0 / 17, 2.0 / 19, 2.0 / 21, 2.0 / 23, 2.0 / 25, 2.0 / 27};
  double tail = s3.hi * z * Horner(z, odd);
  double fe = e;
  DD sum = TwoSum(fe * kLn2Hi, 2 * s.hi);  // e ln2hi is exact: e has 11 bits
  sum = FastTwoSum(sum.hi, sum.lo + (2 * s.lo + fe * kLn2Lo));
  DD u = TwoSum(sum.hi, t.hi);
  return FastTwoSum(u.hi, u.lo + (sum.lo + t.lo + tail));
}

// Whether y, finite, is an integer, and whether an odd one.
bool IsInteger(double y) { return Abs(y) >= 0x1p52 || static_cast<double>(static_cast<int64_t>(y)) == y; }
bool IsOdd(double y) { return Abs(y) < 0x1p53 && IsInteger(y) && (static_cast<int64_t>(y) & 1); }

}  // namespace

double quelar_exp(double x) {
  if (Abs(x) < 0x1p-60) return 1 + x;
  return ExpPair({x, 0});
}

double quelar_pow(double x, double y) {
  if (y == 0 || x == 1) return 1;
  if (IsNaN(x) || IsNaN(y)) return x + y;
  if (y == 1) return x;
  double ax = Abs(x), ay = Abs(y);
  if (ay == kInfinity) {
    if (ax == 1) return 1;
    return (ax > 1) == (y > 0) ? kInfinity : 0;
  }
  bool odd = IsOdd(y);
  bool negX = Bits(x) >> 63;
  double sign = negX && odd ? -1 : 1;
  if (ax == 0) return sign * (y < 0 ? kInfinity : 0);
  if (ax == kInfinity) return sign * (y < 0 ? 0 : kInfinity);
  if (negX && !IsInteger(y)) return (x - x) / (x - x);
  // Powers whose exact result one basic operation rounds correctly.
  if (y == 2) return x * x;
  if (y == -1) return 1 / x;
  if (y == 0.5) return __builtin_sqrt(x);  // x is positive and finite here
  // Past 2^64 (an even integer) any |x| other than 1 overflows or underflows.
  if (ay > 0x1p64) return ax == 1 ? 1 : ((ax > 1) == (y > 0) ? kInfinity : 0);
  // y log|x| to about 2^-100 of itself, so that even e^700 keeps every bit of the exponent.
  DD l = LogPair(ax);
  DD p = TwoProd(y, l.hi);
  p = FastTwoSum(p.hi, p.lo + y * l.lo);
  return sign * ExpPair(p);
}
