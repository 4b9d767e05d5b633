// VQgrid and VQcolumn: a table of typed columns.
//
// A grid is what the extended grid requests carry and the working table of
// the batch, event-log and SQL functions. Cells are host order in memory and
// big-endian in the stream form. Column types and their data sizes:
//   0 undefined (any size; refused by most operations), 1 string (at most
//   1024, NUL-padded, a text of exactly data size bytes has no terminator),
//   2 integer (1, 2 or 4), 3 float (4 or 8), 4 time (4: int32 VQ time,
//   8: double UTC seconds), 5 integer (4).
//
// Results: -280 allocation failed, -281 an index out of range (a negative
// index or count included), -282 the column has no type, -283 the column's
// data size is negative, -284 the type does not suit the operation, -285 a
// data size the type does not allow; -12100 to -12103 from the reader; the
// stream codes -15000, -15001 and -15017. Positive results are information:
// 1 a typed put defined the column, 2 the row count changed, 3 fewer rows
// than asked, 4 the column's data size is 0 (nothing copied).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

#include "classes/vqstatus.h"

class VQvariant;

// Longest column name the stream form carries (its length is one byte).
constexpr int32_t vqgridmaxname = 255;
// Longest string cell.
constexpr int32_t vqgridmaxstring = 1024;

class VQcolumn {
 public:
  VQcolumn() = default;
  VQcolumn(const VQcolumn&) = delete;
  VQcolumn& operator=(const VQcolumn&) = delete;
  virtual ~VQcolumn();

  VQstatus setname(const char* text);
  VQstatus setcolinfo(const char* name, int32_t type, int32_t size);
  void clear();
  VQstatus setmaxrows(int32_t n);
  VQstatus setnumrows(int32_t n);
  VQstatus putcell(int32_t row, const void* bytes);
  VQstatus putstring(int32_t row, const char* text, int32_t length);
  // buffer holds data size bytes, data size + 1 for a string column.
  VQstatus getcell(int32_t row, void* buffer, int32_t& status) const;
  // length 0: buffer holds data size + 1 bytes; otherwise length bytes, and a
  // cell at least that long comes back without terminator.
  VQstatus getstring(int32_t row, char* buffer, int32_t length, int32_t& status) const;
  char* cellptr(int32_t row);
  // Inline: a reader of many rows asks for every cell of every row.
  const char* cellptr(int32_t row) const {
    if (!defined() || dsize_ <= 0 || !rowinrange(row)) return nullptr;
    return cells_ + static_cast<size_t>(row) * static_cast<size_t>(dsize_);
  }
  VQstatus putcells(const void* bytes, int32_t count, int32_t first);
  VQstatus getcells(void* buffer, int32_t& count, int32_t first) const;
  // name holds vqgridmaxname + 1 bytes.
  VQstatus getcolinfo(char* name, int32_t& type, int32_t& size) const;
  VQstatus copy(const VQcolumn& source, int32_t first, int32_t count);
  int32_t headersize() const;
  // count rows from first in the stream form of the given version.
  VQstatus passivate(std::ostream& os, uint8_t version, int32_t first, int32_t count) const;
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;

  // Variant cells, equality.
  VQstatus putvariant(int32_t row, const VQvariant& v);
  VQstatus getvariant(int32_t row, VQvariant& v) const;
  bool equals(const VQcolumn& other) const;

  const char* name() const { return name_; }
  int32_t type() const { return dtype_; }
  int32_t size() const { return dsize_; }
  int32_t numrows() const { return numrows_; }
  int32_t maxrows() const { return maxrows_; }

 private:
  friend class VQgrid;
  bool defined() const { return dtype_ != 0; }
  bool rowinrange(int32_t row) const { return row >= 0 && row < numrows_; }
  VQstatus growto(int32_t rows, bool& grew);
  VQstatus putnumber(int32_t row, const VQvariant& v);

  char* name_ = nullptr;
  int32_t dtype_ = 0;
  int32_t dsize_ = 0;
  int32_t numrows_ = 0;
  int32_t maxrows_ = 0;
  char* cells_ = nullptr;
};

class VQgrid {
 public:
  explicit VQgrid(int32_t n = 0);
  VQgrid(const VQgrid&) = delete;
  virtual ~VQgrid();

