// Typed values: status word, construction, setters, getters, stream form.
#include "classes/vqvalue.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>

#include "classes/vqbytes.h"
#include "classes/vqcodes.h"
#include "classes/vqstream.h"
#include "classes/vqdump.h"
#include "classes/vqvalueform.h"

namespace {

constexpr double kfloatmin = 1.1754943508222875e-38;
constexpr double kfloatmax = 3.4028234663852886e+38;

// Errors are -1 to -29999 and positive run-time error numbers; -30000 and
// below are warnings.
bool iserror(int32_t r) { return r > 0 || (r < 0 && r > vqcode::warning); }

bool isfloat(int32_t type) { return type == VQ_FLOAT16 || type == VQ_FLOAT32; }

// The double range tests are inclusive, on the untruncated number, and
// written so that NaN fails them.
bool inrange(double x, double lo, double hi) { return x >= lo && x <= hi; }

}  // namespace

// ---------------------------------------------------------------------------
// VQvaluestatus

VQstatus VQvaluestatus::setstatus(uint32_t code, uint32_t set) {
  word_ = (word_ & (abit | qbit | sbit | reservedbit)) | (set & fieldmask) | ((code & fieldmask) << 16);
  return 0;
}

VQstatus VQvaluestatus::passivate(std::ostream& os) const {
  char b[4];
  vqputbe32(b, streamword());
  vqputbytes(os, b, 4);
  return os.fail() ? vqcode::writefailed : 0;
}

// Older form: set, code, A, Q, S as five big-endian int32; the set and the
// code keep their low 14 bits, the flags their bit 0.
VQvaluestatus VQvaluestatus::fromoldform(const char* b) {
  return VQvaluestatus(vqgetbe32(b + 4), vqgetbe32(b), (vqgetbe32(b + 8) & 1) != 0, (vqgetbe32(b + 12) & 1) != 0,
                       (vqgetbe32(b + 16) & 1) != 0);
}

VQstatus VQvaluestatus::activate(std::istream& is) {
  char b[20];
  if (!vqgetbytes(is, b, 4)) return vqcode::readfailed;
  uint32_t w = vqgetbe32(b);
  if (w & reservedbit) {
    *this = fromstreamword(w);
    return 0;
  }
  if (!vqgetbytes(is, b + 4, 16)) return vqcode::readfailed;
  *this = fromoldform(b);
  return 0;
}

void VQvaluestatus::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, "VQvaluestatus", depth);
  vqdumpindent(os, depth);
  os << "S,O,A,S,Q [" << set() << "," << code() << "," << int(a()) << "," << int(s()) << "," << int(q()) << "]\n";
  vqdumpend(os, depth);
}

// ---------------------------------------------------------------------------
// Type table

const VQvaluetyperow vqvaluetypes[35] = {
    {0, "NULL"},         {6, "Int16"},          {6, "I"},
    {8, "Int32"},        {11, "Float16"},       {12, "Float32"},
    {12, "R"},           {13, "Float64"},       {101, "Digital"},
    {101, "D"},          {102, "Blob"},         {104, "TimeStamp"},
    {105, "String"},     {1, "Bool"},           {2, "UBYTE"},
    {3, "BYTE"},         {4, "Char"},           {5, "Uint16"},
    {7, "Uint32"},       {9, "Uint64"},         {100, "VQObject"},
    {103, "VQValue"},    {106, "VQPoint"},      {107, "VQstatus"},
    {108, "VQnt"},       {109, "Strlist"},      {117, "Strtable"},
    {111, "VQEvent"},    {112, "VQEventList"},  {113, "Int16Array"},
    {114, "Int32Array"}, {115, "Float32Array"}, {119, "VQEventsWID"},
    {14, "VQ2"},         {255, "Bad"},
};

const char* vqvaluetypetext(int32_t code) {
  for (const VQvaluetyperow& r : vqvaluetypes)
    if (r.code == code) return r.name;
  return "Bad";
}

VQstring vqvaluetypename(int32_t code) { return VQstring(vqvaluetypetext(code)); }

int32_t vqvaluetypecode(const VQstring& name) {
  VQstring n(name);
  n.trim();
  const size_t rows = sizeof vqvaluetypes / sizeof vqvaluetypes[0];
  for (size_t i = 0; i + 1 < rows; ++i)
    if (vqstricmp(n.text(), vqvaluetypes[i].name) == 0) return vqvaluetypes[i].code;
  return VQ_BAD;
}

