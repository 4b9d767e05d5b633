/*
 * Exercises a table that pairs names with integer codes and keeps its entries in ascending code
 * order, beside an alphabetical index of entry numbers. Adds, removes and renames must keep both
 * in step, and look-ups by name, code or position are checked against them. Tests fill tables
 * through addone() and read the index through inorder(). The stream form, also written out by hand
 * here, is a big-endian header, the codes, the index and length-prefixed names.
 */
#include "classes/vqnttmpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string str(const VQstring& s) { return std::string(s.c_str(), s.length()); }

// Folds status and code into one number: the negative status if the add is refused, otherwise the
// code the entry got. A code of 0 lets the table choose, so the first name in a new table yields
// 1.
int32_t addone(VQnt& t, const char* name, int32_t code = 0) {
  VQstring n(name);
  uint32_t entry = 0;
  VQstatus st = t.add(n, entry, code);
  return st != 0 ? st.code() : code;
}

// entryat(k, true) gives the entry number at sorted place k, and nameat() takes that number.
// Keeping k below count() matters because entryat() answers -1 past the end, which the cast would
// turn into a huge index.
std::vector<std::string> inorder(const VQnt& t) {
  std::vector<std::string> out;
  for (uint32_t k = 0; k < t.count(); ++k) {
    VQstring n;
    EXPECT_TRUE(t.nameat(static_cast<uint32_t>(t.entryat(k, true)), n));
    out.push_back(str(n));
  }
  return out;
}

TEST(VQnt, CaseDecidesWhatCountsAsTheSameName) {
  VQnt nocase(0, 8, false);
  EXPECT_EQ(1, addone(nocase, "MON"));
  EXPECT_EQ(-12003, addone(nocase, "Mon"));
  VQnt cased(0, 8, true);
  EXPECT_EQ(1, addone(cased, "MON"));
  EXPECT_EQ(2, addone(cased, "Mon"));
  int32_t code = 0;
  EXPECT_EQ(-12001, cased.codeof(VQstring("mon"), code));
  EXPECT_EQ(0, nocase.codeof(VQstring("mOn"), code));
  EXPECT_EQ(1, code);
  // This table holds both MON and Mon, which would become the same name, so the switch is refused;
  // an empty table may change.
  EXPECT_EQ(-1, cased.setcasesensitive(false));
  VQnt empty;
  EXPECT_EQ(0, empty.setcasesensitive(true));
}

TEST(VQnt, NamesAreTrimmed) {
  VQnt t;
  VQstring blanks(" \t ");
  uint32_t entry;
  int32_t code = 0;
  EXPECT_EQ(-12005, t.add(blanks, entry, code));
  VQstring padded("  Tue\t");
  ASSERT_EQ(0, t.add(padded, entry, code));
  EXPECT_EQ("Tue", str(padded));  // the caller's name is trimmed in place
  int32_t found = 0;
  EXPECT_EQ(0, t.codeof(VQstring(" tue  "), found));
  EXPECT_EQ(code, found);
  VQstring name;
  EXPECT_EQ(0, t.nameof(code, name));
  EXPECT_EQ("Tue", str(name));
}

TEST(VQnt, CodesAscendAndNextCodeFollowsTheLastAdd) {
  VQnt t;
  EXPECT_EQ(1, addone(t, "a"));
  EXPECT_EQ(7, addone(t, "b", 7));
  // A requested code has to be at least the next code: with 8 next, the 5, 7 and -3 below are
  // refused, while 10 is taken and leaves 8 and 9 unused.
  EXPECT_EQ(8u, t.nextcode());
  EXPECT_EQ(-12004, addone(t, "c", 5));
  EXPECT_EQ(-12004, addone(t, "c", 7));
  EXPECT_EQ(-12004, addone(t, "c", -3));
  EXPECT_EQ(10, addone(t, "c", 10));
  EXPECT_EQ(11u, t.nextcode());
  EXPECT_EQ(11, addone(t, "d"));
  EXPECT_EQ(3u + 1u, t.count());
  EXPECT_EQ(2147483647, addone(t, "e", 2147483647));
  EXPECT_EQ(-12004, addone(t, "f"));  // no code left that fits
  EXPECT_EQ(5u, t.count());
}

