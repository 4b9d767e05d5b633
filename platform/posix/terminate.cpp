/*
 * SIGTERM and SIGINT merely set a flag that the program polls; with SIGXFSZ ignored, an oversized
 * write fails instead of ending the process.
 */
#include "platform/terminate.h"

#include <signal.h>

namespace {

volatile sig_atomic_t requested = 0;

void onterminate(int) { requested = 1; }

}  // namespace

namespace vqplat {

void catchterminate() {
  struct sigaction sa {};
  sa.sa_handler = onterminate;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

bool terminaterequested() { return requested != 0; }

}  // namespace vqplat
