#include "classes/vqgrid.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "classes/vqbytes.h"
#include "classes/vqdump.h"
#include "classes/vqstream.h"
#include "classes/vqtime.h"

namespace {

const char kgridheader[] = "VQgrid [@(#)vqgrid\t1.20]";
const char kcolumnheader[] = "VQcolumn [@(#)vqgrid\t1.20]";

// Version-0 grids carry at most this many bytes of a string cell.
constexpr int32_t kversion0string = 256;
// A column's stream header without its name: length byte, type, size, rows.
constexpr int32_t kcolumnheader0 = 13;
// The grid's stream header: version byte and column count.
constexpr int32_t kgridhead = 5;
// Bytes converted at a time between cells and the stream.
constexpr size_t kchunk = 8192;

bool sizeallowed(int32_t type, int32_t size) {
  switch (type) {
    case 0: return true;
    case 1: return size <= vqgridmaxstring;
    case 2: return size == 1 || size == 2 || size == 4;
    case 3:
    case 4: return size == 4 || size == 8;
    case 5: return size == 4;
    default: return false;
  }
}

// Types and sizes the stream form carries.
bool streamable(int32_t type, int32_t size) {
  if (type == 1) return size >= 0 && size <= vqgridmaxstring;
  return type != 0 && sizeallowed(type, size);
}

int32_t namelength(const char* name) {
  if (name == nullptr) return 0;
  return static_cast<int32_t>(strnlen(name, vqgridmaxname));
}

// Swaps n cells of the given width between host order and big-endian.
void swapcells(char* p, size_t n, int32_t width) {
  if (width == 2) {
    for (size_t i = 0; i < n; ++i, p += 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      vqputbe16(p, v);
    }
  } else if (width == 4) {
    for (size_t i = 0; i < n; ++i, p += 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      vqputbe32(p, v);
    }
  } else if (width == 8) {
    for (size_t i = 0; i < n; ++i, p += 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      vqputbe64(p, v);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// VQcolumn

VQcolumn::~VQcolumn() {
  std::free(_name);
  std::free(_cells);
}

bool VQcolumn::defined() const { return _dtype != 0; }

VQstatus VQcolumn::setname(const char* text) {
  if (text == nullptr) return 0;
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return -280;
  std::memcpy(copy, text, n + 1);
  std::free(_name);
  _name = copy;
  return 0;
}

VQstatus VQcolumn::setcolinfo(const char* name, int32_t type, int32_t size) {
  // A name that cannot be copied is not reported: the definition matters.
  (void)setname(name);
  if (type == _dtype && size == _dsize) return 0;
  clear();
  _dtype = 0;
  _dsize = 0;
  if (type < 0 || type > 5) return -284;
  if (!sizeallowed(type, size)) return -285;
  _dtype = type;
  _dsize = size;
  return 0;
}

void VQcolumn::clear() {
  std::free(_cells);
  _cells = nullptr;
  _numrows = 0;
  _maxrows = 0;
}

VQstatus VQcolumn::setmaxrows(int32_t n) {
  if (!defined()) return -282;
  if (_dsize < 0) return -283;
  if (_dsize == 0) return 0;
  int64_t target = (static_cast<int64_t>(n) / 10) * 10 + 10;
  if (target <= _maxrows) return 0;
  if (target > INT32_MAX) return -280;
  uint64_t bytes = static_cast<uint64_t>(target) * static_cast<uint64_t>(_dsize);
  char* cells = static_cast<char*>(std::calloc(bytes, 1));
  if (cells == nullptr) return -280;
  if (_cells != nullptr) {
    std::memcpy(cells, _cells, static_cast<size_t>(_numrows) * static_cast<size_t>(_dsize));
    std::free(_cells);
  }
  _cells = cells;
  _maxrows = static_cast<int32_t>(target);
  return 0;
}

VQstatus VQcolumn::setnumrows(int32_t n) {
  if (n == _numrows) return 0;
  if (n < 0) return -281;
  if (!defined()) return -282;
  if (_dsize < 0) return -283;
  VQstatus r = setmaxrows(n);
  if (r != 0) return r;
  if (n < _numrows && _cells != nullptr) {
    size_t from = static_cast<size_t>(n) * static_cast<size_t>(_dsize);
    size_t end = static_cast<size_t>(_maxrows) * static_cast<size_t>(_dsize);
    std::memset(_cells + from, 0, end - from);
  }
  _numrows = n;
  return 2;
}

VQstatus VQcolumn::growto(int32_t rows, bool& grew) {
  grew = false;
  if (rows <= _numrows) return 0;
  VQstatus r = setnumrows(rows);
  if (r != 2) return r;
  grew = true;
  return 0;
}

VQstatus VQcolumn::putcell(int32_t row, const void* bytes) {
  if (!defined()) return -282;
  if (_dsize < 0) return -283;
  if (row < 0 || row == INT32_MAX) return -281;
  bool grew = false;
  VQstatus r = growto(row + 1, grew);
  if (r != 0) return r;
  if (_dsize == 0) return 4;
  std::memcpy(_cells + static_cast<size_t>(row) * static_cast<size_t>(_dsize), bytes, static_cast<size_t>(_dsize));
  return grew ? 2 : 0;
}

VQstatus VQcolumn::putstring(int32_t row, const char* text, int32_t length) {
  if (_dtype != 1) return -284;
  if (_dsize < 0) return -283;
  if (row < 0 || row == INT32_MAX || length < 0) return -281;
  bool grew = false;
  VQstatus r = growto(row + 1, grew);
  if (r != 0) return r;
  if (_dsize == 0) return 4;
  if (text == nullptr) text = "";
  size_t want = length == 0 ? std::strlen(text) : static_cast<size_t>(length);
  // The copy stops at the text's terminator: what follows it is not the text.
  size_t n = strnlen(text, std::min(want, static_cast<size_t>(_dsize)));
  char* cell = _cells + static_cast<size_t>(row) * static_cast<size_t>(_dsize);
  std::memcpy(cell, text, n);
  std::memset(cell + n, 0, static_cast<size_t>(_dsize) - n);
  return grew ? 2 : 0;
}

VQstatus VQcolumn::getcell(int32_t row, void* buffer, int32_t& status) const {
  if (!defined()) return -282;
  if (_dsize < 0) return -283;
  if (_dsize == 0) return 4;
  if (!rowinrange(row)) return -281;
  std::memcpy(buffer, cellptr(row), static_cast<size_t>(_dsize));
  if (_dtype == 1) static_cast<char*>(buffer)[_dsize] = '\0';
  status = 0;
  return 0;
}

VQstatus VQcolumn::getstring(int32_t row, char* buffer, int32_t length, int32_t& status) const {
  if (_dtype != 1) return -284;
  if (_dsize == 0) return 4;
  if (_dsize < 0) return -283;
  if (!rowinrange(row) || length < 0) return -281;
  const char* cell = cellptr(row);
  size_t text = strnlen(cell, static_cast<size_t>(_dsize));
  if (length > 0) {
    size_t n = std::min(static_cast<size_t>(length), static_cast<size_t>(_dsize));
    size_t copied = std::min(text, n);
    std::memcpy(buffer, cell, copied);
    std::memset(buffer + copied, 0, n - copied);
    if (_dsize < length) buffer[_dsize] = '\0';
  } else {
    std::memcpy(buffer, cell, text);
    buffer[text] = '\0';
  }
  status = 0;
  return 0;
}

const char* VQcolumn::cellptr(int32_t row) const {
  if (!defined() || _dsize <= 0 || !rowinrange(row)) return nullptr;
  return _cells + static_cast<size_t>(row) * static_cast<size_t>(_dsize);
}

char* VQcolumn::cellptr(int32_t row) { return const_cast<char*>(static_cast<const VQcolumn*>(this)->cellptr(row)); }

VQstatus VQcolumn::putcells(const void* bytes, int32_t count, int32_t first) {
  if (!defined()) return -282;
  if (_dsize < 0) return -283;
  if (first < 0 || count < 0 || static_cast<int64_t>(first) + count > INT32_MAX) return -281;
  bool grew = false;
  VQstatus r = growto(first + count, grew);
  if (r != 0) return r;
  if (_dsize == 0) return 4;
  std::memcpy(_cells + static_cast<size_t>(first) * static_cast<size_t>(_dsize), bytes,
              static_cast<size_t>(count) * static_cast<size_t>(_dsize));
  return grew ? 2 : 0;
}

VQstatus VQcolumn::getcells(void* buffer, int32_t& count, int32_t first) const {
  if (!defined()) return -282;
  if (_dsize < 0) return -283;
  if (first < 0 || first > _numrows || count < 0) return -281;
  VQstatus r = 0;
  if (count > _numrows - first) {
    count = _numrows - first;
    r = 3;
  }
  if (_dsize == 0) return 4;
  if (count > 0) {
    std::memcpy(buffer, _cells + static_cast<size_t>(first) * static_cast<size_t>(_dsize),
                static_cast<size_t>(count) * static_cast<size_t>(_dsize));
  }
  return r;
}

VQstatus VQcolumn::getcolinfo(char* name, int32_t& type, int32_t& size) const {
  int32_t n = namelength(_name);
  if (n > 0) std::memcpy(name, _name, static_cast<size_t>(n));
  name[n] = '\0';
  type = _dtype;
  size = _dsize;
  return 0;
}

VQstatus VQcolumn::copy(const VQcolumn& source, int32_t first, int32_t count) {
  if (&source == this) return -1;
  VQstatus r = first < 0 || count < 0 ? VQstatus(-281) : setcolinfo(source._name, source._dtype, source._dsize);
  int32_t n = 0;
  if (r == 0) {
    n = std::min(count, source._numrows);
    n = std::max(0, std::min(n, source._numrows - first));
    r = setnumrows(n);
  }
  if (r != 0 && r != 2) {
    clear();
    _dtype = 0;
    _dsize = 0;
    return r;
  }
  if (n > 0 && _dsize > 0) {
    std::memcpy(_cells, source._cells + static_cast<size_t>(first) * static_cast<size_t>(_dsize),
                static_cast<size_t>(n) * static_cast<size_t>(_dsize));
  }
  return r;
}

int32_t VQcolumn::headersize() const { return namelength(_name) + kcolumnheader0; }

VQstatus VQcolumn::passivate(std::ostream& os, uint8_t version, int32_t first, int32_t count) const {
  int32_t sent = _dsize;
  bool timecut = false;
  if (version == 0 && _dtype == 4 && _dsize == 8) {
    sent = 4;
    timecut = true;
  }
  if (version == 0 && _dtype == 1 && _dsize > kversion0string) sent = kversion0string;
  int32_t n = namelength(_name);
  char head[kcolumnheader0 + vqgridmaxname];
  head[0] = static_cast<char>(n);
  if (n > 0) std::memcpy(head + 1, _name, static_cast<size_t>(n));
  vqputbe32(head + 1 + n, static_cast<uint32_t>(_dtype));
  vqputbe32(head + 5 + n, static_cast<uint32_t>(sent));
  vqputbe32(head + 9 + n, static_cast<uint32_t>(count));
  vqputbytes(os, head, static_cast<size_t>(kcolumnheader0 + n));
  if (!os) return -15001;
  if (!streamable(_dtype, _dsize)) return -15017;
  if (count <= 0 || _dsize == 0) return os ? 0 : -15001;
  const char* cells = _cells + static_cast<size_t>(first) * static_cast<size_t>(_dsize);
  if (_dtype == 1) {
    if (sent == _dsize) {
      vqputbytes(os, cells, static_cast<size_t>(count) * static_cast<size_t>(_dsize));
    } else {
      for (int32_t r = 0; r < count && os; ++r) vqputbytes(os, cells + static_cast<size_t>(r) * _dsize, sent);
    }
    return os ? 0 : -15001;
  }
  char buf[kchunk];
  size_t per = kchunk / static_cast<size_t>(_dsize);
  for (size_t done = 0; done < static_cast<size_t>(count) && os;) {
    size_t k = std::min(per, static_cast<size_t>(count) - done);
    const char* from = cells + done * static_cast<size_t>(_dsize);
    if (timecut) {
      for (size_t j = 0; j < k; ++j) {
        double d;
        std::memcpy(&d, from + j * 8, 8);
        VQtimestamp t;
        t.setutcseconds(d);
        vqputbe32(buf + j * 4, static_cast<uint32_t>(t.getvqtime(nullptr, true)));
      }
      vqputbytes(os, buf, k * 4);
    } else {
      std::memcpy(buf, from, k * static_cast<size_t>(_dsize));
      swapcells(buf, k, _dsize);
      vqputbytes(os, buf, k * static_cast<size_t>(_dsize));
    }
    done += k;
  }
  return os ? 0 : -15001;
}

VQstatus VQcolumn::activate(std::istream& is) {
  uint8_t n = 0;
  char name[vqgridmaxname + 1];
  int32_t type = 0, size = 0, rows = 0;
  if (!vqgetuint8(is, n) || !vqgetbytes(is, name, n) || !vqgetint32(is, type) || !vqgetint32(is, size)) {
    return -15000;
  }
  name[n] = '\0';
  std::free(_name);
  _name = nullptr;
  if (n > 0) setname(name);
  if (setcolinfo(nullptr, type, size) != 0) return -12100;
  if (!vqgetint32(is, rows)) return -15000;
  if (rows > 0 && size > 0) {
    // The counts come from the peer: the cells they announce must be there
    // before anything is allocated for them.
    int64_t left = vqstreamremaining(is);
    if (left < 0 || static_cast<int64_t>(rows) * size > left) return -12101;
  }
  VQstatus r = setnumrows(rows);
  if (r != 0 && r != 2) return -12101;
  if (!streamable(_dtype, _dsize)) return -15017;
  if (_numrows > 0 && _dsize > 0) {
    size_t bytes = static_cast<size_t>(_numrows) * static_cast<size_t>(_dsize);
    if (!vqgetbytes(is, _cells, bytes)) return -15000;
    if (_dtype != 1) swapcells(_cells, static_cast<size_t>(_numrows), _dsize);
  }
  return is ? 0 : -15000;
}

void VQcolumn::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, kcolumnheader, depth);
  vqdumpindent(os, depth);
  os << (_name != nullptr ? _name : "<NULL>") << " Dtype: " << _dtype << " Dsize: " << _dsize
     << " Numrows: " << _numrows << " Maxrows: " << _maxrows << "\n";
  for (int32_t r = 0; r < _numrows; ++r) {
    vqdumpindent(os, depth);
    const char* cell = cellptr(r);
    if (cell == nullptr || !streamable(_dtype, _dsize)) {
      os << r << ":\n";
      continue;
    }
    os << r << ":\t<";
    if (_dtype == 1) {
      os.write(cell, static_cast<std::streamsize>(strnlen(cell, static_cast<size_t>(_dsize))));
    } else if (_dtype == 3 && _dsize == 4) {
      float f;
      std::memcpy(&f, cell, 4);
      os << f;
    } else if (_dsize == 8) {
      double d;
      std::memcpy(&d, cell, 8);
      if (_dtype == 4) {
        os << static_cast<int64_t>(d);
      } else {
        os << d;
      }
    } else if (_dsize == 1) {
      os << static_cast<int>(static_cast<int8_t>(cell[0]));
    } else if (_dsize == 2) {
      int16_t v;
      std::memcpy(&v, cell, 2);
      os << v;
    } else {
      int32_t v;
      std::memcpy(&v, cell, 4);
      os << v;
    }
    os << "> [0]\n";
  }
  vqdumpend(os, depth);
}

// ---------------------------------------------------------------------------
// VQgrid

VQgrid::VQgrid(int32_t n) {
  if (n > 0 && setnumcols(n) != 0) setnumcols(0);
}

VQgrid::~VQgrid() { delete[] _cols; }

VQstatus VQgrid::setmaxcols(int32_t n) {
  if (n < 0) return -281;
  if (n <= _maxcols) return 0;
  VQcolumn* cols = new (std::nothrow) VQcolumn[static_cast<size_t>(n)];
  if (cols == nullptr) return -280;
  for (int32_t i = 0; i < _numcols; ++i) {
    VQstatus r = cols[i].copy(_cols[i], 0, INT32_MAX);
    if (r != 0 && r != 2) {
      delete[] cols;
      return r;
    }
  }
  delete[] _cols;
  _cols = cols;
  _maxcols = n;
  return 0;
}

VQstatus VQgrid::setnumcols(int32_t n) {
  VQstatus r = setmaxcols(n);
  if (r != 0) return r;
  for (int32_t i = n; i < _numcols; ++i) {
    VQcolumn& c = _cols[i];
    c.clear();
    std::free(c._name);
    c._name = nullptr;
    c._dtype = 0;
    c._dsize = 0;
  }
  _numcols = n;
  if (n == 0) _numrows = 0;
  return 0;
}

VQstatus VQgrid::setnumrows(int32_t n) {
  if (n < 0) return -281;
  for (int32_t i = 0; i < _numcols; ++i) {
    VQstatus r = _cols[i].setnumrows(n);
    if (r != 0 && r != 2 && r != -282) return r;
  }
  _numrows = n;
  return 0;
}

void VQgrid::clearrows() {
  for (int32_t i = 0; i < _numcols; ++i) _cols[i].clear();
  _numrows = 0;
}

VQstatus VQgrid::addupto(int32_t i) {
  if (i < 0) return -281;
  if (i < _numcols) return 0;
  if (i == INT32_MAX) return -281;
  return setnumcols(i + 1);
}

VQstatus VQgrid::setcolinfo(int32_t i, const char* name, int32_t type, int32_t size) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  r = _cols[i].setcolinfo(name, type, size);
  if (r != 0) return r;
  r = _cols[i].setnumrows(_numrows);
  return r == -282 ? VQstatus(0) : r;
}

VQstatus VQgrid::addcolumn(int32_t& index, const char* name, int32_t type, int32_t size) {
  VQstatus r = setcolinfo(_numcols, name, type, size);
  index = _numcols - 1;
  return r;
}

VQstatus VQgrid::setcolname(int32_t i, const char* name) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  return _cols[i].setname(name);
}