TEST(VQnt, LookupsByCodeAndPosition) {
  VQnt t;
  const char* names[] = {"delta", "alpha", "charlie", "bravo"};
  for (const char* n : names) addone(t, n, 0);
  for (int32_t code = 1; code <= 4; ++code) {
    VQstring n;
    ASSERT_EQ(0, t.nameof(code, n));
    EXPECT_EQ(names[code - 1], str(n));
  }
  VQstring n;
  EXPECT_EQ(-12002, t.nameof(0, n));
  EXPECT_EQ(-12002, t.nameof(5, n));
  EXPECT_EQ((std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}), inorder(t));
  // Positions count from 1 in entrycode, alphacode, codeposition and nameposition, which leaves 0
  // free to mean nothing found; entryat and codeat count from 0 and signal a bad position with -1
  // or false.
  EXPECT_EQ(1, t.entrycode(1));
  EXPECT_EQ(0, t.entrycode(0));
  EXPECT_EQ(0, t.entrycode(5));
  EXPECT_EQ(2, t.alphacode(1));  // alpha
  EXPECT_EQ(1, t.alphacode(4));  // delta
  EXPECT_EQ(-1, t.entryat(4, false));
  EXPECT_EQ(3u, t.codeposition(3));
  EXPECT_EQ(0u, t.codeposition(9));
  EXPECT_EQ(3u, t.nameposition(VQstring("CHARLIE")));
  EXPECT_EQ(0u, t.nameposition(VQstring("echo")));
  int32_t code;
  EXPECT_TRUE(t.codeat(3, code));
  EXPECT_EQ(4, code);
  EXPECT_FALSE(t.codeat(4, code));
}

TEST(VQnt, SparseCodesAreFound) {
  VQnt t(0, 64);
  std::map<int32_t, uint32_t> position;
  int32_t c = 3;
  for (uint32_t i = 0; i < 300; ++i) {
    // The steps vary from 1 to 97, so the codes begin 4, 6, 11, 21 and leave gaps of uneven width
    // for the search to cope with.
    c += 1 + static_cast<int32_t>((i * i) % 97);
    std::string name = "n" + std::to_string(i);
    ASSERT_EQ(c, addone(t, name.c_str(), c));
    position[c] = i + 1;
  }
  for (int32_t code = -2; code <= c + 2; ++code) {
    auto it = position.find(code);
    EXPECT_EQ(it == position.end() ? 0u : it->second, t.codeposition(code)) << code;
  }
  EXPECT_EQ(0u, t.codeposition(2147483647));
  // The lowest int32_t minus a held code would overflow, so a search that relies on the difference
  // could go wrong here.
  EXPECT_EQ(0u, t.codeposition(-2147483647 - 1));
}

