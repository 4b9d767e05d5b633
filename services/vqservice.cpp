/*
 * Runs a program as a service, from the dispatcher's start to the end of the process. The host
 * calls back through two plain functions that find the single VQservice: one enters servicemain,
 * the other the control handler. servicemain reports the start, launches the worker and then
 * sleeps on the stop event, which a stop control, a failed status report or stopfailed sets. It
 * then runs the stop callback on another thread, reports stopped and, if a worker was started,
 * ends the process itself. The status record is shared by these threads under its own lock.
 */
#include "services/vqservice.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/shm.h"
#include "services/vqpaths.h"

namespace {

// The host's callbacks carry no object pointer, so the thunks below reach the service through
// this. The constructor sets it and refuses a second object.
VQservice* theservice = nullptr;

constexpr uint32_t serviceownprocess = 16;
constexpr uint32_t eventkeyname = 72;  // the event-log key path holds 127 characters

void servicemainthunk(int argc, char** argv) {
  if (theservice != nullptr) theservice->servicemain(argc, argv);
}

void servicectrlthunk(uint32_t control) {
  if (theservice != nullptr) theservice->Servicectrhandler(control);
}

// The top two bits of an id are the severity in Windows message ids: 3 error, 2 warning, 1
// information, 0 success. Another type gets id 0.
uint32_t eventid(uint16_t type) {
  switch (type) {
    case 1: return 0xC0020004u;
    case 2: return 0x80020003u;
    case 4: return 0x40020002u;
    case 8: return 0x00020001u;
    default: return 0;
  }
}

}  // namespace

void VQsvcevent::set() {
  std::lock_guard<std::mutex> g(lock_);
  // Set under the lock, so that a waiter between its test of the flag and its sleep cannot miss
  // the notification.
  set_ = true;
  changed_.notify_all();
}

bool VQsvcevent::wait(int64_t milliseconds) {
  std::unique_lock<std::mutex> g(lock_);
  if (milliseconds < 0) {
    changed_.wait(g, [this] { return set_; });
    return true;
  }
  // The flag is tested before sleeping and after each wake-up, so an event set earlier returns at
  // once and a spurious wake-up does not count as set.
  return changed_.wait_for(g, std::chrono::milliseconds(milliseconds), [this] { return set_; });
}

VQservice::VQservice(const char* servicename) {
  if (theservice != nullptr) {
    std::printf("Fatal Error:  VQ Service already exists\n");
    std::fflush(stdout);
    std::exit(0);
  }
  theservice = this;
  servicename_ = servicename;
  VQpaths& paths = pathsinit();
  VQstatus status;
  VQstring path;
  // Without an installation path the registration is skipped and construction goes on.
  if (paths.getpath(status, vqsubdirbin, "vqntlog.dll", path) == 0) {
    registereventmessagefile(servicename_.c_str(), path.c_str());
  }
  init();
}

VQservice::~VQservice() {
  if (eventlog_ != 0) vqplat::deregistereventsource(eventlog_);
  delete stopevent_;
}

int32_t VQservice::init() { return 0; }

VQservice* VQservice::instance() { return theservice; }

int32_t VQservice::openeventlog(const char* source) {
  eventsource_ = source;
  eventlog_ = vqplat::registereventsource(eventsource_.c_str());
  return eventlog_ != 0 ? 0 : -1;
}

uint32_t VQservice::reportevent(uint16_t type, const char* text) {
  if (eventlog_ == 0) return VQ_ERROR_INVALID_HANDLE;
  return vqplat::reportevent(eventlog_, type, eventid(type), text != nullptr ? text : "");
}

void VQservice::startdispatcher() {
  const uint32_t r = vqplat::startservicedispatcher(servicename_.c_str(), servicemainthunk);
  if (r == 0) return;
  char head[32];
  std::snprintf(head, sizeof head, "Error %d:", static_cast<int>(r));
  reportevent(1, (std::string(head) + "  Unable to start Service Control Dispatcher.").c_str());
}

vqplat::servicestatus VQservice::status() {
  std::lock_guard<std::mutex> g(statuslock_);
  return status_;
}

