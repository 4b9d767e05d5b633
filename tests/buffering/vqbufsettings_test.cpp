/*
 * Writes client settings as INI text under a test home directory and checks what the buffer
 * settings reader makes of it: defaults, limits, shortened names and the login split. Tests that
 * need a home call makehome first, then put the text in its dat directory, then call read, which
 * fills the public fields they compare. Complaints about ring sizes are looked for in the message
 * log, which is searched as a whole, so the order of reads matters there. The last test covers the
 * directory helper, which finds the home and makes unique file names.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "buffering/vqbufsettings.h"
#include "tests/buffering/bufsupport.h"

using vqtest::writefile;

namespace {

// The ASSERT here ends only this helper. After a failed write the calling test is marked failed
// but still runs on.
void writeclient(const std::string& home, const std::string& body) {
  // Spelled unlike the reader's VQHOME\DAT\VQCLIENT.INI on purpose.
  ASSERT_TRUE(writefile(home + "/dat/vqclient.ini", body));
}

}  // namespace

TEST(VQbufinisettings, WithoutVqhomeNothingIsReadAndNothingChanges) {
  VQbufinisettings s;
  // A value other than the default 100, so a failed read that reset the fields would show.
  s.sendrate = 7;
  EXPECT_EQ(s.read().code(), -178);
  EXPECT_EQ(s.sendrate, 7);
  char dir[256];
  EXPECT_EQ(getdirhelper().gethomedir(dir, sizeof dir).code(), -181);
  // Even with -181 the buffer holds a path, and it ends in a slash.
  EXPECT_EQ(std::string(dir).back(), '/');
  char tiny[3];
  EXPECT_EQ(getdirhelper().gethomedir(tiny, sizeof tiny).code(), -156);
}

TEST(VQbufinisettings, DefaultsWithoutVqclientIni) {
  buftest::makehome();
  VQbufinisettings s;
  // Starts off the default, so the 0 expected below proves that read sets the field even when
  // there is no file.
  s.buffering = 5;
  ASSERT_EQ(s.read().code(), 0);
  EXPECT_EQ(s.sendrate, 100);
  EXPECT_EQ(s.retryrate, 120);
  EXPECT_EQ(s.pauserate, 2);
  // The key counts units of 1024 bytes: this default is 100000 * 1024, and MAXFILESIZE=50 in the
  // next test gives 51200.
  EXPECT_EQ(s.maxfilesize, 102400000);
  EXPECT_EQ(s.buf1size, 32768);
  EXPECT_EQ(s.buf2size, 32768);
  EXPECT_EQ(s.maxtransferobjs, 500);
  EXPECT_EQ(s.buffering, 0);
  EXPECT_EQ(s.dstmismatch, 0);
  EXPECT_STREQ(s.buf1name, "VQAPINODEBUFFER1MEM");
  EXPECT_STREQ(s.buf1mutexname, "VQAPINODEBUF1MUTEX");
  EXPECT_STREQ(s.buf2name, "VQAPINODEBUFFER2MEM");
  EXPECT_STREQ(s.buf2mutexname, "VQAPINODEBUF2MUTEX");
  EXPECT_STREQ(s.filebufname, "VQAPIFILEBUF");
  EXPECT_STREQ(s.filemutexname, "VQAPINODEFILEMUTEX");
  EXPECT_FALSE(s.haslogin());
}

TEST(VQbufinisettings, ReadsTheKeysAndCutsNames) {
  std::string home = buftest::makehome();
  // The lower-case section name must match as the upper-case one does. DSTMISMATCH comes from a
  // section of its own.
  writeclient(home,
              "[apibuffer]\r\nSENDRATE=50\r\nRETRYRATE=30\r\nPAUSERATE=1\r\nMAXFILESIZE=50\r\n"
              "BUF1SIZE=4096\r\nBUF2SIZE=8192\r\nMAXTRANSFEROBJS=20\r\nBUFFERING=1\r\n"
              "BUF1NAME=" +
                  std::string(45, 'N') +
                  "\r\nFILEMUTEXNAME=FM\r\n"
                  "[VQSERVER]\r\nDSTMISMATCH=3600\r\n");
  VQbufinisettings s;
  ASSERT_EQ(s.read().code(), 0);
  EXPECT_EQ(s.sendrate, 50);
  EXPECT_EQ(s.retryrate, 30);
  EXPECT_EQ(s.pauserate, 1);
  EXPECT_EQ(s.maxfilesize, 51200);
  EXPECT_EQ(s.buf1size, 4096);
  EXPECT_EQ(s.buf2size, 8192);
  EXPECT_EQ(s.maxtransferobjs, 20);
  EXPECT_EQ(s.buffering, 1);
  EXPECT_EQ(s.dstmismatch, 3600);
  // 45 characters were given and the first 40 are kept.
  EXPECT_EQ(std::string(s.buf1name), std::string(40, 'N'));
  EXPECT_STREQ(s.filemutexname, "FM");
  // A key missing from a section that is present still gets its default.
  EXPECT_STREQ(s.buf2name, "VQAPINODEBUFFER2MEM");
}

TEST(VQbufinisettings, OutOfRangeNumbersAreMended) {
  std::string home = buftest::makehome();
  writeclient(home,
              "[APIBUFFER]\r\nSENDRATE=-5\r\nRETRYRATE=-1\r\nPAUSERATE=-2\r\nMAXFILESIZE=2097152\r\n"
              "BUF1SIZE=35\r\nBUF2SIZE=-1\r\nMAXTRANSFEROBJS=0\r\n");
  VQbufinisettings s;
  ASSERT_EQ(s.read().code(), 0);
  // Negative rates become 0, not their defaults.
  EXPECT_EQ(s.sendrate, 0);
  EXPECT_EQ(s.retryrate, 0);
  EXPECT_EQ(s.pauserate, 0);
  // 2097152 * 1024 is 2147483648, one more than an int32_t holds, so the size stops at the maximum
  // instead of wrapping.
  EXPECT_EQ(s.maxfilesize, INT32_MAX);
  // A ring size too small goes back to the default; it is not raised to the smallest size that
  // works.
  EXPECT_EQ(s.buf1size, 32768);
  EXPECT_EQ(s.buf2size, 32768);
  EXPECT_EQ(s.maxtransferobjs, 1);
  std::string log = buftest::messagelog();
  EXPECT_NE(log.find("APIBUFFER: BUF1SIZE 35 is too small for a ring buffer; using 32768"), std::string::npos);
  EXPECT_NE(log.find("APIBUFFER: BUF2SIZE -1 is too small"), std::string::npos);

  // Any size that holds the header and the smallest record is taken as
  // given; one byte less is refused.
  const int32_t least = minringsize();
  writeclient(
      home, "[APIBUFFER]\r\nBUF1SIZE=" + std::to_string(least) + "\r\nBUF2SIZE=" + std::to_string(least - 1) + "\r\n");
  ASSERT_EQ(s.read().code(), 0);
  EXPECT_EQ(s.buf1size, least);
  // The field already held 32768 from the first read, so the log line checked next is what shows
  // the refusal.
  EXPECT_EQ(s.buf2size, 32768);
  EXPECT_NE(buftest::messagelog().find("APIBUFFER: BUF2SIZE " + std::to_string(least - 1) + " is too small"),
            std::string::npos);

  writeclient(home, "[APIBUFFER]\r\nMAXFILESIZE=-3\r\n");
  ASSERT_EQ(s.read().code(), 0);
  EXPECT_EQ(s.maxfilesize, 0);
}

// A process that will not open the rings (its buffering switch off at the
// first connection, as in vqrelay, which has read the settings itself)
// mends a size too small as any other but says nothing of it.
TEST(VQbufinisettings, ARingSizeTooSmallIsSaidOnlyByAReadThatSaysRingSizes) {
  std::string home = buftest::makehome();
  writeclient(home, "[APIBUFFER]\r\nBUF1SIZE=35\r\nBUF2SIZE=-1\r\n");
  VQbufinisettings s;
  // The silent read has to come first: a line logged by read(true) would stay in the log and break
  // the check for its absence.
  ASSERT_EQ(s.read(false).code(), 0);
  EXPECT_EQ(s.buf1size, 32768);
  EXPECT_EQ(s.buf2size, 32768);
  EXPECT_EQ(buftest::messagelog().find("too small"), std::string::npos);
  ASSERT_EQ(s.read(true).code(), 0);
  EXPECT_NE(buftest::messagelog().find("APIBUFFER: BUF1SIZE 35 is too small for a ring buffer; using 32768"),
            std::string::npos);
}

TEST(VQbufinisettings, LoginSplitsAtTheFirstComma) {
  std::string home = buftest::makehome();
  // A lone x or an empty value means no login, while an empty user before a comma still counts as
  // one. In the last case the blanks outside the quotes and the quotes themselves go, but blanks
  // inside stay on both sides of the comma.
  struct Case {
    const char* value;
    bool configured;
    const char* user;
    const char* password;
  } cases[] = {
      {"x", false, "", ""},
      {"", false, "", ""},
      {"operator", true, "operator", ""},
      {"op,secret,with,commas", true, "op", "secret,with,commas"},
      {",pw", true, "", "pw"},
      {"  \"  spaced , pw  \"  ", true, "  spaced ", " pw  "},
  };
  for (const Case& k : cases) {
    writeclient(home, std::string("[APIBUFFER]\r\nLOGIN=") + k.value + "\r\n");
    VQbufinisettings s;
    ASSERT_EQ(s.read().code(), 0);
    EXPECT_EQ(s.haslogin(), k.configured) << k.value;
    // Filled beforehand to show that the getters write an empty string when no login is
    // configured.
    char user[80] = "unchanged", password[80] = "unchanged";
    s.getloginuser(user);
    s.getloginpassword(password);
    EXPECT_STREQ(user, k.user) << k.value;
    EXPECT_STREQ(password, k.password) << k.value;
    // A null value drops the login just read.
    s.readlogin(nullptr);
    EXPECT_FALSE(s.haslogin());
  }
  // Long parts are cut to 79 characters.
  writeclient(home, "[APIBUFFER]\r\nLOGIN=" + std::string(100, 'u') + "," + std::string(120, 'p') + "\r\n");
  VQbufinisettings s;
  ASSERT_EQ(s.read().code(), 0);
  char user[80], password[80];
  s.getloginuser(user);
  s.getloginpassword(password);
  EXPECT_EQ(std::string(user), std::string(79, 'u'));
  EXPECT_EQ(std::string(password), std::string(79, 'p'));
  // A null buffer must be tolerated; the test only needs this call to return.
  s.getloginuser(nullptr);
}

TEST(VQbufinisettings, LongHomeIsRefused) {
  buftest::makehome();
  // Replaces the VQHOME entry to find the limit: 239 characters are refused, 238 are accepted.
  vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQHOME=" + std::string(239, 'h') + "\r\n");
  VQbufinisettings s;
  EXPECT_EQ(s.read().code(), -157);
  vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQHOME=" + std::string(238, 'h') + "\r\n");
  EXPECT_EQ(s.read().code(), 0);
}

TEST(VQdirhelper, HomeDirAndUniqueNames) {
  std::string home = buftest::makehome();
  char dir[256];
  EXPECT_EQ(getdirhelper().gethomedir(dir, sizeof dir).code(), 0);
  EXPECT_EQ(std::string(dir), home);
  char small[8];
  EXPECT_EQ(getdirhelper().gethomedir(small, sizeof small).code(), -157);
  // The refusal above is reported by its return value alone; the helper's own status stays 0.
  EXPECT_EQ(getdirhelper().status(), 0);

  std::string t = home + "/dat/vqXXXXXX";
  // mktemp rewrites its argument in place, so the template is kept apart for comparing the part
  // before the six X characters.
  std::string copy = t;
  ASSERT_NE(getdirhelper().mktemp(copy.data()), nullptr);
  EXPECT_EQ(copy.substr(0, copy.size() - 6), t.substr(0, t.size() - 6));
  EXPECT_EQ(copy.substr(copy.size() - 6).find('X'), std::string::npos);
  EXPECT_TRUE(vqtest::readfile(copy).empty());
  // Without the trailing X characters there is nothing to replace, and the result is null.
  char bad[] = "no-template";
  EXPECT_EQ(getdirhelper().mktemp(bad), nullptr);
}
