// Typed values: arithmetic, comparison, text form and dump.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <sstream>
#include <string>

#include "classes/vqvalue.h"
#include "tests/classes/vqtimetest.h"

namespace {

// Arguments run code first and then set, the reverse of the printed order: st(3, 2) appears as
// "DS_2_3" in text form. The flags follow as a, q, s.
VQvaluestatus st(uint32_t code, uint32_t set = 0, bool a = false, bool q = false, bool s = false) {
  return VQvaluestatus(code, set, a, q, s);
}

VQvalue i16(int n) { return VQvalue(int16_t(n), vqgoodstatus); }
VQvalue i32(int32_t n) { return VQvalue(n, vqgoodstatus); }
VQvalue f32(float f) { return VQvalue(f, vqgoodstatus); }
VQvalue f64(double x) { return VQvalue(x, vqgoodstatus); }
VQvalue str(const char* s) { return VQvalue(VQstring(s), vqgoodstatus); }

// Reads any numeric value as a double, so one table can hold expected results of different types.
// EXPECT is used because ASSERT cannot appear in a function that returns a value. The read must
// return 0 even for a value whose status code is 252.
double num(const VQvalue& v) {
  double x = 0;
  VQvaluestatus s;
  EXPECT_EQ(0, int(v.getdouble(x, s)));
  return x;
}

}  // namespace

TEST(VQvalueArithmetic, ResultTypeAndValue) {
  struct Case {
    const char* name;
    VQvalue r;
    int32_t type;
    double value;
    uint32_t code;
  };
  // Integer division truncates toward zero, so -7 / 2 is -3. A range failure keeps the result type
  // but stores 0 with code 252. Int16 results must not be negative: 3 - 5 fails there, while -1 +
  // -1 in Int32 is kept as -2. 20000 + 20000 fails because 40000 exceeds 32767.
  const Case cases[] = {
      {"i32 + f32", i32(7) + f32(0.5f), VQ_FLOAT32, 7.5, 0},
      {"i16 + i32", i16(3) + i32(4), VQ_INT32, 7, 0},
      {"-1 + -1", i32(-1) + i32(-1), VQ_INT32, -2, 0},
      {"-3 * 1", i32(-3) * i32(1), VQ_INT32, -3, 0},
      {"7 / 2", i32(7) / i32(2), VQ_INT32, 3, 0},
      {"-7 / 2", i32(-7) / i32(2), VQ_INT32, -3, 0},
      {"f64 7 / 2", f64(7) / i32(2), VQ_FLOAT64, 3.5, 0},
      {"i16 overflow", i16(20000) + i16(20000), VQ_INT16, 0, 252},
      {"i16 below 0", i16(3) - i16(5), VQ_INT16, 0, 252},
      {"timestamp + i32", VQvalue(VQtimestamp(100.0), vqgoodstatus) + i32(5), VQ_TIMESTAMP, 105, 0},
      {"i32 overflow", i32(2147483647) + i32(1), VQ_INT32, 0, 252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.type, c.r.type());
    EXPECT_EQ(c.value, num(c.r));
    EXPECT_EQ(c.code, c.r.status().code());
  }
}

TEST(VQvalueArithmetic, FailuresGiveDigital307OrKeepTheOperand) {
  // Five ways for an operator to have no result: a string operand, a null operand, division by
  // zero, an operand whose own status is bad, and a digital operand. Each one drops the numeric
  // type and leaves a digital value with code 307 in set 0.
  const VQvalue failed[] = {i32(1) + str("2"), i32(1) - VQvalue(), i32(4) / i32(0),
                            i32(1) * VQvalue(int32_t(2), st(307)), f64(1) + VQvalue(st(1))};
  for (const VQvalue& r : failed) {
    EXPECT_EQ(VQ_DIGITAL, r.type());
    EXPECT_EQ(307u, r.status().code());
    EXPECT_EQ(0u, r.status().set());
  }
  // The compound form differs from the binary one on failure: the left operand keeps its type and
  // its number 5, and only its status turns to 307.
  VQvalue a = i32(5);
  a += str("x");
  EXPECT_EQ(VQ_INT32, a.type());
  EXPECT_EQ(5, num(a));
  EXPECT_EQ(307u, a.status().code());
  VQvalue z = i16(9);
  z /= i16(0);
  EXPECT_EQ(VQ_INT16, z.type());
  EXPECT_EQ(307u, z.status().code());
}

