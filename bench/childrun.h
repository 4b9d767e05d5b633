// Benchmarks that need a process of their own: a process settles its server
// (and its buffering) at its first connection, so benchmarks that connect to
// a server of their own cannot share the benchmark binary's process. The
// binary runs itself again on those benchmarks alone (their floor with them,
// so that the figures compared come from one run), in a machine root of its
// own, and reports the figures that run measured as manual times.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shm.h"

namespace vqbench {

// The value of this run's flag `name` (as "--name=value"), "" without it.
inline std::string ownflag(const std::string& name) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg, value;
  const std::string prefix = "--" + name + "=";
  while (std::getline(in, arg, '\0'))
    if (arg.rfind(prefix, 0) == 0) value = arg.substr(prefix.size());
  return value;
}

// The flags of this run that the other run should share: its least time
// and its repetitions, shuffled as here; with repetitions the other run
// reports their medians alone.
inline std::string sharedflags() {
  std::string out;
  for (const char* name : {"benchmark_min_time", "benchmark_repetitions", "benchmark_enable_random_interleaving"}) {
    const std::string value = ownflag(name);
    if (!value.empty()) out += " '--" + std::string(name) + "=" + value + "'";
  }
  if (std::atoi(ownflag("benchmark_repetitions").c_str()) > 1) out += " --benchmark_report_aggregates_only=true";
  return out;
}

// Which of `names` this run's filter picks (no filter picks every one; a
// leading '-' picks the names the rest does not match).
inline std::vector<bool> picked(const std::vector<std::string>& names) {
  std::string filter = ownflag("benchmark_filter");
  std::vector<bool> out(names.size(), true);
  if (filter.empty() || filter == "all") return out;
  const bool negative = filter[0] == '-';
  if (negative) filter.erase(0, 1);
  try {
    const std::regex pattern(filter);
    for (size_t i = 0; i < names.size(); ++i) out[i] = std::regex_search(names[i], pattern) != negative;
  } catch (const std::regex_error&) {
    // the benchmark library reports the filter itself
  }
  return out;
}

// The real times (ns) that a run of this binary with the environment flag
// set, in the machine root's subdirectory `subdir`, measured for `names`;
// an entry "" when it did not give them all.
inline std::map<std::string, double> runchild(const char* flag, const char* subdir,
                                              const std::vector<std::string>& names) {
  std::map<std::string, double> t;
  const char* parent = std::getenv("VQ_SYSROOT");
  const std::string root = std::string(parent ? parent : "/tmp/vqbench") + "/" + subdir;
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const bool repeated = std::atoi(ownflag("benchmark_repetitions").c_str()) > 1;
  std::string filter;
  for (const std::string& n : names) filter += (filter.empty() ? "" : "|") + n;
  const std::string command = std::string(flag) + "=1 VQ_SYSROOT='" + root + "' '" + self +
                              "' --benchmark_format=csv '--benchmark_filter=^(" + filter + ")$'" + sharedflags() +
                              " 2>&1";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {{"", 0.0}};
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) text.append(chunk, n);
  ::pclose(p);
  // The other run's buffers stay mapped until it ends: their objects go now.
  vqplat::removesharedobjects(root);
  // CSV lines: "name",iterations,real_time,cpu_time,time_unit,...
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
    if (f.size() < 5 || f[0].size() < 2 || f[0].front() != '"' || f[2].empty() || f[4] != "ns") continue;
    std::string name = f[0].substr(1, f[0].size() - 2);
    // With repetitions: the medians, under the benchmark's own name.
    if (repeated) {
      const std::string median = "_median";
      if (name.size() <= median.size() || name.compare(name.size() - median.size(), median.size(), median) != 0)
        continue;
      name.erase(name.size() - median.size());
    }
    t[name] = std::atof(f[2].c_str());
  }
  for (const std::string& name : names)
    if (t.count(name) == 0) t[""] = 0.0;
  return t;
}

// One benchmark of the other run, reported with the time it measured.
inline void reportchild(benchmark::State& state, const std::map<std::string, double>& times, const char* name) {
  if (times.count("") != 0) {
    state.SkipWithError("the run in a process of its own gave no figures");
    return;
  }
  const double seconds = times.at(name) * 1e-9;
  for (auto _ : state) state.SetIterationTime(seconds);
}

// Registers the benchmarks: the real ones in the other run (the flag set),
// else their reports. Each entry is a name and its function.
using Childbenchmark = std::pair<const char*, void (*)(benchmark::State&)>;
inline bool registerchildren(const char* flag, const char* subdir, std::initializer_list<Childbenchmark> list) {
  if (std::getenv(flag) != nullptr) {
    for (const Childbenchmark& b : list) benchmark::RegisterBenchmark(b.first, b.second);
    return true;
  }
  // The other run measures the benchmarks that this run's filter picks
  // (here they carry the suffix of their manual times).
  std::vector<std::string> reported, names;
  for (const Childbenchmark& b : list) reported.push_back(std::string(b.first) + "/manual_time");
  const std::vector<bool> chosen = picked(reported);
  for (size_t i = 0; i < reported.size(); ++i)
    if (chosen[i]) names.push_back(list.begin()[i].first);
  auto times = std::make_shared<std::map<std::string, double>>();
  auto loaded = std::make_shared<bool>(false);
  for (const Childbenchmark& b : list) {
    const std::string name = b.first;
    benchmark::RegisterBenchmark(b.first, [=](benchmark::State& s) {
      if (!*loaded) {
        *times = runchild(flag, subdir, names);
        *loaded = true;
      }
      reportchild(s, *times, name.c_str());
    })->UseManualTime();
  }
  return true;
}

}  // namespace vqbench