// Look-ups by name go through a hash that holds a name's first bytes, and
// positions come from the search of the index: every look-up must give what
// the names' own order gives, through adds, removes, renames, a copy and a
// stream round trip, with names that share long beginnings (longer than what
// a hash slot holds), end early, differ only in case or in bytes that sort
// differently folded and signed ('_' between 'Z' and 'a', bytes above 0x7F
// below every ASCII one).
TEST(VQnt, LookupsFollowTheNamesOrderThroughEveryChange) {
  const std::vector<std::string> pieces = {"a",    "A",    "Z",    "_",    "[",    "z", "0",
                                           "\xE9", "\xC9", "\xFF", "\x9F", "\x80", "~"};
  std::vector<std::string> names;
  for (const std::string& x : pieces)
    for (const std::string& y : pieces) {
      names.push_back(x + y);
      names.push_back("Tag0000" + x + y);
      names.push_back("Tag00000" + x + "long" + y);
      names.push_back("Plant.Area.Unit.Tag00000" + x + "long" + y);
      names.push_back("Plant.Area.Unit.Tag00000." + x + y);
    }
  for (bool cased : {false, true}) {
    SCOPED_TRACE(cased ? "case-sensitive" : "case-blind");
    auto before = [cased](const std::string& a, const std::string& b) {
      return (cased ? std::strcmp(a.c_str(), b.c_str()) : vqstricmp(a.c_str(), b.c_str())) < 0;
    };
    auto same = [&](const std::string& a, const std::string& b) { return !before(a, b) && !before(b, a); };
    std::vector<std::pair<std::string, int32_t>> want;  // the names held, and their codes
    // Compares the table with the model in want: the count, the index order, then the code and
    // alphabetical position of every name in the pool, held or not. A failed ASSERT leaves only
    // this lambda, so later phases still run.
    auto check = [&](const VQnt& t, const char* phase) {
      SCOPED_TRACE(phase);
      std::vector<std::string> sorted;
      for (const auto& w : want) sorted.push_back(w.first);
      std::stable_sort(sorted.begin(), sorted.end(), before);
      ASSERT_EQ(sorted.size(), t.count());
      std::vector<std::string> held = inorder(t);
      for (size_t k = 0; k < sorted.size(); ++k) EXPECT_TRUE(same(sorted[k], held[k])) << k;
      for (const std::string& n : names) {
        int32_t code = 0;
        auto it = std::find_if(want.begin(), want.end(), [&](const auto& w) { return same(w.first, n); });
        VQstatus st = t.codeof(VQstring(n.c_str()), code);
        if (it == want.end()) {
          EXPECT_EQ(-12001, st.code()) << n;
          EXPECT_EQ(0u, t.nameposition(VQstring(n.c_str()))) << n;
        } else {
          EXPECT_EQ(0, st.code()) << n;
          EXPECT_EQ(it->second, code) << n;
          // lower_bound counts the names that sort before this one, and nameposition counts from
          // 1, hence the + 1 below.
          const size_t at =
              static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), n, before) - sorted.begin());
          EXPECT_EQ(at + 1, t.nameposition(VQstring(n.c_str()))) << n;
        }
      }
    };
    VQnt t(0, 8, cased);
    // Every other name, in a scattered order.
    for (size_t i = 0, k = 0; k < names.size(); ++k, i = (i + 97) % names.size()) {
      // Thirteen by thirteen pieces in five patterns make 845 names. That shares no factor with
      // the step of 97, so i reaches every index once, and only the even ones are offered to the
      // table.
      if (i % 2 != 0) continue;
      int32_t code = addone(t, names[i].c_str());
      // With case ignored some names are duplicates: AA at index 70 is refused after aa at index
      // 0, and its negative status keeps it out of the model.
      if (code > 0) want.emplace_back(names[i], code);
    }
    check(t, "added");
    for (size_t i = 0; i < want.size(); i += 3) ASSERT_EQ(0, t.removecode(want[i].second));
    for (size_t i = 0, k = 0; i < want.size(); ++k) {
      // k counts the original places and i the present ones. After an erase the next element
      // slides into place i, so i stays: of four elements the first and last go, and the middle
      // two remain.
      if (k % 3 == 0)
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(i));
      else
        ++i;
    }
    check(t, "removed");
    // Renames an even-indexed name to the odd-indexed one after it, such as aZ at index 10 to
    // Tag0000aZ at 11. Names no longer held are skipped, and a refused rename leaves the model as
    // it was.
    for (size_t i = 1; i < names.size(); i += 10) {
      auto it = std::find_if(want.begin(), want.end(), [&](const auto& w) { return same(w.first, names[i - 1]); });
      if (it == want.end()) continue;
      VQstring n(names[i].c_str());
      if (t.renamecode(it->second, n) == 0) it->first = names[i];
    }
    check(t, "renamed");
    VQnt copy(t);
    check(copy, "copied");
    std::stringstream form;
    ASSERT_EQ(0, t.passivate(form));
    // The stream form carries no case flag, so the reading table must be built with the same one.
    VQnt back(0, 8, cased);
    ASSERT_EQ(0, back.activate(form));
    check(back, "streamed back");
  }
}

