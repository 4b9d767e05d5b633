// Big-endian packing into memory for the stream forms of the class
// library, so that a record goes to its stream in one piece.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

#include "classes/vqstream.h"

// Each field moves as one load or store of the host's word, byte-swapped
// on a little-endian host, rather than as single bytes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint16_t vqhostbe16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t vqhostbe32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t vqhostbe64(uint64_t v) { return __builtin_bswap64(v); }
#else
inline uint16_t vqhostbe16(uint16_t v) { return v; }
inline uint32_t vqhostbe32(uint32_t v) { return v; }
inline uint64_t vqhostbe64(uint64_t v) { return v; }
#endif

inline void vqputbe16(char* p, uint16_t v) {
  v = vqhostbe16(v);
  std::memcpy(p, &v, 2);
}
inline void vqputbe32(char* p, uint32_t v) {
  v = vqhostbe32(v);
  std::memcpy(p, &v, 4);
}
inline void vqputbe64(char* p, uint64_t v) {
  v = vqhostbe64(v);
  std::memcpy(p, &v, 8);
}
inline uint16_t vqgetbe16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return vqhostbe16(v);
}
inline uint32_t vqgetbe32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return vqhostbe32(v);
}
inline uint64_t vqgetbe64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return vqhostbe64(v);
}
// Little-endian packing, for the wire forms that are little-endian whatever
// the host (the classic message frame, the archive call's header). They take
// any byte pointer: the message areas are unsigned char.
inline void vqputle16(void* p, uint16_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}
inline void vqputle32(void* p, uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  vqputle16(b, uint16_t(v));
  vqputle16(b + 2, uint16_t(v >> 16));
}
inline void vqputle64(void* p, uint64_t v) {
  auto* b = static_cast<unsigned char*>(p);
  vqputle32(b, uint32_t(v));
  vqputle32(b + 4, uint32_t(v >> 32));
}
inline uint16_t vqgetle16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t vqgetle32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return uint32_t(vqgetle16(b)) | (uint32_t(vqgetle16(b + 2)) << 16);
}
inline uint64_t vqgetle64(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return uint64_t(vqgetle32(b)) | (uint64_t(vqgetle32(b + 4)) << 32);
}
inline uint32_t vqfloatbits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float vqbitsfloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline uint64_t vqdoublebits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}
inline double vqbitsdouble(uint64_t u) {
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// Reads up to n bytes and returns how many came; fewer than n fail the
// stream, as a sequence of smaller reads stopping at the first short one
// would (whole reads and writes: vqgetbytes and vqputbytes, vqstream.h).
inline size_t vqreadsome(std::istream& is, char* p, size_t n) {
  if (!is) {
    is.setstate(std::ios::failbit);
    return 0;
  }
  std::streambuf* b = is.rdbuf();
  if (vqbufferareas::get(b, p, n)) return n;
  std::streamsize got = b->sgetn(p, std::streamsize(n));
  if (got < 0) got = 0;
  if (size_t(got) != n) is.setstate(std::ios::eofbit | std::ios::failbit);
  return size_t(got);
}

// The byte sources of the stream-form readers, so that one parse serves a
// stream and a block in memory (a ring buffer's records are read in place).
// some(p, n) takes up to n bytes and returns how many came; get(p, n) takes
// all n or fails. A source that came up short stays failed.
struct vqstreamsource {
  std::istream& is;
  size_t some(char* p, size_t n) { return vqreadsome(is, p, n); }
  bool get(char* p, size_t n) { return vqgetbytes(is, p, n); }
};

struct vqmemsource {
  const char* p;
  size_t left;
  bool failed = false;
  vqmemsource(const void* bytes, size_t length) : p(static_cast<const char*>(bytes)), left(length) {}
  size_t some(char* out, size_t n) {
    if (failed) return 0;
    const size_t k = n < left ? n : left;
    if (k) std::memcpy(out, p, k);
    p += k;
    left -= k;
    failed = k != n;
    return k;
  }
  bool get(char* out, size_t n) {
    if (failed || n > left) {
      failed = true;
      return false;
    }
    if (n) std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
};
