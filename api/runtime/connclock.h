// The clocks of the server link.
//
// VQ time (int32 local wall-clock seconds) is what servers and callers see:
// the time offset of a node is server time minus it. Holds and wait
// deadlines use a monotonic clock instead, so that a wall clock that is set
// back never stretches a 60-second hold or a TIMEOUT wait to an hour.
//
// Both read through one seam that tests can move forward without sleeping.
// VQ time is vqtm_systime of the time functions (which reads the clock seam
// of platform/clock.h) plus that shift.
#pragma once

#include <cstdint>

// The current VQ time.
int32_t connclock_vqtime();

// Seconds of a monotonic clock (only differences mean anything).
int64_t connclock_monotonic();

// The same clock in milliseconds.
int64_t connclock_monotonicms();

// Test seam: moves both clocks forward by seconds for the rest of the process.
void connclock_advancefortest(int64_t seconds);
