// The error text and the time format that the connection writes into its
// log lines, until the error-text function and the time functions exist.
#include "api/runtime/connseams.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "classes/vqstatus.h"
#include "classes/vqstring.h"

void connerrortext(int32_t code, const char*, char* out, int size) {
  if (size < 1) return;
  // A lost connection has the same text in every family; other codes take
  // the status table's text.
  std::string text;
  if (code == 2) {
    text = "[2] Connection to server lost";
  } else {
    text = VQstatus::message(code).c_str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

void connformtime(int32_t vqtime, char* text, int32_t len) {
  if (len < 1) return;
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // VQ time counts local wall-clock seconds, so its calendar fields are
  // those of the same count taken as UTC.
  std::time_t t = vqtime;
  std::tm tm;
  if (gmtime_r(&t, &tm) == nullptr) {
    text[0] = '\0';
    return;
  }
  char year[16];
  std::snprintf(year, sizeof year, "%4d", tm.tm_year + 1900);
  char full[64];
  std::snprintf(full, sizeof full, "%2.2d-%-3s-%2.2s %2.2d:%2.2d:%2.2d", tm.tm_mday, months[tm.tm_mon], year + 2,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::snprintf(text, static_cast<size_t>(len), "%s", full);
}