const char* VQgrid::colname(int32_t i) const { return i >= 0 && i < _numcols ? _cols[i]._name : nullptr; }
int32_t VQgrid::colsize(int32_t i) const { return i >= 0 && i < _numcols ? _cols[i]._dsize : 0; }
int32_t VQgrid::coltype(int32_t i) const { return i >= 0 && i < _numcols ? _cols[i]._dtype : 0; }

VQstatus VQgrid::getcolinfo(int32_t i, char* name, int32_t& type, int32_t& size) const {
  if (i < 0 || i >= _numcols) {
    name[0] = '\0';
    type = 0;
    size = 0;
    return -281;
  }
  return _cols[i].getcolinfo(name, type, size);
}

// A put that grew its column grows every column to the same row count.
VQstatus VQgrid::afterput(int32_t i, VQstatus r) {
  if (r != 2) return r;
  return setnumrows(_cols[i]._numrows);
}

VQstatus VQgrid::putcell(int32_t row, int32_t i, const void* bytes) {
  if (i < 0 || i >= _numcols) return -281;
  return afterput(i, _cols[i].putcell(row, bytes));
}

VQstatus VQgrid::typedput(int32_t row, int32_t i, const void* bytes, int32_t type, int32_t size, bool suits) {
  if (suits) return putcell(row, i, bytes);
  if (_cols[i].defined()) return -284;
  VQstatus r = setcolinfo(i, nullptr, type, size);
  if (r != 0 && r != 2) return r;
  r = putcell(row, i, bytes);
  return r == 0 ? VQstatus(1) : r;
}

