// The service host of a service program: one VQservice per process, which
// registers the program's event source, runs the service main function and
// the control handler, runs the program's work on a worker thread and its
// stop function on a stop thread.
//
// Threads in service mode: the main thread in the control dispatcher (it
// also runs the control handler and the pause and continue callbacks), the
// service main thread, the worker thread and, once a stop is asked, the
// stop thread. When the stop callback has returned and stopped has been
// reported, the process ends with exit code 0 without running static
// destructors: the worker may still be inside the program's work then.
//
// A program whose work ends in a failure it cannot go on from stops the
// service as failed (stopfailed): the stop runs as for a stop control, and
// the stopped report carries the Win32 exit code 1066 (the service's own
// error) and the program's code as the service-specific exit code, as a
// service under the control manager reports it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "classes/vqstring.h"
#include "platform/service.h"

// A manual-reset event: set stays set.
class VQsvcevent {
 public:
  void set();
  // Waits until set or the time is up (milliseconds, <0 for ever): true
  // when set.
  bool wait(int64_t milliseconds);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

// The run callback: a thread routine that takes one pointer argument
// (always null); its result is not used.
using VQthreadroutine = uint32_t (*)(void* argument);
using VQsvccallback = void (*)();

class VQservice {
 public:
  // A second VQservice in the process ends it (exit code 0) after the
  // message "Fatal Error:  VQ Service already exists".
  explicit VQservice(const char* servicename);
  ~VQservice();
  VQservice(const VQservice&) = delete;
  VQservice& operator=(const VQservice&) = delete;

  // Registers the event source: 0 or -1.
  int32_t openeventlog(const char* source);
  // Hands the process to the service host; returns when the service has
  // stopped. A dispatcher that cannot start (the process was not started by
  // the service host, an instance runs, its lock or control socket cannot be
  // had) is reported here, as an error event "Error <n>:  Unable to start
  // Service Control Dispatcher.", and the host's start hears it from the
  // dispatcher itself: the program has nothing left to do then but end, as
  // after a stop, so there is no result.
  void startdispatcher();
  void servicemain(int argc, char** argv);
  void Servicectrhandler(uint32_t control);
  uint32_t stopthread(VQsvcevent* done);
  // Stores the state and reports the whole status: 0 or -1.
  int32_t setstatus(uint32_t state, uint32_t exitcode, uint32_t checkpoint, uint32_t waithint);
  // Starts the run callback on a thread of its own: 0 or -1.
  int32_t startworker();
  void signalstop(const char* reason);
  // Stops the service as failed with the program's code (not 0): an error
  // event with the text, then the stop; stopped is reported with exit code
  // 1066 and this code as the service-specific one.
  void stopfailed(uint32_t serviceexitcode, const char* text);
  // One event of a type (1 error, 2 warning, 4 information, 8 audit
  // success): 0, or the error of the write (also without an event source).
  uint32_t reportevent(uint16_t type, const char* text);
  int32_t init();
  static VQservice* instance();

  VQthreadroutine runcallback = nullptr;
  VQsvccallback pausecallback = nullptr;
  VQsvccallback continuecallback = nullptr;
  VQsvccallback stopcallback = nullptr;

  int argc() const { return argc_; }
  char** argv() const { return argv_; }
  // A copy of the status record as last stored.
  vqplat::servicestatus status();

 private:
  VQstring servicename_;
  bool statushandle_ = false;
  std::mutex statuslock_;
  vqplat::servicestatus status_;
  bool stopped_ = false;
  // The service-specific exit code of a failed stop (stopfailed), 0 else.
  std::atomic<uint32_t> failure_{0};
  VQsvcevent* stopevent_ = nullptr;
  // Shared with the worker thread, which may still set it after the
  // process has begun to end and this object is gone.
  std::shared_ptr<VQsvcevent> workerdone_ = std::make_shared<VQsvcevent>();
  bool workerstarted_ = false;
  intptr_t eventlog_ = 0;
  VQstring eventsource_;
  int argc_ = 0;
  char** argv_ = nullptr;
};

// Registers the event message file of a service's event source under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>;
// failures are ignored.
void registereventmessagefile(const char* servicename, const char* path);

// False when an argument contains "noservice".
bool noserviceargument(int argc, char** argv);

// The service name of a program: its file name after the last '\' or '/',
// without a final ".exe" (any case), at most 79 characters.
VQstring servicenameof(const char* argv0);
