/*
 * Runs one service action from a program's command line. servicecommand picks the action, takes
 * the service name from argv[0], fills name_ and path_, checks that the service manager opens, and
 * then calls the matching action method. Those methods rely on name_ and path_ being set, so they
 * are not called on their own. They report through say, which prints and also gathers text in
 * collected_; that text becomes message at the end. stop, pause and resume share control, which
 * sends the request, repeats it when refused, and polls until the service settles.
 */
#include "services/vqsvcstatus.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

// Bound on collected_, counting the line break that collect adds after each text.
constexpr uint32_t collectionlimit = 256;
// Longest program path install accepts: 255 characters pass, 256 are refused with code 206.
constexpr uint32_t pathlimit = 255;
// Measured over the whole -depend argument, blanks included: 254 characters pass, 255 are refused
// with code 122.
constexpr uint32_t dependlimit = 254;

// clocksleep takes a signed count, so the value is capped at INT32_MAX first; a larger one would
// otherwise turn negative in the cast.
void realsleep(uint32_t milliseconds) {
  vqplat::clocksleep(static_cast<int32_t>(std::min<uint32_t>(milliseconds, INT32_MAX)));
}

// The word of an option: the argument after its leading "-" or "/" and an
// optional "srv_" (any case); null for an argument that is no option.
const char* optionword(const char* arg) {
  // The null test has to come first. An empty argument also ends here, because its first character
  // is the terminator.
  if (arg == nullptr || (arg[0] != '-' && arg[0] != '/')) return nullptr;
  const char* w = arg + 1;
  // "-srv_install" and "/SRV_install" both give "install". One prefix is dropped, not several, and
  // a shorter argument is no problem because the comparison stops at its terminator.
  if (strncasecmp(w, "srv_", 4) == 0) w += 4;
  return w;
}

bool isoption(const char* arg, const char* word) {
  const char* w = optionword(arg);
  return w != nullptr && strcasecmp(w, word) == 0;
}

// Takes 64 bits so that an unsigned 32-bit code above INT32_MAX still prints as a positive number.
VQstring number(int64_t n) { return VQstring(std::to_string(n).c_str()); }

// True for whatever is not one of the four pending states, including a state number that statename
// would call "Unknown". control uses it to end the polling of pause and continue.
bool settled(uint32_t state) {
  return state != vqplat::service_startpending && state != vqplat::service_stoppending &&
         state != vqplat::service_continuepending && state != vqplat::service_pausepending;
}

// none doubles as the "still searching" mark of the loop in servicecommand.
enum class action { none, install, remove, start, stop, query, pause, resume, help };

}  // namespace

// Within 1 to 9 the parity decides: 5 gives 0 and 6 gives 1. 10 and 12 stand apart because 11,
// between them, has to fall through to -1, as 13 to 16 do.
int hostedexitcode(int32_t result) {
  if (result >= 1 && result <= 9) return result % 2 == 1 ? 0 : 1;
  if (result == 10 || result == 12) return 1;
  return -1;
}

// One pointer for the whole class: replacing it changes the waits of every object, in start as
// well as in control.
void (*VQsvcstatus::sleepms)(uint32_t) = realsleep;

// "Success" stays in message until a command reaches the service manager; results 0 and 11 leave
// message as it was.
VQsvcstatus::VQsvcstatus(bool echo_) : echo(echo_), message("Success") {}

VQsvcstatus::~VQsvcstatus() {}

// The cases are plain numbers while the other methods compare with the vqplat::service_ constants,
// so the two must be kept in step.
VQstring VQsvcstatus::statename(const vqplat::servicestatus& status) {
  switch (status.currentstate) {
    case 1: return "Stopped";
    case 2: return "Start Pending";
    case 3: return "Stop Pending";
    case 4: return "Running";
    case 5: return "Continue Pending";
    case 6: return "Pause Pending";
    case 7: return "Paused";
    default: return "Unknown";
  }
}

