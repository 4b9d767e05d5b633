// The time-text parser: any text either parses to a time of the usable range
// or fails with time 0; a parsed time formats.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "classes/vqtime.h"

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool zone = [] {
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    return true;
  }();
  (void)zone;
  if (size > 256) return 0;
  VQstring text(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  VQtimestamp base(1000000000.0);
  VQtimestamp t;
  int32_t kind;
  VQstatus st = t.parse(text, base, size % 2 == 0, kind);
  double d;
  (void)t.getutc(d);
  if (st.code() != 0 && d != 0) std::abort();
  if (st.code() == 0 && !(d >= 0 && d <= 2147483647.0)) std::abort();
  VQstring out;
  (void)t.format(out, true);
  return 0;
}
