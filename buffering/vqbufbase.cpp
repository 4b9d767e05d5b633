#include "buffering/vqbufbase.h"

#include <cstring>
#include <string>

#include "include/vqapi32.h"

void VQbufbase::log(const char* text) { vqlg_formputlog(text, "VQ-API"); }

int32_t VQbufbase::errortext(int32_t code, char* text, uint32_t* len, const char* function) {
  return vqut_strerror(code, text, len, function);
}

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
