// The grid's cells as variants, copying and comparing grids, and sorting
// rows by their cells.
#include <algorithm>
#include <cstring>

#include "classes/vqcodes.h"
#include "classes/vqgrid.h"
#include "classes/vqvariant.h"

namespace {

// The widest cell a row swap moves.
constexpr int32_t kswapcell = 1024;

// Works by comparison, not subtraction, so distant integers cannot overflow. A NaN is neither
// below nor above anything and comes out as 0, equal.
template <class T>
int32_t relation(T a, T b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

}  // namespace

// Unsigned variants get the signed integer type of the same width, as columns have no unsigned
// type. A time gets the 8-byte UTC form rather than the 4-byte one, and a string the longest cell
// a column may have.
void variantcolumntype(int32_t varianttype, int32_t& type, int32_t& size) {
  type = 0;
  size = 0;
  switch (varianttype) {
    case VQvariant::uint8:
    case VQvariant::int8:
      type = 2;
      size = 1;
      break;
    case VQvariant::uint16:
    case VQvariant::int16:
      type = 2;
      size = 2;
      break;
    case VQvariant::uint32:
    case VQvariant::int32:
    case VQvariant::status:
      type = 2;
      size = 4;
      break;
    case VQvariant::float32:
      type = 3;
      size = 4;
      break;
    case VQvariant::float64:
      type = 3;
      size = 8;
      break;
    case VQvariant::time:
      type = 4;
      size = 8;
      break;
    case VQvariant::string:
      type = 1;
      size = vqgridmaxstring;
      break;
    default: break;
  }
}

// Stores a numeric or time variant into a cell of a suiting column; a getter
// that fails leaves 0 in the cell and its code is the result.
VQstatus VQcolumn::putnumber(int32_t row, const VQvariant& v) {
  // putvariant has already grown the column to this row and ruled out a data size of 0 or less, so
  // cell points at dsize_ writable bytes.
  char* cell = cellptr(row);
  int32_t t = v.type();
  VQstatus r = vqcode::gridbadtype;
  char bytes[8] = {0};
  bool integer = t >= VQvariant::uint8 && t <= VQvariant::int32;
  if (integer && dtype_ == 2 && dsize_ == 1) {
    int8_t x = 0;
    r = v.getint8(x);
    std::memcpy(bytes, &x, 1);
  } else if (integer && dtype_ == 2 && dsize_ == 2) {
    int16_t x = 0;
    r = v.getint16(x);
    std::memcpy(bytes, &x, 2);
  } else if ((integer && (dtype_ == 2 || dtype_ == 5) && dsize_ == 4) ||
             (t == VQvariant::status && dtype_ == 2 && dsize_ == 4)) {
    int32_t x = 0;
    r = t == VQvariant::status ? v.getstatus(x) : v.getint32(x);
    std::memcpy(bytes, &x, 4);
  } else if ((t == VQvariant::float32 || t == VQvariant::float64) && dtype_ == 3 && dsize_ == 4) {
    float x = 0;
    r = v.getfloat(x);
    std::memcpy(bytes, &x, 4);
  } else if ((t == VQvariant::float32 || t == VQvariant::float64) && dtype_ == 3 && dsize_ == 8) {
    double x = 0;
    r = v.getdouble(x);
    std::memcpy(bytes, &x, 8);
  } else if (t == VQvariant::time && dtype_ == 4 && (dsize_ == 4 || dsize_ == 8)) {
    // The 8-byte form has two steps that can fail, gettime and getutc. The 4-byte form takes its
    // code from gettime alone.
    VQtimestamp time;
    r = v.gettime(time);
    if (dsize_ == 4) {
      int32_t x = r == 0 ? time.getvqtime(nullptr, true) : 0;
      std::memcpy(bytes, &x, 4);
    } else {
      double x = 0.0;
      if (r == 0) r = time.getutc(x);
      if (r != 0) x = 0.0;
      std::memcpy(bytes, &x, 8);
    }
  } else {
    return vqcode::gridbadtype;
  }
  // A getter may have written something before it failed, so the buffer is wiped. The branches
  // above admit only data sizes 1, 2, 4 and 8, so the copy stays within bytes.
  if (r != 0) std::memset(bytes, 0, sizeof bytes);
  std::memcpy(cell, bytes, static_cast<size_t>(dsize_));
  return r;
}

// The column grows before the variant's type is checked. A put refused for its type can therefore
// still leave a longer column, which is why VQgrid::putvariant compares row counts even after a
// failure.
VQstatus VQcolumn::putvariant(int32_t row, const VQvariant& v) {
  if (!defined()) return vqcode::gridbadtype;
  if (dsize_ < 0) return vqcode::gridnosize;
  // INT32_MAX is refused because row + 1 would overflow.
  if (row < 0 || row == INT32_MAX) return vqcode::gridrange;
  bool grew = false;
  VQstatus g = growto(row + 1, grew);
  if (g != 0) return g;
  VQstatus done = grew ? 2 : 0;
  int32_t t = v.type();
  // These variants have no cell form. The put counts as done: the row exists and the cell is not
  // written.
  if (t == VQvariant::null || t == VQvariant::blob || t == VQvariant::query || t > VQvariant::query) return done;
  if (t == VQvariant::string) {
    if (dtype_ != 1) return vqcode::gridbadtype;
    VQstring text;
    VQstatus r = v.getstring(text);
    // A string that cannot be fetched leaves an empty cell, and the getter's code is returned
    // instead of putstring's.
    VQstatus p = r == 0 ? putstring(row, text.c_str(), static_cast<int32_t>(text.length())) : putstring(row, "", 0);
    if (r != 0) return r;
    // The informational results of putstring, 2 and 4, are replaced by done, which already tells
    // whether the row count changed. A string column of data size 0 thus accepts the put, while a
    // number is refused just below.
    return p == 0 || p == 2 || p == 4 ? done : p;
  }
  if (dsize_ == 0) return vqcode::gridbadtype;
  VQstatus r = putnumber(row, v);
  return r == 0 ? done : r;
}

VQstatus VQcolumn::getvariant(int32_t row, VQvariant& v) const {
  if (!defined()) return vqcode::gridbadtype;
  if (dsize_ <= 0) return vqcode::gridnosize;
  if (!rowinrange(row)) return vqcode::gridrange;
  const char* cell = cellptr(row);
  VQstatus r = 0;
  if (dtype_ == 1) {
    // A text that fills the cell has no terminator, so the length is searched only within dsize_
    // bytes.
    VQvariant s(VQstring(cell, static_cast<uint32_t>(strnlen(cell, static_cast<size_t>(dsize_)))));
    v = s;
    return v.type() == VQvariant::string ? VQstatus(0) : VQstatus(vqcode::newfailed);
  }
  // Integers come back as signed variants whatever was put in: a uint8 variant stored in a 1-byte
  // column returns as int8.
  if (dtype_ == 2 && dsize_ == 1) {
    r = v.setnumber(static_cast<int8_t>(cell[0]), VQvariant::int8);
  } else if (dtype_ == 2 && dsize_ == 2) {
    int16_t x;
    std::memcpy(&x, cell, 2);
    r = v.setnumber(x, VQvariant::int16);
  } else if ((dtype_ == 2 || dtype_ == 5) && dsize_ == 4) {
    int32_t x;
    std::memcpy(&x, cell, 4);
    r = v.setnumber(x, VQvariant::int32);
  } else if (dtype_ == 3 && dsize_ == 4) {
    float x;
    std::memcpy(&x, cell, 4);
    // A float cell holds any float pattern; the variant keeps it as it is.
    v = VQvariant(x);
  } else if (dtype_ == 3 && dsize_ == 8) {
    double x;
    std::memcpy(&x, cell, 8);
    r = v.setnumber(x, VQvariant::float64);
  } else if (dtype_ == 4 && (dsize_ == 4 || dsize_ == 8)) {
    VQtimestamp time;
    if (dsize_ == 4) {
      int32_t x;
      std::memcpy(&x, cell, 4);
      r = time.setvqtime(x, 0.0, true);
    } else {
      double x;
      std::memcpy(&x, cell, 8);
      r = time.setutcseconds(x);
    }
    if (r == 0) r = v.settime(time, true);
  } else {
    return vqcode::gridbadtype;
  }
  // A failed conversion leaves an empty variant rather than half a value. The early returns above
  // for a bad column, row or type leave v as the caller passed it.
  if (r != 0) v = VQvariant();
  return r;
}

// Column names take no part in the comparison; type, data size, row count and cells do.
bool VQcolumn::equals(const VQcolumn& other) const {
  if (&other == this) return true;
  if (dtype_ != other.dtype_ || dsize_ != other.dsize_ || numrows_ != other.numrows_) return false;
  if (numrows_ == 0 || dsize_ <= 0 || cells_ == nullptr || other.cells_ == nullptr) return true;
  size_t size = static_cast<size_t>(dsize_);
  if (dtype_ == 1) {
    // Strings are compared only up to their terminator, since bytes left behind it may differ
    // between equal texts.
    for (int32_t r = 0; r < numrows_; ++r) {
      if (std::strncmp(cellptr(r), other.cellptr(r), size) != 0) return false;
    }
    return true;
  }
  // Other types are compared bit by bit, so the floats 0.0 and -0.0 differ while two NaNs of the
  // same pattern are equal.
  return std::memcmp(cells_, other.cells_, static_cast<size_t>(numrows_) * size) == 0;
}

VQstatus VQgrid::putvariant(int32_t row, int32_t i, const VQvariant& v) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  if (!cols_[i].defined()) {
    int32_t type = 0, size = 0;
    variantcolumntype(v.type(), type, size);
    r = setcolinfo(i, nullptr, type, size);
    // Result 2 only reports a changed row count, so the put goes on.
    if (r != 0 && r != 2) return r;
  }
  r = cols_[i].putvariant(row, v);
  // The put may have lengthened this column alone. Setting the grid's row count from it keeps the
  // columns level: a put into row 9 of a 3-row grid makes it 10 rows. A failure here takes
  // precedence over the put's own result.
  if (cols_[i].numrows_ != numrows_) {
    VQstatus g = setnumrows(cols_[i].numrows_);
    if (g != 0) return g;
  }
  return r;
}

