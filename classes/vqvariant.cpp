/*
 * A tagged value holds either a double or one owned heap object, and type_ decides how object_ is
 * cast, so the two have to change together. Setters test or copy their input, getters test the
 * stored double against the type asked for, and the relational operators share one ordering
 * routine. In a stream a value is its type byte followed by its payload. A query pairs such a
 * value with an operator and hands comparing, streaming and dumping back to it; a value may hold a
 * query, but a query's own value may not be one, which ends the recursion.
 */
#include "classes/vqvariant.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "classes/vqcodes.h"
#include "classes/vqdump.h"
#include "classes/vqstream.h"

// Indexed by the operator's number, so the order must follow VQqueryoperator: entry 4 is
// "GreaterThan".
const char* const vqqueryoperators[6] = {
    "LessThan", "LessThanOrEqual", "Equal", "GreaterThanOrEqual", "GreaterThan", "NotEqual",
};

namespace {

struct Range {
  double lo, hi;
};

// The range of a numeric type; false for types without one (double).
bool rangeof(int32_t type, Range& r) {
  switch (type) {
    case VQvariant::uint8: r = {0.0, 255.0}; return true;
    case VQvariant::int8: r = {-127.0, 127.0}; return true;
    case VQvariant::uint16: r = {0.0, 65535.0}; return true;
    case VQvariant::int16: r = {-32767.0, 32767.0}; return true;
    case VQvariant::uint32: r = {0.0, 4294967295.0}; return true;
    case VQvariant::int32:
    case VQvariant::status: r = {-2147483647.0, 2147483647.0}; return true;
    case VQvariant::float32: r = {-3.4028235e38, 3.4028235e38}; return true;
    default: return false;
  }
}

// -10005 below the type's range, -10006 above it (NaN included), else 0.
VQstatus rangetest(int32_t type, double d) {
  Range r;
  // A type without a range accepts whatever double it is given, infinities and NaN included.
  if (!rangeof(type, r)) return 0;
  if (d < r.lo) return vqcode::underrange;
  // The negated form matters: each comparison with NaN is false, so NaN slips past the lower test
  // and is caught here, where d > r.hi would let it through.
  if (!(d <= r.hi)) return vqcode::overrange;
  return 0;
}

// The values an integer type's width holds: the range tests above leave
// out the most negative of each signed width, which a constructor stores
// all the same.
bool widthof(int32_t type, Range& r) {
  switch (type) {
    case VQvariant::uint8: r = {0.0, 255.0}; return true;
    case VQvariant::int8: r = {-128.0, 127.0}; return true;
    case VQvariant::uint16: r = {0.0, 65535.0}; return true;
    case VQvariant::int16: r = {-32768.0, 32767.0}; return true;
    case VQvariant::uint32: r = {0.0, 4294967295.0}; return true;
    case VQvariant::int32:
    case VQvariant::status: r = {-2147483648.0, 2147483647.0}; return true;
    default: return false;
  }
}

// The double truncated to the type's integer, for the writer, the dump and
// the status: a value beyond the width (a variant whose range test failed
// keeps a double of another type) is held at the width's nearest end.
int64_t clamped(int32_t type, double d) {
  Range r;
  // NaN has to be caught before the cast, since neither clamp below would change it and converting
  // it to an integer is undefined.
  if (!widthof(type, r) || std::isnan(d)) return 0;
  if (d < r.lo) d = r.lo;
  if (d > r.hi) d = r.hi;
  // The cast drops the fraction toward zero: an int8 holding -3.7 gives -3, while a uint8 left
  // holding 70000 was cut to 255 above.
  return static_cast<int64_t>(d);
}

}  // namespace

