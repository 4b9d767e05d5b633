// The service host against real service processes: the service database,
// start with its ready byte, the controls and their Windows numbers in
// every state, SIGTERM as a shutdown, a killed service, controls from
// another user; the command processor's parsing, install and polling; the
// installation paths; the log check's timing; the event log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/functions/vqlg.h"
#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/file.h"
#include "platform/service.h"
#include "services/vqlogcheck.h"
#include "services/vqpaths.h"
#include "services/vqsvcstatus.h"
#include "tests/support/vqtest.h"

namespace {

using vqplat::servicestatus;

// Polls every 20 ms on the steady clock, which a change of the system time does not move. The
// condition is tried once more after the deadline, so one that came true during the last sleep
// still counts.
bool waitfor(const std::function<bool()>& condition, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Gives 0 when the query fails, which is the number of no real state, so a caller waiting for a
// state just keeps polling.
uint32_t stateof(const char* name) {
  servicestatus s;
  return vqplat::queryservicestatus(name, s) == 0 ? s.currentstate : 0;
}

// Signal 0 sends nothing and only tests whether the process exists. The check for pid > 0 matters
// because kill(0, 0) addresses the caller's own process group and would succeed.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Ends whatever helper service is left, by its process id.
void endservice(const char* name) {
  const pid_t pid = vqplat::serviceprocessid(name);
  // Without a process the id is 0, and SIGKILL sent to 0 would hit the test's own process group.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  // Waits until the process is really gone, so that it cannot outlive its test.
  waitfor([pid] { return !alive(pid); });
}

// Each test begins with svchelper installed but not started. The helper stays in start pending
// until a file named "go" exists in the machine root, and tests that need the pending state simply
// leave that file out.
class HelperService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, vqplat::openservicemanager());
    ASSERT_EQ(0u, vqplat::createservice("svchelper", "svchelper", 3, SVCHELPER_PATH, {}));
  }
  // Runs after a failed assertion as well, so a helper left running by a broken test is still
  // ended.
  void TearDown() override { endservice("svchelper"); }
  void go() { ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("go"), "")); }
  void startrunning() {
    // The file comes before the start; without it the helper would never report running and the
    // wait below would use up its 20 seconds.
    go();
    ASSERT_EQ(0u, vqplat::startservice("svchelper"));
    ASSERT_TRUE(waitfor([] { return stateof("svchelper") == vqplat::service_running; }));
  }
};

void noSleep(uint32_t) {}
// The processor's waits, twenty times shorter.
void shortSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20)); }

// Runs one command line through the processor and returns what it printed; the action's number
// comes back in result. The words are taken by value because argv points into them and the
// processor gets them as writable text. No null pointer closes argv, so the count alone marks its
// end.
std::string run(VQsvcstatus& st, std::vector<std::string> words, int32_t& result) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  testing::internal::CaptureStdout();
  result = st.servicecommand(static_cast<int>(argv.size()), argv.data());
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(HelperService, DatabaseRefusesWithItsNumbers) {
  servicestatus s;
  EXPECT_EQ(VQ_ERROR_SERVICE_EXISTS, vqplat::createservice("svchelper", "svchelper", 3, SVCHELPER_PATH, {}));
  // The name becomes a directory below "services", where ".." or "a/b" would lead somewhere else.
  EXPECT_EQ(VQ_ERROR_INVALID_NAME, vqplat::createservice("..", "..", 3, SVCHELPER_PATH, {}));
  EXPECT_EQ(VQ_ERROR_INVALID_NAME, vqplat::createservice("a/b", "a/b", 3, SVCHELPER_PATH, {}));
  EXPECT_EQ(VQ_ERROR_INVALID_PARAMETER, vqplat::createservice("nopath", "nopath", 3, "", {}));
  EXPECT_EQ(VQ_ERROR_SERVICE_DOES_NOT_EXIST, vqplat::openservice("other"));
  EXPECT_EQ(VQ_ERROR_SERVICE_DOES_NOT_EXIST, vqplat::startservice("other"));
  EXPECT_EQ(VQ_ERROR_SERVICE_DOES_NOT_EXIST, vqplat::controlservice("other", vqplat::control_interrogate, s));
  // Installed, never started: stopped, and no control reaches it.
  ASSERT_EQ(0u, vqplat::queryservicestatus("svchelper", s));
  EXPECT_EQ(vqplat::service_stopped, s.currentstate);
  EXPECT_EQ(0u, s.win32exitcode);
  EXPECT_EQ(VQ_ERROR_SERVICE_NOT_ACTIVE, vqplat::controlservice("svchelper", vqplat::control_interrogate, s));
  // The number of the failed call above can be read again afterwards.
  EXPECT_EQ(VQ_ERROR_SERVICE_NOT_ACTIVE, vqplat::servicelasterror());
  // A program that never answers with its ready byte.
  ASSERT_EQ(0u, vqplat::createservice("truesvc", "truesvc", 3, "/bin/true", {}));
  // /bin/true ends at once, yet the start reports the timeout and not the program's exit code 0.
  EXPECT_EQ(VQ_ERROR_SERVICE_REQUEST_TIMEOUT, vqplat::startservice("truesvc"));
  // The service is not running, so it goes at once and the second delete no longer finds it.
  EXPECT_EQ(0u, vqplat::deleteservice("svchelper"));
  EXPECT_EQ(VQ_ERROR_SERVICE_DOES_NOT_EXIST, vqplat::deleteservice("svchelper"));
  EXPECT_EQ(1, vqplat::startupshowwindow());
  // This process was not started as a service, so there is no service host for the dispatcher to
  // connect to.
  EXPECT_EQ(VQ_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
            vqplat::startservicedispatcher("svchelper", [](int, char**) {}));
}

