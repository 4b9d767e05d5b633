// Big-endian fields of the library's stream forms.
//
// Every stream form of the class library (passivate writes, activate reads)
// is big-endian over std::ostream / std::istream. The helpers go straight to
// the stream's buffer (the stream forms are unformatted bytes) and keep the
// stream's state as the unformatted operations would: a stream already
// failed is not touched, a short write sets badbit, a short read sets
// failbit and eofbit. A get returns false when the stream could not deliver
// every byte, and then leaves its output alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

// The put and get areas of a stream buffer. A stream form moves a few bytes
// at a time, and sputn and sgetn make a virtual call for every piece; when
// the buffer's area already has the room or holds the bytes, the piece is
// moved in place, as the buffer's own sputc and sbumpc do for one byte.
// Only a piece that crosses the end of the area (or a buffer without one)
// goes through sputn or sgetn, which give the same bytes.
class vqbufferareas : public std::streambuf {
 public:
  // The put area when it has room for n bytes, else null; what is written
  // there is counted in with wrote.
  static char* room(std::streambuf* b, size_t n) {
    char* p = (b->*&vqbufferareas::pptr)();
    if (p == nullptr || n > kmaxbump || static_cast<size_t>((b->*&vqbufferareas::epptr)() - p) < n) return nullptr;
    return p;
  }
  static void wrote(std::streambuf* b, size_t n) { (b->*&vqbufferareas::pbump)(static_cast<int>(n)); }
  // The bytes of the get area (null when it has none); what is read from
  // them is taken out with took.
  static const char* held(std::streambuf* b, size_t& n) {
    char* p = (b->*&vqbufferareas::gptr)();
    if (p == nullptr) return nullptr;
    const size_t have = static_cast<size_t>((b->*&vqbufferareas::egptr)() - p);
    n = have < kmaxbump ? have : kmaxbump;
    return p;
  }
  static void took(std::streambuf* b, size_t n) { (b->*&vqbufferareas::gbump)(static_cast<int>(n)); }

  // True when all n bytes went into the put area.
  static bool put(std::streambuf* b, const char* bytes, size_t n) {
    char* p = room(b, n);
    if (p == nullptr) return false;
    std::memcpy(p, bytes, n);
    wrote(b, n);
    return true;
  }
  // True when all n bytes came out of the get area.
  static bool get(std::streambuf* b, char* bytes, size_t n) {
    size_t have = 0;
    const char* p = held(b, have);
    if (p == nullptr || have < n) return false;
    std::memcpy(bytes, p, n);
    took(b, n);
    return true;
  }

 private:
  // pbump and gbump take an int.
  static constexpr size_t kmaxbump = 0x7FFFFFFF;
};

inline void vqputbytes(std::ostream& os, const char* bytes, size_t n) {
  if (!os || n == 0) return;
  std::streambuf* b = os.rdbuf();
  if (b != nullptr && vqbufferareas::put(b, bytes, n)) return;
  if (b == nullptr || b->sputn(bytes, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n)) {
    os.setstate(std::ios::badbit);
  }
}

inline bool vqgetbytes(std::istream& is, char* bytes, size_t n) {
  if (!is) return false;
  if (n == 0) return true;
  std::streambuf* b = is.rdbuf();
  if (b != nullptr && vqbufferareas::get(b, bytes, n)) return true;
  if (b == nullptr || b->sgetn(bytes, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n)) {
    is.setstate(std::ios::failbit | std::ios::eofbit);
    return false;
  }
  return true;
}

inline void vqputuint8(std::ostream& os, uint8_t v) {
  char b = static_cast<char>(v);
  vqputbytes(os, &b, 1);
}

inline void vqputuint16(std::ostream& os, uint16_t v) {
  char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  vqputbytes(os, b, 2);
}

inline void vqputuint32(std::ostream& os, uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  vqputbytes(os, b, 4);
}

inline void vqputint32(std::ostream& os, int32_t v) { vqputuint32(os, static_cast<uint32_t>(v)); }

inline bool vqgetuint8(std::istream& is, uint8_t& v) {
  if (!is) return false;
  std::streambuf* b = is.rdbuf();
  std::streambuf::int_type c = b != nullptr ? b->sbumpc() : std::streambuf::traits_type::eof();
  if (c == std::streambuf::traits_type::eof()) {
    is.setstate(std::ios::failbit | std::ios::eofbit);
    return false;
  }
  v = static_cast<uint8_t>(c);
  return true;
}

inline bool vqgetuint16(std::istream& is, uint16_t& v) {
  unsigned char b[2];
  if (!vqgetbytes(is, reinterpret_cast<char*>(b), 2)) return false;
  v = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

inline bool vqgetuint32(std::istream& is, uint32_t& v) {
  unsigned char b[4];
  if (!vqgetbytes(is, reinterpret_cast<char*>(b), 4)) return false;
  v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  return true;
}

inline bool vqgetint32(std::istream& is, int32_t& v) {
  uint32_t u;
  if (!vqgetuint32(is, u)) return false;
  v = static_cast<int32_t>(u);
  return true;
}

// A double as two big-endian int32, the high word first.
inline void vqputdouble(std::ostream& os, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  vqputuint32(os, static_cast<uint32_t>(u >> 32));
  vqputuint32(os, static_cast<uint32_t>(u));
}

inline bool vqgetdouble(std::istream& is, double& d) {
  uint32_t hi, lo;
  if (!vqgetuint32(is, hi) || !vqgetuint32(is, lo)) return false;
  uint64_t u = (uint64_t{hi} << 32) | lo;
  std::memcpy(&d, &u, 8);
  return true;
}

// How many bytes the stream can still deliver, as far as its buffer can tell
// (a block in memory or a seekable file); -1 when it cannot be told. Readers
// compare counts taken from a stream against it before allocating for them.
inline int64_t vqstreamremaining(std::istream& is) {
  if (!is) return -1;
  std::streambuf* b = is.rdbuf();
  if (b == nullptr) return -1;
  int64_t avail = static_cast<int64_t>(b->in_avail());
  std::streampos here = b->pubseekoff(0, std::ios::cur, std::ios::in);
  if (here != std::streampos(-1)) {
    std::streampos end = b->pubseekoff(0, std::ios::end, std::ios::in);
    b->pubseekpos(here, std::ios::in);
    if (end != std::streampos(-1)) {
      int64_t left = static_cast<int64_t>(end - here);
      if (left > avail) avail = left;
    }
  }
  return avail;
}
