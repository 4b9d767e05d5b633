/*
 * Turns integer result codes into text and moves them through streams. A message takes its wording
 * from the status table or from the operating system, depending on the code's sign, and
 * vqstatuscopy sends the same message into a caller's buffer. The version and help switches share
 * one argument scan, and the version texts come from one array put together at build time.
 */
#include "classes/vqstatus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "classes/vqcodes.h"
#include "classes/vqdump.h"
#include "classes/vqstatustable.h"
#include "classes/vqstream.h"
#include "classes/vqstring.h"
#include "platform/fatalbox.h"
#include "platform/systext.h"
#include "vqversion.h"

const char* vqstatuslookup(int32_t code) {
  // The table runs downward from 0.
  int32_t lo = 0;
  // Signed, because a positive code sorts before row 0 and drives hi to -1: with 5 rows, mid goes
  // 2, 0 and the loop ends with hi at -1.
  int32_t hi = static_cast<int32_t>(vqstatustablesize) - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t c = vqstatustable[mid].code;
    if (c == code) return vqstatustable[mid].text;
    // Codes descend, so a row above the wanted code means the match lies at a higher index.
    if (c > code) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return nullptr;
}

VQstring VQstatus::text(int32_t code) {
  const char* t = vqstatuslookup(code);
  if (t == nullptr) t = code < vqcode::warning ? "Unknown Warning" : "Unknown Error";
  return VQstring(t);
}

VQstring VQstatus::message(int32_t code) {
  char head[24];
  // The longest prefix, for -2147483648, takes 14 characters and the NUL, so 24 bytes never cut
  // it.
  std::snprintf(head, sizeof head, "[%d] ", static_cast<int>(code));
  if (code <= 0) return VQstring(head) + text(code);
  const char* sys = vqplat::systemtext(code);
  return VQstring(head) + (sys != nullptr ? sys : "Unknown System Error");
}

VQstatus VQstatus::passivate(std::ostream& os) const {
  vqputint32(os, code_);
  return os ? 0 : vqcode::writefailed;
}

VQstatus VQstatus::activate(std::istream& is) {
  int32_t v;
  // Reading into a local keeps the old code when the stream fails.
  if (!vqgetint32(is, v)) return vqcode::readfailed;
  code_ = v;
  return 0;
}

void VQstatus::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, "VQstatus[%W% %G%]", depth);
  vqdumpindent(os, depth);
  os << "Status: " << code_ << "\n";
  vqdumpend(os, depth);
}

int32_t vqstatuscopy(int32_t code, char* buf, uint32_t* len) {
  if (buf == nullptr || len == nullptr) return vqcode::badpointer;
  VQstring m = VQstatus::message(code);
  uint32_t room = *len;
  if (room > 0) {
    // One byte stays reserved for the NUL: with room 8, a message of 7 is copied whole, while one
    // of 8 or 20 is cut to 7.
    uint32_t n = m.length() < room ? m.length() : room - 1;
    if (n > 0) std::memcpy(buf, m.text(), n);
    buf[n] = '\0';
  }
  *len = m.length();
  return 0;
}

int32_t vqissuccess(int32_t code) { return code == 0 ? 1 : 0; }
int32_t vqiserror(int32_t code) { return vqcode::isfailure(code) ? 1 : 0; }
int32_t vqiswarning(int32_t code) { return code <= vqcode::warning ? 1 : 0; }

void vqfatalerror(const char* text) {
  vqplat::fatalbox("VQ System", text);
  vqplat::fatalexit();
}

namespace {

#define VQ_VERSION_FULL VQ_VERSION_MAJOR "." VQ_VERSION_MINOR "." VQ_VERSION_PATCH "." VQ_VERSION_TWEAK

// The entries join by literal concatenation, so the version macros must be string literals. The
// order is the index callers pass to vqversiontext.
const char* const kVersionTexts[9] = {
    VQ_VERSION_FULL,
    VQ_VERSION_PATCH "." VQ_VERSION_TWEAK,
    VQ_VERSION_MAJOR,
    VQ_VERSION_MINOR,
    VQ_VERSION_MAJOR "." VQ_VERSION_MINOR,
    "VQ " VQ_VERSION_MAJOR "." VQ_VERSION_MINOR " " VQ_SERVICE_PACK,
    "VQ " VQ_VERSION_FULL,
    __DATE__,
    __DATE__,
};

// argv[1..argc-1] holds '-' or '/' followed exactly by one of words.
bool findswitch(int32_t argc, char** argv, const char* const* words) {
  if (argv == nullptr) return false;
  for (int32_t i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a == nullptr || (a[0] != '-' && a[0] != '/')) continue;
    for (const char* const* w = words; *w != nullptr; ++w) {
      // The whole rest of the argument must match, so "-v" is found but "-v1" and "--version" are
      // not.
      if (std::strcmp(a + 1, *w) == 0) return true;
    }
  }
  return false;
}

}  // namespace

const char* vqversiontext(int32_t index) {
  if (index < 0 || index > 8) return nullptr;
  return kVersionTexts[index];
}

const char* vqversionarg(int32_t argc, char** argv, int32_t mode) {
  static const char* const kWords[] = {"v", "ver", "vers", "version", nullptr};
  if (!findswitch(argc, argv, kWords)) return nullptr;
  if (mode != 0) {
    std::printf("Version: %s\n", kVersionTexts[6]);
    std::fflush(stdout);
    std::printf("Program: %s\n", argv[0] != nullptr ? argv[0] : "");
    std::fflush(stdout);
    // Any other nonzero mode prints the lines and still returns to the caller.
    if (mode == 1) std::exit(0);
  }
  return kVersionTexts[6];
}

int32_t vqhelparg(int32_t argc, char** argv, vqusagefn usage, int32_t mode) {
  static const char* const kWords[] = {"?", "help", "h", nullptr};
  if (!findswitch(argc, argv, kWords)) return 0;
  if (usage != nullptr && mode != 0) {
    usage();
    if (mode == 1) std::exit(0);
  }
  return 1;
}
