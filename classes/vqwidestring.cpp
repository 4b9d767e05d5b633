/*
 * Holds an owned, zero-terminated char16_t text with its length and converts it from and to byte
 * strings through the platform's charset calls. Byte input goes through frombytes and wide input
 * through set. Conversions first measure, then allocate, then convert and check the count. Empty
 * input and failures alike leave a null text_ with length 0.
 */
#include "classes/vqwidestring.h"

#include <cstdlib>
#include <cstring>

#include "platform/charset.h"

namespace {

// The length leaves out the terminator, for which one unit is added: 3 characters get 4 units. A
// zero or negative length gives null, which callers take as empty.
char16_t* newwide(int32_t length) {
  if (length <= 0) return nullptr;
  return static_cast<char16_t*>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(char16_t)));
}

int32_t widelen(const char16_t* w) {
  int32_t n = 0;
  if (w == nullptr) return 0;
  while (w[n] != 0 && n < INT32_MAX) ++n;
  return n;
}

}  // namespace

VQwidestring::VQwidestring(const VQstring& s) : length_(0), text_(nullptr) {
  frombytes(s.text(), static_cast<int32_t>(s.length()));
}

VQwidestring::VQwidestring(const char* s) : length_(0), text_(nullptr) {
  size_t n = s != nullptr ? std::strlen(s) : 0;
  // A longer text leaves the object empty, because its length would not fit the int32_t count.
  if (n <= static_cast<size_t>(INT32_MAX)) frombytes(s, static_cast<int32_t>(n));
}

VQwidestring::VQwidestring(const char* bytes, int32_t count) : length_(0), text_(nullptr) { frombytes(bytes, count); }

VQwidestring::VQwidestring(const char16_t* wide) : length_(0), text_(nullptr) { set(widelen(wide), wide); }

VQwidestring::VQwidestring(const VQwidestring& other) : length_(0), text_(nullptr) { set(other.length_, other.text_); }

VQwidestring& VQwidestring::operator=(const VQwidestring& other) {
  if (this != &other) set(other.length_, other.text_);
  return *this;
}

void VQwidestring::set(int32_t count, const char16_t* wide) {
  char16_t* p = wide != nullptr ? newwide(count) : nullptr;
  if (p != nullptr) {
    std::memcpy(p, wide, static_cast<size_t>(count) * sizeof(char16_t));
    p[count] = 0;
  }
  // The old text is released only after the copy, so wide may point into this object's own buffer.
  free();
  if (p == nullptr) return;
  text_ = p;
  length_ = count;
}

void VQwidestring::free() {
  std::free(text_);
  text_ = nullptr;
  length_ = 0;
}

void VQwidestring::frombytes(const char* bytes, int32_t count) {
  free();
  // Measure, then convert.
  int32_t n = vqplat::ansitowide(bytes, count, nullptr, 0);
  char16_t* p = newwide(n);
  if (p == nullptr) return;
  // A second pass that yields another count than the first is discarded whole, so no partial text
  // is kept.
  if (vqplat::ansitowide(bytes, count, p, n) != n) {
    std::free(p);
    return;
  }
  p[n] = 0;
  text_ = p;
  length_ = n;
}

VQstring VQwidestring::tostring() const {
  VQstring out;
  (void)tostring(out);  // a text that cannot be allocated stays empty
  return out;
}

// The status is 0 on each path; a failed conversion or allocation shows only as an empty out.
VQstatus VQwidestring::tostring(VQstring& out) const {
  out.free();
  int32_t n = vqplat::widetoansi(text_, length_, nullptr, 0);
  if (n <= 0 || static_cast<uint32_t>(n) > VQSTRINGMAX) return 0;
  char* p = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
  if (p == nullptr) return 0;
  if (vqplat::widetoansi(text_, length_, p, n) == n) out.set(static_cast<uint32_t>(n), p);
  std::free(p);
  return 0;
}

// The caller owns the result and releases it with std::free. Null means null input or a failure,
// while an empty text gives an allocated "".
char* vqwidetoansi(const char16_t* wide) {
  if (wide == nullptr) return nullptr;
  int32_t len = widelen(wide);
  int32_t n = len > 0 ? vqplat::widetoansi(wide, len, nullptr, 0) : 0;
  // Separates a failed measurement from an empty text, for which n is also 0.
  if (len > 0 && n <= 0) return nullptr;
  char* p = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (p == nullptr) return nullptr;
  if (n > 0 && vqplat::widetoansi(wide, len, p, n) != n) {
    std::free(p);
    return nullptr;
  }
  p[n] = '\0';
  return p;
}
