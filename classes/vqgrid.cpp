/*
 * Stores a table as an array of typed columns, where a column is one zero-padded block of
 * fixed-width cells in host byte order, and moves it to and from a big-endian stream. Typed puts
 * add and define missing columns, let the column store the cell, then bring the other defined
 * columns to the same row count. Reading rebuilds the columns one by one, checking announced
 * counts against the bytes left in the stream, then evens out their rows. Results from 1 to 4 are
 * not errors: 1 means the put defined its column, 2 the row count changed, 3 fewer cells than
 * asked, 4 a column of zero width.
 */
#include "classes/vqgrid.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "classes/vqbytes.h"
#include "classes/vqcodes.h"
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

// Decides which cell widths a type may have. A negative size passes for type 1 and stands for a
// string column whose width is not set yet; the row methods answer gridnosize for it. Type 0 is an
// undefined column, so its size does not matter.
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
  // Stricter than sizeallowed: a string column without a width may exist in memory but cannot be
  // sent or received, and neither can type 0.
  if (type == 1) return size >= 0 && size <= vqgridmaxstring;
  return type != 0 && sizeallowed(type, size);
}

// Caps the name at vqgridmaxname, so headersize, passivate and getcolinfo agree on the length even
// when setname stored a longer text.
int32_t namelength(const char* name) {
  if (name == nullptr) return 0;
  return static_cast<int32_t>(strnlen(name, vqgridmaxname));
}

// Copies n cells of the given width from one block to another (or onto
// themselves), each cell of 2, 4 or 8 bytes with its bytes reversed on a
// little-endian host: host order to big-endian and back. Blocks of 16 bytes
// are reversed as eight 16-bit lanes (the bytes within each lane, then the
// lanes within each cell), which every vector unit does in a few steps;
// only the cells of a last short block go one at a time.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VQGRID_SWAPS 1
#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
// Defined when the compiler offers the shuffle builtin; without it the one-cell loop in
// swapcellsof does the whole job with the same result.
#define VQGRID_LANES 1
#endif
#endif
#endif

#ifdef VQGRID_LANES
typedef uint16_t lanes16 __attribute__((vector_size(16)));

// For W == 4 the bytes 01 02 03 04 become 02 01 04 03 after the shifts, and swapping neighbouring
// lanes then gives 04 03 02 01. For W == 8 the four lanes of a cell are put in reverse order
// instead; for W == 2 the shifts alone are enough.
template <int W>
lanes16 reversedcells(lanes16 v) {
  v = static_cast<lanes16>((v << 8) | (v >> 8));
  if constexpr (W == 4) v = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  if constexpr (W == 8) v = __builtin_shufflevector(v, v, 3, 2, 1, 0, 7, 6, 5, 4);
  return v;
}
#endif

template <int W>
void swapcellsof(char* to, const char* from, size_t n) {
  // Sixteen is a multiple of 2, 4 and 8, so the block loop stops on a cell boundary. Five cells of
  // 4 bytes are 20 bytes: one block takes the first 16 and the loop below takes the last cell at i
  // = 16.
  const size_t bytes = n * W;
  size_t i = 0;
#ifdef VQGRID_LANES
  for (; i + 16 <= bytes; i += 16) {
    lanes16 v;
    // The block is loaded whole before it is stored, which is what lets to and from be the same
    // address. Going through memcpy also spares the callers from aligning their buffers.
    std::memcpy(&v, from + i, 16);
    v = reversedcells<W>(v);
    std::memcpy(to + i, &v, 16);
  }
#endif
  for (; i < bytes; i += W) {
    if constexpr (W == 2) {
      uint16_t v;
      std::memcpy(&v, from + i, 2);
      vqputbe16(to + i, v);
    } else if constexpr (W == 4) {
      uint32_t v;
      std::memcpy(&v, from + i, 4);
      vqputbe32(to + i, v);
    } else {
      uint64_t v;
      std::memcpy(&v, from + i, 8);
      vqputbe64(to + i, v);
    }
  }
}

void swapcells(char* to, const char* from, size_t n, int32_t width) {
#ifdef VQGRID_SWAPS
  if (width == 2) return swapcellsof<2>(to, from, n);
  if (width == 4) return swapcellsof<4>(to, from, n);
  if (width == 8) return swapcellsof<8>(to, from, n);
#endif
  // Reached for one-byte cells, for strings passed as bytes with width 1, and for any width on a
  // host that needs no swap. The test is needed because memcpy must not be given overlapping
  // blocks, and activate converts in place.
  if (to != from) std::memcpy(to, from, n * static_cast<size_t>(width));
}

}  // namespace

// ---------------------------------------------------------------------------
// VQcolumn

VQcolumn::~VQcolumn() {
  std::free(name_);
  std::free(cells_);
}

// Null keeps the present name, which is how callers redefine a column without renaming it. The
// copy is made before the old name is freed, so a failed allocation leaves the old name in place
// and text may even be that name itself.
VQstatus VQcolumn::setname(const char* text) {
  if (text == nullptr) return 0;
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return vqcode::gridnomemory;
  std::memcpy(copy, text, n + 1);
  std::free(name_);
  name_ = copy;
  return 0;
}

VQstatus VQcolumn::setcolinfo(const char* name, int32_t type, int32_t size) {
  // A name that cannot be copied is not reported: the definition matters.
  (void)setname(name);
  // Repeating the present definition keeps the cells and rows. Any other definition drops them,
  // and a refused one leaves the column undefined rather than with its old type.
  if (type == dtype_ && size == dsize_) return 0;
  clear();
  dtype_ = 0;
  dsize_ = 0;
  if (type < 0 || type > 5) return vqcode::gridbadtype;
  if (!sizeallowed(type, size)) return vqcode::gridbadsize;
  dtype_ = type;
  dsize_ = size;
  return 0;
}

