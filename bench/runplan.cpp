/*
 * Turns the ratio files and the chosen benchmark names into the groups that run together, and a
 * group's names into a filter. The pairs from the files are the edges of a graph: makegroups joins
 * their two ends with a union-find, and each connected set with a chosen member becomes one group.
 * Chosen names outside the graph are then sorted by family. Nothing is kept between calls, so the
 * order of files, pairs and chosen names alone fixes the order of the groups.
 */
#include "bench/runplan.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

std::vector<vqbench::Pair> vqbench::readpairs(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With ec given, a directory that cannot be opened yields an empty range instead of an
  // exception, and so no pairs.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".ratios") files.push_back(e.path());
  // Directory iteration has no specified order; sorting keeps the pairs, and the groups built from
  // them, the same from run to run.
  std::sort(files.begin(), files.end());
  std::vector<Pair> pairs;
  for (const auto& f : files) {
    std::ifstream in(f);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      Pair p;
      // Words after the third are ignored, and a line with fewer is dropped without an error.
      if (words >> p.name >> p.measured >> p.floor) pairs.push_back(p);
    }
  }
  return pairs;
}

std::string vqbench::exactfilter(const std::vector<std::string>& names) {
  // The parentheses make both anchors apply to every alternative: "a.b" and "c" give ^(a\.b|c)$.
  std::string regex = "^(";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) regex += '|';
    for (const char c : names[i]) {
      // The characters that mean more than themselves in an extended regex
      // outside brackets.
      if (c != 0 && std::strchr(".[\\()*+?{|^$", c) != nullptr) regex += '\\';
      regex += c;
    }
  }
  return regex + ")$";
}

std::vector<std::vector<std::string>> vqbench::makegroups(
    const std::vector<Pair>& pairs, const std::vector<std::string>& chosen,
    const std::function<std::string(const std::string&)>& familyof, std::string& refused) {
  refused.clear();
  // Union-find over the benchmarks that pairs name, in the order named.
  std::map<std::string, std::string> up;
  std::vector<std::string> order;
  // Follows parents up to the root, which is its own parent. Call it only with names already in
  // the map, since up[x] would insert a missing one.
  auto find = [&](std::string x) {
    while (up[x] != x) x = up[x];
    return x;
  };
  for (const Pair& p : pairs) {
    if (familyof(p.measured) != familyof(p.floor)) {
      refused = p.name;
      return {};
    }
    for (const std::string* x : {&p.measured, &p.floor})
      if (up.count(*x) == 0) {
        up[*x] = *x;
        order.push_back(*x);
      }
    // The measured side's root becomes the parent. Pairs A/F then B/F give F under A, then A under
    // B, so all three end at root B.
    const std::string a = find(p.measured), b = find(p.floor);
    if (a != b) up[b] = a;
  }
  auto ischosen = [&](const std::string& x) { return std::find(chosen.begin(), chosen.end(), x) != chosen.end(); };
  std::vector<std::vector<std::string>> groups;
  std::map<std::string, size_t> groupof;
  auto addto = [&](const std::string& key, const std::string& x) {
    auto it = groupof.find(key);
    if (it == groupof.end()) {
      // The index is taken before the empty group is appended, so it is that group's position.
      it = groupof.emplace(key, groups.size()).first;
      groups.emplace_back();
    }
    groups[it->second].push_back(x);
  };
  // Roots are final only now that every pair is joined. The "tied " and "family " prefixes keep a
  // benchmark and a family of the same name apart.
  for (const std::string& x : order)
    if (ischosen(x)) addto("tied " + find(x), x);
  std::vector<std::string> rest;
  for (const std::string& x : chosen) {
    // A name in a pair was placed above, even if it has a family.
    if (up.count(x) != 0) continue;
    const std::string family = familyof(x);
    if (family.empty())
      rest.push_back(x);
    else
      addto("family " + family, x);
  }
  if (!rest.empty()) groups.push_back(rest);
  return groups;
}
