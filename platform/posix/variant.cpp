/*
 * Implements counted BSTR strings and the initialising, clearing, copying and converting of
 * VARIANTs for a limited set of types. A conversion first reduces the source to a Scalar, parses
 * it if it is text and the target is not, and then writes it into a fresh VARIANT through a
 * range-checked converter for the target type. Strings carry their byte length in front of the
 * text, so allocating, measuring and freeing must go through the functions here. Each VARIANT owns
 * its string: copying duplicates it and clearing frees it. VariantChangeType replaces the
 * destination only once the result is complete, so source and destination may be the same object.
 */
#include "platform/variant.h"

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The four bytes of a BSTR's byte length precede its text.
constexpr size_t kPrefix = sizeof(uint32_t);

// The types that may be cleared, copied or converted. A type added here also needs a case in
// scalarof and in convert's switch, or it would be read as Empty and refused as a target.
bool insubset(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
  }
}

// What a source VARIANT holds, reduced to one of a few kinds.
struct Scalar {
  // kind tells which one of the fields below is meaningful; the others keep their defaults.
  // Integers keep separate signed and unsigned fields so that the full 64-bit range of both stays
  // exact.
  enum Kind { Empty, Null, Signed, Unsigned, Real, Bool, Text } kind = Empty;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0.0;
  bool b = false;
  // Borrowed from the source VARIANT and not freed here, so a Scalar must not outlive that
  // VARIANT's string.
  BSTR text = nullptr;
};

// Widens the value without loss: small integers to 64 bits, float to double. A type outside the
// cases comes back as Empty, which is why VariantChangeType checks the source type with insubset
// before it calls convert.
Scalar scalarof(const VARIANT& v) {
  Scalar x;
  switch (v.vt) {
    case VT_EMPTY: x.kind = Scalar::Empty; break;
    case VT_NULL: x.kind = Scalar::Null; break;
    case VT_I1:
      x.kind = Scalar::Signed;
      x.s = v.cVal;
      break;
    case VT_I2:
      x.kind = Scalar::Signed;
      x.s = v.iVal;
      break;
    case VT_I4:
      x.kind = Scalar::Signed;
      x.s = v.lVal;
      break;
    case VT_INT:
      x.kind = Scalar::Signed;
      x.s = v.intVal;
      break;
    case VT_I8:
      x.kind = Scalar::Signed;
      x.s = v.llVal;
      break;
    case VT_UI1:
      x.kind = Scalar::Unsigned;
      x.u = v.bVal;
      break;
    case VT_UI2:
      x.kind = Scalar::Unsigned;
      x.u = v.uiVal;
      break;
    case VT_UI4:
      x.kind = Scalar::Unsigned;
      x.u = v.ulVal;
      break;
    case VT_UINT:
      x.kind = Scalar::Unsigned;
      x.u = v.uintVal;
      break;
    case VT_UI8:
      x.kind = Scalar::Unsigned;
      x.u = v.ullVal;
      break;
    case VT_R4:
      x.kind = Scalar::Real;
      x.d = v.fltVal;
      break;
    case VT_R8:
      x.kind = Scalar::Real;
      x.d = v.dblVal;
      break;
    case VT_BOOL:
      x.kind = Scalar::Bool;
      x.b = v.boolVal != 0;
      break;
    case VT_BSTR:
      x.kind = Scalar::Text;
      x.text = v.bstrVal;
      break;
    default: break;
  }
  return x;
}

// The text as ASCII with the surrounding blanks removed; false when it holds
// a unit outside ASCII or a NUL, which no number or boolean word contains.
bool asciitext(BSTR s, std::string& out) {
  out.clear();
  // A null BSTR has length 0, so it reads as empty text and the loop never touches the pointer.
  uint32_t n = SysStringLen(s);
  for (uint32_t i = 0; i < n; ++i) {
    if (s[i] == 0 || s[i] > 0x7F) return false;
    out.push_back(static_cast<char>(s[i]));
  }
  size_t b = out.find_first_not_of(" \t");
  // Text of blanks alone succeeds as an empty string; parsenumber then turns it down as a type
  // mismatch. Blanks inside the text stay, so "1 2" is refused there too.
  if (b == std::string::npos) {
    out.clear();
    return true;
  }
  size_t e = out.find_last_not_of(" \t");
  out = out.substr(b, e - b + 1);
  return true;
}