// Drops the cells but keeps name, type and size, so the column can take rows again at once.
void VQcolumn::clear() {
  std::free(cells_);
  cells_ = nullptr;
  numrows_ = 0;
  maxrows_ = 0;
}

// Makes room for at least n rows without changing the row count. Capacity is the next multiple of
// ten above n: 25 gives 30, and 30 gives 40. It does not shrink, and growing moves the block, so
// pointers from cellptr do not outlive it.
VQstatus VQcolumn::setmaxrows(int32_t n) {
  if (!defined()) return vqcode::gridundefined;
  if (dsize_ < 0) return vqcode::gridnosize;
  // Cells of zero width need no block: cells_ stays null while numrows_ may still count rows.
  if (dsize_ == 0) return 0;
  int64_t target = (static_cast<int64_t>(n) / 10) * 10 + 10;
  if (target <= maxrows_) return 0;
  // The target is computed in 64 bits because rounding up can pass the int32 range: n = 2147483647
  // gives 2147483650, which is refused here.
  if (target > INT32_MAX) return vqcode::gridnomemory;
  uint64_t bytes = static_cast<uint64_t>(target) * static_cast<uint64_t>(dsize_);
  // calloc matters: rows added later are exposed without being written and must read as zeros. The
  // copy below brings over just the rows in use.
  char* cells = static_cast<char*>(std::calloc(bytes, 1));
  if (cells == nullptr) return vqcode::gridnomemory;
  if (cells_ != nullptr) {
    std::memcpy(cells, cells_, static_cast<size_t>(numrows_) * static_cast<size_t>(dsize_));
    std::free(cells_);
  }
  cells_ = cells;
  maxrows_ = static_cast<int32_t>(target);
  return 0;
}

// Returns 2 when the count changed and 0 when it was already n, so callers must treat both as
// success. The equality test comes first, which lets an undefined column accept its own count of
// 0.
VQstatus VQcolumn::setnumrows(int32_t n) {
  if (n == numrows_) return 0;
  if (n < 0) return vqcode::gridrange;
  if (!defined()) return vqcode::gridundefined;
  if (dsize_ < 0) return vqcode::gridnosize;
  VQstatus r = setmaxrows(n);
  if (r != 0) return r;
  // Clears everything from the new end up to the capacity, so that growing again later shows zeros
  // and not the old cells.
  if (n < numrows_ && cells_ != nullptr) {
    size_t from = static_cast<size_t>(n) * static_cast<size_t>(dsize_);
    size_t end = static_cast<size_t>(maxrows_) * static_cast<size_t>(dsize_);
    std::memset(cells_ + from, 0, end - from);
  }
  numrows_ = n;
  return 2;
}

// Turns setnumrows's answer into a plain success plus a flag, and leaves a column that is already
// long enough alone. The puts use it because they must not shorten a column.
VQstatus VQcolumn::growto(int32_t rows, bool& grew) {
  grew = false;
  if (rows <= numrows_) return 0;
  VQstatus r = setnumrows(rows);
  if (r != 2) return r;
  grew = true;
  return 0;
}

VQstatus VQcolumn::putcell(int32_t row, const void* bytes) {
  if (!defined()) return vqcode::gridundefined;
  if (dsize_ < 0) return vqcode::gridnosize;
  // row + 1 is the row count needed, so the highest int32 value is refused before it can overflow.
  if (row < 0 || row == INT32_MAX) return vqcode::gridrange;
  bool grew = false;
  VQstatus r = growto(row + 1, grew);
  if (r != 0) return r;
  if (dsize_ == 0) return 4;
  std::memcpy(cells_ + static_cast<size_t>(row) * static_cast<size_t>(dsize_), bytes, static_cast<size_t>(dsize_));
  return grew ? 2 : 0;
}

// Stores text cut or zero-padded to the cell width. A text that fills the cell has no terminator:
// with width 4, "abcdef" is stored as the four bytes "abcd". A length of 0 means up to the text's
// own terminator, and a null text is stored as an empty one.
VQstatus VQcolumn::putstring(int32_t row, const char* text, int32_t length) {
  if (dtype_ != 1) return vqcode::gridbadtype;
  if (dsize_ < 0) return vqcode::gridnosize;
  if (row < 0 || row == INT32_MAX || length < 0) return vqcode::gridrange;
  bool grew = false;
  VQstatus r = growto(row + 1, grew);
  if (r != 0) return r;
  if (dsize_ == 0) return 4;
  if (text == nullptr) text = "";
  size_t want = length == 0 ? std::strlen(text) : static_cast<size_t>(length);
  // The copy stops at the text's terminator: what follows it is not the text.
  size_t n = strnlen(text, std::min(want, static_cast<size_t>(dsize_)));
  char* cell = cells_ + static_cast<size_t>(row) * static_cast<size_t>(dsize_);
  std::memcpy(cell, text, n);
  // Padding the rest erases a longer text that was in the cell before.
  std::memset(cell + n, 0, static_cast<size_t>(dsize_) - n);
  return grew ? 2 : 0;
}

