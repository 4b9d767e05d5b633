#include "classes/vqvariant.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "classes/vqdump.h"
#include "classes/vqstream.h"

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
  if (!rangeof(type, r)) return 0;
  if (d < r.lo) return -10005;
  if (!(d <= r.hi)) return -10006;
  return 0;
}

// The double as the type's integer, held within the type's range, for the
// writer: a variant whose range test failed keeps a double of another type.
int64_t clamped(int32_t type, double d) {
  Range r;
  if (!rangeof(type, r) || std::isnan(d)) return 0;
  if (d < r.lo) d = r.lo;
  if (d > r.hi) d = r.hi;
  return static_cast<int64_t>(d);
}

}  // namespace

VQvariant::VQvariant(const VQstring& v) : _type(string), _object(new (std::nothrow) VQstring(v)) {
  if (_object == nullptr) _type = null;
}
VQvariant::VQvariant(const VQblob& v) : _type(blob), _object(new (std::nothrow) VQblob(v)) {
  if (_object == nullptr) _type = null;
}
VQvariant::VQvariant(const VQtimestamp& v) : _type(time), _object(new (std::nothrow) VQtimestamp(v)) {
  if (_object == nullptr) _type = null;
}
VQvariant::VQvariant(const VQquery& v) : _type(query), _object(new (std::nothrow) VQquery(v)) {
  if (_object == nullptr) _type = null;
}

VQvariant::VQvariant(const VQvariant& other) : VQvariant() { *this = other; }

VQvariant& VQvariant::operator=(const VQvariant& other) {
  if (&other == this) return *this;
  clear();
  void* copy = nullptr;
  switch (other._type) {
    case time: copy = new (std::nothrow) VQtimestamp(*static_cast<const VQtimestamp*>(other._object)); break;
    case string: copy = new (std::nothrow) VQstring(*static_cast<const VQstring*>(other._object)); break;
    case blob: copy = new (std::nothrow) VQblob(*static_cast<const VQblob*>(other._object)); break;
    case query: copy = new (std::nothrow) VQquery(*static_cast<const VQquery*>(other._object)); break;
    default: break;
  }
  bool owns = other._type == time || other._type == string || other._type == blob || other._type == query;
  if (owns && copy == nullptr) {
    _type = null;
    return *this;
  }
  _type = other._type;
  _number = other._number;
  _object = copy;
  return *this;
}

void VQvariant::clear() {
  if (_object == nullptr) return;
  switch (_type) {
    case time: delete static_cast<VQtimestamp*>(_object); break;
    case string: delete static_cast<VQstring*>(_object); break;
    case blob: delete static_cast<VQblob*>(_object); break;
    case query: delete static_cast<VQquery*>(_object); break;
    default: break;
  }
  _object = nullptr;
  _number = 0.0;
}

VQstatus VQvariant::setnumber(double value, int32_t type) {
  if ((type >= time && type <= blob) || type >= query || type < 0) return -15017;
  clear();
  _type = type;
  if (type == null) return -15017;
  VQstatus r = rangetest(type, value);
  if (r != 0) return r;
  _number = value;
  return 0;
}

template <class T>
VQstatus VQvariant::setobject(int32_t type, const T& v, bool changetype) {
  if (_type == type) {
    *static_cast<T*>(_object) = v;
    return 0;
  }
  if (!changetype) return -15017;
  T* copy = new (std::nothrow) T(v);
  if (copy == nullptr) return -10001;
  clear();
  _type = type;
  _object = copy;
  return 0;
}

VQstatus VQvariant::setstring(const VQstring& v, bool changetype) { return setobject(string, v, changetype); }
VQstatus VQvariant::setblob(const VQblob& v, bool changetype) { return setobject(blob, v, changetype); }
VQstatus VQvariant::settime(const VQtimestamp& v, bool changetype) { return setobject(time, v, changetype); }
VQstatus VQvariant::setquery(const VQquery& v, bool changetype) { return setobject(query, v, changetype); }

VQstatus VQvariant::setstatus(int32_t v, bool changetype) {
  if (_type != status) {
    if (!changetype) return -15017;
    clear();
    _type = status;
  }
  _number = v;
  return 0;
}

VQstatus VQvariant::gettarget(int32_t target, double& v) const {
  if (!isnumeric()) return -15017;
  VQstatus r = rangetest(target, _number);
  if (r != 0) return r;
  v = _number;
  return 0;
}