TEST(VQvalueArithmetic, CompoundOperatorsChangeTypeAndMayUseThemselves) {
  VQvalue a = i32(6);
  // The right operand is the object being written, so both sides must be read before the result is
  // stored. The same holds for a /= a below, where 5 / 5 must give 1.
  a += a;
  EXPECT_EQ(VQ_INT32, a.type());
  EXPECT_EQ(12, num(a));
  // Assignment can widen the left operand: Int32 12 times Float64 0.5 leaves a Float64 of 6, and a
  // later Int16 operand does not narrow it again.
  a *= f64(0.5);
  EXPECT_EQ(VQ_FLOAT64, a.type());
  EXPECT_EQ(6.0, num(a));
  a -= i16(1);
  EXPECT_EQ(5.0, num(a));
  a /= a;
  EXPECT_EQ(1.0, num(a));
  // The left operand's status rides along.
  VQvalue s(int32_t(2), st(0, 0, true));
  VQvalue r = s + i32(3);
  // The flag does not make the operand bad, because its code is 0; the sum is still computed as 2
  // + 3.
  EXPECT_TRUE(r.status().a());
  EXPECT_EQ(5, num(r));
}

TEST(VQvalueArithmetic, StoredMinimumDividedByMinusOneIsARangeFailure) {
  // activate stores any int32, including the one below the range.
  VQvalue low;
  ASSERT_EQ(0, int(low.settypeint(VQ_INT32, 0, vqgoodstatus)));
  // The length 9 is needed because the data holds NUL bytes; built from the bare literal, the
  // string would end after two bytes.
  std::istringstream is(std::string("\x08\x80\x00\x00\x00\x80\x00\x00\x00", 9), std::ios::binary);
  ASSERT_EQ(0, int(low.activate(is)));
  // The quotient would be 2147483648, one more than an int32 can hold, and the plain C++ division
  // is undefined for this pair. The operator has to catch it and answer with the range code 252.
  VQvalue r = low / i32(-1);
  EXPECT_EQ(VQ_INT32, r.type());
  EXPECT_EQ(252u, r.status().code());
}

TEST(VQvalueCompare, Order) {
  VQvalue q(int32_t(1), st(0, 0, false, true));
  VQvalue b3(reinterpret_cast<const void*>("abc"), 3u, vqgoodstatus);
  VQvalue b3x(reinterpret_cast<const void*>("abd"), 3u, vqgoodstatus);
  VQvalue b4(reinterpret_cast<const void*>("abcd"), 4u, vqgoodstatus);
  struct Case {
    const char* name;
    VQvalue a, b;
    int result;
  };
  // Results -1, 0 and 1 give the order, and -9 means the two cannot be compared. A q flag on one
  // side decides before the numbers do: 2 on the left and -2 on the right, even for 1 against 100.
  // Blobs must have equal lengths before their bytes count, whereas a longer string sorts after
  // its prefix. NaN compares equal to a number. Swapping operands need not negate the result: a
  // time against time zero gives 0, the reverse gives -1.
  const Case cases[] = {
      {"i32 vs f64 equal", i32(5), f64(5.0), 0},
      {"i32 5 vs 6", i32(5), i32(6), -1},
      {"i16 vs i16", i16(9), i16(2), 1},
      {"strings without case", str("abc"), str("ABC"), 0},
      {"string order", str("abc"), str("abd"), -1},
      {"string prefix", str("abcd"), str("ABC"), 1},
      {"blob lengths", b3, b4, -9},
      {"blob bytes", b3, b3x, -1},
      {"i32 vs string", i32(1), str("1"), -9},
      {"Q set left", q, i32(100), 2},
      {"Q set right", i32(100), q, -2},
      {"codes differ", i32(1), VQvalue(int32_t(1), st(307)), -9},
      {"sets ignored", VQvalue(int32_t(4), st(0, 0, true)), i32(4), 0},
      {"nan equal", f64(std::nan("")), f64(1), 0},
      {"mixed nan", f32(std::nanf("")), i32(3), 0},
      {"float order", f32(1.5f), f32(2.5f), -1},
      {"mixed bad status", VQvalue(int32_t(1), st(307)), f64(1), -9},
      {"digital codes", VQvalue(st(3, 1)), VQvalue(st(2, 1)), 1},
      {"digital sets", VQvalue(st(3, 1)), VQvalue(st(3, 2)), -9},
      {"digital equal", VQvalue(st(3, 1)), VQvalue(st(3, 1)), 0},
      {"null", VQvalue(), VQvalue(), 0},
      {"timestamps", VQvalue(VQtimestamp(5.0), vqgoodstatus), VQvalue(VQtimestamp(6.0), vqgoodstatus), -1},
      {"timestamp vs zero", VQvalue(VQtimestamp(1000.0), vqgoodstatus), VQvalue(VQtimestamp(0.0), vqgoodstatus), 0},
      {"zero vs timestamp", VQvalue(VQtimestamp(0.0), vqgoodstatus), VQvalue(VQtimestamp(1000.0), vqgoodstatus), -1},
      {"timestamp vs f64", VQvalue(VQtimestamp(5.0), vqgoodstatus), f64(5), -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, c.a.compare(c.b));
  }
  // VQ2 values have no order at all, so even two built from the same numbers answer -9.
  VQvalue v1, v2;
  ASSERT_EQ(0, int(v1.setvq2(1, 0)));
  ASSERT_EQ(0, int(v2.setvq2(1, 0)));
  EXPECT_EQ(-9, v1.compare(v2));
}

