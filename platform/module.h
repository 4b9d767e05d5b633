// The file of a loaded module (GetModuleFileName of a module handle).
#pragma once

#include <string>

namespace vqplat {

// The full host path of the shared library or executable that contains
// address; false when it cannot be had.
[[nodiscard]] bool modulepath(const void* address, std::string& path);

// The full host path of the process's executable (the module path of the
// process itself); false when it cannot be had.
[[nodiscard]] bool executablepath(std::string& path);

}  // namespace vqplat

#include <cstdint>

namespace vqplat {

// Libraries loaded by name (LoadLibrary, GetProcAddress, FreeLibrary).
//
// A Windows module name maps to a shared object: a trailing ".dll" is
// dropped and the name folded to lower case, since Windows names do not
// differ by case ("VQAPI32.DLL" and "vqapi32" are one file), and the file is
// lib<name>.so. A name with a directory ('\' or '/', a drive letter) keeps
// it: "C:\bin\vqapi32.dll" is <root>/drive_c/bin/libvqapi32.so. A file part
// that already names a shared object (it ends with ".so" or holds ".so.",
// as libvqapi32.so.3 does) is taken as it stands.
//
// When a library of that file name is already loaded in the process (for
// instance as a dependency, under its versioned name lib<name>.so.<n>), that
// instance is bound rather than a second copy, as Windows binds a module
// already loaded.
//
// The handle is a 32-bit token from a table of this component, never 0, and
// never a small number a caller could mistake for an error code (the
// first token is 0x00400000, the next ones follow 0x10000 apart).

// The token of the loaded library, or 0 when it cannot be loaded.
[[nodiscard]] uint32_t loadlibrary(const char* name);

// The address of an exported function or variable of a loaded library, or
// null when the library does not export the name (or the token is unknown).
void* libraryfunction(uint32_t token, const char* name);

// Releases a library: true when the token was known. The library is
// unloaded when nothing else in the process holds it.
[[nodiscard]] bool freelibrary(uint32_t token);

}  // namespace vqplat
