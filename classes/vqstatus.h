// VQstatus: the result code of the class library and of most exported
// functions, with the table of texts every error text of the system is
// built from, and the process utilities that live beside it (the fatal-error
// routine, the version texts, the version and help switches).
//
// Codes: 0 success; -1 to -29999 errors; -30000 and below warnings; above 0
// an operating-system or network error number (see platform/systext.h).
// The codes by name: classes/vqcodes.h. A VQstatus is never dropped unseen:
// a caller handles it, or casts it to void with a word on why it may.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

class VQstring;

class [[nodiscard]] VQstatus {
 public:
  VQstatus(int32_t code = 0) : code_(code) {}
  operator int32_t() const { return code_; }
  int32_t code() const { return code_; }

  // The table's text of a code; a code without a row gives "Unknown Warning"
  // below -30000 and "Unknown Error" otherwise (positive codes included).
  static VQstring text(int32_t code);
  // "[<code>] " and the text: the table's for codes of 0 and below, the
  // system's for positive ones ("Unknown System Error" when the system has
  // none), appended with its closing CR LF as the system gives it.
  static VQstring message(int32_t code);

  // The code as a big-endian int32: -15001 / -15000 when the stream failed.
  VQstatus passivate(std::ostream& os) const;
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;

 private:
  int32_t code_;
};

// The message of code copied into buf, cut to *len - 1 bytes and NUL-
// terminated; *len then receives the message's full length. With *len 0
// nothing is written (only the length is reported); a null buf or len gives
// -10007. Otherwise 0.
[[nodiscard]] int32_t vqstatuscopy(int32_t code, char* buf, uint32_t* len);

int32_t vqissuccess(int32_t code);  // 1 when the code is 0
int32_t vqiserror(int32_t code);    // 1 when not 0 and above -30000
int32_t vqiswarning(int32_t code);  // 1 when -30000 or below

// Shows text in the fatal-error box captioned "VQ System" and ends the
// process (platform/fatalbox.h); never returns.
[[noreturn]] void vqfatalerror(const char* text);

// Version texts fixed at build time: 0 full version (four numbers), 1 the
// build (the last two), 2 major, 3 minor, 4 major.minor, 5 the product name
// with major.minor and the service pack, 6 the product name with the full
// version, 7 and 8 the build date ("Mon dd yyyy", the day blank-padded to two
// places as the compiler writes it). Other indexes give null.
const char* vqversiontext(int32_t index);

// Looks through argv[1..argc-1] for '-' or '/' followed exactly by "v", "ver",
// "vers" or "version" (case counts). None: null. Found: with mode not 0,
// writes "Version: " and version text 6, then "Program: " and argv[0], on two
// lines of standard output; mode 1 then exits the process with code 0;
// otherwise version text 6 is returned.
const char* vqversionarg(int32_t argc, char** argv, int32_t mode);

// The same search for "?", "help" or "h". None: 0. Found: when both usage
// and mode are given, usage is called, and mode 1 then exits with code 0;
// otherwise 1.
typedef void (*vqusagefn)();
int32_t vqhelparg(int32_t argc, char** argv, vqusagefn usage, int32_t mode);

// text and message return a VQstring; callers get its definition with this
// header (vqstring.h includes this one first, so the order works both ways).
#include "classes/vqstring.h"
