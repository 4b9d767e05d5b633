// vqlogsrv's work: the check of the shared message log every 600 seconds
// or more, its messages to the log, and its console options.
#pragma once

#include <cstdint>

// The interval between two checks, never below 600 seconds.
class VQcheckinterval {
 public:
  void set(int32_t seconds);
  int32_t seconds() const { return seconds_; }
  // Waits one interval.
  void sleep() const;

 private:
  int32_t seconds_ = 600;
};

// The clock of the check loop: a monotonic count of seconds (a clock set
// back must not stop the rotation) and the wait of one interval. Tests put
// a clock of their own so that they need not wait.
class VQlogcheckclock {
 public:
  virtual ~VQlogcheckclock() {}
  virtual int64_t now() = 0;
  virtual void sleep(const VQcheckinterval& interval) = 0;
};

// The loop's state between turns: the time of the next check (the first
// one runs at once).
struct VQlogcheckstate {
  VQcheckinterval interval;
  bool checked = false;
  int64_t nextcheck = 0;
};

// One turn of the loop: before the next check time it waits one interval;
// otherwise it runs the check (logging a failed rotation) and sets the
// next check time one interval on.
void logcheckturn(VQlogcheckstate& state, VQlogcheckclock& clock);

// The check itself (vqlg_checklogfile; tests count the calls).
extern int (*logcheckfunction)(int mode, const char* filename);

// The run callback: checks at once, then every interval; never returns.
[[noreturn]] void logcheckloop();
// The console form's foreground loop: the same checks until SIGTERM or
// SIGINT asks the program to end (a check under way is finished first);
// that end is a stop, logged as the service's stop is (logcheckstop).
void logcheckforeground();
// The stop callback: logs "Message server exiting.".
void logcheckstop();

// "vqlogsrv> " + text, then the C library's text of error (when not 0)
// without a separator, to the message log at level; a log that cannot be
// written is reported on standard output.
void logmsgerr(const char* text, int level, int error);
void logmsg(const char* text, int level);

void logcheckusage();

// The program's own options: the exit code, or -1 when the program goes on
// (it ends with 0 then).
int logcheckoptions(int argc, char** argv);
