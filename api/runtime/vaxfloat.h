// VAX F-floating reals, the wire form of every real of the classic protocol,
// and their conversion to and from IEEE singles.
//
// Both forms are handled as four bytes in memory order, so that the message
// area is never read through a float pointer (it is unaligned and would
// alias). VAX: bytes x0 x1 x2 x3, sign bit 7 of x1, exponent excess 128 in
// x1 & 0x7F and bit 7 of x0, fraction (x0 & 0x7F) x3 x2 behind a hidden 0.1.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts the 4 VAX bytes at p to an IEEE single in place and returns it.
// VAX zero, reserved operands and the smallest exponent all give 0.0.
float vaxtoieee(unsigned char* p);

// Converts the 4 IEEE single bytes at p to VAX in place. Infinities, NaNs and
// the largest IEEE exponent become the largest VAX magnitude with the sign;
// both signed zeros become four zero bytes.
void ieeetovax(unsigned char* p);

// Writes value as VAX into the 4 bytes at p.
void putvax(unsigned char* p, float value);

// Reads the VAX value at p (p is left unchanged).
float getvax(const unsigned char* p);

// Masks every floating-point exception of the processor for its lifetime and
// afterwards clears pending flags and puts back only the caller's mask bits.
// Every conversion of caller values to VAX before sending runs inside one.
class VQfpmask {
 public:
  VQfpmask();
  ~VQfpmask();
  VQfpmask(const VQfpmask&) = delete;
  VQfpmask& operator=(const VQfpmask&) = delete;

 private:
  int saved_;
};
