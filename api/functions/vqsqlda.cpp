// The SQL descriptor areas (SQLDA) and the conversion of one value between
// the SQL data types and the caller's buffers.
//
// An SQLDA is memory the caller reads and writes directly: its header and
// 48-byte items keep the interface's layout (include/vqapi32.h). Its used
// count may exceed the items allocated (a describe of more columns, or a
// caller's own value), so every reader walks min(used, allocated) items.
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/functions/vqsql.h"
#include "api/functions/vqsqlinternal.h"
#include "api/functions/vqtm.h"
#include "classes/vqgrid.h"
#include "classes/vqstring.h"
#include "classes/vqtime.h"
#include "platform/apiturn.h"

namespace {

constexpr int32_t kMaxName = 31;

// Items an SQLDA can hold: its counts are 16 bits.
constexpr int32_t kMaxItems = 65535;

bool isspacechar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isdigitchar(char c) { return c >= '0' && c <= '9'; }

// A decimal integer at the start of the text (blanks, a sign, digits; 0
// when there are none), kept within int32: false when it had to be clamped.
bool readinteger(const char* s, int32_t& out) {
  while (isspacechar(*s)) ++s;
  const bool negative = *s == '-';
  if (*s == '+' || *s == '-') ++s;
  const int64_t limit = negative ? int64_t{2147483648} : int64_t{2147483647};
  int64_t v = 0;
  bool over = false;
  for (; isdigitchar(*s); ++s) {
    v = v * 10 + (*s - '0');
    if (v > limit) {
      over = true;
      v = limit;
    }
  }
  out = static_cast<int32_t>(negative ? -v : v);
  return !over;
}

// A decimal real at the start of the text (blanks, a sign, digits with at
// most one point, an exponent; 0 when there are none). Words such as "inf"
// or "nan" and hexadecimal forms are not numbers here. False when the value
// lies beyond a double (stored as infinity, or 0 when too small).
bool readreal(const char* s, double& out) {
  out = 0;
  while (isspacechar(*s)) ++s;
  const bool negative = *s == '-';
  if (*s == '+' || *s == '-') ++s;
  const char* number = s;
  bool digits = false;
  while (isdigitchar(*s)) ++s, digits = true;
  if (*s == '.') {
    ++s;
    while (isdigitchar(*s)) ++s, digits = true;
  }
  if (!digits) return true;
  const char* end = s;
  bool smallexponent = false;
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    smallexponent = *e == '-';
    if (*e == '+' || *e == '-') ++e;
    if (isdigitchar(*e)) {
      while (isdigitchar(*e)) ++e;
      end = e;
    } else {
      smallexponent = false;
    }
  }
  double v = 0;
  const auto r = std::from_chars(number, end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    v = smallexponent ? 0.0 : HUGE_VAL;
    out = negative ? -v : v;
    return smallexponent;
  }
  if (r.ec != std::errc()) return true;
  out = negative ? -v : v;
  return true;
}

// x truncated toward zero into int32; false when x is outside the int32
// range (clamped) or not a number (0).
bool truncated(double x, int32_t& d) {
  if (std::isnan(x)) {
    d = 0;
    return false;
  }
  if (x < -2147483648.0) {
    d = INT32_MIN;
    return false;
  }
  if (x > 2147483647.0) {
    d = INT32_MAX;
    return false;
  }
  d = static_cast<int32_t>(x);
  return true;
}

// A numeric source: the integer d and the real x. A real source's d is
// worked out only where it is used (dfromx), since x may lie beyond int32.
struct Number {
  int32_t d = 0;
  double x = 0;
  bool real = false;
};

