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
    null = 0,
    uint8 = 1,
    int8 = 2,
    uint16 = 3,
    int16 = 4,
    uint32 = 5,
    int32 = 6,
    float32 = 7,
    float64 = 8,
    time = 9,
    string = 10,
    blob = 11,
    status = 12,
    query = 13,
  };

  VQvariant() = default;
  VQvariant(uint8_t v) : type_(uint8), number_(v) {}
  VQvariant(int8_t v) : type_(int8), number_(v) {}
  VQvariant(uint16_t v) : type_(uint16), number_(v) {}
  VQvariant(int16_t v) : type_(int16), number_(v) {}
  VQvariant(uint32_t v) : type_(uint32), number_(v) {}
  VQvariant(int32_t v) : type_(int32), number_(v) {}
  VQvariant(float v) : type_(float32), number_(v) {}
  VQvariant(double v) : type_(float64), number_(v) {}
  VQvariant(const VQstring& v);
  VQvariant(const VQblob& v);
  VQvariant(const VQtimestamp& v);
  VQvariant(VQstatus v) : type_(status), number_(v.code()) {}
  VQvariant(const VQquery& v);
  VQvariant(const VQvariant& other);
  VQvariant& operator=(const VQvariant& other);
  ~VQvariant() { clear(); }

  int32_t type() const { return type_; }
  bool isnumeric() const { return (type_ >= uint8 && type_ <= float64) || type_ == status; }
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

  int32_t type_ = null;
  double number_ = 0.0;
  void* object_ = nullptr;
};

// The operators of a query; any other value acts as LessThanOrEqual.
enum VQqueryoperator : int32_t {
  LessThan = 0,
  LessThanOrEqual = 1,
  Equal = 2,
  GreaterThanOrEqual = 3,
  GreaterThan = 4,
  NotEqual = 5,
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
    operator_ = op;
    return 0;
  }
  void get(VQvariant& v, int32_t& op) const {
    v = variant_;
    op = operator_;
  }
  VQstatus evaluate(const VQvariant& value, bool& result) const;

  VQstatus passivate(std::ostream& os) const;
  // A query's variant is never a query: a variant of type 13 is refused with
  // -15017, which also bounds how deep a stream can nest.
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;

 private:
  VQvariant variant_;
  int32_t operator_ = Equal;
};
