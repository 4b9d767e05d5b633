// The service host: a service database of our own, without a resident
// daemon, and the calls a service process makes to be controlled.
//
// Every service lives in <root>/services/<name>/ (the name is checked: no
// separator, no "." or "..", at most 256 bytes):
//   config   written by install, deleted by remove: the program path, the
//            start type and the dependencies
//   lock     an flock held by the running service for its whole life; a
//            service whose lock nobody holds is stopped, whatever its
//            status file says (a killed service leaves its files behind)
//   control  a Unix socket on which the running service answers controls;
//            only its own user (and root) may connect, and the service
//            checks the peer's credentials besides
//   status   the last reported status (seven fields) and the process id
//   deleted  the config of a service removed while it runs: it is marked
//            for deletion, can still be opened, queried and controlled (to
//            be stopped), and its files go when it stops
//   launch.<token>
//            written by start for one launch: the launch's one-time token
//            and the identity of its ready pipe; the dispatcher accepts a
//            launch only on that pipe and uses the record up
//
// Start runs the recorded program with an argument vector (the recorded
// path as argv[0], no arguments), never through a shell, detached in a
// session of its own with its standard streams on /dev/null, and with a
// launch marker in its environment; it waits up to 30 s for the service's
// dispatcher to send a ready byte. The marker is what makes the program's
// start-up information read "show-window 0", the sign of a service start;
// the dispatcher runs the service only when the marker's descriptor is the
// ready pipe of this launch (else VQ_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
// and nothing is written to it).
//
// Results are Windows error numbers, named below as Windows names them; every
// call also leaves its result as the thread's last service error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The Windows error numbers of the service calls' results (0 is success).
constexpr uint32_t VQ_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t VQ_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t VQ_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t VQ_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t VQ_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t VQ_ERROR_INVALID_NAME = 123;
constexpr uint32_t VQ_ERROR_FILENAME_EXCED_RANGE = 206;                // a path longer than its buffer takes
constexpr uint32_t VQ_ERROR_INVALID_SERVICE_CONTROL = 1052;            // not a control the service takes
constexpr uint32_t VQ_ERROR_SERVICE_REQUEST_TIMEOUT = 1053;            // no answer in time
constexpr uint32_t VQ_ERROR_SERVICE_ALREADY_RUNNING = 1056;            // an instance runs
constexpr uint32_t VQ_ERROR_SERVICE_DOES_NOT_EXIST = 1060;             // no such service
constexpr uint32_t VQ_ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;         // it takes no controls now
constexpr uint32_t VQ_ERROR_SERVICE_NOT_ACTIVE = 1062;                 // not running
constexpr uint32_t VQ_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;  // not started by the service host
constexpr uint32_t VQ_ERROR_SERVICE_SPECIFIC_ERROR = 1066;             // exit code: the service-specific one says why
constexpr uint32_t VQ_ERROR_PROCESS_ABORTED = 1067;                    // exit code: ended without reporting stopped
constexpr uint32_t VQ_ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr uint32_t VQ_ERROR_SERVICE_EXISTS = 1073;

