/*
 * Checks the single-byte code page: upper-casing, and conversion to and from UTF-16. Upper-casing
 * must depend on the byte alone, whatever the process locale, and must agree with the table handed
 * out for direct lookup. Conversions return the number of units, or 0 when they refuse, and only
 * measure when given no buffer.
 */
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace {

// Goes through unsigned char both ways, since plain char may be signed and bytes from 0x80 up
// would compare as negative.
unsigned char up(unsigned char b) { return static_cast<unsigned char>(vqplat::ansiupper(static_cast<char>(b))); }

TEST(AnsiUpper, MapsLettersOfTheCodePage) {
  struct Case {
    unsigned char in, out;
  } cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'{', '{'},   {'`', '`'},   {0xE0, 0xC0},
      {0xFE, 0xDE}, {0xE9, 0xC9}, {0xF7, 0xF7}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E},
      {0xFF, 0x9F}, {0xDF, 0xDF}, {0xB5, 0xB5}, {0xC0, 0xC0}, {0x80, 0x80}, {0x00, 0x00},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, up(c.in)) << int(c.in);
}

TEST(AnsiUpper, IgnoresTheProcessLocale) {
  unsigned char before[256];
  for (int b = 0; b < 256; ++b) before[b] = up(static_cast<unsigned char>(b));
  // Whatever locale the host has (if any of these exist), results stay.
  const char* locales[] = {"C.UTF-8", "en_US.UTF-8", "de_DE.ISO-8859-1", "tr_TR.UTF-8"};
  for (const char* l : locales) {
    // A locale the host lacks is skipped.
    if (std::setlocale(LC_ALL, l) == nullptr) continue;
    for (int b = 0; b < 256; ++b) EXPECT_EQ(before[b], up(static_cast<unsigned char>(b))) << l << " " << b;
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, "C");
  // Upper-casing an upper-case letter changes nothing.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(before[b], up(before[b])) << b;
}

TEST(CodePage, EveryByteRoundTrips) {
  char all[256];
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  ASSERT_EQ(256, vqplat::ansitowide(all, 256, nullptr, 0));
  char16_t wide[256];
  ASSERT_EQ(256, vqplat::ansitowide(all, 256, wide, 256));
  EXPECT_EQ(u'\u20ac', wide[0x80]);
  // A byte without a character of its own keeps its value, so it too survives the way back.
  EXPECT_EQ(u'\u0081', wide[0x81]);
  EXPECT_EQ(u'\u2122', wide[0x99]);
  EXPECT_EQ(u'\u0178', wide[0x9F]);
  EXPECT_EQ(u'\u00e9', wide[0xE9]);
  char back[256];
  ASSERT_EQ(256, vqplat::widetoansi(wide, 256, back, 256));
  EXPECT_EQ(0, std::memcmp(all, back, 256));
}

TEST(CodePage, UnitsOutsideTheTableBecomeQuestionMarks) {
  // The surrogate pair counts as two units and gives two question marks, four in all; the euro
  // sign has a byte, 0x80.
  const char16_t in[] = {u'A', u'\u4e2d', 0xD83D, 0xDE00, u'\u0100', u'\u20ac'};
  char out[6];
  ASSERT_EQ(6, vqplat::widetoansi(in, 6, out, 6));
  EXPECT_EQ(0, std::memcmp("A????\x80", out, 6));
}

TEST(CodePage, MeasuresAndRefusesSmallBuffers) {
  char16_t w[2] = {u'x', u'x'};
  EXPECT_EQ(3, vqplat::ansitowide("abc", 3, nullptr, 0));
  EXPECT_EQ(0, vqplat::ansitowide("abc", 3, w, 2));
  // A refused conversion leaves the buffer untouched, without a partial result.
  EXPECT_EQ(u'x', w[0]);
  EXPECT_EQ(0, vqplat::ansitowide(nullptr, 3, w, 2));
  EXPECT_EQ(0, vqplat::ansitowide("abc", 0, w, 2));
  char a[2];
  EXPECT_EQ(0, vqplat::widetoansi(u"abc", 3, a, 2));
  EXPECT_EQ(3, vqplat::widetoansi(u"abc", 3, nullptr, 0));
}

}  // namespace

namespace {

TEST(AnsiUpper, TableAgreesWithTheFunction) {
  const unsigned char* table = vqplat::ansiuppertable();
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(static_cast<unsigned char>(vqplat::ansiupper(static_cast<char>(b))), table[b]) << b;
  }
}

}  // namespace
