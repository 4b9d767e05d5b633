// The benchmark binary's main: the runner of every benchmark and figure.
//
//   vqbench [google-benchmark flags]
//
// runs the benchmarks group by group and prints as it goes: a line as each
// group starts, each benchmark's time as soon as it is known, and one line
// per figure as soon as its two times are in:
//   ratio <name> <value>
// A figure is the time of a measured benchmark divided by the time of its
// floor; the pairs are listed in bench/*.ratios as
//   <name> <measured benchmark> <floor benchmark>
//
// A figure's two times are taken side by side. The benchmarks that figures
// tie together (a floor shared by several figures ties them all) form a
// group, and each group runs in a process of its own (this binary again,
// on the group's benchmarks alone, in a machine root of its own), its
// benchmarks' repetitions shuffled together. On a shared or virtual machine
// a CPU's speed moves by half from one stretch of seconds to the next; a
// figure whose two times come from the same stretch moves with neither.
// Each benchmark runs VQ_BENCH_REPETITIONS times (default 5) and its time
// is the median of its repetitions, so a burst of load elsewhere moves one
// repetition, not a figure. Benchmarks that no figure names run last,
// together, for their times alone; those of a family that needs a process
// of its own (ownprocess) run apart from the rest, a group per family.
//
// A --benchmark_filter=<regex> among the flags picks the benchmarks to run,
// as the benchmark library matches it; the other flags are passed on to
// every group's run. A group's run is told its benchmarks by a filter that
// matches their names and nothing else, and writes its times, each as it is
// final, into the file that --vq_results=<path> names (the runner's pipe).
//
// Ctrl-C or SIGTERM (a hang-up, Ctrl-\ or a reader of the output that went
// away alike) ends the group that runs and all it started, and the runner
// says "interrupted" and exits with 128 and the signal's number.
#include "bench/runner.h"
#include "bench/runplan.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/module.h"
#include "platform/shm.h"

extern char** environ;

namespace {

std::map<std::string, std::string>& families() {
  static std::map<std::string, std::string> table;
  return table;
}

const std::string resultsflag = "--vq_results=";
const std::string filterflag = "--benchmark_filter=";
const std::string repetitionsflag = "--benchmark_repetitions=";

// A group's run: each benchmark's time in nanoseconds, one line each as
// "<name>\t<time>" or "<name>\tfailed", written as soon as it is final, so
// that the runner shows it while the group still runs. Where there are
// repetitions the time is their median, which the library reports in a call
// of its own after the repetitions' own (and a single run has none); where
// no median comes, the last repetition's time stands.
class Resultwriter : public benchmark::BenchmarkReporter {
 public:
  explicit Resultwriter(std::ostream& out) : out_(out) {}
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    bool aggregates = false;
    for (const Run& r : runs) aggregates = aggregates || r.run_type == Run::RT_Aggregate;
    // A benchmark's median follows its repetitions at once or not at all.
    if (!aggregates) flush();
    std::map<std::string, int> count;
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      if (done_.count(name) != 0) continue;
      if (r.error_occurred) {
        write(name, "failed");
        continue;
      }
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const double ns = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
      std::ostringstream time;
      time << std::setprecision(17) << ns;
      if (r.run_type == Run::RT_Aggregate) {
        write(name, time.str());
      } else {
        pending_[name] = time.str();
        ++count[name];
      }
    }
    for (const auto& [name, n] : count)
      if (n == 1 && pending_.count(name) != 0) write(name, pending_[name]);
  }
  void Finalize() override { flush(); }

  // Writes the times still waiting for a median that did not come.
  void flush() {
    while (!pending_.empty()) write(pending_.begin()->first, pending_.begin()->second);
  }

 private:
  void write(const std::string& name, const std::string& value) {
    out_ << name << '\t' << value << '\n';
    out_.flush();
    pending_.erase(name);
    done_.insert(name);
  }

  std::ostream& out_;
  std::map<std::string, std::string> pending_;
  std::set<std::string> done_;
};

// Takes in the names of the benchmarks picked, nothing else.
class Lister : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

int groupmain(std::vector<char*> args, const std::string& results) {
  std::ofstream out(results, std::ios::trunc);
  if (!out) {
    std::cerr << "cannot write the results to " << results << "\n";
    return 1;
  }
  int argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(argc, args.data())) return 1;
  Resultwriter writer(out);
  benchmark::RunSpecifiedBenchmarks(&writer);
  writer.flush();
  benchmark::Shutdown();
  return out ? 0 : 1;
}