VQstatus VQcolumn::getcell(int32_t row, void* buffer, int32_t& status) const {
  if (!defined()) return vqcode::gridundefined;
  if (dsize_ < 0) return vqcode::gridnosize;
  if (dsize_ == 0) return 4;
  if (!rowinrange(row)) return vqcode::gridrange;
  std::memcpy(buffer, cellptr(row), static_cast<size_t>(dsize_));
  // A string cell may fill its whole width, so the terminator goes after it: for type 1 the buffer
  // needs dsize_ + 1 bytes.
  if (dtype_ == 1) static_cast<char*>(buffer)[dsize_] = '\0';
  status = 0;
  return 0;
}

// A positive length fills min(length, width) bytes and adds a terminator only if the width is
// below length. With width 8 and length 4 the cell "abcdef" yields "abcd" unterminated; with
// length 10 it yields the text, two zeros of padding and a terminator. A length of 0 copies the
// text with its terminator, for which the buffer may need width + 1 bytes.
VQstatus VQcolumn::getstring(int32_t row, char* buffer, int32_t length, int32_t& status) const {
  if (dtype_ != 1) return vqcode::gridbadtype;
  if (dsize_ == 0) return 4;
  if (dsize_ < 0) return vqcode::gridnosize;
  if (!rowinrange(row) || length < 0) return vqcode::gridrange;
  const char* cell = cellptr(row);
  size_t text = strnlen(cell, static_cast<size_t>(dsize_));
  if (length > 0) {
    size_t n = std::min(static_cast<size_t>(length), static_cast<size_t>(dsize_));
    size_t copied = std::min(text, n);
    std::memcpy(buffer, cell, copied);
    std::memset(buffer + copied, 0, n - copied);
    if (dsize_ < length) buffer[dsize_] = '\0';
  } else {
    std::memcpy(buffer, cell, text);
    buffer[text] = '\0';
  }
  status = 0;
  return 0;
}

// The cast takes off just the const that this call added, so both overloads compute the address in
// one place.
char* VQcolumn::cellptr(int32_t row) { return const_cast<char*>(static_cast<const VQcolumn*>(this)->cellptr(row)); }

// Stores count cells from row first on, growing the column if they reach past its end. The bytes
// must already be in host order and packed at the cell width.
VQstatus VQcolumn::putcells(const void* bytes, int32_t count, int32_t first) {
  if (!defined()) return vqcode::gridundefined;
  if (dsize_ < 0) return vqcode::gridnosize;
  // The sum is taken in 64 bits, so first + count below fits an int32.
  if (first < 0 || count < 0 || static_cast<int64_t>(first) + count > INT32_MAX) return vqcode::gridrange;
  bool grew = false;
  VQstatus r = growto(first + count, grew);
  if (r != 0) return r;
  if (dsize_ == 0) return 4;
  std::memcpy(cells_ + static_cast<size_t>(first) * static_cast<size_t>(dsize_), bytes,
              static_cast<size_t>(count) * static_cast<size_t>(dsize_));
  return grew ? 2 : 0;
}

// count is both request and answer. With 10 rows, first = 8 and count = 5, it becomes 2 and the
// result is 3. first may equal the row count, which reads nothing.
VQstatus VQcolumn::getcells(void* buffer, int32_t& count, int32_t first) const {
  if (!defined()) return vqcode::gridundefined;
  if (dsize_ < 0) return vqcode::gridnosize;
  if (first < 0 || first > numrows_ || count < 0) return vqcode::gridrange;
  VQstatus r = 0;
  if (count > numrows_ - first) {
    count = numrows_ - first;
    r = 3;
  }
  if (dsize_ == 0) return 4;
  if (count > 0) {
    std::memcpy(buffer, cells_ + static_cast<size_t>(first) * static_cast<size_t>(dsize_),
                static_cast<size_t>(count) * static_cast<size_t>(dsize_));
  }
  return r;
}

// name must have room for vqgridmaxname + 1 bytes; an unnamed column gives an empty string.
VQstatus VQcolumn::getcolinfo(char* name, int32_t& type, int32_t& size) const {
  int32_t n = namelength(name_);
  if (n > 0) std::memcpy(name, name_, static_cast<size_t>(n));
  name[n] = '\0';
  type = dtype_;
  size = dsize_;
  return 0;
}

// Takes over the source's definition and up to count of its rows, starting at first. Success is 0
// or 2, as from setnumrows; a failure leaves this column empty and undefined, not half copied.
VQstatus VQcolumn::copy(const VQcolumn& source, int32_t first, int32_t count) {
  if (&source == this) return vqcode::genericerror;
  VQstatus r =
      first < 0 || count < 0 ? VQstatus(vqcode::gridrange) : setcolinfo(source.name_, source.dtype_, source.dsize_);
  int32_t n = 0;
  if (r == 0) {
    // Both limits apply: with 10 source rows and first = 7, a count of INT32_MAX is cut to 10 and
    // then to 3. A first past the end gives 0 rows, not an error.
    n = std::min(count, source.numrows_);
    n = std::max(0, std::min(n, source.numrows_ - first));
    r = setnumrows(n);
  }
  if (r != 0 && r != 2) {
    clear();
    dtype_ = 0;
    dsize_ = 0;
    return r;
  }
  if (n > 0 && dsize_ > 0) {
    std::memcpy(cells_, source.cells_ + static_cast<size_t>(first) * static_cast<size_t>(dsize_),
                static_cast<size_t>(n) * static_cast<size_t>(dsize_));
  }
  return r;
}

int32_t VQcolumn::headersize() const { return namelength(name_) + kcolumnheader0; }

