/*
 * Checks how Windows-style path strings map onto files and directories of the host. The first test
 * covers the environment variables that choose the machine root, the next the conversion done by
 * hostpath, and the later ones resolvepath, which also matches components against the entries on
 * disk. The last test creates files and directories through mixed spellings and opens them again,
 * so it shows the same caseless lookup from the side of vqfile and makedirectories.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/sysroot.h"
#include "tests/support/vqtest.h"

using vqtest::rootpath;

TEST(PlatformSysroot, RootAndWindowsDirectoryFollowTheEnvironment) {
  EXPECT_EQ(vqplat::sysroot(), vqtest::sysroot());
  EXPECT_EQ(vqplat::windowsdir(), vqtest::sysroot() + "/windows");
  setenv("VQ_WINDIR", "/elsewhere/win/", 1);
  EXPECT_EQ(vqplat::windowsdir(), "/elsewhere/win");
  // The override has to go first, or windowsdir would still return it and the fallback below the
  // default root would not show.
  unsetenv("VQ_WINDIR");
  unsetenv("VQ_SYSROOT");
  EXPECT_EQ(vqplat::sysroot(), "/var/lib/vq");
  EXPECT_EQ(vqplat::windowsdir(), "/var/lib/vq/windows");
}

TEST(PlatformPaths, StoredFormsMapToHostPaths) {
  const std::string c = vqtest::sysroot() + "/drive_c";
  // A drive letter picks drive_c or drive_d, and "c:dat" counts from the root of that drive. A
  // leading backslash means drive C, but a leading slash is already a host path. Relative names
  // stay relative and only get their separators changed.
  struct Case {
    const char* stored;
    std::string host;
  } cases[] = {
      {"C:\\VQPC\\dat", c + "/VQPC/dat"},
      {"c:/VQPC/dat/", c + "/VQPC/dat/"},
      {"D:\\x", vqtest::sysroot() + "/drive_d/x"},
      {"c:dat\\x", c + "/dat/x"},
      {"C:", c + "/"},
      {"\\dat\\vqpc.log", c + "/dat/vqpc.log"},
      {"/tmp//a\\\\b", "/tmp/a/b"},
      {"dat\\vqlogin.ini", "dat/vqlogin.ini"},
      {".\\vqlogin.ini", "./vqlogin.ini"},
      {"", ""},
  };
  for (const Case& k : cases) EXPECT_EQ(vqplat::hostpath(k.stored), k.host) << k.stored;
}

TEST(PlatformPaths, ResolvesEachComponentWithoutCase) {
  ASSERT_TRUE(vqtest::writefile(rootpath("drive_c/VQPC/dat/vqclient.ini"), "x"));
  const std::string c = vqtest::sysroot() + "/drive_c";
  // Exact spelling, other spellings, mixed separators.
  EXPECT_EQ(vqplat::resolvepath("C:\\VQPC\\dat\\vqclient.ini"), c + "/VQPC/dat/vqclient.ini");
  EXPECT_EQ(vqplat::resolvepath("c:\\vqpc\\DAT\\VQCLIENT.INI"), c + "/VQPC/dat/vqclient.ini");
  EXPECT_EQ(vqplat::resolvepath("C:/Vqpc\\Dat/VqClient.Ini"), c + "/VQPC/dat/vqclient.ini");
  // A missing file keeps its spelling below the directories that exist.
  EXPECT_EQ(vqplat::resolvepath("C:\\vqpc\\DAT\\APIBUF.DAT"), c + "/VQPC/dat/APIBUF.DAT");
  // Only the first directory exists, as VQPC; from New on nothing matches, so the rest is kept as
  // given.
  EXPECT_EQ(vqplat::resolvepath("C:\\vqpc\\New\\Dir\\F.txt"), c + "/VQPC/New/Dir/F.txt");
}

TEST(PlatformPaths, ExactSpellingWinsAndSeveralMatchesPickTheFirst) {
  // Needs a case-sensitive file system, where these three names are three files.
  ASSERT_TRUE(vqtest::writefile(rootpath("d/abc"), "lower"));
  ASSERT_TRUE(vqtest::writefile(rootpath("d/ABC"), "upper"));
  ASSERT_TRUE(vqtest::writefile(rootpath("d/Abc"), "mixed"));
  const std::string d = rootpath("d/");
  EXPECT_EQ(vqplat::resolvepath(d + "abc"), d + "abc");
  EXPECT_EQ(vqplat::resolvepath(d + "Abc"), d + "Abc");
  EXPECT_EQ(vqplat::resolvepath(d + "aBC"), d + "ABC");  // "ABC" < "Abc" < "abc"
}

TEST(PlatformPaths, CreatingUsesTheGivenSpellingAndFindsItAgain) {
  ASSERT_EQ(vqplat::makedirectories("C:\\VQPC\\DAT"), 0);
  vqplat::vqfile f;
  ASSERT_EQ(f.open("c:\\vqpc\\dat\\ApiBuf.Dat", vqplat::fileopen::createnew), 0);
  ASSERT_EQ(f.write("abc", 3), 0);
  ASSERT_EQ(f.close(), 0);
  // The directory keeps the spelling DAT it was made with, while the new file takes ApiBuf.Dat
  // from the open call.
  EXPECT_EQ(vqtest::readfile(rootpath("drive_c/VQPC/DAT/ApiBuf.Dat")), "abc");
  // Another spelling opens the same file; createnew refuses it in any case.
  EXPECT_EQ(f.open("C:\\VQPC\\dat\\APIBUF.DAT", vqplat::fileopen::createnew), EEXIST);
  ASSERT_EQ(f.open("C:\\VQPC\\dat\\APIBUF.DAT", vqplat::fileopen::read), 0);
  char b[4] = {};
  EXPECT_EQ(f.read(b, 3), 3);
  EXPECT_STREQ(b, "abc");
  // makedirectories reuses an existing directory of another spelling.
  ASSERT_EQ(vqplat::makedirectories("c:\\vqpc\\dat\\sub"), 0);
  EXPECT_TRUE(vqplat::pathexists(rootpath("drive_c/VQPC/DAT/sub")));
}
