// The simulation's own transcendental functions: as accurate as the C library over the ranges the
// game uses and far beyond, the C library's answer on every special value, results that never
// move, and no C library math left in what the simulation links.
#include "math/ieee_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quelar;

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Distance in units in the last place: how many doubles lie between a and b.
double UlpDistance(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : 1e300;
  if (a == b) return 0;
  if (std::signbit(a) != std::signbit(b)) {
    return static_cast<double>(Bits(std::fabs(a))) + static_cast<double>(Bits(std::fabs(b)));
  }
  uint64_t x = Bits(std::fabs(a)), y = Bits(std::fabs(b));
  return static_cast<double>(x > y ? x - y : y - x);
}

// A generator of inputs that gives the same numbers on every machine: integers and exact
// conversions only, then one rounded multiplication and addition.
struct Inputs {
  uint64_t state;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Uniform in [lo, hi].
  double Uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(Next() >> 11) * 0x1p-53); }
  // Any sign, a binary exponent uniform in [minExp, maxExp]: every scale equally often.
  double Scaled(int minExp, int maxExp) {
    uint64_t r = Next();
    int e = minExp + static_cast<int>(r % static_cast<uint64_t>(maxExp - minExp + 1));
    double m = 1 + static_cast<double>(Next() >> 12) * 0x1p-52;
    return (r >> 63 ? -m : m) * std::ldexp(1.0, e);
  }
};

struct Sample {
  double x, y;
};

struct Range {
  const char* name;
  std::function<Sample(Inputs&)> draw;
};

struct Function {
  const char* name;
  double (*ours)(double, double);
  double (*libc)(double, double);
  std::vector<Range> ranges;
};

std::vector<Function> Functions() {
  auto uniform = [](double lo, double hi) { return [=](Inputs& in) { return Sample{in.Uniform(lo, hi), 0}; }; };
  auto scaled = [](int lo, int hi) { return [=](Inputs& in) { return Sample{in.Scaled(lo, hi), 0}; }; };
  const std::vector<Range> angles = {
      {"a turn", uniform(-7, 7)},
      // A body spinning at 10 rad/s for ten hours of play, and the edge of the cheap reduction.
      {"hours of spin", uniform(-4e5, 4e5)},
      {"near 2^20", uniform(0x1p20 - 100, 0x1p20 + 100)},
      {"any size", scaled(-1074, 1023)},
  };
  return {
      {"sin", [](double x, double) { return quelar_sin(x); }, [](double x, double) { return std::sin(x); }, angles},
      {"cos", [](double x, double) { return quelar_cos(x); }, [](double x, double) { return std::cos(x); }, angles},
      {"atan2",
       [](double y, double x) { return quelar_atan2(y, x); },
       [](double y, double x) { return std::atan2(y, x); },
       {{"velocities",
         [](Inputs& in) {
           return Sample{in.Uniform(-2000, 2000), in.Uniform(-2000, 2000)};
         }},
        {"any size",
         [](Inputs& in) {
           return Sample{in.Scaled(-1000, 1000), in.Scaled(-1000, 1000)};
         }},
        {"tiny over huge",
         [](Inputs& in) {
           return Sample{in.Scaled(-1074, -900), in.Scaled(900, 1023)};
         }}}},
      {"acos",
       [](double x, double) { return quelar_acos(x); },
       [](double x, double) { return std::acos(x); },
       {{"[-1, 1]", uniform(-1, 1)},
        {"near 1",
         [](Inputs& in) {
           return Sample{1 - in.Scaled(-53, -1) * (in.Next() & 1 ? 1 : -1) * 0.5, 0};
         }},
        {"near -1",
         [](Inputs& in) {
           return Sample{-1 + std::fabs(in.Scaled(-53, -2)), 0};
         }},
        {"tiny", scaled(-1074, -20)}}},
      {"exp",
       [](double x, double) { return quelar_exp(x); },
       [](double x, double) { return std::exp(x); },
       {{"[-1, 1]", uniform(-1, 1)},
        {"whole range", uniform(-746, 710)},
        {"subnormal results", uniform(-745.2, -708)},
        {"tiny", scaled(-1074, -20)}}},
      {"pow",
       [](double x, double y) { return quelar_pow(x, y); },
       [](double x, double y) { return std::pow(x, y); },
       // The engine raises its bias (0.9^60) and its damping to the step's length.
       {{"bias and damping",
         [](Inputs& in) {
           return Sample{in.Uniform(0, 1), in.Uniform(0, 0.1)};
         }},
        {"(0, 10] to [-100, 100]",
         [](Inputs& in) {
           return Sample{in.Uniform(0, 10), in.Uniform(-100, 100)};
         }},
        {"near 1 to large powers",
         [](Inputs& in) {
           return Sample{in.Uniform(0.5, 2), in.Uniform(-1000, 1000)};
         }},
        {"results of any size",
         [](Inputs& in) {
           // y near a wanted log of the result over log x, which the exponent of x tells
           // closely enough without a logarithm (that would differ between machines).
           double x = std::fabs(in.Scaled(-1070, 1020));
           int e;
           std::frexp(x, &e);
           return Sample{x, in.Uniform(-740, 705) / ((e - 0.5) * 0.693)};
         }},
        {"negative to integers",
         [](Inputs& in) {
           return Sample{-in.Uniform(0, 10), std::round(in.Uniform(-300, 300))};
         }}}},
  };
}