VQstatus VQgrid::getvariant(int32_t row, int32_t i, VQvariant& v) const {
  if (i < 0 || i >= numcols_) return vqcode::gridrange;
  return cols_[i].getvariant(row, v);
}

// Versions and column names are ignored, and row counts are compared column by column, so two
// grids without columns are equal.
bool VQgrid::equals(const VQgrid& other) const {
  if (&other == this) return true;
  if (numcols_ != other.numcols_) return false;
  for (int32_t i = 0; i < numcols_; ++i) {
    if (!cols_[i].equals(other.cols_[i])) return false;
  }
  return true;
}

VQstatus VQgrid::copycolinfo(const VQgrid& source) {
  // Clearing the columns below would destroy the source if it were this grid.
  if (&source == this) return vqcode::genericerror;
  VQstatus r = setnumcols(source.numcols_);
  if (r != 0) return r;
  VQstatus first = 0;
  for (int32_t i = 0; i < numcols_; ++i) {
    const VQcolumn& s = source.cols_[i];
    // Clearing drops the old rows, so the grid ends with the source's layout and no rows. A column
    // that fails does not stop the loop; the first nonzero result is returned.
    cols_[i].clear();
    r = cols_[i].setcolinfo(s.name_, s.dtype_, s.dsize_);
    if (r != 0 && first == 0) first = r;
  }
  numrows_ = 0;
  return first;
}

