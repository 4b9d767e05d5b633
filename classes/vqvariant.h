// VQvariant and VQquery: one value of fourteen kinds with guarded access,
// comparison and a stream form; a query is a variant with a comparison
// operator that values are tested against.
//
// Types: 0 null, 1 uint8, 2 int8, 3 uint16, 4 int16, 5 uint32, 6 int32,
// 7 float, 8 double (all held as a double), 9 time, 10 string, 11 blob (owned
// objects), 12 status (a double holding the code), 13 query (owned). A type
// byte above 13 read from a stream is kept without a value, and such a
// variant behaves as a null one everywhere else.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

#include "classes/vqstatus.h"
#include "classes/vqstring.h"
#include "classes/vqtime.h"

class VQquery;

class VQvariant {
 public:
  enum {
    null = 0, uint8 = 1, int8 = 2, uint16 = 3, int16 = 4, uint32 = 5, int32 = 6, float32 = 7, float64 = 8,
    time = 9, string = 10, blob = 11, status = 12, query = 13,
  };

  VQvariant() = default;
  VQvariant(uint8_t v) : _type(uint8), _number(v) {}
  VQvariant(int8_t v) : _type(int8), _number(v) {}
  VQvariant(uint16_t v) : _type(uint16), _number(v) {}
  VQvariant(int16_t v) : _type(int16), _number(v) {}
  VQvariant(uint32_t v) : _type(uint32), _number(v) {}
  VQvariant(int32_t v) : _type(int32), _number(v) {}
  VQvariant(float v) : _type(float32), _number(v) {}
  VQvariant(double v) : _type(float64), _number(v) {}
  VQvariant(const VQstring& v);
  VQvariant(const VQblob& v);
  VQvariant(const VQtimestamp& v);
  VQvariant(VQstatus v) : _type(status), _number(v.code()) {}
  VQvariant(const VQquery& v);
  VQvariant(const VQvariant& other);
  VQvariant& operator=(const VQvariant& other);
  ~VQvariant() { clear(); }

  int32_t type() const { return _type; }
  bool isnumeric() const { return (_type >= uint8 && _type <= float64) || _type == status; }
  // Releases an owned object; the type is kept.
  void clear();

  VQstatus setnumber(double value, int32_t type);
  VQstatus setstring(const VQstring& v, bool changetype);
  VQstatus setblob(const VQblob& v, bool changetype);
  VQstatus settime(const VQtimestamp& v, bool changetype);
  VQstatus setquery(const VQquery& v, bool changetype);
  VQstatus setstatus(int32_t v, bool changetype);

  VQstatus getuint8(uint8_t& v) const;
  VQstatus getint8(int8_t& v) const;
  VQstatus getuint16(uint16_t& v) const;
  VQstatus getint16(int16_t& v) const;
  VQstatus getuint32(uint32_t& v) const;
  VQstatus getint32(int32_t& v) const;
  VQstatus getfloat(float& v) const;
  VQstatus getdouble(double& v) const;
  VQstatus getstring(VQstring& v) const;
  VQstatus getblob(VQblob& v) const;
  VQstatus gettime(VQtimestamp& v) const;
  VQstatus getquery(VQquery& v) const;
  VQstatus getstatus(int32_t& v) const;
  VQstatus valuetype(int32_t& v) const;

  bool operator<(const VQvariant& o) const;
  bool operator<=(const VQvariant& o) const;
  // Strings: this variant's text matches the other's as a case-sensitive
  // wildcard pattern, so a == b and b == a may differ.
  bool operator==(const VQvariant& o) const;
  bool operator>=(const VQvariant& o) const;
  bool operator>(const VQvariant& o) const;
  // The negation of == for pairings that compare; false for the others.
  bool operator!=(const VQvariant& o) const;

  VQstatus passivate(std::ostream& os) const;
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;

 private:
  friend class VQquery;
  // Reads the payload of a variant of the given type byte.
  VQstatus activatebody(std::istream& is, uint8_t type);
  VQstatus gettarget(int32_t target, double& v) const;
  template <class T>
  VQstatus setobject(int32_t type, const T& v, bool changetype);
  // -1, 0 or 1 for pairings that order; 2 for the others.
  int order(const VQvariant& o) const;

  int32_t _type = null;
  double _number = 0.0;
  void* _object = nullptr;
};

// The operators of a query; any other value acts as LessThanOrEqual.
enum VQqueryoperator : int32_t {
  LessThan = 0, LessThanOrEqual = 1, Equal = 2, GreaterThanOrEqual = 3, GreaterThan = 4, NotEqual = 5,
};
extern const char* const vqqueryoperators[6];

class VQquery {
 public:
  VQquery() = default;
  VQquery(const VQvariant& v, int32_t op);
  VQquery(const VQquery& other) = default;
  VQquery& operator=(const VQquery& other) = default;

  VQstatus set(const VQvariant& v, int32_t op);
  VQstatus setoperator(int32_t op) {
    _operator = op;
    return 0;
  }
  void get(VQvariant& v, int32_t& op) const {
    v = _variant;
    op = _operator;
  }
  VQstatus evaluate(const VQvariant& value, bool& result) const;

  VQstatus passivate(std::ostream& os) const;
  // A query's variant is never a query: a variant of type 13 is refused with
  // -15017, which also bounds how deep a stream can nest.
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;

 private:
  VQvariant _variant;
  int32_t _operator = Equal;
};
