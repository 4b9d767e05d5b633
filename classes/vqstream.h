// Big-endian fields of the library's stream forms.
//
// Every stream form of the class library (passivate writes, activate reads)
// is big-endian over std::ostream / std::istream. A put leaves a failure in
// the stream's state for the caller's check; a get returns false when the
// stream could not deliver every byte, and then leaves the output alone.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

inline void vqputuint8(std::ostream& os, uint8_t v) { os.put(static_cast<char>(v)); }

inline void vqputuint16(std::ostream& os, uint16_t v) {
  char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  os.write(b, 2);
}

inline void vqputuint32(std::ostream& os, uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  os.write(b, 4);
}

inline void vqputint32(std::ostream& os, int32_t v) { vqputuint32(os, static_cast<uint32_t>(v)); }

inline bool vqgetuint8(std::istream& is, uint8_t& v) {
  std::istream::int_type c = is.get();
  if (c == std::istream::traits_type::eof() || !is) return false;
  v = static_cast<uint8_t>(c);
  return true;
}

inline bool vqgetuint16(std::istream& is, uint16_t& v) {
  unsigned char b[2];
  if (!is.read(reinterpret_cast<char*>(b), 2)) return false;
  v = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

inline bool vqgetuint32(std::istream& is, uint32_t& v) {
  unsigned char b[4];
  if (!is.read(reinterpret_cast<char*>(b), 4)) return false;
  v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  return true;
}

inline bool vqgetint32(std::istream& is, int32_t& v) {
  uint32_t u;
  if (!vqgetuint32(is, u)) return false;
  v = static_cast<int32_t>(u);
  return true;
}
