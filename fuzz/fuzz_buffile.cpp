// Arbitrary bytes as the buffer file APIBUF.DAT: the header check of its
// opening (a bad file is renamed away), the drain's record reads from the
// header's read position, and the browse of vqrelayctl at any offset or
// event number read only what the file holds.
//
// Input: bytes 0-3 a browse offset, 4-7 an event number (little-endian);
// the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "buffering/vqfilebuf.h"
#include "buffering/vqfilestream.h"
#include "fuzz/fuzzroot.h"
#include "platform/file.h"

namespace {

VQfilebuf& filebuffer() {
  static VQfilebuf* fb = [] {
    auto* made = new VQfilebuf;
    made->setname("APIBUF.DAT");
    (void)made->create(VQFILEBUFHEADER, "FUZZFILEBUF", "FUZZFILEMUTEX");  // each input's initexisting tells
    return made;
  }();
  return *fb;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::make("vqfuzzfile", true);
  return 0;
}

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 65536) return 0;
  int32_t offset, number;
  std::memcpy(&offset, data, 4);
  std::memcpy(&number, data + 4, 4);
  const std::string dat = fuzzroot::root() + "/drive_c/VQ/DAT/";
  fuzzroot::writeall(dat + "APIBUF.DAT", data + 8, size - 8);
  VQfilebuf& fb = filebuffer();
  (void)fb.initheader();
  if (fb.initexisting() == 0) {
    VQfilestream in;
    if (in.open(fb.path(), vqplat::fileopen::read) == 0) {
      int32_t read = 0;
      (void)readfilerecords(in, fb.header()->readpos, fb.header()->count,
                            [&](const VQsrcptevent&, int64_t) { return ++read < 4096; });
    }
    VQsrcptevent ev;
    int32_t o = offset, n = number;
    (void)fb.browse(ev, o, n);
    o = 0;
    n = 0;
    (void)fb.browse(ev, o, n);
  }
  // A bad file was moved aside under the first free number.
  (void)vqplat::removefile(dat + "APIBUF.001");
  return 0;
}
