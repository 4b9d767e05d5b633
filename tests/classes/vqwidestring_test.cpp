/*
 * Checks conversion between code page text and UTF-16 in both directions, including embedded NULs,
 * characters with no counterpart, empty input and ownership of the copied text.
 */
#include "classes/vqwidestring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// An empty string may have a null text pointer, which must not reach the u16string constructor.
std::u16string wide(const VQwidestring& w) {
  return w.text() ? std::u16string(w.text(), w.length()) : std::u16string();
}

TEST(VQwidestring, ConvertsThroughTheCodePage) {
  // Byte 80 becomes U+20AC, so the mapping is not a plain widening of each byte.
  VQwidestring w("caf\xe9 \x80");
  EXPECT_EQ(6, w.length());
  EXPECT_EQ(u"caf\u00e9 \u20ac", wide(w));
  EXPECT_EQ(0, w.text()[6]);
  VQstring back = w.tostring();
  EXPECT_EQ(std::string("caf\xe9 \x80"), std::string(back.c_str(), back.length()));
  VQwidestring fromstr(VQstring("a\0b", 3));
  EXPECT_EQ(std::u16string(u"a\0b", 3), wide(fromstr));
  VQwidestring counted("xyz", 2);
  EXPECT_EQ(u"xy", wide(counted));
}

TEST(VQwidestring, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  VQwidestring w(u"\u65e5\u672c Zeit");
  VQstring out("old");
  EXPECT_EQ(0, w.tostring(out));
  EXPECT_STREQ("?? Zeit", out.c_str());
}

TEST(VQwidestring, EmptyAndCopies) {
  VQwidestring none;
  EXPECT_EQ(nullptr, none.text());
  EXPECT_EQ(0u, none.tostring().length());
  EXPECT_EQ(0, VQwidestring(static_cast<const char*>(nullptr)).length());
  EXPECT_EQ(0, VQwidestring("", 0).length());
  EXPECT_EQ(0, VQwidestring("abc", -1).length());
  VQwidestring a(u"zone");
  VQwidestring b(a);
  EXPECT_NE(a.text(), b.text());
  EXPECT_EQ(u"zone", wide(b));
  // Self-assignment must not release the text before copying it.
  b = b;
  EXPECT_EQ(u"zone", wide(b));
  b.set(2, u"UTC");
  EXPECT_EQ(u"UT", wide(b));
  // A count of 0 drops the text, leaving a null pointer.
  b.set(0, u"UTC");
  EXPECT_EQ(nullptr, b.text());
}

TEST(VQwidestring, WideToAnsiGivesAHeapCopy) {
  // The caller frees the result. Empty input still allocates a terminator; only null input gives
  // null.
  char* p = vqwidetoansi(u"M\u00fcnchen \u0100");
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("M\xfcnchen ?", p);
  std::free(p);
  char* e = vqwidetoansi(u"");
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("", e);
  std::free(e);
  EXPECT_EQ(nullptr, vqwidetoansi(nullptr));
}

}  // namespace
