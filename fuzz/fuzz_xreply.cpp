// Arbitrary reply bytes of the extended protocol read straight by its three
// readers: the collection of a reply's messages into one block, the paged
// reply cursor (first page with per-item statuses, items, further pages),
// and the server-version reply with its three texts. Whatever totals,
// statuses, page counts, items and continuations the bytes claim, the
// readers write nothing outside the caller's areas: every area is a heap
// block of exactly its size, so the address sanitizer sees any byte past it.
//
// Input: byte 0 the reader (0 collection, 1 cursor of point events, 2 cursor
// of events, 3 server version, 4 its parse); byte 1 a capacity (statuses of
// the cursor, 0 to 15, or the size of each version text, 0 to 63); the rest
// is what the server sends back before it closes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "api/runtime/apicomm.h"
#include "api/runtime/serverversion.h"
#include "api/runtime/vqxproto.h"
#include "api/runtime/vqxreply.h"
#include "fuzz/replypeer.h"

namespace {

template <typename T>
std::unique_ptr<T[]> block(size_t n) {
  std::unique_ptr<T[]> p(new T[n == 0 ? 1 : n]);
  std::memset(p.get(), 0x5A, (n == 0 ? 1 : n) * sizeof(T));
  return p;
}

// Reads a cursor to its end (at most 4096 items, so a reply that claims
// more than it holds still ends).
void readcursor(int32_t type, int32_t capacity) {
  VQxreply cursor(type);
  int32_t total = 0;
  auto statuses = block<int32_t>(size_t(capacity));
  VQptevent item;
  int r = cursor.request(0, nullptr, 0, &total, &item, capacity > 0 ? statuses.get() : nullptr, capacity);
  for (int k = 0; k < 4096 && r == 0; ++k) r = cursor.next(&item);
  cursor.clear();
}

}  // namespace

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int reader = data[0] % 5;
  const int32_t capacity = data[1] % 16;
  const int32_t textsize = data[1] % 64;
  VQnode* node = fuzzpeer::node();
  fuzzpeer::Reply peer(data + 2, size - 2);
  if (!peer.ok()) return 0;
  setcurrentnode(node);

  switch (reader) {
    case 0: {
      if (sendxrequest(vqx::kCodeRequest, 22, 0, 0, nullptr, 0) != 0) break;
      vqx::Block b;
      int32_t total = 0, extra = 0;
      if (receivexreply(&extra, &b, &total) == 0 && b && total >= 0 && b->size() != size_t(total)) __builtin_trap();
      break;
    }
    case 1: readcursor(29, capacity); break;
    case 2: readcursor(25, capacity); break;
    case 3: {
      auto name = block<char>(size_t(textsize));
      auto version = block<char>(size_t(textsize));
      auto build = block<char>(size_t(textsize));
      int32_t id = 0;
      (void)requestserverversion(&id, textsize ? name.get() : nullptr, textsize, textsize ? version.get() : nullptr,
                                 textsize, textsize ? build.get() : nullptr, textsize);
      break;
    }
    default: {
      auto build = block<char>(size_t(textsize));
      int32_t major = 0, minor = 0;
      (void)parseserverversion(&major, &minor, textsize ? build.get() : nullptr, textsize);
      break;
    }
  }
  return 0;
}