// Reads a source of type 2 to 5. False for a size the type does not have.
bool readnumber(const void* src, int16_t size, int16_t type, Number& n) {
  const unsigned char* p = static_cast<const unsigned char*>(src);
  switch (type) {
    case 2:
    case 5:
      if (size == 1) {
        n.d = static_cast<int8_t>(p[0]);
      } else if (size == 2) {
        int16_t v;
        std::memcpy(&v, p, 2);
        n.d = v;
      } else if (size == 4) {
        std::memcpy(&n.d, p, 4);
      } else {
        return false;
      }
      n.x = n.d;
      return true;
    case 3:
      if (size == 4) {
        float v;
        std::memcpy(&v, p, 4);
        n.x = v;
      } else if (size == 8) {
        std::memcpy(&n.x, p, 8);
      } else {
        return false;
      }
      n.real = true;
      return true;
    case 4:
      if (size == 4) {
        std::memcpy(&n.d, p, 4);
        n.x = n.d;
        return true;
      }
      if (size == 8) {
        // UTC seconds, as a VQ time with its fraction.
        double utc;
        std::memcpy(&utc, p, 8);
        VQtimestamp t(utc);
        double fraction = 0;
        n.d = t.getvqtime(&fraction, true);
        n.x = n.d + fraction;
        return true;
      }
      return false;
    default: return false;
  }
}

// d of a number; for a real source x truncated, false when it was clamped.
bool dfromx(Number& n) { return n.real ? truncated(n.x, n.d) : true; }

int32_t tostring(void* dst, int16_t size, int16_t srctype, Number& n) {
  char text[400];
  std::to_chars_result r;
  if (srctype == 2 || srctype == 5) {
    r = std::to_chars(text, text + sizeof text, n.d);
  } else if (srctype == 3) {
    r = std::to_chars(text, text + sizeof text, n.x, std::chars_format::fixed, 3);
  } else {
    VQtimestamp t;
    VQstring formatted;
    if (t.setvqtime(n.d, n.x - n.d, true).code() != 0 || t.format(formatted, true).code() != 0) {
      return vqapicode::sqlbadconversion;
    }
    // A time that does not fit is not cut: nothing is copied.
    if (formatted.length() > static_cast<uint32_t>(size) - 1) return vqapicode::sqltruncated;
    return sqlputtext(dst, size, formatted.text(), formatted.length());
  }
  if (r.ec != std::errc()) return vqapicode::sqlbadconversion;
  return sqlputtext(dst, size, text, static_cast<size_t>(r.ptr - text));
}

int32_t tointeger(void* dst, int16_t size, int32_t d, bool fit) {
  int32_t result = fit ? 0 : vqapicode::sqltruncated;
  if (size == 1) {
    if (d < -128 || d > 127) result = vqapicode::sqltruncated;
    const int8_t v = static_cast<int8_t>(static_cast<uint32_t>(d) & 0xFF);
    std::memcpy(dst, &v, 1);
  } else if (size == 2) {
    if (d < -32768 || d > 32767) result = vqapicode::sqltruncated;
    const int16_t v = static_cast<int16_t>(static_cast<uint32_t>(d) & 0xFFFF);
    std::memcpy(dst, &v, 2);
  } else {
    std::memcpy(dst, &d, 4);
  }
  return result;
}

int32_t toreal(void* dst, int16_t size, double x, bool fit) {
  int32_t result = fit ? 0 : vqapicode::sqltruncated;
  if (size == 8) {
    std::memcpy(dst, &x, 8);
    return result;
  }
  float v;
  if (std::fabs(x) > FLT_MAX) {
    const bool beyond = std::fabs(x) > 3.4028235e38;
    v = beyond ? HUGE_VALF : FLT_MAX;
    if (x < 0) v = -v;
    if (beyond) result = vqapicode::sqltruncated;
  } else {
    v = static_cast<float>(x);
  }
  std::memcpy(dst, &v, 4);
  return result;
}

bool destinationsize(int16_t type, int16_t size) {
  switch (type) {
    case 1: return size >= 1;
    case 2: return size == 1 || size == 2 || size == 4;
    case 3:
    case 4: return size == 4 || size == 8;
    case 5: return size == 4;
    default: return false;
  }
}

}  // namespace

