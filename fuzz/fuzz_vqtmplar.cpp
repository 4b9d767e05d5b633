// Reads a VQarray<VQstring> from any bytes; a refused stream leaves the
// array empty, an accepted one writes back to a stream that reads again.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "classes/vqtmplar.h"

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
  VQarray<VQstring> a(0, 3);
  if (a.activate(is) != 0) {
    if (a.size() != 0 || a.chunkcount() != 0 || a.chunksize() != 3) std::abort();
    return 0;
  }
  std::ostringstream os;
  if (a.passivate(os) != 0) std::abort();
  VQarray<VQstring> b;
  std::istringstream again(os.str());
  if (b.activate(again) != 0 || b.size() != a.size()) std::abort();
  for (uint32_t i = 0; i < a.size(); ++i) {
    if (vqstringcompare(a[i], b[i]) != 0) std::abort();
  }
  if (a.size() > 0) (void)a.remove(static_cast<uint32_t>(size) % a.size());
  return 0;
}
