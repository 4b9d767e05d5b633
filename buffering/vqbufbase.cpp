/*
 * Passes log lines and code lookups to the API library, and keeps one process-wide failure note
 * that is written once and then left alone.
 */
#include "buffering/vqbufbase.h"

#include <cstring>
#include <string>

#include "include/vqapi32.h"

void VQbufbase::log(const char* text) { vqlg_formputlog(text, "VQ-API"); }

std::string VQbufbase::codetext(int32_t code, const char* function) {
  char text[512];
  uint32_t len = sizeof text;
  text[0] = '\0';
  // A text cut short is still the text; a code without one gives none.
  if (vqut_strerror(code, text, &len, function) > 0) text[0] = '\0';
  return text;
}

namespace {

std::string& failurenote() {
  // Never deleted, so the note stays readable while static objects are destroyed at exit.
  static std::string* s = new std::string;
  return *s;
}

}  // namespace

void VQbufbase::notefailure(const char* what, const char* name, int error) {
  notefailure(what, name, std::strerror(error));
}

void VQbufbase::notefailure(const char* what, const char* name, const char* why) {
  std::string& note = failurenote();
  if (note.empty()) note = std::string(what) + " " + (name ? name : "") + ": " + why;
}

// Points into the note itself: fetch it again after a failure is noted, since that assignment can
// move the text.
const char* VQbufbase::firstfailure() { return failurenote().c_str(); }
