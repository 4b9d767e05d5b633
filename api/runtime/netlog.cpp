#include "api/runtime/netlog.h"

#include <cstdarg>
#include <cstdio>

#include "api/runtime/messagelog.h"

namespace {

std::vector<std::string>* capture = nullptr;

}  // namespace

void netlog(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (capture) capture->push_back(text);
  (void)vqlog::formputlog(text, "VQ-API");  // a log that cannot be written has no one to tell
}

void netlog_capturefortest(std::vector<std::string>* lines) { capture = lines; }
