/*
 * Pins down the status codes, their texts and the version and help switches as a caller sees them.
 * A code goes through the sorted table to its text, then into a bracketed message, which
 * vqstatuscopy puts into the caller's buffer. Several tests walk a small case array, so a new
 * expectation is one more row. The last argument of the switch functions decides whether they just
 * report, also print or call usage, or end the process; the ending paths run as death tests in a
 * child process.
 */
#include "classes/vqstatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>

#include "classes/vqstatustable.h"
#include "classes/vqstring.h"

namespace {

// Copies by length, so a NUL inside the string takes part in the comparison instead of cutting it
// off.
std::string str(const VQstring& s) { return std::string(s.c_str(), s.length()); }

TEST(VQstatusTable, HasEveryRowOnceInOrder) {
  ASSERT_EQ(510u, vqstatustablesize);
  EXPECT_EQ(0, vqstatustable[0].code);
  EXPECT_EQ(-30200, vqstatustable[509].code);
  // Strictly falling codes rule out duplicates as well as disorder, so a new row has to go in at
  // its sorted place and the size and end checks above must follow it.
  for (uint32_t i = 1; i < vqstatustablesize; ++i) EXPECT_LT(vqstatustable[i].code, vqstatustable[i - 1].code);
  for (uint32_t i = 0; i < vqstatustablesize; ++i)
    EXPECT_EQ(vqstatustable[i].text, vqstatuslookup(vqstatustable[i].code));
}

// The comparison is byte for byte: spelling, double blanks and the trailing blank of -12316 all
// count, so tidying a text in the table fails here. Codes -12312 and -12323 share one text, so a
// text does not identify its code.
TEST(VQstatusTable, TextsStandAsWritten) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "Success"},
      {-1, "Generic Error or VQ 2.x Point Out of Range or Not Defined"},
      {-10007, "Bad or Null Pointer"},
      {-10551, "Ivalid Characters in Tag"},
      {-10742, "VQNET:  Connection list full."},
      {-11037, "Invalid Achive File Pointer Passed"},
      {-11066, "Emtpy data archive record"},
      {-12006, "Invalid Slot for Use in VQnt"},
      {-12312, "Calcora: Function has too many arguments"},
      {-12323, "Calcora: Function has too many arguments"},
      {-12316, "Calcora: Wrong number of arguments for function "},
      {-15001, "ostream:: Failed"},
      {-15026, "Attempt to activate or create a VQstring or VQblob larger than max allowable"},
      {-30000, "Generic Warning"},
      {-30200, "generic Nothing Found warning"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, str(VQstatus::text(c.code))) << c.code;
}

// The fallback text depends on the range: -30001 and below read as warnings, while -29999, -14 and
// the positive 5 read as errors. The lowest int32 is written as a subtraction because the literal
// 2147483648 does not fit an int.
TEST(VQstatus, UnknownCodesGetGenericTexts) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {-30001, "Unknown Warning"},          {-29999, "Unknown Error"}, {-14, "Unknown Error"}, {5, "Unknown Error"},
      {-2147483647 - 1, "Unknown Warning"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, str(VQstatus::text(c.code))) << c.code;
}

TEST(VQstatus, MessageBracketsTheCode) {
  EXPECT_EQ("[-10007] Bad or Null Pointer", str(VQstatus::message(-10007)));
  EXPECT_EQ("[0] Success", str(VQstatus::message(0)));
  EXPECT_EQ("[-30001] Unknown Warning", str(VQstatus::message(-30001)));
  // Positive codes take the system's text with its line break.
  EXPECT_EQ("[10061] No connection could be made because the target machine actively refused it.\r\n",
            str(VQstatus::message(10061)));
  EXPECT_EQ("[99999] Unknown System Error", str(VQstatus::message(99999)));
}

