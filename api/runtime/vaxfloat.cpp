/*
 * Converts reals between VAX and IEEE bytes by swapping the two 16-bit halves and moving the
 * exponent by 2. putvax and getvax do so on copies, leaving their input unchanged, and VQfpmask
 * keeps floating-point traps off for a scope.
 */
#include "api/runtime/vaxfloat.h"

#include <cfenv>
#include <cstring>

float vaxtoieee(unsigned char* p) {
  const unsigned char x0 = p[0], x1 = p[1], x2 = p[2], x3 = p[3];
  const unsigned e = ((x1 & 0x7Fu) << 1) | (x0 >> 7);
  if (e < 2) {
    std::memset(p, 0, 4);
    return 0.0f;
  }
  // 1.0 is 80 40 00 00 in VAX: e is 129, E is 127, and the result is 00 00 80 3F.
  const unsigned E = e - 2;
  p[0] = x2;
  p[1] = x3;
  p[2] = static_cast<unsigned char>((x0 & 0x7Fu) | ((E & 1u) << 7));
  p[3] = static_cast<unsigned char>((x1 & 0x80u) | (E >> 1));
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

void ieeetovax(unsigned char* p) {
  const unsigned char y0 = p[0], y1 = p[1], y2 = p[2], y3 = p[3];
  const unsigned E = ((y3 & 0x7Fu) << 1) | (y2 >> 7);
  // From 254 on, E + 2 would no longer fit the eight exponent bits.
  if (E > 253) {
    p[0] = 0xFF;
    p[1] = static_cast<unsigned char>((y3 & 0x80u) | 0x7Fu);
    p[2] = 0xFF;
    p[3] = 0xFF;
    return;
  }
  if (E == 0 && (y2 & 0x7F) == 0 && y1 == 0 && y0 == 0) {
    std::memset(p, 0, 4);
    return;
  }
  // IEEE subnormals are taken as if their exponent were normal.
  const unsigned e = E + 2;
  p[0] = static_cast<unsigned char>((y2 & 0x7Fu) | ((e & 1u) << 7));
  p[1] = static_cast<unsigned char>((y3 & 0x80u) | (e >> 1));
  p[2] = y0;
  p[3] = y1;
}

void putvax(unsigned char* p, float value) {
  std::memcpy(p, &value, 4);
  ieeetovax(p);
}

float getvax(const unsigned char* p) {
  unsigned char b[4];
  std::memcpy(b, p, 4);
  return vaxtoieee(b);
}

VQfpmask::VQfpmask() : saved_(fegetexcept()) { fedisableexcept(FE_ALL_EXCEPT); }

VQfpmask::~VQfpmask() {
  // Flags go first: a trap enabled while its flag is pending could fire.
  feclearexcept(FE_ALL_EXCEPT);
  if (saved_ > 0) feenableexcept(saved_);
}