// ---------------------------------------------------------------------------
// Storage

void VQvalue::makebad() {
  freebytes();
  type_ = VQ_BAD;
}

bool VQvalue::copyblock(const void* bytes, uint32_t length, uint8_t*& block) {
  block = nullptr;
  if (length == 0 || bytes == nullptr) return true;
  if (length > vqvaluemaxbytes) return false;
  block = new (std::nothrow) uint8_t[length];
  if (block == nullptr) return false;
  std::memcpy(block, bytes, length);
  return true;
}

// Replaces a Blob's or String's bytes. The new block is made before the old
// one is freed, because the source may lie inside the old one. A length above
// the maximum is refused like a failed allocation: such a value could be
// written to a buffer but never read back.
VQstatus VQvalue::storebytes(const void* bytes, uint32_t length) {
  uint8_t* block;
  if (!copyblock(bytes, length, block)) {
    makebad();
    return length > vqvaluemaxbytes ? vqcode::toolong : vqcode::newfailed;
  }
  delete[] p_.blk.bytes;
  p_.blk.bytes = block;
  p_.blk.length = block ? length : 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Construction

VQvalue::VQvalue(const VQvalue& o) : type_(VQ_NULL) {
  zeropayload();
  *this = o;
}

VQvalue& VQvalue::operator=(const VQvalue& o) {
  if (this == &o) return *this;
  freebytes();
  type_ = o.type_;
  status_ = o.status_;
  if (o.hasbytes()) {
    uint8_t* block;
    if (!copyblock(o.p_.blk.bytes, o.p_.blk.length, block)) {
      makebad();
      return *this;
    }
    p_.blk.bytes = block;
    p_.blk.length = block ? o.p_.blk.length : 0;
  } else {
    p_ = o.p_;
  }
  return *this;
}

VQvalue::VQvalue(const VQvaluestatus& status) : type_(VQ_DIGITAL), status_(status) { zeropayload(); }

VQvalue::VQvalue(int16_t n, const VQvaluestatus& status) : type_(VQ_INT16), status_(status) {
  zeropayload();
  if (n < 0)
    status_.setfailure(VQ_CODE_NEGATIVEINT16);
  else
    p_.i16 = n;
}

VQvalue::VQvalue(int32_t n, const VQvaluestatus& status) : type_(VQ_INT32), status_(status) {
  zeropayload();
  if (n < vqint32min)
    status_.setfailure(VQ_CODE_RANGE);
  else
    p_.i32 = n;
}

VQvalue::VQvalue(float f, const VQvaluestatus& status) : type_(VQ_FLOAT32), status_(status) {
  zeropayload();
  p_.f32 = f;
}

VQvalue::VQvalue(double x, const VQvaluestatus& status) : type_(VQ_FLOAT64), status_(status) {
  zeropayload();
  p_.f64 = x;
}

VQvalue::VQvalue(const VQtimestamp& t, const VQvaluestatus& status) : type_(VQ_TIMESTAMP), status_(status) {
  zeropayload();
  (void)t.getutc(p_.f64);  // reading a timestamp cannot fail
}

VQvalue::VQvalue(const VQstring& text, const VQvaluestatus& status) : type_(VQ_STRING), status_(status) {
  zeropayload();
  (void)storebytes(text.text(), text.length());  // a constructor leaves an empty value on refusal
}

VQvalue::VQvalue(const VQstring& text, int32_t type, const VQvaluestatus& status) : type_(type), status_() {
  zeropayload();
  (void)setstring(text, status);  // a constructor leaves an empty value on refusal
}

VQvalue::VQvalue(const void* bytes, uint32_t length, const VQvaluestatus& status) : type_(VQ_BLOB), status_(status) {
  zeropayload();
  (void)storebytes(bytes, length);  // a constructor leaves an empty value on refusal
}

// ---------------------------------------------------------------------------
// Setters

VQstatus VQvalue::setint32(int32_t n, const VQvaluestatus& status) {
  status_ = status;
  switch (type_) {
    case VQ_INT16:
      if (n < 0 || n > 32767) {
        p_.i16 = 0;
        status_.setfailure(VQ_CODE_RANGE);
        return vqcode::toobig;
      }
      p_.i16 = int16_t(n);
      return 0;
    case VQ_INT32:
      if (n < vqint32min) {
        p_.i32 = 0;
        status_.setfailure(VQ_CODE_RANGE);
        return vqcode::toobig;
      }
      p_.i32 = n;
      return 0;
    case VQ_FLOAT16:
    case VQ_FLOAT32: p_.f32 = float(n); return 0;
    case VQ_FLOAT64:
    case VQ_TIMESTAMP:
      // A timestamp of whole seconds holds them unrounded.
      p_.f64 = double(n);
      return 0;
    default: return vqcode::notnumeric;
  }
}

VQstatus VQvalue::setdouble(double x, const VQvaluestatus& status) {
  status_ = status;
  switch (type_) {
    case VQ_INT16:
      if (!inrange(x, 0.0, 32767.0)) {
        p_.i16 = 0;
        status_.setfailure(VQ_CODE_RANGE);
        return vqcode::toobig;
      }
      p_.i16 = int16_t(x);
      return 0;
    case VQ_INT32:
      if (!inrange(x, double(vqint32min), 2147483647.0)) {
        p_.i32 = 0;
        status_.setfailure(VQ_CODE_RANGE);
        return vqcode::toobig;
      }
      p_.i32 = int32_t(x);
      return 0;
    case VQ_FLOAT16:
    case VQ_FLOAT32:
      // NaN passes both bounds and is stored as NaN, as Float64 stores it.
      if (std::fabs(x) < kfloatmin) {
        p_.f32 = 0.0f;
        return 0;
      }
      if (std::fabs(x) > kfloatmax) {
        p_.f32 = 0.0f;
        status_.setfailure(VQ_CODE_RANGE);
        return vqcode::toobig;
      }
      p_.f32 = float(x);
      return 0;
    case VQ_FLOAT64:
    case VQ_TIMESTAMP: p_.f64 = x; return 0;
    default: return vqcode::notnumeric;
  }
}

VQstatus VQvalue::setfloat(float f, const VQvaluestatus& status) {
  if (isfloat(type_)) {
    status_ = status;
    p_.f32 = f;
    return 0;
  }
  return setdouble(double(f), status);
}

VQstatus VQvalue::setstring(const VQstring& text, const VQvaluestatus& status) {
  status_ = status;
  VQstatus r = 0;
  switch (type_) {
    case VQ_INT16:
    case VQ_INT32: {
      int32_t n = 0;
      r = text.tobool(n);
      if (iserror(r)) {
        zeropayload();
        break;
      }
      if (type_ == VQ_INT16) {
        if (n < 0 || n > 32767) {
          p_.i16 = 0;
          r = vqcode::toobig;
        } else {
          p_.i16 = int16_t(n);
        }
      } else if (n < vqint32min) {
        p_.i32 = 0;
        status_.setfailure(VQ_CODE_RANGE);
      } else {
        p_.i32 = n;
      }
      break;
    }
    case VQ_FLOAT16:
    case VQ_FLOAT32:
    case VQ_FLOAT64: {
      double x = 0.0;
      int fits = 0;
      r = text.todouble(x, fits);
      if (iserror(r)) {
        zeropayload();
        break;
      }
      if (type_ == VQ_FLOAT64) {
        p_.f64 = x;
      } else {
        VQvaluestatus keep = status_;
        VQstatus c = setdouble(x, keep);
        if (c != 0) r = c;
      }
      break;
    }
    case VQ_DIGITAL: return 0;
    case VQ_BLOB:
    case VQ_STRING: return storebytes(text.text(), text.length());
    case VQ_TIMESTAMP: {
      // A text that does not parse gives time 0 and the result 0.
      VQtimestamp t(text);
      (void)t.getutc(p_.f64);  // reading a timestamp cannot fail
      return 0;
    }
    default:
      makebad();
      r = vqcode::typenotallowed;
      break;
  }
  if (iserror(r)) status_.setfailure(VQ_CODE_BADINPUT);
  return r;
}

VQstatus VQvalue::setbytes(const void* bytes, uint32_t length, const VQvaluestatus& status) {
  status_ = status;
  if (!hasbytes()) {
    makebad();
    status_.setfailure(VQ_CODE_BADINPUT);
    return vqcode::typenotallowed;
  }
  return storebytes(bytes, length);
}

VQstatus VQvalue::setzero() {
  freebytes();
  status_.clearstate();
  switch (type_) {
    case VQ_NULL:
    case VQ_BAD: return 0;
    default:
      if (vqisvaluetype(type_)) return 0;
      type_ = VQ_BAD;
      return vqcode::typenotallowed;
  }
}

VQstatus VQvalue::setstatus(const VQvaluestatus& status) {
  (void)setzero();  // zeroing any type succeeds
  if (!vqisvaluetype(type_)) return vqcode::typenotallowed;
  if (status.set() != 0 && type_ != VQ_DIGITAL) return vqcode::typenotallowed;
  status_ = status;
  return 0;
}

// Only a TimeStamp holds seconds; on any other type a double in the payload
// would be read as that type's fields (for a String, as a length and a
// pointer), so other types are refused.
VQstatus VQvalue::settime(const VQtimestamp& t, const VQvaluestatus& status) {
  if (type_ != VQ_TIMESTAMP) return vqcode::typenotallowed;
  (void)setzero();  // zeroing any type succeeds
  status_ = status;
  (void)t.getutc(p_.f64);  // reading a timestamp cannot fail
  return 0;
}

VQstatus VQvalue::settypeint(int32_t type, int32_t n, const VQvaluestatus& status) {
  if (!vqisvaluetype(type)) return vqcode::typenotallowed;
  retype(type);
  return setint32(n, status);
}

VQstatus VQvalue::settypedouble(int32_t type, double x, const VQvaluestatus& status) {
  if (!vqisvaluetype(type)) return vqcode::typenotallowed;
  retype(type);
  return setdouble(x, status);
}

VQstatus VQvalue::settypebytes(int32_t type, const void* bytes, uint32_t length, const VQvaluestatus& status) {
  if (!vqisvaluetype(type)) return vqcode::typenotallowed;
  retype(type);
  return setbytes(bytes, length, status);
}

VQstatus VQvalue::settypestatus(int32_t type, const VQvaluestatus& status) {
  if (!vqisvaluetype(type)) return vqcode::typenotallowed;
  retype(type);
  return setstatus(status);
}

VQstatus VQvalue::settypestring(int32_t type, const VQstring& text, const VQvaluestatus& status) {
  if (!vqisvaluetype(type)) return vqcode::typenotallowed;
  retype(type);
  return setstring(text, status);
}

int32_t VQvalue::fromtext(const VQstring& text, const VQvaluestatus& status) {
  freebytes();
  status_ = status;
  int32_t n = 0;
  if (text.tobool(n) == 0 && n >= vqint32min) {
    type_ = VQ_INT32;
    p_.i32 = n;
    return type_;
  }
  double x = 0.0;
  int fits = 0;
  if (text.todouble(x, fits) == 0) {
    if (fits) {
      type_ = VQ_FLOAT32;
      p_.f32 = float(x);
    } else {
      type_ = VQ_FLOAT64;
      p_.f64 = x;
    }
    return type_;
  }
  VQtimestamp t;
  if (t.parse(text, vqtimezero, false) == 0) {
    type_ = VQ_TIMESTAMP;
    (void)t.getutc(p_.f64);  // reading a timestamp cannot fail
    return type_;
  }
  type_ = VQ_STRING;
  if (storebytes(text.text(), text.length()) != 0) return type_;
  if (text.length() == 0) status_.setfailure(VQ_CODE_BADINPUT);
  return type_;
}

VQstatus VQvalue::convert(int32_t type, const VQvalue& source) {
  if (type == source.type_) {
    *this = source;
    return vqisvaluetype(type) ? 0 : vqcode::typenotallowed;
  }
  // The source may be this value itself: keep what is needed first.
  VQvalue src(source);
  VQstatus r = settypestatus(type, src.status_);
  if (r != 0) return r;
  if (src.type_ == VQ_DIGITAL) return 0;
  if (src.type_ == VQ_STRING && type_ == VQ_BLOB) return setbytes(src.p_.blk.bytes, src.p_.blk.length, status_);
  double x = 0.0;
  VQvaluestatus ignored;
  r = src.getdouble(x, ignored);
  if (r == 0) {
    VQvaluestatus keep = status_;
    r = setdouble(x, keep);
  }
  if (r != 0) status_.setfailure(VQ_CODE_BADINPUT);
  return r;
}

// ---------------------------------------------------------------------------
// Getters

namespace {

// Real to int32 with the Int32 range; out of range (and NaN) gives 0.
bool realtoint32(double x, int32_t& n) {
  if (!inrange(x, double(vqint32min), 2147483647.0)) {
    n = 0;
    return false;
  }
  n = int32_t(x);
  return true;
}

}  // namespace

VQstatus VQvalue::getint32(int32_t& n, VQvaluestatus& status) const {
  status = status_;
  n = 0;
  bool ok = true;
  switch (type_) {
    case VQ_INT16: n = p_.i16; return 0;
    case VQ_INT32: n = p_.i32; return 0;
    case VQ_FLOAT16:
    case VQ_FLOAT32: ok = realtoint32(p_.f32, n); break;
    case VQ_FLOAT64: ok = realtoint32(p_.f64, n); break;
    case VQ_TIMESTAMP:
      // Whole seconds, truncated; a time outside int32 (or NaN) is refused
      // rather than converted with undefined behaviour.
      if (p_.f64 > -2147483649.0 && p_.f64 < 2147483648.0)
        n = int32_t(p_.f64);
      else
        ok = false;
      break;
    default: status.setfailure(VQ_CODE_NOTSERVED); return vqcode::notnumeric;
  }
  if (ok) return 0;
  status.setfailure(VQ_CODE_RANGE);
  return vqcode::toobig;
}

VQstatus VQvalue::getfloat(float& f, VQvaluestatus& status) const {
  status = status_;
  f = 0.0f;
  switch (type_) {
    case VQ_INT16: f = float(p_.i16); return 0;
    case VQ_INT32: f = float(p_.i32); return 0;
    case VQ_FLOAT16:
    case VQ_FLOAT32: f = p_.f32; return 0;
    case VQ_FLOAT64:
      if (std::fabs(p_.f64) < kfloatmin) return 0;
      if (std::fabs(p_.f64) > kfloatmax) {
        status.setfailure(VQ_CODE_RANGE);
        return vqcode::toobig;
      }
      f = float(p_.f64);
      return 0;
    case VQ_TIMESTAMP: f = float(p_.f64); return 0;
    default: status.setfailure(VQ_CODE_NOTSERVED); return vqcode::notnumeric;
  }
}

// A null buffer copies nothing and reports the full length. A TimeStamp has
// no bytes: it is served like any other type without them.
VQstatus VQvalue::getbytes(void* buffer, uint32_t& length, VQvaluestatus& status) const {
  status = status_;
  if (!hasbytes()) {
    length = 0;
    status.setfailure(VQ_CODE_NOTSERVED);
    return vqcode::notblob;
  }
  uint32_t have = p_.blk.length;
  if (buffer == nullptr) {
    length = have;
    return 0;
  }
  uint32_t n = length < have ? length : have;
  if (n) std::memcpy(buffer, p_.blk.bytes, n);
  bool shortbuf = length < have;
  length = have;
  return shortbuf ? vqcode::toobig : 0;
}

VQstatus VQvalue::getstring(VQstring* text, VQvaluestatus& status) const {
  status = status_;
  if (!hasbytes()) {
    if (text) text->free();
    status.setfailure(VQ_CODE_NOTSERVED);
    return vqcode::notblob;
  }
  if (text) text->set(p_.blk.length, reinterpret_cast<const char*>(p_.blk.bytes));
  return 0;
}

VQstatus VQvalue::gettime(VQtimestamp& t) const {
  if (type_ != VQ_TIMESTAMP) return vqcode::typenotallowed;
  (void)t.setutc(p_.f64);  // any stored time is valid
  return 0;
}

VQstatus VQvalue::getvq2(float& f, int32_t& state) const {
  if (type_ != VQ_VQ2) {
    f = 0.0f;
    state = 0;
    return vqcode::typenotallowed;
  }
  state = p_.vq2.state;
  f = state != 0 ? 0.0f : p_.vq2.f;
  return 0;
}

VQstatus VQvalue::getapivalue(int32_t& istat, float& rval) const {
  rval = 0.0f;
  istat = -int32_t(status_.set() * 65536u + status_.code());
  if (istat != 0) return 0;
  switch (type_) {
    case VQ_INT16: istat = p_.i16; return 0;
    case VQ_INT32:
      if (p_.i32 >= 0) {
        istat = p_.i32;
      } else {
        istat = -int32_t(VQ_CODE_NEGATIVEINT16);
        rval = float(p_.i32);
      }
      return 0;
    case VQ_FLOAT16:
    case VQ_FLOAT32: rval = p_.f32; return 0;
    case VQ_FLOAT64:
      if (std::fabs(p_.f64) < kfloatmin) return 0;
      if (std::fabs(p_.f64) > kfloatmax) return vqcode::toobig;
      rval = float(p_.f64);
      return 0;
    case VQ_DIGITAL: istat = 0; return 0;
    default: istat = -int32_t(VQ_CODE_NOTSERVED); return vqcode::typenotallowed;
  }
}

// ---------------------------------------------------------------------------
// Stream form (big-endian):
//   type byte (low 8 bits of the type)
//   value types: the status word (4 bytes), then
//     Int16      int16, then 4 bytes: the number zero-extended (readers skip)
//     Int32      int32
//     Float16/32 the float's 32-bit pattern
//     Float64, TimeStamp  the double's 64-bit pattern
//     VQ2        int32 state, then the float's 32-bit pattern
//     Blob, String  uint32 length, then the bytes
//     Digital    nothing
//   NULL, Bad and other type codes: the type byte alone.

VQstatus VQvalue::passivate(std::ostream& os) const {
  char b[headmax];
  vqputbytes(os, b, writehead(b));
  if (hasbytes() && p_.blk.length) vqputbytes(os, reinterpret_cast<const char*>(p_.blk.bytes), p_.blk.length);
  return os.fail() ? vqcode::writefailed : 0;
}

template <class Source>
VQstatus VQvalue::readvalue(Source& in) {
  char b;
  if (!in.get(&b, 1)) {
    freebytes();
    type_ = VQ_BAD;
    status_ = vqgoodstatus;
    return vqcode::readfailed;
  }
  return readtyped(in, uint8_t(b));
}

VQstatus VQvalue::activate(std::istream& is) {
  vqstreamsource in{is};
  return readvalue(in);
}

VQstatus VQvalue::activate(vqmemsource& in) { return readvalue(in); }

VQstatus VQvalue::activatetyped(std::istream& is, uint8_t typebyte) {
  vqstreamsource in{is};
  return readtyped(in, typebyte);
}

VQstatus VQvalue::activatetyped(vqmemsource& in, uint8_t typebyte) { return readtyped(in, typebyte); }

// Any failure after the type byte leaves the value Bad (with the good
// status), so that a half-read value never passes for a good one; a type
// byte that is no value type stays as the type (-15017).
template <class Source>
VQstatus VQvalue::readtyped(Source& in, uint8_t typebyte) {
  // A Blob or String block of exactly the length read is reused: it is the
  // new block of that length the form asks for, without a round trip
  // through the allocator for every record of a buffer.
  uint8_t* spare = nullptr;
  uint32_t sparelength = 0;
  if (hasbytes()) {
    spare = p_.blk.bytes;
    sparelength = p_.blk.length;
  }
  zeropayload();
  status_ = vqgoodstatus;
  auto fail = [&](VQstatus code) {
    delete[] spare;
    type_ = VQ_BAD;
    zeropayload();
    status_ = vqgoodstatus;
    return code;
  };
  type_ = typebyte;
  if (!vqisvaluetype(type_)) {
    delete[] spare;
    return type_ == VQ_NULL ? 0 : vqcode::typenotallowed;
  }
  // The status word, then the payload; when the word's bit 31 is clear it
  // is the first of the older five-word status form, and the payload comes
  // after the other four.
  char b[20 + 8];
  size_t n = vqvaluebodysize(type_);
  if (!in.get(b, n)) return fail(vqcode::readfailed);
  const char* payload = b + 4;
  uint32_t w = vqgetbe32(b);
  if (w & VQvaluestatus::reservedbit) {
    status_ = VQvaluestatus::fromstreamword(w);
  } else {
    if (!in.get(b + n, 16)) return fail(vqcode::readfailed);
    status_ = VQvaluestatus::fromoldform(b);
    payload = b + 20;
  }
  switch (type_) {
    case VQ_BLOB:
    case VQ_STRING: {
      uint32_t len = vqgetbe32(payload);
      // The length comes from outside (a server reply, a buffer, a file):
      // bound it before anything is allocated.
      if (len > vqvaluemaxbytes) return fail(vqcode::toolong);
      if (len == 0) break;
      uint8_t* block = spare;
      if (block != nullptr && sparelength == len) {
        spare = nullptr;
      } else {
        block = new (std::nothrow) uint8_t[len];
        if (block == nullptr) return fail(vqcode::newfailed);
      }
      if (!in.get(reinterpret_cast<char*>(block), len)) {
        delete[] block;
        return fail(vqcode::readfailed);
      }
      p_.blk.bytes = block;
      p_.blk.length = len;
      break;
    }
    default: readpayload(payload); break;
  }
  delete[] spare;
  return 0;
}