VQstatus VQgrid::copyrows(const VQgrid& source, int32_t first, int32_t count, uint32_t budget) {
  if (&source == this) return vqcode::genericerror;
  version_ = source.version_;
  VQstatus failure = copycolinfo(source);
  if (failure != 0) {
    numrows_ = 0;
    return failure;
  }
  // rowsfitting is asked of this grid, so the source's column layout must already be in place.
  uint32_t fit = rowsfitting(budget, static_cast<uint32_t>(std::max(0, source.numrows_)));
  // The minimum is taken in 64 bits because count is signed and fit unsigned. A count of 10 with
  // room for 4 rows copies 4, and a negative count copies none.
  int32_t n = static_cast<int32_t>(std::min<int64_t>(std::max(0, count), fit));
  for (int32_t i = 0; i < numcols_; ++i) {
    VQstatus r = cols_[i].copy(source.cols_[i], first, n);
    // Result 2 is expected here, as the columns start empty. After a real failure the remaining
    // columns are still copied and the first failure is returned.
    if (r != 0 && r != 2 && failure == 0) failure = r;
  }
  numrows_ = numcols_ > 0 ? cols_[0].numrows_ : 0;
  return failure;
}

// The largest count and budget mean that neither is intended to limit the copy.
VQstatus VQgrid::operator=(const VQgrid& source) { return copyrows(source, 0, INT32_MAX, 0xFFFFFFFFu); }

// Returns -1, 0 or 1. A column or row out of range also gives 0, so a sort sees such cells as
// equal and does not fail.
int32_t VQgrid::comparecell(int32_t a, int32_t b, int32_t column) const {
  if (column < 0 || column >= numcols_) return 0;
  const VQcolumn& c = cols_[column];
  const char* x = c.cellptr(a);
  const char* y = c.cellptr(b);
  if (x == nullptr || y == nullptr) return 0;
  switch (c.dtype_) {
    // strncmp may return any magnitude; relation reduces it to -1, 0 or 1, which comparekey can
    // negate without overflow.
    case 1: return relation(std::strncmp(x, y, static_cast<size_t>(c.dsize_)), 0);
    case 2:
    case 4:
    case 5:
      if (c.dsize_ == 2 && c.dtype_ == 2) {
        int16_t p, q;
        std::memcpy(&p, x, 2);
        std::memcpy(&q, y, 2);
        return relation(p, q);
      }
      if (c.dsize_ == 4) {
        int32_t p, q;
        std::memcpy(&p, x, 4);
        std::memcpy(&q, y, 4);
        return relation(p, q);
      }
      return 0;
    case 3:
      if (c.dsize_ == 4) {
        float p, q;
        std::memcpy(&p, x, 4);
        std::memcpy(&q, y, 4);
        return relation(p, q);
      }
      return 0;
    default: return 0;
  }
}

