// Arbitrary reply bytes fed to the SQL statement functions through the real
// transport: after a good new-statement reply, whatever the server sends as
// result blocks (column types and sizes, row counts, cells without a NUL,
// block counts), descriptions, information rows and error texts, nothing is
// written outside the caller's buffers. Every buffer is a heap block of
// exactly its size, so the address sanitizer sees any byte past it.
//
// Input: bytes 0 to 3 choose the type and size of four SQLDA items (and of
// getdata), byte 4 the items allocated for the describe (0 to 3); the rest
// is what the server sends back after the new-statement reply, before it
// closes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/base/connclock.h"
#include "api/functions/vqsql.h"
#include "fuzz/replypeer.h"

namespace {

// The reply of type 30: a grid of one int32 column, rows 0 (the server
// handle, 77) and 1 (the grid version, 1).
std::string newreply() {
  const unsigned char grid[] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 77, 0, 0, 0, 1};
  std::string m(12, '\0');
  const int16_t length = static_cast<int16_t>(8 + sizeof grid);
  const int32_t total = sizeof grid;
  std::memcpy(&m[2], &length, 2);
  std::memcpy(&m[4], &total, 4);
  return m + std::string(reinterpret_cast<const char*>(grid), sizeof grid);
}

// Types and sizes of a selector byte: every type with each size it has, and
// a few the conversion refuses.
void itemtype(uint8_t b, int16_t& type, int16_t& size) {
  static const int16_t table[][2] = {{1, 1}, {1, 7}, {1, 64}, {2, 1}, {2, 2}, {2, 4},    {3, 4}, {3, 8},
                                     {4, 4}, {4, 8}, {5, 4},  {2, 3}, {0, 4}, {1, 1024}, {1, 2}, {3, 2}};
  type = table[b % 16][0];
  size = table[b % 16][1];
}

bool goon(int32_t r) { return r == 0 || r == -258 || r == -272 || r == -261; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const std::string replies = newreply() + std::string(reinterpret_cast<const char*>(data + 5), size - 5);
  VQnode* node = fuzzpeer::node();
  fuzzpeer::Reply peer(reinterpret_cast<const uint8_t*>(replies.data()), replies.size());
  if (!peer.ok()) return 0;
  setcurrentnode(node);

  VQsqlstmt* stmt = vqsql_new_stmt(0);
  if (stmt == nullptr) return 0;
  SQLDA* da = vqsql_new_sqlda(4);
  std::unique_ptr<char[]> buffers[4];
  da->used = 4;
  for (int i = 0; i < 4; ++i) {
    itemtype(data[i], da->item[i].type, da->item[i].size);
    buffers[i].reset(new char[static_cast<size_t>(da->item[i].size)]);
    void* p = buffers[i].get();
    std::memcpy(da->item[i].data, &p, sizeof p);
  }
  for (int n = 0; n < 64; ++n) {
    const int32_t r = vqsql_fetch(stmt, da);
    if (!goon(r) || node->socket < 0) break;
    for (int32_t c = -1; c < 5; ++c) {
      int16_t type, itemsize;
      itemtype(data[(c + 4) % 4], type, itemsize);
      std::unique_ptr<char[]> out(new char[static_cast<size_t>(itemsize)]);
      vqsql_getdata(stmt, c, type, itemsize, out.get());
    }
  }
  SQLDA* described = vqsql_new_sqlda(1 + data[4] % 3);
  vqsql_describe_list(stmt, described);
  // Requests after the connection is gone would only connect again.
  int32_t counters[16], total = 0;
  if (node->socket >= 0 && vqsql_get_info(stmt, nullptr, nullptr, &total, nullptr, nullptr, counters, nullptr) != 2 &&
      node->socket >= 0) {
    std::unique_ptr<char[]> text(new char[9]);
    vqsql_error(stmt, text.get(), 9);
  }
  vqsql_free_sqlda(described);
  vqsql_free_sqlda(da);
  // The statement is freed after its request: with the connection gone,
  // the node is held so that the request fails at once instead of
  // connecting to a host that does not exist.
  if (node->socket < 0) {
    node->hasfailure = true;
    node->lastfailure = connclock_monotonic();
  }
  vqsql_free_stmt(stmt);
  return 0;
}