// In these four constructors a failed allocation turns the variant null, so the tag does not
// promise an object that is not there.
VQvariant::VQvariant(const VQstring& v) : type_(string), object_(new (std::nothrow) VQstring(v)) {
  if (object_ == nullptr) type_ = null;
}
VQvariant::VQvariant(const VQblob& v) : type_(blob), object_(new (std::nothrow) VQblob(v)) {
  if (object_ == nullptr) type_ = null;
}
VQvariant::VQvariant(const VQtimestamp& v) : type_(time), object_(new (std::nothrow) VQtimestamp(v)) {
  if (object_ == nullptr) type_ = null;
}
VQvariant::VQvariant(const VQquery& v) : type_(query), object_(new (std::nothrow) VQquery(v)) {
  if (object_ == nullptr) type_ = null;
}

// Delegating to the default constructor first gives the assignment a null object_, so its clear()
// has nothing to release.
VQvariant::VQvariant(const VQvariant& other) : VQvariant() { *this = other; }

VQvariant& VQvariant::operator=(const VQvariant& other) {
  // Without this test clear() would delete the very object that is copied next.
  if (&other == this) return *this;
  clear();
  void* copy = nullptr;
  switch (other.type_) {
    case time: copy = new (std::nothrow) VQtimestamp(*static_cast<const VQtimestamp*>(other.object_)); break;
    case string: copy = new (std::nothrow) VQstring(*static_cast<const VQstring*>(other.object_)); break;
    case blob: copy = new (std::nothrow) VQblob(*static_cast<const VQblob*>(other.object_)); break;
    case query: copy = new (std::nothrow) VQquery(*static_cast<const VQquery*>(other.object_)); break;
    default: break;
  }
  // A null copy is normal for numbers and null but means a failed allocation for the four owning
  // types; this flag tells them apart. On failure the old value is already gone and the variant
  // ends up null.
  bool owns = other.type_ == time || other.type_ == string || other.type_ == blob || other.type_ == query;
  if (owns && copy == nullptr) {
    type_ = null;
    return *this;
  }
  type_ = other.type_;
  number_ = other.number_;
  object_ = copy;
  return *this;
}

// The cast back to the real class is needed for the destructor to run, so this must be called
// while type_ still describes object_, and the caller sets the new type afterwards. A variant
// without an object returns at once and keeps its number_.
void VQvariant::clear() {
  if (object_ == nullptr) return;
  switch (type_) {
    case time: delete static_cast<VQtimestamp*>(object_); break;
    case string: delete static_cast<VQstring*>(object_); break;
    case blob: delete static_cast<VQblob*>(object_); break;
    case query: delete static_cast<VQquery*>(object_); break;
    default: break;
  }
  object_ = nullptr;
  number_ = 0.0;
}

VQstatus VQvariant::setnumber(double value, int32_t type) {
  // Null, the numeric types and status pass; time, string, blob, query and out-of-range codes are
  // refused with the variant untouched.
  if ((type >= time && type <= blob) || type >= query || type < 0) return vqcode::typenotallowed;
  clear();
  type_ = type;
  // Asking for null does empty the variant, yet still reports typenotallowed.
  if (type == null) return vqcode::typenotallowed;
  VQstatus r = rangetest(type, value);
  // The type has changed by now but the number has not: setnumber(300, uint8) on a double of 7.0
  // returns overrange and leaves a uint8 of 7. Had the variant held a string, clear() would have
  // made it 0.
  if (r != 0) return r;
  number_ = value;
  return 0;
}

template <class T>
VQstatus VQvariant::setobject(int32_t type, const T& v, bool changetype) {
  // With the same type the value is assigned into the object already owned, so changetype plays no
  // part. The cast relies on the caller pairing T with its own type code, as the four wrappers
  // below do.
  if (type_ == type) {
    *static_cast<T*>(object_) = v;
    return 0;
  }
  if (!changetype) return vqcode::typenotallowed;
  // The copy is made before clear(), so a failed allocation leaves the old value in place.
  T* copy = new (std::nothrow) T(v);
  if (copy == nullptr) return vqcode::newfailed;
  clear();
  type_ = type;
  object_ = copy;
  return 0;
}

