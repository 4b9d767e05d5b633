/*
 * Exercises a value that can hold a number, status, string, time or query, and a query that
 * applies a comparison operator to such values. Numbers go in and out through range tests that
 * report failure by return code, while comparisons that make no sense simply answer false. The
 * byte form is checked by writing a value, reading it into another variant and writing that again.
 * Several cases depend on a failed range test changing the type while the old number stays,
 * because both the writer and the dump then have to clamp it.
 */
#include "classes/vqvariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// Returns the bytes passivate writes. The status is handed out only when the caller passes r;
// other callers judge by the bytes alone.
std::string bytesof(const VQvariant& v, VQstatus* r = nullptr) {
  std::ostringstream os;
  VQstatus s = v.passivate(os);
  if (r != nullptr) *r = s;
  return os.str();
}

TEST(VQvariant, SetnumberTestsTheTypesRange) {
  struct Case {
    double value;
    int32_t type;
    int32_t result;
  } cases[] = {
      {-128, VQvariant::int8, -10005},
      {127, VQvariant::int8, 0},
      {-127, VQvariant::int8, 0},
      {4294967295.0, VQvariant::uint32, 0},
      {4294967296.0, VQvariant::uint32, -10006},
      {1e39, VQvariant::float32, -10006},
      {-1e39, VQvariant::float32, -10005},
      {-32768, VQvariant::int16, -10005},
      {65535, VQvariant::uint16, 0},
      {-2147483648.0, VQvariant::int32, -10005},
      {2147483647.0, VQvariant::status, 0},
      {NAN, VQvariant::int32, -10006},
      {NAN, VQvariant::uint8, -10006},
      {1e300, VQvariant::float64, 0},
      {-0.5, VQvariant::uint8, -10005},
  };
  for (const Case& c : cases) {
    // Starting from 3 tells a refused number from a stored one: after a failure the variant has
    // the new type but still reads as 3.
    VQvariant v(3.0);
    EXPECT_EQ(c.result, v.setnumber(c.value, c.type)) << c.value << " " << c.type;
    EXPECT_EQ(c.type, v.type());  // the type changes even when the value does not fit
    double d = 0;
    EXPECT_EQ(0, v.getdouble(d));
    EXPECT_EQ(c.result == 0 ? c.value : 3.0, d);
  }
  VQvariant s(VQstring("abc"));
  // None of these types can take a number, so the call fails before it touches the variant and the
  // string survives all seven attempts.
  for (int32_t t : {9, 10, 11, 13, 14, 200, -1}) {
    EXPECT_EQ(-15017, s.setnumber(1, t)) << t;
    EXPECT_EQ(VQvariant::string, s.type());
  }
  // Here the type is numeric and only the value is out of range, so the string is released and the
  // variant becomes uint8.
  EXPECT_EQ(-10006, s.setnumber(300, VQvariant::uint8));
  double d = -1;
  EXPECT_EQ(0, s.getdouble(d));
  EXPECT_EQ(0.0, d);  // an object released leaves 0, not its pointer's bits
  // The null type returns the same error as the refused types above, yet it does clear the
  // variant.
  EXPECT_EQ(-15017, s.setnumber(1, VQvariant::null));
  EXPECT_EQ(VQvariant::null, s.type());
}

TEST(VQvariant, GettersTestTheTargetsRangeBeforeTruncating) {
  int16_t h = 0;
  EXPECT_EQ(-10006, VQvariant(int32_t{40000}).getint16(h));
  // The fraction is cut toward zero, so -2.9 gives -2.
  EXPECT_EQ(0, VQvariant(-2.9).getint16(h));
  EXPECT_EQ(-2, h);
  uint8_t b = 9;
  // Truncating first would turn -0.5 into 0, which fits. The range is tested on the untruncated
  // number, and on failure the caller's variable keeps its 9.
  EXPECT_EQ(-10005, VQvariant(-0.5).getuint8(b));
  EXPECT_EQ(9, b);
  int32_t i = 5;
  EXPECT_EQ(-10006, VQvariant(NAN).getint32(i));
  EXPECT_EQ(5, i);
  EXPECT_EQ(0, VQvariant(uint8_t{200}).getint32(i));
  EXPECT_EQ(200, i);
  float f = 0;
  EXPECT_EQ(-10006, VQvariant(1e39).getfloat(f));
  // A status can be read as an int32, but getstatus below refuses a double. Strings are not parsed
  // as numbers either.
  EXPECT_EQ(0, VQvariant(VQstatus(-11059)).getint32(i));
  EXPECT_EQ(-11059, i);
  EXPECT_EQ(0, VQvariant(VQstatus(-11059)).getstatus(i));
  double d = 0;
  EXPECT_EQ(-15017, VQvariant(VQstring("1")).getdouble(d));
  EXPECT_EQ(-15017, VQvariant(1.0).getstatus(i));
  VQstring text;
  EXPECT_EQ(-15017, VQvariant(1.0).getstring(text));
}

