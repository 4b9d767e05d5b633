// What the system knows of the local machine: its host name, as the socket
// layer's gethostname gives it, and whether it counts as Windows NT.
#pragma once

#include <cstdint>
#include <string>

namespace vqplat {

// The local host name. False when it cannot be had; the socket layer's last
// error (socklasterror) then tells why, as a WinSock number.
[[nodiscard]] bool localhostname(std::string& name);

// True when the environment's OS word is "Windows_NT", the way the system
// tells an NT machine from an older one (the message log's rotation and
// the time-zone source depend on it).
bool windowsnt();

}  // namespace vqplat

namespace vqplat {

// The id of the calling process (GetCurrentProcessId).
int32_t currentprocessid();

}  // namespace vqplat