  VQstatus setmaxcols(int32_t n);
  VQstatus setnumcols(int32_t n);
  VQstatus setnumrows(int32_t n);
  void clearrows();
  VQstatus setcolinfo(int32_t i, const char* name, int32_t type, int32_t size);
  VQstatus addcolumn(int32_t& index, const char* name, int32_t type, int32_t size);
  VQstatus setcolname(int32_t i, const char* name);
  const char* colname(int32_t i) const;
  int32_t colsize(int32_t i) const;
  int32_t coltype(int32_t i) const;
  // name holds vqgridmaxname + 1 bytes.
  VQstatus getcolinfo(int32_t i, char* name, int32_t& type, int32_t& size) const;

  VQstatus putcell(int32_t row, int32_t i, const void* bytes);
  VQstatus putint16(int32_t row, int32_t i, int16_t value);
  VQstatus putint(int32_t row, int32_t i, int32_t value);
  VQstatus putfloat(int32_t row, int32_t i, float value);
  VQstatus putdouble(int32_t row, int32_t i, double value);
  VQstatus putstring(int32_t row, int32_t i, const char* text, int32_t length);
  VQstatus getcell(int32_t row, int32_t i, void* buffer, int32_t& status) const;
  // The typed getters convert the cell by its size (integers sign-extended);
  // a cell the output cannot hold gives -285.
  VQstatus getint16(int32_t row, int32_t i, int16_t& value, int32_t& status) const;
  VQstatus getint(int32_t row, int32_t i, int32_t& value, int32_t& status) const;
  VQstatus getfloat(int32_t row, int32_t i, float& value, int32_t& status) const;
  VQstatus getstring(int32_t row, int32_t i, char* buffer, int32_t length, int32_t& status) const;
  char* cellptr(int32_t row, int32_t i);
  VQstatus putcells(int32_t i, const void* bytes, int32_t count, int32_t first);
  VQstatus getcells(int32_t i, void* buffer, int32_t& count, int32_t first) const;
  VQstatus reserverows(int32_t n);
  uint8_t setversion(uint8_t version);
  uint8_t version() const { return version_; }

  int64_t bytesperrow() const;
  uint32_t rowsfitting(uint32_t budget, uint32_t limit) const;
  int64_t streamsize(uint32_t budget) const;
  VQstatus passivate(std::ostream& os, uint32_t page, uint32_t budget) const;
  VQstatus activate(std::istream& is, uint8_t* version);
  bool haswildcards(int32_t i) const;
  void dump(std::ostream& os, int& depth) const;

  // Variant cells, copying and comparing.
  VQstatus putvariant(int32_t row, int32_t i, const VQvariant& v);
  VQstatus getvariant(int32_t row, int32_t i, VQvariant& v) const;
  bool equals(const VQgrid& other) const;
  VQstatus copyrows(const VQgrid& source, int32_t first, int32_t count, uint32_t budget);
  // A status, not a reference: -1 for the grid itself. Never chain it.
  VQstatus operator=(const VQgrid& source);
  VQstatus copycolinfo(const VQgrid& source);

  // Sorting.
  int32_t comparecell(int32_t a, int32_t b, int32_t column) const;
  int32_t comparerows(int32_t a, int32_t b) const;
  VQstatus swaprows(int32_t a, int32_t b);
  int32_t sortrows(bool descending);
  int32_t sortbycolumn(int32_t column, bool descending);
  int32_t sortbycolumns(int32_t count, const int32_t* columns, const bool* descending);

  int32_t numcols() const { return numcols_; }
  int32_t maxcols() const { return maxcols_; }
  int32_t numrows() const { return numrows_; }
  const VQcolumn* column(int32_t i) const { return i >= 0 && i < numcols_ ? &cols_[i] : nullptr; }

 private:
  VQstatus addupto(int32_t i);
  VQstatus afterput(int32_t i, VQstatus r);
  VQstatus typedput(int32_t row, int32_t i, const void* bytes, int32_t type, int32_t size, bool suits);
  VQstatus numbercell(int32_t row, int32_t i, bool (*typeok)(int32_t), char* cell, int32_t& size,
                      int32_t& status) const;

  int32_t numcols_ = 0;
  int32_t maxcols_ = 0;
  int32_t numrows_ = 0;
  VQcolumn* cols_ = nullptr;
  uint8_t version_ = 1;
};

// The column a grid defines for a variant put into an undefined column
// (type 0 and size 0 for variants no column holds).
void variantcolumntype(int32_t varianttype, int32_t& type, int32_t& size);

// Shell sort over n items: compare(a, b) orders item a against b, swap(a, b)
// exchanges them and returns 0 or a failure, which ends the sort and is
// returned. Otherwise the number of swaps.
int32_t vqshellsort(int32_t n, int32_t (*compare)(void* context, int32_t a, int32_t b),
                    int32_t (*swap)(void* context, int32_t a, int32_t b), void* context);
