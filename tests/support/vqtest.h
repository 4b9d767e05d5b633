// Test support shared by every test binary.
//
// The test main runs each test process inside a fresh temporary machine root:
// VQ_SYSROOT points at it for the whole process, and it is removed when the
// process ends. Helpers here build files inside that root.
#pragma once

#include <string>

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

}  // namespace vqtest
