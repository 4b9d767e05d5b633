// The vqel_ family: entries added to the server's event log and event-log
// actions, both in the classic event-log record (function code 21).
//
// The record (little-endian): 0 kind (1 add an entry, 0 an action); 4, 8,
// 12, 16 four numbers; 20 the action; 24 a further value; 28 the text
// length without its NUL (at most 4060); 32 the text. A text of 4060
// characters fills the record to its end and goes without a NUL: the
// length field ends it.
#include <cstdint>
#include <cstring>

#include "api/base/apicodes.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/netclassic.h"
#include "include/vqapi32.h"
#include "platform/apiturn.h"
#include "platform/export.h"

namespace {

constexpr int32_t kRecordSize = VQNETMAXPAYLOAD;  // 4092
constexpr int32_t kTextOffset = 32;
constexpr int32_t kMaxText = kRecordSize - kTextOffset;  // 4060
// The text action sends its text; every other action asks for one.
constexpr int32_t kActionText = 6;

struct Record {
  unsigned char bytes[kRecordSize] = {};
  void put(int offset, int32_t v) { netputint32(bytes + offset, v); }
  int32_t get(int offset) const { return netgetint32(bytes + offset); }
  unsigned char* text() { return bytes + kTextOffset; }
};

int32_t valueof(const int32_t* p) { return p != nullptr ? *p : 0; }

void copyout(int32_t* p, int32_t v) {
  if (p != nullptr) *p = v;
}

// The text and its length into the record; false when it is longer than the
// record holds.
bool puttext(Record& rec, const char* text) {
  if (text == nullptr) text = "";
  const size_t n = strnlen(text, static_cast<size_t>(kMaxText) + 1);
  if (n > static_cast<size_t>(kMaxText)) return false;
  std::memcpy(rec.text(), text, n);
  rec.put(28, static_cast<int32_t>(n));
  return true;
}

}  // namespace

VQ_EXPORT int32_t vqel_addevnt(int32_t* number, int32_t* second, int32_t value3, int32_t value4, const char* text,
                               int32_t value6) {
  const vqplat::apiturn turn;
  Record rec;
  rec.put(0, 1);
  rec.put(4, valueof(number));
  rec.put(12, value3);
  rec.put(16, value4);
  rec.put(24, value6);
  if (!puttext(rec, text)) return vqapicode::badtextlength;
  const int32_t r = netaddevent(rec.bytes);
  copyout(number, rec.get(4));
  copyout(second, rec.get(8));
  return r;
}

VQ_EXPORT int32_t vqel_evntactn(int32_t* number1, int32_t* number2, int32_t* number3, int32_t* number4, int32_t len,
                                char* buf, int32_t action, int32_t value) {
  const vqplat::apiturn turn;
  // A negative room would be sent as a negative text length and copied
  // back with a negative size.
  if (len < 0 || len > kMaxText) return vqapicode::badtextlength;
  Record rec;
  rec.put(0, 0);
  int32_t* const numbers[4] = {number1, number2, number3, number4};
  for (int i = 0; i < 4; ++i) rec.put(4 + 4 * i, valueof(numbers[i]));
  rec.put(20, action);
  rec.put(24, value);
  if (action == kActionText) {
    if (!puttext(rec, buf)) return vqapicode::badtextlength;
  } else {
    // len zero bytes: the room for the text that comes back.
    rec.put(28, len);
  }
  const int32_t r = netaddevent(rec.bytes);
  for (int i = 0; i < 4; ++i) copyout(numbers[i], rec.get(4 + 4 * i));
  if (action != kActionText && buf != nullptr) {
    int32_t n = rec.get(28);
    if (n > len) n = len;
    if (n < 0) n = 0;
    std::memcpy(buf, rec.text(), static_cast<size_t>(n));
    buf[n] = '\0';
  }
  return r;
}
