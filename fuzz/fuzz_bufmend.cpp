// Arbitrary bytes as the buffer file APIBUF.DAT that the buffer server finds
// at its start: the header check, the start-up mend (whole records counted
// from the read position, a cut last record removed) and the drain's reads
// of the file into the primary ring read only what the file holds, however
// the header's count and read position and the records' lengths disagree
// with the file.
//
// Input: the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "buffering/vqapibuffer.h"
#include "fuzz/fuzzroot.h"

namespace {

// The process's buffers, created once as the buffer server creates them
// (small rings, so that a file fills the primary in a few records); null
// when they cannot be created.
VQapibuffer* buffers() {
  static VQapibuffer* b = [] {
    VQapibuffer* made = &getapibuffer();
    made->buffersettings().buf1size = 4096;
    made->buffersettings().buf2size = 4096;
    return made->create() == 0 ? made : nullptr;
  }();
  return b;
}

// Everything a run left in DAT but the message log: files moved aside as bad.
void clearmoved(const std::string& dat) {
  std::error_code e;
  for (const auto& entry : std::filesystem::directory_iterator(dat, e)) {
    const std::string name = entry.path().filename().string();
    if (name != "APIBUF.DAT" && name != "vqpc.log") std::filesystem::remove(entry.path(), e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::make("vqfuzzmend", true);
  return 0;
}

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string dat = fuzzroot::root() + "/drive_c/VQ/DAT/";
  fuzzroot::writeall(dat + "APIBUF.DAT", data, size);
  VQapibuffer* found = buffers();
  if (found == nullptr) return 0;
  VQapibuffer& b = *found;
  VQfilebuf& fb = b.bufferfile();
  (void)fb.initheader();
  if (fb.initexisting() == 0) {
    b.setmode(2);
    b.mendfile();
    // The drain's steps: the file into the primary, the primary emptied,
    // until the file is exhausted (or kept as bad).
    VQsrcptevent ev;
    for (int i = 0; i < 256 && b.primaryring().header()->mode == 2; ++i) {
      if (b.refill() != 0) break;
      for (int j = 0; j < 4096 && b.primaryring().getevent(ev) == 0; ++j) {
      }
    }
  }
  clearmoved(dat);
  return 0;
}