TEST(VQvalueCompare, StringsCompareByLengthNotByTerminator) {
  // Embedded NULs count, and nothing reads past either block.
  VQvalue a(VQstring("ab\0x", 4), vqgoodstatus);
  VQvalue b(VQstring("ab\0y", 4), vqgoodstatus);
  VQvalue c(VQstring("ab", 2), vqgoodstatus);
  EXPECT_EQ(-1, a.compare(b));
  EXPECT_EQ(1, a.compare(c));
  EXPECT_EQ(-1, c.compare(a));
  EXPECT_EQ(0, str("").compare(str("")));
  EXPECT_EQ(-1, str("").compare(str("a")));
}

TEST(VQvalueText, Totext) {
  VQvalue blob(reinterpret_cast<const void*>("0123456789ab"), 12u, vqgoodstatus);
  VQvalue vq2;
  ASSERT_EQ(0, int(vq2.setvq2(1.0f, 0)));
  struct Case {
    const char* name;
    VQvalue v;
    int digits;
    const char* text;
  };
  // Zero or more digits count decimals, so 2.5 with 2 gives 2.50; negative ones count significant
  // digits, so -3 gives 1.23E+06. Asking for 11 gives an empty text. Code 307 replaces the number
  // with the status text, but code 3 in set 2 still prints the 4. A Float32 is widened first,
  // which is why 0.1f shows 0.1000000015 at ten digits.
  const Case cases[] = {
      {"bad", VQvalue(int32_t(4), st(307)), 2, "DS_0_307"},
      {"good in a set", VQvalue(int32_t(4), st(3, 2)), 2, "4"},
      {"digital", VQvalue(st(3, 2)), 2, "DS_2_3"},
      {"null", VQvalue(), 2, "DS_0_0"},
      {"int16", i16(42), 2, "42"},
      {"int32", i32(-42), 2, "-42"},
      {"blob", blob, 2, "12 byte BLOB"},
      {"float64", f64(2.5), 2, "2.50"},
      {"float32 through double", f32(0.1f), 10, "0.1000000015"},
      {"significant digits", f64(1234567.0), -3, "1.23E+06"},
      {"digits out of range", f64(2.5), 11, ""},
      {"string", str("text"), 2, "text"},
      {"vq2", vq2, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(c.text), std::string(c.v.totext(c.digits).c_str()));
  }
  // The length is tested here because the table's comparison through c_str() would stop at the
  // embedded NUL.
  VQvalue nul(VQstring("a\0b", 3), vqgoodstatus);
  EXPECT_EQ(3u, nul.totext(0).length());
}

