#include "buffering/vqbufbase.h"

#include <cstring>
#include <string>

#include "api/functions/vqlg.h"

void VQbufbase::log(const char* text) { vqlg_formputlog(text, "VQ-API"); }

namespace {

std::string& failurenote() {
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

const char* VQbufbase::firstfailure() { return failurenote().c_str(); }
