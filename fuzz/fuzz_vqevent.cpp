// Reads arbitrary bytes as point events and event records (the readers of
// buffered records and of the extended protocol's event lists). Whatever is
// accepted must write back to the same form.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "classes/vqevent.h"

namespace {

template <class T>
std::string formof(const T& e) {
  std::ostringstream os(std::ios::binary);
  if (e.passivate(os) != 0) std::abort();
  return os.str();
}

template <class T>
void roundtrip(const std::string& in) {
  std::istringstream is(in, std::ios::binary);
  T e;
  for (int i = 0; i < 16; ++i) {
    if (e.activate(is) != 0) return;
    std::string once = formof(e);
    std::istringstream again(once, std::ios::binary);
    T back;
    if (back.activate(again) != 0 || again.peek() != std::char_traits<char>::eof()) std::abort();
    if (formof(back) != once) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    roundtrip<VQeventrecord>(in);
  else
    roundtrip<VQptevent>(in);
  return 0;
}
