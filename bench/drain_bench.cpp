// The end-to-end drain rate: snapshot events put with buffering on travel
// through the shared buffers and a real vqrelay to the responder, timed until
// the responder has received the last of them; the floor is the direct,
// unbuffered vqsn_putsnapshots of the same events to the same responder.
//
// Both run in a machine root of their own (a temporary directory with the
// client's ini files), against a server of major version 2, so vqrelay
// delivers with the classic snapshot put. A second pair does the same
// against a server of major version 3, to which vqrelay delivers through
// vqut_sendevents: there the helper sends Float32 events with
// vqut_sendevents, buffered or direct, so that both sides carry the same
// events. vqrelay drains as fast as its
// settings allow: no pause after a send step, and no pause when idle either
// (it then probes the server without a break), so that a put never waits out
// an idle second. The puts are made by a helper process (bench/drainput.cpp)
// told over a pipe, since a process settles its server and its buffering at
// its first connection. The buffered benchmark starts vqrelay itself and
// stops it by its PID (SIGTERM: it saves and exits) before it returns; a
// vqrelay or helper that does not get ready within a time limit fails the
// benchmark with the reason.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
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

#include "bench/netresponder.h"
#include "buffering/vqmembuf.h"
#include "buffering/vqbufsettings.h"
#include "platform/shm.h"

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

  explicit Site(int major) : responder(major) {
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
    if (root.empty()) return;
    std::filesystem::remove_all(root, ec);
    vqplat::removesharedobjects(root);
  }
  std::string logpath() const { return root + "/drive_c/VQPC/dat/vqpc.log"; }
};

Site& site(int major) {
  static Site classic(2);
  static Site extended(3);
  return major >= 3 ? extended : classic;
}

// VQ_SYSROOT names the site's root while a benchmark runs (for its child
// processes and its look at vqrelay's buffers); the value it had comes back
// afterwards for the other benchmarks of the binary.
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

