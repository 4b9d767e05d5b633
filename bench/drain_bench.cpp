// The end-to-end drain rate: snapshot events put with buffering on travel
// through the shared buffers and a real vqrelay to the responder, timed until
// the responder has received the last of them; the floor is the direct,
// unbuffered vqsn_putsnapshots of the same events to the same responder.
//
// Both run in a machine root of their own (a temporary directory with the
// client's ini files), against a server of major version 2, so vqrelay
// delivers with the classic snapshot put. vqrelay drains as fast as its
// settings allow: no pause after a send step, and no pause when idle either
// (it then probes the server without a break), so that a put never waits out
// an idle second. The buffered benchmark starts vqrelay itself and stops it by
// its PID (SIGTERM: it saves and exits) before it returns; a vqrelay that does
// not connect within a time limit fails the benchmark with its last log line.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/functions/vqsn.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/bufferhooks.h"
#include "api/runtime/bufferswitch.h"
#include "api/runtime/vqconfig.h"
#include "api/runtime/vqutconn.h"
#include "bench/netresponder.h"
#include "buffering/vqapibuffer.h"

extern char** environ;

namespace {

constexpr int32_t drainevents = 1000;
// Each benchmark runs its fixed number of iterations in one call, so that
// vqrelay is started and stopped once.
constexpr int drainiterations = 200;
constexpr std::chrono::seconds startlimit(10);
constexpr std::chrono::seconds drainlimit(10);
constexpr std::chrono::seconds stoplimit(20);

// The machine root of both benchmarks, with the responder and the client's
// ini files; removed when the process ends.
struct Site {
  std::string root;
  vqbench::Responder responder;

  Site() {
    std::string templ = (std::filesystem::temp_directory_path() / "vqdrain.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) return;
    root = templ;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(root + "/windows", ec);
    fs::create_directories(root + "/drive_c/VQPC/dat", ec);
    std::ofstream(root + "/windows/VQPC.INI") << "[VQPC]\r\nVQHOME=C:\\VQPC\r\n";
    std::ofstream(root + "/drive_c/VQPC/dat/vqlogin.ini")
        << "[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1," << responder.port()
        << "\r\n[NETWORK]\r\nTIMEOUT=5\r\n";
    std::ofstream(root + "/drive_c/VQPC/dat/vqclient.ini")
        << "[APIBUFFER]\r\nBUFFERING=1\r\nSENDRATE=0\r\nPAUSERATE=0\r\nRETRYRATE=1\r\n";
  }
  ~Site() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  std::string logpath() const { return root + "/drive_c/VQPC/dat/vqpc.log"; }
};

Site& site() {
  static Site s;
  return s;
}

// VQ_SYSROOT names the site's root while a benchmark runs; the value it had
// comes back afterwards for the other benchmarks of the binary.
class Rootscope {
 public:
  explicit Rootscope(const std::string& root) {
    const char* old = std::getenv("VQ_SYSROOT");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("VQ_SYSROOT", root.c_str(), 1);
  }
  ~Rootscope() {
    if (had_)
      setenv("VQ_SYSROOT", old_.c_str(), 1);
    else
      unsetenv("VQ_SYSROOT");
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The last line of the message log, for an error text.
std::string lastlogline(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty() && line != "\r") last = line;
  while (!last.empty() && (last.back() == '\r' || last.back() == '\n')) last.pop_back();
  return last.empty() ? "no log line" : last;
}

// vqrelay started for one benchmark run, stopped by its PID.
class Relay {
 public:
  ~Relay() { stop(); }

  // Starts vqrelay in the current machine root and waits until it has
  // created its buffers and connected to the responder. False, with the
  // reason, when it could not start or did not connect in time.
  bool start(const Site& s, std::string& error) {
#ifndef VQRELAY_PATH
    (void)s;
    error = "built without vqrelay";
    return false;
#else
    const std::string out = s.root + "/vqrelay.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its console output must not mix with the benchmark's report.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(VQRELAY_PATH), nullptr};
    const int e = posix_spawn(&pid_, VQRELAY_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
      pid_ = -1;
      error = "cannot start " VQRELAY_PATH;
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + startlimit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error = "vqrelay exited (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                ") before it connected: " + lastlogline(s.logpath());
        return false;
      }
      if (connected()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "vqrelay did not connect to the responder within " + std::to_string(startlimit.count()) +
            " s: " + lastlogline(s.logpath());
    stop();
    return false;
#endif
  }

