// The extended protocol: function codes 24 to 28 in the classic message
// frame, with a little-endian sub-header and a data part of big-endian
// stream forms that may run over many code-28 continuation messages.
//
// Sub-header of a request (little-endian, payload offset 0):
//   code 24:       int32 type, int32 argument, int32 extra (page index)
//   codes 25, 27:  int32 type, int32 argument, int32 total data length,
//                  int32 extra, then data
// A reply's first message (code 0 or 28): int32 total data length, int32
// extra, then data; a payload of 8 bytes means no data.
//
// One extended exchange runs at a time per process: the message area is the
// classic protocol's, and a cursor with pages left holds the server's reply
// state until it has finished.
#pragma once

#include <stdint.h>

#include <optional>
#include <vector>

#include "api/runtime/netresult.h"

namespace vqx {

constexpr int16_t kCodeRequest = 24;
constexpr int16_t kCodeTransact = 25;
constexpr int16_t kCodeGridSize = 26;
constexpr int16_t kCodeCommand = 27;
constexpr int16_t kCodeContinue = 28;

constexpr int32_t kMaxPayload = 4092;
// Data bytes of a first message: sendxrequest fills the payload, a grid that
// does not fit whole goes with 16 bytes less (peers expect both limits).
constexpr int32_t kFirstDataX = kMaxPayload - 16;     // 4076
constexpr int32_t kFirstDataGrid = kFirstDataX - 16;  // 4060

// Payload length of the first message of a request of `length` data bytes.
int32_t firstpayload(int16_t code, int32_t length);
// Data bytes that ride in the first message of sendgridrequest.
int32_t firstgriddata(int32_t size);
// Number of code-28 continuation messages after a first message that
// carried `first` of `length` data bytes.
int32_t continuations(int32_t length, int32_t first);

using Block = std::optional<std::vector<uint8_t>>;

// The bytes of a reply block; none when the reply carried no data.
inline const std::vector<uint8_t>& blockbytes(const Block& block) {
  static const std::vector<uint8_t> empty;
  return block ? *block : empty;
}

}  // namespace vqx

// Sends an extended request of code 24, 25 or 27 (netresult.h): done;
// linkfailed, the first message failed; badsequence, a continuation failed;
// badcount, a length below 0 or data missing (nothing sent). Code 24
// carries no data.
[[nodiscard]] int sendxrequest(int16_t code, int32_t type, int32_t argument, int32_t extra, const void* data,
                               int32_t length);

// Receives a reply into a block of its announced total (none when the reply
// has no data): done; linkfailed; badsequence, a later piece had another
// code or the reply is malformed; nomemory; a reply code other than 0 and
// 28, sign-extended.
[[nodiscard]] int receivexreply(int32_t* extra, vqx::Block* block, int32_t* total);

// Sends a data block as the data of a grid request (code 25 or 27): done;
// firstunsent, the first message failed (not linkfailed, unlike
// sendxrequest); badsequence, a continuation failed.
[[nodiscard]] int sendgriddata(int16_t code, int32_t type, int32_t argument, const std::vector<uint8_t>& data,
                               int32_t extra);

// Collects the rest of a reply whose first message is in the message area.
// Failures leave nomemory, badsequence or the transport result as the
// message area's reply code and give none.
vqx::Block receivegridreply(int32_t* total, int32_t* extra);

// The reply code of the message area, sign-extended.
int32_t xreplycode();

class VQstring;

// Copies a text of a reply into a caller's buffer of len bytes, cut to
// len - 1; a buffer that is NULL or shorter than 1 byte is not wanted. True
// when cut.
bool copyreplytext(const VQstring& s, char* out, int32_t len);