// Writes the header, then count cells from row first; the caller must keep that range within the
// column's rows. Version 0 has narrower forms, so 8-byte values of type 4 go out as 4 bytes and
// long strings are cut, and the header announces the width sent, not the one in memory.
VQstatus VQcolumn::passivate(std::ostream& os, uint8_t version, int32_t first, int32_t count) const {
  int32_t sent = dsize_;
  bool timecut = false;
  if (version == 0 && dtype_ == 4 && dsize_ == 8) {
    sent = 4;
    timecut = true;
  }
  if (version == 0 && dtype_ == 1 && dsize_ > kversion0string) sent = kversion0string;
  int32_t n = namelength(name_);
  char head[kcolumnheader0 + vqgridmaxname];
  // The length goes into a single byte, so vqgridmaxname must not exceed 255. A name of 2 bytes
  // puts the type at offset 3, the size at 7 and the row count at 11, 15 bytes in all.
  head[0] = static_cast<char>(n);
  if (n > 0) std::memcpy(head + 1, name_, static_cast<size_t>(n));
  vqputbe32(head + 1 + n, static_cast<uint32_t>(dtype_));
  vqputbe32(head + 5 + n, static_cast<uint32_t>(sent));
  vqputbe32(head + 9 + n, static_cast<uint32_t>(count));
  vqputbytes(os, head, static_cast<size_t>(kcolumnheader0 + n));
  if (!os) return vqcode::writefailed;
  // Checked after the header is written, so a column that cannot be streamed still leaves its
  // header behind before the call fails.
  if (!streamable(dtype_, dsize_)) return vqcode::typenotallowed;
  if (count <= 0 || dsize_ == 0) return os ? 0 : vqcode::writefailed;
  const char* cells = cells_ + static_cast<size_t>(first) * static_cast<size_t>(dsize_);
  if (dtype_ == 1) {
    if (sent == dsize_) {
      vqputbytes(os, cells, static_cast<size_t>(count) * static_cast<size_t>(dsize_));
    } else {
      // Rows stay dsize_ apart in memory while just their first bytes are sent, so they cannot go
      // out as one block.
      for (int32_t r = 0; r < count && os; ++r) vqputbytes(os, cells + static_cast<size_t>(r) * dsize_, sent);
    }
    return os ? 0 : vqcode::writefailed;
  }
  // With room in the stream's put area the cells go there in one pass.
  std::streambuf* sb = os.rdbuf();
  const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(dsize_);
  // Cells being cut to 4 bytes are kept out of this path, because bytes and swapcells assume that
  // the width does not change.
  if (char* room = !timecut && sb != nullptr ? vqbufferareas::room(sb, bytes) : nullptr) {
    swapcells(room, cells, static_cast<size_t>(count), dsize_);
    vqbufferareas::wrote(sb, bytes);
    return 0;
  }
  char buf[kchunk];
  // Whole cells per pass: 1024 for a width of 8. With the time cut these fill only 4096 bytes of
  // the buffer.
  size_t per = kchunk / static_cast<size_t>(dsize_);
  for (size_t done = 0; done < static_cast<size_t>(count) && os;) {
    size_t k = std::min(per, static_cast<size_t>(count) - done);
    const char* from = cells + done * static_cast<size_t>(dsize_);
    if (timecut) {
      for (size_t j = 0; j < k; ++j) {
        double d;
        // The cell is copied out because the block is plain bytes; vqputbe32 then writes the
        // shorter value directly in stream order.
        std::memcpy(&d, from + j * 8, 8);
        VQtimestamp t;
        (void)t.setutcseconds(d);  // any double is a time
        vqputbe32(buf + j * 4, static_cast<uint32_t>(t.getvqtime(nullptr, true)));
      }
      vqputbytes(os, buf, k * 4);
    } else {
      swapcells(buf, from, k, dsize_);
      vqputbytes(os, buf, k * static_cast<size_t>(dsize_));
    }
    done += k;
  }
  return os ? 0 : vqcode::writefailed;
}

// Reads what passivate wrote, replacing name, definition and cells. The header is taken in two
// parts, so a bad type or size is reported before the row count is read. On failure the column may
// be left partly filled, and VQgrid::activate then resets the grid's row count.
VQstatus VQcolumn::activate(std::istream& is) {
  uint8_t n = 0;
  // The length byte can be as high as 255, so vqgridmaxname must be at least that for the name and
  // its terminator to fit.
  char name[vqgridmaxname + 1];
  int32_t type = 0, size = 0, rows = 0;
  if (!vqgetuint8(is, n) || !vqgetbytes(is, name, n) || !vqgetint32(is, type) || !vqgetint32(is, size)) {
    return vqcode::readfailed;
  }
  name[n] = '\0';
  // Freed first because setname is skipped for an empty name, and the column must not keep the one
  // it had. The null passed to setcolinfo then leaves the new name alone.
  std::free(name_);
  name_ = nullptr;
  if (n > 0) (void)setname(name);  // a constructor leaves the name empty on refusal
  if (setcolinfo(nullptr, type, size) != 0) return vqcode::gridcolinfo;
  if (!vqgetint32(is, rows)) return vqcode::readfailed;
  if (rows > 0 && size > 0) {
    // The counts come from the peer: the cells they announce must be there
    // before anything is allocated for them.
    int64_t left = vqstreamremaining(is);
    if (left < 0 || static_cast<int64_t>(rows) * size > left) return vqcode::gridnumrows;
  }
  // A negative count passes the test above and is refused here by setnumrows.
  VQstatus r = setnumrows(rows);
  if (r != 0 && r != 2) return vqcode::gridnumrows;
  if (!streamable(dtype_, dsize_)) return vqcode::typenotallowed;
  if (numrows_ > 0 && dsize_ > 0) {
    const size_t rows = static_cast<size_t>(numrows_);
    const size_t bytes = rows * static_cast<size_t>(dsize_);
    // Strings count as one-byte cells. With their real width, a string column of size 4 would have
    // its characters reversed like an integer.
    const int32_t width = dtype_ == 1 ? 1 : dsize_;
    // When the stream's get area holds every cell they come from there in
    // one pass.
    std::streambuf* sb = is ? is.rdbuf() : nullptr;
    size_t have = 0;
    const char* held = sb != nullptr ? vqbufferareas::held(sb, have) : nullptr;
    if (held != nullptr && have >= bytes) {
      swapcells(cells_, held, width == 1 ? bytes : rows, width);
      vqbufferareas::took(sb, bytes);
    } else {
      // The cells are read straight into the column's own block and then converted where they lie.
      if (!vqgetbytes(is, cells_, bytes)) return vqcode::readfailed;
      swapcells(cells_, cells_, width == 1 ? bytes : rows, width);
    }
  }
  return is ? 0 : vqcode::readfailed;
}

