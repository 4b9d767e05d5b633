/*
 * Exercises reading and writing of ini files in the Windows manner, from lookup rules and buffer
 * cuts to edits in place, failed writes and competing processes. The reading tests share one
 * sample text and go mostly through a small helper that also checks the returned length. The
 * writing tests start from short files of their own and compare the whole result byte by byte, so
 * that a lost comment, a moved line or a changed line end shows up. Later tests mix reads and
 * writes of one file, where a value remembered from an earlier read would give the wrong answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/profile.h"
#include "tests/support/vqtest.h"

using vqplat::getprivateprofileint;
using vqplat::getprivateprofilestring;
using vqplat::writeprivateprofilestring;
using vqtest::readfile;
using vqtest::rootpath;
using vqtest::writefile;

namespace {

// Reads one string and checks on the way that the returned count is the text length without the
// terminator. size may be lowered to test cutting, but must stay between 1 and 256: more would
// overrun buf, and with 0 nothing is written to it, so there would be no text to return.
std::string get(const char* section, const char* key, const char* def, const std::string& file, uint32_t size = 256) {
  char buf[256];
  uint32_t n = getprivateprofilestring(section, key, def, buf, size, file.c_str());
  EXPECT_EQ(n, std::string(buf).size());
  return buf;
}

// The section VQPC appears twice in different case, and the first one must win. The blank after
// C:\VQPC, the unpaired quote and the numbers beyond 32 bits are there for single cases in the
// tests below.
const char* const sample =
    "; leading comment\r\n"
    "[VQPC]\r\n"
    "VQHOME = C:\\VQPC \r\n"
    "quoted=\"  padded  \"\r\n"
    "single=' x '\r\n"
    "half=\"open\r\n"
    "empty=\r\n"
    "; comment inside\r\n"
    "\r\n"
    "[Numbers]\r\n"
    "n1=42\r\n"
    "n2=  -17abc\r\n"
    "n3=abc\r\n"
    "n4=+8\r\n"
    "n5=99999999999\r\n"
    "n6=-99999999999\r\n"
    "n7=\"12\"\r\n"
    "[vqpc]\r\n"
    "VQHOME=second section of the name is not read\r\n";

}  // namespace

TEST(PlatformProfile, ReadsWithoutCaseTrimmedWithDefaults) {
  const std::string f = rootpath("a.ini");
  ASSERT_TRUE(writefile(f, sample));
  // Only a matching pair of quotes is taken off, so "half" keeps its quote, and blanks inside a
  // pair survive the trimming. A key that is present but empty yields "" and not the default. A
  // null default counts as "", while a null section or key gives the default back.
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expect;
  } cases[] = {
      {"VQPC", "VQHOME", "x", "C:\\VQPC"},
      {"vqpc", "vqhome", "x", "C:\\VQPC"},
      {"VqPc", "Quoted", "x", "  padded  "},
      {"VQPC", "single", "x", " x "},
      {"VQPC", "half", "x", "\"open"},
      {"VQPC", "empty", "x", ""},
      {"VQPC", "missing", "UNKNOWN", "UNKNOWN"},
      {"VQPC", "missing", " ", " "},
      {"VQPC", "missing", nullptr, ""},
      {"nosuch", "VQHOME", "dflt", "dflt"},
      {"VQPC", "; comment inside", "dflt", "dflt"},
      {nullptr, "VQHOME", "dflt", "dflt"},
      {"VQPC", nullptr, "dflt", "dflt"},
  };
  // The message replaces null pointers by a text because they must not be streamed as C strings.
  for (const Case& k : cases)
    EXPECT_EQ(get(k.section, k.key, k.def, f), k.expect)
        << (k.section ? k.section : "(null)") << "/" << (k.key ? k.key : "(null)");
  EXPECT_EQ(get("VQPC", "VQHOME", "dflt", rootpath("missing.ini")), "dflt");
}

TEST(PlatformProfile, CutsToSizeMinusOne) {
  const std::string f = rootpath("a.ini");
  ASSERT_TRUE(writefile(f, sample));
  EXPECT_EQ(get("VQPC", "VQHOME", "", f, 4), "C:\\");
  EXPECT_EQ(get("VQPC", "VQHOME", "", f, 1), "");
  EXPECT_EQ(get("VQPC", "nokey", "defaultvalue", f, 8), "default");
  // Filled without a terminator, so that an untouched first byte proves that size 0 writes nothing
  // at all, not even an empty string.
  char buf[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(getprivateprofilestring("VQPC", "VQHOME", "", buf, 0, f.c_str()), 0u);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(getprivateprofilestring("VQPC", "VQHOME", "", nullptr, 10, f.c_str()), 0u);
}

TEST(PlatformProfile, IntegerReads) {
  const std::string f = rootpath("a.ini");
  ASSERT_TRUE(writefile(f, sample));
  // Digits are read up to the first other character, so "-17abc" gives -17 and "abc" gives 0, not
  // the default -5. Values outside the 32-bit range stop at its limits, and the quotes around 12
  // are removed before it is converted.
  struct Case {
    const char* key;
    int32_t expect;
  } cases[] = {{"n1", 42},        {"n2", -17}, {"n3", 0},  {"n4", 8},     {"n5", INT32_MAX},
               {"n6", INT32_MIN}, {"n7", 12},  {"N1", 42}, {"absent", -5}};
  for (const Case& k : cases) EXPECT_EQ(getprivateprofileint("numbers", k.key, -5, f.c_str()), k.expect) << k.key;
  // The key exists with an empty value, which counts as 0; the default 7 is only for a missing key
  // or section.
  EXPECT_EQ(getprivateprofileint("VQPC", "empty", 7, f.c_str()), 0);
  EXPECT_EQ(getprivateprofileint("nosuch", "n1", 7, f.c_str()), 7);
}

TEST(PlatformProfile, BareNameMeansTheWindowsDirectory) {
  ASSERT_TRUE(writefile(rootpath("windows/vqpc.ini"), "[VQPC]\nVQHOME=/home/vq\n"));
  EXPECT_EQ(get("VQPC", "VQHOME", "UNKNOWN", "VQPC.INI"), "/home/vq");
  // No such file exists yet, so it gets the spelling of the call, and its lines end in CR LF
  // because there are no earlier line ends to follow.
  ASSERT_TRUE(writeprivateprofilestring("intl", "sLanguage", "enu", "WIN.INI"));
  EXPECT_EQ(readfile(rootpath("windows/WIN.INI")), "[intl]\r\nsLanguage=enu\r\n");
}

TEST(PlatformProfile, WritesKeepOrderCommentsAndLineEnds) {
  const std::string f = rootpath("w.ini");
  // Uses bare LF and leaves the last line open, so the writer must follow the line ends it finds
  // and close "x=y" before it can append.
  ASSERT_TRUE(writefile(f,
                        "; top\n"
                        "[A]\n"
                        "one = 1\n"
                        "; between\n"
                        "two=2\n"
                        "\n"
                        "; about B\n"
                        "[B]\n"
                        "x=y"));
  ASSERT_TRUE(writeprivateprofilestring("a", "ONE", "uno", f.c_str()));  // in place, spelling kept
  // The new line goes before the blank line and the comment that lead up to [B], not directly in
  // front of that header.
  ASSERT_TRUE(writeprivateprofilestring("A", "three", "3", f.c_str()));  // after the last key of A
  ASSERT_TRUE(writeprivateprofilestring("b", "z", "w", f.c_str()));      // last line had no end
  ASSERT_TRUE(writeprivateprofilestring("C", "k", "v", f.c_str()));      // new section at the end
  EXPECT_EQ(readfile(f),
            "; top\n"
            "[A]\n"
            "one=uno\n"
            "; between\n"
            "two=2\n"
            "three=3\n"
            "\n"
            "; about B\n"
            "[B]\n"
            "x=y\n"
            "z=w\n"
            "[C]\n"
            "k=v\n");
  EXPECT_EQ(get("A", "three", "", f), "3");

  ASSERT_TRUE(writeprivateprofilestring("A", "two", nullptr, f.c_str()));    // delete a key
  // Removes the header and the keys x and z below it. The comment "; about B" stands above the
  // header, so it belongs to section A and stays.
  ASSERT_TRUE(writeprivateprofilestring("B", nullptr, nullptr, f.c_str()));  // delete a section
  ASSERT_TRUE(writeprivateprofilestring("B", "gone", nullptr, f.c_str()));   // nothing to delete
  EXPECT_EQ(readfile(f),
            "; top\n"
            "[A]\n"
            "one=uno\n"
            "; between\n"
            "three=3\n"
            "\n"
            "; about B\n"
            "[C]\n"
            "k=v\n");
  EXPECT_EQ(get("B", "x", "none", f), "none");
}

TEST(PlatformProfile, RefusesLineBreaksAndDeletesCreateNothing) {
  const std::string f = rootpath("r.ini");
  // Deleting from a file that does not exist succeeds, since the wanted state is already there,
  // and must not leave an empty file.
  EXPECT_TRUE(writeprivateprofilestring("S", "k", nullptr, f.c_str()));
  EXPECT_TRUE(writeprivateprofilestring("S", nullptr, nullptr, f.c_str()));
  EXPECT_FALSE(vqplat::pathexists(f));
  ASSERT_TRUE(writeprivateprofilestring("S", "k", "v", f.c_str()));
  const std::string before = readfile(f);
  // Written as it is, this value would add a section [X] with a key y to the file, so the whole
  // call is refused.
  EXPECT_FALSE(writeprivateprofilestring("S", "k", "v\r\n[X]\r\ny=z", f.c_str()));
  EXPECT_FALSE(writeprivateprofilestring("S", "k\n", "v", f.c_str()));
  EXPECT_FALSE(writeprivateprofilestring("S\r", "k", "v", f.c_str()));
  EXPECT_FALSE(writeprivateprofilestring(nullptr, "k", "v", f.c_str()));
  EXPECT_EQ(readfile(f), before);
}

// An ini file that a write makes is the machine root's, writable by its
// group whatever the umask; a rewrite keeps the bits a file has.
TEST(PlatformProfile, AFileTheWriterMakesIsGroupWritable) {
  ::umask(0077);
  const std::string f = rootpath("new.ini");
  ASSERT_TRUE(writeprivateprofilestring("S", "k", "v", f.c_str()));
  vqplat::fileinfo info;
  ASSERT_EQ(vqplat::statpath(f, info), 0);
  // Under umask 0077 a plain create would lose the group bits, so equality shows that the mode
  // does not depend on the umask.
  EXPECT_EQ(info.permissions, vqplat::sharedpermissions);
  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  ASSERT_TRUE(writeprivateprofilestring("S", "k", "w", f.c_str()));
  ASSERT_EQ(vqplat::statpath(f, info), 0);
  EXPECT_EQ(info.permissions, 0640u);
  EXPECT_EQ(get("S", "k", "", f), "w");
}

TEST(PlatformProfile, ReadsSeeChangesMadeBehindTheirBack) {
  const std::string f = rootpath("c.ini");
  // The read that follows gives any remembered copy a chance to form. Both this text and the next
  // are 8 bytes long, so a check of the size alone would miss the change.
  ASSERT_TRUE(writefile(f, "[S]\nk=1\n"));
  EXPECT_EQ(get("S", "k", "", f), "1");
  // Same size, rewritten in place: the identity or time changes.
  ASSERT_TRUE(writefile(f, "[S]\nk=2\n"));
  EXPECT_EQ(get("S", "k", "", f), "2");
  ASSERT_TRUE(writefile(f, "[S]\nk=333\n"));
  EXPECT_EQ(get("S", "k", "", f), "333");
  ASSERT_EQ(vqplat::removefile(f), 0);
  EXPECT_EQ(get("S", "k", "gone", f), "gone");
}

TEST(PlatformProfile, FailedWriteLeavesTheFileAsItWas) {
  const std::string f = rootpath("fail.ini");
  ASSERT_TRUE(writefile(f, "[S]\nk=1\n"));
  EXPECT_EQ(get("S", "k", "", f), "1");
  // The faults hit different steps of a save: the write itself, the sync and the final rename.
  // After each of them the old text must still be complete.
  for (vqplat::filefaults faults :
       {vqtest::filefault(&vqplat::filefaults::write, {0, true}),
        vqtest::filefault(&vqplat::filefaults::shortwrite, {0, false, ENOSPC}), vqtest::diskfull(3),
        vqtest::filefault(&vqplat::filefaults::sync, {0}), vqtest::filefault(&vqplat::filefaults::rename, {0})}) {
    vqplat::setfilefaults(faults);
    EXPECT_FALSE(writeprivateprofilestring("S", "k", "a longer value", f.c_str()));
    // Cleared in each round, so that the successful write after the loop does not depend on a
    // fault having been used up.
    vqplat::clearfilefaults();
    EXPECT_EQ(readfile(f), "[S]\nk=1\n");
  }
  // No temporary file is left behind.
  int entries = 0;
  // Counts regular files directly in the root, where fail.ini must be the only one; a leftover of
  // any failed round would raise the sum.
  for (const auto& e : std::filesystem::directory_iterator(vqtest::sysroot())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(writeprivateprofilestring("S", "k", "2", f.c_str()));
  EXPECT_EQ(get("S", "k", "", f), "2");
}

// Writers in two processes, each setting its own keys as fast as it can:
// every key of both must be in the file afterwards.
TEST(PlatformProfile, TwoProcessesWritingAtOnceLoseNothing) {
  const std::string f = rootpath("shared.ini");
  ASSERT_TRUE(writefile(f, "; shared\n[S]\n"));
  const int perwriter = 60;
  pid_t kids[2];
  for (int w = 0; w < 2; ++w) {
    kids[w] = fork();
    ASSERT_GE(kids[w], 0);
    if (kids[w] == 0) {
      bool ok = true;
      for (int i = 0; i < perwriter; ++i) {
        std::string key = "w" + std::to_string(w) + "k" + std::to_string(i);
        // Odd numbers go to S, which exists, and even ones to T, which both processes may try to
        // add at the same moment. The call stands before "&& ok" so that an earlier failure does
        // not skip later writes.
        ok = writeprivateprofilestring(i % 2 ? "S" : "T", key.c_str(), std::to_string(i).c_str(), f.c_str()) && ok;
      }
      // Leaves without running the rest of the test program in the child; the exit status is how
      // the parent learns of a failed write.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < perwriter; ++i) {
      std::string key = "w" + std::to_string(w) + "k" + std::to_string(i);
      // The values run from 0 to 59, so the default -1 marks a lost key without doubt.
      EXPECT_EQ(getprivateprofileint(i % 2 ? "S" : "T", key.c_str(), -1, f.c_str()), i) << key;
    }
}
