#include "platform/crashpoint.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char armedname[128];
std::atomic<int64_t> remaining{0};
bool pauses = false;  // the crossing stops the process instead

void arm(const char* name, size_t length, int64_t n) {
  if (length == 0 || length >= sizeof armedname || n <= 0) {
    vqplat::crashpointsarmed = false;
    return;
  }
  std::memcpy(armedname, name, length);
  armedname[length] = '\0';
  remaining.store(n);
  vqplat::crashpointsarmed = true;
}

// Reads VQ_CRASHPOINT at load, before any crossing can happen.
struct fromenvironment {
  fromenvironment() {
    const char* spec = std::getenv("VQ_CRASHPOINT");
    if (!spec) return;
    const char* colon = std::strrchr(spec, ':');
    if (!colon) return;
    char* end = nullptr;
    const long long n = std::strtoll(colon + 1, &end, 10);
    if (end == colon + 1 || *end != '\0') return;
    arm(spec, static_cast<size_t>(colon - spec), n);
    const char* pause = std::getenv("VQ_CRASHPOINT_PAUSE");
    pauses = pause != nullptr && std::strcmp(pause, "1") == 0;
  }
} const armedatload;

}  // namespace

namespace vqplat {

bool crashpointsarmed = false;

void crashpointcrossed(const char* name) {
  if (std::strcmp(name, armedname) != 0) return;
  const int64_t left = remaining.fetch_sub(1) - 1;
  if (left != 0) return;
  char line[192];
  const int n = std::snprintf(line, sizeof line, pauses ? "pause point %s\n" : "crash point %s\n", name);
  if (n > 0) (void)!::write(2, line, static_cast<size_t>(n));
  if (pauses) {
    // Stopped as by SIGSTOP at this instant; it goes on when continued.
    ::raise(SIGSTOP);
    return;
  }
  ::raise(SIGKILL);
  ::_exit(137);  // not reached: SIGKILL cannot be caught
}

void armcrashpoint(const char* name, int64_t n) { arm(name, std::strlen(name), n); }

}  // namespace vqplat