VQstatus VQvariant::setstring(const VQstring& v, bool changetype) { return setobject(string, v, changetype); }
VQstatus VQvariant::setblob(const VQblob& v, bool changetype) { return setobject(blob, v, changetype); }
VQstatus VQvariant::settime(const VQtimestamp& v, bool changetype) { return setobject(time, v, changetype); }
VQstatus VQvariant::setquery(const VQquery& v, bool changetype) { return setobject(query, v, changetype); }

// There is no range test here, so -2147483648 is stored as a status; getstatus returns it, while
// getint32 reports underrange for it.
VQstatus VQvariant::setstatus(int32_t v, bool changetype) {
  if (type_ != status) {
    if (!changetype) return vqcode::typenotallowed;
    clear();
    type_ = status;
  }
  number_ = v;
  return 0;
}

VQstatus VQvariant::gettarget(int32_t target, double& v) const {
  if (!isnumeric()) return vqcode::typenotallowed;
  // The test uses the type asked for, not the stored one: an int32 of 200 is overrange for getint8
  // but reads as 200 through getuint8. On failure v is left alone.
  VQstatus r = rangetest(target, number_);
  if (r != 0) return r;
  v = number_;
  return 0;
}

namespace {

// A numeric variant's double within the target type's range, truncated
// toward zero into the output (a float is converted).
template <class T>
VQstatus getnumber(const VQvariant& v, VQstatus (VQvariant::*get)(int32_t, double&) const, int32_t target, T& out) {
  double d;
  // The getter arrives as a member pointer because gettarget is private: the members below may
  // name it, this free function may not.
  VQstatus r = (v.*get)(target, d);
  // The range was tested before truncation, so for a uint8 3.9 gives 3, but 255.5 is overrange and
  // -0.5 is underrange.
  if (r == 0) out = static_cast<T>(d);
  return r;
}

}  // namespace

VQstatus VQvariant::getuint8(uint8_t& v) const { return getnumber(*this, &VQvariant::gettarget, uint8, v); }
VQstatus VQvariant::getint8(int8_t& v) const { return getnumber(*this, &VQvariant::gettarget, int8, v); }
VQstatus VQvariant::getuint16(uint16_t& v) const { return getnumber(*this, &VQvariant::gettarget, uint16, v); }
VQstatus VQvariant::getint16(int16_t& v) const { return getnumber(*this, &VQvariant::gettarget, int16, v); }
VQstatus VQvariant::getuint32(uint32_t& v) const { return getnumber(*this, &VQvariant::gettarget, uint32, v); }
VQstatus VQvariant::getint32(int32_t& v) const { return getnumber(*this, &VQvariant::gettarget, int32, v); }
VQstatus VQvariant::getfloat(float& v) const { return getnumber(*this, &VQvariant::gettarget, float32, v); }
// float64 has no range, so the one failure here is a variant that is not numeric.
VQstatus VQvariant::getdouble(double& v) const { return gettarget(float64, v); }

// The object getters want the exact type and convert nothing; they assign into the caller's
// object, and the variant keeps its own.
VQstatus VQvariant::getstring(VQstring& v) const {
  if (type_ != string) return vqcode::typenotallowed;
  v = *static_cast<const VQstring*>(object_);
  return 0;
}
VQstatus VQvariant::getblob(VQblob& v) const {
  if (type_ != blob) return vqcode::typenotallowed;
  v = *static_cast<const VQblob*>(object_);
  return 0;
}
VQstatus VQvariant::gettime(VQtimestamp& v) const {
  if (type_ != time) return vqcode::typenotallowed;
  v = *static_cast<const VQtimestamp*>(object_);
  return 0;
}
VQstatus VQvariant::getquery(VQquery& v) const {
  if (type_ != query) return vqcode::typenotallowed;
  v = *static_cast<const VQquery*>(object_);
  return 0;
}
// Only a status will do here, whereas getint32 reads a status as well as the other numeric types.
VQstatus VQvariant::getstatus(int32_t& v) const {
  if (type_ != status) return vqcode::typenotallowed;
  v = static_cast<int32_t>(clamped(status, number_));
  return 0;
}

