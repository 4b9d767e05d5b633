#include "platform/hostinfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/socket.h"

namespace vqplat {

bool localhostname(std::string& name) {
  // The whole name, whatever the caller's buffer: glibc refuses (rather than
  // cuts) a name that does not fit.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf) != 0) {
    vqplat::socksetlasterror(errno == EFAULT ? VQ_WSAEFAULT : VQ_WSAENETDOWN);
    return false;
  }
  buf[sizeof buf - 1] = '\0';
  name = buf;
  return true;
}

bool windowsnt() {
  const char* os = std::getenv("OS");
  return os != nullptr && std::strcmp(os, "Windows_NT") == 0;
}

}  // namespace vqplat

namespace vqplat {

int32_t currentprocessid() { return static_cast<int32_t>(::getpid()); }

}  // namespace vqplat
