/*
 * Works out host directories for the system root, the Windows directory and lettered drives,
 * reading the environment afresh on each call.
 */
#include "platform/sysroot.h"

#include <cstdlib>

namespace vqplat {

namespace {

// An unset variable and an empty one both give an empty string; "/a//" becomes "/a", while "/"
// stays.
std::string fromenv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::string();
  std::string s(v);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string sysroot() {
  std::string r = fromenv("VQ_SYSROOT");
  return r.empty() ? std::string("/var/lib/vq") : r;
}

std::string windowsdir() {
  std::string w = fromenv("VQ_WINDIR");
  return w.empty() ? sysroot() + "/windows" : w;
}

std::string drivedir(char letter) {
  char l = letter;
  if (l >= 'A' && l <= 'Z') l = static_cast<char>(l - 'A' + 'a');
  return sysroot() + "/drive_" + l;
}

}  // namespace vqplat