TEST_F(HelperService, ControlsWhileStartPendingAndAShutdownKeptUntilRunning) {
  // There is no "go" file yet, so the start returns 0 while the helper is still start pending.
  ASSERT_EQ(0u, vqplat::startservice("svchelper"));
  const pid_t pid = vqplat::serviceprocessid("svchelper");
  ASSERT_GT(pid, 0);
  // Check point 1 comes from the helper's own report, so from here on its controls meet a known
  // state.
  ASSERT_TRUE(waitfor([] {
    servicestatus s;
    return vqplat::queryservicestatus("svchelper", s) == 0 && s.checkpoint == 1;
  }));
  servicestatus s;
  // While a start is pending only the interrogate gets through; stop and pause are refused with a
  // number of their own, not as if the service were inactive.
  EXPECT_EQ(0u, vqplat::controlservice("svchelper", vqplat::control_interrogate, s));
  EXPECT_EQ(vqplat::service_startpending, s.currentstate);
  EXPECT_EQ(VQ_ERROR_SERVICE_CANNOT_ACCEPT_CTRL, vqplat::controlservice("svchelper", vqplat::control_stop, s));
  EXPECT_EQ(VQ_ERROR_SERVICE_CANNOT_ACCEPT_CTRL, vqplat::controlservice("svchelper", vqplat::control_pause, s));
  EXPECT_EQ(VQ_ERROR_SERVICE_ALREADY_RUNNING, vqplat::startservice("svchelper"));
  // SIGTERM while start pending: kept, and delivered once running is reported.
  ASSERT_EQ(0, ::kill(pid, SIGTERM));
  // The helper still answers as start pending, which shows that SIGTERM did not end it.
  EXPECT_EQ(0u, vqplat::controlservice("svchelper", vqplat::control_interrogate, s));
  EXPECT_EQ(vqplat::service_startpending, s.currentstate);
  // Lets the helper report running, at which point the kept shutdown reaches it and the process
  // ends with no further control.
  go();
  ASSERT_TRUE(waitfor([pid] { return !alive(pid); }));
  ASSERT_EQ(0u, vqplat::queryservicestatus("svchelper", s));
  EXPECT_EQ(vqplat::service_stopped, s.currentstate);
  EXPECT_EQ(0u, s.win32exitcode);  // it reported stopped itself
  EXPECT_EQ(VQ_ERROR_SERVICE_NOT_ACTIVE, vqplat::controlservice("svchelper", vqplat::control_stop, s));
}

