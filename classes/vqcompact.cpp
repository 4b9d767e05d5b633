// The compact form of VQvalue (big-endian, the type known to the reader).
//
// Numeric types: a good value without flags is its raw number; otherwise a
// marker carries a 16-bit descriptor (code bits 0-9; bit 10 code of 1024 or
// more, the code's bits 10-13 then follow in one byte; 11 A; 12 S; 13 Q;
// 14 the value follows; 15 set in the Int16 and Float16 markers):
//   Int16, Float16  uint16 with bit 15 set
//   Int32           int32 0x8000 in the high half, the descriptor below
//   Float32         0x7F800000 plus the descriptor (an all-ones exponent)
//   Float64         high word 0x7FF00000, low word the descriptor
// A good value whose raw number falls in its type's marker space (a negative
// Int16, an Int32 below the value range, a float infinity or NaN, a double
// of the marker's form) goes as a marker with bit 14 and the value, so that
// it reads back as itself. The set is not carried.
// Digital, Blob and String: a status byte (7 set not 0, 6 Q, 5 S, 4 A, 0-3
// the code below 15, else 15 and a uint16 code); a good Blob or String then
// has a length-size byte (1, 2 or 4), the length and the bytes.
#include <cmath>
#include <cstring>
#include <new>

#include "classes/vqbytes.h"
#include "classes/vqcodes.h"
#include "classes/vqstream.h"
#include "classes/vqvalue.h"

namespace {

constexpr uint32_t kcode = 0x3FF;
constexpr uint32_t kbigcode = 1u << 10;
constexpr uint32_t ka = 1u << 11;
constexpr uint32_t ks = 1u << 12;
constexpr uint32_t kq = 1u << 13;
constexpr uint32_t kvalue = 1u << 14;
constexpr uint32_t kshort = 1u << 15;
constexpr uint32_t kfloat32marker = 0x7F800000u;
constexpr uint32_t kfloat64marker = 0x7FF00000u;
constexpr double kfloat16scale = 32767.0;

bool numeric(int32_t type) {
  return type == VQ_INT16 || type == VQ_FLOAT16 || type == VQ_INT32 || type == VQ_FLOAT32 || type == VQ_FLOAT64;
}

uint32_t widthof(int32_t type) {
  switch (type) {
    case VQ_INT16:
    case VQ_FLOAT16: return 2;
    case VQ_INT32:
    case VQ_FLOAT32: return 4;
    default: return 8;
  }
}

// Raw patterns the type's markers use: a good value with one of them goes
// as a marker followed by the value.
bool markerspace(int32_t type, uint64_t raw) {
  switch (type) {
    case VQ_INT16: return (raw & kshort) != 0;
    case VQ_INT32: return int32_t(uint32_t(raw)) < vqint32min;
    case VQ_FLOAT32: return ((raw >> 23) & 0xFF) == 0xFF;
    case VQ_FLOAT64: return (raw >> 32) == kfloat64marker && (raw & 0xFFFFFFFFu) <= 0xFFFFu && (raw & 0xFFFFu) != 0;
    default: return false;
  }
}

bool hasflags(const VQvaluestatus& s) { return s.a() || s.q() || s.s(); }

// What a numeric value's compact form holds.
struct Plan {
  bool marker = false;
  uint32_t descriptor = 0;
  bool extra = false;  // the code byte follows the marker
};

Plan planof(int32_t type, const VQvaluestatus& s, bool inmarkerspace) {
  Plan p;
  bool good = s.isgood();
  if (good && !hasflags(s) && !inmarkerspace) return p;
  p.marker = true;
  uint32_t code = s.code();
  p.descriptor = (code & kcode) | (s.a() ? ka : 0) | (s.s() ? ks : 0) | (s.q() ? kq : 0) | (good ? kvalue : 0);
  if (code >= 1024) {
    p.descriptor |= kbigcode;
    p.extra = true;
  }
  if (type == VQ_INT16 || type == VQ_FLOAT16) p.descriptor |= kshort;
  return p;
}

VQvaluestatus fromdescriptor(uint32_t d, uint8_t extra) {
  uint32_t code = (d & kcode) | ((d & kbigcode) ? (uint32_t(extra & 0x0F) << 10) : 0);
  return VQvaluestatus(code, 0, (d & ka) != 0, (d & kq) != 0, (d & ks) != 0);
}

uint32_t statusbytesize(const VQvaluestatus& s) { return s.code() < 15 ? 1 : 3; }

void putstatusbyte(std::ostream& os, const VQvaluestatus& s) {
  uint8_t b = uint8_t((s.set() != 0 ? 0x80 : 0) | (s.q() ? 0x40 : 0) | (s.s() ? 0x20 : 0) | (s.a() ? 0x10 : 0));
  if (s.code() < 15) {
    vqputuint8(os, uint8_t(b | s.code()));
  } else {
    vqputuint8(os, uint8_t(b | 15));
    vqputuint16(os, uint16_t(s.code()));
  }
}

bool getstatusbyte(std::istream& is, uint32_t set, VQvaluestatus& s) {
  uint8_t b = 0;
  if (!vqgetuint8(is, b)) return false;
  uint32_t code = b & 0x0F;
  if (code == 15) {
    uint16_t c = 0;
    if (!vqgetuint16(is, c)) return false;
    code = c;
  }
  s = VQvaluestatus(code, (b & 0x80) ? set : 0, (b & 0x10) != 0, (b & 0x40) != 0, (b & 0x20) != 0);
  return true;
}

uint32_t lengthsize(uint32_t n) { return n <= 255 ? 1 : (n < 65536 ? 2 : 4); }

bool float16fraction(double x, double zero, double span, uint16_t& f) {
  if (!(span > 0.0) || std::isnan(x) || x < zero || x > zero + span) return false;
  f = uint16_t((x - zero) / span * kfloat16scale + 0.5);
  return true;
}

}  // namespace

