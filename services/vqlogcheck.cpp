/*
 * Runs the log file check at intervals and handles the program's command line options. Both loops
 * pass one state and a clock to logcheckturn, which either sleeps or checks, so waiting and
 * checking happen in separate turns. The state carries the next due time between turns, while the
 * clock decides how a wait can end. The endless loop waits out whole intervals; the foreground
 * loop watches for a termination request and logs a closing message.
 */
#include "services/vqlogcheck.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/vqapi32.h"
#include "platform/clock.h"
#include "platform/terminate.h"

namespace {

constexpr int32_t mininterval = 600;

class VQsteadyclock : public VQlogcheckclock {
 public:
  // Monotonic time keeps a change of the system's date from moving the next check.
  int64_t now() override { return vqplat::clockmonotonicms() / 1000; }
  void sleep(const VQcheckinterval& interval) override { interval.sleep(); }
};

// The console form's clock: its wait ends early, within 100 ms, once the
// program is asked to end.
class VQforegroundclock : public VQsteadyclock {
 public:
  void sleep(const VQcheckinterval& interval) override {
    // The end is fixed once, so slices that overrun do not add up. With 250 ms left the waits are
    // 100, 100 and 50.
    const int64_t end = vqplat::clockmonotonicms() + int64_t(interval.seconds()) * 1000;
    for (int64_t now = vqplat::clockmonotonicms(); now < end && !vqplat::terminaterequested();
         now = vqplat::clockmonotonicms())
      vqplat::clocksleep(static_cast<int32_t>(end - now < 100 ? end - now : 100));
  }
};

// The C library's texts of the two errors a rotation reports, in the C
// locale whatever the process's language.
std::string clibrarytext(int error) {
  switch (error) {
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    default: return "Unknown error " + std::to_string(error);
  }
}

// The C library's conversion to int, clamped instead of overflowing.
int toint(const char* text) {
  // Text that does not start with a number gives 0.
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

// The check is called through this pointer, so another function can be put in its place.
int (*logcheckfunction)(int, const char*) = vqlg_checklogfile;

// Shorter intervals are raised to the floor: 60 becomes 600, while 900 stays.
void VQcheckinterval::set(int32_t seconds) { seconds_ = seconds > mininterval ? seconds : mininterval; }

void VQcheckinterval::sleep() const { vqtm_delay(seconds_ * 1000); }

// Error 0 adds no error text, and a null text reads as empty. When the log output fails, a fixed
// notice goes to standard output instead of the message.
void logmsgerr(const char* text, int level, int error) {
  std::string line = std::string("vqlogsrv> ") + (text != nullptr ? text : "");
  if (error != 0) line += clibrarytext(error);
  if (vqlg_putoutput(line.c_str(), level) != 0) {
    std::printf("vqlogsrv> error opening log file\n");
  }
}

void logmsg(const char* text, int level) { logmsgerr(text, level, 0); }

// Until checked is set, the check runs whatever nextcheck holds. A check at second 1000 with
// interval 600 sets nextcheck to 1600; turns before that only sleep.
void logcheckturn(VQlogcheckstate& state, VQlogcheckclock& clock) {
  const int64_t now = clock.now();
  if (state.checked && now < state.nextcheck) {
    clock.sleep(state.interval);
    return;
  }
  const int r = logcheckfunction(0, nullptr);
  if (r == ENOENT || r == EACCES) {
    logmsgerr("Renaming log file", 3, r);
  } else if (r != 0) {
    logmsg("Renaming log file", 3);
  }
  state.checked = true;
  // Counted from the time read before the check, so a slow check does not push the next one back.
  // A failed check waits for the next due time too.
  state.nextcheck = now + state.interval.seconds();
}

void logcheckloop() {
  VQlogcheckstate state;
  state.interval.set(600);
  VQsteadyclock clock;
  for (;;) logcheckturn(state, clock);
}

void logcheckforeground() {
  // Set up before the first turn, so that the loop can see a request and still log the exit
  // message.
  vqplat::catchterminate();
  VQlogcheckstate state;
  state.interval.set(600);
  VQforegroundclock clock;
  while (!vqplat::terminaterequested()) logcheckturn(state, clock);
  logcheckstop();
}

void logcheckstop() { logmsg("Message server exiting.", 1); }

void logcheckusage() {
  std::printf("\n");
  std::printf("Program Usage:\n");
  std::printf("      /e <code> [function]   Translate error code. If <function> is\n");
  std::printf("       %s\n", "                       provided give error for that function.");
  std::printf("      /h                     Help list\n");
  std::printf("      /v                     Show the program and VQ-API versions\n");
  std::printf("      /wait <msec> Sleep for the specified time in milliseconds\n");
  std::printf("\n\n");
}

// Returns -1 when the options have been handled, or 1 when the error lookup itself fails.
// Arguments without a leading - or / are skipped.
int logcheckoptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') continue;
    switch (arg[1]) {
      case '?':
      case 'h':
      case 'H': logcheckusage(); break;
      case 'e':
      case 'E': {
        if (i + 1 >= argc) {
          std::printf("No error number specified\n");
          logcheckusage();
          break;
        }
        const int code = toint(argv[++i]);
        // Only looked at, not consumed: the loop later passes over a plain name because it has no
        // option sign.
        const char* function = i + 1 < argc ? argv[i + 1] : nullptr;
        char text[256];
        uint32_t length = sizeof text;
        int32_t r = vqut_strerror(code, text, &length, function);
        // Without a function name, each successful call prints one text and the lookup is repeated
        // until it returns nonzero; 100 is the normal end. With a name, one text is enough.
        while (r == 0) {
          std::printf("%s\n", text);
          if (function != nullptr) break;
          length = sizeof text;
          r = vqut_strerror(code, text, &length, nullptr);
        }
        if (r != 0 && r != 100) {
          std::printf("Error %d looking for error messages\n", static_cast<int>(r));
          return 1;
        }
        break;
      }
      case 'v':
      case 'V': {
        const char* name = argv[0] != nullptr ? argv[0] : "";
        const char* cut = std::strrchr(name, '\\');
        const char* slash = std::strrchr(name, '/');
        // The later separator wins, so "C:\a/b" is shown as "b".
        if (slash != nullptr && (cut == nullptr || slash > cut)) cut = slash;
        std::printf("%s Version: %s\n", cut != nullptr ? cut + 1 : name, "1.0.1");
        char version[16] = "";
        vqut_getapiversion(version, sizeof version);
        version[15] = '\0';
        std::printf("VQ-API Version: %s\n", version);
        break;
      }
      // Only the exact lowercase word "wait" acts; other options starting with w are ignored
      // without a message.
      case 'w':
      case 'W':
        // "wait" as the last argument has no time to wait: it is ignored.
        if (std::strcmp(arg + 1, "wait") == 0 && i + 1 < argc) {
          const int ms = toint(argv[++i]);
          vqtm_delay(ms > 0 ? ms : 0);
        }
        break;
      // Accepted without effect, which keeps it out of the unrecognized option message.
      case 'c': break;
      default: std::printf("Unrecognized command line option: %s\n", arg); break;
    }
  }
  return -1;
}
