#include "api/runtime/hebrew.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string reorder(std::string s) {
  hebrewreorder(&s[0]);
  return s;
}

TEST(HebrewReorder, ReversesRunsAndKeepsNumbersAndLatin) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain latin text", "plain latin text"},
      {"\xE0\xE1\xE2", "\xE2\xE1\xE0"},
      // Digits inside a run keep their reading order.
      {"\xE0\xE1 123 \xE2", "\xE2 123 \xE1\xE0"},
      // A letter or 0x21-0x2F ends a run; Latin stays where it is.
      {"\xE0\xE1"
       "abc\xE2\xE3",
       "\xE1\xE0"
       "abc\xE3\xE2"},
      {"x\xF0\xF1-\xF2", "x\xF1\xF0-\xF2"},
      // Bytes above 0x80 continue a run.
      {"\xE0\x90\xE1", "\xE1\x90\xE0"},
  };
  for (const Case& c : cases) EXPECT_EQ(reorder(c.in), c.out) << c.in;
  std::string s = "\xE0\xE1z";
  EXPECT_EQ(hebrewreorder(&s[0]), 3);
  char empty[1] = "";
  EXPECT_EQ(hebrewreorder(empty), 0);
}

}  // namespace