void VQcolumn::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, kcolumnheader, depth);
  vqdumpindent(os, depth);
  os << (name_ != nullptr ? name_ : "<NULL>") << " Dtype: " << dtype_ << " Dsize: " << dsize_
     << " Numrows: " << numrows_ << " Maxrows: " << maxrows_ << "\n";
  for (int32_t r = 0; r < numrows_; ++r) {
    vqdumpindent(os, depth);
    const char* cell = cellptr(r);
    // Rows without stored cells, as in a column of zero width, show just their number.
    if (cell == nullptr || !streamable(dtype_, dsize_)) {
      os << r << ":\n";
      continue;
    }
    os << r << ":\t<";
    if (dtype_ == 1) {
      // Written with an explicit length because a full cell has no terminator.
      os.write(cell, static_cast<std::streamsize>(strnlen(cell, static_cast<size_t>(dsize_))));
    } else if (dtype_ == 3 && dsize_ == 4) {
      float f;
      std::memcpy(&f, cell, 4);
      os << f;
    } else if (dsize_ == 8) {
      double d;
      std::memcpy(&d, cell, 8);
      if (dtype_ == 4) {
        os << static_cast<int64_t>(d);
      } else {
        os << d;
      }
    } else if (dsize_ == 1) {
      // Widened to int first, since a stream would print an int8_t as a character.
      os << static_cast<int>(static_cast<int8_t>(cell[0]));
    } else if (dsize_ == 2) {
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
  if (n > 0 && setnumcols(n) != 0) (void)setnumcols(0);  // no columns is always possible
}

VQgrid::~VQgrid() { delete[] cols_; }

// Grows the array to exactly n columns and does not shrink it. The columns are copied into a new
// array before the old one is released, so a failure leaves the grid as it was. On success,
// references to columns and pointers into their cells from before the call are dead.
VQstatus VQgrid::setmaxcols(int32_t n) {
  if (n < 0) return vqcode::gridrange;
  if (n <= maxcols_) return 0;
  VQcolumn* cols = new (std::nothrow) VQcolumn[static_cast<size_t>(n)];
  if (cols == nullptr) return vqcode::gridnomemory;
  for (int32_t i = 0; i < numcols_; ++i) {
    VQstatus r = cols[i].copy(cols_[i], 0, INT32_MAX);
    if (r != 0 && r != 2) {
      delete[] cols;
      return r;
    }
  }
  delete[] cols_;
  cols_ = cols;
  maxcols_ = n;
  return 0;
}

// Columns cut off stay allocated as spares but are reset completely, so a later increase finds
// them unnamed, undefined and empty. A negative n is refused by setmaxcols.
VQstatus VQgrid::setnumcols(int32_t n) {
  VQstatus r = setmaxcols(n);
  if (r != 0) return r;
  for (int32_t i = n; i < numcols_; ++i) {
    VQcolumn& c = cols_[i];
    c.clear();
    std::free(c.name_);
    c.name_ = nullptr;
    c.dtype_ = 0;
    c.dsize_ = 0;
  }
  numcols_ = n;
  if (n == 0) numrows_ = 0;
  return 0;
}

// Undefined columns are passed over, as they cannot hold rows; setcolinfo gives them the grid's
// count once they are defined. If a column fails, numrows_ keeps its old value although the
// columns before it have already changed.
VQstatus VQgrid::setnumrows(int32_t n) {
  if (n < 0) return vqcode::gridrange;
  for (int32_t i = 0; i < numcols_; ++i) {
    VQstatus r = cols_[i].setnumrows(n);
    if (r != 0 && r != 2 && r != vqcode::gridundefined) return r;
  }
  numrows_ = n;
  return 0;
}

void VQgrid::clearrows() {
  for (int32_t i = 0; i < numcols_; ++i) cols_[i].clear();
  numrows_ = 0;
}

// Makes column i exist, adding undefined columns up to it: with 2 columns, i = 4 leaves 5. The
// highest int32 value is refused because i + 1 would overflow.
VQstatus VQgrid::addupto(int32_t i) {
  if (i < 0) return vqcode::gridrange;
  if (i < numcols_) return 0;
  if (i == INT32_MAX) return vqcode::gridrange;
  return setnumcols(i + 1);
}

// Defines the column and gives it the grid's row count, so a new column lines up with the others,
// filled with zeros. In a grid that already has rows this can return 2, which is success. Type 0
// undefines the column and returns 0.
VQstatus VQgrid::setcolinfo(int32_t i, const char* name, int32_t type, int32_t size) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  r = cols_[i].setcolinfo(name, type, size);
  if (r != 0) return r;
  r = cols_[i].setnumrows(numrows_);
  return r == vqcode::gridundefined ? VQstatus(0) : r;
}