TEST(VQvariant, ObjectsAreCopiedAndTypesChangeOnlyWhenAsked) {
  VQvariant a(VQstring("one"));
  // The copy owns its own string, so changing a afterwards must leave "one" in b.
  VQvariant b(a);
  EXPECT_EQ(0, a.setstring(VQstring("two"), false));
  VQstring s;
  ASSERT_EQ(0, b.getstring(s));
  EXPECT_STREQ("one", s.c_str());
  // With false as the last argument a setter may only replace a value of its own type; the
  // mismatch is refused and b stays a string. With true the old object gives way to the time.
  EXPECT_EQ(-15017, b.settime(VQtimestamp(100.0), false));
  EXPECT_EQ(VQvariant::string, b.type());
  EXPECT_EQ(0, b.settime(VQtimestamp(100.0), true));
  VQtimestamp t;
  EXPECT_EQ(0, b.gettime(t));
  double utc = 0;
  ASSERT_EQ(0, t.getutc(utc));
  EXPECT_EQ(100.0, utc);
  b = a;
  ASSERT_EQ(0, b.getstring(s));
  EXPECT_STREQ("two", s.c_str());
  EXPECT_EQ(0, b.setstatus(-5, true));
  EXPECT_EQ(VQvariant::status, b.type());
  int32_t code = 0;
  // Null and status variants have no value type code, so the call fails for both.
  EXPECT_EQ(-15017, VQvariant().valuetype(code));
  EXPECT_EQ(-15017, b.valuetype(code));
  // These codes are a separate numbering from type(): an int32 has type byte 6 in the stream form
  // but answers 8 here.
  struct Case {
    VQvariant v;
    int32_t code;
  } cases[] = {{VQvariant(uint8_t{1}), 2},
               {VQvariant(int8_t{1}), 3},
               {VQvariant(uint16_t{1}), 5},
               {VQvariant(int16_t{1}), 6},
               {VQvariant(uint32_t{1}), 7},
               {VQvariant(int32_t{1}), 8},
               {VQvariant(1.0f), 12},
               {VQvariant(1.0), 13},
               {VQvariant(VQtimestamp(1.0)), 104},
               {VQvariant(VQstring("")), 105},
               {VQvariant(VQblob(VQstring("x"))), 102}};
  for (const Case& c : cases) {
    EXPECT_EQ(0, c.v.valuetype(code)) << c.code;
    EXPECT_EQ(c.code, code);
  }
}

TEST(VQvariant, ComparisonsByPairing) {
  VQvariant abc(VQstring("abc")), pattern(VQstring("a*")), upper(VQstring("ABC"));
  // Only the right operand acts as a pattern, so equality between strings is not symmetric.
  EXPECT_TRUE(abc == pattern);
  EXPECT_FALSE(pattern == abc);
  // The ordering operators ignore case while == and != respect it. As a result "ABC" is both <=
  // and >= "abc" and still unequal to it.
  EXPECT_FALSE(upper < abc);
  EXPECT_FALSE(upper > abc);
  EXPECT_TRUE(upper <= abc);
  EXPECT_TRUE(upper >= abc);
  EXPECT_TRUE(upper != abc);
  EXPECT_FALSE(upper == abc);

  VQvariant n(5.0), t(VQtimestamp(5.0)), later(VQtimestamp(6.0));
  // A number and a time have no common ground, so all six operators are false, != included. Code
  // must not take != as the negation of ==.
  EXPECT_FALSE(n < t || n <= t || n == t || n >= t || n > t || n != t);
  EXPECT_FALSE(abc < n || abc != n);
  EXPECT_TRUE(t < later);
  EXPECT_TRUE(t != later);
  EXPECT_TRUE(VQvariant(int8_t{5}) == n);  // numbers compare whatever their widths
  VQvariant nan(NAN);
  // NaN keeps the usual floating-point rule and differs from itself, unlike two nulls, for which
  // both operators are false.
  EXPECT_FALSE(nan == nan);
  EXPECT_TRUE(nan != nan);
  EXPECT_FALSE(VQvariant() == VQvariant());
  EXPECT_FALSE(VQvariant() != VQvariant());
}

