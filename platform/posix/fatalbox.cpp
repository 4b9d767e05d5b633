/*
 * Passes a fatal message to a handler set at run time, or prints it on stderr when there is none;
 * ending the process is a separate call.
 */
#include "platform/fatalbox.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<vqplat::fatalboxfn> g_box{nullptr};

}  // namespace

void vqplat::setfatalbox(vqplat::fatalboxfn fn) { g_box.store(fn); }

void vqplat::fatalbox(const char* caption, const char* text) {
  if (caption == nullptr) caption = "";
  if (text == nullptr) text = "";
  vqplat::fatalboxfn fn = g_box.load();
  if (fn != nullptr) {
    fn(caption, text);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

void vqplat::fatalexit() {
  std::abort();
  _exit(1);
}
