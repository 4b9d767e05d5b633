// Test support shared by every test binary.
//
// The test main runs each test process inside a fresh temporary machine root:
// VQ_SYSROOT points at it for the whole process, and it is removed when the
// process ends. Helpers here build files inside that root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace vqtest {

// The machine root of this test process (the value of VQ_SYSROOT).
std::string sysroot();

// Path of a file or directory below the machine root ("windows/VQPC.INI").
std::string rootpath(const std::string& relative);

// Writes a whole file (creating its directories); returns false on failure.
bool writefile(const std::string& path, const std::string& contents);

// Reads a whole file; an unreadable file gives "".
std::string readfile(const std::string& path);

// Creates a directory and its parents.
bool makedirs(const std::string& path);

// The bytes of a hex text ("0a0b", "00 0a 0B"): anything but hex digits is
// skipped, so tables may group the digits as they like.
std::string unhex(const std::string& hex);

// The hex text of bytes in lower case, with `separator` between bytes when it
// is not 0 ("00 0a 0b").
std::string hex(const std::string& bytes, char separator = 0);

// The little-endian bytes of an integer, as the classic message frame and
// the buffer file carry it.
std::string le16(int16_t v);
std::string le32(int32_t v);
// The little-endian int32 at p, or at `at` of a text of bytes (which must
// hold four bytes there).
int32_t getle32(const void* p);
int32_t getle32(const std::string& bytes, size_t at);

// UTC seconds of a UTC calendar time (month 1 to 12), from the C library;
// localof: of a local calendar time in the zone of TZ, the C library
// deciding whether daylight time applies.
int64_t utcof(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
int64_t localof(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// How often `what` stands in `text`, overlapping runs counted.
size_t occurrences(const std::string& text, const std::string& what);

// File faults of one kind on the files whose host path holds `match` ("" =
// every file), for vqplat::setfilefaults.
inline vqplat::filefaults filefault(vqplat::faultpoint vqplat::filefaults::*kind, vqplat::faultpoint point,
                                    const std::string& match = "") {
  vqplat::filefaults f;
  f.match = match;
  f.*kind = point;
  return f;
}
// A disk that takes `bytes` more bytes of the matching files.
inline vqplat::filefaults diskfull(int64_t bytes, const std::string& match = "") {
  vqplat::filefaults f;
  f.match = match;
  f.fullat = bytes;
  return f;
}

}  // namespace vqtest
