// Plot-axis auto-scaling on a table of ranges: the four modes, zero and
// crossing ranges, negative ranges, huge and tiny magnitudes, raw steps at
// exact powers of ten and at the series' steps, and refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "include/vqapi32.h"

namespace {

struct Case {
  const char* what;
  float min, max;
  int32_t mode, intervals;
  float low, high;
  int32_t count;
};

const Case cases[] = {
    {"mode1 step 20", 0, 97, 1, 5, 0, 100, 5},
    {"mode1 spare interval below", -7, 12, 1, 4, -20, 20, 4},
    {"mode1 spare interval above", -2, 9, 1, 4, -5, 15, 4},
    {"mode1 stays at or above zero", 3, 14, 1, 5, 0, 25, 5},
    {"mode1 stays at or below zero", -14, -3, 1, 5, -25, 0, 5},
    {"mode1 negative range", -97, -3, 1, 5, -100, 0, 5},
    {"mode1 raw at a series step", 0, 100, 1, 5, 0, 100, 5},
    {"mode1 raw a power of ten", 0, 10, 1, 10, 0, 10, 10},
    {"mode2 rounds 1.5 up", 0, 3, 2, 2, 0, 4, 2},
    {"mode2 rounds 3.6 to 5", 0, 7.2f, 2, 2, 0, 10, 2},
    {"mode3 huge", 1.5e30f, 9.1e30f, 3, 4, 0, 1e31f, 2},
    {"mode3 tiny", 1.5e-30f, 9.1e-30f, 3, 4, 0, 1e-29f, 2},
    {"mode3 raw 1000", 0, 10000, 3, 10, 0, 10000, 10},
    {"mode3 raw 0.1", 0, 1, 3, 10, 0, 1, 10},
    {"mode4 one grid point", 0.5f, 9.7f, 4, 4, 5, 5, 0},
    {"mode4 inner ends", 0.5f, 0.9f, 4, 2, 0.6f, 0.8f, 1},
    {"mode4 no grid point inside", 0.4f, 4.6f, 4, 2, 5, 0, -1},
    {"mode4 near the float limit", -3e38f, 3e38f, 4, 4, -2e38f, 2e38f, 2},
};

class AutoScale : public ::testing::TestWithParam<Case> {};

TEST_P(AutoScale, EndPointsAndCount) {
  const Case& c = GetParam();
  float low = -1, high = -1;
  int32_t count = -99;
  ASSERT_EQ(VQDatAutoScl(&c.min, &c.max, &c.mode, &c.intervals, &low, &high, &count), 0);
  EXPECT_FLOAT_EQ(low, c.low);
  EXPECT_FLOAT_EQ(high, c.high);
  EXPECT_EQ(count, c.count);
  // Outer ends hold the data.
  if (c.mode != 4) {
    EXPECT_LE(low, c.min);
    EXPECT_GE(high, c.max);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AutoScale, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

TEST(AutoScaleRefused, ChecksInOrderAndWritesNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Bad {
    float min, max;
    int32_t mode, intervals, result;
  } bad[] = {
      {5, 5, 9, 1, -2},                                                               // zero span first
      {6, 5, 1, 5, -2},                                                               // min above max
      {0, inf, 1, 5, -2},                                                             // not finite
      {-inf, 0, 1, 5, -2}, {nan, 1, 1, 5, -2}, {0, nan, 1, 5, -2}, {0, 1, 9, 1, -3},  // then the intervals
      {0, 1, 1, -4, -3},   {0, 1, 0, 5, -1},                                          // the mode last
      {0, 1, 5, 5, -1},
  };
  for (const Bad& b : bad) {
    float low = 123, high = 456;
    int32_t count = 789;
    EXPECT_EQ(VQDatAutoScl(&b.min, &b.max, &b.mode, &b.intervals, &low, &high, &count), b.result)
        << b.min << " " << b.max << " " << b.mode << " " << b.intervals;
    EXPECT_EQ(low, 123);
    EXPECT_EQ(high, 456);
    EXPECT_EQ(count, 789);
  }
}

// Ranges of every magnitude the float holds: every mode returns finite
// ends around the data (inner ends inside it) and a count that fits.
TEST(AutoScaleRefused, EveryMagnitudeGivesSaneEnds) {
  for (int e = -44; e <= 37; ++e) {
    for (int32_t mode = 1; mode <= 4; ++mode) {
      const float lo = -3.0f * std::pow(10.0f, static_cast<float>(e)),
                  hi = 7.3f * std::pow(10.0f, static_cast<float>(e));
      if (!(lo < hi)) continue;
      const int32_t n = 5;
      float low = 0, high = 0;
      int32_t count = 0;
      ASSERT_EQ(VQDatAutoScl(&lo, &hi, &mode, &n, &low, &high, &count), 0) << e << " " << mode;
      EXPECT_TRUE(std::isfinite(low) && std::isfinite(high)) << e << " " << mode;
      if (mode == 4) {
        EXPECT_GE(low, lo);
        EXPECT_LE(high, hi);
      } else {
        EXPECT_LE(low, lo) << e << " " << mode;
        EXPECT_GE(high, hi) << e << " " << mode;
        EXPECT_LE(count, mode == 2 ? 2 * n : n);
      }
    }
  }
}

}  // namespace
