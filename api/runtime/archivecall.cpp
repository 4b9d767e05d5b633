#include "api/runtime/archivecall.h"

#include <algorithm>
#include <cstring>

#include "api/runtime/apicomm.h"
#include "api/runtime/vaxfloat.h"
#include "classes/vqbytes.h"
#include "classes/vqcodes.h"

namespace {

// Kinds of positions 0 to 9 by call type.
struct kindrow {
  int32_t first, last;
  uint8_t kinds[VQARCMAXARGS];
};

constexpr kindrow kindtable[] = {
    {0, 5, {1, 1, 1, 2, 1, 1, 0, 0, 0, 0}},   {6, 6, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
    {7, 12, {1, 1, 1, 2, 1, 0, 1, 0, 0, 0}},  {13, 13, {1, 1, 2, 1, 0, 1, 0, 0, 0, 0}},
    {14, 14, {1, 1, 1, 0, 1, 1, 0, 0, 0, 0}}, {15, 15, {1, 1, 0, 1, 1, 1, 0, 0, 0, 0}},
    {16, 20, {1, 1, 1, 2, 2, 1, 0, 0, 0, 0}}, {21, 21, {1, 1, 1, 1, 2, 1, 1, 0, 0, 0}},
    {22, 23, {1, 1, 1, 2, 2, 1, 0, 0, 0, 0}},
};

// The header's int32 fields (the offsets and the total never pass
// VQARCMAXTOTAL, so they fit).
int32_t getle32(const unsigned char* p) { return static_cast<int32_t>(vqgetle32(p)); }
void putle32(unsigned char* p, int64_t v) { vqputle32(p, static_cast<uint32_t>(v)); }

}  // namespace

VQarckind arcargkind(int32_t type, int pos) {
  if (pos < 0 || pos >= VQARCMAXARGS) return VQARCBYTES;
  for (const kindrow& row : kindtable) {
    if (type >= row.first && type <= row.last) return static_cast<VQarckind>(row.kinds[pos]);
  }
  return VQARCBYTES;
}

int arcrangeposition(int32_t type) {
  if ((type >= 1 && type <= 3) || (type >= 7 && type <= 11)) return 2;
  if (type == 13) return 1;
  if (type == 21) return 3;
  return -1;
}

VQarcexchange::VQarcexchange(int32_t type, int32_t n, const VQarcarg* args, bool rangeserver)
    : type_(type), n_(n), args_(args), rangeserver_(rangeserver) {}

int VQarcexchange::prepare() {
  if (n_ < 1 || n_ > VQARCMAXARGS || args_ == nullptr) return vqnet::badcount;
  for (int i = 0; i < n_; ++i) {
    if (args_[i].area == nullptr) return vqcode::badpointer;
  }
  const int rangepos = rangeserver_ ? arcrangeposition(type_) : -1;

  // Lay the data out first, so that a refused call changes nothing.
  int64_t position = 0;
  for (int i = 0; i < n_; ++i) {
    const int64_t size = args_[i].size;
    if (size < 0) return vqnet::toobig;
    offset_[i] = position;
    if (i == rangepos) {
      contribution_[i] = 8;
      source_[i] = range_;
    } else if (rangepos >= 0 && i > rangepos && i <= rangepos + 2) {
      contribution_[i] = 0;  // the arrays that the reply alone fills
    } else {
      contribution_[i] = size;
      source_[i] = static_cast<const unsigned char*>(args_[i].area);
    }
    position += contribution_[i];
    if (position > VQARCMAXTOTAL) return vqnet::toobig;
  }
  total_ = position;

  if (rangepos >= 0 && rangepos < n_) {
    // The range goes as the first and the last time. With two or more
    // elements the last is copied over the second in the caller's array, as
    // the server has always seen it; a single time is its own range.
    auto* times = static_cast<unsigned char*>(args_[rangepos].area);
    const int64_t elements = args_[rangepos].size / 4;
    if (elements >= 2) {
      std::memmove(times + 4, times + 4 * (elements - 1), 4);
      std::memcpy(range_, times, 8);
    } else if (elements == 1) {
      std::memcpy(range_, times, 4);
      std::memcpy(range_ + 4, times, 4);
    }
  }

  VQfpmask mask;
  for (int i = 0; i < n_; ++i) {
    if (arcargkind(type_, i) != VQARCREAL || source_[i] != args_[i].area) continue;
    auto* p = static_cast<unsigned char*>(args_[i].area);
    for (int64_t k = 0; k + 4 <= args_[i].size; k += 4) ieeetovax(p + k);
    converted_[i] = true;
  }
  return vqnet::transferred;
}

int VQarcexchange::nextrequest(unsigned char* out) {
  int64_t from = sent_;
  int64_t room = VQARCCONTDATA;
  int head = 0;
  if (!headersent_) {
    putle32(out, type_);
    putle32(out + 4, n_);
    putle32(out + 8, total_);
    // 10 flag bytes, then 10 int32 offsets from offset 22: no padding.
    for (int i = 0; i < VQARCMAXARGS; ++i) {
      out[12 + i] = i < n_ ? args_[i].flag : 0;
      putle32(out + 22 + 4 * i, i < n_ ? offset_[i] : 0);
    }
    head = VQARCHEADER;
    room = VQARCFIRSTDATA;
    headersent_ = true;
  } else if (sent_ >= total_) {
    return 0;
  }
  const int64_t len = std::min(room, total_ - from);
  unsigned char* data = out + head;
  for (int i = 0; i < n_; ++i) {
    const int64_t lo = std::max(from, offset_[i]);
    const int64_t hi = std::min(from + len, offset_[i] + contribution_[i]);
    if (lo < hi) std::memcpy(data + (lo - from), source_[i] + (lo - offset_[i]), size_t(hi - lo));
  }
  sent_ = from + len;
  return static_cast<int>(head + len);
}

void VQarcexchange::place(int64_t position, const unsigned char* data, int64_t length) {
  for (int i = 0; i < n_; ++i) {
    if (replyflag_[i] == 0) continue;
    const int64_t lo = std::max(position, replyoffset_[i]);
    const int64_t hi = std::min({position + length, replyoffset_[i] + args_[i].size, replytotal_});
    if (lo >= hi) continue;
    std::memcpy(static_cast<unsigned char*>(args_[i].area) + (lo - replyoffset_[i]), data + (lo - position),
                size_t(hi - lo));
    filled_[i] = std::max(filled_[i], hi - replyoffset_[i]);
  }
}

int VQarcexchange::takereply(const unsigned char* payload, int length) {
  if (!replystarted_) {
    if (length < VQARCHEADER) return vqnet::unfitreply;
    replytotal_ = getle32(payload + 8);
    if (replytotal_ < 0 || replytotal_ > VQARCMAXTOTAL) return vqnet::unfitreply;
    for (int i = 0; i < n_; ++i) {
      replyflag_[i] = payload[12 + i];
      replyoffset_[i] = getle32(payload + 22 + 4 * i);
      // The server places the areas; an offset outside its data is refused
      // rather than followed.
      if (replyflag_[i] != 0 && (replyoffset_[i] < 0 || replyoffset_[i] > replytotal_)) return vqnet::unfitreply;
    }
    replystarted_ = true;
    const int64_t n = std::min<int64_t>(replytotal_, length - VQARCHEADER);
    place(0, payload + VQARCHEADER, n);
    received_ = n;
  } else {
    if (length <= 0) return vqnet::unfitreply;
    const int64_t n = std::min<int64_t>(length, replytotal_ - received_);
    place(received_, payload, n);
    received_ += n;
  }
  return received_ < replytotal_ ? VQARCMORE : VQARCCOMPLETE;
}

void VQarcexchange::finish() {
  for (int i = 0; i < n_; ++i) {
    if (arcargkind(type_, i) != VQARCREAL) continue;
    // Areas that went out converted are VAX throughout; others only where
    // the reply wrote them.
    const int64_t vaxbytes = converted_[i] ? args_[i].size : filled_[i];
    auto* p = static_cast<unsigned char*>(args_[i].area);
    for (int64_t k = 0; k + 4 <= vaxbytes; k += 4) vaxtoieee(p + k);
  }
}

namespace {

int exchange(VQarcexchange& call) {
  int r = call.prepare();
  if (r != vqnet::transferred) return r;
  int16_t code = 15;
  do {
    const int length = call.nextrequest(netpayload());
    setnetmsg(code, static_cast<int16_t>(length));
    // The request's messages go back to back, so all but the last may leave
    // together with the next.
    r = vqnetwritemore(!call.requestdone());
    if (r != vqnet::transferred) return r;
    code = 16;
  } while (!call.requestdone());

  for (;;) {
    r = vqnetread();
    if (r != vqnet::transferred) return r;
    const int16_t replycode = netmsgcode();
    // Reply code -1: the server's error is the int32 at payload offset 0.
    if (replycode == -1) return netavailable() >= 4 ? netgetint32(netpayload()) : -1;
    if (replycode != 0) return replycode;
    // Only bytes that arrived count, whatever the header announces.
    const int length = std::min<int>(netmsglength(), netmsgbuf.received - VQNETHEADER);
    r = call.takereply(netpayload(), length);
    if (r < 0) return r;
    if (r == VQARCCOMPLETE) break;
  }
  call.finish();
  return vqnet::transferred;
}

}  // namespace

int netarchive(int32_t type, int32_t n, const VQarcarg* args, int64_t* filled) {
  // The layout depends on the server's archive time-range capability, which
  // only a connection fixes: connect before building, so that the first call
  // of a process, or the first after a reconnection, is laid out for the
  // server that receives it. A failed connect is left to the send, which
  // reports it as it reports every connect failure.
  if (!isconnected()) (void)vqconnect(processname());
  VQarcexchange call(type, n, args, isarcrangeserver() != 0);
  const int r = exchange(call);
  if (filled)
    for (int i = 0; i < n; ++i) filled[i] = call.filled(i);
  return r;
}
