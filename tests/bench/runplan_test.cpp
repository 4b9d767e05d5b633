#include "bench/runplan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/vqtest.h"

// A group's filter picks its own benchmarks and no other, whatever their
// names hold: the benchmark library matches it as an extended regex,
// searched anywhere in a name.
TEST(BenchRunPlan, AGroupsFilterMatchesExactlyItsNames) {
  const std::vector<std::vector<std::string>> groups = {
      {"BM_Memcpy/12", "BM_Memcpy/16384"},
      {"BM_Fill<int>(3)", "a.b*c+d?", "x|y", "[set]{2}", "^$", "back\\slash"},
  };
  const std::vector<std::string> others = {
      "BM_Memcpy/1", "BM_Memcpy/123", "xBM_Memcpy/12", "BM_Fill<int>3", "aXbbbcd", "x", "y", "s", "setset", "",
      "backslash",   "a.b*c+d"};
  for (const auto& names : groups) {
    const std::regex filter(vqbench::exactfilter(names), std::regex::extended);
    for (const std::string& n : names) EXPECT_TRUE(std::regex_search(n, filter)) << n;
    for (const std::string& n : others) {
      const bool own = std::find(names.begin(), names.end(), n) != names.end();
      EXPECT_EQ(own, std::regex_search(n, filter)) << n;
    }
  }
}

// Benchmarks that figures tie together run in one process, a family that
// needs a process of its own never beside another's benchmarks or the
// rest, and the benchmarks no figure names last.
TEST(BenchRunPlan, GroupsFollowTheFiguresAndKeepFamiliesApart) {
  const std::map<std::string, std::string> family = {{"P1", "put"}, {"P2", "put"}, {"P3", "put"}, {"Q1", "fetch"}};
  auto familyof = [&](const std::string& n) {
    const auto it = family.find(n);
    return it == family.end() ? std::string() : it->second;
  };
  struct Case {
    const char* what;
    std::vector<vqbench::Pair> pairs;
    std::vector<std::string> chosen;
    std::vector<std::vector<std::string>> groups;
    const char* refused;
  };
  const std::vector<vqbench::Pair> figures = {
      {"a_vs_f", "A", "F"}, {"c_vs_d", "C", "D"}, {"b_vs_f", "B", "F"}, {"p1_vs_p2", "P1", "P2"}};
  const Case cases[] = {
      {"a shared floor ties its figures",
       figures,
       {"A", "B", "C", "D", "F", "P1", "P2"},
       {{"A", "F", "B"}, {"C", "D"}, {"P1", "P2"}},
       ""},
      {"what the filter left out is not run", figures, {"B", "C", "F", "X"}, {{"F", "B"}, {"C"}, {"X"}}, ""},
      {"the untied of a family run apart from the rest",
       figures,
       {"X", "P3", "Q1", "Y", "P1"},
       {{"P1"}, {"P3"}, {"Q1"}, {"X", "Y"}},
       ""},
      {"a figure across families is refused", {{"a_vs_f", "A", "F"}, {"p_vs_q", "P1", "Q1"}}, {"A", "F"}, {}, "p_vs_q"},
      {"a figure tying a family to the rest is refused", {{"p_vs_x", "P1", "X"}}, {"X"}, {}, "p_vs_x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string refused = "stale";
    EXPECT_EQ(c.groups, vqbench::makegroups(c.pairs, c.chosen, familyof, refused));
    EXPECT_EQ(c.refused, refused);
  }
}

// The figures come from every *.ratios file, in the files' name order;
// comments, blank and short lines name none.
TEST(BenchRunPlan, PairsAreReadFromEveryRatiosFileInNameOrder) {
  const std::string dir = vqtest::sysroot() + "/ratios";
  ASSERT_TRUE(std::filesystem::create_directories(dir));
  std::ofstream(dir + "/b.ratios") << "# b_vs_c B C\nsecond B C extra words\n\nshort B\n";
  std::ofstream(dir + "/a.ratios") << "first A F\n";
  std::ofstream(dir + "/c.txt") << "notread X Y\n";
  const std::vector<vqbench::Pair> pairs = vqbench::readpairs(dir);
  ASSERT_EQ(2u, pairs.size());
  EXPECT_EQ("first", pairs[0].name);
  EXPECT_EQ("A", pairs[0].measured);
  EXPECT_EQ("F", pairs[0].floor);
  EXPECT_EQ("second", pairs[1].name);
  EXPECT_EQ("C", pairs[1].floor);
}
