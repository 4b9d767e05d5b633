// The benchmark binary's main: the runner of every benchmark and figure.
//
//   vqbench [google-benchmark flags]
//
// runs the benchmarks and prints each one's time, then one line per figure:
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
// matches their names and nothing else, and writes its times into the file
// that --vq_results=<path> names.
#include "bench/runner.h"
#include "bench/runplan.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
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

// A group's run: each benchmark's time in nanoseconds, one line each as
// "<name>\t<time>" (the median where there are repetitions, which comes
// after a repetition's own line, if any, and stands), or "<name>\tfailed".
class Resultwriter : public benchmark::BenchmarkReporter {
 public:
  explicit Resultwriter(std::ostream& out) : out_(out) {}
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      if (r.error_occurred) {
        out_ << name << "\tfailed\n";
        continue;
      }
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const double ns = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
      out_ << name << '\t' << std::setprecision(17) << ns << '\n';
    }
    out_.flush();
  }

 private:
  std::ostream& out_;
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

// Runs this binary on the group's benchmarks in a machine root of its own
// (removed afterwards, its shared objects with it), its output kept in a
// file that is shown if the run fails; takes in the times the run wrote.
bool rungroup(const std::string& self, const std::vector<std::string>& group, const std::vector<std::string>& flags,
              const std::string& root, std::map<std::string, std::optional<double>>& times) {
  const std::string sysroot = root + "/sysroot", results = root + "/results", output = root + "/output";
  std::error_code ec;
  std::filesystem::create_directories(sysroot, ec);
  if (ec) {
    std::cerr << "cannot make " << sysroot << ": " << ec.message() << "\n";
    return false;
  }
  std::vector<std::string> args = {self};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(filterflag + vqbench::exactfilter(group));
  args.push_back(resultsflag + results);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string rootvar = "VQ_SYSROOT=" + sysroot;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VQ_SYSROOT=", 11) != 0) envp.push_back(*e);
  envp.push_back(rootvar.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The runner ignores an interrupt while a group runs (the group's run
  // takes it and ends, and the runner cleans up); the run itself does not.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int e = posix_spawn(&pid, self.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  int status = 0;
  if (e == 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  vqplat::removesharedobjects(sysroot);
  std::filesystem::remove_all(sysroot, ec);
  if (e != 0) {
    std::cerr << "cannot run " << self << ": " << std::strerror(e) << "\n";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream shown(output);
    std::cerr << shown.rdbuf();
    if (WIFSIGNALED(status))
      std::cerr << "the run of " << group.front() << "... ended by signal " << WTERMSIG(status) << "\n";
    return false;
  }
  std::ifstream in(results);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string name = line.substr(0, tab), value = line.substr(tab + 1);
    if (value == "failed") {
      if (times.count(name) == 0) times[name] = std::nullopt;
    } else {
      times[name] = std::strtod(value.c_str(), nullptr);
    }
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
    flags = {"--benchmark_repetitions=" + std::to_string(repetitions), "--benchmark_enable_random_interleaving=true"};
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
  Scratch scratch;
  if (scratch.path().empty()) {
    std::cerr << "cannot make a directory under " << vqplat::tempdirectory() << "\n";
    return 1;
  }
  std::map<std::string, std::optional<double>> times;
  // The groups' runs take an interrupt; the runner waits for them to end.
  struct sigaction ignore {
  }, oldint{}, oldquit{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldint);
  sigaction(SIGQUIT, &ignore, &oldquit);
  bool ok = true;
  for (const auto& group : groups)
    if (!(ok = rungroup(self, group, flags, scratch.path(), times))) break;
  sigaction(SIGINT, &oldint, nullptr);
  sigaction(SIGQUIT, &oldquit, nullptr);
  if (!ok) return 1;

  // Groups run one after another, so the times are listed by name.
  for (const auto& [name, t] : times) {
    if (t)
      std::printf("%-60s %14.1f ns\n", name.c_str(), *t);
    else
      std::printf("%-60s %14s\n", name.c_str(), "failed");
  }
  std::printf("\n");
  for (const vqbench::Pair& p : pairs) {
    // A pair whose benchmarks the filter left out has no figure.
    if (std::find(chosen.begin(), chosen.end(), p.measured) == chosen.end() ||
        std::find(chosen.begin(), chosen.end(), p.floor) == chosen.end())
      continue;
    // A benchmark that failed has no time.
    const auto m = times.find(p.measured), f = times.find(p.floor);
    if (m == times.end() || f == times.end() || !m->second || !f->second || *f->second == 0)
      std::printf("ratio %s missing\n", p.name.c_str());
    else
      std::printf("ratio %s %.3f\n", p.name.c_str(), *m->second / *f->second);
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
  return runnermain(argc, argv);
}
