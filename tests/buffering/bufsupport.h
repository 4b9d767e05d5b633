// Helpers of the buffering tests: a VQHOME with its dat directory inside
// the test's machine root, and the message log written there.
#pragma once

#include <string>

#include "buffering/vqapibuffer.h"
#include "tests/support/vqtest.h"

namespace buftest {

// Sets VQPC.INI [VQPC] VQHOME to <root>/home (with home/dat) and returns it.
inline std::string makehome(const std::string& extra = "") {
  std::string home = vqtest::rootpath("home");
  vqtest::makedirs(home + "/dat");
  vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQHOME=" + home + "\r\n" + extra);
  return home;
}

inline std::string messagelog() { return vqtest::readfile(vqtest::rootpath("home/dat/vqpc.log")); }

// A home made for the test (makehome) with the path its buffer file has.
struct bufferhome {
  std::string dat = makehome() + "/dat";
  std::string path = dat + "/APIBUF.DAT";
};

// The 16-byte header of a buffer file as it stands on disk (an end of 0:
// not known, the counted records are found by reading them).
inline std::string fileheader(int32_t count, int32_t readpos = VQFILEBUFHEADER, int32_t version = 1,
                              int32_t end = 0) {
  return vqtest::le32(version) + vqtest::le32(count) + vqtest::le32(readpos) + vqtest::le32(end);
}
// The header of a buffer file that holds nothing, as a reset writes it.
inline std::string emptyfileheader() { return fileheader(0, VQFILEBUFHEADER, 1, VQFILEBUFHEADER); }

}  // namespace buftest

// The segments of a buffer manager, for tests that look at them directly.
struct VQapibufferprobe {
  static VQmembuf& primary(VQapibuffer& b) { return b.primaryring(); }
  static VQmembuf& secondary(VQapibuffer& b) { return b.secondaryring(); }
  static VQfilebuf& filebuffer(VQapibuffer& b) { return b.bufferfile(); }
};
