#include "platform/module.h"

#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace vqplat {

bool modulepath(const void* address, std::string& path) {
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
    return false;
  // dladdr gives the name the module was loaded by; an executable may be
  // named relative to the directory it was started from.
  char full[PATH_MAX];
  if (realpath(info.dli_fname, full) != nullptr)
    path = full;
  else
    path = info.dli_fname;
  return true;
}

bool executablepath(std::string& path) {
  char full[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", full, sizeof full - 1);
  if (n <= 0) return false;
  full[n] = '\0';
  path = full;
  return true;
}

}  // namespace vqplat