VQstatus VQgrid::putint16(int32_t row, int32_t i, int16_t value) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  const VQcolumn& c = _cols[i];
  return typedput(row, i, &value, 2, 2, c._dtype == 2 && c._dsize == 2);
}

VQstatus VQgrid::putint(int32_t row, int32_t i, int32_t value) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  const VQcolumn& c = _cols[i];
  return typedput(row, i, &value, 2, 4, (c._dtype == 2 || c._dtype == 4 || c._dtype == 5) && c._dsize == 4);
}

VQstatus VQgrid::putfloat(int32_t row, int32_t i, float value) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  const VQcolumn& c = _cols[i];
  return typedput(row, i, &value, 3, 4, c._dtype == 3 && c._dsize == 4);
}

VQstatus VQgrid::putdouble(int32_t row, int32_t i, double value) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  const VQcolumn& c = _cols[i];
  return typedput(row, i, &value, 3, 8, (c._dtype == 3 || c._dtype == 4) && c._dsize == 8);
}

VQstatus VQgrid::putstring(int32_t row, int32_t i, const char* text, int32_t length) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  VQcolumn& c = _cols[i];
  if (c.defined() && c._dtype != 1) return -284;
  if (!c.defined()) {
    if (length < 0) return -281;
    size_t n = length != 0 ? static_cast<size_t>(length) : (text != nullptr ? std::strlen(text) : 0);
    if (n > static_cast<size_t>(vqgridmaxstring)) return -285;
    r = setcolinfo(i, nullptr, 1, static_cast<int32_t>(n));
    if (r != 0 && r != 2) return r;
  }
  r = afterput(i, c.putstring(row, text, length));
  return r == 2 ? VQstatus(0) : r;
}