VQstatus VQvariant::valuetype(int32_t& v) const {
  static const int32_t codes[12] = {2, 3, 5, 6, 7, 8, 12, 13, 104, 105, 102};
  if (type_ < uint8 || type_ > blob) return vqcode::typenotallowed;
  // Types start at 1 and the table at 0: uint8 (1) takes entry 0 and yields 2, blob (11) takes
  // entry 10 and yields 102. Null, status and query were refused above.
  v = codes[type_ - 1];
  return 0;
}

int VQvariant::order(const VQvariant& o) const {
  // Numeric kinds mix freely because they all hold a double: a uint8 of 5 equals a float64 of 5.0,
  // and a status takes part too.
  if (isnumeric() && o.isnumeric()) {
    if (number_ < o.number_) return -1;
    if (number_ > o.number_) return 1;
    // With NaN on either side all three comparisons fail, and the pair is reported as unordered.
    return number_ == o.number_ ? 0 : 2;
  }
  if (type_ == time && o.type_ == time) {
    const VQtimestamp& a = *static_cast<const VQtimestamp*>(object_);
    const VQtimestamp& b = *static_cast<const VQtimestamp*>(o.object_);
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
  }
  if (type_ == string && o.type_ == string) {
    int c = vqstricmp(static_cast<const VQstring*>(object_)->c_str(), static_cast<const VQstring*>(o.object_)->c_str());
    // The result is folded to -1, 0 or 1 because the operators test for these exact values and 2
    // is reserved for pairs without an order.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Blobs, queries, nulls and mixed kinds end here, so even two nulls do not compare equal.
  return 2;
}

bool VQvariant::operator<(const VQvariant& o) const { return order(o) == -1; }
bool VQvariant::operator<=(const VQvariant& o) const {
  int c = order(o);
  return c == -1 || c == 0;
}
bool VQvariant::operator>=(const VQvariant& o) const {
  int c = order(o);
  // Testing c >= 0 instead would let the unordered 2 count as true.
  return c == 1 || c == 0;
}
bool VQvariant::operator>(const VQvariant& o) const { return order(o) == 1; }

// Strings bypass order() here, so == and <= rest on different tests and need not agree for the
// same two texts.
bool VQvariant::operator==(const VQvariant& o) const {
  if (type_ == string && o.type_ == string) {
    return vqwildcardmatchexact(static_cast<const VQstring*>(object_)->c_str(),
                                static_cast<const VQstring*>(o.object_)->c_str());
  }
  return order(o) == 0;
}

bool VQvariant::operator!=(const VQvariant& o) const {
  // Pairs that do not compare would otherwise come out as unequal. A NaN pair is numeric and so
  // does compare: == is false and != is true.
  bool compares =
      (isnumeric() && o.isnumeric()) || (type_ == time && o.type_ == time) || (type_ == string && o.type_ == string);
  return compares && !(*this == o);
}

VQstatus VQvariant::passivate(std::ostream& os) const {
  // The type goes first because activate chooses the payload's layout by it. Null and unknown
  // types consist of this byte alone.
  vqputuint8(os, static_cast<uint8_t>(type_));
  switch (type_) {
    case uint8:
    // Signed values travel as their unsigned bit pattern: -1 is written as 255, and activatebody
    // casts it back.
    case int8: vqputuint8(os, static_cast<uint8_t>(clamped(type_, number_))); break;
    case uint16:
    case int16: vqputuint16(os, static_cast<uint16_t>(clamped(type_, number_))); break;
    case uint32: vqputuint32(os, static_cast<uint32_t>(clamped(type_, number_))); break;
    case int32:
    case status: vqputint32(os, static_cast<int32_t>(clamped(type_, number_))); break;
    case float32: {
      // A double beyond the float's range (setnumber keeps it) goes as the
      // nearest float rather than an undefined conversion.
      double d = number_;
      if (d > FLT_MAX) d = FLT_MAX;
      if (d < -FLT_MAX) d = -FLT_MAX;
      float f = static_cast<float>(d);
      uint32_t u;
      // The float's bits are copied, not its value converted, so activatebody can rebuild the same
      // float.
      std::memcpy(&u, &f, 4);
      vqputuint32(os, u);
      break;
    }
    case float64: vqputdouble(os, number_); break;
    case time: return static_cast<const VQtimestamp*>(object_)->passivate(os);
    case string:
    // One branch serves both because a VQblob converts to VQstring, as activatebody relies on.
    // Going through void* requires the string part to sit at the start of the blob.
    case blob: return static_cast<const VQstring*>(object_)->passivate(os);
    case query: return static_cast<const VQquery*>(object_)->passivate(os);
    default: break;
  }
  // A stream's failure state persists, so one test here covers the type byte and the payload.
  return os ? 0 : vqcode::writefailed;
}

VQstatus VQvariant::activate(std::istream& is) {
  uint8_t type = 0;
  if (!vqgetuint8(is, type)) return vqcode::readfailed;
  return activatebody(is, type);
}

// Kept apart from activate so that a query can read the type byte itself and refuse a nested query
// before any payload is read.
VQstatus VQvariant::activatebody(std::istream& is, uint8_t type) {
  clear();
  type_ = type;
  // clear() leaves the number of a variant without an object, so it is zeroed here; a payload that
  // cannot be read then leaves 0 and not the old number.
  number_ = 0.0;
  uint8_t b = 0;
  uint16_t h = 0;
  uint32_t w = 0;
  switch (type) {
    case uint8:
      if (vqgetuint8(is, b)) number_ = b;
      break;
    case int8:
      // The cast to int8_t restores the sign before widening: byte 255 becomes -1, not 255. The
      // int16 and int32 branches do the same.
      if (vqgetuint8(is, b)) number_ = static_cast<int8_t>(b);
      break;
    case uint16:
      if (vqgetuint16(is, h)) number_ = h;
      break;
    case int16:
      if (vqgetuint16(is, h)) number_ = static_cast<int16_t>(h);
      break;
    case uint32:
      if (vqgetuint32(is, w)) number_ = w;
      break;
    case int32:
    case status:
      if (vqgetuint32(is, w)) number_ = static_cast<int32_t>(w);
      break;
    case float32:
      if (vqgetuint32(is, w)) {
        float f;
        std::memcpy(&f, &w, 4);
        number_ = f;
      }
      break;
    case float64: {
      double d;
      if (vqgetdouble(is, d)) number_ = d;
      break;
    }
    case time:
    case string:
    case blob:
    case query: {
      // This result stands if the allocation below fails; otherwise the object's own activate
      // replaces it.
      VQstatus r = vqcode::newfailed;
      if (type == time) {
        auto* t = new (std::nothrow) VQtimestamp();
        // The object is owned before it is read, so after a failed read it is still released by
        // clear().
        object_ = t;
        if (t != nullptr) r = t->activate(is);
      } else if (type == query) {
        auto* q = new (std::nothrow) VQquery();
        object_ = q;
        if (q != nullptr) r = q->activate(is);
      } else {
        VQstring* s = type == string ? new (std::nothrow) VQstring() : new (std::nothrow) VQblob();
        object_ = s;
        if (s != nullptr) r = s->activate(is);
      }
      if (object_ == nullptr) type_ = null;
      return r;
    }
    default: return 0;
  }
  return is ? 0 : vqcode::readfailed;
}

void VQvariant::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, "VQvariant", depth);
  vqdumpindent(os, depth);
  switch (type_) {
    // clamped returns a 64-bit integer, so the 8-bit kinds print as numbers and not as characters.
    case uint8: os << " uint8: " << clamped(type_, number_); break;
    case int8: os << " int8: " << clamped(type_, number_); break;
    case uint16: os << " uint16: " << clamped(type_, number_); break;
    case int16: os << " int16: " << clamped(type_, number_); break;
    case uint32: os << " uint32: " << clamped(type_, number_); break;
    case int32: os << " int32: " << clamped(type_, number_); break;
    case float32: os << " float: " << number_; break;
    case float64: os << " double: " << number_; break;
    case time: os << " VQtimestamp: " << static_cast<const VQtimestamp*>(object_)->totext().c_str(); break;
    case string: os << " VQstring: " << static_cast<const VQstring*>(object_)->c_str(); break;
    case blob: os << " VQblob: " << static_cast<const VQblob*>(object_)->length() << " bytes of data"; break;
    case status: os << VQstatus::text(static_cast<int32_t>(clamped(type_, number_))).c_str(); break;
    case query:
      os << " VQquery: \n";
      static_cast<const VQquery*>(object_)->dump(os, depth);
      vqdumpend(os, depth);
      // A query writes lines of its own, so this branch closes its block here and skips the
      // newline that ends the one-line kinds.
      return;
    default: os << " Null "; break;
  }
  os << "\n";
  vqdumpend(os, depth);
}

