// Loading the server registry (1,000 known servers, each with a server
// alias) against reading the same store files raw: every directory listed
// and every values file read whole, without parsing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "include/vqreg.h"

namespace {

constexpr int kServers = 1000;

// The store is filled once per process, before the first measurement.
void fillstore() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  vqregistry reg;
  reg.Load();
  reg.Load();
  for (int i = 0; i < kServers; ++i) {
    std::string name = "server" + std::to_string(i);
    std::string path = "node" + std::to_string(i) + ".plant.example";
    std::string id = std::to_string(1000 + i);
    std::string alias = "alias" + std::to_string(i);
    reg.AddServer(name.data(), path.data(), 5450, const_cast<char*>("operator"), 0, id.data(), nullptr, 0, nullptr);
    reg.AddAlias(alias.data(), name.data());
  }
}

void BM_VqRegLoad(benchmark::State& state) {
  fillstore();
  for (auto _ : state) {
    vqregistry reg;
    if (reg.Load() != 0 || reg.GetServerHandles()->Count() != kServers) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(reg.GetServerAliases()->head);
  }
}
BENCHMARK(BM_VqRegLoad)->Unit(benchmark::kMillisecond);

// The floor: the same files read as bytes.
void BM_VqRegRawRead(benchmark::State& state) {
  fillstore();
  namespace fs = std::filesystem;
  std::vector<fs::path> collections;
  for (auto& e : fs::recursive_directory_iterator(vqplat::sysroot() + "/registry/HKLM")) {
    const std::string n = e.path().filename().string();
    if (n == "kSERVERHANDLES" || n == "kSERVERALIASES") collections.push_back(e.path());
  }
  std::vector<char> buf(65536);
  for (auto _ : state) {
    size_t bytes = 0;
    for (const fs::path& c : collections) {
      for (auto& e : fs::directory_iterator(c)) {
        if (e.path().filename().string()[0] != 'k') continue;
        std::FILE* f = std::fopen((e.path() / "v").c_str(), "rb");
        if (f == nullptr) continue;
        bytes += std::fread(buf.data(), 1, buf.size(), f);
        std::fclose(f);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_VqRegRawRead)->Unit(benchmark::kMillisecond);

}  // namespace
