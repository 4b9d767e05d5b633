// The process's environment, as GetEnvironmentVariable reads it: the one
// place outside the platform layer's own components where a variable is read.
#pragma once

#include <string>

namespace vqplat {

// The value of the environment variable `name`: true with its value (which
// may be empty) when it is set, false with value emptied when it is not.
[[nodiscard]] bool envvalue(const char* name, std::string& value);

}  // namespace vqplat
