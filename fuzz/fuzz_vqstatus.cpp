// Reads a VQstatus from any bytes and looks up its texts.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "classes/vqstatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
  // The starting code is a marker: a refused read must leave it unchanged.
  VQstatus st(12345);
  if (st.activate(is) != 0) {
    if (st.code() != 12345) std::abort();
    return 0;
  }
  VQstring m = VQstatus::message(st.code());
  char buf[16];
  // Claims 0 to 15 bytes of room (20 input bytes give 4); the copy must still report the full
  // message length.
  uint32_t len = static_cast<uint32_t>(size % sizeof buf);
  if (vqstatuscopy(st.code(), buf, &len) != 0 || len != m.length()) std::abort();
  std::ostringstream os;
  // Relies on acceptance implying at least 4 input bytes; later bytes are ignored.
  if (st.passivate(os) != 0 || os.str() != std::string(reinterpret_cast<const char*>(data), 4)) std::abort();
  return 0;
}
