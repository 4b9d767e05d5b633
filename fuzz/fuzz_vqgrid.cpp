// Reads arbitrary bytes as a grid's stream form. Whatever the reader accepts
// writes back to the bytes it consumed when every column carried the same
// row count and a name without NUL bytes (the reader evens out other grids
// to the first column's rows) and nothing was cut (version 0 cuts times and long strings),
// and in any case reads again to the same form. Every cell is also read
// through the typed and variant getters and the grid is sorted.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "classes/vqbytes.h"
#include "classes/vqgrid.h"
#include "classes/vqvariant.h"

namespace {

std::string formof(const VQgrid& g) {
  std::ostringstream os(std::ios::binary);
  if (g.passivate(os, 0, 0xFFFFFFFFu) != 0) std::abort();
  return os.str();
}

// Whether every column of the accepted bytes announced the same row count
// and a name without NUL bytes (a name is kept as a C string, so one with a
// NUL comes back cut).
bool evenrows(const std::string& b) {
  size_t p = 5;
  int32_t n = int32_t(vqgetbe32(b.data() + 1));
  int64_t rows = -1;
  for (int32_t i = 0; i < n; ++i) {
    const size_t namelength = uint8_t(b[p]);
    if (b.find('\0', p + 1) < p + 1 + namelength) return false;
    p += 1 + namelength;
    int32_t size = int32_t(vqgetbe32(b.data() + p + 4));
    int32_t r = int32_t(vqgetbe32(b.data() + p + 8));
    p += 12 + size_t(r) * size_t(size);
    if (rows >= 0 && r != rows) return false;
    rows = r;
  }
  return true;
}

}  // namespace

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream is(input, std::ios::binary);
  VQgrid g(3);
  (void)g.putint(0, 0, 1);
  if (g.activate(is, nullptr) != 0) return 0;
  std::streamoff used = is.tellg();
  if (used < 0) used = std::streamoff(size);
  std::string once = formof(g);
  if (once.size() != size_t(g.streamsize(0xFFFFFFFFu)) && g.version() == 1) std::abort();
  // Version 0 cuts times and long strings, and a grid without cell bytes
  // pages no rows: the exact round trip holds for the others.
  bool exact = g.version() == 1 && g.bytesperrow() > 0 && evenrows(input);
  if (exact && once != input.substr(0, size_t(used))) std::abort();
  VQgrid again;
  std::istringstream is2(once, std::ios::binary);
  if (again.activate(is2, nullptr) != 0 || formof(again) != once) std::abort();
  if (exact && !again.equals(g)) std::abort();

  for (int32_t c = 0; c < g.numcols(); ++c) {
    for (int32_t r = 0; r < g.numrows() && r < 64; ++r) {
      int32_t v = 0, status = 0;
      int16_t h = 0;
      float f = 0;
      char text[vqgridmaxstring + 1];
      (void)g.getint(r, c, v, status);
      (void)g.getint16(r, c, h, status);
      (void)g.getfloat(r, c, f, status);
      (void)g.getstring(r, c, text, 0, status);
      VQvariant var;
      (void)g.getvariant(r, c, var);
    }
  }
  if (g.numrows() <= 64) g.sortrows(false);
  return 0;
}