VQstatus VQgrid::getcell(int32_t row, int32_t i, void* buffer, int32_t& status) const {
  if (i < 0 || i >= _numcols) return -281;
  return _cols[i].getcell(row, buffer, status);
}

// Reads a numeric cell into a local copy; the caller converts it by size.
VQstatus VQgrid::numbercell(int32_t row, int32_t i, bool (*typeok)(int32_t), char* cell, int32_t& size,
                            int32_t& status) const {
  if (i < 0 || i >= _numcols) return -281;
  const VQcolumn& c = _cols[i];
  if (!typeok(c._dtype)) return -284;
  if (c._dsize > 8) return -285;
  size = c._dsize;
  return c.getcell(row, cell, status);
}

namespace {

int64_t signedcell(const char* cell, int32_t size) {
  if (size == 1) return static_cast<int8_t>(cell[0]);
  if (size == 2) {
    int16_t v;
    std::memcpy(&v, cell, 2);
    return v;
  }
  int32_t v;
  std::memcpy(&v, cell, 4);
  return v;
}

}  // namespace

VQstatus VQgrid::getint16(int32_t row, int32_t i, int16_t& value, int32_t& status) const {
  char cell[8];
  int32_t size = 0;
  VQstatus r = numbercell(row, i, [](int32_t t) { return t == 2; }, cell, size, status);
  if (r != 0) return r;
  if (size > 2) return -285;
  value = static_cast<int16_t>(signedcell(cell, size));
  return 0;
}

