// The statement object of the SQL functions and what the statement unit
// and the descriptor-area unit share.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <cstring>

#include "api/base/apicodes.h"
#include "api/functions/vqsql.h"
#include "classes/vqcodes.h"

// The statement object behind a caller's handle (its address).
struct VQsqlstmt {
  uint32_t magic = 0;
  int32_t flags = 0;
  int32_t handle = 0;  // the server's handle of the statement
  // Of prepare, execute and the time-step and time-out calls.
  int32_t laststatus = 0;
  VQgrid* result = nullptr;  // the rows of the block held
  VQgrid* params = nullptr;  // the parameter descriptions
  int32_t row = 0;           // the next row of the block to hand out
  int32_t block = 0;         // the index of the block held
  int32_t blocks = 0;        // blocks of the result, as the server said
  SQLDA* boundcolumns = nullptr;
  SQLDA* boundparams = nullptr;
  uint8_t version = 1;  // grid version of the grids sent for it
};

// Flags of a statement.
constexpr int32_t kBlockHeld = 1;
constexpr int32_t kParamsDescribed = 2;

// Request type of the parameter descriptions.
constexpr int32_t kTypeDescribeParams = 10;

// The statement behind a handle, or NULL when the handle is not a live
// statement of this process.
VQsqlstmt* vqsqllive(VQsqlstmt* stmt);

// A grid request without data for the statement (code 24, its server
// handle as the argument) whose reply grid replaces `grid`.
[[nodiscard]] int32_t sqlgridrequest(VQsqlstmt* stmt, int32_t type, VQgrid* grid, int32_t extra = 0,
                                     int32_t* extraout = nullptr);

// SQLDA items by index: 48 bytes each from offset 16.
inline SQLVAR* sqldaitem(SQLDA* da, int32_t i) {
  return reinterpret_cast<SQLVAR*>(reinterpret_cast<unsigned char*>(da) + 16 + 48 * static_cast<size_t>(i));
}
// Items a reader may look at: the used ones, never beyond the block.
inline int32_t sqldaitems(const SQLDA* da) { return da->used < da->allocated ? da->used : da->allocated; }
// The data pointer of an item (kept unaligned). Inline: a fetch reads it
// for every item of every row.
inline void* sqldadata(const SQLVAR* item) {
  void* p = nullptr;
  std::memcpy(&p, item->data, sizeof p);
  return p;
}
inline void setsqldadata(SQLVAR* item, void* data) { std::memcpy(item->data, &data, sizeof data); }
