// The string table of vqreg and the process-wide last-error text.
#pragma once

#include <string>

namespace vqreg {

// Text `id` (1 to 32) of the string table; "" for any other id.
const char* regtext(int id);

// Stores the last-error text: at most 259 characters and a NUL.
void SetLastErrorMessage(const char* text);
inline void SetLastErrorMessage(const std::string& text) { SetLastErrorMessage(text.c_str()); }

}  // namespace vqreg