// Compares without regard to case by folding A to Z by hand, so the process locale has no say in
// which letters match.
bool sameword(const std::string& a, const char* word) {
  size_t n = std::strlen(word);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char w = word[i];
    if (w >= 'A' && w <= 'Z') w = static_cast<char>(w - 'A' + 'a');
    if (c != w) return false;
  }
  return true;
}

// Parses a decimal number: an integer literal stays exact (Signed or
// Unsigned), anything with a point or an exponent becomes Real.
HRESULT parsenumber(const std::string& t, Scalar& x) {
  if (t.empty()) return DISP_E_TYPEMISMATCH;
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  // The loop checks the whole text before any C library parser sees it, because strtoll and strtod
  // stop quietly at the first character they cannot use and also take forms such as "0x10" or
  // "inf".
  size_t digits = 0, point = 0, exponent = 0;
  for (size_t j = i; j < t.size(); ++j) {
    char c = t[j];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && point == 0 && exponent == 0) {
      // A point is accepted once and only before the exponent: "1.5e3" passes, "1e3.5" and "1.2.3"
      // do not.
      ++point;
    } else if ((c == 'e' || c == 'E') && exponent == 0 && digits > 0) {
      ++exponent;
      // Steps over the exponent's sign, so that a sign is accepted nowhere else after the first
      // character. Something must follow: "1e" and "1e+" are both refused.
      if (j + 1 < t.size() && (t[j + 1] == '+' || t[j + 1] == '-')) ++j;
      if (j + 1 >= t.size()) return DISP_E_TYPEMISMATCH;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  }
  if (digits == 0) return DISP_E_TYPEMISMATCH;
  if (point == 0 && exponent == 0) {
    // The parsers set errno on overflow but do not reset it on success, so a stale ERANGE would
    // make a good value look out of range.
    errno = 0;
    // A minus goes to the signed parser, since strtoull would accept "-1" and wrap it to a huge
    // value. Everything else is read as unsigned: "18446744073709551615" stays exact, while one
    // more overflows and falls through to be read as a Real.
    if (t[0] == '-') {
      long long v = std::strtoll(t.c_str(), nullptr, 10);
      if (errno != ERANGE) {
        x.kind = Scalar::Signed;
        x.s = v;
        return S_OK;
      }
    } else {
      unsigned long long v = std::strtoull(t.c_str(), nullptr, 10);
      if (errno != ERANGE) {
        x.kind = Scalar::Unsigned;
        x.u = v;
        return S_OK;
      }
    }
  }
  // strtod follows the C locale's decimal point; the text was checked above
  // to hold '.' as its only separator, so replace it with the current one.
  std::string c = t;
  const char* dp = std::localeconv()->decimal_point;
  // The test of point guarantees that find succeeds. In a locale with a decimal comma, "2.5"
  // becomes "2,5"; left alone, strtod would stop at the point and return 2.
  if (point != 0 && dp != nullptr && dp[0] != '.' && dp[0] != '\0') {
    size_t at = c.find('.');
    c.replace(at, 1, dp);
  }
  x.kind = Scalar::Real;
  x.d = std::strtod(c.c_str(), nullptr);
  return S_OK;
}