// Many texts end in a blank because callers append their own words directly. A code without a case
// is shown by its number: 5 gives "Control Service Unknown error 5."
VQstring VQsvcstatus::scmerrortext(uint32_t code) {
  switch (code) {
    case 87: return "Process has exited.";
    case 1051: return "Control Service Error:  Dependent Services Running";
    case 1052: return "The requested control is not valid for this service ";
    case 1053: return "The service did not respond to the start or control request in a timely ";
    case 1054: return "A thread could not be created for the service. ";
    case 1055: return "The service database is locked ";
    case 1056: return "An instance of the service is already running. ";
    case 1057: return "The account name is invalid or does not exist. ";
    case 1058: return "The specified service is disabled and cannot be started. ";
    case 1059: return "Circular service dependency was specified. ";
    case 1060: return "The specified service does not exist as an installed service. ";
    case 1061: return "The service cannot accept control messages at this time. ";
    case 1062: return "The service has not been started. ";
    case 1063: return "The service process could not connect to the service controller. ";
    case 1064: return "An exception occurred in the service when handling the control request. ";
    case 1065: return "The database specified does not exist. ";
    case 1066: return "The service has returned a service-specific error code. ";
    case 1067: return "The process terminated unexpectedly. ";
    case 1068: return "The dependency service or group failed to start. ";
    case 1069: return "The service did not start due to a logon failure. ";
    case 1070: return "After starting, the service hung in a start-pending state. ";
    case 1071: return "The specified service database lock is invalid. ";
    case 1072: return "The specified service has been marked for deletion. ";
    case 1073: return "The specified service already exists. ";
    case 1074: return "The system is currently running with the last-known-good configuration. ";
    case 1075: return "The dependency service does not exist or has been marked for deletion. ";
    case 1076: return "The current boot has already been accepted for use as the last-known-good control set. ";
    case 1077: return "No attempts to start the service have been made since the last boot. ";
    case 1078: return "The name is already in use as either a service name or a service display";
    case 1079:
      return "The account specified for this service is different from the account specified for other services "
             "running in the same process. ";
    default: return VQstring("Control Service Unknown error ") + number(code) + ".";
  }
}

void VQsvcstatus::console(const VQstring& text) {
  if (echo) std::printf("%s\n", text.c_str());
}

// A line that does not fit is left out whole, never cut, and a shorter one after it may still get
// in. With nothing collected yet, 255 characters plus the line break just fit.
void VQsvcstatus::collect(const VQstring& text) {
  if (collected_.length() + text.length() + 1 > collectionlimit) return;
  collected_ += text;
  collected_ += "\n";
}

// With echo off nothing is printed but the text is still collected, so message is filled either
// way.
void VQsvcstatus::say(const VQstring& text) {
  console(text);
  collect(text);
}

// Goes to the console only, which keeps these details from using up the small room in collected_.
void VQsvcstatus::statuslines(const vqplat::servicestatus& s) {
  console(VQstring("Exit Code: ") + number(s.win32exitcode));
  console(VQstring("Service Specific Exit Code: ") + number(s.serviceexitcode));
  console(VQstring("Check Point: ") + number(s.checkpoint));
  console(VQstring("Wait Hint: ") + number(s.waithint));
}

// Prints directly, not through console, so the help appears even when echo is off.
void VQsvcstatus::usage(const char* program) {
  std::printf("Usage: %s <action> [-depend <dependent service>]\n", program != nullptr ? program : "");
  static const char* const lines[] = {
      "   Actions:",
      "      -install [-auto] install a VQ Service,",
      "         option -auto installs service to start at NT startup",
      "      -remove      Remove a VQ Service",
      "      -start       Start a VQ Service",
      "      -stop        Gracefully stop a VQ Service",
      "      -query       Query a VQ Service",
      "      -pause       Pause a VQ Service",
      "      -continue    Restart a paused VQ Service",
      "      -help        Print usage statement",
      "   The -depend option is only valid with -install action",
      "   The following example installs the service vqmsgss and makes",
      "      the service depend on vqnetmgr",
      "",
      "   vqmsgss -install -depend vqnetmgr",
      "",
      "   To force dependency on multiple services enclose the services in quotes:",
      "",
      "   vqmsgss -install -depend \"tcpip vqnetmgr\"",
  };
  for (const char* l : lines) std::printf("%s\n", l);
}