// The raw bits of a numeric value as its compact form carries them.
uint64_t VQvalue::rawnumber() const {
  switch (type_) {
    case VQ_INT16: return uint16_t(p_.i16);
    case VQ_INT32: return uint32_t(p_.i32);
    case VQ_FLOAT16:
    case VQ_FLOAT32: return vqfloatbits(p_.f32);
    default: return vqdoublebits(p_.f64);
  }
}

VQstatus VQvalue::putcompact(std::ostream& os, double zero, double span) {
  if (type_ == VQ_DIGITAL) {
    putstatusbyte(os, status_);
    return os ? 0 : vqcode::writefailed;
  }
  if (hasbytes()) {
    putstatusbyte(os, status_);
    if (status_.isgood()) {
      uint32_t n = p_.blk.length;
      uint32_t size = lengthsize(n);
      vqputuint8(os, uint8_t(size));
      if (size == 1) {
        vqputuint8(os, uint8_t(n));
      } else if (size == 2) {
        vqputuint16(os, uint16_t(n));
      } else {
        vqputuint32(os, n);
      }
      vqputbytes(os, reinterpret_cast<const char*>(p_.blk.bytes), n);
    }
    return os ? 0 : vqcode::writefailed;
  }
  if (!numeric(type_)) return vqcode::badtype;

  uint16_t fraction = 0;
  if (type_ == VQ_FLOAT16 && status_.isgood() && !float16fraction(p_.f32, zero, span, fraction)) {
    // Outside the range (or no range): the value itself turns bad.
    bool below = span > 0.0 && p_.f32 < zero;
    (void)status_.setstatus(below ? VQ_CODE_NEGATIVEINT16 : VQ_CODE_RANGE, 0);  // a code of set 0 always fits
  }
  uint64_t raw = type_ == VQ_FLOAT16 ? fraction : rawnumber();
  Plan plan = planof(type_, status_, markerspace(type_, raw));
  uint32_t width = widthof(type_);
  char b[8];
  auto putraw = [&](uint64_t v) {
    if (width == 2) {
      vqputbe16(b, uint16_t(v));
    } else if (width == 4) {
      vqputbe32(b, uint32_t(v));
    } else {
      vqputbe64(b, v);
    }
    vqputbytes(os, b, width);
  };
  if (!plan.marker) {
    putraw(raw);
    return os ? 0 : vqcode::writefailed;
  }
  switch (type_) {
    case VQ_INT16:
    case VQ_FLOAT16: putraw(plan.descriptor); break;
    case VQ_INT32: putraw(0x80000000u | plan.descriptor); break;
    case VQ_FLOAT32: putraw(kfloat32marker + plan.descriptor); break;
    default: putraw((uint64_t(kfloat64marker) << 32) | plan.descriptor); break;
  }
  if (plan.extra) vqputuint8(os, uint8_t((status_.code() >> 10) & 0x0F));
  if (plan.descriptor & kvalue) putraw(raw);
  return os ? 0 : vqcode::writefailed;
}