// On entry len is the buffer size including the NUL; on return it is the full message length
// without it. "[0] Success" has 11 characters, so a size of 8 keeps 7 of them and still reports
// 11. Truncation is not an error: the status stays 0.
TEST(VQstatus, CopyCutsToBufferAndReportsFullLength) {
  char buf[32];
  // The fill leaves no stray NUL behind, so the string comparison passes only if the call wrote
  // the terminator itself.
  std::memset(buf, 'z', sizeof buf);
  uint32_t len = 8;
  EXPECT_EQ(0, vqstatuscopy(0, buf, &len));
  EXPECT_STREQ("[0] Suc", buf);
  EXPECT_EQ(11u, len);

  // The previous call overwrote len with 11, so it has to be set again before each use.
  len = sizeof buf;
  EXPECT_EQ(0, vqstatuscopy(0, buf, &len));
  EXPECT_STREQ("[0] Success", buf);
  EXPECT_EQ(11u, len);

  len = 11;  // one short of room for the NUL
  EXPECT_EQ(0, vqstatuscopy(0, buf, &len));
  EXPECT_STREQ("[0] Succes", buf);

  // No room at all: nothing written, the length reported.
  buf[0] = 'z';
  len = 0;
  EXPECT_EQ(0, vqstatuscopy(0, buf, &len));
  EXPECT_EQ('z', buf[0]);
  EXPECT_EQ(11u, len);

  EXPECT_EQ(-10007, vqstatuscopy(0, nullptr, &len));
  EXPECT_EQ(-10007, vqstatuscopy(0, buf, nullptr));
}

// Exactly one predicate is 1 for each code. The border lies between -29999, an error, and -30000,
// the first warning; a positive code counts as an error.
TEST(VQstatus, PredicatesSortCodes) {
  struct Case {
    int32_t code;
    int success, error, warning;
  } cases[] = {
      {0, 1, 0, 0}, {-1, 0, 1, 0}, {-29999, 0, 1, 0}, {-30000, 0, 0, 1}, {-30001, 0, 0, 1}, {5, 0, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.success, vqissuccess(c.code)) << c.code;
    EXPECT_EQ(c.error, vqiserror(c.code)) << c.code;
    EXPECT_EQ(c.warning, vqiswarning(c.code)) << c.code;
  }
}

TEST(VQstatus, StreamsBigEndianInt32) {
  std::ostringstream os;
  ASSERT_EQ(0, VQstatus(-12345).passivate(os));
  // -12345 is 0xFFFFCFC7 in two's complement, written with the high byte first.
  EXPECT_EQ(std::string("\xff\xff\xcf\xc7", 4), os.str());
  VQstatus back;
  std::istringstream is(os.str());
  ASSERT_EQ(0, back.activate(is));
  EXPECT_EQ(-12345, back.code());

  // Two of the four bytes are not enough: the read fails and the old code 7 survives.
  VQstatus keep(7);
  std::istringstream shortin(std::string("\x00\x01", 2));
  EXPECT_EQ(-15000, keep.activate(shortin));
  EXPECT_EQ(7, keep.code());

  std::ostringstream bad;
  bad.setstate(std::ios::failbit);
  EXPECT_EQ(-15001, VQstatus(1).passivate(bad));
}

TEST(VQstatus, DumpShowsTheCode) {
  std::ostringstream os;
  int depth = 0;
  VQstatus(-12001).dump(os, depth);
  EXPECT_EQ("VQstatus[%W% %G%]:\n  Status: -12001\nEnd of Dump\n\n", os.str());
}