// The names of the benchmarks that the filter flag ("" for none) picks, in
// the order of their registration, as the library itself picks them.
std::vector<std::string> picked(const char* argv0, const std::string& filter) {
  std::vector<std::string> args = {argv0, "--benchmark_list_tests=true"};
  if (!filter.empty()) args.push_back(filter);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  benchmark::Initialize(&argc, argv.data());
  Lister lister;
  std::ostringstream names;
  lister.SetOutputStream(&names);
  lister.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&lister);
  std::vector<std::string> out;
  std::istringstream lines(names.str());
  for (std::string l; std::getline(lines, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The signal that stops the run (0 while none came), and a pipe that a
// signal's handler writes a byte into, so that a wait on it ends at once: a
// signal that stops the run, or a child's end.
volatile sig_atomic_t stopsignal = 0;
int wakefds[2] = {-1, -1};

void wake() {
  const int saved = errno;
  const char b = 0;
  if (::write(wakefds[1], &b, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
  errno = saved;
}
void onstop(int s) {
  if (stopsignal == 0) stopsignal = s;
  wake();
}
void onchild(int) { wake(); }

// Ctrl-C, a termination, a hang-up of the terminal, Ctrl-\ and a reader of
// the output that went away each stop the run: the running group is ended
// and the runner exits with 128 and the signal's number.
const int stops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The runner takes in the descendants that outlive their parents (a
// service detaches itself by starting a session of its own and leaving its
// first process): every process a group leaves is then a child of the
// runner's, which it ends by its PID, a PID that stays its own until it
// waits for the child.
bool catchsignals() {
  if (::pipe2(wakefds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onchild;
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);
  sa.sa_handler = onstop;
  sa.sa_flags = SA_RESTART;
  for (const int s : stops) {
    // A signal ignored from the start (a job a shell put in the background,
    // nohup) stays ignored.
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

// Waits for a wake-up or for `fd` (-1 for none) to be readable, at most
// `ms` milliseconds (-1 without end).
void waitawhile(int fd, int ms) {
  pollfd p[2] = {{wakefds[0], POLLIN, 0}, {fd, POLLIN, 0}};
  ::poll(p, fd < 0 ? 1 : 2, ms);
  char b[64];
  while (::read(wakefds[0], b, sizeof b) > 0) {
  }
}

// The PIDs of the runner's children, ended or not.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "<pid> (<command>) <state> <parent> ...", the command any text.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, parent;
    if (rest >> state >> parent && parent == self) out.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return out;
}

// A group's run, started by rungroup: its process (the leader of a process
// group of its own, which a Ctrl-C at the terminal does not reach: the
// runner decides) and what it has written so far.
struct Grouprun {
  pid_t pid = -1;
  bool ended = false;
  int status = 0;
  int results = -1;
  std::string partial;

  // Waits for the children that have ended, the run's process among them.
  void reap() {
    int st = 0;
    for (pid_t p; (p = ::waitpid(-1, &st, WNOHANG)) > 0;)
      if (p == pid) {
        ended = true;
        status = st;
      }
  }
  // Takes in the whole lines the run has written, each as it comes.
  void take(const std::function<void(const std::string&)>& line) {
    char b[4096];
    ssize_t n;
    while ((n = ::read(results, b, sizeof b)) > 0) partial.append(b, static_cast<size_t>(n));
    if (n == 0) {
      ::close(results);
      results = -1;
    }
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
      line(partial.substr(0, nl));
  }
  // Ends what the run left running: every child of the runner's, asked
  // with SIGTERM (a service takes it as its stop), killed when it has not
  // ended within five seconds; a process that ends leaves its own children
  // to the runner, which ends them in turn.
  void endall() {
    const auto killat = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::set<pid_t> asked;
    for (;;) {
      reap();
      std::vector<pid_t> left = children();
      // The run's own process is waited for even where /proc shows nothing.
      if (!ended && std::find(left.begin(), left.end(), pid) == left.end()) left.push_back(pid);
      if (left.empty()) return;
      const bool kill = std::chrono::steady_clock::now() >= killat;
      for (const pid_t c : left)
        if (kill)
          ::kill(c, SIGKILL);
        else if (asked.insert(c).second)
          ::kill(c, SIGTERM);
      waitawhile(-1, 100);
    }
  }
};

// Runs this binary on the group's benchmarks in a machine root of its own
// (removed afterwards, its shared objects with it), its output kept in a
// file that is shown if the run fails. Each time is handed to `taken` as
// the run writes it; a signal that stops the run ends the group's
// processes. False when the run failed or was stopped.
bool rungroup(const std::string& self, const std::vector<std::string>& group, const std::vector<std::string>& flags,
              const std::string& root, const std::string& started,
              const std::function<void(const std::string&, std::optional<double>)>& taken) {
  // The run's temporary directory is the runner's too: what a benchmark
  // makes there (a machine root of its own) goes with it, also when the run
  // is stopped before it could remove it.
  const std::string sysroot = root + "/sysroot", tmp = root + "/tmp", output = root + "/output";
  std::error_code ec;
  for (const std::string& dir : {sysroot, tmp}) {
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      std::cerr << "cannot make " << dir << ": " << ec.message() << "\n";
      return false;
    }
  }
  // The run writes its times into a pipe of the runner's, its descriptor 3.
  int pipefds[2];
  if (::pipe2(pipefds, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::cerr << "cannot make a pipe: " << std::strerror(errno) << "\n";
    return false;
  }
  // Above 3, so that the run's descriptor 3 is always a copy, never this one.
  const int writeend = ::fcntl(pipefds[1], F_DUPFD_CLOEXEC, 10);
  ::close(pipefds[1]);
  Grouprun run;
  run.results = pipefds[0];
  std::vector<std::string> args = {self};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(filterflag + vqbench::exactfilter(group));
  args.push_back(resultsflag + "/dev/fd/3");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string rootvar = "VQ_SYSROOT=" + sysroot, tmpvar = "TMPDIR=" + tmp;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VQ_SYSROOT=", 11) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0) envp.push_back(*e);
  envp.push_back(rootvar.data());
  envp.push_back(tmpvar.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, writeend, 3);
  // The run takes the signals the runner catches as they are by default,
  // in a process group of its own.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int s : stops) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  int e = 0;
  if (writeend < 0)
    e = errno;
  else if (stopsignal == 0)
    e = posix_spawn(&run.pid, self.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (writeend >= 0) ::close(writeend);
  if (e == 0 && run.pid > 0) {
    std::printf("%s\n", started.c_str());
    auto line = [&](const std::string& l) {
      const size_t tab = l.find('\t');
      if (tab == std::string::npos) return;
      const std::string value = l.substr(tab + 1);
      taken(l.substr(0, tab), value == "failed" ? std::nullopt : std::optional(std::strtod(value.c_str(), nullptr)));
    };
    while (!run.ended && stopsignal == 0) {
      waitawhile(run.results, -1);
      if (run.results >= 0) run.take(line);
      run.reap();
    }
    // The run's process is not yet waited for: its group is still its own.
    if (!run.ended) ::kill(-run.pid, SIGTERM);
    run.endall();
    // What the run wrote before it ended; its descendants may hold the pipe
    // open, so its end is not waited for.
    if (run.results >= 0 && stopsignal == 0) run.take(line);
  }
  if (run.results >= 0) ::close(run.results);
  vqplat::removesharedobjects(sysroot);
  for (const auto& d : std::filesystem::directory_iterator(tmp, ec))
    if (d.is_directory(ec)) vqplat::removesharedobjects(d.path().string());
  std::filesystem::remove_all(sysroot, ec);
  std::filesystem::remove_all(tmp, ec);
  if (stopsignal != 0) return false;
  if (e != 0) {
    std::cerr << "cannot run " << self << ": " << std::strerror(e) << "\n";
    return false;
  }
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    std::ifstream shown(output);
    std::cerr << shown.rdbuf();
    if (WIFSIGNALED(run.status))
      std::cerr << "the run of " << group.front() << "... ended by signal " << WTERMSIG(run.status) << "\n";
    return false;
  }
  return true;
}

// A directory of the runner's own under the temporary directory, removed
// with all it holds when the run ends.
class Scratch {
 public:
  Scratch() {
    std::string pattern = vqplat::tempdirectory() + "vqbench.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

int runnermain(int argc, char** argv) {
  long repetitions = 5;
  if (const char* r = std::getenv("VQ_BENCH_REPETITIONS")) {
    char* end = nullptr;
    errno = 0;
    repetitions = std::strtol(r, &end, 10);
    if (*r < '0' || *r > '9' || *end != 0 || errno != 0 || repetitions <= 0 || repetitions > 1000000) {
      std::cerr << "VQ_BENCH_REPETITIONS must be a count above 0\n";
      return 1;
    }
  }
  std::string filter;
  std::vector<std::string> flags;
  if (repetitions > 1) {
    flags = {repetitionsflag + std::to_string(repetitions), "--benchmark_enable_random_interleaving=true"};
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind(filterflag, 0) == 0)
      filter = a;
    else
      flags.push_back(a);
  }
  std::string self;
  if (!vqplat::executablepath(self)) {
    std::cerr << "cannot find this program's own path\n";
    return 1;
  }
  const std::vector<std::string> chosen = picked(argv[0], filter);
  const std::vector<vqbench::Pair> pairs = vqbench::readpairs(VQBENCH_RATIOS_DIR);
  std::string refused;
  const auto groups = vqbench::makegroups(pairs, chosen, vqbench::familyof, refused);
  if (!refused.empty()) {
    std::cerr << "the figure " << refused << " ties benchmarks that must run in processes apart\n";
    return 1;
  }
  if (!catchsignals()) {
    std::cerr << "cannot watch for signals: " << std::strerror(errno) << "\n";
    return 1;
  }
  // The runs each benchmark makes: the last word on it among the flags.
  std::string runs = std::to_string(repetitions);
  for (const std::string& f : flags)
    if (f.rfind(repetitionsflag, 0) == 0) runs = f.substr(repetitionsflag.size());
  runs += runs == "1" ? " run each" : " runs each";
  Scratch scratch;
  if (scratch.path().empty()) {
    std::cerr << "cannot make a directory under " << vqplat::tempdirectory() << "\n";
    return 1;
  }
  auto ischosen = [&](const std::string& x) { return std::find(chosen.begin(), chosen.end(), x) != chosen.end(); };
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<std::string>& group = groups[g];
    // The figures of this group (a pair's two benchmarks always run in one
    // group), each printed as soon as its two times are in; a pair whose
    // benchmarks the filter left out has none.
    std::vector<const vqbench::Pair*> figures;
    for (const vqbench::Pair& p : pairs)
      if (ischosen(p.measured) && ischosen(p.floor) && std::find(group.begin(), group.end(), p.measured) != group.end())
        figures.push_back(&p);
    std::map<std::string, std::optional<double>> times;
    auto printfigures = [&](bool all) {
      for (auto it = figures.begin(); it != figures.end();) {
        const auto m = times.find((*it)->measured), f = times.find((*it)->floor);
        const bool known = m != times.end() && f != times.end();
        if (!known && !all) {
          ++it;
          continue;
        }
        // A benchmark that failed, or did not report, has no time.
        if (!known || !m->second || !f->second || *f->second == 0)
          std::printf("ratio %s missing\n", (*it)->name.c_str());
        else
          std::printf("ratio %s %.3f\n", (*it)->name.c_str(), *m->second / *f->second);
        it = figures.erase(it);
      }
    };
    auto taken = [&](const std::string& name, std::optional<double> t) {
      if (t)
        std::printf("%-60s %14.1f ns\n", name.c_str(), *t);
      else
        std::printf("%-60s %14s\n", name.c_str(), "failed");
      times[name] = t;
      printfigures(false);
    };
    const std::string started = "group " + std::to_string(g + 1) + " of " + std::to_string(groups.size()) + ": " +
                                std::to_string(group.size()) + (group.size() == 1 ? " benchmark, " : " benchmarks, ") +
                                runs;
    if (!rungroup(self, group, flags, scratch.path(), started, taken)) return 1;
    printfigures(true);
  }
  return 0;
}

}  // namespace

bool vqbench::ownprocess(const char* family, std::initializer_list<Ownbenchmark> list) {
  for (const Ownbenchmark& b : list) {
    benchmark::RegisterBenchmark(b.first, b.second);
    families()[b.first] = family;
  }
  return true;
}

std::string vqbench::familyof(const std::string& name) {
  const auto it = families().find(name);
  return it == families().end() ? std::string() : it->second;
}

int main(int argc, char** argv) {
  std::vector<char*> args;
  std::string results;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (i > 0 && a.rfind(resultsflag, 0) == 0)
      results = a.substr(resultsflag.size());
    else
      args.push_back(argv[i]);
  }
  if (!results.empty()) return groupmain(args, results);
  // Each line goes out as it is known, also into a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int status = runnermain(argc, argv);
  // Said when the runner's directory is gone and nothing it started runs.
  if (stopsignal == 0) return status;
  std::printf("interrupted\n");
  return 128 + stopsignal;
}
