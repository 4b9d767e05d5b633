/*
 * Each clock adds one shared shift in seconds, scaled by 1000 for milliseconds, so a test moves
 * all of them forward together.
 */
#include "api/base/connclock.h"

#include "platform/clock.h"

#include "api/base/timecore.h"

namespace {

int64_t testshift = 0;

}  // namespace

int32_t connclock_vqtime() { return static_cast<int32_t>(localvqtime() + testshift); }

int64_t connclock_monotonic() { return vqplat::clockmonotonicseconds() + testshift; }

int64_t connclock_monotonicms() { return vqplat::clockmonotonicms() + testshift * 1000; }

void connclock_advancefortest(int64_t seconds) { testshift += seconds; }
