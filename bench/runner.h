// The benchmark binary's runner (bench/runner.cpp) and what benchmarks tell it.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace vqbench {

// Registers benchmarks that need a process of their own: a process settles
// its server (and its buffering) at its first connection, so benchmarks
// that connect to a server of their own cannot share a process with others
// that connect. The runner runs the benchmarks of one `family` only with
// each other (and their floors, which the family lists with them), never
// beside another family's or the rest. Each entry is a name and its
// function. Returns true, for a namespace-scope initialiser.
using Ownbenchmark = std::pair<const char*, void (*)(benchmark::State&)>;
bool ownprocess(const char* family, std::initializer_list<Ownbenchmark> list);

// The family that `name` was registered in by ownprocess, "" for none.
std::string familyof(const std::string& name);

}  // namespace vqbench