int32_t VQservice::setstatus(uint32_t state, uint32_t exitcode, uint32_t checkpoint, uint32_t waithint) {
  vqplat::servicestatus copy;
  {
    // Three threads report; each report is one whole record.
    std::lock_guard<std::mutex> g(statuslock_);
    // Keeps a late control or a stop thread's report from overwriting the final state.
    if (stopped_) return 0;  // after stopped nothing else is reported
    status_.servicetype = serviceownprocess;
    // The program's own code goes with the exit code that says there is one.
    status_.serviceexitcode = exitcode == VQ_ERROR_SERVICE_SPECIFIC_ERROR ? failure_.load() : 0;
    status_.currentstate = state;
    // No control is accepted while the start is pending; the first such report goes out before the
    // stop event exists.
    status_.controlsaccepted = state == vqplat::service_startpending
                                   ? 0
                                   : vqplat::accept_stop | vqplat::accept_pausecontinue | vqplat::accept_shutdown;
    status_.win32exitcode = exitcode;
    status_.checkpoint = checkpoint;
    status_.waithint = waithint;
    if (state == vqplat::service_stopped) stopped_ = true;
    copy = status_;
  }
  // Reported from the copy with the lock released, so status() is not held up by the host. A
  // failed report asks for a stop, since the host can no longer follow the service's state.
  if (vqplat::setservicestatus(copy) != 0) {
    reportevent(1, "Error in SetServiceStatus");
    signalstop("SetServiceStatus");
    return -1;
  }
  return 0;
}

void VQservice::signalstop(const char*) {
  // Before servicemain has made the event there is nothing to set. Setting it again changes
  // nothing.
  if (stopevent_ != nullptr) stopevent_->set();
}

void VQservice::stopfailed(uint32_t serviceexitcode, const char* text) {
  reportevent(1, text);
  // Stored before the signal, because servicemain reads it once the stop has run to choose the
  // exit code.
  failure_ = serviceexitcode;
  signalstop("stopfailed");
}

int32_t VQservice::startworker() {
  if (runcallback == nullptr) return -1;
  VQthreadroutine routine = runcallback;
  std::shared_ptr<VQsvcevent> done = workerdone_;
  try {
    // The thread is detached and captures copies, not this object, which may be gone while the
    // routine still runs.
    std::thread([routine, done] {
      vqplat::raisethreadpriority();  // needs privileges on Linux; without them the thread runs as it is
      routine(nullptr);
      done->set();
    }).detach();
  } catch (...) {
    std::printf("Error creating service thread\n");
    return -1;
  }
  workerstarted_ = true;
  return 0;
}

uint32_t VQservice::stopthread(VQsvcevent* done) {
  // The checkpoint rises from 0 to 2 to show progress, and each wait hint covers the step that
  // follows: 600000 ms allows the stop callback ten minutes. done is set last, as servicemain
  // reports stopped after it.
  setstatus(vqplat::service_stoppending, 0, 0, 10000);
  setstatus(vqplat::service_stoppending, 0, 1, 600000);
  if (stopcallback != nullptr) stopcallback();
  setstatus(vqplat::service_stoppending, 0, 2, 300);
  done->set();
  return 0;
}

void VQservice::Servicectrhandler(uint32_t control) {
  const uint32_t current = status().currentstate;
  uint32_t state = current;
  switch (control) {
    case vqplat::control_stop:
    case vqplat::control_shutdown:
      signalstop("Servicectrhandler");
      state = vqplat::service_stoppending;
      break;
    case vqplat::control_pause:
      if (pausecallback != nullptr && current == vqplat::service_running) {
        pausecallback();
        state = vqplat::service_paused;
      }
      break;
    case vqplat::control_continue:
      if (continuecallback != nullptr && current == vqplat::service_paused) {
        continuecallback();
        state = vqplat::service_running;
      }
      break;
    default: break;
  }
  // Reported for every control, so one that is unknown, or a pause without a callback, repeats the
  // current state.
  setstatus(state, 0, 0, 0);
}

