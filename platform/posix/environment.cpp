/*
 * Reads an environment variable into a string, telling an unset one from an empty one.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace vqplat {

bool envvalue(const char* name, std::string& value) {
  const char* v = name != nullptr ? std::getenv(name) : nullptr;
  if (v == nullptr) {
    value.clear();
    return false;
  }
  value = v;
  return true;
}

}  // namespace vqplat
