// The time functions' text parser and pattern formatter on arbitrary texts:
// no read past the text, no write past the output, no undefined arithmetic.
#include <cstdint>
#include <cstring>
#include <string>

#include "api/functions/vqtm.h"
#include "api/functions/vqtminternal.h"

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t reltime = 0;
  if (size >= 4) {
    std::memcpy(&reltime, data, 4);
    data += 4;
    size -= 4;
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t vq = 0;
  vqtm_parsetime(text.c_str(), reltime, &vq);
  char out[40];
  (void)formattimepattern(reltime, text.c_str(), out, sizeof out);
  return 0;
}
