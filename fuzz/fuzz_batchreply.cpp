// Arbitrary reply bytes from a server fed to the batch and event-log
// functions through the real transport: whatever grids and event-log
// records come back, the functions write nothing outside the caller's
// buffers. Every buffer is a heap block of exactly its size, so the address
// sanitizer sees any byte past it.
//
// Input: byte 0 the function (0 findaliaspoint, 1 getunitswalias, 2
// getaliaswunit, 3 search and its continuations, 4 evntactn); byte 1 the
// buffers' length (0 to 63); the rest is what the server sends back before
// it closes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api/runtime/apicomm.h"
#include "fuzz/replypeer.h"
#include "include/vqapi32.h"

namespace {

std::unique_ptr<char[]> block(size_t n) {
  std::unique_ptr<char[]> p(new char[n == 0 ? 1 : n]);
  std::memset(p.get(), 'Z', n == 0 ? 1 : n);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int fn = data[0] % 5;
  const int32_t len = data[1] % 64;
  VQnode* node = fuzzpeer::node();
  fuzzpeer::Reply peer(data + 2, size - 2);
  if (!peer.ok()) return 0;
  setcurrentnode(node);

  // A key of its own per run, so that the alias caches always ask.
  static uint32_t run = 0;
  char key[16];
  std::snprintf(key, sizeof key, "K%u", ++run);

  auto a = block(static_cast<size_t>(len)), b = block(static_cast<size_t>(len)), c = block(static_cast<size_t>(len));
  std::unique_ptr<int32_t[]> n(new int32_t[4]{1, 2, 3, 4});
  switch (fn) {
    case 0: vqba_findaliaspoint(key, "UNIT", &n[0], a.get(), len); break;
    case 1:
    case 2: {
      int32_t count = 0;
      for (int32_t i = 0; i < 4; ++i) {
        if (fn == 1)
          vqba_getunitswalias(key, a.get(), len, i, &count);
        else
          vqba_getaliaswunit(key, a.get(), len, i, &count);
      }
      break;
    }
    case 3: {
      if (len > 0) a[len - 1] = b[len - 1] = c[len - 1] = '\0';
      int r = vqba_search(a.get(), len, b.get(), len, c.get(), len, &n[0], &n[1], 0, 0);
      for (int k = 0; k < 64 && r == 0; ++k)
        r = vqba_search(a.get(), len, b.get(), len, c.get(), len, &n[0], &n[1], 1, 0);
      break;
    }
    default: {
      // evntactn's buffer holds len + 1 bytes.
      auto buf = block(static_cast<size_t>(len) + 1);
      vqel_evntactn(&n[0], &n[1], &n[2], &n[3], len, buf.get(), 1, 0);
      break;
    }
  }
  return 0;
}
