/*
 * Checks conversions between VQstring and numbers, searching, wildcard matching and the scrambled
 * form. The conversion tests look at the status and at the output variables together, because some
 * failures still store a value and others leave it alone. Sentinels such as 99, 7.0 and -1 make an
 * untouched output visible. The locale test changes state of the whole process and sets it back to
 * "C" at its end.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <string>

#include "classes/vqstring.h"

namespace {

std::string str(const VQstring& s) { return std::string(s.c_str(), s.length()); }

TEST(VQstringConversions, SetIntAndLong) {
  VQstring s;
  EXPECT_EQ(0, s.setint(-42));
  EXPECT_EQ("-42", str(s));
  // INT32_MIN has no positive counterpart in int32, so a conversion that negates first would
  // overflow here.
  EXPECT_EQ(0, s.setlong(INT32_MIN));
  EXPECT_EQ("-2147483648", str(s));
}

// Zero or more digits means that many decimals. A negative count means significant digits in
// general form with trailing zeros dropped: 1234567 with -3 gives "1.23E+06", and 0.5 stays "0.5".
// 0.125 is exact in binary, so "0.12" shows a tie going to the even digit.
TEST(VQstringConversions, SetDoubleFixedAndGeneral) {
  struct Case {
    double v;
    int digits;
    const char* text;
  } cases[] = {
      {3.14159, 2, "3.14"},
      {1234567.0, -3, "1.23E+06"},
      {0.5, -3, "0.5"},
      {0.125, 2, "0.12"},
      {2.0, 0, "2"},
      {-0.0001234, -2, "-0.00012"},
      {1e-5, -3, "1E-05"},
      {1.0 / 0.0, -3, "INF"},
      {12345.678, 10, "12345.6780000000"},
  };
  for (const Case& c : cases) {
    VQstring s;
    EXPECT_EQ(0, s.setdouble(c.v, c.digits)) << c.text;
    EXPECT_EQ(c.text, str(s));
  }
  // Counts beyond 10 either way are refused before the string changes.
  VQstring keep("keep");
  EXPECT_EQ(-15015, keep.setdouble(1.0, 11));
  EXPECT_EQ(-15015, keep.setdouble(1.0, -11));
  EXPECT_EQ(-15015, keep.setdouble(1.0, 65536 + 2));  // not narrowed to 2
  EXPECT_EQ("keep", str(keep));
}

// Despite the name, the result is a whole int32, not just 0 or 1. Numbers take C prefixes: "0x1F"
// is 31 and "010" is 8, while "08" stops at the 8 and fails with the 0 read so far. Blanks may
// stand before a number but not before a word. Values outside int32 give ERANGE and store nothing;
// 4294967296 would become 0 if it were cut to 32 bits.
TEST(VQstringConversions, ToBool) {
  struct Case {
    const char* text;
    int32_t status;
    int value;  // 99 when the value must stay untouched
  } cases[] = {
      {"0x1F", 0, 31},
      {"010", 0, 8},
      {"08", -15014, 0},
      {"12 ", 0, 12},
      {" 12", 0, 12},
      {"12a", -15014, 12},
      {"-7", 0, -7},
      {"yes", 0, 1},
      {"On", 0, 1},
      {"TRUE", 0, 1},
      {"off", 0, 0},
      {"No", 0, 0},
      {"false", 0, 0},
      {" yes", -15014, 99},
      {"maybe", -15014, 99},
      {"", -15014, 99},
      {"4294967296", ERANGE, 99},
      {"-2147483649", ERANGE, 99},
      {"99999999999999999999", ERANGE, 99},
      {"2147483647", 0, 2147483647},
  };
  for (const Case& c : cases) {
    int v = 99;
    EXPECT_EQ(c.status, VQstring(c.text).tobool(v)) << c.text;
    EXPECT_EQ(c.value, v) << c.text;
  }
  int v = 99;
  EXPECT_EQ(-15014, VQstring().tobool(v));
}

// The fits flag turns 0 when the text has too many characters or the value lies outside the normal
// range of a float, as 1e39 and 1e-39 do. "-123456" has seven characters and fits, "-1234567" has
// eight and does not; leading zeros are left out of the count. Names such as "nan" and hexadecimal
// forms are refused, though strtod would take them. A failure leaves fits alone but does store a
// value: 1.5 for "1.5x", 0 for "abc".
TEST(VQstringConversions, ToDouble) {
  struct Case {
    const char* text;
    int32_t status;
    double value;
    int fits;  // -1 when not set
  } cases[] = {
      {"1.5  ", 0, 1.5, 1},
      {"123456789", 0, 123456789.0, 0},
      {"1e39", 0, 1e39, 0},
      {"0.000001234", 0, 0.000001234, 1},
      {"0", 0, 0.0, 1},
      {"-123456", 0, -123456.0, 1},
      {"-1234567", 0, -1234567.0, 0},  // the sign counts
      {"-0.00001", 0, -0.00001, 0},    // the sign ends the run of zeros
      {"1.5e10", 0, 1.5e10, 1},
      {"1e-39", 0, 1e-39, 0},
      {" +2.5", 0, 2.5, 1},
      {".5", 0, 0.5, 1},
      {"1.5x", -15013, 1.5, -1},
      {"abc", -15013, 0.0, -1},
      {"", -15013, 0.0, -1},
      {"nan", -15013, 0.0, -1},
      {"inf", -15013, 0.0, -1},
      {"infinity", -15013, 0.0, -1},
      {"0x1p3", -15013, 0.0, -1},
      {"1e400", ERANGE, HUGE_VAL, -1},
      {"-1e400", ERANGE, -HUGE_VAL, -1},
      {"1e-400", ERANGE, 0.0, -1},
  };
  for (const Case& c : cases) {
    double v = 7.0;
    int fits = -1;
    EXPECT_EQ(c.status, VQstring(c.text).todouble(v, fits)) << c.text;
    EXPECT_EQ(c.value, v) << c.text;
    EXPECT_EQ(c.fits, fits) << c.text;
  }
}

TEST(VQstringConversions, IgnoreTheProcessLocale) {
  // A failed setlocale changes nothing, so the second name is tried only when the first is not
  // installed.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma";
  }
  VQstring s;
  ASSERT_EQ(0, s.setdouble(1.25, 2));
  EXPECT_EQ("1.25", str(s));
  double v = 0;
  int fits = 0;
  EXPECT_EQ(0, VQstring("2.5").todouble(v, fits));
  EXPECT_EQ(2.5, v);
  // The locale belongs to the process, so later tests would otherwise run with the decimal comma.
  std::setlocale(LC_ALL, "C");
}

// The search ends at the first NUL: 'd' at index 4 is out of reach, and the NUL itself cannot be
// searched for. An empty pattern gives -1 in vqstrifind, unlike the find method of VQstring. The
// last case folds 0xE9 and 0xC9 together, so folding reaches beyond ASCII.
TEST(VQstringSearch, FindCharAndCaseInsensitiveFind) {
  VQstring s("abc\0d", 5);
  EXPECT_EQ(1, s.findchar('b'));
  EXPECT_EQ(-1, s.findchar('d'));
  EXPECT_EQ(-1, s.findchar('\0'));
  EXPECT_EQ(-1, VQstring().findchar('a'));
  EXPECT_EQ(2, vqstrifind("xxABc", "abC"));
  EXPECT_EQ(-1, vqstrifind("xxAB", "abC"));
  EXPECT_EQ(-1, vqstrifind("abc", ""));
  EXPECT_EQ(-1, vqstrifind(nullptr, "a"));
  EXPECT_EQ(-1, vqstrifind("a", nullptr));
  EXPECT_EQ(0, vqstrifind("\xe9t\xe9", "\xc9T"));
}

// A star takes any run, even an empty one, and a question mark takes exactly one character. A null
// pattern matches everything, and a null text behaves like an empty one.
TEST(VQwildcard, Matches) {
  struct Case {
    const char* text;
    const char* pattern;
    bool exact, nocase;
  } cases[] = {
      {"ABBC", "A*C", true, true},
      {"abc", "A*C", false, true},
      {"AC", "A?C", false, false},
      {"ABC", "A?C", true, true},
      {"", "*", true, true},
      {"", "", true, true},
      {"a", "", false, false},
      {"anything", nullptr, true, true},
      {nullptr, "*", true, true},
      {nullptr, "a", false, false},
      {"abcbc", "*bc", true, true},  // the last segment keeps looking to the end
      {"abcbcx", "*bc", false, false},
      {"ab", "ab*", true, true},
      {"ab", "a**b", true, true},
      {"a", "a?", false, false},
      {"xaybyc", "*a*b*c", true, true},
      {"caab", "*ab", true, true},
      {"\xe9t\xe9", "\xc9*", false, true},
  };
  for (const Case& c : cases) {
    const char* t = c.text ? c.text : "(null)";
    const char* p = c.pattern ? c.pattern : "(null)";
    EXPECT_EQ(c.exact, vqwildcardmatchexact(c.text, c.pattern)) << t << " ~ " << p;
    EXPECT_EQ(c.nocase, vqwildcardmatchnocase(c.text, c.pattern)) << t << " ~ " << p;
  }
}

TEST(VQscramble, RoundTripsEveryLength) {
  // Takes lengths 0 to 20 one by one, then steps of 37 up to 575, which goes past 255 and so past
  // what a byte-sized counter could hold.
  for (uint32_t n = 0; n < 600; n += (n < 20 ? 1 : 37)) {
    std::string text;
    // 131 is odd, so 256 consecutive values of i produce every byte value once, NUL included.
    for (uint32_t i = 0; i < n; ++i) text += static_cast<char>((i * 131 + n) & 0xFF);
    VQstring s(text.data(), n);
    ASSERT_EQ(0, s.scramble());
    ASSERT_EQ(n + 1, s.length());
    if (n > 1) {
      EXPECT_NE(text, std::string(s.text(), n)) << n;
    }
    ASSERT_EQ(0, s.unscramble()) << n;
    EXPECT_EQ(text, str(s)) << n;
  }
}

// The bytes are reversed, rotated left by 3, then XORed with position times 85, counting from 1.
// 'b' is 0x62, rotates to 0x13 and gives 0x46; 'a' is 0x61, rotates to 0x0B and gives 0xA1. The
// closing 0x5A is the one extra byte that the round trip test counts.
TEST(VQscramble, FollowsTheWrittenRule) {
  // "ab": reversed "ba"; n 2: rotation 3, factor 85.
  VQstring s("ab");
  ASSERT_EQ(0, s.scramble());
  auto rotl = [](unsigned v, unsigned r) { return ((v << r) | (v >> (8 - r))) & 0xFF; };
  unsigned b0 = rotl('b', 3) ^ ((1 * 85) & 0xFF);
  unsigned b1 = rotl('a', 3) ^ ((2 * 85) & 0xFF);
  EXPECT_EQ(std::string({static_cast<char>(b0), static_cast<char>(b1), 0x5A}), str(s));
}

TEST(VQscramble, UnscrambleRefusesAndKeeps) {
  VQstring empty;
  EXPECT_EQ(-15002, empty.unscramble());
  // This text ends in 'c', not in the 0x5A that scramble appends.
  VQstring plain("abc");
  EXPECT_EQ(-15023, plain.unscramble());
  EXPECT_EQ("abc", str(plain));
}

}  // namespace
