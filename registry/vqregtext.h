// Text helpers of the registry library: heap copies of fields and the one
// case folding shared with the registry store's key names.
#pragma once

#include <string>

namespace vqreg {

// A heap copy of the text (null stays null); null when it cannot be
// allocated.
char* duptext(const char* text);

// Sets a text field: the new copy is made before the old one is freed, so
// the value may be the field's own text. A failed copy leaves the field null.
void settext(char*& field, const char* value);

// Case-insensitive equality under the ANSI table; null reads as "".
bool samename(const char* a, const char* b);

// Exact equality; null reads as "".
bool sametext(const char* a, const char* b);

// The text, or "" for null.
inline const char* textof(const char* text) { return text ? text : ""; }

// printf into a text of any length.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vqreg
