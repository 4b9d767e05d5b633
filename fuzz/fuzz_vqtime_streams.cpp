// The stream readers of the time classes: the timestamp's 8-byte form, its
// compact form and the time-zone table's form. The first byte picks the
// reader; whatever is read must stream out again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "classes/vqtime.h"
#include "classes/vqtzinfo.h"

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::istringstream in(bytes);
  std::ostringstream out;
  switch (data[0] % 3) {
    case 0: {
      VQtimestamp t;
      if (t.activate(in).code() == 0) {
        (void)t.passivate(out);
        t.totext();
      }
      break;
    }
    case 1: {
      VQtimestamp t;
      VQtimestamp base(1000000000.0);
      if (t.activatecompact(in, base).code() == 0) (void)t.passivatecompact(out, base);
      break;
    }
    default: {
      VQtzinfo z;
      if (z.activate(in).code() == 0) {
        (void)z.passivate(out);
        int depth = 0;
        z.dump(out, depth);
        z.dumpcsv(out);
        VQcalendar c{};
        c.year = 2004;
        c.month = 11;
        c.day = 7;
        c.hour = 1;
        z.isdstlocal(c);
        struct tm t;
        (void)z.utctolocal(1100000000, t);
      }
      break;
    }
  }
  return 0;
}
