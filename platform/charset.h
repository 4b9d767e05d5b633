// Windows-1252 ("ANSI") text, independent of the process locale.
//
// The system was written for the Windows ANSI code page 1252. Its case-
// insensitive comparisons, upper-casing and wide-string conversions must give
// the same results whatever locale the host process has set, so they use the
// fixed tables of this component and never the C library's locale.
#pragma once

#include <cstdint>

namespace vqplat {

// Upper-case form of one byte under the ANSI mapping: a-z become A-Z, the
// accented lower-case letters 0xE0-0xFE (except 0xF7, the division sign)
// lose 0x20, and the four pairs outside that block map to their capitals
// (0x9A to 0x8A, 0x9C to 0x8C, 0x9E to 0x8E, 0xFF to 0x9F). Every other byte,
// 0xDF and 0xB5 included, is returned unchanged.
char ansiupper(char c);

// The same mapping as a table of 256 bytes, indexed by the unsigned byte,
// for loops that upper-case many characters.
const unsigned char* ansiuppertable();

// Converts bytes of code page 1252 to UTF-16 units, one unit per byte. Every
// byte has a unit: the five bytes the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the control characters of the same number, as the
// Windows conversion does. With out null (or outsize 0) nothing is written
// and the number of units needed is returned (the "measure" call); otherwise
// the number of units written, or 0 when outsize is too small (nothing is
// written then).
[[nodiscard]] int32_t ansitowide(const char* in, int32_t inlen, char16_t* out, int32_t outsize);

// Converts UTF-16 units to code page 1252, one byte per unit; a unit that has
// no byte in the code page (surrogates included) becomes '?'. Measuring and
// results as for ansitowide.
[[nodiscard]] int32_t widetoansi(const char16_t* in, int32_t inlen, char* out, int32_t outsize);

}  // namespace vqplat
