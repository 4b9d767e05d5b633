/*
 * Supplies text primitives: malloc copies that their owner must free, comparisons that read null
 * as empty, and printf output sized to fit.
 */
#include "registry/vqregtext.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/charset.h"

namespace vqreg {

char* duptext(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

void settext(char*& field, const char* value) {
  char* copy = duptext(value);
  std::free(field);
  field = copy;
}

bool samename(const char* a, const char* b) {
  const unsigned char* up = vqplat::ansiuppertable();
  const unsigned char* x = reinterpret_cast<const unsigned char*>(textof(a));
  const unsigned char* y = reinterpret_cast<const unsigned char*>(textof(b));
  for (; *x && *y; ++x, ++y)
    if (up[*x] != up[*y]) return false;
  // At least one text has ended here; they are equal only if both have, so "ab" and "abc" differ.
  return *x == *y;
}

bool sametext(const char* a, const char* b) { return std::strcmp(textof(a), textof(b)) == 0; }

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    // The extra character holds vsnprintf's terminator and is trimmed afterwards.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

}  // namespace vqreg
