// Reads arbitrary bytes as point events and event records (the readers of
// buffered records and of the extended protocol's event lists). Whatever is
// accepted must write back to the same form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The event forms decode the time themselves: it must be the time that
// VQtimestamp's own reader gives for the same 8 bytes.
void sametime(const std::string& in) {
  if (in.size() < 8) return;
  std::istringstream ts(in.substr(0, 8), std::ios::binary);
  VQtimestamp direct;
  if (direct.activate(ts) != 0) std::abort();
  std::istringstream es(in.substr(0, 8) + std::string(1, '\0'), std::ios::binary);
  VQevent e;
  if (e.activate(es) != 0) std::abort();
  double a, b;
  if (direct.getutc(a) != 0 || e.time.getutc(b) != 0) std::abort();
  if (std::memcmp(&a, &b, sizeof a) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  sametime(in);
  if (data[0] & 1)
    roundtrip<VQeventrecord>(in);
  else
    roundtrip<VQptevent>(in);
  return 0;
}
