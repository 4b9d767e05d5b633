// The benchmark runner as a user runs it: a process whose output streams,
// which a signal stops, its groups' processes with it.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/vqtest.h"

extern char** environ;

namespace {

#ifdef VQBENCH_PATH

// The processes whose machine root lies below `dir`: what a run of the
// runner started there, however it was started (a service leaves its
// parent and starts a session of its own), as "<pid> <command>".
std::vector<std::string> processesunder(const std::string& dir) {
  std::vector<std::string> out;
  const std::string mark = "VQ_SYSROOT=" + dir + "/";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "environ");
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (env.rfind(mark, 0) != 0 && env.find(std::string(1, '\0') + mark) == std::string::npos) continue;
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out.push_back(pid + " " + name);
  }
  return out;
}

// The runner started as a shell starts a job: a process group of its own,
// its output and errors into a pipe.
class Runner {
 public:
  Runner(const std::vector<std::string>& flags, const std::string& tmp) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args = {VQBENCH_PATH};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"VQ_BENCH_REPETITIONS=1", "TMPDIR=" + tmp};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "VQ_BENCH_REPETITIONS=", 21) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // As a shell starts a job in the foreground: the signals as they are
    // by default, whatever this process inherited.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    out_ = fds[0];
  }
  // A test that failed half-way leaves nothing running: the runner is
  // asked to stop, then what is left of its process group is killed while
  // the group is still its own (the runner not yet waited for).
  ~Runner() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGTERM);
      siginfo_t info{};
      for (int i = 0; i < 1000 && info.si_pid == 0; ++i) {
        if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) break;
        if (info.si_pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  // Reads until the output holds a line that starts with `line`; false at
  // its end. Each wait for more output is bounded, so that a runner that
  // says nothing fails the test rather than hangs it.
  bool waitforline(const std::string& line) {
    for (;;) {
      if (output_.rfind(line, 0) == 0 || output_.find("\n" + line) != std::string::npos) return true;
      if (!readsome()) return false;
    }
  }
  // Still running (not ended and not waited for).
  bool running() { return !ended_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Reads the output to its end and waits for the runner: its status, or
  // -1 when the output did not end.
  int finish() {
    while (readsome()) {
    }
    if (!eof_) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    return status;
  }

 private:
  bool readsome() {
    pollfd p = {out_, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return false;
    char b[4096];
    ssize_t n;
    while ((n = ::read(out_, b, sizeof b)) < 0 && errno == EINTR) {
    }
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    output_.append(b, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  bool eof_ = false;
  std::string output_;
};

// Each group says when it starts and each time as it is known, while the
// run goes on; a signal ends the group that runs (its processes, a
// service among them, with it), the runner says "interrupted" and exits
// with 128 and the signal's number, and leaves no process and no
// directory. A run on a figure whose floor takes as long as it is let
// (an hour a run), after its measured benchmark (a sort of one pass) gave
// its time; a run on a service's benchmark (as long, with the service up).
TEST(BenchRunner, SaysEachGroupAndTimeAsItComesAndEndsAtASignal) {
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::vector<std::string> lines;  // in the order they come
    const char* process;             // a process of the run's to see before the signal
    bool job;                        // the signal to the runner's process group, as Ctrl-C at a terminal sends it
    int signal;
  };
  const Case cases[] = {
      {"Ctrl-C while a floor runs",
       {"--benchmark_min_time=3600", "--benchmark_filter=^BM_VQgridSortByColumn|^BM_StdSortKeys$"},
       {"group 1 of 1: 2 benchmarks, 1 run each", "BM_VQgridSortByColumn/iterations:1 "},
       "vqbench",
       true,
       SIGINT},
      {"SIGTERM while a service runs",
       {"--benchmark_min_time=3600", "--benchmark_filter=^BM_ServiceInterrogate$"},
       {"group 1 of 1: 1 benchmark, 1 run each"},
       "vqlogsrv",
       false,
       SIGTERM},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tmp = vqtest::sysroot() + "/tmp" + std::to_string(n++);
    ASSERT_TRUE(vqtest::makedirs(tmp));
    Runner runner(c.flags, tmp);
    ASSERT_GT(runner.pid(), 0);
    for (const std::string& line : c.lines) {
      ASSERT_TRUE(runner.waitforline(line)) << "no line \"" << line << "\" in:\n" << runner.output();
      EXPECT_TRUE(runner.running()) << "the line came only at the run's end";
    }
    // The run's processes start as the group does; a bound on the wait
    // keeps a fault from hanging the test.
    bool seen = false;
    for (int i = 0; i < 6000 && !seen; ++i) {
      for (const std::string& p : processesunder(tmp)) seen = seen || p.substr(p.find(' ') + 1) == c.process;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(seen) << c.process << " is not running; the output:\n" << runner.output();
    ASSERT_TRUE(runner.running());
    ::kill(c.job ? -runner.pid() : runner.pid(), c.signal);
    const int status = runner.finish();
    ASSERT_NE(-1, status) << "the runner did not end; the output:\n" << runner.output();
    ASSERT_TRUE(WIFEXITED(status)) << runner.output();
    EXPECT_EQ(128 + c.signal, WEXITSTATUS(status)) << runner.output();
    const std::string& out = runner.output();
    EXPECT_EQ("interrupted\n", out.substr(out.rfind('\n', out.size() - 2) + 1)) << out;
    // A stopped group's figure is not a figure.
    EXPECT_EQ(std::string::npos, out.find("ratio ")) << out;
    const std::vector<std::string> left = processesunder(tmp);
    EXPECT_EQ(std::vector<std::string>(), left);
    for (const std::string& p : left) ::kill(static_cast<pid_t>(std::stol(p)), SIGKILL);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the runner's directory is left";
  }
}

#else

TEST(BenchRunner, SaysEachGroupAndTimeAsItComesAndEndsAtASignal) { GTEST_SKIP() << "built without the benchmarks"; }

#endif

}  // namespace