// A child process of the benchmark, ended by its PID.
class Child {
 public:
  ~Child() { stop(SIGTERM); }
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts the program with the benchmark's environment. Standard output
  // goes to outfile, or with piped set, both standard input and output are
  // pipes to the benchmark (put() and get()).
  bool start(std::vector<std::string> args, const std::string& outfile, bool piped) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (piped && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      // Its console output must not mix with the benchmark's report.
      posix_spawn_file_actions_addopen(&actions, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int e = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (piped) {
      ::close(in[0]);
      ::close(out[1]);
      to_ = in[1];
      from_ = out[0];
    }
    if (e != 0) pid_ = -1;
    return e == 0;
  }

  // True once the child has ended; its exit status in status.
  bool ended(int& status) {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  bool put(char c) { return ::write(to_, &c, 1) == 1; }
  // The child's next byte, or 0 when none came within the limit.
  char get(std::chrono::milliseconds limit) {
    pollfd p{from_, POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1 || ::read(from_, &c, 1) != 1) return 0;
    return c;
  }

  // Sends the signal (and closes the child's input), then waits for the
  // exit; a child that outlives the limit is killed. False when it had to
  // be killed.
  bool stop(int signal) {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
    if (pid_ <= 0) return true;
    if (signal != 0) kill(pid_, signal);
    const auto end = std::chrono::steady_clock::now() + stoplimit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (ended(status)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// Bit 1 of the primary header's flags: vqrelay's own connection is up.
bool relayconnected() {
  VQbufinisettings settings;
  if (settings.read() != 0) return false;
  VQmembuf probe;
  if (probe.open(settings.buf1size, settings.buf1name, settings.buf1mutexname) != 0) return false;
  bool up = false;
  if (probe.lock() == 0) {
    up = (probe.header()->flags & 2) != 0;
    (void)probe.unlock();  // ours: the release cannot fail
  }
  probe.closesegment();
  return up;
}

// Starts vqrelay in the current machine root and waits until it has created
// its buffers and connected to the responder. False, with the reason, when
// it could not start or did not connect in time.
bool startrelay(Child& relay, const Site& s, std::string& error) {
#ifndef VQRELAY_PATH
  (void)relay;
  (void)s;
  error = "built without vqrelay";
  return false;
#else
  if (!relay.start({VQRELAY_PATH}, s.root + "/vqrelay.out", false)) {
    error = "cannot start " VQRELAY_PATH;
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + startlimit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (relay.ended(status)) {
      error = "vqrelay exited (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
              ") before it connected: " + lastlogline(s.logpath());
      return false;
    }
    if (relayconnected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "vqrelay did not connect to the responder within " + std::to_string(startlimit.count()) +
          " s: " + lastlogline(s.logpath());
  return false;
#endif
}

// Starts the helper that puts (with events set, that sends events);
// false, with the reason, when it did not get ready in time.
bool startputter(Child& putter, const Site& s, bool buffered, bool events, std::string& error) {
#ifndef DRAINPUT_PATH
  (void)putter;
  (void)s;
  (void)buffered;
  (void)events;
  error = "built without the put helper";
  return false;
#else
  std::vector<std::string> args = {DRAINPUT_PATH, buffered ? "buffered" : "direct", std::to_string(drainevents)};
  if (events) args.push_back("events");
  if (!putter.start(args, "", true)) {
    error = "cannot start " DRAINPUT_PATH;
    return false;
  }
  if (putter.get(startlimit) == 'R') return true;
  error = std::string("the put helper could not connect") + (buffered ? " with its puts buffered: " : ": ") +
          lastlogline(s.logpath());
  return false;
#endif
}

// The site, or none (with the benchmark failed) when it has no root.
Site* opensite(benchmark::State& state, int major) {
  Site& s = site(major);
  if (!s.root.empty()) return &s;
  state.SkipWithError("no temporary directory");
  return nullptr;
}

// One iteration: the helper's put, until the responder has all of its
// events.
void putandwait(benchmark::State& state, Site& s, Child& putter) {
  int64_t target = s.responder.records();
  for (auto _ : state) {
    if (!putter.put('p') || putter.get(drainlimit) != '0') {
      state.SkipWithError("the helper's put failed");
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

// The buffered puts (events: sends) drained by a vqrelay of its own.
void drainthroughrelay(benchmark::State& state, int major) {
  Site* site = opensite(state, major);
  if (site == nullptr) return;
  Site& s = *site;
  Rootscope scope(s.root);
  Child relay;
  Child putter;
  std::string error;
  if (!startrelay(relay, s, error) || !startputter(putter, s, true, major >= 3, error))
    state.SkipWithError(error.c_str());
  else
    putandwait(state, s, putter);
  putter.stop(0);
  if (!relay.stop(SIGTERM)) state.SkipWithError("vqrelay did not end after SIGTERM and was killed");
}

// The same puts (events: sends) made directly.
void drainfloor(benchmark::State& state, int major) {
  Site* site = opensite(state, major);
  if (site == nullptr) return;
  Site& s = *site;
  Rootscope scope(s.root);
  Child putter;
  std::string error;
  if (!startputter(putter, s, false, major >= 3, error))
    state.SkipWithError(error.c_str());
  else
    putandwait(state, s, putter);
  putter.stop(0);
}

void BM_DrainThroughRelay1000(benchmark::State& state) { drainthroughrelay(state, 2); }
BENCHMARK(BM_DrainThroughRelay1000)->Iterations(drainiterations)->UseRealTime();

void BM_DrainDirectPut1000(benchmark::State& state) { drainfloor(state, 2); }
BENCHMARK(BM_DrainDirectPut1000)->Iterations(drainiterations)->UseRealTime();

void BM_DrainMajor3ThroughRelay1000(benchmark::State& state) { drainthroughrelay(state, 3); }
BENCHMARK(BM_DrainMajor3ThroughRelay1000)->Iterations(drainiterations)->UseRealTime();

void BM_DrainMajor3DirectSend1000(benchmark::State& state) { drainfloor(state, 3); }
BENCHMARK(BM_DrainMajor3DirectSend1000)->Iterations(drainiterations)->UseRealTime();

}  // namespace
