// VQxreply: the cursor over a paged reply of items of the extended protocol.
//
// The first page's data starts with a big-endian int32 total number of
// items; a negative total is followed by that many big-endian int32
// per-item statuses. Then come the int32 number of items in the page and
// the items. Each further page (code 24 with the page index) starts with its
// own item count. Items are VQptevent (request type 29) or VQevent stream
// forms. Counts are never trusted beyond the bytes received.
#pragma once

#include <stdint.h>

#include "api/runtime/vqxproto.h"
#include "classes/vqbytes.h"
#include "classes/vqevent.h"

// A cursor over a paged reply of items (VQptevent for request type 29,
// VQevent for the others).
class VQxreply {
 public:
  explicit VQxreply(int32_t type);
  ~VQxreply();
  VQxreply(const VQxreply&) = delete;
  VQxreply& operator=(const VQxreply&) = delete;

  // Sends the request and reads the first item. The per-item statuses of
  // the first page go to statuses (at most capacity of them; the surplus
  // is read and dropped). 0 an item was read, 100 none, else a failure.
  [[nodiscard]] int request(int32_t argument, const void* data, int32_t length, int32_t* total, VQptevent* item,
                            int32_t* statuses, int32_t capacity);
  // 0 an item was read, 100 no more items, else a failure that ends the
  // cursor.
  [[nodiscard]] int next(VQptevent* item);
  void clear();
  void reset();

 private:
  [[nodiscard]] int openblock();
  [[nodiscard]] int readitem(VQptevent* into);

  int32_t type_;
  // The received block's bytes not read yet; the items are read from it in
  // place.
  vqmemsource source_{nullptr, 0};
  vqx::Block block_;
  int32_t total_ = 0;
  int32_t pageitems_ = 0;
  int32_t itemsread_ = 0;
  int32_t pageread_ = 0;
  int32_t page_ = 0;
};
