// Arbitrary reply bytes from a server, fed to the archive call through the
// real transport (one end of a socket pair is the "server"): whatever the
// reply's header, offsets, lengths, continuations and real arrays hold, the
// call writes nothing outside the caller's areas. Each area is a heap block
// of exactly its size, so the address sanitizer sees any byte past it.
//
// Input: byte 0 the call type (0 to 23); byte 1 the number of arguments
// (low nibble, 1 to 10), bit 6 "send-only" flags for odd positions, bit 7 an
// archive time-range server; then one size byte per argument (0 to 255
// bytes); the rest is what the server sends back before it closes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "api/runtime/apicomm.h"
#include "api/runtime/archivecall.h"
#include "platform/socket.h"

namespace {

void drain(int fd) {
  char buf[8192];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VQnode* node = [] {
    vqsock_startup(0x0101);
    netsettings.timeout = 1;
    VQnode* n = new VQnode;
    n->name = "fuzz:545";
    n->major = 3;
    std::memcpy(n->protocolvers, "00011008", 9);
    return n;
  }();
  if (size < 2) return 0;
  const int32_t type = data[0] % 24;
  const int32_t n = 1 + (data[1] & 0x0f) % VQARCMAXARGS;
  if (size < 2 + size_t(n)) return 0;

  std::unique_ptr<unsigned char[]> areas[VQARCMAXARGS];
  VQarcarg args[VQARCMAXARGS];
  for (int32_t i = 0; i < n; ++i) {
    const int64_t bytes = data[2 + i];
    areas[i].reset(new unsigned char[size_t(bytes)]);  // never NULL, even for 0 bytes
    std::memset(areas[i].get(), 0x41 + i, size_t(bytes));
    args[i] = {uint8_t((data[1] & 0x40) && (i & 1) ? 2 : 1), bytes, areas[i].get()};
  }
  const uint8_t* reply = data + 2 + n;
  const size_t replysize = size - 2 - size_t(n);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  node->socket = fds[0];
  node->arcrange = data[1] & 0x80 ? 1 : 0;
  setcurrentnode(node);
  // The reply goes in first; the peer then closes, so that a reply that
  // claims more than it holds ends the read at once.
  if (replysize > 0) send(fds[1], reply, replysize > 60000 ? 60000 : replysize, MSG_NOSIGNAL);
  shutdown(fds[1], SHUT_WR);

  netarchive(type, n, args);

  drain(fds[1]);
  if (node->socket >= 0) close(node->socket);
  node->socket = -1;
  close(fds[1]);
  return 0;
}
