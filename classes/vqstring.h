// VQstring: the counted byte string of the class library, and VQblob, a raw
// byte block with the same layout and stream form.
//
// A string holds an explicit uint32 length (0 to VQSTRINGMAX) and an owned
// heap block of at least length + 1 bytes with a NUL at index length. There
// are two empty states, and they differ: no text (null, length 0) and an
// empty block (what a trim to nothing leaves). find("") gives -1 on the first
// and 0 on the second, and vqstringcompare sorts no-text first.
//
// Bytes may be anything, NUL included. upper, lower, find, findchar, dump,
// the output operator and the conversions treat the text as a C string and
// stop at the first NUL; the trims, substr and the stream form use the length.
//
// Every construction, assignment and concatenation allocates its own block.
// A length above VQSTRINGMAX or a failed allocation leaves the string empty
// (no text) without a report: a caller that must know compares the length.
// For set, settext and += that means the previous contents are lost.
//
// Stream form (big-endian), then the bytes without a terminator:
//   length 0 to 63            one byte, the length (bits 7 and 6 clear)
//   length 64 to 16,127       uint16 0x8000 + length
//   length 16,128 and above   the byte 0xBF, then the length as uint32
// The writer always picks the shortest form; the reader also accepts a
// 2-byte form for any length up to 16,127.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <type_traits>

#include "classes/vqstatus.h"

// The longest string or blob the library makes or reads.
constexpr uint32_t VQSTRINGMAX = 5000000;

// The blank set of the trims and the conversions: " \t\n\r\f\b\v\a".
bool vqisblank(char c);

class VQstring {
 public:
  VQstring() : length_(0), text_(nullptr) {}
  VQstring(const char* s);                       // null gives the empty string
  VQstring(const char* bytes, uint32_t length);  // null bytes give the empty string
  VQstring(char c, uint32_t count);
  VQstring(const VQstring& other);
  ~VQstring() { free(); }

  VQstring& operator=(const VQstring& other);
  VQstring& operator=(const char* s);

  // Replaces the contents with length bytes (which may lie inside this
  // string). The block is reused when the string already holds at least
  // length bytes. A length of 0, or null bytes, frees the text.
  void set(uint32_t length, const char* bytes);
  void settext(const char* s);
  // Releases the text; the length becomes 0.
  void free();

  uint32_t length() const { return length_; }
  // The text, or null when the string holds no block.
  const char* text() const { return text_; }
  // The text, or "" when the string holds no block.
  const char* c_str() const { return text_ != nullptr ? text_ : ""; }

  // The one step of every concatenation: a new block with both ranges
  // (either may point into this string), then the old block is freed.
  void join(uint32_t length1, const char* bytes1, uint32_t length2, const char* bytes2);

  VQstring operator+(const VQstring& other) const;
  VQstring operator+(const char* s) const;
  VQstring operator+(char c) const;
  VQstring& operator+=(const VQstring& other);
  VQstring& operator+=(const char* s);
  VQstring& operator+=(char c);
  // Bytes from position (clamped to the length), count clamped to the rest.
  VQstring substr(uint32_t position, uint32_t count) const;

  // Upper-case through the ANSI mapping (platform/charset.h), up to the first
  // NUL. lower changes only A-Z (the C locale's tolower), so it is not the
  // inverse of upper above 0x7F.
  void upper();
  void lower();
  void trimleading();
  void trimtrailing();  // keeps the block, writes a NUL after the last byte kept
  void trim();          // trimtrailing, then trimleading
  // Offset of the first occurrence of s in the text; -1 when absent, when
  // the string has no text or s is null. An empty s is found at 0.
  int32_t find(const char* s) const;

  VQstatus passivate(std::ostream& os) const;
  uint32_t streamsize() const;
  // Replaces the contents with the string read. Refused, with the string
  // left as it was: a failed or short read (-15000), a first byte with bit 6
  // set (-15000), a length above VQSTRINGMAX (-15026), no room (-10001).
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;

