// Reads a VQstring (and so a VQblob, which shares its reader) from any
// bytes; what is read must write back and read again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "classes/vqstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::istringstream is(in);
  VQstring s("before");
  VQstatus st = s.activate(is);
  if (st != 0) {
    if (s.length() != 6 || std::memcmp(s.text(), "before", 6) != 0) std::abort();
    return 0;
  }
  std::ostringstream os;
  if (s.passivate(os) != 0 || os.str().size() != s.streamsize()) std::abort();
  VQblob b;
  std::istringstream again(os.str());
  if (b.activate(again) != 0 || b.length() != s.length()) std::abort();
  if (s.length() > 0 && std::memcmp(b.text(), s.text(), s.length()) != 0) std::abort();
  return 0;
}
