// Reads a VQnt from any bytes; a refused stream leaves the table as it
// was, an accepted one can be searched and changed without reading outside
// its arrays.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "classes/vqnttmpl.h"

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
  VQnt t(0, 4, size % 2 == 0);
  VQstring keep("keep");
  int32_t code = 0;
  (void)t.addname(keep, code);
  if (t.activate(is) != 0) {
    if (t.count() != 1 || t.nameposition(VQstring("keep")) != 1) std::abort();
    return 0;
  }
  for (uint32_t i = 0; i < t.count(); ++i) {
    int32_t c = 0;
    VQstring name;
    if (!t.codeat(i, c) || !t.nameat(i, name)) std::abort();
    t.codeposition(c);
    // A look-up by name gives what the search of the index gives.
    const uint32_t at = t.nameposition(name);
    int32_t found = 0;
    const bool known = t.codeof(name, found) == 0;
    if (known != (at != 0) || (known && found != t.alphacode(at))) std::abort();
    t.alphacode(i + 1);
  }
  VQarray<VQstring> found;
  (void)t.search("*a*", found, false, true);
  std::ostringstream os;
  (void)t.passivate(os);
  VQstring extra("extra");
  (void)t.addname(extra, code);
  if (t.count() > 0) (void)t.removeat(t.count() / 2);
  (void)t.removeall();
  return 0;
}
