/*
 * Exercises the file layer and its fault injection on real files below the test root. Calls such
 * as open() and write() return 0 or an errno value, and the tests then read the content back
 * through a separate helper to see what really landed. The PlatformFileFaults tests install a set
 * of faults with setfilefaults(), which makes chosen calls fail by their count. That set stays in
 * force across files and objects until it is replaced or clearfilefaults() is called, so a test
 * has to clear it before it ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/vqtest.h"

using vqplat::fileopen;
using vqplat::vqfile;
using vqtest::rootpath;

TEST(PlatformFile, ModesCreateOpenTruncateAndAppend) {
  const std::string p = rootpath("f.bin");
  vqfile f;
  EXPECT_EQ(f.open(p, fileopen::read), ENOENT);
  EXPECT_EQ(f.open(p, fileopen::update), ENOENT);
  ASSERT_EQ(f.open(p, fileopen::createnew), 0);
  ASSERT_EQ(f.write("hello world", 11), 0);
  EXPECT_EQ(f.size(), 11);
  // The same object is opened again without a close() between; update keeps the content and starts
  // at position 0.
  ASSERT_EQ(f.open(p, fileopen::update), 0);
  // Replaces the "w" at offset 6 and, unlike write(), does not move the file position, as the
  // tell() after it shows.
  ASSERT_EQ(f.writeat("W", 1, 6), 0);
  EXPECT_EQ(f.tell(), 0);
  char b[16] = {};
  // Asking for 16 bytes of an 11-byte file gives the count 11, not an error. The zeroed buffer
  // ends the string.
  EXPECT_EQ(f.readat(b, sizeof b, 0), 11);
  EXPECT_EQ(std::string(b), "hello World");
  ASSERT_EQ(f.open(p, fileopen::append), 0);
  ASSERT_EQ(f.write("!", 1), 0);
  EXPECT_EQ(vqtest::readfile(p), "hello World!");
  // openalways keeps an existing file's 12 bytes, where truncate below cuts it to 0.
  ASSERT_EQ(f.open(p, fileopen::openalways), 0);
  EXPECT_EQ(f.size(), 12);
  ASSERT_EQ(f.truncate(5), 0);
  EXPECT_EQ(vqtest::readfile(p), "hello");
  ASSERT_EQ(f.open(p, fileopen::truncate), 0);
  EXPECT_EQ(f.size(), 0);
  EXPECT_EQ(f.read(b, 4), 0);
}

// A shared file is made with exactly the bits asked for whatever the umask,
// and never lies under its name with other bits (nothing but it is left in
// its directory); an existing one is opened as the mode says and keeps its
// bits.
TEST(PlatformFile, SharedOpenMakesExactBitsAndKeepsThoseOfAnExistingFile) {
  ::umask(0077);
  struct Case {
    fileopen mode;
    int existing;            // the result on an existing file
    const char* afterwards;  // its content after "old" and a write of "new"
  } cases[] = {
      {fileopen::append, 0, "oldnew"},
      {fileopen::openalways, 0, "new"},
      {fileopen::truncate, 0, "new"},
      {fileopen::createnew, EEXIST, "old"},
  };
  const std::string dir = rootpath("shared");
  const std::string p = dir + "/vqpc.log";
  for (const Case& k : cases) {
    const int mode = static_cast<int>(k.mode);
    // Each mode starts with an empty directory, so the first open has to create the file and the
    // entry count below is exact.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    vqfile f;
    ASSERT_EQ(f.openshared(p, k.mode), 0) << mode;
    ASSERT_EQ(f.write("x", 1), 0) << mode;
    ASSERT_EQ(f.close(), 0);
    vqplat::fileinfo info;
    ASSERT_EQ(vqplat::statpath(p, info), 0);
    EXPECT_EQ(info.permissions, vqplat::sharedpermissions) << mode;
    EXPECT_EQ(vqtest::readfile(p), "x") << mode;
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      entries += e.path().filename() == "vqpc.log" ? 1 : 100;
    EXPECT_EQ(entries, 1u) << mode;

    ASSERT_TRUE(vqtest::writefile(p, "old"));
    // 0640 differs from the shared bits and from the 0666 asked for next, so a change by either
    // would show.
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    // openalways does not cut the file, but "new" written at position 0 covers the three bytes of
    // "old", so it ends up like truncate. Only append keeps "old", and createnew refuses the file.
    ASSERT_EQ(f.openshared(p, k.mode, 0666), k.existing) << mode;
    if (k.existing == 0) {
      ASSERT_EQ(f.write("new", 3), 0) << mode;
      ASSERT_EQ(f.close(), 0);
    }
    EXPECT_EQ(vqtest::readfile(p), k.afterwards) << mode;
    ASSERT_EQ(vqplat::statpath(p, info), 0);
    EXPECT_EQ(info.permissions, 0640u) << mode;
  }
  vqfile f;
  EXPECT_EQ(f.openshared(dir + "/absent", fileopen::read), ENOENT);
  EXPECT_EQ(f.openshared(dir + "/absent", fileopen::update), ENOENT);
  // append creates a missing file, but not a missing directory.
  EXPECT_EQ(f.openshared(rootpath("no such directory/file"), fileopen::append), ENOENT);
  EXPECT_FALSE(vqplat::pathexists(dir + "/absent"));
}

// A directory of the machine root is made with exactly the shared bits
// whatever the umask, and nothing but it is left beside it; an existing one
// keeps its bits.
TEST(PlatformFile, SharedDirectoriesHaveExactBitsAndExistingOnesKeepTheirs) {
  ::umask(0077);
  const std::string top = rootpath("top");
  ASSERT_TRUE(std::filesystem::create_directory(top));
  // This directory exists before the call, so it has to keep 0750 while the two levels made below
  // it get the shared bits.
  ASSERT_EQ(::chmod(top.c_str(), 0750), 0);
  ASSERT_EQ(vqplat::makeshareddirectories(top + "/a/b"), 0);
  ASSERT_EQ(vqplat::makeshareddirectories(top + "/a/b"), 0);  // existing: fine
  const struct {
    const char* path;
    uint32_t bits;
  } expected[] = {{"", 0750}, {"/a", vqplat::shareddirectorypermissions}, {"/a/b", vqplat::shareddirectorypermissions}};
  for (const auto& k : expected) {
    vqplat::fileinfo info;
    ASSERT_EQ(vqplat::statpath(top + k.path, info), 0) << k.path;
    EXPECT_TRUE(info.isdirectory) << k.path;
    EXPECT_EQ(info.permissions, k.bits) << k.path;
  }
  std::vector<std::string> entries;
  // Listed recursively, so a temporary directory left at either level would show up as an extra
  // entry.
  for (const auto& e : std::filesystem::recursive_directory_iterator(top)) entries.push_back(e.path().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{top + "/a", top + "/a/b"}));
  ASSERT_TRUE(vqtest::writefile(top + "/file", ""));
  // A plain file is refused both as the last part of the path and in the middle of it.
  EXPECT_EQ(vqplat::makeshareddirectories(top + "/file"), ENOTDIR);
  EXPECT_EQ(vqplat::makeshareddirectories(top + "/file/sub"), ENOTDIR);
}

// In a set-group-ID directory a shared file takes the directory's group, so
// that another account of that group can write it; so does a shared
// directory, which stays set-group-ID.
TEST(PlatformFile, SharedFileTakesTheGroupOfASetGroupIdDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the directory a group this process is not in";
  ::umask(0022);
  const std::string dir = rootpath("group");
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  const gid_t group = 54321;
  // An owner of -1 leaves the owner unchanged; only the group is set.
  ASSERT_EQ(::chown(dir.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
  vqfile f;
  ASSERT_EQ(f.openshared(dir + "/APIBUF.DAT", fileopen::createnew), 0);
  ASSERT_EQ(f.close(), 0);
  struct stat st;
  ASSERT_EQ(::stat((dir + "/APIBUF.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  // Two levels are made at once, so HKLM can have the group only if the level between passed it
  // on.
  ASSERT_EQ(vqplat::makeshareddirectories(dir + "/registry/HKLM"), 0);
  ASSERT_EQ(::stat((dir + "/registry/HKLM").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 02775u);
}

TEST(PlatformFile, RenameNoReplaceRefusesAnExistingTarget) {
  ASSERT_TRUE(vqtest::writefile(rootpath("a"), "A"));
  ASSERT_TRUE(vqtest::writefile(rootpath("b"), "B"));
  // The refusal leaves both files as they were. Further down renamefile() does replace b, which
  // then holds "A".
  EXPECT_EQ(vqplat::renamenoreplace(rootpath("a"), rootpath("b")), EEXIST);
  EXPECT_EQ(vqtest::readfile(rootpath("b")), "B");
  EXPECT_EQ(vqplat::renamenoreplace(rootpath("a"), rootpath("c")), 0);
  EXPECT_FALSE(vqplat::pathexists(rootpath("a")));
  EXPECT_EQ(vqtest::readfile(rootpath("c")), "A");
  EXPECT_EQ(vqplat::renamefile(rootpath("c"), rootpath("b")), 0);
  EXPECT_EQ(vqtest::readfile(rootpath("b")), "A");
  EXPECT_EQ(vqplat::removefile(rootpath("b")), 0);
  EXPECT_EQ(vqplat::removefile(rootpath("b")), ENOENT);
}

TEST(PlatformFile, LockIsExclusiveAcrossDescriptors) {
  const std::string p = rootpath("lock");
  vqfile a, b;
  ASSERT_EQ(a.open(p, fileopen::openalways), 0);
  ASSERT_EQ(b.open(p, fileopen::openalways), 0);
  ASSERT_EQ(a.lock(true, false), 0);
  // Two descriptors of one process conflict here, so the lock belongs to the open file and not to
  // the process. A shared request meets the exclusive lock and returns EWOULDBLOCK at once instead
  // of waiting.
  EXPECT_EQ(b.lock(false, false), EWOULDBLOCK);
  ASSERT_EQ(a.unlock(), 0);
  EXPECT_EQ(b.lock(false, false), 0);
  EXPECT_EQ(a.lock(false, false), 0);
  // Both now hold shared locks, so a cannot turn its own into an exclusive one while b keeps the
  // other.
  EXPECT_EQ(a.lock(true, false), EWOULDBLOCK);
}

// The injected faults: what lands, what is reported, what is counted.
TEST(PlatformFileFaults, FailShortAndFullWritesAreReportedWithWhatLanded) {
  using vqplat::filefaults;
  using vqtest::filefault;
  // Arms three kinds of fault from the first write on, but for files matching "other". None may
  // touch faults.bin, so all four writes succeed in the last case.
  filefaults both = filefault(&filefaults::write, {0, true}, "other");
  both.shortwrite = {0};
  both.fullat = 0;
  struct Case {
    const char* name;
    filefaults faults;
    // results of four writes of "abcd"
    int results[4];
    // Bytes of each write that reach the file. A short write lands half, 2 of 4. With the disk
    // full at 6 bytes the first write lands 4, the second 2 and the rest none.
    size_t landed[4];
  } cases[] = {
      {"fail second", filefault(&filefaults::write, {1}), {0, EIO, 0, 0}, {4, 0, 4, 4}},
      {"fail from second on", filefault(&filefaults::write, {1, true}), {0, EIO, EIO, EIO}, {4, 0, 0, 0}},
      {"short first", filefault(&filefaults::shortwrite, {0, false, ENOSPC}), {ENOSPC, 0, 0, 0}, {2, 4, 4, 4}},
      {"short from third on", filefault(&filefaults::shortwrite, {2, true, EIO}), {0, 0, EIO, EIO}, {4, 4, 2, 2}},
      {"full at 6", vqtest::diskfull(6), {0, ENOSPC, ENOSPC, ENOSPC}, {4, 2, 0, 0}},
      {"other file only", both, {0, 0, 0, 0}, {4, 4, 4, 4}},
  };
  for (const Case& k : cases) {
    const std::string p = rootpath("faults.bin");
    vqfile f;
    ASSERT_EQ(f.open(p, fileopen::truncate), 0);
    // Installed after the open, so that only the writes below meet the faults.
    vqplat::setfilefaults(k.faults);
    std::string expect;
    for (int i = 0; i < 4; ++i) {
      // A start value no write can give, so a write that fails without setting the count is
      // noticed.
      size_t done = 99;
      EXPECT_EQ(f.write("abcd", 4, &done), k.results[i]) << k.name << " write " << i;
      EXPECT_EQ(done, k.landed[i]) << k.name << " write " << i;
      // Builds what the file should hold: for "full at 6" that is "abcd" and "ab", so "abcdab".
      expect += std::string("abcd", k.landed[i]);
    }
    vqplat::clearfilefaults();
    EXPECT_EQ(vqtest::readfile(p), expect) << k.name;
    EXPECT_EQ(f.write("z", 1), 0) << k.name;
  }
}

TEST(PlatformFileFaults, WriteAtIsCountedLikeWrite) {
  vqfile f;
  ASSERT_EQ(f.open(rootpath("w"), fileopen::truncate), 0);
  ASSERT_EQ(f.write("0123456789", 10), 0);
  // Counting starts here, so the ten bytes already written do not use up the fault. The first
  // writeat() fails and leaves "01" in place; the second lands at offset 8.
  vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::write, {0}));
  EXPECT_EQ(f.writeat("xx", 2, 0), EIO);
  EXPECT_EQ(f.writeat("xx", 2, 8), 0);
  vqplat::clearfilefaults();
  EXPECT_EQ(vqtest::readfile(rootpath("w")), "01234567xx");
}

// An injected open, rename, truncate, sync or remove fails with its error
// and leaves the file as it was; calls of the other kinds and of other files
// are not counted.
TEST(PlatformFileFaults, FileCallsFailAndChangeNothing) {
  using vqplat::filefaults;
  using vqtest::filefault;
  const std::string p = rootpath("subject"), q = rootpath("moved");
  vqfile f;
  auto opentruncating = [&] { return f.open(p, fileopen::truncate); };
  auto opencreating = [&] { return f.open(q, fileopen::createnew); };
  auto opensharedcreating = [&] { return f.openshared(q, fileopen::append); };
  auto rename = [&] { return vqplat::renamefile(p, q); };
  auto renamenoreplace = [&] { return vqplat::renamenoreplace(p, q); };
  // Works through its own vqfile, so f stays closed for the isopen() check below.
  auto truncate = [&] {
    vqfile t;
    if (int e = t.open(p, fileopen::update)) return e;
    return t.truncate(1);
  };
  auto sync = [&] {
    vqfile t;
    if (int e = t.open(p, fileopen::update)) return e;
    if (int e = t.write("data", 4)) return e;  // the same bytes again
    return t.sync();
  };
  auto remove = [&] { return vqplat::removefile(p); };
  struct Case {
    const char* name;
    filefaults faults;
    std::function<int()> call;
    // The first number in a fault is how many calls pass before it strikes, and true makes it
    // strike from then on: {1} gives success, EIO, success, and {0, true} fails all three. Without
    // an error given it is EIO.
    int results[3];
  } cases[] = {
      {"open cutting", filefault(&filefaults::open, {0, false, EACCES}), opentruncating, {EACCES, 0, 0}},
      {"open creating, from the second on",
       filefault(&filefaults::open, {1, true, ENOSPC}),
       opencreating,
       {0, ENOSPC, ENOSPC}},
      {"shared open creating", filefault(&filefaults::open, {0, false, EACCES}), opensharedcreating, {EACCES, 0, 0}},
      {"rename", filefault(&filefaults::rename, {0, false, EXDEV}), rename, {EXDEV, 0, 0}},
      {"rename without replacing", filefault(&filefaults::rename, {1}), renamenoreplace, {0, EIO, 0}},
      {"truncate, opens not counted", filefault(&filefaults::truncate, {0, true}), truncate, {EIO, EIO, EIO}},
      {"sync, writes not counted", filefault(&filefaults::sync, {1}), sync, {0, EIO, 0}},
      {"remove", filefault(&filefaults::remove, {0, true, EACCES}), remove, {EACCES, EACCES, EACCES}},
      {"another file's open", filefault(&filefaults::open, {0, true, EACCES}, "other"), opentruncating, {0, 0, 0}},
  };
  // Restores the start state between calls: a successful rename takes p away, and a q left behind
  // would make the next createnew fail with EEXIST. In the remove case the removal of q may itself
  // meet the fault; its result is dropped, since q does not exist there.
  auto fresh = [&] {
    EXPECT_EQ(f.close(), 0);
    (void)vqplat::removefile(q);
    return vqtest::writefile(p, "data");
  };
  for (const Case& k : cases) {
    vqplat::setfilefaults(k.faults);
    for (int i = 0; i < 3; ++i) {
      // Runs with the faults in force, so it must not use up their counts: "open creating" expects
      // its own first call to pass and its second to fail.
      ASSERT_TRUE(fresh());
      EXPECT_EQ(k.call(), k.results[i]) << k.name << " call " << i;
      // A call that succeeds changes the files, so only a failed one is checked for having left
      // everything alone.
      if (k.results[i] == 0) continue;
      EXPECT_FALSE(f.isopen()) << k.name << " call " << i;
      EXPECT_EQ(vqtest::readfile(p), "data") << k.name << " call " << i;
      EXPECT_FALSE(vqplat::pathexists(q)) << k.name << " call " << i;
    }
    vqplat::clearfilefaults();
    ASSERT_TRUE(fresh());
    // Shows that even a fault that strikes on every call ends with the clearing.
    EXPECT_EQ(k.call(), 0) << k.name << " once cleared";
  }
}

// An injected freespace cannot tell the space (-1); a path that does not
// match is not counted.
TEST(PlatformFileFaults, FreeSpaceFailsWithMinusOne) {
  const std::string dir = rootpath("");
  vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::freespace, {1}, "nowhere"));
  EXPECT_GE(vqplat::freespace(dir), 0);
  // A new set replaces the old one and counts from zero: the first call passes, the second gives
  // -1 and the third passes again.
  vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::freespace, {1}));
  EXPECT_GE(vqplat::freespace(dir), 0);
  EXPECT_EQ(vqplat::freespace(dir), -1);
  EXPECT_GE(vqplat::freespace(dir), 0);
  vqplat::clearfilefaults();
}

// A disk almost full reports at most the free bytes given, for any path,
// and still lets writes land.
TEST(PlatformFileFaults, FreeBytesCapTheFreeSpace) {
  const std::string dir = rootpath("");
  const int64_t real = vqplat::freespace(dir);
  // The real space has to exceed 100, or the cap would not show.
  ASSERT_GT(real, 100);
  vqplat::filefaults f;
  // The name matches no path used here, yet the cap applies: freebytes does not heed match.
  f.match = "nowhere";
  f.freebytes = 100;
  vqplat::setfilefaults(f);
  EXPECT_EQ(vqplat::freespace(dir), 100);
  vqplat::vqfile file;
  ASSERT_EQ(file.open(rootpath("big"), vqplat::fileopen::truncate), 0);
  // Ten times the free space reported, and it still lands, because freebytes changes only the
  // report; fullat is what stops writes.
  const std::string bytes(1000, 'x');
  EXPECT_EQ(file.write(bytes.data(), bytes.size()), 0);
  vqplat::clearfilefaults();
  EXPECT_GT(vqplat::freespace(dir), 100);
}