// A name's comparison stops at its first NUL, and a name without text is
// below every name: look-ups find what the comparison calls the same name.
TEST(VQnt, NamesCompareUpToTheirFirstNul) {
  for (bool cased : {false, true}) {
    VQnt t(0, 8, cased);
    VQstring tail("ab\0x", 4);
    VQstring hidden("\0q", 2);
    int32_t code = 0;
    ASSERT_EQ(0, t.addname(tail, code));
    // code still holds 1 from the add before, yet this name gets 2: addname() reports a code and
    // does not take it as a request.
    ASSERT_EQ(0, t.addname(hidden, code));
    VQstring ab("ab");
    EXPECT_EQ(-12003, t.addname(ab, code));
    struct Case {
      VQstring name;
      int32_t status;
      int32_t code;
    } cases[] = {
        {VQstring("ab"), 0, 1},  {VQstring("ab\0y", 4), 0, 1}, {VQstring(" "), 0, 2},  // trimmed to an empty text
        {VQstring(), -12001, 0}, {VQstring("a"), -12001, 0},
    };
    for (const Case& c : cases) {
      code = 0;
      EXPECT_EQ(c.status, t.codeof(c.name, code).code()) << cased << " " << c.name.length();
      EXPECT_EQ(c.code, code);
    }
    EXPECT_EQ(0, t.removename(VQstring(" ")));
    EXPECT_EQ(-12001, t.codeof(VQstring(" "), code).code());
    EXPECT_EQ(cased ? -12001 : 0, t.codeof(VQstring("AB"), code).code());
  }
}

// A stream may bring a name without text, which only a name without text
// compares equal to.
TEST(VQnt, AStreamedNameWithoutTextIsFoundByOneWithout) {
  for (bool cased : {false, true}) {
    VQnt t(0, 8, cased);
    // Two entries, extend size 5, next code 3; codes 1 and 2; index 0, 1; then a name of length 0
    // and the name a.
    std::istringstream is(
        std::string("\0\0\0\2\0\0\0\5\0\0\0\3"
                    "\0\0\0\1\0\0\0\2"
                    "\0\0\0\0\0\0\0\1"
                    "\0\1a",
                    31));
    ASSERT_EQ(0, t.activate(is));
    int32_t code = 0;
    EXPECT_EQ(0, t.codeof(VQstring(), code).code());
    EXPECT_EQ(1, code);
    EXPECT_EQ(1u, t.nameposition(VQstring()));
    EXPECT_EQ(-12001, t.codeof(VQstring(" "), code).code());  // an empty text
    EXPECT_EQ(0, t.removename(VQstring()));
    EXPECT_EQ(-12001, t.codeof(VQstring(), code).code());
    EXPECT_EQ(cased ? -12001 : 0, t.codeof(VQstring("A"), code).code());
  }
}

// A stream may give an index out of name order or names that compare
// equal; look-ups then give what the binary search over that index gives,
// until the table is emptied.
TEST(VQnt, LookupsInAStreamedIndexOutOfOrderAreTheSearchsAnswers) {
  // Entries b, a, A with the index b, a, A.
  std::string form(
      "\0\0\0\3\0\0\0\5\0\0\0\4"
      "\0\0\0\1\0\0\0\2\0\0\0\3"
      "\0\0\0\0\0\0\0\1\0\0\0\2"
      "\1b\1a\1A",
      42);
  VQnt t;
  std::istringstream is(form);
  ASSERT_EQ(0, t.activate(is));
  int32_t code = 0;
  // The search's first step is "a", above which it does not meet "b".
  EXPECT_EQ(-12001, t.codeof(VQstring("b"), code).code());
  // A equals a in this table, so the first step already matches entry 1 with code 2, and entry 2
  // with code 3 is not reached.
  EXPECT_EQ(0, t.codeof(VQstring("A"), code).code());
  EXPECT_EQ(2, code);
  // Removal by name depends on the same search, so it misses the entry too.
  EXPECT_EQ(-12001, t.removename(VQstring("b")));
  ASSERT_EQ(0, t.removeall());
  VQstring b("b");
  ASSERT_EQ(0, t.addname(b, code));
  EXPECT_EQ(0, t.codeof(VQstring("B"), code).code());
  // Emptying the table kept the next code 4 that came with the stream.
  EXPECT_EQ(4, code);
}

