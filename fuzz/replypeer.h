// The server's side of the reply fuzz targets: the current node's connection
// is one end of a socket pair whose other end has sent the input's bytes and
// closed its writing side, so that a reply claiming more than it holds ends
// the read at once.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "api/runtime/apicomm.h"
#include "platform/socket.h"

namespace fuzzpeer {

// The process's one node, "fuzz:545", of major version 3 (no version request
// before a point look-up); made on first use, with a read time-out of 1 s.
inline VQnode* node() {
  static VQnode* n = [] {
    (void)vqplat::sockstartup(0x0101);  // 1.1, the version emulated: it cannot fail
    netsettings.timeout = 1;
    VQnode* made = new VQnode;
    made->name = "fuzz:545";
    made->major = 3;
    return made;
  }();
  return n;
}

// One reply: connects node() to a peer that has sent `reply` (at most
// 60000 bytes) and makes it current; the destructor drops the connection.
class Reply {
 public:
  Reply(const uint8_t* reply, size_t size) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) return;
    node()->socket = fds_[0];
    if (size > 0) send(fds_[1], reply, size > 60000 ? 60000 : size, MSG_NOSIGNAL);
    shutdown(fds_[1], SHUT_WR);
  }
  ~Reply() {
    if (fds_[1] < 0) return;
    char buf[8192];
    while (recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    if (node()->socket >= 0) close(node()->socket);
    node()->socket = -1;
    close(fds_[1]);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  bool ok() const { return fds_[1] >= 0; }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace fuzzpeer
