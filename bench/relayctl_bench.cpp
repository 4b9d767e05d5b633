// vqrelayctl's browse of a 50 MB buffer file, every record shown with the
// browser's n command (the program run as it is, its output thrown away),
// against reading the same records with the buffer-file class directly.
#include <climits>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "buffering/vqbufrecord.h"
#include "buffering/vqfilebuf.h"
#include "buffering/vqfilestream.h"
#include "platform/shm.h"

namespace {

constexpr int64_t filebytes = 50 * 1000 * 1000;

// A machine root with VQHOME and the buffer file BENCH.DAT: records of a
// 1000-character String each (so the file holds about 50000 of them), and
// the browser's input, n for every record and then q.
struct Browsesite {
  std::string root, file, input;
  int32_t records = 0;

  Browsesite() {
    std::string templ = (std::filesystem::temp_directory_path() / "vqbrowse.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) return;
    root = templ;
    std::error_code ec;
    std::filesystem::create_directories(root + "/windows", ec);
    std::filesystem::create_directories(root + "/drive_c/VQPC/dat", ec);
    std::ofstream(root + "/windows/VQPC.INI") << "[VQPC]\r\nVQHOME=C:\\VQPC\r\n";
    file = root + "/drive_c/VQPC/dat/BENCH.DAT";
    std::ofstream out(file, std::ios::binary);
    VQfilebufheader h{1, 0, VQFILEBUFHEADER, 0};
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    int64_t size = VQFILEBUFHEADER;
    const VQstring text(std::string(1000, 'v').c_str());
    while (size < filebytes) {
      VQsrcptevent e(VQvalue(text, VQvaluestatus()), VQtimestamp(1.6e9 + records), 1 + records % 100, 1);
      if (writerecord(out, e) != 0) {
        // A site without its file is none: the benchmarks skip.
        std::filesystem::remove_all(root, ec);
        root.clear();
        return;
      }
      size += recordlength(e);
      ++records;
    }
    h.count = records;
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    out.close();
    std::string commands;
    for (int32_t i = 0; i < records; ++i) commands += "n\n";
    commands += "q\n";
    input = root + "/browse.in";
    std::ofstream(input) << commands;
  }
  ~Browsesite() {
    if (root.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    vqplat::removesharedobjects(root);
  }
};

Browsesite& site() {
  static Browsesite s;
  return s;
}

void BM_RelayctlBrowse50MB(benchmark::State& state) {
  Browsesite& s = site();
  if (s.root.empty()) {
    state.SkipWithError("no machine root for the browse");
    return;
  }
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      int in = open(s.input.c_str(), O_RDONLY);
      int out = open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      setenv("VQ_SYSROOT", s.root.c_str(), 1);
      execl(VQRELAYCTL_PATH, VQRELAYCTL_PATH, "-f", "BENCH.DAT", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("vqrelayctl's browse failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * s.records);
}
BENCHMARK(BM_RelayctlBrowse50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FilebufRead50MB(benchmark::State& state) {
  Browsesite& s = site();
  VQfilebuf file;
  (void)file.create(VQFILEBUFHEADER, "BENCHFILEBUF", "BENCHFILEMUTEX");  // isopen tells
  if (s.root.empty() || !file.isopen()) {
    state.SkipWithError("no buffer file segment");
    return;
  }
  for (auto _ : state) {
    VQfilestream stream;
    if (stream.open(s.file.c_str(), vqplat::fileopen::read) != 0) {
      state.SkipWithError("the buffer file cannot be opened");
      return;
    }
    int32_t n = 0;
    VQsrcptevent e;
    (void)readfilerecords(stream, VQFILEBUFHEADER, INT32_MAX, [&](const VQsrcptevent& ev, int64_t) {
      e = ev;
      ++n;
      return true;
    });
    (void)stream.close();  // read only
    if (n != s.records) {
      state.SkipWithError("not every record was read");
      return;
    }
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations() * s.records);
}
BENCHMARK(BM_FilebufRead50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