TEST(VQnt, RemoveKeepsCodesAndOrderOfTheRest) {
  VQnt t;
  addone(t, "b");
  addone(t, "c");
  addone(t, "a");
  // Removing entry 0 moves the later entries down by one, so the entry numbers in the index must
  // shift too, while c and a keep codes 2 and 3.
  ASSERT_EQ(0, t.removecode(1));
  EXPECT_EQ(2u, t.count());
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), inorder(t));
  EXPECT_EQ(0, t.entryat(1, true));  // c, now entry 0
  EXPECT_EQ(1, t.entryat(0, true));  // a, now entry 1
  int32_t code;
  EXPECT_EQ(0, t.codeof(VQstring("c"), code));
  EXPECT_EQ(2, code);
  EXPECT_EQ(0, t.codeof(VQstring("a"), code));
  EXPECT_EQ(3, code);
  EXPECT_EQ(-12002, t.removecode(1));
  EXPECT_EQ(-12001, t.removename(VQstring("b")));
  EXPECT_EQ(0, t.removename(VQstring("A")));
  EXPECT_EQ(0, t.removeall());
  EXPECT_EQ(0u, t.count());
  EXPECT_EQ(4, addone(t, "z"));
}

TEST(VQnt, RenameMovesOnlyTheIndexPosition) {
  VQnt t;
  addone(t, "b");
  addone(t, "c");
  addone(t, "d");
  VQstring last("zz");
  ASSERT_EQ(0, t.renamecode(1, last));
  EXPECT_EQ((std::vector<std::string>{"c", "d", "zz"}), inorder(t));
  VQstring first(" a ");
  ASSERT_EQ(0, t.renamename(VQstring("d"), first));
  EXPECT_EQ((std::vector<std::string>{"a", "c", "zz"}), inorder(t));
  VQstring same("C");
  // Its own entry must not count as the duplicate, otherwise changing the case of a name would
  // fail.
  EXPECT_EQ(0, t.renamecode(2, same));  // a case variant of its own name
  EXPECT_EQ((std::vector<std::string>{"a", "C", "zz"}), inorder(t));
  VQstring taken("zz");
  EXPECT_EQ(-12003, t.renamecode(2, taken));
  VQstring empty("");
  EXPECT_EQ(-12005, t.renamecode(2, empty));
  VQstring any("q");
  EXPECT_EQ(-12002, t.renamecode(9, any));
  EXPECT_EQ(-12001, t.renamename(VQstring("nope"), any));
  int32_t code;
  EXPECT_EQ(0, t.codeof(VQstring("zz"), code));
  EXPECT_EQ(1, code);
}

TEST(VQnt, FrozenTableRefusesChanges) {
  VQnt t;
  addone(t, "a");
  // freeze() tells whether the flag changed, so freezing twice answers false.
  EXPECT_TRUE(t.freeze(true));
  EXPECT_FALSE(t.freeze(true));
  EXPECT_EQ(-12000, addone(t, "b"));
  VQstring n("c");
  EXPECT_EQ(-12000, t.renamecode(1, n));
  EXPECT_EQ(-12000, t.removecode(1));
  EXPECT_EQ(-12000, t.removename(VQstring("a")));
  EXPECT_EQ(-12000, t.removeall());
  // Twelve zero bytes form the header of an empty table, which would wipe the entry if the frozen
  // flag were not honoured.
  std::istringstream is(std::string(12, '\0'));
  EXPECT_EQ(-12000, t.activate(is));
  EXPECT_TRUE(t.freeze(false));
  EXPECT_EQ(2, addone(t, "b"));
}