VQ_EXPORT int32_t vqsql_da_convert(void* dst, int16_t dstsize, int16_t dsttype, const void* src, int16_t srcsize,
                                   int16_t srctype) {
  if (dst == nullptr || src == nullptr) return vqcode::badpointer;
  if (dsttype == srctype && dstsize == srcsize) {
    if (dsttype == 1) return sqlsametext(dst, dstsize, static_cast<const char*>(src));
    if (dsttype < 2 || dsttype > 5 || dstsize <= 0) return vqapicode::sqlbadconversion;
    std::memcpy(dst, src, static_cast<size_t>(dstsize));
    return 0;
  }
  if (!destinationsize(dsttype, dstsize)) return vqapicode::sqlbadconversion;

  if (srctype == 1) {
    if (srcsize < 0) return vqapicode::sqlbadconversion;
    // The source may fill its cell without a NUL: read a terminated copy.
    char text[32768];
    const size_t n = strnlen(static_cast<const char*>(src), static_cast<size_t>(srcsize));
    std::memcpy(text, src, n);
    text[n] = '\0';
    switch (dsttype) {
      case 1: return sqlputtext(dst, dstsize, text, n);
      case 2: {
        int32_t d = 0;
        const bool fit = readinteger(text, d);
        return tointeger(dst, dstsize, d, fit);
      }
      case 3: {
        double x = 0;
        const bool fit = readreal(text, x);
        return toreal(dst, dstsize, x, fit);
      }
      case 4: {
        VQtimestamp t;
        if (t.parse(VQstring(text), VQtimestamp(), true).code() != 0) return vqapicode::sqlbadconversion;
        double fraction = 0;
        const int32_t d = t.getvqtime(&fraction, true);
        if (dstsize == 4) {
          std::memcpy(dst, &d, 4);
        } else {
          const double x = d + fraction;
          std::memcpy(dst, &x, 8);
        }
        return 0;
      }
      default: {
        int32_t d = 0;
        if (vqtm_parsetime(text, 0, &d) != 0) return vqapicode::sqlbadconversion;
        std::memcpy(dst, &d, 4);
        return 0;
      }
    }
  }

  Number n;
  if (!readnumber(src, srcsize, srctype, n)) return vqapicode::sqlbadconversion;
  switch (dsttype) {
    case 1: return tostring(dst, dstsize, srctype, n);
    case 2: {
      const bool fit = dfromx(n);
      return tointeger(dst, dstsize, n.d, fit);
    }
    case 3: return toreal(dst, dstsize, n.real ? n.x : n.d, true);
    case 4: {
      if (dstsize == 8) {
        std::memcpy(dst, &n.x, 8);
        return 0;
      }
      const bool fit = dfromx(n);
      std::memcpy(dst, &n.d, 4);
      return fit ? 0 : vqapicode::sqltruncated;
    }
    default: {
      if (srctype == 4) return vqapicode::sqlbadconversion;
      const bool fit = dfromx(n);
      std::memcpy(dst, &n.d, 4);
      return fit ? 0 : vqapicode::sqltruncated;
    }
  }
}

VQ_EXPORT char* vqsql_del2string(int32_t seconds, char* text, int32_t len) {
  if (text == nullptr) return nullptr;
  const int64_t a = seconds < 0 ? -static_cast<int64_t>(seconds) : seconds;
  int32_t digits = 1;
  for (int64_t v = a; v >= 10; v /= 10) ++digits;
  // The fit test counts the digits of the seconds, not of the quotient.
  if (len <= 12 && digits + 1 >= len) return nullptr;
  long long value = a;
  char unit = 's';
  if (a % 86400 == 0) {
    value = a / 86400;
    unit = 'd';
  } else if (a % 3600 == 0) {
    value = a / 3600;
    unit = 'h';
  } else if (a % 60 == 0) {
    value = a / 60;
    unit = 'm';
  }
  std::snprintf(text, static_cast<size_t>(len), "%lld%c", value, unit);
  return text;
}