// ---------------------------------------------------------------------------
// VQquery

VQquery::VQquery(const VQvariant& v, int32_t op) : operator_(op) {
  // A constructor cannot report a refusal, so a query passed in is dropped and the variant stays
  // null; set() returns unsupported instead.
  if (v.type() != VQvariant::query) variant_ = v;
}

VQstatus VQquery::set(const VQvariant& v, int32_t op) {
  // The operator is stored even when the variant is then refused, in which case the earlier
  // variant stays.
  operator_ = op;
  if (v.type() == VQvariant::query) return vqcode::unsupported;
  variant_ = v;
  return 0;
}

VQstatus VQquery::evaluate(const VQvariant& value, bool& result) const {
  // The types must be identical, stricter than the comparison itself: a uint8 of 5 against an
  // int32 of 5 is unsupported and leaves result untouched.
  if (value.type() != variant_.type() || value.type() == VQvariant::query) return vqcode::unsupported;
  // The tested value stands on the left: GreaterThan asks whether value > variant_, and for Equal
  // on strings the query's text is the pattern. Two blobs or two nulls return 0 with result false.
  switch (operator_) {
    case LessThan: result = value < variant_; break;
    case Equal: result = value == variant_; break;
    case GreaterThanOrEqual: result = value >= variant_; break;
    case GreaterThan: result = value > variant_; break;
    case NotEqual: result = value != variant_; break;
    default: result = value <= variant_; break;
  }
  return 0;
}

