// The typed archive call of the classic protocol (function code 15, with
// code-16 continuation messages): up to ten caller areas marshalled behind a
// 62-byte header, sent, and the reply's marked areas copied back.
//
// Results (netresult.h): vqnet::transferred; -10007 a NULL area; badcount
// for no area or more than ten; toobig for more than 1,024,000 data bytes;
// linkfailed; unfitreply for a reply whose header, offsets or lengths do not
// fit the call; otherwise the reply code (sign-extended) with which the
// server refused the call, or for a reply code of -1 the error that the
// reply's first int32 holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/runtime/netresult.h"

// One argument of the call: the flag byte (1 an area the reply fills, 2 an
// area only sent), the size in bytes and the caller's area.
struct VQarcarg {
  uint8_t flag;
  int64_t size;  // 64 bits: 4 x a caller's count must not wrap before the limit
  void* area;
};

constexpr int VQARCMAXARGS = 10;
constexpr int64_t VQARCMAXTOTAL = 1024000;
constexpr int VQARCHEADER = 62;       // fixed part of the first message
constexpr int VQARCFIRSTDATA = 4030;  // data bytes in the first message
constexpr int VQARCCONTDATA = 4092;   // data bytes in each continuation

// What VQarcexchange::takereply says of the reply so far.
constexpr int VQARCMORE = 1;
constexpr int VQARCCOMPLETE = 0;

// Kind of an argument position: bytes as they are, int32 array (host order
// is the wire's), or real array (IEEE in memory, VAX on the wire).
enum VQarckind : uint8_t { VQARCBYTES = 0, VQARCINT32 = 1, VQARCREAL = 2 };

// The kind of position pos (0 to 9) for the call type (0 to 23).
VQarckind arcargkind(int32_t type, int pos);

// The position of the time array that archive time-range servers receive
// shortened to its first and last element; -1 for types without one.
int arcrangeposition(int32_t type);

// The archive call on the current node. args holds n (1 to 10) descriptors.
// Real arrays are converted to VAX in the caller's areas for sending and
// back afterwards; after a failed call they hold unspecified values.
// filled, when given, receives for each of the n areas the number of bytes
// that the reply wrote into it from its start (0 for an area the reply left
// alone), also after a failed call.
[[nodiscard]] int netarchive(int32_t type, int32_t n, const VQarcarg* args, int64_t* filled = nullptr);

// The marshalling of one call, apart from the transport. netarchive drives it
// with the process's message area; tests drive it with their own messages.
class VQarcexchange {
 public:
  VQarcexchange(int32_t type, int32_t n, const VQarcarg* args, bool rangeserver);

  // Checks the areas and converts them for sending: vqnet::transferred,
  // -10007, badcount or toobig. Nothing has been changed in the caller's
  // areas unless the result is vqnet::transferred.
  [[nodiscard]] int prepare();

  // The payload of the next request message (code 15 first, then code 16)
  // into out (at least 4092 bytes); its length, 0 when all data has gone.
  [[nodiscard]] int nextrequest(unsigned char* out);
  bool requestdone() const { return sent_ >= total_ && headersent_; }
  int64_t total() const { return total_; }

  // Takes the payload of the next reply message (code 0): VQARCMORE while
  // more is expected, VQARCCOMPLETE when the reply is complete,
  // vqnet::unfitreply when it cannot be used.
  [[nodiscard]] int takereply(const unsigned char* payload, int length);

  // Converts the real arrays back to IEEE after a complete reply.
  void finish();

  // The bytes of area i that the reply has written, from its start.
  int64_t filled(int i) const { return i >= 0 && i < n_ && i < VQARCMAXARGS ? filled_[i] : 0; }

 private:
  void place(int64_t position, const unsigned char* data, int64_t length);

  int32_t type_;
  int32_t n_;
  const VQarcarg* args_;
  bool rangeserver_;

  int64_t offset_[VQARCMAXARGS] = {};
  int64_t contribution_[VQARCMAXARGS] = {};
  const unsigned char* source_[VQARCMAXARGS] = {};
  bool converted_[VQARCMAXARGS] = {};
  unsigned char range_[8] = {};  // the shortened time array as sent
  int64_t total_ = 0;
  int64_t sent_ = 0;
  bool headersent_ = false;

  // Reply state.
  bool replystarted_ = false;
  int64_t replytotal_ = 0;
  int64_t received_ = 0;
  uint8_t replyflag_[VQARCMAXARGS] = {};
  int64_t replyoffset_[VQARCMAXARGS] = {};
  int64_t filled_[VQARCMAXARGS] = {};
};
