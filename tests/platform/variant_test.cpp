/*
 * Exercises BSTR allocation and the VARIANT conversion, copy and clear calls against fixed
 * expected results. Small helpers build inputs from byte strings and turn BSTR results back into
 * std::string, so the expectations can be plain literals. The conversion tests reuse one
 * destination across calls, so text left there by one call has to be released by the next. Sources
 * made from text are released by the tests themselves or converted in place.
 */
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Widening goes through unsigned char, so byte 0xE9 becomes 0x00E9 and not a sign-extended 0xFFE9.
// The caller owns the result.
BSTR bstr(const char* text) {
  std::u16string w;
  for (const char* p = text; *p; ++p) w.push_back(static_cast<unsigned char>(*p));
  return SysAllocString(w.c_str());
}

// Reads by stored length, not up to the terminator, so an embedded zero is kept and a null BSTR
// gives an empty string. The BSTR stays with the caller.
std::string narrow(BSTR s) {
  std::string out;
  for (uint32_t i = 0; i < SysStringLen(s); ++i) out.push_back(static_cast<char>(s[i]));
  return out;
}

VARIANT r8(double d) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = d;
  return v;
}

// The returned VARIANT owns its string; VariantClear or a conversion in place has to release it.
VARIANT text(const char* t) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = bstr(t);
  return v;
}

TEST(Bstr, CarriesItsLengthAndATerminator) {
  // The zero in the middle proves that the length comes from the count argument: 3 units, 6 bytes,
  // with the terminator at index 3 outside both.
  const char16_t with_nul[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(with_nul, 3);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(3u, SysStringLen(s));
  EXPECT_EQ(6u, SysStringByteLen(s));
  EXPECT_EQ(u'b', s[2]);
  EXPECT_EQ(0, s[3]);
  SysFreeString(s);
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  BSTR zeros = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(nullptr, zeros);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(0, zeros[i]);
  SysFreeString(zeros);
  SysFreeString(nullptr);
  // 0x80000000 units of two bytes need 0x100000000 bytes, more than a 32-bit byte length can hold,
  // so null is expected.
  EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0x80000000u));
}

// The range is judged after rounding. 2147483647.5 ties to the even 2147483648 and overflows,
// while -2147483648.5 ties to -2147483648 and still fits.
TEST(VariantChangeType, RealToInt32RoundsHalfToEvenAndRefusesOverflow) {
  struct Case {
    double in;
    HRESULT hr;
    int32_t out;
  } cases[] = {
      {2.5, S_OK, 2},
      {3.5, S_OK, 4},
      {-2.5, S_OK, -2},
      {-3.5, S_OK, -4},
      {2.4999, S_OK, 2},
      {2.5001, S_OK, 3},
      {2147483647.4, S_OK, 2147483647},
      {2147483647.5, DISP_E_OVERFLOW, 0},
      {-2147483648.5, S_OK, INT32_MIN},
      {-2147483649.0, DISP_E_OVERFLOW, 0},
      {NAN, DISP_E_OVERFLOW, 0},
      {INFINITY, DISP_E_OVERFLOW, 0},
  };
  for (const Case& c : cases) {
    VARIANT src = r8(c.in), dst;
    VariantInit(&dst);
    // Start from a type and value that no case produces, so a failed conversion that touched the
    // destination shows up.
    dst.vt = VT_I2;
    dst.iVal = 77;
    EXPECT_EQ(c.hr, VariantChangeType(&dst, &src, 0, VT_I4)) << c.in;
    if (c.hr == S_OK) {
      EXPECT_EQ(VT_I4, dst.vt);
      EXPECT_EQ(c.out, dst.lVal) << c.in;
    } else {
      EXPECT_EQ(VT_I2, dst.vt) << "a failed change leaves the destination alone";
      EXPECT_EQ(77, dst.iVal);
    }
  }
}

TEST(VariantChangeType, EmptyNullAndBoolean) {
  VARIANT empty, null, t, dst;
  VariantInit(&empty);
  VariantInit(&null);
  null.vt = VT_NULL;
  VariantInit(&t);
  t.vt = VT_BOOL;
  t.boolVal = VARIANT_TRUE;
  VariantInit(&dst);

  EXPECT_EQ(S_OK, VariantChangeType(&dst, &empty, 0, VT_I4));
  EXPECT_EQ(0, dst.lVal);
  EXPECT_EQ(S_OK, VariantChangeType(&dst, &empty, 0, VT_R8));
  EXPECT_EQ(0.0, dst.dblVal);
  EXPECT_EQ(S_OK, VariantChangeType(&dst, &empty, 0, VT_BSTR));
  EXPECT_EQ(VT_BSTR, dst.vt);
  EXPECT_EQ(0u, SysStringLen(dst.bstrVal));
  EXPECT_EQ(S_OK, VariantClear(&dst));

  // Null converts to nothing but itself here; even VT_EMPTY is refused.
  for (VARTYPE vt : {VT_I4, VT_R8, VT_BSTR, VT_BOOL, VT_EMPTY})
    EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&dst, &null, 0, vt)) << vt;
  EXPECT_EQ(S_OK, VariantChangeType(&dst, &null, 0, VT_NULL));
  EXPECT_EQ(VT_NULL, dst.vt);

  // VARIANT_TRUE is -1, not 1, and the numeric and plain text results keep that sign.
  EXPECT_EQ(S_OK, VariantChangeType(&dst, &t, 0, VT_I4));
  EXPECT_EQ(-1, dst.lVal);
  EXPECT_EQ(S_OK, VariantChangeType(&dst, &t, 0, VT_R8));
  EXPECT_EQ(-1.0, dst.dblVal);
  EXPECT_EQ(S_OK, VariantChangeType(&dst, &t, 0, VT_BSTR));
  EXPECT_EQ("-1", narrow(dst.bstrVal));
  EXPECT_EQ(S_OK, VariantChangeType(&dst, &t, VARIANT_ALPHABOOL, VT_BSTR));
  EXPECT_EQ("True", narrow(dst.bstrVal));
  VariantClear(&dst);
}