namespace vqplat {

// The seven fields of a service's status, in the order the control manager
// keeps them.
struct servicestatus {
  uint32_t servicetype = 0;
  uint32_t currentstate = 0;
  uint32_t controlsaccepted = 0;
  uint32_t win32exitcode = 0;
  uint32_t serviceexitcode = 0;
  uint32_t checkpoint = 0;
  uint32_t waithint = 0;
};

enum : uint32_t {
  service_stopped = 1,
  service_startpending = 2,
  service_stoppending = 3,
  service_running = 4,
  service_continuepending = 5,
  service_pausepending = 6,
  service_paused = 7,
};

enum : uint32_t {
  control_stop = 1,
  control_pause = 2,
  control_continue = 3,
  control_interrogate = 4,
  control_shutdown = 5,
};

enum : uint32_t {
  accept_stop = 1,
  accept_pausecontinue = 2,
  accept_shutdown = 4,
};

// The result of the calling thread's last service call (GetLastError).
uint32_t servicelasterror();

// ---- the control manager's side ---------------------------------------------

// Opens the service database of the machine root: 0, or
// VQ_ERROR_ACCESS_DENIED when its directory cannot be created or written.
[[nodiscard]] uint32_t openservicemanager();

// Records a service: 0, VQ_ERROR_SERVICE_EXISTS when it exists,
// VQ_ERROR_SERVICE_MARKED_FOR_DELETE when it is marked for deletion and still
// runs, VQ_ERROR_INVALID_NAME for a bad name, VQ_ERROR_INVALID_PARAMETER for
// an empty program path, VQ_ERROR_ACCESS_DENIED when it cannot be written.
[[nodiscard]] uint32_t createservice(const std::string& name, const std::string& displayname, uint32_t starttype,
                                     const std::string& programpath, const std::vector<std::string>& dependencies);

// 0 when the service is recorded (or marked for deletion and still
// running), else VQ_ERROR_SERVICE_DOES_NOT_EXIST (VQ_ERROR_INVALID_NAME for a
// bad name).
[[nodiscard]] uint32_t openservice(const std::string& name);

// Deletes the record: 0, VQ_ERROR_SERVICE_DOES_NOT_EXIST, or
// VQ_ERROR_SERVICE_MARKED_FOR_DELETE when it is marked for deletion already. A running service goes on running, marked
// for deletion, until it stops.
[[nodiscard]] uint32_t deleteservice(const std::string& name);

// Starts the recorded program and waits for its ready byte: 0,
// VQ_ERROR_SERVICE_DOES_NOT_EXIST, VQ_ERROR_SERVICE_ALREADY_RUNNING,
// VQ_ERROR_SERVICE_REQUEST_TIMEOUT when it does not answer in time or ends
// first, VQ_ERROR_FILE_NOT_FOUND when the program cannot be run,
// VQ_ERROR_NOT_ENOUGH_MEMORY when its pipe or process cannot be made, or the
// failure the service's dispatcher sent as its ready code.
[[nodiscard]] uint32_t startservice(const std::string& name);

// Sends a control and returns the service's status with it: 0,
// VQ_ERROR_SERVICE_DOES_NOT_EXIST, VQ_ERROR_SERVICE_NOT_ACTIVE,
// VQ_ERROR_SERVICE_CANNOT_ACCEPT_CTRL, VQ_ERROR_INVALID_SERVICE_CONTROL,
// VQ_ERROR_SERVICE_REQUEST_TIMEOUT (no answer within 30 s) or
// VQ_ERROR_ACCESS_DENIED (refused). The status is filled whenever the service
// answered.
[[nodiscard]] uint32_t controlservice(const std::string& name, uint32_t control, servicestatus& status);

// The last reported status: 0 or VQ_ERROR_SERVICE_DOES_NOT_EXIST. A service
// whose process is gone reads stopped: with the exit codes of its stopped
// report, or with VQ_ERROR_PROCESS_ABORTED as exit code when it went without
// reporting stopped.
[[nodiscard]] uint32_t queryservicestatus(const std::string& name, servicestatus& status);

// The process id recorded for a running service, 0 when none runs.
int32_t serviceprocessid(const std::string& name);

// ---- the service process's side -----------------------------------------------

// Show-window value of the start-up information: 0 when the process was
// started by startservice (its launch marker is set), else 1.
int32_t startupshowwindow();

// The program path to record at install: argv0 made absolute when it names
// this process's executable, else the executable's own path; false when
// neither can be had.
[[nodiscard]] bool invokedprogrampath(const char* argv0, std::string& path);

// Raises the calling thread to above-normal priority; without the
// privilege for it the thread keeps its priority.
void raisethreadpriority();

using servicemainfunction = void (*)(int argc, char** argv);
using servicecontrolhandler = void (*)(uint32_t control);

// Runs the control dispatcher for the service named: takes the service's
// lock, opens its control socket, sends the ready byte, runs servicemain on
// a thread of its own (argv: the name) and answers controls on the calling
// thread. SIGTERM becomes a shutdown control (kept while start pending is
// reported). Returns 0 once the service has reported stopped or its main
// function has returned; VQ_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when
// the process was not started by startservice,
// VQ_ERROR_SERVICE_ALREADY_RUNNING when an instance runs, or the failure of
// its lock, its control socket or its wake-up pipe.
[[nodiscard]] uint32_t startservicedispatcher(const std::string& name, servicemainfunction servicemain);

// Registers the control handler: 0, or VQ_ERROR_SERVICE_DOES_NOT_EXIST when
// the name is not the dispatcher's service (VQ_ERROR_INVALID_NAME for a bad
// name).
[[nodiscard]] uint32_t registerservicectrlhandler(const std::string& name, servicecontrolhandler handler);

// Reports the service's status: writes the status file and answers the
// pending control with it. 0, or VQ_ERROR_INVALID_HANDLE without a
// registered handler.
[[nodiscard]] uint32_t setservicestatus(const servicestatus& status);

}  // namespace vqplat
