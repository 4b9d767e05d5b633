// The conversions, searches and the scramble of VQstring.
//
// Number formatting and parsing use the C locale whatever the process has
// set: formatting through std::to_chars, real parsing through our own check
// of the decimal form and std::from_chars.
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "classes/vqcodes.h"
#include "classes/vqstring.h"
#include "platform/charset.h"

VQstatus VQstring::setint(int v) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%d", v);
  if (n <= 0) return errno != 0 ? errno : EINVAL;
  set(static_cast<uint32_t>(n), buf);
  return 0;
}

VQstatus VQstring::setlong(int32_t v) { return setint(static_cast<int>(v)); }

VQstatus VQstring::setdouble(double v, int digits) {
  if (digits < -10 || digits > 10) return vqcode::baddigits;
  // Fixed notation of the largest double with 10 decimals needs about 320.
  char buf[400];
  std::to_chars_result r;
  if (digits >= 0) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, -digits);
  }
  if (r.ec != std::errc()) return static_cast<int32_t>(r.ec);
  uint32_t n = static_cast<uint32_t>(r.ptr - buf);
  set(n, buf);
  if (digits < 0) upper();
  return 0;
}

namespace {

// Only characters of the blank set from p to its end.
bool onlyblanks(const char* p) {
  for (; *p != '\0'; ++p) {
    if (!vqisblank(*p)) return false;
  }
  return true;
}

// The white space strtod and strtol skip in the C locale.
bool isspacec(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

VQstatus VQstring::tobool(int& value) const {
  const char* s = c_str();
  errno = 0;
  char* end = nullptr;
  // A Windows long is 32 bits: a number outside int32 is out of range.
  long long v = std::strtoll(s, &end, 0);
  int err = errno;
  if (err == 0 && (v < INT32_MIN || v > INT32_MAX)) err = ERANGE;
  if (end != s && err == 0) {
    value = static_cast<int>(v);
    return onlyblanks(end) ? 0 : vqcode::notinteger;
  }
  static const char* const kTrue[] = {"ON", "YES", "TRUE"};
  static const char* const kFalse[] = {"OFF", "NO", "FALSE"};
  for (const char* w : kTrue) {
    if (vqstricmp(s, w) == 0) {
      value = 1;
      return 0;
    }
  }
  for (const char* w : kFalse) {
    if (vqstricmp(s, w) == 0) {
      value = 0;
      return 0;
    }
  }
  return err != 0 ? err : vqcode::notinteger;
}

namespace {

bool isdigitc(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at p (optional sign, digits with at most one
// point, at least one digit, an optional exponent), 0 when there is none.
// bigmagnitude tells whether the first significant digit stands at 10^0 or
// above, which decides whether a value out of range overflowed or underflowed.
size_t decimalnumber(const char* p, bool& bigmagnitude) {
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  long long intdigits = 0;  // significant digits before the point
  long long leadzeros = 0;  // zeros after the point before the first significant digit
  bool significant = false;
  size_t mantissa = 0;
  while (isdigitc(*q)) {
    if (*q != '0' || significant) {
      significant = true;
      ++intdigits;
    }
    ++q;
    ++mantissa;
  }
  if (*q == '.') {
    ++q;
    while (isdigitc(*q)) {
      if (*q != '0') significant = true;
      if (!significant) ++leadzeros;
      ++q;
      ++mantissa;
    }
  }
  if (mantissa == 0) return 0;
  long long exponent = 0;
  if (*q == 'e' || *q == 'E') {
    const char* e = q + 1;
    bool negative = false;
    if (*e == '+' || *e == '-') negative = *e++ == '-';
    if (isdigitc(*e)) {
      while (isdigitc(*e)) {
        if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
        ++e;
      }
      if (negative) exponent = -exponent;
      q = e;
    }
  }
  long long magnitude = (intdigits > 0 ? intdigits : -leadzeros) + exponent;
  bigmagnitude = magnitude > 0;
  return static_cast<size_t>(q - p);
}

}  // namespace

VQstatus VQstring::todouble(double& value, int& fitsfloat) const {
  const char* s = c_str();
  const char* p = s;
  while (isspacec(*p)) ++p;
  bool big = false;
  size_t n = decimalnumber(p, big);
  if (n == 0) {
    value = 0.0;
    return vqcode::notfloat;
  }
  // from_chars takes no plus sign.
  const char* first = *p == '+' ? p + 1 : p;
  const char* end = p + n;
  double d = 0.0;
  std::from_chars_result r = std::from_chars(first, end, d, std::chars_format::general);
  bool negative = *p == '-';
  if (r.ec == std::errc::result_out_of_range) {
    value = big ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -0.0 : 0.0);
    return ERANGE;
  }
  if (r.ec != std::errc() || r.ptr != end) {
    value = 0.0;
    return vqcode::notfloat;
  }
  value = d;
  if (!onlyblanks(end)) return vqcode::notfloat;
  // Significant characters: the parsed number without its leading run of
  // zeros, points and blanks (a sign ends the run; an exponent counts).
  const char* sig = s;
  while (sig < end && (*sig == '0' || *sig == '.' || vqisblank(*sig))) ++sig;
  double a = std::fabs(d);
  bool inrange = d == 0.0 || (a >= 1.1754943508222875e-38 && a <= 3.4028234663852886e+38);
  fitsfloat = inrange && (end - sig) < 8 ? 1 : 0;
  return 0;
}

int32_t VQstring::findchar(char c) const {
  if (text_ == nullptr || c == '\0') return -1;
  const char* p = std::strchr(text_, c);
  return p == nullptr ? -1 : static_cast<int32_t>(p - text_);
}

int32_t vqstrifind(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || *pattern == '\0') return -1;
  for (const char* t = text; *t != '\0'; ++t) {
    const char* a = t;
    const char* b = pattern;
    while (*a != '\0' && *b != '\0' && vqchricmp(*a, *b) == 0) {
      ++a;
      ++b;
    }
    if (*b == '\0') return static_cast<int32_t>(t - text);
    if (*a == '\0') break;
  }
  return -1;
}

namespace {

bool sameChar(char a, char b, bool exact) { return exact ? a == b : vqplat::ansiupper(a) == vqplat::ansiupper(b); }

// The segment pattern[0..len) matches at text, and when it is the last
// segment the text ends right after it.
bool segmentat(const char* text, const char* pattern, size_t len, bool last, bool exact) {
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\0') return false;
    if (pattern[i] != '?' && !sameChar(text[i], pattern[i], exact)) return false;
  }
  return !last || text[len] == '\0';
}

}  // namespace

bool vqwildcardmatch(const char* text, const char* pattern, bool exact) {
  if (pattern == nullptr) return true;
  if (text == nullptr) text = "";
  const char* t = text;
  const char* p = pattern;
  for (;;) {
    bool star = false;
    while (*p == '*') {
      ++p;
      star = true;
    }
    if (*p == '\0') return star || *t == '\0';
    if (*t == '\0') return false;
    const char* segend = p;
    while (*segend != '\0' && *segend != '*') ++segend;
    size_t len = static_cast<size_t>(segend - p);
    bool last = *segend == '\0';
    // The first position where the segment matches is taken; only the last
    // segment, which must end with the text, keeps looking further on.
    while (!segmentat(t, p, len, last, exact)) {
      if (!star || *t == '\0') return false;
      ++t;
    }
    t += len;
    p = segend;
  }
}

namespace {

const unsigned char kScrambleMarker = 0x5A;

uint8_t rotl8(uint8_t v, unsigned r) { return static_cast<uint8_t>((v << r) | (v >> (8 - r))); }
uint8_t rotr8(uint8_t v, unsigned r) { return static_cast<uint8_t>((v >> r) | (v << (8 - r))); }

// Both values come from the length alone; the rotation is 1 to 7, never a
// whole byte.
unsigned rotation(uint32_t n) { return n % 7 + 1; }
uint8_t factor(uint32_t n) { return static_cast<uint8_t>(n * 37u + 11u); }
uint8_t mask(uint32_t i, uint8_t f) { return static_cast<uint8_t>(static_cast<uint8_t>(i + 1) * f); }

}  // namespace

VQstatus VQstring::scramble() {
  uint32_t n = length_;
  if (n > 0) {
    unsigned char* b = reinterpret_cast<unsigned char*>(text_);
    for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(b[i], b[j]);
    unsigned r = rotation(n);
    uint8_t f = factor(n);
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(rotl8(b[i], r) ^ mask(i, f));
  }
  *this += static_cast<char>(kScrambleMarker);
  return 0;
}

VQstatus VQstring::unscramble() {
  if (length_ == 0) return vqcode::outofbounds;
  unsigned char* b = reinterpret_cast<unsigned char*>(text_);
  if (b[length_ - 1] != kScrambleMarker) return vqcode::badversion;
  uint32_t n = length_ - 1;
  if (n == 0) {
    free();
    return 0;
  }
  unsigned r = rotation(n);
  uint8_t f = factor(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = rotr8(static_cast<uint8_t>(b[i] ^ mask(i, f)), r);
  for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) std::swap(b[i], b[j]);
  length_ = n;
  text_[n] = '\0';
  return 0;
}