// Checks how the texts relate instead of their values, so a new version number needs no change
// here. Text 0 has four numbers; text 4 is its beginning and text 1 its end.
TEST(VQversion, TextsComeFromTheBuild) {
  for (int32_t i = 0; i <= 8; ++i) ASSERT_NE(nullptr, vqversiontext(i)) << i;
  EXPECT_EQ(nullptr, vqversiontext(9));
  EXPECT_EQ(nullptr, vqversiontext(-1));
  std::string full = vqversiontext(0);
  EXPECT_TRUE(std::regex_match(full, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"))) << full;
  EXPECT_EQ(std::string(vqversiontext(4)), std::string(vqversiontext(2)) + "." + vqversiontext(3));
  EXPECT_EQ(0u, full.find(vqversiontext(4)));
  EXPECT_EQ(full.size() - std::strlen(vqversiontext(1)), full.rfind(vqversiontext(1)));
  EXPECT_EQ("VQ " + full, std::string(vqversiontext(6)));
  EXPECT_EQ(0u, std::string(vqversiontext(5)).find(std::string("VQ ") + vqversiontext(4) + " "));
  // The day may start with a blank, as in "Jan  5 2020", which is how __DATE__ pads single digits.
  EXPECT_TRUE(std::regex_match(std::string(vqversiontext(7)), std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}")));
  EXPECT_STREQ(vqversiontext(7), vqversiontext(8));
}

// Matching is case-sensitive and takes whole words: "-vers" and "-version" count, but "-verbose"
// does not, so a mere prefix test would be wrong.
TEST(VQversion, VersionSwitchMatchesExactly) {
  struct Case {
    const char* arg;
    bool found;
  } cases[] = {
      {"/ver", true},       {"-v", true},  {"-vers", true}, {"-version", true},  {"-VER", false},
      {"--version", false}, {"-V", false}, {"ver", false},  {"-verbose", false},
  };
  for (const Case& c : cases) {
    char prog[] = "prog";
    std::string a = c.arg;
    char* argv[] = {prog, a.data(), nullptr};
    const char* r = vqversionarg(2, argv, 0);
    // Both sides are character pointers, so this compares addresses: the result must be the very
    // pointer that vqversiontext(6) returns.
    EXPECT_EQ(c.found ? vqversiontext(6) : nullptr, r) << c.arg;
  }
  char prog[] = "prog";
  char* argv[] = {prog, nullptr};
  EXPECT_EQ(nullptr, vqversionarg(1, argv, 0));
}

TEST(VQversion, VersionSwitchPrintsAndExits) {
  char prog[] = "prog";
  char sw[] = "-ver";
  char* argv[] = {prog, sw, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(vqversiontext(6), vqversionarg(2, argv, 2));
  EXPECT_EQ(std::string("Version: ") + vqversiontext(6) + "\nProgram: prog\n", testing::internal::GetCapturedStdout());
  // Mode 1 ends the process with exit code 0, where mode 2 above prints and returns.
  EXPECT_EXIT(vqversionarg(2, argv, 1), testing::ExitedWithCode(0), "");
}

int g_usagecalls = 0;
void usage() { ++g_usagecalls; }

TEST(VQversion, HelpSwitchCallsUsageOnlyWithMode) {
  char prog[] = "prog";
  char sw[] = "/?";
  char* argv[] = {prog, sw, nullptr};
  EXPECT_EQ(1, vqhelparg(2, argv, usage, 0));
  // A null usage function is accepted even in the mode that would call it.
  EXPECT_EQ(1, vqhelparg(2, argv, nullptr, 2));
  EXPECT_EQ(0, g_usagecalls);
  EXPECT_EQ(1, vqhelparg(2, argv, usage, 2));
  EXPECT_EQ(1, g_usagecalls);
  // The call to usage happens in the child process, so the parent's counter does not show it.
  EXPECT_EXIT(vqhelparg(2, argv, usage, 1), testing::ExitedWithCode(0), "");
  char other[] = "-help";
  char upper[] = "-H";
  char* argv2[] = {prog, upper, other, nullptr};
  EXPECT_EQ(1, vqhelparg(3, argv2, nullptr, 0));
  // With argc 2 only "-H" is seen and nothing matches, so the hit in the line above came from
  // "-help".
  EXPECT_EQ(0, vqhelparg(2, argv2, nullptr, 0));
}

// EXPECT_DEATH looks for the text in stderr and also requires that the process does not end with
// exit code 0.
TEST(VQfatalerror, ShowsTheTextAndEndsTheProcess) {
  EXPECT_DEATH(vqfatalerror("Fatal Error, VQarray out of bounds, Index: 3, Array Size: 2"),
               "VQ System: Fatal Error, VQarray out of bounds, Index: 3, Array Size: 2");
}

}  // namespace
