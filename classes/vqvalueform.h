// The value's stream form packed into and parsed out of memory, inline, so
// that an event's form (classes/vqevent.cpp) is written and read in one
// pass with its other fields. The layout is described in classes/vqvalue.cpp.
#pragma once

#include <cstring>
#include <new>

#include "classes/vqbytes.h"
#include "classes/vqvalue.h"

// The size of the fixed part of a value's form by its type byte: the type
// byte, then for the value types the status word and the fixed payload (for
// Blob and String the length); 0 for a type byte that is no value type.
struct vqvalueheadsizes {
  uint8_t n[256];
  constexpr vqvalueheadsizes() : n() {
    n[VQ_NULL] = 1;
    n[VQ_INT16] = 11;
    n[VQ_INT32] = n[VQ_FLOAT16] = n[VQ_FLOAT32] = n[VQ_BLOB] = n[VQ_STRING] = 9;
    n[VQ_FLOAT64] = n[VQ_TIMESTAMP] = n[VQ_VQ2] = 13;
    n[VQ_DIGITAL] = 5;
  }
};
inline constexpr vqvalueheadsizes vqvalueheads{};

// Bytes after the type byte that every value of a value type has.
inline size_t vqvaluebodysize(int32_t type) { return size_t(vqvalueheads.n[uint8_t(type)]) - 1; }

size_t VQvalue::writehead(char* b) const {
  b[0] = char(uint8_t(type_ & 0xFF));
  size_t n;
  switch (type_) {
    case VQ_INT16:
      vqputbe16(b + 5, uint16_t(p_.i16));
      vqputbe32(b + 7, uint32_t(uint16_t(p_.i16)));
      n = 11;
      break;
    case VQ_INT32:
      vqputbe32(b + 5, uint32_t(p_.i32));
      n = 9;
      break;
    case VQ_FLOAT16:
    case VQ_FLOAT32:
      vqputbe32(b + 5, vqfloatbits(p_.f32));
      n = 9;
      break;
    case VQ_FLOAT64:
    case VQ_TIMESTAMP:
      vqputbe64(b + 5, vqdoublebits(p_.f64));
      n = 13;
      break;
    case VQ_VQ2:
      vqputbe32(b + 5, uint32_t(p_.vq2.state));
      vqputbe32(b + 9, vqfloatbits(p_.vq2.f));
      n = 13;
      break;
    case VQ_BLOB:
    case VQ_STRING:
      vqputbe32(b + 5, p_.blk.length);
      n = 9;
      break;
    case VQ_DIGITAL: n = 5; break;
    default: return 1;
  }
  vqputbe32(b + 1, status_.streamword());
  return n;
}

// The fixed payload of the value's type (none for NULL, Digital, Blob and
// String) from its bytes in the form.
void VQvalue::readpayload(const char* payload) {
  switch (type_) {
    case VQ_INT16:
      // The 4 bytes after the number are read and dropped.
      p_.i16 = int16_t(vqgetbe16(payload));
      break;
    case VQ_INT32: p_.i32 = int32_t(vqgetbe32(payload)); break;
    case VQ_FLOAT16:
    case VQ_FLOAT32: p_.f32 = vqbitsfloat(vqgetbe32(payload)); break;
    case VQ_FLOAT64:
    case VQ_TIMESTAMP: p_.f64 = vqbitsdouble(vqgetbe64(payload)); break;
    case VQ_VQ2:
      p_.vq2.state = int32_t(vqgetbe32(payload));
      p_.vq2.f = vqbitsfloat(vqgetbe32(payload + 4));
      break;
    default: break;
  }
}

// What readtyped does with a whole form, without the copies through a
// staging buffer: a Blob or String block of the length read is reused, the
// status is taken from the stream word (the in-memory bit 31 stays), and
// the payload not set is zero.
size_t VQvalue::readheld(const char* p, size_t have) {
  if (have == 0) return 0;
  const int32_t type = uint8_t(p[0]);
  const size_t n = vqvalueheads.n[type];
  if (n == 0 || have < n) return 0;
  uint32_t w = VQvaluestatus::reservedbit;
  if (n > 1) w = vqgetbe32(p + 1);
  if (!(w & VQvaluestatus::reservedbit)) return 0;
  const char* payload = p + 5;
  size_t used = n;
  if (type == VQ_BLOB || type == VQ_STRING) {
    const uint32_t len = vqgetbe32(payload);
    if (len > vqvaluemaxbytes || have - n < len) return 0;
    uint8_t* block = hasbytes() ? p_.blk.bytes : nullptr;
    if (len == 0 || block == nullptr || p_.blk.length != len) {
      uint8_t* fresh = len != 0 ? new (std::nothrow) uint8_t[len] : nullptr;
      if (len != 0 && fresh == nullptr) return 0;
      delete[] block;
      block = fresh;
    }
    if (len != 0) std::memcpy(block, p + n, len);
    zeropayload();
    p_.blk.length = len;
    p_.blk.bytes = block;
    type_ = type;
    used += len;
  } else {
    freebytes();
    type_ = type;
    readpayload(payload);
  }
  status_ = n > 1 ? VQvaluestatus::fromstreamword(w) : vqgoodstatus;
  return used;
}