// The leftmost column that differs decides: rows (1, 7) and (1, 5) tie on the first column and
// give 1 from the second.
int32_t VQgrid::comparerows(int32_t a, int32_t b) const {
  for (int32_t i = 0; i < numcols_; ++i) {
    int32_t c = comparecell(a, b, i);
    if (c != 0) return c;
  }
  return 0;
}

VQstatus VQgrid::swaprows(int32_t a, int32_t b) {
  if (a < 0 || a >= numrows_ || b < 0 || b >= numrows_) return vqcode::gridrange;
  char temp[kswapcell];
  for (int32_t i = 0; i < numcols_; ++i) {
    VQcolumn& c = cols_[i];
    char* x = c.cellptr(a);
    char* y = c.cellptr(b);
    // Columns without data have nothing to exchange, and memcpy must not be given the same cell as
    // source and target.
    if (x == nullptr || y == nullptr || x == y) continue;
    size_t n = static_cast<size_t>(std::min(c.dsize_, kswapcell));
    std::memcpy(temp, x, n);
    std::memcpy(x, y, n);
    std::memcpy(y, temp, n);
  }
  return 0;
}

// With n = 10 the gaps are 5, 2 and 1; the last pass compares neighbours and completes the order.
// Keys 3, 1, 2 take two swaps. Equal items may change their relative order. After a failed swap
// the exchanges already made remain.
int32_t vqshellsort(int32_t n, int32_t (*compare)(void* context, int32_t a, int32_t b),
                    int32_t (*swap)(void* context, int32_t a, int32_t b), void* context) {
  int32_t swaps = 0;
  for (int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (int32_t i = gap; i < n; ++i) {
      for (int32_t j = i - gap; j >= 0; j -= gap) {
        if (compare(context, j, j + gap) > 0) {
          int32_t r = swap(context, j, j + gap);
          if (r != 0) return r;
          ++swaps;
        }
      }
    }
  }
  return swaps;
}

namespace {

// Lives on the stack of the sorting method and borrows its pointers, so it is valid only during
// that call.
struct Sortkey {
  VQgrid* grid;
  int32_t count;           // columns listed, or -1 for all columns in order
  const int32_t* columns;  // the listed columns
  const bool* descending;  // per listed column, or null
  bool alldescending;      // for all columns
};

int32_t comparekey(void* context, int32_t a, int32_t b) {
  const Sortkey& k = *static_cast<const Sortkey*>(context);
  if (k.count < 0) {
    int32_t c = k.grid->comparerows(a, b);
    return k.alldescending ? -c : c;
  }
  for (int32_t i = 0; i < k.count; ++i) {
    int32_t c = k.grid->comparecell(a, b, k.columns[i]);
    // Each listed column has its own direction, applied only once that column decides. An empty
    // list makes all rows equal and nothing moves.
    if (c != 0) return k.descending != nullptr && k.descending[i] ? -c : c;
  }
  return 0;
}

int32_t swapkey(void* context, int32_t a, int32_t b) {
  return static_cast<const Sortkey*>(context)->grid->swaprows(a, b);
}

}  // namespace

int32_t VQgrid::sortrows(bool descending) {
  Sortkey k{this, -1, nullptr, nullptr, descending};
  return vqshellsort(numrows_, comparekey, swapkey, &k);
}

int32_t VQgrid::sortbycolumn(int32_t column, bool descending) {
  // The single column and its flag are passed as lists of length one, so comparekey needs no
  // separate case.
  bool flag[1] = {descending};
  Sortkey k{this, 1, &column, flag, false};
  return vqshellsort(numrows_, comparekey, swapkey, &k);
}

int32_t VQgrid::sortbycolumns(int32_t count, const int32_t* columns, const bool* descending) {
  // A negative count must not reach Sortkey, where it would select all columns.
  if (count < 0 || (count > 0 && columns == nullptr)) return vqcode::gridrange;
  Sortkey k{this, count, columns, descending, false};
  return vqshellsort(numrows_, comparekey, swapkey, &k);
}
