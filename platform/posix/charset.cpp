/*
 * Converts text between Windows-1252 and UTF-16, one byte to one unit, and upper-cases ANSI bytes.
 * Both directions share the table for 0x80-0x9F; other bytes keep their value, so input and output
 * have the same length.
 */
#include "platform/charset.h"

namespace {

// Unicode of the bytes 0x80-0x9F; the rest of the code page is Latin-1.
const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char16_t towide(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80];
  return b;
}

// Looks the unit up in the table by value: 0x20AC is found at index 0 and gives 0x80. A unit with
// no byte becomes '?'.
char toansi(char16_t w) {
  if (w < 0x80 || (w >= 0xA0 && w <= 0xFF)) return static_cast<char>(w);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == w) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

char vqplat::ansiupper(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 0x20);
  // 0xF7 is the division sign and has no capital; 0xFF does not follow the 0x20 step and is mapped
  // below.
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
  switch (b) {
    case 0x9A: return static_cast<char>(0x8A);
    case 0x9C: return static_cast<char>(0x8C);
    case 0x9E: return static_cast<char>(0x8E);
    case 0xFF: return static_cast<char>(0x9F);
    default: return c;
  }
}

const unsigned char* vqplat::ansiuppertable() {
  struct Table {
    unsigned char map[256];
    Table() {
      for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(vqplat::ansiupper(static_cast<char>(b)));
    }
  };
  static const Table table;
  return table.map;
}

int32_t vqplat::ansitowide(const char* in, int32_t inlen, char16_t* out, int32_t outsize) {
  if (in == nullptr || inlen <= 0) return 0;
  // Without a buffer the answer is the size needed. A buffer that is too small gives 0 with
  // nothing written, and no terminator is added.
  if (out == nullptr || outsize == 0) return inlen;
  if (outsize < inlen) return 0;
  for (int32_t i = 0; i < inlen; ++i) out[i] = towide(static_cast<unsigned char>(in[i]));
  return inlen;
}

int32_t vqplat::widetoansi(const char16_t* in, int32_t inlen, char* out, int32_t outsize) {
  if (in == nullptr || inlen <= 0) return 0;
  if (out == nullptr || outsize == 0) return inlen;
  if (outsize < inlen) return 0;
  for (int32_t i = 0; i < inlen; ++i) out[i] = toansi(in[i]);
  return inlen;
}
