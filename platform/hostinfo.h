// The local host's name, as the socket layer's gethostname gives it.
#pragma once

#include <string>

namespace vqplat {

// The local host name. False when it cannot be had; the socket layer's last
// error (socklasterror) then tells why, as a WinSock number.
bool localhostname(std::string& name);

}  // namespace vqplat
