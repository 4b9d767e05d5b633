#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "tests/support/vqtest.h"

// Each test process gets a machine root of its own that starts empty.
TEST(TestSysroot, EachProcessHasItsOwnFreshRoot) {
  std::string root = vqtest::sysroot();
  ASSERT_FALSE(root.empty());
  struct stat st {};
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(vqtest::readfile(vqtest::rootpath("marker")).empty());
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("marker"), "x"));
}

TEST(TestSysroot, SecondTestDoesNotSeeTheFirstOnesFiles) {
  EXPECT_TRUE(vqtest::readfile(vqtest::rootpath("marker")).empty());
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("marker"), "y"));
}
