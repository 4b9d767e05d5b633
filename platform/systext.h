// System texts of the positive error numbers the platform produces.
//
// The system reports operating-system and network failures as positive
// Windows error numbers (the file, registry and service layers give numbers
// such as 2, 5 or 1060; the socket layer maps errno to the WinSock numbers
// 10004-11004). Linux has no message table for them, so this component keeps
// the texts itself.
//
// Each text ends with CR LF, the line break the Windows message table puts
// at the end of its texts; callers append the text as it stands (log lines
// and error texts embed it with its line break).
#pragma once

#include <cstdint>

namespace vqplat {

// The text of a known error number, or null when the platform has none for
// it (the caller then shows "Unknown System Error").
const char* systemtext(int32_t code);

}  // namespace vqplat