  // SIGTERM, then waits for the exit; a vqrelay that outlives the limit is
  // killed. False when it had to be killed.
  bool stop() {
    if (pid_ <= 0) return true;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + stoplimit;
    bool clean = false;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        clean = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!clean) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return clean;
  }

 private:
  pid_t pid_ = -1;

  // Bit 1 of the primary header's flags: vqrelay's own connection is up.
  static bool connected() {
    VQbufinisettings settings;
    if (settings.read() != 0) return false;
    VQmembuf probe;
    if (probe.open(settings.buf1size, settings.buf1name, settings.buf1mutexname) != 0) return false;
    bool up = false;
    if (probe.lock() == 0) {
      up = (probe.header()->flags & 2) != 0;
      probe.unlock();
    }
    probe.closesegment();
    return up;
  }
};

struct Events {
  std::vector<int32_t> points, statuses, times, errors;
  std::vector<float> values;
  Events() : points(drainevents, 1), statuses(drainevents, 0), times(drainevents), errors(drainevents),
             values(drainevents, 1.0f) {
    for (int32_t i = 0; i < drainevents; ++i) times[size_t(i)] = 900000000 + i;
  }
  int32_t put() {
    return vqsn_putsnapshots(points.data(), values.data(), statuses.data(), times.data(), errors.data(),
                             drainevents);
  }
};

// The process keeps the first server it connected to as its default node for
// its lifetime: when another benchmark connected first, the puts would go to
// that benchmark's responder and never be counted here.
bool connectsite(const Site& s, benchmark::State& state) {
  if (vqut_connect("bench") != 0) {
    state.SkipWithError("vqut_connect failed");
    return false;
  }
  char node[VQNAMEWITHPORT + 1] = {};
  currentnodename(node);
  if (std::string(node) != "127.0.0.1:" + std::to_string(s.responder.port())) {
    state.SkipWithError("connected to the server of an earlier benchmark: run the drain benchmarks on their own");
    return false;
  }
  return true;
}

// The site, or none (with the benchmark failed) when it has no root.
Site* opensite(benchmark::State& state) {
  Site& s = site();
  if (!s.root.empty()) return &s;
  state.SkipWithError("no temporary directory");
  return nullptr;
}

// One iteration: the events put, until the responder has all of them.
void putandwait(benchmark::State& state, Site& s) {
  Events events;
  int64_t target = s.responder.records();
  for (auto _ : state) {
    if (events.put() != 0) {
      state.SkipWithError("vqsn_putsnapshots failed");
      break;
    }
    target += drainevents;
    if (!s.responder.waitrecords(target, drainlimit)) {
      state.SkipWithError("the events did not all reach the responder in time");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * drainevents);
}

void BM_DrainThroughRelay1000(benchmark::State& state) {
  Site* site = opensite(state);
  if (site == nullptr) return;
  Site& s = *site;
  Rootscope scope(s.root);
  Relay relay;
  std::string error;
  if (!relay.start(s, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Connected with the switch off: the library opens the buffers only at
  // the process's first connection, which may have been made by an earlier
  // run, so they are opened here when they are not open; then the puts go
  // to the buffers.
  vqut_setbuffering(0);
  if (connectsite(s, state)) {
    if (!getapibuffer().primary.isopen()) {
      readvqclient();
      if (openbuffers() == 0) cachebufferheaders();
    }
    vqut_setbuffering(1);
    if (!bufferingactive() || !bufferserverconnected())
      state.SkipWithError("the benchmark's puts are not buffered");
    else
      putandwait(state, s);
  }
  vqut_setbuffering(0);
  vqut_disconnect();
  if (!relay.stop()) state.SkipWithError("vqrelay did not end after SIGTERM and was killed");
  // The process lets go of the buffers of the vqrelay that has ended, so
  // that the segments go with it and a later run can create them again.
  getapibuffer().closesegments();
}
BENCHMARK(BM_DrainThroughRelay1000)->Iterations(drainiterations)->UseRealTime();

void BM_DrainDirectPut1000(benchmark::State& state) {
  Site* site = opensite(state);
  if (site == nullptr) return;
  Site& s = *site;
  Rootscope scope(s.root);
  vqut_setbuffering(0);
  if (connectsite(s, state)) putandwait(state, s);
  vqut_disconnect();
}
BENCHMARK(BM_DrainDirectPut1000)->Iterations(drainiterations)->UseRealTime();

}  // namespace
