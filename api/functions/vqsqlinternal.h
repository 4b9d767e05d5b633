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

// Copies a text of n characters into a string destination of size bytes
// (size >= 1): what fits, NUL-padded to the end. -272 when characters were
// dropped.
[[nodiscard]] inline int32_t sqlputtext(void* dst, int16_t size, const char* text, size_t n) {
  const size_t room = static_cast<size_t>(size) - 1;
  const size_t copied = n < room ? n : room;
  char* out = static_cast<char*>(dst);
  std::memcpy(out, text, copied);
  std::memset(out + copied, 0, static_cast<size_t>(size) - copied);
  return n > room ? vqapicode::sqltruncated : 0;
}

// A string of size bytes (which may fill them without a NUL) into a string
// destination of the same size, as sqlputtext copies it; a size below 1
// converts to nothing. Inline: a fetch converts a text cell of the caller's
// own size per row. A short one goes in one pass, each byte the text's
// until its end and a NUL after it, which costs less than the three library
// calls (length, copy, padding) of a long one.
[[nodiscard]] inline int32_t sqlsametext(void* dst, int16_t size, const char* text) {
  if (size < 1) return vqapicode::sqlbadconversion;
  if (size > 64) return sqlputtext(dst, size, text, strnlen(text, static_cast<size_t>(size)));
  char* out = static_cast<char*>(dst);
  const int room = size - 1;
  bool ended = false;
  for (int k = 0; k < room; ++k) {
    const char c = ended ? '\0' : text[k];
    ended = c == '\0';
    out[k] = c;
  }
  // The last byte is always a NUL; the text was cut when it had no end
  // before it and a character in it.
  out[room] = '\0';
  return !ended && text[room] != '\0' ? vqapicode::sqltruncated : 0;
}
