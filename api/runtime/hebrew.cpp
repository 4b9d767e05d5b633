/*
 * Scans text once for Hebrew runs and reorders each in place, so the length never changes.
 */
#include "api/runtime/hebrew.h"

#include <cstring>

void reversebytes(char* text, int n) {
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    char c = text[i];
    text[i] = text[j];
    text[j] = c;
  }
}

void reverseruns(char* run, int n) {
  // For letters A, B, the run A B 1 2 becomes 2 1 B A, then 1 2 B A.
  reversebytes(run, n);
  int i = 0;
  while (i < n) {
    if (run[i] >= '0' && run[i] <= '9') {
      int j = i;
      while (j < n && run[j] >= '0' && run[j] <= '9') ++j;
      reversebytes(run + i, j - i);
      i = j;
    } else {
      ++i;
    }
  }
}

namespace {

// Spaces and digits do not end a run, so several words reverse as one.
bool endsrun(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x21 && c <= 0x2F); }

}  // namespace

int hebrewreorder(char* text) {
  if (text == nullptr) return 0;
  const int n = static_cast<int>(std::strlen(text));
  if (n <= 0) return n;
  int start = -1;
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (start < 0) {
      if (c >= 0xE0 && c <= 0xFA) start = i;
    } else if (endsrun(c)) {
      reverseruns(text + start, i - start);
      start = -1;
    }
  }
  // A run reaching the end of the text meets no ending byte, so it is reversed here.
  if (start >= 0) reverseruns(text + start, n - start);
  return n;
}