// Asks whether the service can be opened and reports the reason if not. True means failure, and
// the action methods then return 12. withperiod only selects between two wordings: remove and
// start use one, the other actions the second.
bool VQsvcstatus::openfailed(bool withperiod) {
  const uint32_t r = vqplat::openservice(name_.c_str());
  if (r == 0) return false;
  say(VQstring("Error: ") + scmerrortext(r) + (withperiod ? " Unable to open service. " : " Unable to open service ") +
      name_ + ".");
  return true;
}

int32_t VQsvcstatus::servicecommand(int argc, char** argv) {
  // Leaves name_, path_ and message untouched, so the caller can go on to its own options.
  if (argc < 2 || argv == nullptr) return 0;
  action chosen = action::none;
  static const struct {
    const char* word;
    action a;
  } words[] = {{"install", action::install}, {"remove", action::remove}, {"start", action::start},
               {"stop", action::stop},       {"query", action::query},   {"pause", action::pause},
               {"continue", action::resume}, {"help", action::help},     {"?", action::help}};
  // The first argument that is a known action wins. Other options are passed over, so "-auto
  // -install" still selects install, and install later scans the arguments again for its own
  // options.
  for (int i = 1; i < argc && chosen == action::none; ++i) {
    const char* w = optionword(argv[i]);
    if (w == nullptr) continue;
    for (const auto& entry : words) {
      if (strcasecmp(w, entry.word) == 0) {
        chosen = entry.a;
        break;
      }
    }
  }
  if (chosen == action::none) return 0;
  // Answered before the service manager is opened, so help works where services cannot be reached.
  if (chosen == action::help) {
    usage(argv[0]);
    return 11;
  }

  // The name as the program was called, without ".exe" and its directory.
  std::string name = argv[0] != nullptr ? argv[0] : "";
  // Cut before the directory is removed: "C:\bin\vqmsgss.exe" becomes "C:\bin\vqmsgss" here and
  // "vqmsgss" below. The size test keeps a name that is nothing but ".exe" from becoming empty.
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  const size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  name_ = name.c_str();
  std::string path;
  // After a failed lookup the path is emptied, which install refuses with code 2. The other
  // actions do not use path_.
  if (!vqplat::invokedprogrampath(argv[0], path)) path.clear();
  path_ = path.c_str();
  // Starts afresh so that a second command on the same object does not repeat the lines of the one
  // before.
  collected_ = "";

  const uint32_t manager = vqplat::openservicemanager();
  if (manager != 0) {
    say(VQstring("Error: ") + scmerrortext(manager) + " Opening Service Control Manager.");
    message = collected_;
    return 12;
  }
  int32_t r = 0;
  // At most three runs of the action. collected_ is not emptied between them, so the lines of a
  // failed run stay in message and count against its limit.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) {
      console("");
      console("First attempt timeout. Retry will be attempted.");
    }
    switch (chosen) {
      case action::install: r = install(argc, argv); break;
      case action::remove: r = remove(); break;
      case action::start: r = start(); break;
      case action::stop: r = stop(); break;
      case action::query: r = query(); break;
      case action::pause: r = pause(); break;
      case action::resume: r = resume(); break;
      // none and help have already returned above, so this branch only completes the switch.
      default: break;
    }
    // Only a failed action is repeated: a time-out left behind by a control
    // that was retried must not repeat an action that succeeded.
    if (r % 2 != 0 || vqplat::servicelasterror() != VQ_ERROR_SERVICE_REQUEST_TIMEOUT) break;
  }
  message = collected_;
  return r;
}

