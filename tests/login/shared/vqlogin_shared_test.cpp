// libvqlogin.so through its public header: the process registers the API
// library by its Windows name and logs in against the test server through
// the instance of vqapi32 already loaded.
#include "include/vqlogin.h"

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>

#include "tests/server/testserver.h"

TEST(VqLoginShared, RegistersTheLoadedApiByItsWindowsNameAndLogsIn) {
  vqtest::Testserver server;
  ASSERT_TRUE(server.started());
  vqtest::writeclientconfig(server.port(), 5, 3);
  std::string name = "VQAPI32.DLL";
  const int32_t handle = vqlg_registerapp(&name[0]);
  ASSERT_NE(handle, 0);
  ASSERT_NE(handle, 23);
  std::string user = "operator", host = "127.0.0.1", password = "opsecret";
  int32_t access = -1;
  EXPECT_EQ(vqlg_login(nullptr, &user[0], &host[0], &password[0], &access), 0);
  EXPECT_EQ(access, 2);
  // The login stands in the library the process loaded with vqlogin.
  auto loginuser = reinterpret_cast<const char* (*)()>(dlsym(RTLD_DEFAULT, "vqut_getloginuser"));
  ASSERT_NE(loginuser, nullptr);
  EXPECT_STREQ(loginuser(), "operator");
  EXPECT_EQ(vqlg_unregisterapp(), 1);
}
