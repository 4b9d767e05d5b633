// The file of a loaded module (GetModuleFileName of a module handle).
#pragma once

#include <string>

namespace vqplat {

// The full host path of the shared library or executable that contains
// address; false when it cannot be had.
bool modulepath(const void* address, std::string& path);

}  // namespace vqplat