// ---- descriptor areas ----------------------------------------------------------

VQ_EXPORT SQLDA* vqsql_new_sqlda(int32_t n) {
  const uint32_t items = static_cast<uint32_t>(n) & 0xFFFFu;
  if (items == 0) return nullptr;
  const size_t bytes = 16 + 48 * static_cast<size_t>(items);
  SQLDA* da = static_cast<SQLDA*>(std::calloc(1, bytes));
  if (da == nullptr) return nullptr;
  std::memcpy(da->ident, "SQLDA10", 8);
  da->size = static_cast<int32_t>(bytes);
  da->allocated = static_cast<uint16_t>(items);
  da->used = 0;
  return da;
}

VQ_EXPORT void vqsql_free_sqlda(SQLDA* da) { std::free(da); }

namespace {

// Describes the grid's columns into the SQLDA's items (names when asked
// for): used becomes the number of columns; -261 when fewer items were
// allocated.
int32_t describe(const VQgrid& grid, SQLDA* da, bool names) {
  const int32_t columns = grid.numcols();
  da->used = static_cast<uint16_t>(columns < kMaxItems ? columns : kMaxItems);
  const int32_t n = columns < da->allocated ? columns : da->allocated;
  for (int32_t i = 0; i < n; ++i) {
    SQLVAR* item = sqldaitem(da, i);
    item->type = static_cast<int16_t>(grid.coltype(i));
    item->size = static_cast<int16_t>(grid.colsize(i));
    std::memset(item->name, 0, sizeof item->name);
    const char* name = names ? grid.colname(i) : nullptr;
    const size_t length = name != nullptr ? strnlen(name, kMaxName) : 0;
    if (length > 0) std::memcpy(item->name, name, length);
    item->namelength = static_cast<int16_t>(length);
  }
  return columns > da->allocated ? vqapicode::sqlbadindex : 0;
}

// Parameters described, for the functions that need them: -261 is what a
// described statement gives.
int32_t paramsdescribed(VQsqlstmt* stmt) { return vqsql_describe_params(stmt, nullptr); }

int32_t columninfo(const VQgrid& grid, int32_t index, char* name, uint32_t len, int32_t* type, int32_t* size,
                   bool names) {
  if (index < 0 || index >= grid.numcols()) return vqapicode::sqlbadindex;
  if (type != nullptr) *type = grid.coltype(index);
  if (size != nullptr) *size = grid.colsize(index);
  if (name == nullptr) return 0;
  const char* text = names && grid.colname(index) != nullptr ? grid.colname(index) : "";
  const size_t n = std::strlen(text);
  if (len == 0) return n > 0 ? vqapicode::sqltruncated : 0;
  const size_t room = static_cast<size_t>(len) - 1;
  const size_t copied = n < room ? n : room;
  std::memcpy(name, text, copied);
  name[copied] = '\0';
  return n > room ? vqapicode::sqltruncated : 0;
}

// Binds a buffer to item index of a statement's bound SQLDA, made on first
// use with one item per column of the grid.
int32_t bind(const VQgrid& grid, SQLDA*& bound, int32_t index, int16_t type, int16_t size, void* data) {
  if (index < 0 || index >= grid.numcols()) return vqapicode::sqlbadindex;
  if (bound == nullptr) {
    const int32_t n = grid.numcols() < kMaxItems ? grid.numcols() : kMaxItems;
    bound = vqsql_new_sqlda(n);
    if (bound == nullptr) return vqapicode::sqlnomemory;
    bound->used = bound->allocated;
  }
  if (index >= bound->allocated) return vqapicode::sqlbadhandle;
  SQLVAR* item = sqldaitem(bound, index);
  item->type = type;
  item->size = size;
  setsqldadata(item, data);
  return 0;
}

}  // namespace