TEST(VQvalueText, DumpvalueIsLocaleFreeAndKeepsTheStreamFlags) {
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // where it exists; the text must not change
  struct Case {
    const char* name;
    VQvalue v;
    const char* text;
  };
  VQvalue vq2;
  ASSERT_EQ(0, int(vq2.setvq2(2.5f, 0)));
  // The five bracketed numbers are set, code, a, s and q, which is not the order st takes them in:
  // st(7, 2, false, true) prints as [2,7,0,0,1].
  const Case cases[] = {
      {"int32", VQvalue(int32_t(-3), st(0, 0, true, false, true)), "S,O,A,S,Q [0,0,1,1,0]: -3"},
      {"float32", f32(1.5f), "S,O,A,S,Q [0,0,0,0,0]: 1.5, 3fc00000"},
      {"float64", f64(2.5), "S,O,A,S,Q [0,0,0,0,0]: 2.5, 2.5"},
      {"float64 exp", f64(1e20), "S,O,A,S,Q [0,0,0,0,0]: 1e+20, 1e+20"},
      {"vq2", vq2, "S,O,A,S,Q [0,0,0,0,0]: 2.5, 0"},
      {"digital", VQvalue(st(7, 2, false, true)), "S,O,A,S,Q [2,7,0,0,1]: "},
      {"string", str("hi"), "S,O,A,S,Q [0,0,0,0,0]: Value = hi, hi"},
      {"null", VQvalue(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream os;
    // Hex mode is set beforehand so that the dump must print its decimals regardless and then put
    // the flag back; 255 written afterwards has to come out as ff.
    os << std::hex;
    c.v.dumpvalue(os);
    EXPECT_EQ(c.text, os.str());
    EXPECT_TRUE(os.flags() & std::ios::hex);
    os.str("");
    os << 255;
    EXPECT_EQ("ff", os.str());
  }
  // The first copy of a string is written whole and the second stops at 40 characters, so 50 z's
  // show both lengths.
  std::string longtext(50, 'z');
  std::ostringstream os;
  str(longtext.c_str()).dumpvalue(os);
  EXPECT_EQ("S,O,A,S,Q [0,0,0,0,0]: Value = " + longtext + ", " + std::string(40, 'z'), os.str());
  // The locale belongs to the whole process, so tests that run later would otherwise inherit it.
  std::setlocale(LC_ALL, "C");
}

TEST(VQvalueText, DumpWrapsTheValueLine) {
  std::ostringstream os;
  int depth = 0;
  // The depth is passed by reference and must be back at its starting value when dump returns.
  i32(5).dump(os, depth);
  EXPECT_EQ(0, depth);
  EXPECT_NE(std::string::npos, os.str().find("[@(#)vqvalue\t1.143 01/21/97]:\n"));
  EXPECT_NE(std::string::npos, os.str().find("  Type: Int32, S,O,A,S,Q [0,0,0,0,0]: 5\n"));
  EXPECT_NE(std::string::npos, os.str().find("End of Dump"));
}

TEST(VQvalueText, TimeStampTextForms) {
  // Fixing the zone keeps the expected texts independent of the machine's own time zone.
  vqtimetest::usezone(vqtimetest::utc);
  // The added half second makes the fraction visible. It prints with five digits although totext
  // is asked for 2, so the digits argument does not shape times.
  const double t = double(vqtimetest::utcof(1997, 1, 12, 10, 30, 5)) + 0.5;
  VQvalue v(VQtimestamp(t), vqgoodstatus);
  EXPECT_STREQ("12-Jan-97 10:30:05.50000", v.totext(2).c_str());
  std::ostringstream os;
  v.dumpvalue(os);
  EXPECT_EQ("S,O,A,S,Q [0,0,0,0,0]: 12-Jan-97 10:30:05.50000", os.str());

  VQvalue s;
  // The value is given the TimeStamp type before setstring, which then reads the text as a time
  // and not as plain characters.
  ASSERT_EQ(0, int(s.settypestatus(VQ_TIMESTAMP, vqgoodstatus)));
  EXPECT_EQ(0, int(s.setstring(VQstring("12-Jan-97 10:30:00"), vqgoodstatus)));
  EXPECT_EQ(double(vqtimetest::utcof(1997, 1, 12, 10, 30, 0)), num(s));

  // fromtext: absolute and relative times and day words are TimeStamps.
  for (const char* text : {"12-Jan-97 10:30:00", "+2h", "T", "Mon", "*"}) {
    SCOPED_TRACE(text);
    VQvalue f;
    // The return value is the type chosen from the text; the resulting time itself is not tested.
    EXPECT_EQ(VQ_TIMESTAMP, f.fromtext(VQstring(text), vqgoodstatus));
  }
}
