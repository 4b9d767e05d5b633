// The file of a loaded module (GetModuleFileName of a module handle).
#pragma once

#include <string>

namespace vqplat {

// The full host path of the shared library or executable that contains
// address; false when it cannot be had.
bool modulepath(const void* address, std::string& path);

// The full host path of the process's executable (the module path of the
// process itself); false when it cannot be had.
bool executablepath(std::string& path);

}  // namespace vqplat
