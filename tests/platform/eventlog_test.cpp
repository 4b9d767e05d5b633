#include "platform/eventlog.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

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

}  // namespace
