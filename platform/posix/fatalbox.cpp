#include "platform/fatalbox.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<vqplat_fatalboxfn> g_box{nullptr};

}  // namespace

void vqplat_setfatalbox(vqplat_fatalboxfn fn) { g_box.store(fn); }

void vqplat_fatalbox(const char* caption, const char* text) {
  if (caption == nullptr) caption = "";
  if (text == nullptr) text = "";
  vqplat_fatalboxfn fn = g_box.load();
  if (fn != nullptr) {
    fn(caption, text);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

void vqplat_fatalexit() {
  std::abort();
  _exit(1);
}