TEST_F(HelperService, KilledServiceReadsStoppedAndStartsAgain) {
  startrunning();
  servicestatus s;
  // An unknown control number is told apart from a known one that the current state does not
  // accept.
  EXPECT_EQ(VQ_ERROR_INVALID_SERVICE_CONTROL, vqplat::controlservice("svchelper", 77, s));
  // Read before the kill, since the id reads as 0 once the process is gone.
  const pid_t pid = vqplat::serviceprocessid("svchelper");
  ASSERT_EQ(0, ::kill(pid, SIGKILL));
  ASSERT_TRUE(waitfor([pid] { return !alive(pid); }));
  // Its lock and socket are left behind; neither blocks anything.
  EXPECT_TRUE(vqplat::pathexists(vqtest::rootpath("services/svchelper/control")) ||
              vqplat::pathexists(vqtest::rootpath("services/svchelper/lock")));
  ASSERT_EQ(0u, vqplat::queryservicestatus("svchelper", s));
  EXPECT_EQ(vqplat::service_stopped, s.currentstate);
  // The service never reported an end. The query notices that its process is missing and gives
  // this code instead of the last reported state.
  EXPECT_EQ(VQ_ERROR_PROCESS_ABORTED, s.win32exitcode);
  EXPECT_EQ(VQ_ERROR_SERVICE_NOT_ACTIVE, vqplat::controlservice("svchelper", vqplat::control_interrogate, s));
  EXPECT_EQ(0, vqplat::serviceprocessid("svchelper"));
  ASSERT_EQ(0u, vqplat::startservice("svchelper"));
  ASSERT_TRUE(waitfor([] { return stateof("svchelper") == vqplat::service_running; }));
  EXPECT_EQ(0u, vqplat::controlservice("svchelper", vqplat::control_stop, s));
  // The helper may already have ended here, which gives 0; alive(0) is false, so the wait ends at
  // once.
  const pid_t second = vqplat::serviceprocessid("svchelper");
  ASSERT_TRUE(waitfor([second] { return !alive(second); }));
}

TEST_F(HelperService, FailedStopKeepsBothExitCodes) {
  // With this file present the helper ends its stop with a failure code of its own.
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("fail"), ""));
  startrunning();
  const pid_t pid = vqplat::serviceprocessid("svchelper");
  servicestatus s;
  ASSERT_EQ(0u, vqplat::controlservice("svchelper", vqplat::control_stop, s));
  ASSERT_TRUE(waitfor([pid] { return !alive(pid); }));
  ASSERT_EQ(0u, vqplat::queryservicestatus("svchelper", s));
  EXPECT_EQ(vqplat::service_stopped, s.currentstate);
  // This code only says that the real one stands in serviceexitcode, here 3.
  EXPECT_EQ(VQ_ERROR_SERVICE_SPECIFIC_ERROR, s.win32exitcode);
  EXPECT_EQ(3u, s.serviceexitcode);
}

// At its end, reported or by its main's return, the service takes its
// control socket away; one deleted while it ran takes all its files, and
// until then its name cannot be reused.
TEST_F(HelperService, AServiceThatEndsRemovesItsSocketAndWhenDeletedItsFiles) {
  const std::string control = vqtest::rootpath("services/svchelper/control");
  // The rows combine the two ways to end with the service kept or deleted. They run one after
  // another on the same name, so each round has to leave the service installed for the next.
  struct {
    const char* name;
    bool deleted;
    bool mainreturns;  // without reporting stopped
  } cases[] = {{"stopped", false, false},
               {"deleted while running", true, false},
               {"main returned", false, true},
               {"deleted, main returned", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startrunning();
    EXPECT_TRUE(vqplat::pathexists(control));
    if (c.deleted) {
      // Deleting a running service succeeds but only marks it: the process goes on, and its name
      // stays taken until it ends.
      EXPECT_EQ(0u, vqplat::deleteservice("svchelper"));
      EXPECT_EQ(VQ_ERROR_SERVICE_MARKED_FOR_DELETE,
                vqplat::createservice("svchelper", "svchelper", 3, SVCHELPER_PATH, {}));
    }
    const pid_t pid = vqplat::serviceprocessid("svchelper");
    servicestatus s;
    if (c.mainreturns) {
      // The helper's main returns when it sees this file. It is unlinked after the end, or the
      // helper of the next round would find it too.
      ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("quit"), ""));
    } else {
      EXPECT_EQ(0u, vqplat::controlservice("svchelper", vqplat::control_stop, s));
    }
    ASSERT_TRUE(waitfor([pid] { return !alive(pid); }));
    ::unlink(vqtest::rootpath("quit").c_str());
    EXPECT_FALSE(vqplat::pathexists(control));
    // Only a deleted service loses its directory; the others keep theirs and can be started again.
    EXPECT_EQ(!c.deleted, vqplat::pathexists(vqtest::rootpath("services/svchelper")));
    EXPECT_EQ(c.deleted ? VQ_ERROR_SERVICE_DOES_NOT_EXIST : 0u, vqplat::openservice("svchelper"));
    if (c.deleted) {
      // The deletion is complete by now, so the same call that was refused above succeeds.
      ASSERT_EQ(0u, vqplat::createservice("svchelper", "svchelper", 3, SVCHELPER_PATH, {}));
    }
  }
}