VQstatus VQgrid::addcolumn(int32_t& index, const char* name, int32_t type, int32_t size) {
  VQstatus r = setcolinfo(numcols_, name, type, size);
  // Set on failure too: after a refused type or size the new column is still there, undefined, and
  // index names it.
  index = numcols_ - 1;
  return r;
}

VQstatus VQgrid::setcolname(int32_t i, const char* name) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  return cols_[i].setname(name);
}

const char* VQgrid::colname(int32_t i) const { return i >= 0 && i < numcols_ ? cols_[i].name_ : nullptr; }
int32_t VQgrid::colsize(int32_t i) const { return i >= 0 && i < numcols_ ? cols_[i].dsize_ : 0; }
int32_t VQgrid::coltype(int32_t i) const { return i >= 0 && i < numcols_ ? cols_[i].dtype_ : 0; }

VQstatus VQgrid::getcolinfo(int32_t i, char* name, int32_t& type, int32_t& size) const {
  if (i < 0 || i >= numcols_) {
    name[0] = '\0';
    type = 0;
    size = 0;
    return vqcode::gridrange;
  }
  return cols_[i].getcolinfo(name, type, size);
}

// A put that grew its column grows every column to the same row count.
VQstatus VQgrid::afterput(int32_t i, VQstatus r) {
  // If column 1 had 4 rows and a put to row 9 gave it 10, setnumrows(10) extends the others with
  // zeros. The 2 is used up here, so a successful put on the grid reports 0.
  if (r != 2) return r;
  return setnumrows(cols_[i].numrows_);
}

VQstatus VQgrid::putcell(int32_t row, int32_t i, const void* bytes) {
  if (i < 0 || i >= numcols_) return vqcode::gridrange;
  return afterput(i, cols_[i].putcell(row, bytes));
}

// Shared end of the numeric puts; suits says whether the column already takes this value as it is.
// A column defined otherwise is refused, without conversion. An undefined one takes the value's
// own type and keeps its name, and the result is then 1. The column must already exist, so callers
// run addupto first.
VQstatus VQgrid::typedput(int32_t row, int32_t i, const void* bytes, int32_t type, int32_t size, bool suits) {
  if (suits) return putcell(row, i, bytes);
  if (cols_[i].defined()) return vqcode::gridbadtype;
  VQstatus r = setcolinfo(i, nullptr, type, size);
  if (r != 0 && r != 2) return r;
  r = putcell(row, i, bytes);
  return r == 0 ? VQstatus(1) : r;
}

VQstatus VQgrid::putint16(int32_t row, int32_t i, int16_t value) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  // The reference is taken after addupto, which may replace the whole column array.
  const VQcolumn& c = cols_[i];
  return typedput(row, i, &value, 2, 2, c.dtype_ == 2 && c.dsize_ == 2);
}

VQstatus VQgrid::putint(int32_t row, int32_t i, int32_t value) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  const VQcolumn& c = cols_[i];
  // Types 4 and 5 also hold 4-byte integers and take the value unchanged, but an undefined column
  // becomes type 2.
  return typedput(row, i, &value, 2, 4, (c.dtype_ == 2 || c.dtype_ == 4 || c.dtype_ == 5) && c.dsize_ == 4);
}

VQstatus VQgrid::putfloat(int32_t row, int32_t i, float value) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  const VQcolumn& c = cols_[i];
  return typedput(row, i, &value, 3, 4, c.dtype_ == 3 && c.dsize_ == 4);
}

VQstatus VQgrid::putdouble(int32_t row, int32_t i, double value) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  const VQcolumn& c = cols_[i];
  return typedput(row, i, &value, 3, 8, (c.dtype_ == 3 || c.dtype_ == 4) && c.dsize_ == 8);
}

// The first string put into an undefined column fixes its width: "hello" with length 0 makes it 5,
// and longer texts are cut to 5 from then on. A nonzero length sets the width itself, leaving room
// for longer texts later. Defining the column is not reported with 1 as typedput does.
VQstatus VQgrid::putstring(int32_t row, int32_t i, const char* text, int32_t length) {
  VQstatus r = addupto(i);
  if (r != 0) return r;
  VQcolumn& c = cols_[i];
  if (c.defined() && c.dtype_ != 1) return vqcode::gridbadtype;
  if (!c.defined()) {
    if (length < 0) return vqcode::gridrange;
    size_t n = length != 0 ? static_cast<size_t>(length) : (text != nullptr ? std::strlen(text) : 0);
    if (n > static_cast<size_t>(vqgridmaxstring)) return vqcode::gridbadsize;
    // c stays valid across this call: column i already exists, so the array is not replaced.
    r = setcolinfo(i, nullptr, 1, static_cast<int32_t>(n));
    if (r != 0 && r != 2) return r;
  }
  r = afterput(i, c.putstring(row, text, length));
  return r == 2 ? VQstatus(0) : r;
}

VQstatus VQgrid::getcell(int32_t row, int32_t i, void* buffer, int32_t& status) const {
  if (i < 0 || i >= numcols_) return vqcode::gridrange;
  return cols_[i].getcell(row, buffer, status);
}