uint32_t VQvalue::compactsize() const {
  if (type_ == VQ_DIGITAL) return statusbytesize(status_);
  if (hasbytes()) {
    if (!status_.isgood()) return statusbytesize(status_);
    return statusbytesize(status_) + 1 + lengthsize(p_.blk.length) + p_.blk.length;
  }
  if (!numeric(type_)) return 0;
  Plan plan = planof(type_, status_, type_ != VQ_FLOAT16 && markerspace(type_, rawnumber()));
  uint32_t width = widthof(type_);
  if (!plan.marker) return width;
  return width + (plan.extra ? 1 : 0) + ((plan.descriptor & kvalue) ? width : 0);
}

VQstatus VQvalue::getcompact(std::istream& is, double zero, double span, int32_t type) {
  clear();
  if (!numeric(type) && type != VQ_DIGITAL && type != VQ_BLOB && type != VQ_STRING) {
    if (type == VQ_TIMESTAMP) retype(type);
    return vqcode::badtype;
  }
  retype(type);
  status_ = VQvaluestatus();
  if (type == VQ_DIGITAL) {
    // The set number comes from the caller as a double; it must be one.
    double setnumber = std::isnan(zero) ? -1.0 : std::trunc(zero);
    if (!(setnumber >= 0.0 && setnumber <= double(VQvaluestatus::fieldmask))) return vqcode::overrange;
    VQvaluestatus s;
    if (!getstatusbyte(is, uint32_t(setnumber), s)) return vqcode::readfailed;
    status_ = s;
    return 0;
  }
  if (type == VQ_BLOB || type == VQ_STRING) {
    VQvaluestatus s;
    if (!getstatusbyte(is, 1, s)) return vqcode::readfailed;
    status_ = s;
    if (!s.isgood()) return 0;
    uint8_t size = 0;
    if (!vqgetuint8(is, size)) return vqcode::readfailed;
    uint32_t n = 0;
    switch (size & 7) {
      case 1: {
        uint8_t v;
        if (!vqgetuint8(is, v)) return vqcode::readfailed;
        n = v;
        break;
      }
      case 2: {
        uint16_t v;
        if (!vqgetuint16(is, v)) return vqcode::readfailed;
        n = v;
        break;
      }
      case 4:
        if (!vqgetuint32(is, n)) return vqcode::readfailed;
        break;
      default: break;
    }
    if (n > vqvaluemaxbytes) return vqcode::toolong;
    if (n == 0) return 0;
    uint8_t* block = new (std::nothrow) uint8_t[n];
    if (block == nullptr) {
      makebad();
      return vqcode::newfailed;
    }
    if (!vqgetbytes(is, reinterpret_cast<char*>(block), n)) {
      delete[] block;
      return vqcode::readfailed;
    }
    p_.blk.length = n;
    p_.blk.bytes = block;
    return 0;
  }

  uint32_t width = widthof(type);
  char b[8];
  auto getraw = [&](uint64_t& v) {
    if (!vqgetbytes(is, b, width)) return false;
    v = width == 2 ? vqgetbe16(b) : (width == 4 ? vqgetbe32(b) : vqgetbe64(b));
    return true;
  };
  uint64_t raw = 0;
  if (!getraw(raw)) return vqcode::readfailed;
  bool marker = false;
  uint32_t descriptor = 0;
  if (type == VQ_INT16 || type == VQ_FLOAT16) {
    marker = (raw & kshort) != 0;
    descriptor = uint32_t(raw);
  } else {
    marker = markerspace(type, raw);
    descriptor = uint32_t(raw) & 0xFFFFu;
  }
  if (marker) {
    uint8_t extra = 0;
    if ((descriptor & kbigcode) && !vqgetuint8(is, extra)) return vqcode::readfailed;
    status_ = fromdescriptor(descriptor, extra);
    raw = 0;
    if ((descriptor & kvalue) && !getraw(raw)) return vqcode::readfailed;
  }
  switch (type) {
    case VQ_INT16: p_.i16 = int16_t(uint16_t(raw)); break;
    case VQ_FLOAT16:
      // A marker without its value reads as 0, not as the range's zero.
      p_.f32 = marker && !(descriptor & kvalue) ? 0.0f : float(double(uint16_t(raw)) / kfloat16scale * span + zero);
      break;
    case VQ_INT32: p_.i32 = int32_t(uint32_t(raw)); break;
    case VQ_FLOAT32: p_.f32 = vqbitsfloat(uint32_t(raw)); break;
    default: p_.f64 = vqbitsdouble(raw); break;
  }
  return is ? 0 : vqcode::readfailed;
}