TEST(IeeeMath, WithinTwoUlpOfTheCLibraryOverEveryRange) {
  constexpr int samples = 100000;
  std::ostringstream report;
  for (const Function& f : Functions()) {
    double worstOfFunction = 0;
    for (const Range& range : f.ranges) {
      Inputs in{0x9e3779b97f4a7c15ull};
      double worst = 0;
      Sample worstAt{};
      for (int i = 0; i < samples; i++) {
        Sample s = range.draw(in);
        double d = UlpDistance(f.ours(s.x, s.y), f.libc(s.x, s.y));
        if (d > worst) {
          worst = d;
          worstAt = s;
        }
      }
      EXPECT_LE(worst, 2) << f.name << " over " << range.name << ", at " << worstAt.x << ", " << worstAt.y;
      worstOfFunction = std::max(worstOfFunction, worst);
    }
    report << f.name << " " << worstOfFunction << " ulp; ";
  }
  std::printf("worst distance from the C library: %s\n", report.str().c_str());
}

TEST(IeeeMath, SpecialValuesAreTheCLibrarys) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {0.0,  -0.0, inf,  -inf,   nan,     1.0,   -1.0,   0.5,    -0.5,    2.0,
                           -2.0, 3.0,  -3.0, 1e-310, -1e-310, 1e300, -1e300, 0x1p64, -0x1p64, 0x1p65 + 0x1p13};
  for (const Function& f : Functions()) {
    for (double x : values) {
      for (double y : values) {
        double ours = f.ours(x, y), libc = f.libc(x, y);
        if (std::isnan(libc)) {
          EXPECT_TRUE(std::isnan(ours)) << f.name << "(" << x << ", " << y << ") = " << ours;
        } else if (std::isinf(libc) || libc == 0) {
          EXPECT_EQ(Bits(ours), Bits(libc)) << f.name << "(" << x << ", " << y << ") = " << ours;
        } else {
          // pow computes its exact cases (powers of two, small integers) like any other.
          EXPECT_LE(UlpDistance(ours, libc), 1) << f.name << "(" << x << ", " << y << ") = " << ours;
        }
      }
    }
  }
  // Results the engine's own constants and the game's turns lean on.
  EXPECT_EQ(quelar_pow(2, 0.5), std::sqrt(2.0));
  EXPECT_EQ(quelar_pow(5, 2), 25);
  EXPECT_EQ(quelar_pow(4, -1), 0.25);
  EXPECT_EQ(quelar_cos(0), 1);
  EXPECT_EQ(quelar_exp(0), 1);
  EXPECT_EQ(quelar_acos(-1), M_PI);
  EXPECT_EQ(quelar_atan2(1, 1), M_PI / 4);
}

// Any change of the math changes recorded games: a few hundred results of each function over
// the same ranges are pinned as one hash of their bits per function.
TEST(IeeeMath, ResultsArePinnedToTheBit) {
  const std::pair<const char*, uint64_t> pinned[] = {
      {"sin", 0x3ea2fba399dcb5d1ull},  {"cos", 0x003bd5fb9fbf03d4ull}, {"atan2", 0xfec3f0997af0db93ull},
      {"acos", 0x6d7570237839d73eull}, {"exp", 0xcab539f32fb27750ull}, {"pow", 0x5991919aa95f8363ull},
  };
  std::vector<Function> functions = Functions();
  ASSERT_EQ(std::size(pinned), functions.size());
  for (size_t k = 0; k < functions.size(); k++) {
    const Function& f = functions[k];
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over the results' bytes
    int count = 0;
    for (const Range& range : f.ranges) {
      Inputs in{0x243f6a8885a308d3ull};
      for (int i = 0; i < 100; i++, count++) {
        Sample s = range.draw(in);
        uint64_t b = Bits(f.ours(s.x, s.y));
        for (int byte = 0; byte < 8; byte++) {
          hash ^= (b >> (8 * byte)) & 0xff;
          hash *= 0x100000001b3ull;
        }
      }
    }
    EXPECT_GE(count, 300);
    EXPECT_EQ(hash, pinned[k].second) << f.name << ": 0x" << std::hex << hash;
  }
}

// What the simulation links reads no transcendental function of the C library: not the rules,
// not the physics wrapper, not the engine, not our math itself. (sqrt, floor, fmod and llround are
// exact everywhere and may stay.)
TEST(IeeeMath, TheSimulationLinksNoCLibraryMath) {
  const std::set<std::string> forbidden = [] {
    std::set<std::string> names;
    for (std::string base : {"sin",   "cos",   "tan",   "asin",  "acos",   "atan",  "atan2", "sinh",   "cosh",  "tanh",
                             "asinh", "acosh", "atanh", "exp",   "exp2",   "exp10", "expm1", "log",    "log2",  "log10",
                             "log1p", "pow",   "cbrt",  "hypot", "sincos", "erf",   "erfc",  "lgamma", "tgamma"}) {
      for (const char* suffix : {"", "f", "l"}) {
        names.insert(base + suffix);
        names.insert("__" + base + suffix + "_finite");
      }
    }
    return names;
  }();
  std::istringstream libraries(QUELAR_SIM_LIBRARIES);
  int checked = 0;
  for (std::string library; std::getline(libraries, library, ',');) {
    SCOPED_TRACE(library);
    std::string cmd = "nm -u --format=posix '" + library + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << out;
    std::istringstream lines(out);
    int undefined = 0;
    for (std::string line; std::getline(lines, line);) {
      std::string symbol = line.substr(0, line.find(' '));
      if (symbol.empty() || symbol.back() == ':') continue;  // an archive member's name
      symbol = symbol.substr(0, symbol.find('@'));
      undefined++;
      EXPECT_EQ(forbidden.count(symbol), 0u) << "calls the C library's " << symbol;
    }
    EXPECT_GT(undefined, 0) << out;  // nm read the library
    checked++;
  }
  EXPECT_EQ(checked, 4);
}

}  // namespace