TEST(VariantChangeType, TextAndNumbers) {
  // Each text is converted twice, to an integer (i4, i) and to a double (r8, d). The whole text
  // must parse: blanks around it are accepted, but "12x" or "1e" gives a type mismatch and not a
  // partial number. "-7.5" ties to the even -8.
  struct Case {
    const char* in;
    HRESULT i4;
    int32_t i;
    HRESULT r8;
    double d;
  } cases[] = {
      {" 42 ", S_OK, 42, S_OK, 42.0},
      {"-7.5", S_OK, -8, S_OK, -7.5},
      {"1e3", S_OK, 1000, S_OK, 1000.0},
      {"2147483648", DISP_E_OVERFLOW, 0, S_OK, 2147483648.0},
      {"abc", DISP_E_TYPEMISMATCH, 0, DISP_E_TYPEMISMATCH, 0},
      {"", DISP_E_TYPEMISMATCH, 0, DISP_E_TYPEMISMATCH, 0},
      {"1.2.3", DISP_E_TYPEMISMATCH, 0, DISP_E_TYPEMISMATCH, 0},
      {"12x", DISP_E_TYPEMISMATCH, 0, DISP_E_TYPEMISMATCH, 0},
      {"1e", DISP_E_TYPEMISMATCH, 0, DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    VARIANT src = text(c.in), dst;
    VariantInit(&dst);
    EXPECT_EQ(c.i4, VariantChangeType(&dst, &src, 0, VT_I4)) << c.in;
    if (c.i4 == S_OK) {
      EXPECT_EQ(c.i, dst.lVal) << c.in;
    }
    EXPECT_EQ(c.r8, VariantChangeType(&dst, &src, 0, VT_R8)) << c.in;
    if (c.r8 == S_OK) {
      EXPECT_EQ(c.d, dst.dblVal) << c.in;
    }
    VariantClear(&src);
  }

  VARIANT n = r8(0.1), dst;
  VariantInit(&dst);
  EXPECT_EQ(S_OK, VariantChangeType(&dst, &n, 0, VT_BSTR));
  EXPECT_EQ("0.1", narrow(dst.bstrVal));
  VARIANT i;
  VariantInit(&i);
  i.vt = VT_I4;
  i.lVal = -123;
  EXPECT_EQ(S_OK, VariantChangeType(&dst, &i, 0, VT_BSTR));
  EXPECT_EQ("-123", narrow(dst.bstrVal));
  VariantClear(&dst);
}

// Source and destination are the same VARIANT, so the old string must be read before it is
// released.
TEST(VariantChangeType, InPlaceAndUnsupportedTypes) {
  VARIANT v = text("17");
  EXPECT_EQ(S_OK, VariantChangeType(&v, &v, 0, VT_I4));
  EXPECT_EQ(VT_I4, v.vt);
  EXPECT_EQ(17, v.lVal);
  EXPECT_EQ(S_OK, VariantChangeType(&v, &v, 0, VT_BSTR));
  EXPECT_EQ("17", narrow(v.bstrVal));
  EXPECT_EQ(S_OK, VariantClear(&v));

  VARIANT date;
  VariantInit(&date);
  date.vt = 7;  // a date, outside the subset
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantChangeType(&v, &date, 0, VT_I4));
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantChangeType(&date, &v, 0, 7));
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&date));

  VARIANT big;
  VariantInit(&big);
  big.vt = VT_UI4;
  // Fits 32 unsigned bits but exceeds 2147483647; a double holds it exactly.
  big.ulVal = 4000000000u;
  EXPECT_EQ(DISP_E_OVERFLOW, VariantChangeType(&v, &big, 0, VT_I4));
  EXPECT_EQ(S_OK, VariantChangeType(&v, &big, 0, VT_R8));
  EXPECT_EQ(4000000000.0, v.dblVal);
  // A finite double, yet above the largest float of about 3.4e38.
  VARIANT f = r8(1e39);
  EXPECT_EQ(DISP_E_OVERFLOW, VariantChangeType(&v, &f, 0, VT_R4));
}

TEST(VariantCopy, DuplicatesTextAndReleasesTheOldValue) {
  VARIANT a = text("hello"), b = text("old");
  EXPECT_EQ(S_OK, VariantCopy(&b, &a));
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ("hello", narrow(b.bstrVal));
  // Copying onto itself must not free the text before duplicating it.
  EXPECT_EQ(S_OK, VariantCopy(&a, &a));
  EXPECT_EQ("hello", narrow(a.bstrVal));
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(VT_EMPTY, b.vt);
  EXPECT_EQ(E_INVALIDARG, VariantClear(nullptr));
}

}  // namespace