// Rounds half to even without depending on the floating-point rounding mode.
double roundhalfeven(double d) {
  double f = std::floor(d);
  double diff = d - f;
  if (diff > 0.5) return f + 1.0;
  if (diff < 0.5) return f;
  // An exact half goes to the even neighbour: 2.5 has floor 2 and stays 2, 3.5 has floor 3 and
  // becomes 4, -2.5 has floor -3 and becomes -2.
  return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

// The source as an integer within [lo, hi] (signed targets) or [0, uhi].
HRESULT tosigned(const Scalar& x, int64_t lo, int64_t hi, int64_t& out) {
  switch (x.kind) {
    case Scalar::Empty: out = 0; return S_OK;
    case Scalar::Bool: out = x.b ? -1 : 0; return S_OK;
    case Scalar::Signed:
      if (x.s < lo || x.s > hi) return DISP_E_OVERFLOW;
      out = x.s;
      return S_OK;
    case Scalar::Unsigned:
      // The cast of hi is sound because the callers pass a signed type's maximum, which is never
      // negative. Comparing as unsigned also keeps values above INT64_MAX from turning negative.
      if (x.u > static_cast<uint64_t>(hi)) return DISP_E_OVERFLOW;
      out = static_cast<int64_t>(x.u);
      return S_OK;
    case Scalar::Real: {
      // NaN would slip past the range test below, as its comparisons are false, and casting it to
      // an integer is undefined.
      if (std::isnan(x.d)) return DISP_E_OVERFLOW;
      double r = roundhalfeven(x.d);
      // 2^63 is exact as a double; every bound of a narrower type is too.
      if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return DISP_E_OVERFLOW;
      // The range is tested after rounding, so for VT_UI1's counterpart VT_I1 127.4 gives 127,
      // while 127.5 rounds to 128 and overflows.
      int64_t v = static_cast<int64_t>(r);
      if (v < lo || v > hi) return DISP_E_OVERFLOW;
      out = v;
      return S_OK;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT tounsigned(const Scalar& x, uint64_t hi, uint64_t& out) {
  switch (x.kind) {
    case Scalar::Empty: out = 0; return S_OK;
    case Scalar::Bool:
      // True is -1, which no unsigned type holds except as its all-ones form.
      out = x.b ? hi : 0;
      return S_OK;
    case Scalar::Signed:
      // The sign is tested first, because a negative value cast to uint64_t would look like a
      // large positive one.
      if (x.s < 0 || static_cast<uint64_t>(x.s) > hi) return DISP_E_OVERFLOW;
      out = static_cast<uint64_t>(x.s);
      return S_OK;
    case Scalar::Unsigned:
      if (x.u > hi) return DISP_E_OVERFLOW;
      out = x.u;
      return S_OK;
    case Scalar::Real: {
      if (std::isnan(x.d)) return DISP_E_OVERFLOW;
      double r = roundhalfeven(x.d);
      // Rounding comes before the sign test, so -0.5 becomes 0 and is accepted, while -0.6 becomes
      // -1 and overflows.
      if (r < 0.0 || r >= 18446744073709551616.0) return DISP_E_OVERFLOW;
      uint64_t v = static_cast<uint64_t>(r);
      if (v > hi) return DISP_E_OVERFLOW;
      out = v;
      return S_OK;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT toreal(const Scalar& x, double& out) {
  switch (x.kind) {
    case Scalar::Empty: out = 0.0; return S_OK;
    case Scalar::Bool: out = x.b ? -1.0 : 0.0; return S_OK;
    // A double has 53 bits of precision, so integers of larger magnitude may be rounded here.
    case Scalar::Signed: out = static_cast<double>(x.s); return S_OK;
    case Scalar::Unsigned: out = static_cast<double>(x.u); return S_OK;
    case Scalar::Real: out = x.d; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT tobool(const Scalar& x, bool& out) {
  switch (x.kind) {
    case Scalar::Empty: out = false; return S_OK;
    case Scalar::Bool: out = x.b; return S_OK;
    case Scalar::Signed: out = x.s != 0; return S_OK;
    case Scalar::Unsigned: out = x.u != 0; return S_OK;
    case Scalar::Real: out = x.d != 0.0; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

BSTR bstrofascii(const char* text) {
  size_t n = std::strlen(text);
  // A null source gives a zeroed, terminated string of n units to fill in; the caller owns it.
  BSTR s = SysAllocStringLen(nullptr, static_cast<uint32_t>(n));
  if (s == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<unsigned char>(text[i]);
  return s;
}

// Formats a real with the given significant digits in the C locale form
// ('.' whatever the process locale, no trailing zeros, an exponent only for
// very large or small magnitudes).
std::string realtext(double d, int digits) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  // G drops trailing zeros and turns to an exponent below 1E-4 or once the exponent reaches the
  // digit count: with 15 digits, 1e14 prints as "100000000000000" and 1e15 as "1E+15".
  std::snprintf(buf, sizeof buf, "%.*G", digits, d);
  std::string t = buf;
  const char* dp = std::localeconv()->decimal_point;
  if (dp != nullptr && dp[0] != '\0' && dp[0] != '.') {
    size_t at = t.find(dp[0]);
    if (at != std::string::npos) t[at] = '.';
  }
  return t;
}

HRESULT totext(const Scalar& x, uint16_t flags, VARTYPE srcvt, BSTR& out) {
  std::string t;
  switch (x.kind) {
    case Scalar::Empty: t.clear(); break;
    case Scalar::Bool: t = (flags & VARIANT_ALPHABOOL) ? (x.b ? "True" : "False") : (x.b ? "-1" : "0"); break;
    case Scalar::Signed: t = std::to_string(x.s); break;
    case Scalar::Unsigned: t = std::to_string(x.u); break;
    // A float widened to double shows noise beyond its own precision: 0.1f would print as
    // 0.100000001490116 with 15 digits, but as "0.1" with 7.
    case Scalar::Real: t = realtext(x.d, srcvt == VT_R4 ? 7 : 15); break;
    case Scalar::Text:
      out = SysAllocStringLen(x.text, SysStringLen(x.text));
      return out == nullptr ? E_OUTOFMEMORY : S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
  out = bstrofascii(t.c_str());
  return out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Text sources become numbers or booleans first.
HRESULT textscalar(const Scalar& x, VARTYPE vt, Scalar& out) {
  std::string t;
  if (!asciitext(x.text, t)) return DISP_E_TYPEMISMATCH;
  // The words count only for a boolean target, so "true" to VT_I4 is a type mismatch. Numeric text
  // works for both: "12" to VT_BOOL parses as 12 and then becomes true.
  if (vt == VT_BOOL) {
    if (sameword(t, "true")) {
      out.kind = Scalar::Bool;
      out.b = true;
      return S_OK;
    }
    if (sameword(t, "false")) {
      out.kind = Scalar::Bool;
      out.b = false;
      return S_OK;
    }
  }
  return parsenumber(t, out);
}

// Expects both types to be in the subset. On failure r is left as VT_EMPTY and owns nothing, so
// the caller has nothing to release. As an example, the text " 2.5 " to VT_I4 is trimmed to "2.5",
// parsed as Real 2.5, rounded to 2 and stored in lVal.
HRESULT convert(const VARIANT& src, uint16_t flags, VARTYPE vt, VARIANT& r) {
  Scalar x = scalarof(src);
  VariantInit(&r);
  if (vt == VT_EMPTY || vt == VT_NULL) {
    if (src.vt != vt) return DISP_E_TYPEMISMATCH;
    r.vt = vt;
    return S_OK;
  }
  if (x.kind == Scalar::Null) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BSTR) {
    BSTR s = nullptr;
    HRESULT hr = totext(x, flags, src.vt, s);
    if (hr != S_OK) return hr;
    r.vt = VT_BSTR;
    r.bstrVal = s;
    return S_OK;
  }
  if (x.kind == Scalar::Text) {
    Scalar parsed;
    HRESULT hr = textscalar(x, vt, parsed);
    if (hr != S_OK) return hr;
    x = parsed;
  }
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0.0;
  bool b = false;
  HRESULT hr = S_OK;
  switch (vt) {
    // The converters leave s, u, d and b at their zero values when they fail, so the store after
    // each call is harmless; the check of hr below then wipes r.
    case VT_I1:
      hr = tosigned(x, INT8_MIN, INT8_MAX, s);
      r.cVal = static_cast<int8_t>(s);
      break;
    case VT_I2:
      hr = tosigned(x, INT16_MIN, INT16_MAX, s);
      r.iVal = static_cast<int16_t>(s);
      break;
    case VT_I4:
      hr = tosigned(x, INT32_MIN, INT32_MAX, s);
      r.lVal = static_cast<int32_t>(s);
      break;
    case VT_INT:
      hr = tosigned(x, INT32_MIN, INT32_MAX, s);
      r.intVal = static_cast<int32_t>(s);
      break;
    case VT_I8:
      hr = tosigned(x, INT64_MIN, INT64_MAX, s);
      r.llVal = s;
      break;
    case VT_UI1:
      hr = tounsigned(x, UINT8_MAX, u);
      r.bVal = static_cast<uint8_t>(u);
      break;
    case VT_UI2:
      hr = tounsigned(x, UINT16_MAX, u);
      r.uiVal = static_cast<uint16_t>(u);
      break;
    case VT_UI4:
      hr = tounsigned(x, UINT32_MAX, u);
      r.ulVal = static_cast<uint32_t>(u);
      break;
    case VT_UINT:
      hr = tounsigned(x, UINT32_MAX, u);
      r.uintVal = static_cast<uint32_t>(u);
      break;
    case VT_UI8:
      hr = tounsigned(x, UINT64_MAX, u);
      r.ullVal = u;
      break;
    case VT_R4:
      hr = toreal(x, d);
      // Converting a finite double beyond float's range is undefined, so it is refused first.
      // Infinity and NaN have float forms and pass through.
      if (hr == S_OK && std::isfinite(d) && std::fabs(d) > FLT_MAX) hr = DISP_E_OVERFLOW;
      r.fltVal = static_cast<float>(d);
      break;
    case VT_R8:
      hr = toreal(x, d);
      r.dblVal = d;
      break;
    case VT_BOOL:
      hr = tobool(x, b);
      r.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default: return DISP_E_BADVARTYPE;
  }
  if (hr != S_OK) {
    VariantInit(&r);
    return hr;
  }
  // The type is set last, so r carries the target type only once its value is valid.
  r.vt = vt;
  return S_OK;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t len) {
  // Computed in 64 bits so that a large len cannot wrap; the result must then fit the 32-bit
  // prefix.
  uint64_t bytes = static_cast<uint64_t>(len) * sizeof(OLECHAR);
  if (bytes > UINT32_MAX) return nullptr;
  // Room for the prefix, the text and a terminating zero unit. The terminator is not counted in
  // the stored length, and the text may hold zero units of its own.
  unsigned char* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  uint32_t b32 = static_cast<uint32_t>(bytes);
  std::memcpy(block, &b32, kPrefix);
  BSTR s = reinterpret_cast<BSTR>(block + kPrefix);
  if (text != nullptr) {
    std::memcpy(s, text, bytes);
  } else {
    std::memset(s, 0, bytes);
  }
  s[len] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR s) {
  if (s == nullptr) return;
  // The allocation starts at the prefix, so only pointers made by SysAllocStringLen may come here.
  std::free(reinterpret_cast<unsigned char*>(s) - kPrefix);
}

uint32_t SysStringByteLen(BSTR s) {
  if (s == nullptr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(s) - kPrefix, kPrefix);
  return bytes;
}

uint32_t SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// Reads the type, so the VARIANT must have been initialised before. One of a type outside the
// subset is refused and left as it was.
HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  if (!insubset(v->vt)) return DISP_E_BADVARTYPE;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  // Clearing dest below would otherwise free the very string about to be copied.
  if (dest == src) return S_OK;
  // dest's old value is released before src is examined, so a later failure leaves dest as
  // VT_EMPTY.
  HRESULT hr = VariantClear(dest);
  if (hr != S_OK) return hr;
  if (!insubset(src->vt)) return DISP_E_BADVARTYPE;
  // The string is duplicated, since sharing the pointer would have both VARIANTs free it. A null
  // string needs no copy and stays null.
  if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
    BSTR s = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (s == nullptr) return E_OUTOFMEMORY;
    *dest = *src;
    dest->bstrVal = s;
    return S_OK;
  }
  *dest = *src;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!insubset(src->vt) || !insubset(vt)) return DISP_E_BADVARTYPE;
  // Checked up front because the result of clearing dest at the end is not looked at; any failure
  // returns with dest unchanged.
  if (!insubset(dest->vt)) return DISP_E_BADVARTYPE;
  VARIANT r;
  HRESULT hr;
  if (src->vt == vt) {
    // VariantCopy clears its destination first, so r needs a valid type before the call.
    VariantInit(&r);
    hr = VariantCopy(&r, src);
  } else {
    hr = convert(*src, flags, vt, r);
  }
  if (hr != S_OK) return hr;
  // src may be dest: it is released only after the result is complete.
  VariantClear(dest);
  *dest = r;
  return S_OK;
}