VQstatus VQquery::passivate(std::ostream& os) const {
  // The operator travels as one byte: one that does not fit is sent as the
  // operator it acts as.
  uint8_t op = operator_ >= LessThan && operator_ <= NotEqual ? static_cast<uint8_t>(operator_) : 1;
  vqputuint8(os, op);
  if (!os) return vqcode::writefailed;
  return variant_.passivate(os);
}

VQstatus VQquery::activate(std::istream& is) {
  uint8_t op = 0, type = 0;
  if (!vqgetuint8(is, op)) return vqcode::readfailed;
  // The byte is kept as read: a 9 stays 9, acts as LessThanOrEqual, and is written back as 1.
  operator_ = op;
  if (!vqgetuint8(is, type)) return vqcode::readfailed;
  // The refusal comes before the nested payload is read, so the stream is left just after the type
  // byte.
  if (type == VQvariant::query) {
    variant_ = VQvariant();
    return vqcode::typenotallowed;
  }
  return variant_.activatebody(is, type);
}

void VQquery::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, "VQquery", depth);
  vqdumpindent(os, depth);
  // The operator may hold any number, so it is checked before it indexes the table.
  os << (operator_ >= LessThan && operator_ <= NotEqual ? vqqueryoperators[operator_] : vqqueryoperators[1]) << "\n";
  variant_.dump(os, depth);
  vqdumpend(os, depth);
}
