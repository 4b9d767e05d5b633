// VQwidestring: a string of 16-bit characters (UTF-16 units), used for the
// names of time zones.
//
// Conversions to and from bytes use the ANSI code page of platform/charset.h
// (Windows-1252), whatever the process locale: every byte has a character,
// and a character outside the code page becomes '?'.
#pragma once

#include <cstdint>

#include "classes/vqstatus.h"
#include "classes/vqstring.h"

class VQwidestring {
 public:
  VQwidestring() : length_(0), text_(nullptr) {}
  explicit VQwidestring(const VQstring& s);        // its length bytes
  explicit VQwidestring(const char* s);            // a C string; null is empty
  VQwidestring(const char* bytes, int32_t count);  // count bytes
  explicit VQwidestring(const char16_t* wide);     // NUL-terminated, copied unchanged
  VQwidestring(const VQwidestring& other);
  ~VQwidestring() { free(); }

  VQwidestring& operator=(const VQwidestring& other);
  // Copies count characters; a count of 0 or below, or null, empties it.
  void set(int32_t count, const char16_t* wide);
  void free();

  int32_t length() const { return length_; }
  // The characters with a 0 after them, or null when empty.
  const char16_t* text() const { return text_; }

  // The ANSI form; an empty string (or a failed conversion) gives the empty
  // VQstring.
  VQstring tostring() const;
  VQstatus tostring(VQstring& out) const;

 private:
  void frombytes(const char* bytes, int32_t count);

  int32_t length_;
  char16_t* text_;
};

// A new heap copy of the ANSI form of a NUL-terminated wide text, or null
// when wide is null or the copy cannot be made. The caller releases it with
// std::free.
char* vqwidetoansi(const char16_t* wide);
