/*
 * Tests use these helpers to work on files under a root directory taken from the environment, and
 * to build or check binary data and timestamps. Paths come from joining a relative name to that
 * root, and writing a file first creates its parent directories. The byte and time helpers keep no
 * state of their own, though local times depend on the process time zone.
 */
#include "tests/support/vqtest.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "classes/vqbytes.h"

namespace vqtest {

std::string sysroot() {
  const char* r = std::getenv("VQ_SYSROOT");
  // An unset variable gives an empty string, so rootpath("marker") would then be "/marker".
  return r ? r : "";
}

std::string rootpath(const std::string& relative) { return sysroot() + "/" + relative; }

bool makedirs(const std::string& path) {
  std::string cur;
  std::stringstream ss(path);
  std::string part;
  if (!path.empty() && path[0] == '/') cur = "/";
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    cur += part;
    // An existing component is accepted, so repeated calls succeed; "/a/b" tries "/a", then
    // "/a/b".
    if (mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
    cur += "/";
  }
  return true;
}

bool writefile(const std::string& path, const std::string& contents) {
  auto slash = path.rfind('/');
  if (slash != std::string::npos && !makedirs(path.substr(0, slash))) return false;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << contents;
  return bool(f);
}

// A file that can't be opened yields an empty string, the same as an empty file.
std::string readfile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string unhex(const std::string& hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    // Skipping leaves a pending high digit in place, so "0 a" still gives byte 0x0a; an unpaired
    // last digit is dropped.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(char(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string hex(const std::string& bytes, char separator) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so bytes from 0x80 up don't become negative table indexes.
  for (unsigned char c : bytes) {
    if (separator && !out.empty()) out.push_back(separator);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string le16(int16_t v) {
  char b[2];
  vqputle16(b, static_cast<uint16_t>(v));
  return std::string(b, 2);
}

std::string le32(int32_t v) {
  char b[4];
  vqputle32(b, static_cast<uint32_t>(v));
  return std::string(b, 4);
}

int32_t getle32(const void* p) { return static_cast<int32_t>(vqgetle32(p)); }

// There is no bounds check; the caller must keep the whole value inside bytes.
int32_t getle32(const std::string& bytes, size_t at) { return getle32(bytes.data() + at); }

namespace {

struct tm calendar(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

}  // namespace

int64_t utcof(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = calendar(year, month, day, hour, minute, second);
  return static_cast<int64_t>(timegm(&t));
}

int64_t localof(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = calendar(year, month, day, hour, minute, second);
  // Lets mktime work out daylight saving; the zero left by calendar() would assert standard time.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Advancing by one counts overlaps: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace vqtest