TEST(VQnt, SlotsGrowByExtendSizeUpToTheLimit) {
  EXPECT_EQ(-12010, VQnt().setslots(400000));
  VQnt t(0, 2);
  addone(t, "a");
  addone(t, "b");
  addone(t, "c");
  // The third name did not fit two slots, so one extend size was added: 2 + 2.
  EXPECT_EQ(4u, t.slots());
  // A request below the number of entries is raised to it, here 3.
  EXPECT_EQ(0, t.setslots(1));
  EXPECT_EQ(3u, t.slots());
  EXPECT_EQ(0, t.compact());
  EXPECT_EQ(4, addone(t, "d"));
  EXPECT_EQ(5u, t.slots());
  // A table that may not grow refuses the entry.
  VQnt fixed(2, 0);
  EXPECT_EQ(1, addone(fixed, "a"));
  EXPECT_EQ(2, addone(fixed, "b"));
  EXPECT_EQ(-12006, addone(fixed, "c"));
  EXPECT_EQ(2u, fixed.count());
  // Removing and adding again in such a table stays in range.
  ASSERT_EQ(0, fixed.removecode(1));
  // The freed slot is used again, and the code is 3 because the add refused above consumed none.
  EXPECT_EQ(3, addone(fixed, "c"));
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), inorder(fixed));
  // The constructor has no status to return, so a size over the limit shows only as zero slots.
  VQnt toobig(400000, 8);
  EXPECT_EQ(0u, toobig.slots());
}

TEST(VQnt, SearchMatchAndForeach) {
  VQnt t;
  addone(t, "Sunday");
  addone(t, "monday");
  addone(t, "Saturday");
  VQarray<VQstring> found;
  // Case is ignored here and the result follows the alphabetical index; the second search, with
  // both flags reversed, lists in entry order, so Sunday comes first.
  ASSERT_EQ(0, t.search("s*DAY", found, false, true));
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ("Saturday", str(found[0]));
  EXPECT_EQ("Sunday", str(found[1]));
  VQarray<VQstring> exact;
  ASSERT_EQ(0, t.search("S*day", exact, true, false));
  ASSERT_EQ(2u, exact.size());
  EXPECT_EQ("Sunday", str(exact[0]));
  EXPECT_TRUE(t.matchat("MON*", 1));
  EXPECT_FALSE(t.matchat("MON*", 0));
  EXPECT_FALSE(t.matchat("*", 3));
  struct Seen {
    std::string order;
  } seen;
  auto fn = [](const VQstring& name, int32_t code, void* user) -> int32_t {
    static_cast<Seen*>(user)->order += str(name).substr(0, 2);
    // A result of 0 does not stop the walk, and the total below is 2 because only Saturday and
    // Sunday give 1.
    return code == 2 ? 0 : 1;
  };
  EXPECT_EQ(2, t.foreach (fn, &seen, true));
  EXPECT_EQ("moSaSu", seen.order);
  // A negative result ends the walk and becomes the return value of foreach.
  auto stop = [](const VQstring&, int32_t code, void*) -> int32_t { return code == 2 ? -7 : 1; };
  EXPECT_EQ(-7, t.foreach (stop, nullptr, false));
}

TEST(VQnt, CopyTakesEntriesButNotTheFrozenFlag) {
  VQnt t(0, 4, true);
  addone(t, "b");
  addone(t, "a");
  t.freeze(true);
  VQnt copy(t);
  EXPECT_EQ(2u, copy.slots());
  EXPECT_EQ(3, addone(copy, "c"));
  EXPECT_EQ(4, addone(copy, "B"));  // case-sensitive like its source
  VQnt target;
  // Assignment works on a frozen target and leaves the target's own flag set, so the add below is
  // refused.
  target.freeze(true);
  target = t;
  EXPECT_EQ(2u, target.count());
  EXPECT_EQ(-12000, addone(target, "z"));
}