// Reads a numeric cell into a local copy; the caller converts it by size.
VQstatus VQgrid::numbercell(int32_t row, int32_t i, bool (*typeok)(int32_t), char* cell, int32_t& size,
                            int32_t& status) const {
  if (i < 0 || i >= numcols_) return vqcode::gridrange;
  const VQcolumn& c = cols_[i];
  // The callers' tests do not accept type 1, for which getcell would write a terminator after the
  // cell and past an 8-byte buffer.
  if (!typeok(c.dtype_)) return vqcode::gridbadtype;
  if (c.dsize_ > 8) return vqcode::gridbadsize;
  size = c.dsize_;
  return c.getcell(row, cell, status);
}

namespace {

// Sign-extends a cell of 1, 2 or 4 bytes. Any other size would be read as 4 bytes, so callers
// refuse wider cells first.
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
  VQstatus r = numbercell(
      row, i, [](int32_t t) { return t == 2; }, cell, size, status);
  if (r != 0) return r;
  // A 4-byte integer is refused whatever its value; a read widens a cell but does not narrow it.
  if (size > 2) return vqcode::gridbadsize;
  value = static_cast<int16_t>(signedcell(cell, size));
  return 0;
}

VQstatus VQgrid::getint(int32_t row, int32_t i, int32_t& value, int32_t& status) const {
  char cell[8];
  int32_t size = 0;
  VQstatus r = numbercell(
      row, i, [](int32_t t) { return t == 2 || t == 4 || t == 5; }, cell, size, status);
  if (r != 0) return r;
  if (size > 4) return vqcode::gridbadsize;
  value = static_cast<int32_t>(signedcell(cell, size));
  return 0;
}

VQstatus VQgrid::getfloat(int32_t row, int32_t i, float& value, int32_t& status) const {
  char cell[8];
  int32_t size = 0;
  VQstatus r = numbercell(
      row, i, [](int32_t t) { return t == 3; }, cell, size, status);
  if (r != 0) return r;
  // An 8-byte cell of type 3 is refused, not rounded to float.
  if (size != 4) return vqcode::gridbadsize;
  std::memcpy(&value, cell, 4);
  return 0;
}

VQstatus VQgrid::getstring(int32_t row, int32_t i, char* buffer, int32_t length, int32_t& status) const {
  if (i < 0 || i >= numcols_) return vqcode::gridrange;
  if (cols_[i].dtype_ != 1) return vqcode::gridbadtype;
  return cols_[i].getstring(row, buffer, length, status);
}

// The pointer is good until the column's block moves, which a put to a new row, a reservation or
// an added column can cause.
char* VQgrid::cellptr(int32_t row, int32_t i) {
  if (i < 0 || i >= numcols_) return nullptr;
  return cols_[i].cellptr(row);
}

VQstatus VQgrid::putcells(int32_t i, const void* bytes, int32_t count, int32_t first) {
  if (i < 0 || i >= numcols_) return vqcode::gridrange;
  return afterput(i, cols_[i].putcells(bytes, count, first));
}

VQstatus VQgrid::getcells(int32_t i, void* buffer, int32_t& count, int32_t first) const {
  if (i < 0 || i >= numcols_) return vqcode::gridrange;
  return cols_[i].getcells(buffer, count, first);
}

// Reserves capacity ahead of many puts, which otherwise reallocate every ten rows; the row count
// stays the same. Unlike setnumrows it stops at an undefined column with gridundefined.
VQstatus VQgrid::reserverows(int32_t n) {
  for (int32_t i = 0; i < numcols_; ++i) {
    VQstatus r = cols_[i].setmaxrows(n);
    if (r != 0) return r;
  }
  return 0;
}

// Sets the form passivate writes and returns the former one, so a caller can switch for one write
// and put it back.
uint8_t VQgrid::setversion(uint8_t version) {
  uint8_t old = version_;
  version_ = version;
  return old;
}

int64_t VQgrid::bytesperrow() const {
  int64_t b = 0;
  // A string column with no width yet has a negative size and must count as 0, not lower the sum.
  for (int32_t i = 0; i < numcols_; ++i) b += std::max(0, cols_[i].dsize_);
  return b;
}

// Counts the rows that fit in budget bytes after the headers. A 4-byte column "id" and a 12-byte
// column "name" take 5 + 15 + 17 = 37 bytes of headers and 16 per row, so a budget of 200 gives
// 163 / 16 = 10 rows. A limit of 0 means the grid's own row count. Widths are those in memory, so
// version 0 may send less than reckoned.
uint32_t VQgrid::rowsfitting(uint32_t budget, uint32_t limit) const {
  int64_t b = bytesperrow();
  if (b == 0) return 0;
  int64_t h = kgridhead;
  for (int32_t i = 0; i < numcols_; ++i) h += cols_[i].headersize();
  if (static_cast<int64_t>(budget) < h) return 0;
  int64_t lim = limit == 0 ? std::max(0, numrows_) : static_cast<int64_t>(limit);
  return static_cast<uint32_t>(std::min(lim, (static_cast<int64_t>(budget) - h) / b));
}

// Gives the size of the first page for this budget. Columns are counted by their own rows, as
// passivate sends them.
int64_t VQgrid::streamsize(uint32_t budget) const {
  int64_t rows = rowsfitting(budget, 0);
  int64_t total = kgridhead;
  for (int32_t i = 0; i < numcols_; ++i) {
    const VQcolumn& c = cols_[i];
    total += c.headersize() + static_cast<int64_t>(std::max(0, c.dsize_)) * std::min<int64_t>(c.numrows_, rows);
  }
  return total;
}