// Scans all the arguments, so -auto and -depend may stand before or after -install. Refusals found
// here go through the same error report as those of createservice.
int32_t VQsvcstatus::install(int argc, char** argv) {
  uint32_t starttype = 3;
  const char* depend = nullptr;
  bool dependseen = false;
  for (int i = 1; i < argc; ++i) {
    if (isoption(argv[i], "auto")) starttype = 2;
    // Only the first -depend counts. If it is the last argument, depend stays null and the service
    // is created without dependencies.
    if (!dependseen && isoption(argv[i], "depend")) {
      dependseen = true;
      if (i + 1 < argc) depend = argv[i + 1];
    }
  }
  // An empty or cut path would record a service that can never start.
  uint32_t refused = 0;
  if (path_.length() == 0) refused = 2;
  // The checks overwrite one another, so the last that applies is reported: with both path and
  // dependency text too long, the code is 122, not 206.
  if (path_.length() > pathlimit) refused = 206;
  std::vector<std::string> dependencies;
  if (depend != nullptr) {
    if (std::strlen(depend) > dependlimit) refused = 122;
    std::string word;
    // The loop also handles the terminator, since that is what pushes the last name. "tcpip
    // vqnetmgr" gives two names; only a blank separates, so a tab stays part of a name.
    for (const char* p = depend;; ++p) {
      if (*p == ' ' || *p == '\0') {
        if (!word.empty()) dependencies.push_back(word);  // runs of blanks make no empty name
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
  // createservice is not called at all once a refusal is set. name_ is passed for both of its name
  // arguments.
  const uint32_t r = refused != 0
                         ? refused
                         : vqplat::createservice(name_.c_str(), name_.c_str(), starttype, path_.c_str(), dependencies);
  if (r == 0) {
    say(VQstring("Service ") + name_ + " Installed.");
    return 1;
  }
  say(VQstring("Error installing service ") + path_ + ". " + scmerrortext(r));
  return 2;
}

// Asks for the deletion without stopping the service first and without polling: 3 means that
// deleteservice accepted the request.
int32_t VQsvcstatus::remove() {
  if (openfailed(true)) return 12;
  const uint32_t r = vqplat::deleteservice(name_.c_str());
  if (r == 0) {
    say(VQstring("Service ") + name_ + " deleted.");
    return 3;
  }
  say(VQstring("Error: ") + scmerrortext(r) + " Unable to delete service. " + name_ + ".");
  return 4;
}

int32_t VQsvcstatus::start() {
  if (openfailed(true)) return 12;
  vqplat::servicestatus s;
  // A failing interrogation is no error here, because a service that is not active is just what
  // start is for. Only a running one ends the action early, and as done.
  if (vqplat::controlservice(name_.c_str(), vqplat::control_interrogate, s) == 0 &&
      s.currentstate == vqplat::service_running) {
    say(VQstring("Service ") + name_ + " is running.");
    return 5;
  }
  const uint32_t r = vqplat::startservice(name_.c_str());
  if (r != 0) {
    say(VQstring("Error: ") + scmerrortext(r) + " Unable to start service. " + name_ + ".");
    return 6;
  }
  // Every poll waits the service's wait hint (at least a second), so that
  // six unchanged check points take time rather than microseconds.
  int64_t previous = -1;
  // Counts repeated check points over the whole loop and is not reset by progress: 1, 1, 2, 2
  // makes it 2. The sixth repeat ends the polling.
  int unchanged = 0;
  // Clears the interrogation's reply, so that the verdict after the loop rests on the polls even
  // if the first query fails.
  s = vqplat::servicestatus{};
  for (;;) {
    const uint32_t q = vqplat::queryservicestatus(name_.c_str(), s);
    if (q != 0) {
      say(VQstring("Error: ") + scmerrortext(q) + " Unable to verify service start, " + name_ + ". ");
      break;
    }
    // previous starts at -1, so a first check point of 0 counts as new and is reported.
    if (static_cast<int64_t>(s.checkpoint) == previous) {
      ++unchanged;
    } else {
      say(VQstring("Service starting. Check point: ") + number(s.checkpoint) + ". Wait hint: " + number(s.waithint) +
          " mSec.");
      previous = s.checkpoint;
    }
    // Tested before the wait, so a service that has already reached its end state costs no further
    // sleep.
    if (s.currentstate == vqplat::service_running || s.currentstate == vqplat::service_stopped || unchanged > 5) break;
    // Keeps the hint between 1 and 30 seconds: 0 becomes 1000, 5000 stays, 120000 becomes 30000. A
    // stuck service thus gets at least six seconds before six repeats give up on it.
    uint32_t wait = s.waithint;
    if (wait < 1000) wait = 1000;
    if (wait > 30000) wait = 30000;
    sleepms(wait);
  }
  if (s.currentstate == vqplat::service_running) {
    say(name_ + " Started Successfully.");
    return 5;
  }
  say(name_ + " Not Started");
  console(VQstring("Current State: ") + statename(s));
  statuslines(s);
  return 6;
}

// Sends the control up to five times, waiting 2 s after acceptance and 20 s after a refusal, then
// polls. known holds the state the service is believed to be in, and the result depends on it
// alone.
bool VQsvcstatus::control(uint32_t code, uint32_t wanted, uint32_t stateafterfailure, const char* retrytext,
                          const char* progresstext) {
  vqplat::servicestatus known;
  for (int attempt = 0; attempt < 5; ++attempt) {
    vqplat::servicestatus reply;
    const uint32_t r = vqplat::controlservice(name_.c_str(), code, reply);
    if (r == 0) {
      known = reply;
      sleepms(2000);
      break;
    }
    say(scmerrortext(r));
    console(retrytext);
    // After a refusal the service is taken to be in stateafterfailure. For pause and continue that
    // is a settled state, so five refusals end in failure without a poll; for stop it is
    // "running", so the polling still takes place.
    known = vqplat::servicestatus{};
    known.currentstate = stateafterfailure;
    sleepms(20000);
  }
  // Polling: the state known so far first, then the service at once and
  // every 5 s. Pause and continue end on any settled state: a service
  // without pause support stays running and would be polled for ever.
  auto done = [&](const vqplat::servicestatus& s) {
    // For stop only "stopped" ends the polling. For pause, "pause pending" goes on, while "paused"
    // and "running" both end it, the first as success and the second as failure.
    return s.currentstate == wanted || (wanted != vqplat::service_stopped && settled(s.currentstate));
  };
  // Counts failed interrogations in total, not in a row. The 61st gives up, which at 5 s between
  // polls is about five minutes of failures.
  int failures = 0;
  // The first poll follows without a pause because the sending loop has already slept.
  for (bool first = true; !done(known); first = false) {
    if (!first) sleepms(5000);
    vqplat::servicestatus s;
    const uint32_t r = vqplat::controlservice(name_.c_str(), vqplat::control_interrogate, s);
    if (r == 0) {
      const VQstring progress =
          VQstring(progresstext) + number(s.checkpoint) + ". Wait hint: " + number(s.waithint) + " mSec.";
      // Ends a row of dots left by failed polls before the progress line is printed.
      if (echo) std::printf("\n");
      say(progress);
      known = s;
    } else if (r == VQ_ERROR_SERVICE_NOT_ACTIVE ||
               (r == VQ_ERROR_SERVICE_DOES_NOT_EXIST && wanted == vqplat::service_stopped)) {
      // A service removed while it ran goes as soon as it has stopped.
      known.currentstate = vqplat::service_stopped;
      // For stop this is the wanted state and so a success; for pause and continue it makes the
      // result false.
      break;
    } else if (++failures > 60) {
      say(scmerrortext(r));
      break;
    } else if (echo) {
      std::printf(".");
      // A dot brings no line break, so without the flush it could stay in the buffer and the wait
      // would look dead.
      std::fflush(stdout);
    }
  }
  return known.currentstate == wanted;
}

// Interrogates before sending anything, so an inactive service counts as done (7) and control is
// not entered.
int32_t VQsvcstatus::stop() {
  if (openfailed(false)) return 12;
  vqplat::servicestatus s;
  const uint32_t r = vqplat::controlservice(name_.c_str(), vqplat::control_interrogate, s);
  // A service that is not active has nothing to stop.
  if (r == VQ_ERROR_SERVICE_NOT_ACTIVE || (r == 0 && s.currentstate == vqplat::service_stopped)) {
    say(VQstring("Service ") + name_ + " is not running.");
    return 7;
  }
  if (r != 0) {
    say(scmerrortext(r));
    return 8;
  }
  console(VQstring("Stopping service ") + name_);
  if (control(vqplat::control_stop, vqplat::service_stopped, vqplat::service_running, "Attempting stop retry.",
              "Service stoping. Check point: ")) {
    say(name_ + " Stopped Successfully.");
    return 7;
  }
  // Collected but not printed, so this line reaches the caller through message only.
  collect(name_ + " Not Stopped");
  return 8;
}

// The interrogation tells whether the service is active; the separate status query then supplies
// the values shown. Any interrogation error is reported as not running.
int32_t VQsvcstatus::query() {
  if (openfailed(false)) return 12;
  vqplat::servicestatus s;
  if (vqplat::controlservice(name_.c_str(), vqplat::control_interrogate, s) != 0) {
    say(VQstring("Service ") + name_ + " is not running.");
    return 10;
  }
  const uint32_t r = vqplat::queryservicestatus(name_.c_str(), s);
  if (r != 0) {
    say(VQstring("Error: ") + scmerrortext(r) + " Unable to Query service, " + name_ + ".");
    return 10;
  }
  say(VQstring("Current State: ") + statename(s));
  statuslines(s);
  return 9;
}

// Only a running service is paused. One that is already paused gives 14, a failure, unlike start
// and stop, which report done when there is nothing to do. Pending states are refused too.
int32_t VQsvcstatus::pause() {
  if (openfailed(false)) return 12;
  vqplat::servicestatus s;
  const uint32_t r = vqplat::controlservice(name_.c_str(), vqplat::control_interrogate, s);
  if (r != 0) {
    say(scmerrortext(r));
    return 14;
  }
  if (s.currentstate == vqplat::service_paused) {
    say(VQstring("Service ") + name_ + " is already paused.");
    return 14;
  }
  if (s.currentstate != vqplat::service_running) {
    say(VQstring("Service ") + name_ + " is not running.");
    return 14;
  }
  console(VQstring("Pausing service ") + name_);
  if (control(vqplat::control_pause, vqplat::service_paused, vqplat::service_running, "Attempting pause retry.",
              "Service pausing. Check point: ")) {
    say(name_ + " Paused Successfully.");
    return 13;
  }
  collect(name_ + " Not Paused");
  return 14;
}

// The mirror of pause: only a paused service is continued, and a running one gives 16. After a
// refused control the service is taken to be still paused.
int32_t VQsvcstatus::resume() {
  if (openfailed(false)) return 12;
  vqplat::servicestatus s;
  const uint32_t r = vqplat::controlservice(name_.c_str(), vqplat::control_interrogate, s);
  if (r != 0) {
    say(scmerrortext(r));
    return 16;
  }
  if (s.currentstate != vqplat::service_paused) {
    say(VQstring("Service ") + name_ + " is not paused.");
    return 16;
  }
  console(VQstring("Continuing service ") + name_);
  if (control(vqplat::control_continue, vqplat::service_running, vqplat::service_paused, "Attempting continue retry.",
              "Service continue. Check point: ")) {
    say(name_ + " Continued Successfully.");
    return 15;
  }
  collect(name_ + " Not Running");
  return 16;
}
