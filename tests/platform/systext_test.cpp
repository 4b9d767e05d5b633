/*
 * Checks the lookup of a message by its error number: a listed number gives one line of text
 * ending in CR LF, another number gives a null pointer.
 */
#include "platform/systext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SystemText, KnownNumbersEndWithCrLf) {
  const int32_t produced[] = {2,     3,     5,     13,    32,    112,   183,   234,   259,   1052,  1053,
                              1056,  1060,  1061,  1062,  1063,  1072,  1073,  10004, 10013, 10022, 10024,
                              10035, 10036, 10038, 10047, 10048, 10049, 10050, 10051, 10053, 10054, 10055,
                              10056, 10057, 10060, 10061, 10064, 10065, 10093, 11001, 11004};
  for (int32_t code : produced) {
    const char* t = vqplat::systemtext(code);
    // Stops the test on null, since building a std::string from a null pointer is undefined.
    ASSERT_NE(nullptr, t) << code;
    std::string s = t;
    ASSERT_GT(s.size(), 2u) << code;
    EXPECT_EQ("\r\n", s.substr(s.size() - 2)) << code;
    // The closing CR LF must be the only line break in the text.
    EXPECT_EQ(std::string::npos, s.substr(0, s.size() - 2).find_first_of("\r\n")) << code;
  }
  EXPECT_STREQ("The system cannot find the file specified.\r\n", vqplat::systemtext(2));
  EXPECT_STREQ("Access is denied.\r\n", vqplat::systemtext(5));
  EXPECT_STREQ("Too many open sockets.\r\n", vqplat::systemtext(10024));
  EXPECT_STREQ("An existing connection was forcibly closed by the remote host.\r\n", vqplat::systemtext(10054));
}

TEST(SystemText, OtherNumbersHaveNone) {
  // Some of these lie between numbers that have a text, such as 10062 between 10061 and 10064, so
  // a match by range would fail here.
  const int32_t unknown[] = {0, -1, 7, 9999, 10000, 10062, 12000, 2147483647};
  for (int32_t code : unknown) EXPECT_EQ(nullptr, vqplat::systemtext(code)) << code;
}

}  // namespace