namespace {

// A numeric variant's double within the target type's range, truncated
// toward zero into the output (a float is converted).
template <class T>
VQstatus getnumber(const VQvariant& v, VQstatus (VQvariant::*get)(int32_t, double&) const, int32_t target,
                   T& out) {
  double d;
  VQstatus r = (v.*get)(target, d);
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
VQstatus VQvariant::getdouble(double& v) const { return gettarget(float64, v); }

VQstatus VQvariant::getstring(VQstring& v) const {
  if (_type != string) return -15017;
  v = *static_cast<const VQstring*>(_object);
  return 0;
}
VQstatus VQvariant::getblob(VQblob& v) const {
  if (_type != blob) return -15017;
  v = *static_cast<const VQblob*>(_object);
  return 0;
}
VQstatus VQvariant::gettime(VQtimestamp& v) const {
  if (_type != time) return -15017;
  v = *static_cast<const VQtimestamp*>(_object);
  return 0;
}
VQstatus VQvariant::getquery(VQquery& v) const {
  if (_type != query) return -15017;
  v = *static_cast<const VQquery*>(_object);
  return 0;
}
VQstatus VQvariant::getstatus(int32_t& v) const {
  if (_type != status) return -15017;
  v = static_cast<int32_t>(clamped(status, _number));
  return 0;
}

VQstatus VQvariant::valuetype(int32_t& v) const {
  static const int32_t codes[12] = {2, 3, 5, 6, 7, 8, 12, 13, 104, 105, 102};
  if (_type < uint8 || _type > blob) return -15017;
  v = codes[_type - 1];
  return 0;
}

int VQvariant::order(const VQvariant& o) const {
  if (isnumeric() && o.isnumeric()) {
    if (_number < o._number) return -1;
    if (_number > o._number) return 1;
    return _number == o._number ? 0 : 2;
  }
  if (_type == time && o._type == time) {
    const VQtimestamp& a = *static_cast<const VQtimestamp*>(_object);
    const VQtimestamp& b = *static_cast<const VQtimestamp*>(o._object);
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
  }
  if (_type == string && o._type == string) {
    int c = vqstricmp(static_cast<const VQstring*>(_object)->c_str(), static_cast<const VQstring*>(o._object)->c_str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return 2;
}

bool VQvariant::operator<(const VQvariant& o) const { return order(o) == -1; }
bool VQvariant::operator<=(const VQvariant& o) const {
  int c = order(o);
  return c == -1 || c == 0;
}
bool VQvariant::operator>=(const VQvariant& o) const {
  int c = order(o);
  return c == 1 || c == 0;
}
bool VQvariant::operator>(const VQvariant& o) const { return order(o) == 1; }

bool VQvariant::operator==(const VQvariant& o) const {
  if (_type == string && o._type == string) {
    return vqwildcardmatchexact(static_cast<const VQstring*>(_object)->c_str(),
                                static_cast<const VQstring*>(o._object)->c_str());
  }
  return order(o) == 0;
}

bool VQvariant::operator!=(const VQvariant& o) const {
  bool compares = (isnumeric() && o.isnumeric()) || (_type == time && o._type == time) ||
                  (_type == string && o._type == string);
  return compares && !(*this == o);
}

VQstatus VQvariant::passivate(std::ostream& os) const {
  vqputuint8(os, static_cast<uint8_t>(_type));
  switch (_type) {
    case uint8:
    case int8: vqputuint8(os, static_cast<uint8_t>(clamped(_type, _number))); break;
    case uint16:
    case int16: vqputuint16(os, static_cast<uint16_t>(clamped(_type, _number))); break;
    case uint32: vqputuint32(os, static_cast<uint32_t>(clamped(_type, _number))); break;
    case int32:
    case status: vqputint32(os, static_cast<int32_t>(clamped(_type, _number))); break;
    case float32: {
      // A double beyond the float's range (setnumber keeps it) goes as the
      // nearest float rather than an undefined conversion.
      double d = _number;
      if (d > FLT_MAX) d = FLT_MAX;
      if (d < -FLT_MAX) d = -FLT_MAX;
      float f = static_cast<float>(d);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      vqputuint32(os, u);
      break;
    }
    case float64: vqputdouble(os, _number); break;
    case time: return static_cast<const VQtimestamp*>(_object)->passivate(os);
    case string:
    case blob: return static_cast<const VQstring*>(_object)->passivate(os);
    case query: return static_cast<const VQquery*>(_object)->passivate(os);
    default: break;
  }
  return os ? 0 : -15001;
}

VQstatus VQvariant::activate(std::istream& is) {
  uint8_t type = 0;
  if (!vqgetuint8(is, type)) return -15000;
  return activatebody(is, type);
}

VQstatus VQvariant::activatebody(std::istream& is, uint8_t type) {
  clear();
  _type = type;
  _number = 0.0;
  uint8_t b = 0;
  uint16_t h = 0;
  uint32_t w = 0;
  switch (type) {
    case uint8:
      if (vqgetuint8(is, b)) _number = b;
      break;
    case int8:
      if (vqgetuint8(is, b)) _number = static_cast<int8_t>(b);
      break;
    case uint16:
      if (vqgetuint16(is, h)) _number = h;
      break;
    case int16:
      if (vqgetuint16(is, h)) _number = static_cast<int16_t>(h);
      break;
    case uint32:
      if (vqgetuint32(is, w)) _number = w;
      break;
    case int32:
    case status:
      if (vqgetuint32(is, w)) _number = static_cast<int32_t>(w);
      break;
    case float32:
      if (vqgetuint32(is, w)) {
        float f;
        std::memcpy(&f, &w, 4);
        _number = f;
      }
      break;
    case float64: {
      double d;
      if (vqgetdouble(is, d)) _number = d;
      break;
    }
    case time:
    case string:
    case blob:
    case query: {
      VQstatus r = -10001;
      if (type == time) {
        auto* t = new (std::nothrow) VQtimestamp();
        _object = t;
        if (t != nullptr) r = t->activate(is);
      } else if (type == query) {
        auto* q = new (std::nothrow) VQquery();
        _object = q;
        if (q != nullptr) r = q->activate(is);
      } else {
        VQstring* s = type == string ? new (std::nothrow) VQstring() : new (std::nothrow) VQblob();
        _object = s;
        if (s != nullptr) r = s->activate(is);
      }
      if (_object == nullptr) _type = null;
      return r;
    }
    default:
      return 0;
  }
  return is ? 0 : -15000;
}

void VQvariant::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, "VQvariant", depth);
  vqdumpindent(os, depth);
  switch (_type) {
    case uint8: os << " uint8: " << clamped(_type, _number); break;
    case int8: os << " int8: " << clamped(_type, _number); break;
    case uint16: os << " uint16: " << clamped(_type, _number); break;
    case int16: os << " int16: " << clamped(_type, _number); break;
    case uint32: os << " uint32: " << clamped(_type, _number); break;
    case int32: os << " int32: " << clamped(_type, _number); break;
    case float32: os << " float: " << _number; break;
    case float64: os << " double: " << _number; break;
    case time: os << " VQtimestamp: " << static_cast<const VQtimestamp*>(_object)->totext().c_str(); break;
    case string: os << " VQstring: " << static_cast<const VQstring*>(_object)->c_str(); break;
    case blob: os << " VQblob: " << static_cast<const VQblob*>(_object)->length() << " bytes of data"; break;
    case status: os << VQstatus::text(static_cast<int32_t>(clamped(_type, _number))).c_str(); break;
    case query:
      os << " VQquery: \n";
      static_cast<const VQquery*>(_object)->dump(os, depth);
      vqdumpend(os, depth);
      return;
    default: os << " Null "; break;
  }
  os << "\n";
  vqdumpend(os, depth);
}

// ---------------------------------------------------------------------------
// VQquery

VQquery::VQquery(const VQvariant& v, int32_t op) : _operator(op) {
  if (v.type() != VQvariant::query) _variant = v;
}

VQstatus VQquery::set(const VQvariant& v, int32_t op) {
  _operator = op;
  if (v.type() == VQvariant::query) return -10008;
  _variant = v;
  return 0;
}

VQstatus VQquery::evaluate(const VQvariant& value, bool& result) const {
  if (value.type() != _variant.type() || value.type() == VQvariant::query) return -10008;
  switch (_operator) {
    case LessThan: result = value < _variant; break;
    case Equal: result = value == _variant; break;
    case GreaterThanOrEqual: result = value >= _variant; break;
    case GreaterThan: result = value > _variant; break;
    case NotEqual: result = value != _variant; break;
    default: result = value <= _variant; break;
  }
  return 0;
}

VQstatus VQquery::passivate(std::ostream& os) const {
  // The operator travels as one byte: one that does not fit is sent as the
  // operator it acts as.
  uint8_t op = _operator >= LessThan && _operator <= NotEqual ? static_cast<uint8_t>(_operator) : 1;
  vqputuint8(os, op);
  if (!os) return -15001;
  return _variant.passivate(os);
}

VQstatus VQquery::activate(std::istream& is) {
  uint8_t op = 0, type = 0;
  if (!vqgetuint8(is, op)) return -15000;
  _operator = op;
  if (!vqgetuint8(is, type)) return -15000;
  if (type == VQvariant::query) {
    _variant = VQvariant();
    return -15017;
  }
  return _variant.activatebody(is, type);
}

void VQquery::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, "VQquery", depth);
  vqdumpindent(os, depth);
  os << (_operator >= LessThan && _operator <= NotEqual ? vqqueryoperators[_operator] : vqqueryoperators[1]) << "\n";
  _variant.dump(os, depth);
  vqdumpend(os, depth);
}
