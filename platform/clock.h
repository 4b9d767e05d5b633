// The clock: the one place where the time classes and the time functions
// read the current time.
//
// The clock normally follows the system's real-time clock (UTC). Tests fix
// it at a chosen instant, so that "now", "today" and the daylight state of
// the current time can be checked; a fixed clock stands still until it is
// fixed again or released. Fixing and releasing are safe against readers on
// other threads.
#pragma once

#include <cstdint>
#include <ctime>

namespace vqplat {

// Whole UTC seconds since 1970-01-01 00:00:00, truncated (what time() gives).
int64_t clockseconds();

// UTC seconds since 1970 and the milliseconds (0-999) within that second.
void clocknow(int64_t& seconds, int32_t& milliseconds);

// Fixes the clock at seconds + milliseconds (milliseconds 0-999; others are
// reduced into the seconds). Meant for tests.
void clockfix(int64_t seconds, int32_t milliseconds = 0);

// Returns the clock to the system's real-time clock.
void clockrelease();

// Milliseconds of a monotonic clock (only differences mean anything): holds,
// deadlines and waits, which a wall clock set back must never stretch. A
// fixed clock does not stop it.
int64_t clockmonotonicms();

// Whole seconds of the same clock, read from its coarse form (a clock tick
// behind it at most), which costs a fraction of the fine one: for checks
// made on every call, such as a buffered put's look at its refresh
// interval.
int64_t clockmonotonicseconds();

// Waits the given milliseconds (none for 0 or less). On a driven clock it
// returns at once, the clock having moved on by that much.
void clocksleep(int32_t milliseconds);

// Drives the clock, for tests of code that waits: while driven, the clock
// is fixed (at its current instant when it was not) and clocksleep moves it
// and the monotonic clock forward by the milliseconds asked instead of
// waiting. Ending it leaves the clock fixed where it got to.
void clockdrive(bool on);

// The C library's local time under the process's zone (TZ): the calendar of
// a UTC instant (localtime), false when it has none; and the UTC instant of
// a local calendar record, normalised as mktime does, -1 when it has none.
[[nodiscard]] bool clocklocaltime(int64_t utc, std::tm& out);
[[nodiscard]] int64_t clockmktime(std::tm& local);

}  // namespace vqplat
