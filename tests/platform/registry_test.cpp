/*
 * Exercises a registry that is kept as directories and files below the machine root. The helpers
 * open keys, store text and list subkeys; the tests combine them with direct looks into the store,
 * where they check modes, remove write permission or damage a values file. The last two tests use
 * forked processes to show that competing writers lose nothing and that a killed one leaves a
 * whole value. Expected results are Win32 error codes, such as 2 for not found, 5 for access
 * denied, 234 for a buffer that is too small and 259 for the end of an enumeration.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/vqtest.h"

using namespace vqplat;

namespace {

regkey* hklm() { return regroot(regroots::localmachine); }

// Opens the key for writing and makes it if needed, including missing levels of a path. With
// regname::literal a backslash is part of the name and separates nothing. A failure is recorded
// but does not stop the test, and the caller must close the handle.
regkey* create(regkey* parent, const std::string& name, regname how = regname::path) {
  regkey* k = nullptr;
  EXPECT_EQ(regcreatekey(parent, name, true, &k, nullptr, how), 0) << name;
  return k;
}

std::string querytext(regkey* k, const char* name) {
  char buf[4096] = {};
  uint32_t size = sizeof buf;
  if (regqueryvalue(k, name, nullptr, buf, &size) != 0) return "<none>";
  return std::string(buf, size);
}

// The length counts the terminating zero, so it is stored with the text. A failed ASSERT leaves
// only this helper; the calling test goes on.
void settext(regkey* k, const char* name, const std::string& text) {
  ASSERT_EQ(regsetvalue(k, name, regsz, text.c_str(), static_cast<uint32_t>(text.size() + 1)), 0);
}

std::vector<std::string> subkeys(regkey* k) {
  std::vector<std::string> out;
  char name[2048];
  for (uint32_t i = 0;; ++i) {
    // Set anew for each index, because the call takes the capacity here and puts back the length
    // of the name without its terminator.
    uint32_t n = sizeof name;
    int32_t r = regenumkey(k, i, name, &n);
    if (r == 259) break;
    EXPECT_EQ(r, 0);
    // Any other error would repeat for later indexes perhaps without end, so the list stops here.
    if (r != 0) break;
    out.emplace_back(name, n);
  }
  return out;
}

// Every path below the machine root that is not inside the registry store.
std::vector<std::string> outsidestore() {
  std::vector<std::string> out;
  const std::string store = vqtest::rootpath("registry/");
  for (auto& e : std::filesystem::recursive_directory_iterator(vqtest::sysroot())) {
    const std::string p = e.path().string();
    // The iterator gives the store directory without a final slash, so one is added for that
    // comparison. The slash in the prefix makes a neighbour such as "registry2" count as outside.
    if (p + "/" != store && p.compare(0, store.size(), store) != 0) out.push_back(p);
  }
  return out;
}

}  // namespace

TEST(Registry, NamesFoldCaseKeepSpellingAndEnumerateSorted) {
  regkey* k = create(hklm(), "SOFTWARE\\Test");
  // Starts as true so that the check below proves the call has set it to false.
  bool created = true;
  regkey* again = nullptr;
  ASSERT_EQ(regcreatekey(hklm(), "software\\TEST", false, &again, &created), 0);
  EXPECT_FALSE(created);
  for (const char* n : {"beta", "Alpha", "gamma", "\xE9t\xE9", "Delta"}) regclosekey(create(k, n));
  // An existing name in other case opens the same key and keeps its spelling.
  regkey* b = create(k, "BETA");
  settext(b, "Value", "x");
  // The order is that of the folded names, as "beta" comes before "Delta", which plain byte order
  // would reverse. There are still five entries, so opening "BETA" added none.
  EXPECT_EQ(subkeys(again), (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma", "\xE9t\xE9"}));
  regkey* e = nullptr;
  EXPECT_EQ(regopenkey(k, "\xC9T\xC9", false, &e), 0);  // the ANSI folding of é
  regclosekey(e);

  // Values: exact types and lengths, names without case, the spelling kept.
  const uint32_t dw = 0x01020304;
  ASSERT_EQ(regsetvalue(b, "Number", regdword, &dw, 4), 0);
  // The length is passed explicitly because the data begins with a zero byte, which would end it
  // as a C string.
  ASSERT_EQ(regsetvalue(b, "blob", regbinary, "\0\1\2", 3), 0);
  // Replaces the text "x" stored as "Value" along with its type. The new length is 4, three
  // characters and the terminator, and the name keeps its first spelling.
  ASSERT_EQ(regsetvalue(b, "VALUE", regexpandsz, "%X%", 4), 0);
  uint32_t type = 0, size = 0;
  // A null buffer asks for type and length only, so the incoming size of 0 is no error.
  ASSERT_EQ(regqueryvalue(b, "BLOB", &type, nullptr, &size), 0);
  EXPECT_EQ(type, regbinary);
  EXPECT_EQ(size, 3u);
  char small[3];
  size = 2;
  // Two bytes are too few for four: the call fails, yet still reports the type and the length
  // needed, so a caller can retry with a larger buffer.
  EXPECT_EQ(regqueryvalue(b, "value", &type, small, &size), 234);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, regexpandsz);
  uint32_t got = 0;
  size = 4;
  ASSERT_EQ(regqueryvalue(b, "number", &type, &got, &size), 0);
  EXPECT_EQ(got, dw);
  EXPECT_EQ(regqueryvalue(b, "missing", nullptr, nullptr, &size), 2);
  std::vector<std::string> names;
  char name[64];
  for (uint32_t i = 0;; ++i) {
    uint32_t n = sizeof name;
    int32_t r = regenumvalue(b, i, name, &n, nullptr, nullptr, nullptr);
    if (r != 0) {
      EXPECT_EQ(r, 259);
      break;
    }
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"blob", "Number", "Value"}));
  uint32_t n = 3;
  EXPECT_EQ(regenumkey(k, 0, name, &n), 234);  // "Alpha" needs 6
  // The five subkeys have the indexes 0 to 4, so 5 is the end, however small the buffer is.
  EXPECT_EQ(regenumkey(k, 5, name, &n), 259);
  EXPECT_EQ(regopenkey(k, "nothere", false, &e), 2);
  regclosekey(b);
  regclosekey(k);
  regclosekey(again);
}

TEST(Registry, NoNameLeavesTheStoreOrMeetsAnother) {
  regkey* k = create(hklm(), "SOFTWARE\\Names");
  // These names would climb out of a directory, split into several levels, look like an escape for
  // another name or be too long for one host file name. The last three, k, v and l, resemble names
  // that the store uses for its own entries.
  const std::vector<std::string> names = {"..",
                                          ".",
                                          "../../../etc",
                                          "a/b",
                                          "a\\b",
                                          "/abs",
                                          "%41",
                                          "A",
                                          std::string(300, 'n'),
                                          std::string(1000, '\xFF'),
                                          "k",
                                          "v",
                                          "l"};
  for (const std::string& name : names) {
    regkey* s = create(k, name, regname::literal);
    ASSERT_NE(s, nullptr) << name;
    // Each key holds its own name as a value, so two names that landed on one key would show as an
    // overwritten text.
    settext(s, "name", name);
    regclosekey(s);
  }
  EXPECT_TRUE(outsidestore().empty());
  // Each literal name is its own key and reads back its own value; "%41"
  // is not "A", and "a\b" taken literally is not the path a -> b.
  for (const std::string& name : names) {
    regkey* s = nullptr;
    ASSERT_EQ(regopenkey(k, name, false, &s, regname::literal), 0) << name;
    EXPECT_EQ(querytext(s, "name"), name + '\0') << name.substr(0, 20);
    regclosekey(s);
  }
  EXPECT_EQ(subkeys(k).size(), names.size());
  regkey* s = nullptr;
  // Read as a path this is b below a. The lookup of a finds the key "A", but that has no subkey b,
  // and the literal key "a\b" must not be taken for it.
  EXPECT_EQ(regopenkey(k, "a\\b", false, &s), 2);
  EXPECT_EQ(regcreatekey(k, "", true, &s, nullptr, regname::literal), 161);
  // Two backslashes in a row leave an empty level between x and y, which is refused just like an
  // empty literal name.
  EXPECT_EQ(regcreatekey(k, "x\\\\y", true, &s), 161);
  EXPECT_EQ(regcreatekey(k, std::string(regmaxname + 1, 'x'), true, &s, nullptr, regname::literal), 161);
  regclosekey(k);
}

// The store is the machine root's, written by every account of its group:
// whatever the umask of the process that makes it, each directory is
// group-writable and set-group-ID and each file 0664, a values file that
// is replaced whole as well; no temporary name is left behind.
TEST(Registry, TheStoreIsTheGroupsWhateverTheUmask) {
  for (const mode_t mask : {0077, 0022}) {
    // Each round has to build the store from nothing, or the second umask would be tested on
    // directories made under the first.
    std::filesystem::remove_all(vqtest::rootpath("registry"));
    ::umask(mask);
    regkey* k = create(hklm(), "SOFTWARE\\Shared\\Key");
    settext(k, "value", "one");
    // A second write to the same value goes over an existing values file, so the mode is checked
    // after a replacement too.
    settext(k, "value", "two");
    regclosekey(k);
    regkey* u = create(regroot(regroots::currentuser), "SOFTWARE\\Shared");
    settext(u, "value", "three");
    regclosekey(u);
    size_t keys = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(vqtest::rootpath("registry"))) {
      struct stat st;
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      const std::string name = e.path().filename().string();
      if (S_ISDIR(st.st_mode)) {
        // The mask 07777 keeps the set-group-ID bit in the comparison; 0777 would hide its
        // absence.
        EXPECT_EQ(st.st_mode & 07777, shareddirectorypermissions) << e.path() << " umask " << mask;
        keys += name[0] == 'k' ? 1 : 0;
      } else {
        EXPECT_EQ(st.st_mode & 07777, sharedpermissions) << e.path() << " umask " << mask;
        EXPECT_TRUE(name == "v" || name == "l") << e.path();
      }
    }
    // SOFTWARE, Shared and Key below the local machine plus SOFTWARE and Shared below the current
    // user make 5. The count proves that the walk met the directories it was meant to check.
    EXPECT_EQ(keys, 5u) << "umask " << mask;
    ASSERT_EQ(regopenkey(hklm(), "SOFTWARE\\Shared\\Key", false, &k), 0);
    EXPECT_EQ(querytext(k, "value"), std::string("two", 4));
    regclosekey(k);
  }
  ::umask(0022);
}

TEST(Registry, ReadOnlyKeyRefusesWritesAndStillReads) {
  regkey* k = create(hklm(), "SOFTWARE\\RO");
  settext(k, "kept", "old");
  regkey* w = create(k, "child");
  regclosekey(w);
  std::string dir;
  // A key's directory is named by the letter k and the folded name, so RO is found as kRO.
  for (auto& e : std::filesystem::recursive_directory_iterator(vqtest::rootpath("registry/HKLM")))
    if (e.is_directory() && e.path().filename() == "kRO") dir = e.path().string();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  // This handle was opened for writing before the directory lost its write permission, so the
  // refusal has to come from the write itself and not from the open.
  EXPECT_EQ(regsetvalue(k, "kept", regsz, "new", 4), 5);
  regkey* o = nullptr;
  EXPECT_EQ(regopenkey(hklm(), "SOFTWARE\\RO", true, &o), 5);
  EXPECT_EQ(regcreatekey(k, "other", true, &o), 5);
  EXPECT_EQ(regdeletekey(k, "child"), 5);
  ASSERT_EQ(regopenkey(hklm(), "SOFTWARE\\RO", false, &o), 0);
  EXPECT_EQ(querytext(o, "kept"), std::string("old", 4));
  EXPECT_EQ(regsetvalue(o, "kept", regsz, "new", 4), 5);  // opened for reading
  EXPECT_EQ(subkeys(o), std::vector<std::string>{"child"});
  ::chmod(dir.c_str(), 0755);
  regclosekey(o);
  regclosekey(k);
}

TEST(Registry, CorruptValueFileIsAnErrorNotACrash) {
  regkey* k = create(hklm(), "SOFTWARE\\Corrupt\\Bad");
  settext(k, "a", "text");
  std::string vfile;
  for (auto& e : std::filesystem::recursive_directory_iterator(vqtest::rootpath("registry/HKLM")))
    if (e.path().filename() == "v" && e.path().parent_path().filename() == "kBAD") vfile = e.path().string();
  ASSERT_FALSE(vfile.empty());
  const std::string good = vqtest::readfile(vfile);
  // In turn an empty file, foreign text, one byte too few, one too many, and a start of 12 good
  // bytes followed by four wrong ones.
  const std::vector<std::string> bad = {"", "garbage", good.substr(0, good.size() - 1), good + "x",
                                        good.substr(0, 12) + std::string("\xFF\xFF\xFF\x7F", 4)};
  for (const std::string& contents : bad) {
    ASSERT_TRUE(vqtest::writefile(vfile, contents));
    uint32_t size = 0;
    EXPECT_EQ(regqueryvalue(k, "a", nullptr, nullptr, &size), 1009);
    // Adding a value to a file that cannot be read would mean dropping what it held, so the write
    // is refused with the same error as the read.
    EXPECT_EQ(regsetvalue(k, "b", regsz, "", 1), 1009);  // nothing else of the key is lost
  }
  // The key still enumerates, under the name its directory tells.
  regkey* sw = nullptr;
  ASSERT_EQ(regopenkey(hklm(), "SOFTWARE\\Corrupt", false, &sw), 0);
  // The spelling "Bad" is not available from the damaged file, so the folded name of the directory
  // is reported instead.
  EXPECT_EQ(subkeys(sw), std::vector<std::string>{"BAD"});
  regclosekey(sw);
  regclosekey(k);
}

TEST(Registry, DeletedKeysAndKeysWithSubkeys) {
  regkey* k = create(hklm(), "SOFTWARE\\Del");
  regkey* a = create(k, "a");
  regclosekey(create(a, "inner"));
  EXPECT_EQ(regdeletekey(k, "a"), 5);
  EXPECT_EQ(regdeletekey(a, "inner"), 0);
  EXPECT_EQ(regdeletekey(k, "A"), 0);
  // The handle outlives its key: reads and writes through it give 1018, the code for a deleted
  // key, while a delete by name from the parent finds nothing and gives 2.
  EXPECT_EQ(regsetvalue(a, "x", regsz, "", 1), 1018);
  uint32_t size = 0;
  EXPECT_EQ(regqueryvalue(a, "x", nullptr, nullptr, &size), 1018);
  EXPECT_EQ(regdeletekey(k, "a"), 2);
  EXPECT_TRUE(subkeys(k).empty());
  regkey* r = nullptr;
  ASSERT_EQ(regopenkey(hklm(), "SOFTWARE\\Del", false, &r), 0);
  // There is no subkey x, yet the answer is 5 and not 2, so the access of the handle is checked
  // before the name.
  EXPECT_EQ(regdeletekey(r, "x"), 5);  // opened for reading
  regclosekey(r);
  regclosekey(a);
  regclosekey(k);
}

// Two processes write values of one key (and subkeys of one parent) at once:
// every value and every subkey of both arrives.
TEST(Registry, ConcurrentWritersLoseNothing) {
  regclosekey(create(hklm(), "SOFTWARE\\Both"));
  constexpr int kEach = 150;
  pid_t pids[2];
  for (int w = 0; w < 2; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      regkey* k = nullptr;
      if (regopenkey(hklm(), "SOFTWARE\\Both", true, &k) != 0) _exit(1);
      for (int i = 0; i < kEach; ++i) {
        // The first process writes a0 to a149 and the second b0 to b149. No name is shared, so a
        // lost update shows as a missing entry.
        const std::string name = std::string(1, static_cast<char>('a' + w)) + std::to_string(i);
        if (regsetvalue(k, name.c_str(), regsz, name.c_str(), static_cast<uint32_t>(name.size() + 1)) != 0) _exit(2);
        regkey* s = nullptr;
        if (regcreatekey(k, name, false, &s) != 0) _exit(3);
        regclosekey(s);
      }
      _exit(0);
    }
  }
  for (pid_t p : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  regkey* k = nullptr;
  ASSERT_EQ(regopenkey(hklm(), "SOFTWARE\\Both", false, &k), 0);
  int values = 0;
  // With every output null the call only tells whether the index exists, which is enough to count.
  for (uint32_t i = 0; regenumvalue(k, i, nullptr, nullptr, nullptr, nullptr, nullptr) == 0; ++i) ++values;
  EXPECT_EQ(values, 2 * kEach);
  EXPECT_EQ(subkeys(k).size(), 2u * kEach);
  EXPECT_EQ(querytext(k, "b77"), std::string("b77", 4));
  regclosekey(k);
}

// A writer killed at any moment, or one whose write comes up short, leaves
// the old or the new value, whole.
TEST(Registry, KilledOrFailedWriterLeavesAWholeValue) {
  regkey* k = create(hklm(), "SOFTWARE\\Kill");
  constexpr uint32_t kLen = 200000;
  // The value is long, so that a kill can fall in the middle of a write, and consists of one
  // repeated letter, so that a mix of two versions is easy to see.
  const std::string first(kLen, 'a');
  ASSERT_EQ(regsetvalue(k, "big", regbinary, first.data(), kLen), 0);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string v(kLen, 'b');
    for (unsigned i = 0;; ++i) {
      // The letters run from b to u and then start again, never reaching the a of the first value.
      v.assign(kLen, static_cast<char>('b' + i % 20));
      if (regsetvalue(k, "big", regbinary, v.data(), kLen) != 0) _exit(1);
      // Sent after the third complete write, so by the time the parent kills the child the first
      // value is certainly replaced.
      if (i == 2) (void)!write(ready[1], "r", 1);
    }
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(child, SIGKILL);
  // The child never ends by itself; waiting for it here makes sure that no write is still running
  // when the value is read.
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // The ten spare bytes let a value that is too long arrive and fail the length check.
  std::string got(kLen + 10, '\0');
  uint32_t size = static_cast<uint32_t>(got.size());
  ASSERT_EQ(regqueryvalue(k, "big", nullptr, got.data(), &size), 0);
  ASSERT_EQ(size, kLen);
  got.resize(size);
  EXPECT_EQ(got, std::string(kLen, got[0]));
  EXPECT_NE(got[0], 'a');

  // A short write (disk full) changes nothing and is reported.
  filefaults f;
  f.match = "/registry/";
  f.shortwrite = {0, false, ENOSPC};
  setfilefaults(f);
  EXPECT_EQ(regsetvalue(k, "big", regbinary, first.data(), kLen), 112);
  clearfilefaults();
  size = static_cast<uint32_t>(got.size());
  std::string after(kLen, '\0');
  size = kLen;
  ASSERT_EQ(regqueryvalue(k, "big", nullptr, after.data(), &size), 0);
  // The value left by the killed writer is still there, and nothing of the refused text of a's has
  // replaced it.
  EXPECT_EQ(after, got);
  regclosekey(k);
}
