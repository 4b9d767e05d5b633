// Texts from outside go through the conversions, the wildcard matcher and
// the tokenizer; none may read outside its input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "classes/vqstring.h"
#include "classes/vqtokenizer.h"
#include "classes/vqwidestring.h"

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\n');
  std::string text = in.substr(0, cut);
  std::string pattern = cut == std::string::npos ? std::string("*") : in.substr(cut + 1);
  VQstring s(text.c_str());
  int b = 0;
  (void)s.tobool(b);
  double d = 0;
  int fits = 0;
  (void)s.todouble(d, fits);
  vqwildcardmatch(text.c_str(), pattern.c_str(), size % 2 == 0);
  vqstrifind(text.c_str(), pattern.c_str());
  VQstring raw(in.data(), static_cast<uint32_t>(in.size()));
  VQstring copy(raw);
  (void)copy.scramble();
  if (copy.unscramble() != 0 || vqstringcompare(copy, raw) != 0) std::abort();
  VQtokenizer tk(raw);
  VQstring set(",;= ");
  VQstring delims;
  for (int i = 0; i < 1000; ++i) {
    const VQstring* t = (i % 3 == 0) ? tk.nextany(set, delims) : tk.next(',');
    if (t == nullptr) break;
  }
  VQwidestring w(raw);
  VQstring back = w.tostring();
  if (back.length() != raw.length()) std::abort();
  return 0;
}