void VQservice::servicemain(int argc, char** argv) {
  argc_ = argc;
  argv_ = argv;
  const uint32_t r = vqplat::registerservicectrlhandler(servicename_.c_str(), servicectrlthunk);
  if (r != 0) {
    const char* why = r == VQ_ERROR_INVALID_NAME             ? ".  Invalid Name"
                      : r == VQ_ERROR_SERVICE_DOES_NOT_EXIST ? ".  Service does not exist"
                                                             : ".  Unknown error";
    reportevent(1, (std::string("Error registering service: ") + servicename_.c_str() + why).c_str());
    return;
  }
  statushandle_ = true;
  bool running = false;
  if (setstatus(vqplat::service_startpending, 0, 1, 0) == 0) {
    // Made before the worker starts, since the worker may call stopfailed at once.
    stopevent_ = new VQsvcevent;
    // The order matters: the worker starts only after the second pending report succeeds, and
    // running is reported only once the worker exists. If that last report fails, the stop
    // callback is skipped but the worker still counts as started below.
    if (setstatus(vqplat::service_startpending, 0, 2, 0) == 0 && startworker() == 0 &&
        setstatus(vqplat::service_running, 0, 0, 0) == 0) {
      running = true;
    }
  }
  if (running) {
    stopevent_->wait(-1);
    VQsvcevent done;
    std::thread stopper([this, &done] { stopthread(&done); });
    while (!done.wait(600000)) vqplat::clocksleep(10);
    // done lives on this stack, so the stop thread must have finished with it before the block
    // ends.
    stopper.join();
  }
  // Once stopped is reported the dispatcher returns and the program deletes
  // this object and exits: what the rest needs is copied first.
  const bool workerstarted = workerstarted_;
  const std::shared_ptr<VQsvcevent> workerdone = workerdone_;
  // After stopfailed(3, ...) this reports exit code 1066 with 3 as the specific code; an ordinary
  // stop reports 0 for both.
  setstatus(vqplat::service_stopped, failure_ != 0 ? VQ_ERROR_SERVICE_SPECIFIC_ERROR : 0, 0, 0);
  if (workerstarted) {
    // The worker is ended with the process. One that is finishing by itself
    // (the buffer server closing its buffers) gets the last wait hint's
    // 300 ms for it; should the program's exit not end the process by then
    // (a worker that runs on holds what the exit waits for), this does.
    workerdone->wait(300);
    // _Exit does not flush the standard streams, so pending output would be lost without this.
    std::fflush(stdout);
    // The shared objects go as at any exit: the last holder removes them.
    vqplat::releaseheldobjects();
    std::_Exit(0);
  }
}

void registereventmessagefile(const char* servicename, const char* path) {
  if (servicename == nullptr || path == nullptr || std::strlen(servicename) > eventkeyname) return;
  // This prefix has 55 characters, which with a name of 72 makes the 127 the path may hold. A
  // longer name registers nothing.
  const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + servicename;
  VQregistryseam& reg = registryseam();
  // The length includes the closing NUL, as registry strings are stored with it.
  reg.setvalue(key.c_str(), "EventMessageFile", 2, path, static_cast<uint32_t>(std::strlen(path) + 1));
  // The sum of the event types 1, 2 and 4: error, warning and information.
  const uint32_t types = 7;
  reg.setvalue(key.c_str(), "TypesSupported", 4, &types, sizeof types);
}

bool noserviceargument(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    // Matches anywhere in an argument and in exact case; argv[0] is tested too, so a program path
    // containing the word counts.
    if (argv[i] != nullptr && std::strstr(argv[i], "noservice") != nullptr) return false;
  }
  return true;
}

VQstring servicenameof(const char* argv0) {
  std::string name = argv0 != nullptr ? argv0 : "";
  const size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  // The suffix goes before the cut to 79: "C:\VQ\bin\vqrelay.EXE" gives "vqrelay", and a file name
  // of 83 characters ending in ".exe" keeps its other 79.
  if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  if (name.size() > 79) name.resize(79);
  return VQstring(name.c_str());
}
