#include "platform/eventlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "platform/file.h"
#include "tests/support/vqtest.h"

namespace {

TEST(EventLog, EachEventIsOneLineOfTheApplicationLog) {
  ASSERT_EQ(
      vqplat::reportevent(vqplat::registereventsource("vqrelay"), vqplat::event_error, 0xC0020004u, "cannot start: x"),
      0u);
  // Control bytes would break the line: they become blanks.
  ASSERT_EQ(vqplat::reportevent(vqplat::registereventsource("src\n"), 3, 0, "two\r\nlines\x01"), 0u);
  const std::string log = vqtest::readfile(vqtest::sysroot() + "/eventlog/Application.log");
  const std::regex lines(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Error vqrelay 0xC0020004 cannot start: x\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Type 3 src  0x00000000 two  lines \n");
  EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

// The log is the machine root's, appended to by every account of its
// group: whatever the umask its directory is group-writable and
// set-group-ID, and the log 0664.
TEST(EventLog, TheLogIsTheGroupsWhateverTheUmask) {
  ::umask(0077);
  ASSERT_EQ(vqplat::reportevent(vqplat::registereventsource("vqlogsrv"), vqplat::event_information, 1, "started"), 0u);
  struct stat st;
  ASSERT_EQ(::stat((vqtest::sysroot() + "/eventlog").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, vqplat::shareddirectorypermissions);
  ASSERT_EQ(::stat((vqtest::sysroot() + "/eventlog/Application.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, vqplat::sharedpermissions);
  ::umask(0022);
}

}  // namespace
