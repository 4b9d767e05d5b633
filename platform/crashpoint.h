// Crash points: named steps of the buffered road where a test can make the
// process end at once, as a SIGKILL at that instant would, to show that
// nothing acknowledged is lost whatever step a process dies at.
//
// A process arms one point from its environment at load:
//   VQ_CRASHPOINT=<name>:<n>   the point's n-th crossing (from 1) kills it
// That crossing writes "crash point <name>" to standard error and raises
// SIGKILL; with VQ_CRASHPOINT_PAUSE=1 as well it writes "pause point
// <name>" and stops the process instead (SIGSTOP), which goes on from there
// when it is continued, so that a test can act while it stands there.
// Unarmed, a crossing costs one load of a process-wide flag and a branch
// that is not taken.
//
// A crossing is also a compiler barrier: the stores to shared memory before
// it are made before those after it, so that the state a kill there leaves
// (for another process to find) is the one the code shows.
#pragma once

#include <atomic>
#include <cstdint>

namespace vqplat {

// Set at load when VQ_CRASHPOINT names a point (or by armcrashpoint).
extern bool crashpointsarmed;

void crashpointcrossed(const char* name);

inline void crashpoint(const char* name) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (__builtin_expect(crashpointsarmed, false)) crashpointcrossed(name);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Arms a point in this process (tests that fork a child to die there):
// its n-th crossing from now kills the process. n 0 disarms.
void armcrashpoint(const char* name, int64_t n);

}  // namespace vqplat
