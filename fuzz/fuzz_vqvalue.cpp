// Reads arbitrary bytes as a sequence of VQvalue stream forms. Whatever is
// accepted must write back to exactly streamsize() bytes that read again to
// the same form: a value the buffers accept and cannot read back is lost.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "classes/vqvalue.h"

namespace {

std::string formof(const VQvalue& v) {
  std::ostringstream os(std::ios::binary);
  if (v.passivate(os) != 0) std::abort();
  return os.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
  VQvalue v(VQstring("previous contents"), vqgoodstatus);
  for (int i = 0; i < 16; ++i) {
    VQstatus r = v.activate(is);
    if (r != 0) {
      if (v.isgood() && r != -15017) std::abort();  // a failed read never looks good
      break;
    }
    std::string once = formof(v);
    if (once.size() != v.streamsize()) std::abort();
    std::istringstream again(once, std::ios::binary);
    VQvalue w;
    if (w.activate(again) != 0 || again.peek() != std::char_traits<char>::eof()) std::abort();
    if (formof(w) != once) std::abort();
    if (w.compare(v) != 0 && w.compare(v) != -9) std::abort();
  }
  return 0;
}
