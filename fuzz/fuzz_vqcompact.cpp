// Reads arbitrary bytes as compact values; the first byte chooses the type.
// Whatever the reader accepts writes a form of compactsize() bytes that reads
// back to a value writing the very same bytes, with the same status.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "classes/vqvalue.h"

namespace {

const int32_t ktypes[] = {VQ_INT16, VQ_FLOAT16, VQ_INT32, VQ_FLOAT32, VQ_FLOAT64, VQ_DIGITAL, VQ_BLOB, VQ_STRING};
constexpr double kzero = 1.0;
constexpr double kspan = 100.0;

std::string formof(VQvalue& v) {
  std::ostringstream os(std::ios::binary);
  if (v.putcompact(os, kzero, kspan) != 0) std::abort();
  return os.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int32_t type = ktypes[data[0] % 8];
  std::istringstream is(std::string(reinterpret_cast<const char*>(data + 1), size - 1), std::ios::binary);
  for (int i = 0; i < 8; ++i) {
    VQvalue v;
    if (v.getcompact(is, kzero, kspan, type) != 0) break;
    // Writing can turn a Float16 outside its range bad: the size is taken after.
    std::string once = formof(v);
    if (once.size() != v.compactsize()) std::abort();
    VQvalue w;
    std::istringstream again(once, std::ios::binary);
    if (w.getcompact(again, kzero, kspan, type) != 0 || again.peek() != std::char_traits<char>::eof()) std::abort();
    if (w.status().word() != v.status().word()) std::abort();
    if (formof(w) != once) std::abort();
  }
  return 0;
}
