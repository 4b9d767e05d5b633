// Events of known record sizes for the buffering tests.
#pragma once

#include <sstream>

#include "buffering/vqbufrecord.h"

namespace buftest {

inline VQsrcptevent floatevent(int32_t point, float f, int16_t source = 0) {
  return VQsrcptevent(VQvalue(f, VQvaluestatus()), VQtimestamp(1.0e9 + point), point, source);
}

// A String event whose record is `recordbytes` long (one byte more where
// the string form's length prefix grows, at 64 characters).
inline VQsrcptevent sizedevent(int32_t point, uint32_t recordbytes, int16_t source = 1) {
  VQsrcptevent e(VQvalue(VQstring(""), VQvaluestatus()), VQtimestamp(2.0e9), point, source);
  for (uint32_t n = 0; recordlength(e) < recordbytes; ++n)
    e.value = VQvalue(VQstring(std::string(n, 'x').c_str()), VQvaluestatus());
  return e;
}

// The record's bytes as writerecord writes them.
inline std::string recordbytes(const VQsrcptevent& e) {
  std::ostringstream os;
  (void)writerecord(os, e);  // into a string stream: it cannot fail
  return os.str();
}

// The record of e with a value type no reader knows: it cannot be read,
// and the failure is not the end of the file.
inline std::string badrecordbytes(const VQsrcptevent& e) {
  std::string r = recordbytes(e);
  r[14] = static_cast<char>(0xEE);
  return r;
}

}  // namespace buftest