// A machine root so deep that the control socket's path does not fit a
// socket address: the start fails with the service's own
// VQ_ERROR_FILENAME_EXCED_RANGE.
TEST_F(HelperService, AControlSocketPathTooLongFailsTheStart) {
  const std::string saved = vqtest::sysroot();
  // A Unix socket address holds 108 bytes of path on Linux, so the 120 characters of this one
  // directory name are already too many.
  const std::string deep = saved + "/" + std::string(120, 'd');
  ASSERT_EQ(0, vqplat::makedirectories(deep));
  ASSERT_EQ(0, ::setenv("VQ_SYSROOT", deep.c_str(), 1));
  // The new root has no service database, so the manager and the service are set up again below
  // it.
  EXPECT_EQ(0u, vqplat::openservicemanager());
  EXPECT_EQ(0u, vqplat::createservice("svchelper", "svchelper", 3, SVCHELPER_PATH, {}));
  EXPECT_EQ(VQ_ERROR_FILENAME_EXCED_RANGE, vqplat::startservice("svchelper"));
  // Put back before TearDown, which looks up the helper's process below the current root.
  ASSERT_EQ(0, ::setenv("VQ_SYSROOT", saved.c_str(), 1));
}

TEST_F(HelperService, ControlFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  startrunning();
  // The other user may read the database, as on a shared machine.
  ASSERT_EQ(0, ::chmod(vqtest::sysroot().c_str(), 0755));
  // Runs the stop in a forked child, since a process that has given up root cannot get it back.
  // The child's exit status carries the error number, of which only 8 bits survive.
  auto asnobody = [] {
    const pid_t child = ::fork();
    if (child == 0) {
      // The group goes first: after setuid the child would no longer have the right to change it.
      // Status 90 keeps a failed switch apart from the expected 5.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
      servicestatus s;
      ::_exit(static_cast<int>(vqplat::controlservice("svchelper", vqplat::control_stop, s) % 256));
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    // A child ended by a signal gives a number below -1000, such as -1009 for SIGKILL, which no
    // exit status can equal.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - WTERMSIG(st);
  };
  EXPECT_EQ(5, asnobody());  // the socket's permissions
  // With the socket open to everyone, the file permissions no longer explain a refusal, so the
  // second one has to come from the check of who is calling.
  ASSERT_EQ(0, ::chmod(vqtest::rootpath("services/svchelper/control").c_str(), 0666));
  EXPECT_EQ(5, asnobody());  // the peer's credentials
  EXPECT_EQ(vqplat::service_running, stateof("svchelper"));
}

TEST_F(HelperService, StartPollingEndsAfterSixUnchangedCheckPoints) {
  // sleepms is a static member, so the replacement stays in force for later tests until one sets
  // it again.
  VQsvcstatus::sleepms = shortSleep;
  VQsvcstatus st(true);
  int32_t r = 0;
  const std::string out = run(st, {"svchelper", "-start"}, r);
  // Without a "go" file the check point stays at 1 and the polling gives up. 6 is the result of a
  // failed start, 5 that of a good one.
  EXPECT_EQ(6, r);
  EXPECT_NE(std::string::npos, out.find("svchelper Not Started\nCurrent State: Start Pending\n")) << out;
  EXPECT_NE(std::string::npos, out.find("\nCheck Point: 1\nWait Hint: 0\n")) << out;
}

TEST_F(HelperService, ProcessorRunsTheActions) {
  VQsvcstatus::sleepms = shortSleep;
  VQsvcstatus st(true);
  int32_t r = 0;
  go();
  std::string out = run(st, {"svchelper", "-start"}, r);
  EXPECT_EQ(5, r) << out;
  // State reports may be printed before this line, so only the text from its last occurrence is
  // compared.
  EXPECT_EQ("svchelper Started Successfully.\n", out.substr(out.rfind("svchelper Started")));
  out = run(st, {"svchelper", "-start"}, r);
  // A service that already runs gives the same 5 as a fresh start; only the text differs. A stop
  // of a stopped service below does likewise with 7.
  EXPECT_EQ(5, r);
  EXPECT_EQ("Service svchelper is running.\n", out);
  out = run(st, {"svchelper", "-query"}, r);
  EXPECT_EQ(9, r);
  EXPECT_EQ("Current State: Running\nExit Code: 0\nService Specific Exit Code: 0\nCheck Point: 0\nWait Hint: 0\n", out);
  // No pause support: the state stays running and the pause ends at once.
  out = run(st, {"svchelper", "-pause"}, r);
  EXPECT_EQ(14, r);
  EXPECT_EQ("Pausing service svchelper\n", out);
  // The outcome of the pause is left in message and is not part of the printed text.
  EXPECT_EQ("svchelper Not Paused\n", std::string(st.message.c_str()));
  // An action may begin with "/" or "-", may carry the prefix "srv_" and may be written in either
  // case.
  out = run(st, {"svchelper", "/srv_CONTINUE"}, r);
  EXPECT_EQ(16, r);
  EXPECT_EQ("Service svchelper is not paused.\n", out);
  const pid_t pid = vqplat::serviceprocessid("svchelper");
  out = run(st, {"svchelper", "-stop"}, r);
  EXPECT_EQ(7, r) << out;
  EXPECT_EQ(0u, out.find("Stopping service svchelper\n"));
  EXPECT_EQ("svchelper Stopped Successfully.\n", out.substr(out.rfind("svchelper Stopped")));
  // The stop is reported before the process is gone, so wait for its end before the calls that
  // expect a service at rest.
  ASSERT_TRUE(waitfor([pid] { return !alive(pid); }));
  out = run(st, {"svchelper", "-stop"}, r);
  EXPECT_EQ(7, r);
  EXPECT_EQ("Service svchelper is not running.\n", out);
  out = run(st, {"svchelper", "-query"}, r);
  EXPECT_EQ(10, r);
  EXPECT_EQ("Service svchelper is not running.\n", out);
  out = run(st, {"svchelper", "-pause"}, r);
  EXPECT_EQ(14, r);
  EXPECT_EQ("The service has not been started. \n", out);
  out = run(st, {"svchelper", "-remove"}, r);
  EXPECT_EQ(3, r);
  EXPECT_EQ("Service svchelper deleted.\n", out);
  out = run(st, {"svchelper", "-remove"}, r);
  // 12 stands for a service or manager that could not be opened, whatever the action was.
  EXPECT_EQ(12, r);
  EXPECT_EQ(
      "Error: The specified service does not exist as an installed service.  Unable to open service. svchelper.\n",
      out);
  out = run(st, {"svchelper", "-stop"}, r);
  EXPECT_EQ(12, r);
  EXPECT_EQ("Error: The specified service does not exist as an installed service.  Unable to open service svchelper.\n",
            out);
}

TEST(ServiceCommand, TimeoutRepeatsTheActionTwice) {
  VQsvcstatus::sleepms = noSleep;
  ASSERT_EQ(0u, vqplat::openservicemanager());
  ASSERT_EQ(0u, vqplat::createservice("truesvc", "truesvc", 3, "/bin/true", {}));
  VQsvcstatus st(true);
  int32_t r = 0;
  const std::string out = run(st, {"truesvc", "-start"}, r);
  EXPECT_EQ(6, r);
  const std::string failed =
      "Error: The service did not respond to the start or control request in a timely  Unable to start service. "
      "truesvc.\n";
  const std::string retry = "\nFirst attempt timeout. Retry will be attempted.\n";
  // Three attempts in all: the first and two repeats, with the retry text between them and none
  // after the last failure.
  EXPECT_EQ(failed + retry + failed + retry + failed, out);
}

TEST(ServiceCommand, ParsingAndInstall) {
  // With the echo flag off nothing is printed, so the texts are read from message.
  VQsvcstatus st(false);
  int32_t r = -1;
  // Command lines without a usable action: no words at all, options alone, a word without its
  // dash, and the prefix with nothing after it. All give 0 and print nothing.
  struct {
    std::vector<std::string> words;
    int32_t result;
  } noaction[] = {{{"svc"}, 0}, {{"svc", "-auto", "-depend"}, 0}, {{"svc", "install"}, 0}, {{"svc", "-srv_"}, 0}};
  for (auto& c : noaction) {
    EXPECT_EQ("", run(st, c.words, r));
    EXPECT_EQ(c.result, r);
  }
  EXPECT_EQ("Success", std::string(st.message.c_str()));
  // The usage is printed whatever the echo flag.
  std::string out = run(st, {"dir/svc", "x", "-?", "-install"}, r);
  // The question mark wins over the -install after it, and nothing is installed.
  EXPECT_EQ(11, r);
  EXPECT_EQ(0u, out.find("Usage: dir/svc <action> [-depend <dependent service>]\n   Actions:\n"));
  EXPECT_EQ("   vqmsgss -install -depend \"tcpip vqnetmgr\"\n", out.substr(out.rfind("   vqmsgss")));

  const std::string config = vqtest::rootpath("services/svc/config");
  // The service name comes from the program path without its directory and extension, here "svc".
  // The dependency text is split at blanks and empty pieces are dropped, so " one  two  " gives
  // two entries.
  EXPECT_EQ("", run(st, {"C:\\dir\\svc.EXE", "/SRV_Install", "-SRV_auto", "-depend", " one  two  "}, r));
  EXPECT_EQ(1, r);
  EXPECT_EQ("Service svc Installed.\n", std::string(st.message.c_str()));
  std::string text = vqtest::readfile(config);
  EXPECT_NE(std::string::npos, text.find("starttype=2\ndepend=one\ndepend=two\n")) << text;
  run(st, {"svc", "-install"}, r);
  EXPECT_EQ(2, r);
  EXPECT_NE(std::string::npos, std::string(st.message.c_str()).find(". The specified service already exists. "));
  run(st, {"svc", "-remove"}, r);
  EXPECT_EQ(3, r);
  // A -depend with no text after it is no error: the service is installed without dependencies.
  // Without -auto the start type is 3 instead of 2.
  run(st, {"svc", "-install", "-depend"}, r);
  EXPECT_EQ(1, r);
  text = vqtest::readfile(config);
  EXPECT_NE(std::string::npos, text.find("starttype=3\n"));
  EXPECT_EQ(std::string::npos, text.find("depend="));
  run(st, {"svc", "-remove"}, r);
  // A dependency list that does not fit is refused, not cut.
  run(st, {"svc", "-install", "-depend", std::string(255, 'a')}, r);
  EXPECT_EQ(2, r);
  // The earlier install was removed above, so a config file here could only come from the refused
  // one.
  EXPECT_FALSE(vqplat::pathexists(config));
}

TEST(ServiceCommand, UnwritableRootGivesTheManagerFailure) {
  // The missing write permission set below does not hold root back, so the failure could not be
  // produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ASSERT_EQ(0, ::chmod(vqtest::sysroot().c_str(), 0500));
  VQsvcstatus st(true);
  int32_t r = 0;
  const std::string out = run(st, {"svc", "-query"}, r);
  ::chmod(vqtest::sysroot().c_str(), 0700);
  EXPECT_EQ(12, r);
  EXPECT_EQ("Error: Control Service Unknown error 5. Opening Service Control Manager.\n", out);
}

TEST(ServiceCommand, Texts) {
  servicestatus s;
  const char* names[] = {"Unknown",          "Stopped",       "Start Pending", "Stop Pending", "Running",
                         "Continue Pending", "Pause Pending", "Paused",        "Unknown"};
  // The state number is the index into names; 0 and 8 lie outside the seven states and read
  // "Unknown".
  for (uint32_t i = 0; i <= 8; ++i) {
    s.currentstate = i;
    EXPECT_STREQ(names[i], VQsvcstatus::statename(s).c_str());
  }
  // The text stops in mid-sentence after 72 characters, as the timeout text in the retry test
  // does.
  EXPECT_STREQ("The name is already in use as either a service name or a service display",
               VQsvcstatus::scmerrortext(1078).c_str());
  // A number without a text of its own is put into a general phrase.
  EXPECT_STREQ("Control Service Unknown error 5.", VQsvcstatus::scmerrortext(5).c_str());
}

namespace {

// A registry of a few keys, as the installation paths read it.
class fakeregistry : public VQregistryseam {
 public:
  std::vector<std::string> keys;
  // The one value this registry holds: key and value name must both match for a read to succeed.
  std::string key, name, data;
  int32_t opens = 0;
  std::vector<std::string> opened;
  int32_t openkey(const char* k) override {
    ++opens;
    opened.push_back(k);
    for (const std::string& x : keys) {
      if (x == k) return 0;
    }
    // 2 is the Windows number for something not found, the same one a missing value gives below.
    return 2;
  }
  int32_t readvalue(const char* k, const char* n, char* buffer, uint32_t size, uint32_t& length) override {
    if (k != key || n != name) return 2;
    // The length is set even when the data does not fit, as a Windows registry read does with 234.
    length = static_cast<uint32_t>(data.size());
    if (data.size() > size) return 234;
    // Copies exactly the stored bytes and adds no NUL, so the reader has to find the end of the
    // text itself.
    std::memcpy(buffer, data.data(), data.size());
    return 0;
  }
  int32_t setvalue(const char* k, const char* n, uint32_t, const void* d, uint32_t len) override {
    key = k;
    name = n;
    data.assign(static_cast<const char*>(d), len);
    return 0;
  }
};

std::string pathof(VQpaths& p, int32_t& status) {
  VQstatus s;
  // The preset text shows whether a failed getpath left the caller's string alone.
  VQstring path("unchanged");
  status = p.getpath(s, vqsubdirbin, "vqntlog.dll", path);
  EXPECT_EQ(status, s.code());
  return path.c_str();
}

}  // namespace

TEST(InstallationPaths, LookupAndPath) {
  fakeregistry reg;
  // The seam is a global pointer to this local object, so it must be reset before the test
  // returns.
  setregistryseam(&reg);
  VQpaths p;
  int32_t status = 0;
  EXPECT_EQ("unchanged", pathof(p, status));
  EXPECT_EQ(2, status);
  EXPECT_STREQ("default", p.systemname().c_str());
  // Created after the start: the next call finds it.
  reg.keys = {"SOFTWARE\\DARovodi\\VQNS"};
  reg.key = "SOFTWARE\\DARovodi\\VQNS";
  reg.name = "InstallationPath";
  // The explicit length 6 keeps the closing NUL in the data; built from the literal alone, the
  // string would end before it.
  reg.data = std::string("C:\\VQ\0", 6);
  EXPECT_EQ("C:\\VQ\\bin\\vqntlog.dll", pathof(p, status));
  EXPECT_EQ(0, status);
  const int32_t opens = reg.opens;
  // The path found by the earlier call is kept in p, so this one opens no key.
  pathof(p, status);
  EXPECT_EQ(opens, reg.opens);  // read once
  VQstatus s;
  VQstring path;
  EXPECT_EQ(0, p.getpath(s, vqsubdirnone, "x.dll", path).code());
  EXPECT_STREQ("C:\\VQ\\x.dll", path.c_str());
  setregistryseam(nullptr);
}

TEST(InstallationPaths, StoredValuesTable) {
  // The limit is 255 characters and a NUL. 256 bytes that end in a NUL are accepted, so the fake
  // read also returns 0 for 256 bytes without one, and the 234 of that row comes from the lookup
  // itself. A stored trailing backslash is kept and gives a double one in the path.
  struct {
    std::vector<std::string> keys;
    std::string data;
    int32_t status;
    std::string path;
  } cases[] = {
      {{"SOFTWARE\\DARovodi\\VQ\\3.2"}, std::string("C:\\VQ\\\0", 7), 0, "C:\\VQ\\\\bin\\vqntlog.dll"},
      // Binary data: the text ends at its first NUL, never past the buffer.
      {{"SOFTWARE\\DARovodi\\VQ\\3.2"}, std::string("D:\\A\0garbage", 12), 0, "D:\\A\\bin\\vqntlog.dll"},
      {{"SOFTWARE\\DARovodi\\VQ\\3.2"}, std::string(255, 'p') + '\0', 0, std::string(255, 'p') + "\\bin\\vqntlog.dll"},
      {{"SOFTWARE\\DARovodi\\VQ\\3.2"}, std::string(256, 'p'), 234, "unchanged"},
      {{"SOFTWARE\\DARovodi\\VQ\\3.2"}, std::string(256, 'p') + '\0', 234, "unchanged"},
  };
  for (auto& c : cases) {
    fakeregistry reg;
    reg.keys = c.keys;
    reg.key = c.keys[0];
    reg.name = "InstallationPath";
    reg.data = c.data;
    // Set anew in every round, because each fake lives only as long as its row.
    setregistryseam(&reg);
    // A new object for each row, since one that has found a path does not read again.
    VQpaths p;
    int32_t status = 0;
    EXPECT_EQ(c.path, pathof(p, status));
    EXPECT_EQ(c.status, status);
  }
  // The first key without the value: its read's error, the second key untried.
  fakeregistry reg;
  // Both keys exist but only the second has the value. Opening the first one settles the choice,
  // so its failed read is the final result.
  reg.keys = {"SOFTWARE\\DARovodi\\VQ\\3.2", "SOFTWARE\\DARovodi\\VQNS"};
  reg.key = "SOFTWARE\\DARovodi\\VQNS";
  reg.name = "InstallationPath";
  reg.data = std::string("C:\\VQ\0", 6);
  setregistryseam(&reg);
  VQpaths p;
  int32_t status = 0;
  EXPECT_EQ("unchanged", pathof(p, status));
  EXPECT_EQ(2, status);
  for (const std::string& k : reg.opened) EXPECT_EQ("SOFTWARE\\DARovodi\\VQ\\3.2", k);
  setregistryseam(nullptr);
}

namespace {

// Time moves only when the test adds to seconds or the code under test sleeps, so no real waiting
// takes place.
class fakeclock : public VQlogcheckclock {
 public:
  int64_t seconds = 1000;
  int sleeps = 0;
  int64_t now() override { return seconds; }
  void sleep(const VQcheckinterval& interval) override {
    ++sleeps;
    seconds += interval.seconds();
  }
};

// Kept outside the test because logcheckfunction takes a plain function, which cannot carry state
// of its own.
int checks = 0;
int checkresult = 0;
int countcheck(int, const char*) {
  ++checks;
  return checkresult;
}

}  // namespace

TEST(LogCheck, FirstCheckAtOnceThenOneIntervalApart) {
  logcheckfunction = countcheck;
  VQlogcheckstate state;
  // 5 is too short and becomes 600, while the 900 below is taken as given.
  state.interval.set(5);
  EXPECT_EQ(600, state.interval.seconds());
  state.interval.set(900);
  EXPECT_EQ(900, state.interval.seconds());
  state.interval.set(600);
  fakeclock clock;
  logcheckturn(state, clock);
  EXPECT_EQ(1, checks);
  EXPECT_EQ(0, clock.sleeps);
  // One second short of the interval: the turn sleeps a full 600 seconds and does not check. The
  // next turn, 1199 seconds after the first check, does.
  clock.seconds += 599;
  logcheckturn(state, clock);
  EXPECT_EQ(1, checks);
  EXPECT_EQ(1, clock.sleeps);
  logcheckturn(state, clock);
  EXPECT_EQ(2, checks);
  // A failed rotation is logged with the C library's text, without a separator.
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQHOME=C:\\VQPC\r\n"));
  // The log goes to the dat directory of the VQHOME named above, so that directory has to exist.
  ASSERT_TRUE(vqtest::makedirs(vqtest::rootpath("drive_c/VQPC/dat")));
  checkresult = 2;
  clock.seconds += 600;
  logcheckturn(state, clock);
  // For result 2 the C library's text follows the message directly; for 7 the line ends after the
  // message.
  checkresult = 7;
  clock.seconds += 600;
  logcheckturn(state, clock);
  const std::string log = vqtest::readfile(vqtest::rootpath("drive_c/VQPC/dat/vqpc.log"));
  EXPECT_NE(std::string::npos, log.find("vqlogsrv> Renaming log fileNo such file or directory\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find("vqlogsrv> Renaming log file\r\n")) << log;
  // The function is global, so the real check is put back for whatever runs later.
  logcheckfunction = vqlg_checklogfile;
}

TEST(EventLog, OneLinePerEvent) {
  const intptr_t h = vqplat::registereventsource("vqrelay");
  ASSERT_NE(0, h);
  // An empty source name gives 0, the value that stands for no handle.
  EXPECT_EQ(0, vqplat::registereventsource(""));
  // The line break in the text is written as two blanks, which keeps each event on one line.
  EXPECT_EQ(0u, vqplat::reportevent(h, vqplat::event_error, 0xC0020004u, "Error in\r\nSetServiceStatus"));
  EXPECT_EQ(0u, vqplat::reportevent(h, vqplat::event_information, 0x40020002u, "second"));
  // 6 is the Windows number for an invalid handle.
  EXPECT_EQ(6u, vqplat::reportevent(0, vqplat::event_error, 1, "x"));
  const std::string log = vqtest::readfile(vqtest::rootpath("eventlog/Application.log"));
  const size_t nl = log.find('\n');
  ASSERT_NE(std::string::npos, nl);
  // The first 19 characters of each line are left out of the comparison, so both offsets count
  // from the start of their line.
  EXPECT_EQ(" Error vqrelay 0xC0020004 Error in  SetServiceStatus", log.substr(19, nl - 19));
  EXPECT_EQ(" Information vqrelay 0x40020002 second\n", log.substr(nl + 1 + 19));
}

TEST(InstallationPaths, DefaultSeamReadsTheMachineRegistry) {
  // No fake is set here, so the lookup reads the test's own machine registry; a seam left over
  // from another test would break this.
  VQpaths p;
  int32_t status = 0;
  EXPECT_EQ("unchanged", pathof(p, status));
  // A failed lookup is not kept: the same object finds the value further down once it has been
  // written.
  EXPECT_EQ(2, status);
  vqplat::regkey* k = nullptr;
  ASSERT_EQ(0, vqplat::regcreatekey(vqplat::regroot(vqplat::regroots::localmachine), "SOFTWARE\\DARovodi\\VQ\\3.2",
                                    true, &k));
  const char value[] = "C:\\VQ";
  // sizeof counts the closing NUL, so the stored text is terminated.
  ASSERT_EQ(0, vqplat::regsetvalue(k, "InstallationPath", vqplat::regsz, value, sizeof value));
  vqplat::regclosekey(k);
  EXPECT_EQ("C:\\VQ\\bin\\vqntlog.dll", pathof(p, status));
  EXPECT_EQ(0, status);
}