TEST(VQnt, StreamRoundTrip) {
  VQnt t(0, 5);
  addone(t, "b");
  addone(t, "a", 9);
  std::ostringstream os;
  ASSERT_EQ(0, t.passivate(os));
  // In order: 2 entries, extend size 5, next code 10; codes 1 and 9; index 1, 0, since a is entry
  // 1; then each name after its length byte.
  EXPECT_EQ(std::string("\0\0\0\2\0\0\0\5\0\0\0\x0a"
                        "\0\0\0\1\0\0\0\x09"
                        "\0\0\0\1\0\0\0\0"
                        "\1b\1a",
                        32),
            os.str());
  VQnt back;
  addone(back, "old");
  std::istringstream is(os.str());
  ASSERT_EQ(0, back.activate(is));
  EXPECT_EQ(2u, back.count());
  EXPECT_EQ(10u, back.nextcode());
  EXPECT_EQ(5, back.extendsize());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), inorder(back));
  EXPECT_EQ(10, addone(back, "c"));
}

TEST(VQnt, ActivateRefusesBadInputAndKeepsTheTable) {
  // A header for two entries with next code 10, followed by codes 1 and 9. The cases that append
  // to it get past this part and fail in the index or the names.
  std::string head2 = std::string("\0\0\0\2\0\0\0\5\0\0\0\x0a\0\0\0\1\0\0\0\x09", 20);
  // A count over the slot limit gives -12010 after only four bytes, so it is checked before the
  // rest is read; -15000 stands for data that ends early or contradicts itself.
  struct Case {
    std::string data;
    int32_t status;
  } cases[] = {
      {std::string("\0\0", 2), -15000},
      {std::string("\xff\xff\xff\xff", 4), -12010},
      {std::string("\0\x05\x6a\xd9", 4), -12010},  // 355,001
      {std::string("\0\0\0\2\0\0\0\5", 8), -15000},
      {head2 + std::string("\0\0\0\1\0\0\0\1", 8), -15000},  // not a permutation
      {head2 + std::string("\0\0\0\2\0\0\0\0", 8), -15000},  // index out of range
      {head2 + std::string("\xff\xff\xff\xff\0\0\0\0", 8), -15000},
      {head2 + std::string("\0\0\0\1\0\0\0\0\1b", 10), -15000},  // second name missing
      {head2 + std::string("\0\0\0\1\0\0\0\0\1b\x40", 11), -15000},
      // Codes that do not ascend, or one not below the next code, would
      // hide their entries from the look-ups by code.
      {std::string("\0\0\0\2\0\0\0\5\0\0\0\x0a\0\0\0\x09\0\0\0\1\0\0\0\1\0\0\0\0\1a\1b", 32), -15000},
      {std::string("\0\0\0\2\0\0\0\5\0\0\0\x09\0\0\0\1\0\0\0\x09\0\0\0\1\0\0\0\0\1a\1b", 32), -15000},
      {std::string("\0\0\0\1\0\0\0\5\0\0\x0a\0\0\1\0\0\0\0\0\0\1a", 22), -15000},
  };
  for (const Case& c : cases) {
    VQnt t;
    addone(t, "keep");
    std::istringstream is(c.data);
    // The table may change only once the whole stream has passed, so the old entry has to survive
    // even the cases that fail at the last name.
    EXPECT_EQ(c.status, t.activate(is)) << c.data.size();
    EXPECT_EQ(1u, t.count());
    EXPECT_EQ((std::vector<std::string>{"keep"}), inorder(t));
  }
}

TEST(VQnt, DumpListsEntriesAndIndex) {
  VQnt t(0, 8);
  addone(t, "b");
  addone(t, "a");
  std::ostringstream os;
  int depth = 0;
  t.dump(os, depth);
  // The text is compared whole, so a change in the dump's wording needs the same change here.
  // Adding b before a makes the entry list and the index list differ.
  EXPECT_EQ(
      "VQnt [$Workfile: vqnttmpl $ $Revision: 13 $]::\n"
      "  Table contains 2 entries, with 8 total slots allocated.\n"
      "  Extend size is 8 slots and the next iCode is 3.\n"
      "  1. b\n"
      "  2. a\n"
      "  Alphabetical index:\n"
      "  a\n"
      "  b\n"
      "  VQobject:\n"
      "End of Dump\n\n",
      os.str());
}

}  // namespace