VQstatus VQgrid::getint(int32_t row, int32_t i, int32_t& value, int32_t& status) const {
  char cell[8];
  int32_t size = 0;
  VQstatus r = numbercell(row, i, [](int32_t t) { return t == 2 || t == 4 || t == 5; }, cell, size, status);
  if (r != 0) return r;
  if (size > 4) return -285;
  value = static_cast<int32_t>(signedcell(cell, size));
  return 0;
}

VQstatus VQgrid::getfloat(int32_t row, int32_t i, float& value, int32_t& status) const {
  char cell[8];
  int32_t size = 0;
  VQstatus r = numbercell(row, i, [](int32_t t) { return t == 3; }, cell, size, status);
  if (r != 0) return r;
  if (size != 4) return -285;
  std::memcpy(&value, cell, 4);
  return 0;
}

VQstatus VQgrid::getstring(int32_t row, int32_t i, char* buffer, int32_t length, int32_t& status) const {
  if (i < 0 || i >= _numcols) return -281;
  if (_cols[i]._dtype != 1) return -284;
  return _cols[i].getstring(row, buffer, length, status);
}

char* VQgrid::cellptr(int32_t row, int32_t i) {
  if (i < 0 || i >= _numcols) return nullptr;
  return _cols[i].cellptr(row);
}

