// Version information of a shared library: a record compiled into the
// library under the exported name vq_versionrecord, read back by name.
#pragma once

#include <cstdint>
#include <string>

namespace vqplat {

// The layout of a library's version record.
struct versionrecord {
  const char* productversion;  // the product version text, may be null or empty
  uint16_t version[4];         // the four product-version numbers, most significant first
};

// The version record of the library at path (a library already loaded by
// the process, or one that can be loaded); false when the library has none.
[[nodiscard]] bool libraryversion(const std::string& path, versionrecord& out);

}  // namespace vqplat
