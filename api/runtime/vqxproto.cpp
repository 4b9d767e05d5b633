// The extended protocol over the classic message area: requests with data,
// replies collected from continuation messages, and the paged reply cursor.
#include "api/runtime/vqxproto.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "api/runtime/apicomm.h"
#include "classes/vqstring.h"

namespace vqx {

int32_t firstpayload(int16_t code, int32_t length) {
  if (code == kCodeRequest) return 12;
  return length > kFirstDataX ? kMaxPayload : length + 16;
}

int32_t firstgriddata(int32_t size) { return size <= kFirstDataX ? size : kFirstDataGrid; }

int32_t continuations(int32_t length, int32_t first) {
  const int32_t rest = length - first;
  return rest <= 0 ? 0 : (rest + kMaxPayload - 1) / kMaxPayload;
}

}  // namespace vqx

namespace {

// Payload bytes of a message of `size` bytes received that really arrived:
// the header may announce more than one receive could deliver.
int32_t receivedpayload(const unsigned char* message, int32_t size) {
  const int32_t announced = netgetint16(message + 2);
  const int32_t arrived = size - VQNETHEADER;
  if (announced < 0 || arrived < 0) return 0;
  return std::min({announced, arrived, static_cast<int32_t>(VQNETMAXPAYLOAD)});
}

// Appends up to `want` bytes from p, never past total.
void appendpiece(std::vector<uint8_t>& block, int32_t total, const uint8_t* p, int32_t n) {
  const int32_t room = total - static_cast<int32_t>(block.size());
  if (n > room) n = room;
  if (n > 0) block.insert(block.end(), p, p + n);
}

// Collects a reply whose first message is in the message area. The block is
// filled as pieces arrive (never beyond what arrived or beyond the declared
// total), so a total the server cannot back with bytes costs no memory.
int collect(vqx::Block* block, int32_t* total, int32_t* extra, bool nodatablock) {
  const int32_t first = receivedpayload(netmsgbuf.area, netmsgbuf.received);
  if (first < 8) return vqnet::badsequence;
  const unsigned char* pl = netpayload();
  const int32_t t = netgetint32(pl);
  if (extra != nullptr) *extra = netgetint32(pl + 4);
  *total = t;
  if (t < 0) return vqnet::badsequence;
  if (first == 8 && !nodatablock) {
    block->reset();
    return vqnet::done;
  }
  try {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(std::min<int32_t>(t, 1 << 20)));
    appendpiece(bytes, t, pl + 8, first - 8);
    // The pieces are taken where they were received; the last one read is
    // left in the area, as reading each into the area leaves it.
    while (static_cast<int32_t>(bytes.size()) < t) {
      const unsigned char* m = nullptr;
      int32_t size = 0;
      const int r = vqnetreadheld(&m, &size);
      if (r != vqnet::transferred) return r;
      if (netgetint16(m) != vqx::kCodeContinue) {
        netkeepheld(m, size);
        return vqnet::badsequence;
      }
      appendpiece(bytes, t, m + VQNETHEADER, receivedpayload(m, size));
      if (static_cast<int32_t>(bytes.size()) >= t) netkeepheld(m, size);
    }
    *block = std::move(bytes);
  } catch (const std::bad_alloc&) {
    *total = 0;
    return vqnet::nomemory;
  }
  return vqnet::done;
}

}  // namespace

int32_t xreplycode() { return netmsgcode(); }

int sendxrequest(int16_t code, int32_t type, int32_t argument, int32_t extra, const void* data, int32_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (code != vqx::kCodeRequest && (length < 0 || (length > 0 && bytes == nullptr))) return vqnet::badcount;
  const int32_t payload = vqx::firstpayload(code, length);
  setnetmsg(code, static_cast<int16_t>(payload));
  unsigned char* pl = netpayload();
  netputint32(pl, type);
  netputint32(pl + 4, argument);
  int32_t sent = 0;
  if (code == vqx::kCodeRequest) {
    // A code-24 request has no data part whatever length says.
    netputint32(pl + 8, extra);
    length = 0;
  } else {
    netputint32(pl + 8, length);
    netputint32(pl + 12, extra);
    sent = payload - 16;
    if (sent > 0) std::memcpy(pl + 16, bytes, static_cast<size_t>(sent));
  }
  bool firstsent = false;
  if (vqnetwritecontinued(vqx::kCodeContinue, bytes + sent, length - sent, &firstsent) != vqnet::transferred)
    return firstsent ? vqnet::badsequence : vqnet::linkfailed;
  return vqnet::done;
}

int receivexreply(int32_t* extra, vqx::Block* block, int32_t* total) {
  block->reset();
  *total = 0;
  const int r = vqnetread();
  if (r != vqnet::transferred) return r;
  const int32_t code = netmsgcode();
  if (code != 0 && code != vqx::kCodeContinue) return code;
  const int c = collect(block, total, extra, false);
  if (c != vqnet::done) {
    block->reset();
    if (c == vqnet::nomemory) *total = 0;
  }
  return c;
}

int sendgriddata(int16_t code, int32_t type, int32_t argument, const std::vector<uint8_t>& data, int32_t extra) {
  const int32_t size = static_cast<int32_t>(data.size());
  const int32_t first = vqx::firstgriddata(size);
  setnetmsg(code, static_cast<int16_t>(first + 16));
  unsigned char* pl = netpayload();
  netputint32(pl, type);
  netputint32(pl + 4, argument);
  netputint32(pl + 8, size);
  netputint32(pl + 12, extra);
  if (first > 0) std::memcpy(pl + 16, data.data(), static_cast<size_t>(first));
  bool firstsent = false;
  if (vqnetwritecontinued(vqx::kCodeContinue, data.data() + first, size - first, &firstsent) != vqnet::transferred)
    return firstsent ? vqnet::badsequence : vqnet::firstunsent;
  return vqnet::done;
}

vqx::Block receivegridreply(int32_t* total, int32_t* extra) {
  vqx::Block block;
  int32_t t = 0;
  const int c = collect(&block, &t, extra, true);
  if (total != nullptr) *total = t;
  if (c != vqnet::done) {
    netputint16(netmsgbuf.area, static_cast<int16_t>(c));
    return vqx::Block();
  }
  return block;
}

bool copyreplytext(const VQstring& s, char* out, int32_t len) {
  if (out == nullptr || len < 1) return false;
  const uint32_t room = static_cast<uint32_t>(len - 1);
  const uint32_t n = s.length() < room ? s.length() : room;
  if (n > 0) std::memcpy(out, s.text(), n);
  out[n] = '\0';
  return s.length() > room;
}
