// VAX F-floating conversion against an independent formula.
#include "api/runtime/vaxfloat.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// The value of VAX bytes by the definition: sign, excess-128 exponent and a
// fraction 0.1fff... (hidden leading bit after the point). Exponents 0 and 1
// convert to zero; exponent 2 has no normal IEEE counterpart and becomes the
// IEEE subnormal with the same fraction bits (fraction x 2^-149).
struct Scales {
  double s[256];
  Scales() {
    for (int e = 0; e < 256; ++e) s[e] = std::ldexp(1.0, e - 128);
  }
};
const Scales scales;

float vaxformula(uint32_t bits) {
  const unsigned char x0 = bits & 0xFF, x1 = (bits >> 8) & 0xFF, x2 = (bits >> 16) & 0xFF, x3 = bits >> 24;
  const int e = ((x1 & 0x7F) << 1) | (x0 >> 7);
  if (e < 2) return 0.0f;
  const uint32_t fraction = (static_cast<uint32_t>(x0 & 0x7F) << 16) | (static_cast<uint32_t>(x3) << 8) | x2;
  const double v = e == 2 ? std::ldexp(static_cast<double>(fraction), -149)
                          : (0.5 + static_cast<double>(fraction) * (1.0 / 16777216.0)) * scales.s[e];
  return static_cast<float>((x1 & 0x80) ? -v : v);
}

// The release build sweeps all 2^32 patterns. Under the address sanitizer
// (a debug build, tens of times slower) the sweep takes every 97th pattern,
// which still meets every exponent and sign with many fractions: that build
// is there to find memory faults, which the arithmetic here cannot hide.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t sweepstride = 97;
#else
constexpr uint64_t sweepstride = 1;
#endif

TEST(VaxFloat, EveryBitPatternMatchesTheFormula) {
  const unsigned workers = 4;
  std::vector<uint64_t> mismatches(workers, 0);
  std::vector<uint32_t> example(workers, 0);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([w, &mismatches, &example] {
      const uint64_t begin = (uint64_t{1} << 32) / 4 * w, end = (uint64_t{1} << 32) / 4 * (w + 1);
      for (uint64_t b = begin; b < end; b += sweepstride) {
        const uint32_t bits = static_cast<uint32_t>(b);
        unsigned char p[4];
        std::memcpy(p, &bits, 4);
        const float got = vaxtoieee(p);
        uint32_t gotbits, inplace;
        std::memcpy(&gotbits, &got, 4);
        std::memcpy(&inplace, p, 4);
        const float want = vaxformula(bits);
        uint32_t wantbits;
        std::memcpy(&wantbits, &want, 4);
        // Zero results are four zero bytes, except a signed zero fraction at
        // exponent 2, which keeps its sign bit.
        if (want == 0.0f && (((bits >> 8) & 0x7F) << 1 | (bits & 0xFF) >> 7) < 2) wantbits = 0;
        if (gotbits != wantbits || inplace != gotbits) {
          if (mismatches[w]++ == 0) example[w] = bits;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (unsigned w = 0; w < workers; ++w) EXPECT_EQ(mismatches[w], 0u) << "first at " << std::hex << example[w];
}

std::vector<unsigned char> toieee(float f) {
  std::vector<unsigned char> b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}

std::vector<unsigned char> tovax(float f) {
  std::vector<unsigned char> b = toieee(f);
  ieeetovax(b.data());
  return b;
}

TEST(VaxFloat, SpecialValuesToVax) {
  using B = std::vector<unsigned char>;
  EXPECT_EQ(tovax(1.0f), (B{0x80, 0x40, 0x00, 0x00}));
  EXPECT_EQ(tovax(INFINITY), (B{0xFF, 0x7F, 0xFF, 0xFF}));
  EXPECT_EQ(tovax(-INFINITY), (B{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(tovax(NAN), (B{0xFF, 0x7F, 0xFF, 0xFF}));
  EXPECT_EQ(tovax(-NAN), (B{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(tovax(-0.0f), (B{0, 0, 0, 0}));
  EXPECT_EQ(tovax(0.0f), (B{0, 0, 0, 0}));
  // The largest IEEE exponent has no VAX counterpart: the largest magnitude.
  EXPECT_EQ(tovax(std::ldexp(1.5f, 127)), (B{0xFF, 0x7F, 0xFF, 0xFF}));
  EXPECT_EQ(tovax(-std::ldexp(1.0f, 127)), (B{0xFF, 0xFF, 0xFF, 0xFF}));
  unsigned char vax1[4] = {0x80, 0x40, 0x00, 0x00};
  EXPECT_EQ(vaxtoieee(vax1), 1.0f);
  EXPECT_EQ(toieee(1.0f), (B{0x00, 0x00, 0x80, 0x3F}));
}

TEST(VaxFloat, RandomNormalSinglesRoundTrip) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<uint32_t> any;
  int checked = 0;
  while (checked < 2000000) {
    uint32_t bits = any(rng);
    const unsigned E = (bits >> 23) & 0xFF;
    if (E == 0 || E > 253) continue;  // subnormals and the clamped range
    unsigned char p[4];
    std::memcpy(p, &bits, 4);
    float f;
    std::memcpy(&f, p, 4);
    ieeetovax(p);
    ASSERT_EQ(vaxformula(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24), f) << std::hex << bits;
    EXPECT_EQ(vaxtoieee(p), f);
    ++checked;
  }
}

TEST(VaxFloat, MaskKeepsTheCallersExceptionMask) {
  fedisableexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_DIVBYZERO);
  {
    VQfpmask mask;
    EXPECT_EQ(fegetexcept(), 0);
    volatile float big = 1e38f;
    unsigned char p[4];
    putvax(p, big * 10.0f);  // overflows inside the mask without a trap
    EXPECT_EQ(p[0], 0xFF);
  }
  EXPECT_EQ(fegetexcept(), FE_DIVBYZERO);
  EXPECT_EQ(fetestexcept(FE_OVERFLOW), 0);
  fedisableexcept(FE_ALL_EXCEPT);
}

}  // namespace