  // Text conversions.
  VQstatus setint(int v);
  VQstatus setlong(int32_t v);  // a Windows long: 32 bits
  // digits 0 to 10: fixed with that many decimals; -1 to -10: the general
  // form with |digits| significant digits, upper-cased; else -15015 and the
  // string is unchanged.
  VQstatus setdouble(double v, int digits);
  // A 32-bit number (strtol base 0) or one of ON YES TRUE (1), OFF NO FALSE
  // (0), without case. -15014 when neither; a number followed by anything
  // but blanks keeps its value with -15014; 34 (ERANGE) outside int32.
  VQstatus tobool(int& value) const;
  // A decimal real number; hexadecimal forms, inf and nan are not numbers
  // (-15013). fitsfloat is 1 when the value fits a float's normal range and
  // has fewer than 8 significant characters.
  VQstatus todouble(double& value, int& fitsfloat) const;
  // Offset of the first c in the text; -1 when absent, for NUL, or when the
  // string has no text.
  int32_t findchar(char c) const;

  // A reversible, keyless transform applied to a password before it is sent:
  // it hides nothing from anyone who knows the rule. The rule (the peer
  // undoes it with the same rule), over the n bytes of the text:
  //   reverse the bytes; rotation r = n % 7 + 1 (never 0 or 8);
  //   factor f = (n * 37 + 11) % 256;
  //   byte i (0-based) = rotl8(byte, r) XOR low 8 bits of ((i + 1) % 256) * f;
  //   append the marker byte 0x5A.
  // unscramble: -15002 on an empty string, -15023 when the last byte is not
  // the marker; the string is then unchanged.
  VQstatus scramble();
  VQstatus unscramble();

 protected:
  uint32_t length_;
  char* text_;

 private:
  // activate's read of a form its stream's buffer holds whole; false, with
  // nothing read, when the form is not there to be read in place.
  bool activateheld(std::istream& is);
};

VQstring operator+(const char* s, const VQstring& str);
VQstring operator+(char c, const VQstring& str);

// Writes the text as a C string (nothing when there is none).
std::ostream& operator<<(std::ostream& os, const VQstring& str);

// strcmp order of the texts (-1, 0, 1); no text sorts before any text.
int vqstringcompare(const VQstring& a, const VQstring& b);
// Case-insensitive comparison through the ANSI mapping, characters taken as
// signed: the difference of the first differing upper-case pair (not just
// its sign); 1 or -1 when one text is a prefix of the other; a null pointer
// sorts before any text.
int vqstricmp(const char* a, const char* b);
int vqchricmp(char a, char b);
// Case-insensitive offset of pattern in text; -1 when either is null or the
// pattern does not occur (an empty pattern is never found).
int32_t vqstrifind(const char* text, const char* pattern);

// Wildcard match: "*" any run, "?" one character, anything else literal; the
// first position at which each segment between stars matches is taken, and
// the last segment must end at the text's end. A null pattern matches
// everything, a null text counts as empty, an empty pattern matches only the
// empty text.
bool vqwildcardmatch(const char* text, const char* pattern, bool exact);
inline bool vqwildcardmatchexact(const char* text, const char* pattern) { return vqwildcardmatch(text, pattern, true); }
inline bool vqwildcardmatchnocase(const char* text, const char* pattern) {
  return vqwildcardmatch(text, pattern, false);
}

class VQblob : public VQstring {
 public:
  using VQstring::VQstring;
  VQblob() = default;
  VQblob(const VQblob& other) = default;
  explicit VQblob(const VQstring& bytes) : VQstring(bytes) {}
  VQblob& operator=(const VQblob& other) {
    VQstring::operator=(other);
    return *this;
  }
  // The header and length, then every byte as a character and a blank, a
  // newline before each group of 20 (none after the last byte).
  void dump(std::ostream& os, int& depth) const;
};

// Types whose objects VQarray may move as raw bytes (their bytes hold no
// pointer into themselves). Trivially copyable types qualify; other element
// types say so with a specialisation.
template <class T>
struct VQrelocatable : std::is_trivially_copyable<T> {};
template <>
struct VQrelocatable<VQstring> : std::true_type {};
template <>
struct VQrelocatable<VQblob> : std::true_type {};