VQstatus VQgrid::putcells(int32_t i, const void* bytes, int32_t count, int32_t first) {
  if (i < 0 || i >= _numcols) return -281;
  return afterput(i, _cols[i].putcells(bytes, count, first));
}

VQstatus VQgrid::getcells(int32_t i, void* buffer, int32_t& count, int32_t first) const {
  if (i < 0 || i >= _numcols) return -281;
  return _cols[i].getcells(buffer, count, first);
}

VQstatus VQgrid::reserverows(int32_t n) {
  for (int32_t i = 0; i < _numcols; ++i) {
    VQstatus r = _cols[i].setmaxrows(n);
    if (r != 0) return r;
  }
  return 0;
}

uint8_t VQgrid::setversion(uint8_t version) {
  uint8_t old = _version;
  _version = version;
  return old;
}

int64_t VQgrid::bytesperrow() const {
  int64_t b = 0;
  for (int32_t i = 0; i < _numcols; ++i) b += std::max(0, _cols[i]._dsize);
  return b;
}

uint32_t VQgrid::rowsfitting(uint32_t budget, uint32_t limit) const {
  int64_t b = bytesperrow();
  if (b == 0) return 0;
  int64_t h = kgridhead;
  for (int32_t i = 0; i < _numcols; ++i) h += _cols[i].headersize();
  if (static_cast<int64_t>(budget) < h) return 0;
  int64_t lim = limit == 0 ? std::max(0, _numrows) : static_cast<int64_t>(limit);
  return static_cast<uint32_t>(std::min(lim, (static_cast<int64_t>(budget) - h) / b));
}

