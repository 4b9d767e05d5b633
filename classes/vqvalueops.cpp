// Typed values: arithmetic, three-way comparison, text form and dump.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "classes/vqbytes.h"
#include "classes/vqdump.h"
#include "classes/vqvalue.h"

namespace {

bool isinteger(int32_t type) { return type == VQ_INT16 || type == VQ_INT32; }

bool isplainnumber(int32_t type) {
  return type == VQ_INT16 || type == VQ_INT32 || type == VQ_FLOAT16 || type == VQ_FLOAT32 || type == VQ_FLOAT64;
}

// Three-way order of two numbers; a pair with a NaN in it is equal.
template <class T>
int order(T a, T b) {
  if (a > b) return 1;
  if (a < b) return -1;
  return 0;
}

// Case-insensitive order bounded by both lengths (String payloads carry no
// terminator and may hold NUL bytes): the first differing pair of upper-case
// forms decides, else the longer text is the greater.
int bytesicmp(const uint8_t* a, uint32_t alen, const uint8_t* b, uint32_t blen) {
  uint32_t n = alen < blen ? alen : blen;
  for (uint32_t i = 0; i < n; ++i) {
    int d = vqchricmp(char(a[i]), char(b[i]));
    if (d != 0) return d > 0 ? 1 : -1;
  }
  if (alen > blen) return 1;
  if (alen < blen) return -1;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Arithmetic

bool VQvalue::arithmetic(const VQvalue& a, const VQvalue& b, char op, VQvalue& result) {
  double x, y;
  VQvaluestatus sa, sb;
  if (a.getdouble(x, sa) != 0 || b.getdouble(y, sb) != 0) return false;
  if (!sa.isgood() || !sb.isgood()) return false;
  int32_t rtype = a.type_ > b.type_ ? a.type_ : b.type_;
  if (op == '/' && isinteger(rtype)) {
    // Both operands are Int16 or Int32 here, so their doubles are whole
    // numbers within int32; the quotient is formed in 64 bits because a
    // stored -2147483648 divided by -1 does not fit.
    int64_t n = int64_t(x), d = int64_t(y);
    if (d == 0) return false;
    int64_t q = n / d;
    if (q >= INT32_MIN && q <= INT32_MAX)
      (void)result.settypeint(rtype, int32_t(q), sa);  // a numeric type takes any int32
    else
      (void)result.settypedouble(rtype, double(q), sa);  // a numeric type takes any double
    return true;
  }
  double r;
  switch (op) {
    case '+': r = x + y; break;
    case '-': r = x - y; break;
    case '*': r = x * y; break;
    default: r = x / y; break;
  }
  if (isinteger(rtype)) r = std::floor(r + 0.5);
  (void)result.settypedouble(rtype, r, sa);  // a numeric type takes any double
  return true;
}

VQvalue VQvalue::operator+(const VQvalue& o) const {
  VQvalue r;
  if (!arithmetic(*this, o, '+', r)) return VQvalue(vqbadinputstatus);
  return r;
}

VQvalue VQvalue::operator-(const VQvalue& o) const {
  VQvalue r;
  if (!arithmetic(*this, o, '-', r)) return VQvalue(vqbadinputstatus);
  return r;
}

VQvalue VQvalue::operator*(const VQvalue& o) const {
  VQvalue r;
  if (!arithmetic(*this, o, '*', r)) return VQvalue(vqbadinputstatus);
  return r;
}

VQvalue VQvalue::operator/(const VQvalue& o) const {
  VQvalue r;
  if (!arithmetic(*this, o, '/', r)) return VQvalue(vqbadinputstatus);
  return r;
}

// Both operands are read before this value is written, so a += a works.
#define VQ_COMPOUND(opname, opchar)            \
  VQvalue& VQvalue::opname(const VQvalue& o) { \
    VQvalue r;                                 \
    if (arithmetic(*this, o, opchar, r))       \
      *this = r;                               \
    else                                       \
      status_.setfailure(VQ_CODE_BADINPUT);    \
    return *this;                              \
  }
VQ_COMPOUND(operator+=, '+')
VQ_COMPOUND(operator-=, '-')
VQ_COMPOUND(operator*=, '*')
VQ_COMPOUND(operator/=, '/')
#undef VQ_COMPOUND

// ---------------------------------------------------------------------------
// Comparison

int VQvalue::compare(const VQvalue& o) const {
  if (status_.q() != o.status_.q()) return status_.q() ? qonlythis : qonlyother;
  if (type_ != o.type_) {
    if (!isplainnumber(type_) || !isplainnumber(o.type_)) return unordered;
    double x, y;
    VQvaluestatus sa, sb;
    (void)getdouble(x, sa);    // the status is checked below
    (void)o.getdouble(y, sb);  // the status is checked below
    if (!sa.isgood() || !sb.isgood()) return unordered;
    return order(x, y);
  }
  switch (type_) {
    case VQ_NULL:
    case VQ_BAD: return 0;
    case VQ_DIGITAL:
      if (status_.set() != o.status_.set()) return unordered;
      return order(status_.code(), o.status_.code());
    default: break;
  }
  if (status_.code() != o.status_.code()) return unordered;
  switch (type_) {
    case VQ_INT16: return order(p_.i16, o.p_.i16);
    case VQ_INT32: return order(p_.i32, o.p_.i32);
    case VQ_FLOAT16:
    case VQ_FLOAT32: return order(p_.f32, o.p_.f32);
    case VQ_FLOAT64: return order(p_.f64, o.p_.f64);
    case VQ_BLOB: {
      if (p_.blk.length != o.p_.blk.length) return unordered;
      if (p_.blk.length == 0) return 0;
      int d = std::memcmp(p_.blk.bytes, o.p_.blk.bytes, p_.blk.length);
      return d > 0 ? 1 : (d < 0 ? -1 : 0);
    }
    case VQ_STRING: return bytesicmp(p_.blk.bytes, p_.blk.length, o.p_.blk.bytes, o.p_.blk.length);
    case VQ_TIMESTAMP: {
      // Time zero means "no time": a later time against it counts as equal.
      VQtimestamp ta(p_.f64), tb(o.p_.f64);
      if (ta < tb) return -1;
      if (ta > tb) {
        double zb;
        (void)tb.getutc(zb);  // reading a timestamp cannot fail
        return zb == 0.0 ? 0 : 1;
      }
      return 0;
    }
    default: return unordered;
  }
}

// ---------------------------------------------------------------------------
// Text form

VQstring VQvalue::totext(int digits) const {
  VQstring s;
  char buf[48];
  if (!isgood() || type_ == VQ_DIGITAL) {
    std::snprintf(buf, sizeof buf, "DS_%u_%u", unsigned(status_.set()), unsigned(status_.code()));
    s.settext(buf);
    return s;
  }
  switch (type_) {
    case VQ_INT16:
      std::snprintf(buf, sizeof buf, "%d", int(p_.i16));
      s.settext(buf);
      break;
    case VQ_INT32:
      std::snprintf(buf, sizeof buf, "%d", int(p_.i32));
      s.settext(buf);
      break;
    case VQ_FLOAT16:
    case VQ_FLOAT32: (void)s.setdouble(double(p_.f32), digits); break;  // the digits were checked by the caller
    case VQ_FLOAT64: (void)s.setdouble(p_.f64, digits); break;          // the digits were checked by the caller
    case VQ_BLOB:
      std::snprintf(buf, sizeof buf, "%u byte BLOB", unsigned(p_.blk.length));
      s.settext(buf);
      break;
    case VQ_TIMESTAMP: s = VQtimestamp(p_.f64).totext(); break;
    case VQ_STRING: s.set(p_.blk.length, reinterpret_cast<const char*>(p_.blk.bytes)); break;
    default: break;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Dump

void VQvalue::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, "[@(#)vqvalue\t1.143 01/21/97]", depth);
  vqdumpindent(os, depth);
  os << "Type: " << vqvaluetypename(type_) << ", ";
  dumpvalue(os);
  os << "\n";
  vqdumpend(os, depth);
}

namespace {

// The numbers of a dump line as a stream in the classic locale with its
// default flags writes them: integers in decimal, reals as "%.6g" in the C
// locale, whatever the process's locale says. Each needs at most 24
// characters.
template <class T>
char* putinteger(char* p, T v, int base = 10) {
  return std::to_chars(p, p + 24, v, base).ptr;
}

char* putreal(char* p, double v) { return std::to_chars(p, p + 24, v, std::chars_format::general, 6).ptr; }

template <size_t N>
char* putliteral(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

}  // namespace

void VQvalue::dumpvalue(std::string& out) const {
  if (type_ == VQ_NULL || type_ == VQ_BAD) return;
  // The status and the numbers are made here, the bytes of a String or a
  // Blob appended from the payload.
  char b[160];
  char* p = putliteral(b, "S,O,A,S,Q [");
  p = putinteger(p, status_.set());
  *p++ = ',';
  p = putinteger(p, status_.code());
  *p++ = ',';
  p = putinteger(p, int(status_.a()));
  *p++ = ',';
  p = putinteger(p, int(status_.s()));
  *p++ = ',';
  p = putinteger(p, int(status_.q()));
  p = putliteral(p, "]: ");
  const char* bytes = reinterpret_cast<const char*>(p_.blk.bytes);
  const uint32_t length = hasbytes() && bytes != nullptr ? p_.blk.length : 0;
  const uint32_t shown = length < 40 ? length : 40;
  switch (type_) {
    case VQ_INT16: p = putinteger(p, p_.i16); break;
    case VQ_INT32: p = putinteger(p, p_.i32); break;
    case VQ_FLOAT16:
    case VQ_FLOAT32:
      p = putreal(p, p_.f32);
      p = putliteral(p, ", ");
      p = putinteger(p, vqfloatbits(p_.f32), 16);
      break;
    case VQ_FLOAT64:
      p = putreal(p, p_.f64);
      p = putliteral(p, ", ");
      p = putreal(p, p_.f64);
      break;
    case VQ_VQ2:
      p = putreal(p, p_.vq2.f);
      p = putliteral(p, ", ");
      p = putinteger(p, p_.vq2.state);
      break;
    case VQ_STRING: p = putliteral(p, "Value = "); break;
    default: break;
  }
  out.append(b, static_cast<size_t>(p - b));
  switch (type_) {
    case VQ_TIMESTAMP: VQtimestamp(p_.f64).totext(out); break;
    case VQ_STRING:
      if (length > 0) out.append(bytes, length);
      p = putliteral(b, ", ");
      if (shown > 0) std::memcpy(p, bytes, shown);
      out.append(b, 2 + shown);
      break;
    case VQ_BLOB:
      if (shown > 0) out.append(bytes, shown);
      break;
    default: break;
  }
}

// Built in a text of its own, so the caller's stream keeps its flags and
// locale.
void VQvalue::dumpvalue(std::ostream& os) const {
  // One text per thread, kept for the next dump.
  thread_local std::string text;
  text.clear();
  dumpvalue(text);
  os.write(text.data(), std::streamsize(text.size()));
}
