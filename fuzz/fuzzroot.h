// A machine root of the fuzz target's own, under the temporary directory,
// removed with its shared objects when the process exits, after the exit has
// let go of what the process held: an object its last holder keeps (a ring
// that holds records, kept for a take-over) would outlive the root.
// With home, VQPC.INI names VQHOME C:\VQ and its DAT directory exists.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/shm.h"

namespace fuzzroot {

inline std::string& root() {
  static std::string* r = new std::string;
  return *r;
}

// A file that cannot be written whole holds what landed: an input as good as
// any other.
inline void writeall(const std::string& path, const uint8_t* data, size_t size) {
  vqplat::vqfile f;
  if (f.open(path, vqplat::fileopen::truncate) != 0) return;
  (void)f.write(data, size);
  (void)f.close();
}

// A machine root that cannot be made would make every input fail alike.
inline void need(int error, const std::string& what) {
  if (error == 0) return;
  std::fprintf(stderr, "fuzz root: cannot make %s (%s)\n", what.c_str(), std::strerror(error));
  std::exit(1);
}

inline void make(const char* name, bool home) {
  root() = vqplat::tempdirectory() + name + "." + std::to_string(getpid());
  need(vqplat::makedirectories(root()), root());
  setenv("VQ_SYSROOT", root().c_str(), 1);
  std::atexit([] {
    vqplat::removesharedobjects(root());
    std::error_code e;
    std::filesystem::remove_all(root(), e);
  });
  if (!home) return;
  need(vqplat::makedirectories(root() + "/windows"), root() + "/windows");
  need(vqplat::makedirectories(root() + "/drive_c/VQ/DAT"), root() + "/drive_c/VQ/DAT");
  const char ini[] = "[VQPC]\r\nVQHOME=C:\\VQ\r\n";
  writeall(root() + "/windows/VQPC.INI", reinterpret_cast<const uint8_t*>(ini), sizeof ini - 1);
}

}  // namespace fuzzroot
