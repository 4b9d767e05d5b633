#include <gtest/gtest.h>

#include <string>

#include "buffering/vqlogonce.h"

namespace {

// A run of calls on one VQlogonce, written as a string: 'f' a failure (at
// 0), 'g' a failure at another place (at 1), 'c' a clear. The expected
// answers, one per call: '1' for a line logged (the failure's or the
// "cleared" one), '0' for none.
struct run {
  const char* name;
  int every;
  const char* calls;
  const char* logged;
};

std::string answers(VQlogonce& once, const char* calls) {
  std::string out;
  for (const char* c = calls; *c; ++c) {
    const bool logged = *c == 'c' ? once.clears() : once.fails(*c == 'g' ? 1 : 0);
    out += logged ? '1' : '0';
  }
  return out;
}

TEST(VQlogonce, LogsAFailureOnceUntilItClearsAndTheClearOnlyAfterALoggedFailure) {
  const run runs[] = {
      {"once until cleared", 0, "fffcfc", "100111"},
      {"a clear without a failure logs nothing", 0, "ccfcc", "00110"},
      {"a failure at another place is new", 0, "fggfgc", "110111"},
  };
  for (const run& r : runs) {
    VQlogonce once(r.every);
    EXPECT_EQ(answers(once, r.calls), r.logged) << r.name;
  }
}

TEST(VQlogonce, EveryNthRepeatIsLoggedAgainAndAClearStartsTheCountAnew) {
  VQlogonce once(1000);
  int logged = 0;
  for (int i = 0; i < 2500; ++i) logged += once.fails() ? 1 : 0;
  EXPECT_EQ(logged, 3);  // the 1st, the 1001st and the 2001st
  EXPECT_TRUE(once.clears());
  EXPECT_TRUE(once.fails());
  EXPECT_FALSE(once.fails());
}

}  // namespace