// Sends one page of rows with the full headers. With 25 rows and 10 to a page, page 2 starts at
// row 20 and sends 5; page 3 sends headers with a count of 0. The same happens when the budget
// leaves no room for a row.
VQstatus VQgrid::passivate(std::ostream& os, uint32_t page, uint32_t budget) const {
  char head[kgridhead];
  head[0] = static_cast<char>(version_);
  vqputbe32(head + 1, static_cast<uint32_t>(numcols_));
  vqputbytes(os, head, kgridhead);
  if (!os) return vqcode::writefailed;
  int64_t fit = rowsfitting(budget, 0);
  int64_t first = static_cast<int64_t>(page) * fit;
  for (int32_t i = 0; i < numcols_; ++i) {
    const VQcolumn& c = cols_[i];
    int64_t count = std::max<int64_t>(0, std::min<int64_t>(fit, c.numrows_ - first));
    // With nothing to send, first is passed as 0, since page * fit may be beyond what an int32
    // holds.
    VQstatus r = c.passivate(os, version_, count > 0 ? static_cast<int32_t>(first) : 0, static_cast<int32_t>(count));
    if (r != 0) return r;
  }
  return os ? 0 : vqcode::writefailed;
}

// The most memory a grid read may take beyond the bytes it was sent, when
// uneven columns are padded to column 0's rows.
constexpr int64_t kmaxpaddedgrid = int64_t{1} << 28;

VQstatus VQgrid::activate(std::istream& is, uint8_t* version) {
  // Old cells go first, so a column whose definition is repeated in the stream does not keep them
  // through setcolinfo.
  clearrows();
  uint8_t v = 0;
  if (!vqgetuint8(is, v)) return vqcode::readfailed;
  version_ = v;
  // Handed out before the check, so the caller learns the version even when it is refused.
  if (version != nullptr) *version = v;
  if (v > 1) return vqcode::gridversion;
  int32_t n = 0;
  if (!vqgetint32(is, n)) return vqcode::readfailed;
  int64_t left = vqstreamremaining(is);
  if (n > 0) {
    // Every column takes at least its header: a count the rest of the block
    // cannot hold is refused before the columns are allocated.
    if (left < 0 || static_cast<int64_t>(n) * kcolumnheader0 > left) return vqcode::gridnumcols;
  }
  if (setnumcols(n) != 0) return vqcode::gridnumcols;
  for (int32_t i = 0; i < numcols_; ++i) {
    VQstatus r = cols_[i].activate(is);
    if (r != 0) {
      numrows_ = 0;
      return r;
    }
  }
  if (numcols_ == 0) {
    numrows_ = 0;
    return 0;
  }
  // Every column takes column 0's row count, padding or cutting the others
  // (servers send uneven grids). A count that no column with cells backed
  // with its bytes (column 0 of size 0 announcing rows that cost nothing),
  // or whose padding would far exceed what arrived, is refused, not
  // allocated.
  const int64_t rows = cols_[0].numrows_;
  // Zero-width columns are left out because their row counts cost the sender nothing.
  int64_t sentrows = 0;
  for (int32_t i = 0; i < numcols_; ++i)
    if (cols_[i].dsize_ > 0) sentrows = std::max<int64_t>(sentrows, cols_[i].numrows_);
  const int64_t need = rows * bytesperrow();
  // Suppose column 0 sent 1000 rows of 4 bytes and column 1 sent 10 rows of 100. Padding needs
  // 1000 * 104 = 104000 bytes, more than arrived, but column 0 backs the 1000 rows and the total
  // is under the cap, so it is accepted. Were column 0 of width 0, the 1000 rows would exceed the
  // 10 sent and be refused. left was measured before the columns were read, so it covers them all.
  const bool backed = need <= left || (rows <= sentrows && need <= kmaxpaddedgrid);
  if (!backed || setnumrows(cols_[0].numrows_) != 0) {
    numrows_ = 0;
    return vqcode::gridnumrows;
  }
  return 0;
}

// Tells whether a string column has a cell containing * or ?. The scan ends at the first one
// found; columns of other types and zero-width columns give false.
bool VQgrid::haswildcards(int32_t i) const {
  if (i < 0 || i >= numcols_ || cols_[i].dtype_ != 1) return false;
  const VQcolumn& c = cols_[i];
  char text[vqgridmaxstring + 1];
  for (int32_t r = 0; r < c.numrows_; ++r) {
    int32_t status = 0;
    // Length 0 asks for a terminated text, which strpbrk needs; the buffer holds the widest string
    // cell allowed plus that terminator.
    if (c.getstring(r, text, 0, status) != 0) return false;
    if (std::strpbrk(text, "*?") != nullptr) return true;
  }
  return false;
}

void VQgrid::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, kgridheader, depth);
  vqdumpindent(os, depth);
  // Numcols and Maxcols differ when columns were cut off; the spares past numcols_ are not listed.
  os << "Grid: " << reinterpret_cast<uintptr_t>(this) << " Numcols: " << numcols_ << " Maxcols: " << maxcols_
     << " Numrows: " << numrows_ << "\n";
  for (int32_t i = 0; i < numcols_; ++i) {
    vqdumpindent(os, depth);
    os << "Column [" << i << "]:\n";
    cols_[i].dump(os, depth);
  }
  vqdumpend(os, depth);
}
