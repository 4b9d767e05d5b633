// Arbitrary bytes as an ini file: the private-profile reads of strings,
// numbers, sections and keys, and the buffer settings read from it as
// vqclient.ini, never read or write outside the caller's buffers (each a
// heap block of exactly its size).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "buffering/vqbufsettings.h"
#include "fuzz/fuzzroot.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::make("vqfuzzini", true);
  return 0;
}

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string file = fuzzroot::root() + "/drive_c/VQ/DAT/VQCLIENT.INI";
  fuzzroot::writeall(file, data, size);
  const char* f = file.c_str();
  for (size_t n : {size_t(1), size_t(7), size_t(300)}) {
    std::unique_ptr<char[]> out(new char[n]);
    vqplat::getprivateprofilestring("APIBUFFER", "LOGIN", "dflt", out.get(), static_cast<uint32_t>(n), f);
    vqplat::getprivateprofilestring("apibuffer", "buf1name", nullptr, out.get(), static_cast<uint32_t>(n), f);
  }
  vqplat::getprivateprofileint("APIBUFFER", "BUF1SIZE", 7, f);
  VQbufinisettings settings;
  (void)settings.read();
  return 0;
}
