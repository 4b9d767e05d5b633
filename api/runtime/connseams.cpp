// The error text and the time format that the connection writes into its
// log lines: the error-text function and the time functions' formatter.
#include "api/runtime/connseams.h"

#include <cstring>

#include "api/functions/vqtm.h"
#include "api/functions/vqut.h"

void connerrortext(int32_t code, const char* function, char* out, int size) {
  if (out == nullptr || size < 1) return;
  out[0] = '\0';
  // The error-text function wants room for at least "[n] ".
  char text[256];
  uint32_t len = sizeof text;
  const int32_t rc = vqut_strerror(code, text, &len, function);
  if (rc != 0 && rc != -411) return;
  // A system text ends in its line break, which a log line does not keep.
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
  const size_t room = static_cast<size_t>(size - 1);
  if (n > room) n = room;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

void connformtime(int32_t vqtime, char* text, int32_t len) { vqtm_formtime(vqtime, text, len); }