VQ_EXPORT int32_t vqsql_describe_list(VQsqlstmt* stmt, SQLDA* da) {
  const vqplat::apiturn turn;
  if (da == nullptr) return vqcode::badpointer;
  da->used = 0;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr || s->laststatus < 0) return vqapicode::sqlbadhandle;
  if (s->result->numcols() == 0) return vqapicode::sqlnotselect;
  return describe(*s->result, da, true);
}

VQ_EXPORT int32_t vqsql_describe_params(VQsqlstmt* stmt, SQLDA* da) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  if ((s->flags & kParamsDescribed) == 0) {
    const int32_t r = sqlgridrequest(s, kTypeDescribeParams, s->params);
    if (r != 0) return r;
    s->flags |= kParamsDescribed;
  }
  if (da == nullptr) return vqapicode::sqlbadindex;
  return describe(*s->params, da, false);
}

VQ_EXPORT int32_t vqsql_get_list_info(VQsqlstmt* stmt, int32_t index, char* name, uint32_t len, int32_t* type,
                                      int32_t* size) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  return columninfo(*s->result, index, name, len, type, size, true);
}

VQ_EXPORT int32_t vqsql_get_param_info(VQsqlstmt* stmt, int32_t index, char* name, uint32_t len, int32_t* type,
                                       int32_t* size) {
  const vqplat::apiturn turn;
  const int32_t r = paramsdescribed(stmt);
  if (r != vqapicode::sqlbadindex) return r;
  return columninfo(*stmt->params, index, name, len, type, size, false);
}

VQ_EXPORT int32_t vqsql_bind_list(VQsqlstmt* stmt, int32_t index, int16_t type, int16_t size, void* data) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  return bind(*s->result, s->boundcolumns, index, type, size, data);
}

VQ_EXPORT int32_t vqsql_bind_param(VQsqlstmt* stmt, int32_t index, int16_t type, int16_t size, void* data) {
  const vqplat::apiturn turn;
  const int32_t r = paramsdescribed(stmt);
  if (r != vqapicode::sqlbadindex) return r;
  return bind(*stmt->params, stmt->boundparams, index, type, size, data);
}

VQ_EXPORT int32_t vqsql_sqlda2grid(SQLDA* da, VQgrid* grid) {
  const vqplat::apiturn turn;
  if (grid == nullptr) return vqcode::badpointer;
  grid->clearrows();
  if (da == nullptr) return 0;
  const int32_t n = sqldaitems(da);
  int32_t first = 0;
  auto note = [&first](int32_t r) {
    if (r < 0 && first == 0) first = r;
  };
  note(grid->setnumcols(n).code());
  if (first != 0) return first;
  for (int32_t i = 0; i < n; ++i) {
    SQLVAR* item = sqldaitem(da, i);
    // The caller may leave the name unterminated within its 32 bytes.
    char name[sizeof item->name + 1];
    std::memcpy(name, item->name, sizeof item->name);
    name[sizeof item->name] = '\0';
    const int32_t r = grid->setcolinfo(i, name, item->type, item->size).code();
    note(r);
    if (r < 0) continue;
    void* data = sqldadata(item);
    if (data != nullptr) note(grid->putcell(0, i, data).code());
  }
  return first;
}

VQ_EXPORT SQLDA* vqsql_grid2sqlda(VQgrid* grid) {
  const vqplat::apiturn turn;
  if (grid == nullptr || grid->numcols() == 0 || grid->numcols() > kMaxItems) return nullptr;
  SQLDA* da = vqsql_new_sqlda(grid->numcols());
  if (da == nullptr) return nullptr;
  da->used = da->allocated;
  for (int32_t i = 0; i < grid->numcols(); ++i) {
    SQLVAR* item = sqldaitem(da, i);
    item->type = static_cast<int16_t>(grid->coltype(i));
    item->size = static_cast<int16_t>(grid->colsize(i));
    setsqldadata(item, grid->cellptr(0, i));
  }
  return da;
}