TEST(VQquery, EvaluatesValuesOfTheQuerysType) {
  VQquery ne(VQvariant(int32_t{10}), NotEqual);
  bool r = false;
  EXPECT_EQ(0, ne.evaluate(VQvariant(int32_t{11}), r));
  EXPECT_TRUE(r);
  EXPECT_EQ(0, ne.evaluate(VQvariant(int32_t{10}), r));
  EXPECT_FALSE(r);
  // The types must match exactly. Even the double 10.0 is refused by an int32 query, although the
  // two variants would compare as equal numbers.
  EXPECT_EQ(-10008, ne.evaluate(VQvariant(VQstring("10")), r));
  EXPECT_EQ(-10008, ne.evaluate(VQvariant(10.0), r));

  // The query's own variant stands on the right of the comparison, which is what lets its text
  // work as a pattern.
  VQquery like(VQvariant(VQstring("ab?")), Equal);
  EXPECT_EQ(0, like.evaluate(VQvariant(VQstring("abc")), r));
  EXPECT_TRUE(r);
  VQquery odd(VQvariant(int32_t{10}), 77);  // acts as LessThanOrEqual
  EXPECT_EQ(0, odd.evaluate(VQvariant(int32_t{10}), r));
  EXPECT_TRUE(r);
  EXPECT_EQ(0, odd.evaluate(VQvariant(int32_t{11}), r));
  EXPECT_FALSE(r);

  VQquery q;
  // A query cannot hold another query. The variant part is refused and left null, but the operator
  // 1 is stored all the same.
  EXPECT_EQ(-10008, q.set(VQvariant(ne), 1));
  VQvariant got;
  int32_t op = -1;
  q.get(got, op);
  EXPECT_EQ(VQvariant::null, got.type());
  EXPECT_EQ(1, op);
  // A constructor has no status to return, so the refusal shows only in the null variant.
  VQquery nested(VQvariant(ne), 2);
  nested.get(got, op);
  EXPECT_EQ(VQvariant::null, got.type());
  EXPECT_EQ(-10008, VQquery(VQvariant(VQquery()), 2).evaluate(VQvariant(VQquery()), r));
}

TEST(VQvariant, StreamFormRoundTripsEveryType) {
  struct Case {
    VQvariant v;
    const char* hex;
  } cases[] = {
      {VQvariant(int32_t{7}), "0600000007"},
      {VQvariant(uint8_t{200}), "01c8"},
      {VQvariant(int8_t{-2}), "02fe"},
      {VQvariant(uint16_t{65535}), "03ffff"},
      {VQvariant(int16_t{-2}), "04fffe"},
      {VQvariant(uint32_t{4294967295u}), "05ffffffff"},
      {VQvariant(1.5f), "073fc00000"},
      {VQvariant(-2.0), "08c000000000000000"},
      {VQvariant(VQstatus(-1)), "0cffffffff"},
      {VQvariant(VQstring("hi")), "0a026869"},
      {VQvariant(), "00"},
      {VQvariant(VQquery(VQvariant(int8_t{1}), 4)), "0d040201"},
  };
  for (const Case& c : cases) {
    VQstatus r = -1;
    std::string bytes = bytesof(c.v, &r);
    EXPECT_EQ(0, r);
    std::string h;
    // The unsigned type matters: a signed char holding fe would be widened with its sign and print
    // more than two digits.
    for (unsigned char ch : bytes) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", ch);
      h += buf;
    }
    EXPECT_EQ(c.hex, h);
    // The target starts as a double so that activate has to replace both type and value.
    VQvariant back(3.0);
    std::istringstream is(bytes);
    EXPECT_EQ(0, back.activate(is)) << c.hex;
    EXPECT_EQ(c.v.type(), back.type());
    // Writing the value out again tests it for every type, including null, for which == is always
    // false.
    EXPECT_EQ(bytes, bytesof(back)) << c.hex;
  }
  VQvariant t(VQtimestamp(12345.5)), back;
  std::istringstream is(bytesof(t));
  ASSERT_EQ(0, back.activate(is));
  EXPECT_FALSE(back < t || back > t);
  // A double whose range test failed is written within the type's range.
  VQvariant wide(1e10);
  // The refused -1e10 is not stored, so the variant still holds 1e10 under the int16 type. That is
  // why the upper end 7fff is written and not the lower one.
  EXPECT_NE(0, wide.setnumber(-1e10, VQvariant::int16));
  EXPECT_EQ(std::string("\x04\x7f\xff", 3), bytesof(wide));
}

