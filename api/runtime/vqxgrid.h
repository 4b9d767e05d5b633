// The grid requests of the extended protocol: a grid sent and/or received in
// its stream form.
//
// The protocol always sends page 0 with the budget 0xFFFFFFFF (every row).
// What goes out is the bytes the grid's writer produced: a version-0 grid
// carries fewer bytes than its streamsize counts (times and long strings
// are cut), so the length sent is the length written.
#pragma once

#include <stdint.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "api/runtime/apicomm.h"
#include "api/runtime/vqmemstream.h"
#include "api/runtime/vqxproto.h"
#include "classes/vqgrid.h"

namespace vqx {

constexpr uint32_t kWholeGrid = 0xFFFFFFFFu;

// Reads a grid from a reply block; the status of the read.
[[nodiscard]] inline int readgrid(const Block& block, VQgrid* grid) {
  VQmemistream is(blockbytes(block));
  return grid->activate(is, nullptr);
}

// Reads the reply of a grid request whose first message is in the area.
[[nodiscard]] inline int gridreply(VQgrid* grid, int32_t* extraout) {
  const int32_t code = xreplycode();
  if (code != 0) return code;
  int32_t total = 0;
  Block block = receivegridreply(&total, extraout);
  if (!block) return xreplycode();
  // A grid that cannot be read from the reply is a failure, not success.
  return readgrid(block, grid);
}

}  // namespace vqx

// The grid's stream form as the data of a code-25 or code-27 request
// (netresult.h): done; nomemory; gridunwritten; firstunsent, the first
// message failed; badsequence, a continuation failed.
[[nodiscard]] inline int sendgridrequest(int16_t code, int32_t type, int32_t argument, const VQgrid& grid,
                                         int32_t extra) {
  std::vector<uint8_t> data;
  try {
    std::ostringstream os;
    if (grid.passivate(os, 0, vqx::kWholeGrid) != 0 || !os) return vqnet::gridunwritten;
    const std::string bytes = os.str();
    data.assign(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return vqnet::nomemory;
  }
  return sendgriddata(code, type, argument, data, extra);
}

// Code 24: a grid answers a request without data. done, the transport
// result, the reply code, or the failure of reading the grid.
[[nodiscard]] inline int gridrequest(int32_t type, int32_t argument, VQgrid* grid, int32_t extra, int32_t* extraout) {
  int r = sendxrequest(vqx::kCodeRequest, type, argument, extra, nullptr, 0);
  if (r != vqnet::done) return r;
  r = vqnetread();
  if (r != vqnet::transferred) return r;
  return vqx::gridreply(grid, extraout);
}

// Code 25: a grid sent, a grid answered.
[[nodiscard]] inline int gridtransact(int32_t type, int32_t argument, const VQgrid& in, VQgrid* out, int32_t extra,
                                      int32_t* extraout) {
  int r = sendgridrequest(vqx::kCodeTransact, type, argument, in, extra);
  if (r != vqnet::done) return r;
  r = vqnetread();
  if (r != vqnet::transferred) return r;
  return vqx::gridreply(out, extraout);
}

// Code 27: a grid sent, a status answered (the reply code).
[[nodiscard]] inline int gridcommand(int32_t type, int32_t argument, const VQgrid& grid) {
  int r = sendgridrequest(vqx::kCodeCommand, type, argument, grid, 0);
  if (r != vqnet::done) return r;
  r = vqnetread();
  if (r != vqnet::transferred) return r;
  return xreplycode();
}
