/*
 * Tests the compact stream form of VQvalue: the bytes putcompact writes, the size compactsize
 * announces and what getcompact reads back. A plain good number goes out as its own big-endian
 * bytes, while a status that must be kept goes out as a marker, a bit pattern inside the type's
 * own range that holds code and flags and may be followed by the value. The reader is told the
 * type, and for some types also zero and span, since the bytes do not carry them. The helpers turn
 * values into hex text, so expectations spell out the bytes and a failure shows them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "classes/vqvalue.h"

namespace {

std::string hex(const std::string& bytes) {
  std::string h;
  // The unsigned type matters: where char is signed, 0x80 would reach snprintf as a negative int,
  // print as ffffff80 and be cut to "ff".
  for (unsigned char c : bytes) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", c);
    h += buf;
  }
  return h;
}

// Takes the value by non-const reference because writing can change it: a Float16 outside its
// range has its status set by putcompact. The status of the write is dropped unless r is given.
std::string compact(VQvalue& v, double zero = 0, double span = 0, VQstatus* r = nullptr) {
  std::ostringstream os;
  VQstatus s = v.putcompact(os, zero, span);
  if (r != nullptr) *r = s;
  return os.str();
}

// Used for the Float16 values. EXPECT is needed here, since the ASSERT macros return without a
// value and so do not compile in a function that returns one.
VQvalue typed(int32_t type, double x, const VQvaluestatus& s) {
  VQvalue v;
  EXPECT_EQ(0, v.settypedouble(type, x, s));
  return v;
}

// In the marker's low 16 bits, bits 0 to 9 hold the code, bit 10 announces one more byte with the
// code's higher bits, bit 11 is the A flag, bit 13 is Q and bit 14 says that the value follows.
// Code 307 fits and gives 8133 for an Int16. Code 2000 is 1 * 1024 + 976, so 976 (0x3d0) with bit
// 10 makes 07d0 and the extra byte is 01.
TEST(VQcompact, FixedFormsOfTheNumericTypes) {
  struct Case {
    VQvalue v;
    const char* hex;
  } cases[] = {
      {VQvalue(int16_t{100}, VQvaluestatus()), "0064"},
      {VQvalue(int16_t{0}, VQvaluestatus(307)), "8133"},
      {VQvalue(int32_t{0}, VQvaluestatus(2000)), "800007d001"},
      {VQvalue(int32_t{-5}, VQvaluestatus()), "fffffffb"},
      {VQvalue(int32_t{7}, VQvaluestatus(0, 0, false, true)), "8000600000000007"},  // Q and the value
      {VQvalue(1.5f, VQvaluestatus()), "3fc00000"},
      {VQvalue(1.5f, VQvaluestatus(5, 0, true)), "7f800805"},
      {VQvalue(-2.0, VQvaluestatus()), "c000000000000000"},
      {VQvalue(0.0, VQvaluestatus(1500)), "7ff00000000005dc01"},
      {VQvalue(int16_t{3}, VQvaluestatus(0, 0, false, false, true)), "d0000003"},
      // A good value with a set and a code is good: written raw.
      {VQvalue(int32_t{9}, VQvaluestatus(4, 2)), "00000009"},
  };
  for (Case& c : cases) {
    // Asked before the write, so the size must be right without the bytes having been produced.
    uint32_t size = c.v.compactsize();
    std::string bytes = compact(c.v);
    EXPECT_EQ(c.hex, hex(bytes));
    EXPECT_EQ(bytes.size(), size) << c.hex;
  }
}

TEST(VQcompact, Float16IsAFractionOfTheRange) {
  VQvalue half = typed(VQ_FLOAT16, 50.0, VQvaluestatus());
  EXPECT_EQ("4000", hex(compact(half, 0, 100)));  // 16,384
  VQvalue above = typed(VQ_FLOAT16, 150.0, VQvaluestatus());
  EXPECT_EQ("80fc", hex(compact(above, 0, 100)));
  // The write also leaves its verdict in the value itself: 252 for above the range, 251 for below.
  // The A flag set beforehand survives, which turns 80fb into 88fb.
  EXPECT_EQ(252u, above.status().code());
  VQvalue below = typed(VQ_FLOAT16, -1.0, VQvaluestatus(0, 0, true));
  EXPECT_EQ("88fb", hex(compact(below, 0, 100)));
  EXPECT_EQ(251u, below.status().code());
  EXPECT_TRUE(below.status().a());
  // With no usable span there is no fraction to compute, so even 0.0, which equals zero here, is
  // written as code 252.
  for (double span : {0.0, -5.0}) {
    VQvalue v = typed(VQ_FLOAT16, 0.0, VQvaluestatus());
    EXPECT_EQ("80fc", hex(compact(v, 0, span))) << span;
  }
  VQvalue nan = typed(VQ_FLOAT16, NAN, VQvaluestatus());
  EXPECT_EQ("80fc", hex(compact(nan, 0, 100)));

  VQvalue back;
  // The length is passed because the data holds a zero byte, at which a plain literal would end.
  std::istringstream is(std::string("\x40\x00", 2));
  ASSERT_EQ(0, back.getcompact(is, 10, 100, VQ_FLOAT16));
  double x = 0;
  VQvaluestatus s;
  ASSERT_EQ(0, back.getdouble(x, s));
  // 0x4000 is half the range, so 10 + 0.5 * 100 gives 60. One step of the 15-bit fraction is about
  // 0.003 for this span, so the tolerance allows for rounding but not for a wrong scale.
  EXPECT_NEAR(60.0, x, 0.01);
  std::istringstream marker(std::string("\x80\xfc", 2));
  ASSERT_EQ(0, back.getcompact(marker, 10, 100, VQ_FLOAT16));
  ASSERT_EQ(0, back.getdouble(x, s));
  EXPECT_EQ(0.0, x);
  EXPECT_EQ(252u, s.code());
}

TEST(VQcompact, GoodValuesInTheMarkerSpaceReadBackAsThemselves) {
  // The setters refuse a negative Int16 and an Int32 below the range; the
  // regular stream form lets them in as good values.
  auto streamed = [](const std::string& bytes) {
    VQvalue v;
    std::istringstream is(bytes);
    EXPECT_EQ(0, v.activate(is));
    EXPECT_TRUE(v.status().isgood());
    return v;
  };
  VQvalue cases[] = {
      streamed(std::string("\x06\x80\x00\x00\x00\xff\xff\x00\x00\xff\xff", 11)),
      streamed(std::string("\x06\x80\x00\x00\x00\x80\x00\x00\x00\x80\x00", 11)),
      streamed(std::string("\x08\x80\x00\x00\x00\x80\x00\x00\x00", 9)),
      VQvalue(std::numeric_limits<float>::infinity(), VQvaluestatus()),
      VQvalue(std::numeric_limits<double>::infinity(), VQvaluestatus()),
      VQvalue(std::nan(""), VQvaluestatus()),
  };
  for (VQvalue& v : cases) {
    int32_t type = v.type();
    std::string bytes = compact(v);
    EXPECT_EQ(bytes.size(), v.compactsize());
    VQvalue back;
    std::istringstream is(bytes);
    ASSERT_EQ(0, back.getcompact(is, 0, 0, type)) << hex(bytes);
    EXPECT_TRUE(back.status().isgood()) << hex(bytes);
    // Compares the rewritten bytes instead of the values, because a NaN is unequal even to itself.
    EXPECT_EQ(hex(bytes), hex(compact(back))) << hex(bytes);
  }
  // A double of the marker's own form with a good status.
  double odd;
  uint64_t bits = 0x7FF0000000000123ull;
  // Copying the bits gives exactly this pattern, which no arithmetic would reliably produce.
  // Written raw, its low bits 0x123 would read back as code 291; so an empty marker with only bit
  // 14 set (0x4000) goes first and the raw eight bytes follow.
  std::memcpy(&odd, &bits, 8);
  VQvalue v(odd, VQvaluestatus());
  std::string bytes = compact(v);
  EXPECT_EQ("7ff00000000040007ff0000000000123", hex(bytes));
  VQvalue back;
  std::istringstream is(bytes);
  ASSERT_EQ(0, back.getcompact(is, 0, 0, VQ_FLOAT64));
  EXPECT_EQ(hex(bytes), hex(compact(back)));
}

TEST(VQcompact, EveryTypeRoundTrips) {
  std::string text(300, 'z');
  // For the digital rows zero is the number of the status set, 1 as in their status, because the
  // bytes do not hold it. The Int32 row -2147450880 is 0x80008000, the first value past the marker
  // words, and the 70000-character string has a length that no longer fits in two bytes.
  struct Case {
    VQvalue v;
    double zero, span;
  } cases[] = {
      {VQvalue(int16_t{32767}, VQvaluestatus()), 0, 0},
      {VQvalue(int16_t{12}, VQvaluestatus(9000, 0, true, true, true)), 0, 0},
      {VQvalue(int32_t{-2147450880}, VQvaluestatus()), 0, 0},
      {VQvalue(int32_t{44}, VQvaluestatus(0, 0, true)), 0, 0},
      {VQvalue(3.25f, VQvaluestatus(16383)), 0, 0},
      {VQvalue(1e300, VQvaluestatus(0, 0, false, true)), 0, 0},
      {typed(VQ_FLOAT16, 25.0, VQvaluestatus(0, 0, false, false, true)), 0, 100},
      {VQvalue(VQvaluestatus(3, 1, false, true)), 1, 0},
      {VQvalue(VQvaluestatus(400, 1)), 1, 0},
      {VQvalue(VQstring(text.c_str()), VQvaluestatus()), 0, 0},
      {VQvalue(VQstring(""), VQvaluestatus(0, 0, true)), 0, 0},
      {VQvalue(static_cast<const void*>("\x01\x02"), 2u, VQvaluestatus()), 0, 0},
      {VQvalue(VQstring(std::string(70000, 'b').c_str()), VQvaluestatus()), 0, 0},
      {VQvalue(VQstring("lost"), VQvaluestatus(20)), 0, 0},
  };
  for (Case& c : cases) {
    int32_t type = c.v.type();
    uint32_t size = c.v.compactsize();
    std::string bytes = compact(c.v, c.zero, c.span);
    EXPECT_EQ(bytes.size(), size) << type;
    VQvalue back;
    std::istringstream is(bytes);
    ASSERT_EQ(0, back.getcompact(is, c.zero, c.span, type)) << type;
    EXPECT_EQ(type, back.type());
    EXPECT_EQ(c.v.status().code(), back.status().code()) << type;
    EXPECT_EQ(c.v.status().q(), back.status().q());
    EXPECT_EQ(hex(bytes), hex(compact(back, c.zero, c.span))) << type;
    // The reader must stop exactly at the value's end, or the next value in a stream would be
    // misread. A stream that failed by reading too far reports -1 here.
    EXPECT_EQ(is.tellg(), static_cast<std::streamoff>(bytes.size()));
  }
  VQvalue s(VQstring(text.c_str()), VQvaluestatus());
  std::string bytes = compact(s);
  // A zero byte, then 02 for the number of length bytes, then 012c, which is 300; with the text
  // that makes 4 + 300 = 304 bytes.
  EXPECT_EQ("0002012c", hex(bytes.substr(0, 4)));
  EXPECT_EQ(304u, s.compactsize());
}

TEST(VQcompact, RefusesWhatItCannotCarryOrRead) {
  VQvalue t(VQtimestamp(5.0), VQvaluestatus());
  VQstatus r = 0;
  EXPECT_EQ("", compact(t, 0, 0, &r));
  EXPECT_EQ(-15019, r);
  EXPECT_EQ(0u, t.compactsize());
  VQvalue back;
  std::istringstream empty("");
  // The stream is empty, yet the result is the type error and not the read error -15000: an
  // unsupported type is refused whatever the input holds.
  EXPECT_EQ(-15019, back.getcompact(empty, 0, 0, VQ_TIMESTAMP));
  EXPECT_EQ(-15019, back.getcompact(empty, 0, 0, 77));
  // Input that ends early gives -15000. The string with length 0x7fffffff gives -15026 although no
  // text follows, so the limit is checked before the text is read. The blob literal is split
  // because \x05 would otherwise swallow the letters a and b as hex digits.
  struct Case {
    std::string bytes;
    int32_t type, result;
  } cases[] = {
      {"\x00", VQ_INT16, -15000},
      {std::string("\x84\x00", 2), VQ_INT16, -15000},  // bit 10 without its byte
      {std::string("\xc0\x00", 2), VQ_INT16, -15000},  // bit 14 without the value
      {std::string("\x80\x00\x40", 3), VQ_INT32, -15000},
      {std::string("\x00\x04\x7f\xff\xff\xff", 6), VQ_STRING, -15026},  // above 5,000,000
      {std::string("\x00\x04\x00\x00\x00\x05"
                   "ab",
                   8),
       VQ_BLOB, -15000},
      {std::string("\x00\x07", 2), VQ_STRING, 0},  // a size byte of 7: no length
      {std::string("\x0f\x01", 2), VQ_DIGITAL, -15000},
  };
  for (const Case& c : cases) {
    VQvalue v;
    std::istringstream is(c.bytes);
    EXPECT_EQ(c.result, v.getcompact(is, 0, 0, c.type)) << hex(c.bytes);
  }
  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  VQvalue n(int32_t{1}, VQvaluestatus());
  EXPECT_EQ(-15001, n.putcompact(bad, 0, 0));
  VQvalue d;
  std::istringstream digital(std::string("\x83", 1));
  // For a digital value zero is the set number, and 1e9 is refused as one. With 7 the same byte is
  // accepted: the set comes from the argument and code 3 from the byte.
  EXPECT_EQ(-10006, d.getcompact(digital, 1e9, 0, VQ_DIGITAL));
  std::istringstream digital2(std::string("\x83", 1));
  EXPECT_EQ(0, d.getcompact(digital2, 7, 0, VQ_DIGITAL));
  EXPECT_EQ(7u, d.status().set());
  EXPECT_EQ(3u, d.status().code());
}

}  // namespace
