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
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "api/runtime/apicomm.h"
#include "api/runtime/archivecall.h"
#include "fuzz/replypeer.h"

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  VQnode* node = fuzzpeer::node();
  std::memcpy(node->protocolvers, "00011008", 9);
  node->arcrange = data[1] & 0x80 ? 1 : 0;
  fuzzpeer::Reply peer(data + 2 + n, size - 2 - size_t(n));
  if (!peer.ok()) return 0;
  setcurrentnode(node);
  (void)netarchive(type, n, args);
  return 0;
}