TEST(VQvariant, StreamFormAndDumpKeepTheEndsOfEachWidth) {
  // The most negative value of each signed width goes out as itself, and
  // a double beyond the width (its range test failed) at the width's end.
  auto beyond = [](double d, int32_t type) {
    // Building the variant from d itself matters: the failed setnumber leaves that number in place
    // under the narrower type.
    VQvariant v(d);
    (void)v.setnumber(d, type);  // beyond the width: the range test fails, as meant
    return v;
  };
  struct Case {
    VQvariant v;
    const char* hex;
    const char* dump;
  } cases[] = {
      {VQvariant(int8_t{-128}), "0280", " int8: -128"},
      {VQvariant(int16_t{-32768}), "048000", " int16: -32768"},
      {VQvariant(int32_t{INT32_MIN}), "0680000000", " int32: -2147483648"},
      {VQvariant(int8_t{127}), "027f", " int8: 127"},
      {VQvariant(uint16_t{65535}), "03ffff", " uint16: 65535"},
      {beyond(-200.0, VQvariant::int8), "0280", " int8: -128"},
      {beyond(300.0, VQvariant::int8), "027f", " int8: 127"},
      {beyond(-1e6, VQvariant::int16), "048000", " int16: -32768"},
      {beyond(-1e10, VQvariant::int32), "0680000000", " int32: -2147483648"},
      {beyond(1e10, VQvariant::uint32), "05ffffffff", " uint32: 4294967295"},
      {beyond(-1.0, VQvariant::uint8), "0100", " uint8: 0"},
  };
  for (const Case& c : cases) {
    const std::string bytes = bytesof(c.v);
    std::string h;
    for (unsigned char ch : bytes) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", ch);
      h += buf;
    }
    EXPECT_EQ(c.hex, h) << c.dump;
    std::ostringstream os;
    int depth = 0;
    c.v.dump(os, depth);
    // The newline in the searched text stops a longer number from matching by its first digits.
    EXPECT_NE(std::string::npos, os.str().find(std::string(c.dump) + "\n")) << os.str();
  }
  // Read back, the ends are the values written.
  VQvariant back;
  std::istringstream is(std::string("\x02\x80", 2));
  ASSERT_EQ(0, back.activate(is));
  double d = 0;
  ASSERT_EQ(0, back.getdouble(d));
  EXPECT_EQ(-128.0, d);
  // A status variant gives its status back whole.
  int32_t st = 0;
  ASSERT_EQ(0, VQvariant(VQstatus(INT32_MIN)).getstatus(st));
  EXPECT_EQ(INT32_MIN, st);
}

TEST(VQvariant, ReaderReportsACutStreamAndRefusesNestedQueries) {
  // Each stream ends before its value is complete. The string case is split into two literals
  // because a hex escape would otherwise take in the letters a and b.
  for (const char* cut : {"\x06\x00\x00", "\x08\x01", "\x01",
                          "\x0a\x05"
                          "ab",
                          "\x0d\x02"}) {
    VQvariant v;
    // strlen stops at the first NUL, so the int32 case measures 1; adding 2 brings its zero bytes
    // back.
    std::istringstream is(std::string(cut, std::strlen(cut) + (cut[0] == 6 ? 2 : 0)));
    EXPECT_EQ(-15000, v.activate(is)) << int(cut[0]);
  }
  // A query whose variant is a query is refused, however deep the stream.
  std::string nested;
  // A reader that descended level by level could exhaust the stack here. It has to stop after
  // three bytes: the outer type, its operator and the inner type.
  for (int i = 0; i < 100000; ++i) nested += std::string("\x0d\x02", 2);
  VQvariant v;
  std::istringstream is(nested);
  EXPECT_EQ(-15017, v.activate(is));
  EXPECT_EQ(3, is.tellg());

  // The operator travels as one byte: one that does not fit goes as 1.
  VQquery q(VQvariant(uint8_t{1}), 256);
  std::ostringstream os;
  ASSERT_EQ(0, q.passivate(os));
  // A query written by itself has no leading type byte: these are its operator, the type of its
  // variant and the value.
  EXPECT_EQ(std::string("\x01\x01\x01", 3), os.str());

  // A type byte above 13 is kept without a value and acts as null.
  VQvariant odd;
  std::istringstream oddis(std::string("\xc8", 1));
  EXPECT_EQ(0, odd.activate(oddis));
  EXPECT_EQ(200, odd.type());
  double d;
  EXPECT_EQ(-15017, odd.getdouble(d));
  EXPECT_FALSE(odd == odd || odd != odd);
  // Only the type byte is written back, so an unknown type survives a round trip.
  EXPECT_EQ(std::string("\xc8", 1), bytesof(odd));
}

TEST(VQvariant, DumpNamesTheKind) {
  std::ostringstream os;
  int depth = 0;
  // The dump has to leave the caller's depth as it found it.
  VQvariant(int32_t{7}).dump(os, depth);
  EXPECT_NE(std::string::npos, os.str().find(" int32: 7"));
  EXPECT_EQ(0, depth);
}

}  // namespace
