#include "platform/version.h"

#include <dlfcn.h>

bool vqplat::libraryversion(const std::string& path, vqplat::versionrecord& out) {
  // Bound without running anything new when the library is loaded already.
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) h = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (h == nullptr) return false;
  const auto* rec = static_cast<const versionrecord*>(dlsym(h, "vq_versionrecord"));
  bool found = rec != nullptr;
  if (found) out = *rec;
  dlclose(h);
  return found;
}
