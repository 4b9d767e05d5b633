// What the benchmark runner (bench/runner.cpp) runs together, and how it
// tells a group's run which benchmarks are its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vqbench {

// A figure: the time of `measured` divided by the time of `floor`.
struct Pair {
  std::string name, measured, floor;
};

// The pairs of every *.ratios file of `dir`, the files in name order: each
// line of at least three words that does not start with '#' names a figure,
// its measured benchmark and its floor.
std::vector<Pair> readpairs(const std::string& dir);

// A filter (the benchmark library's extended regex) that matches exactly
// the names given, whatever characters they hold.
std::string exactfilter(const std::vector<std::string>& names);

// The groups, each run in a process of its own, of the benchmarks `chosen`:
// those that pairs tie together (a benchmark two pairs share ties them
// all), in the order the pairs first name them; then the others of each
// family that needs a process of its own, a group per family; then all the
// others. `familyof` gives a benchmark's family ("" for none). A pair that
// ties benchmarks of two families (or one of a family to one of none) is
// refused: no groups, and `refused` names its figure.
std::vector<std::vector<std::string>> makegroups(const std::vector<Pair>& pairs, const std::vector<std::string>& chosen,
                                                 const std::function<std::string(const std::string&)>& familyof,
                                                 std::string& refused);

}  // namespace vqbench