int64_t VQgrid::streamsize(uint32_t budget) const {
  int64_t rows = rowsfitting(budget, 0);
  int64_t total = kgridhead;
  for (int32_t i = 0; i < _numcols; ++i) {
    const VQcolumn& c = _cols[i];
    total += c.headersize() + static_cast<int64_t>(std::max(0, c._dsize)) * std::min<int64_t>(c._numrows, rows);
  }
  return total;
}

VQstatus VQgrid::passivate(std::ostream& os, uint32_t page, uint32_t budget) const {
  char head[kgridhead];
  head[0] = static_cast<char>(_version);
  vqputbe32(head + 1, static_cast<uint32_t>(_numcols));
  vqputbytes(os, head, kgridhead);
  if (!os) return -15001;
  int64_t fit = rowsfitting(budget, 0);
  int64_t first = static_cast<int64_t>(page) * fit;
  for (int32_t i = 0; i < _numcols; ++i) {
    const VQcolumn& c = _cols[i];
    int64_t count = std::max<int64_t>(0, std::min<int64_t>(fit, c._numrows - first));
    VQstatus r = c.passivate(os, _version, count > 0 ? static_cast<int32_t>(first) : 0, static_cast<int32_t>(count));
    if (r != 0) return r;
  }
  return os ? 0 : -15001;
}

// The most memory a grid read may take beyond the bytes it was sent, when
// uneven columns are padded to column 0's rows.
constexpr int64_t kmaxpaddedgrid = int64_t{1} << 28;

VQstatus VQgrid::activate(std::istream& is, uint8_t* version) {
  clearrows();
  uint8_t v = 0;
  if (!vqgetuint8(is, v)) return -15000;
  _version = v;
  if (version != nullptr) *version = v;
  if (v > 1) return -12102;
  int32_t n = 0;
  if (!vqgetint32(is, n)) return -15000;
  int64_t left = vqstreamremaining(is);
  if (n > 0) {
    // Every column takes at least its header: a count the rest of the block
    // cannot hold is refused before the columns are allocated.
    if (left < 0 || static_cast<int64_t>(n) * kcolumnheader0 > left) return -12103;
  }
  if (setnumcols(n) != 0) return -12103;
  for (int32_t i = 0; i < _numcols; ++i) {
    VQstatus r = _cols[i].activate(is);
    if (r != 0) {
      _numrows = 0;
      return r;
    }
  }
  if (_numcols == 0) {
    _numrows = 0;
    return 0;
  }
  // Every column takes column 0's row count, padding or cutting the others
  // (servers send uneven grids). A count that no column with cells backed
  // with its bytes (column 0 of size 0 announcing rows that cost nothing),
  // or whose padding would far exceed what arrived, is refused, not
  // allocated.
  const int64_t rows = _cols[0]._numrows;
  int64_t sentrows = 0;
  for (int32_t i = 0; i < _numcols; ++i)
    if (_cols[i]._dsize > 0) sentrows = std::max<int64_t>(sentrows, _cols[i]._numrows);
  const int64_t need = rows * bytesperrow();
  const bool backed = need <= left || (rows <= sentrows && need <= kmaxpaddedgrid);
  if (!backed || setnumrows(_cols[0]._numrows) != 0) {
    _numrows = 0;
    return -12101;
  }
  return 0;
}

bool VQgrid::haswildcards(int32_t i) const {
  if (i < 0 || i >= _numcols || _cols[i]._dtype != 1) return false;
  const VQcolumn& c = _cols[i];
  char text[vqgridmaxstring + 1];
  for (int32_t r = 0; r < c._numrows; ++r) {
    int32_t status = 0;
    if (c.getstring(r, text, 0, status) != 0) return false;
    if (std::strpbrk(text, "*?") != nullptr) return true;
  }
  return false;
}

void VQgrid::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, kgridheader, depth);
  vqdumpindent(os, depth);
  os << "Grid: " << reinterpret_cast<uintptr_t>(this) << " Numcols: " << _numcols << " Maxcols: " << _maxcols
     << " Numrows: " << _numrows << "\n";
  for (int32_t i = 0; i < _numcols; ++i) {
    vqdumpindent(os, depth);
    os << "Column [" << i << "]:\n";
    _cols[i].dump(os, depth);
  }
  vqdumpend(os, depth);
}
