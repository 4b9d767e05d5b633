// The conversions shared by the typed functions, without a server.
#include "api/functions/vqxvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/api/functions/xtest.h"

namespace {

using namespace vqx;

TEST(XValue, ClassicValuesBecomeTypedOutputs) {
  xtest::useutc();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    int32_t classic;
    double d;
    int32_t i, status;
  } cases[] = {
      {12.7f, 0, double(12.7f), 12, 0},
      {-3.9f, 0, double(-3.9f), -3, 0},
      {0.0f, 5, 5.0, 5, 0},  // an integer point carries its value in the status
      {9.0f, -248, 0.0, 0, -248},
      // Outside the integer: 0, never a conversion of undefined behaviour.
      {2147483648.0f, 0, 2147483648.0, 0, 0},
      {3e9f, 0, double(3e9f), 0, 0},
      {-2147450880.0f, 0, -2147450880.0, -2147450880, 0},
      {-2147483648.0f, 0, -2147483648.0, 0, 0},
      {2147483520.0f, 0, 2147483520.0, 2147483520, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    double d = -1;
    int32_t i = -1, status = -1;
    VQtimestruct ts{};
    classictoxresult(c.value, c.classic, 900000000, &d, &i, &status, &ts);
    EXPECT_EQ(d, c.d);
    EXPECT_EQ(i, c.i);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(xtest::utcof(ts), 900000000);
    EXPECT_EQ(ts.second, 0.0);
  }
  double d = 1;
  int32_t i = 1;
  classictoxresult(nan, 0, 1, &d, &i, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(d));
  EXPECT_EQ(i, 0);
}

TEST(XValue, FlagsAndClassicStatusComeFromTheStatusWord) {
  EXPECT_EQ(valueflags(VQvaluestatus(0, 0, true, false, false)), 1);
  EXPECT_EQ(valueflags(VQvaluestatus(0, 0, false, true, false)), 2);
  EXPECT_EQ(valueflags(VQvaluestatus(0, 0, false, false, true)), 4);
  EXPECT_EQ(valueflags(VQvaluestatus(248, 3, true, true, true)), 7);
  EXPECT_EQ(classicstatus(VQvaluestatus(248, 0)), -248);
  EXPECT_EQ(classicstatus(VQvaluestatus(2, 1)), -65538);
  EXPECT_EQ(classicstatus(VQvaluestatus(0x3FFF, 0x3FFF)), -(0x3FFF + 65536 * 0x3FFF));
  EXPECT_EQ(classicstatus(vqgoodstatus), 0);
}

// A value that is not good writes only the status, the flags and the time.
TEST(XValue, AValueThatIsNotGoodLeavesTheValueOutputsAlone) {
  xtest::useutc();
  VQevent e(VQvalue(1.5f, VQvaluestatus(248, 0, false, true, false)), VQtimestamp(900000000.0));
  double d = -7;
  int32_t i = -7, status = 0;
  int16_t flags = 0;
  uint32_t count = 99;
  char buf[4] = {'#', '#', '#', '#'};
  VQtimestruct ts{};
  EXPECT_EQ(xresult(e, &d, &i, buf, &count, &status, &flags, &ts), 0);
  EXPECT_EQ(d, -7);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(status, -248);
  EXPECT_EQ(flags, 2);
  EXPECT_EQ(xtest::utcof(ts), 900000000);
  // An item without a value type.
  VQevent null;
  EXPECT_EQ(xresult(null, &d, &i, nullptr, nullptr, &status, nullptr, nullptr), -15017);
}

TEST(XValue, CaptureFillsTheRecordByType) {
  xtest::useutc();
  std::vector<char> buf(8, '#');
  VQxvaluerec rec{};
  auto capture = [&](const VQvalue& v, bool raw = false) {
    rec.bvalue = buf.data();
    rec.bsize = static_cast<uint32_t>(buf.size());
    std::fill(buf.begin(), buf.end(), '#');
    return capturevalue(VQptevent(v, VQtimestamp(900000000.25), 3), &rec, raw);
  };
  EXPECT_EQ(capture(VQvalue(int32_t(41), VQvaluestatus(0, 0, true))), 0);
  EXPECT_EQ(rec.valuetype, 8);
  EXPECT_EQ(rec.ivalue, 41);
  EXPECT_EQ(rec.flags, 1);
  EXPECT_EQ(capture(VQvalue(2.5, vqgoodstatus)), 0);
  EXPECT_EQ(rec.dvalue, 2.5);
  EXPECT_EQ(capture(VQvalue(2.5, VQvaluestatus(248))), 0);
  EXPECT_EQ(rec.dvalue, 0.0);
  EXPECT_EQ(rec.status, -248);
  // A string: a NUL after it when the buffer has room, none when it is cut.
  EXPECT_EQ(capture(VQvalue(VQstring("abc"), vqgoodstatus)), 0);
  EXPECT_EQ(rec.bsize, 3u);
  EXPECT_EQ(std::string(buf.data()), "abc");
  EXPECT_EQ(capture(VQvalue(VQstring("abcdefghij"), vqgoodstatus)), -15010);
  EXPECT_EQ(rec.bsize, 10u);
  EXPECT_EQ(std::string(buf.data(), 8), "abcdefgh");
  // A pair: its float and state; the buffer emptied.
  VQvalue pair;
  ASSERT_EQ(pair.setvq2(1.25f, 0), 0);
  EXPECT_EQ(capture(pair), 0);
  EXPECT_EQ(rec.dvalue, 1.25);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(capture(VQvalue(VQvaluestatus(2, 1))), 0);
  EXPECT_EQ(rec.valuetype, 101);
  EXPECT_EQ(rec.status, -65538);
  // The raw time form: the UTC seconds alone.
  rec.timestamp.zone = 12345;
  EXPECT_EQ(capture(VQvalue(int32_t(1), vqgoodstatus), true), 0);
  EXPECT_EQ(rec.timestamp.year, 0);
  EXPECT_EQ(rec.timestamp.month, 0);
  EXPECT_EQ(rec.timestamp.second, 900000000.25);
  EXPECT_EQ(rec.timestamp.zone, 12345);
  EXPECT_EQ(capture(VQvalue()), -15017);
}

TEST(XValue, ValueRecordsBecomeVariants) {
  VQxvaluerec rec{};
  VARIANT v;
  VariantInit(&v);
  rec.valuetype = 8;
  rec.ivalue = -5;
  EXPECT_EQ(valuetovariant(rec, &v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, -5);
  rec.valuetype = 14;
  rec.dvalue = 1.25;
  EXPECT_EQ(valuetovariant(rec, &v), S_OK);
  EXPECT_EQ(v.vt, VT_R4);
  EXPECT_EQ(v.fltVal, 1.25f);
  rec.valuetype = 104;
  rec.dvalue = 946782245.5;
  EXPECT_EQ(valuetovariant(rec, &v), S_OK);
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 946782245.5);
  // Text as code page 1252, at most the byte count, up to a first NUL.
  char text[] = "\xe9t\xe9\0zz";
  rec.valuetype = 105;
  rec.bvalue = text;
  rec.bsize = 6;
  EXPECT_EQ(valuetovariant(rec, &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)), u"\u00e9t\u00e9");
  rec.bsize = 2;
  EXPECT_EQ(valuetovariant(rec, &v), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)), u"\u00e9t");
  // No character, and the types without a VARIANT form: empty.
  rec.bsize = 0;
  EXPECT_EQ(valuetovariant(rec, &v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  rec.valuetype = 101;
  EXPECT_EQ(valuetovariant(rec, &v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(valuetovariant(rec, nullptr), E_INVALIDARG);
}

}  // namespace
