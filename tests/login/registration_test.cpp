// Registration: binding the API library's 39 functions by name, with the
// test API library (which records its calls) and with the real one.
#include "login/registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "login/loginapp.h"
#include "tests/login/logintest.h"

using namespace logintest;
using vqlogin::theApp;

namespace {

const char* const kIni = "[DEFAULTS]\r\nVQSERVER=Alpha\r\nVQ1USER=bob\r\n[VQNodeIdentifiers]\r\nVQ1=Alpha,7,5450\r\n";

// Matches a whole line, not a part of one, and reads the record anew at each call.
bool logged(const std::string& line) {
  const auto all = calls();
  return std::find(all.begin(), all.end(), line) != all.end();
}

// The cast lets a handle with its top bit set pass, as a negative int32_t would fail the
// comparison. 23 is the result of a refused registration.
bool isatoken(int32_t h) { return h != 0 && h != 23 && static_cast<uint32_t>(h) >= 0x00400000u; }

}  // namespace

TEST(VqLoginRegistration, BindsTheTestLibraryAndCallsThroughIt) {
  writeini(kIni);
  // With no library bound the login ends at -103 and reaches no library, so it leaves no line in
  // the record compared below.
  EXPECT_EQ(vqlg_login(nullptr, t("bob"), t("Alpha"), t("secret"), nullptr), -103);
  const int32_t handle = registertestapi();
  EXPECT_TRUE(isatoken(handle)) << handle;
  int32_t access = -1;
  EXPECT_EQ(vqlg_login(nullptr, t("bob"), t("Alpha"), t("secret"), &access), 0);
  EXPECT_EQ(access, 1);
  // One login makes three calls in this order: the user as process name, the server, then user and
  // password. Comparing the whole record also shows that registering adds no line of its own.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"vqut_setprocname bob", "vqut_setservernode Alpha", "vqut_login bob secret"}));
  char type = 0;
  EXPECT_EQ(PointType(7, &type), 0);
  EXPECT_EQ(type, 'R');
  EXPECT_TRUE(logged("vqpt_pointtype 7"));
  // The first call disconnects and gives 1. The second finds nothing registered and gives 0, and
  // bound functions fall back to -103.
  EXPECT_EQ(vqlg_unregisterapp(), 1);
  EXPECT_TRUE(logged("vqut_disconnect"));
  EXPECT_EQ(vqlg_unregisterapp(), 0);
  EXPECT_EQ(PointType(7, &type), -103);
}

TEST(VqLoginRegistration, ALibraryThatCannotBeLoadedOrLacksOneNameIsRefused) {
  writeini(kIni);
  // A library lacking one name is refused as a whole, with the same 23 as one that does not load,
  // so no partly bound set can be called.
  for (const char* name : {VQTESTAPI_PARTIAL_SO, "nosuchapi", "C:\\nowhere\\vqapi32.dll", ""}) {
    EXPECT_EQ(registerwith(name), 23) << name;
    EXPECT_EQ(vqlg_login(nullptr, t("bob"), t("Alpha"), t("secret"), nullptr), -103) << name;
  }
  EXPECT_EQ(vqlg_registerapp(nullptr), 23);
  EXPECT_EQ(vqlg_getavailableserver(nullptr, nullptr, nullptr, nullptr, 0), -103);
}

TEST(VqLoginRegistration, RegisteringAgainReleasesTheEarlierLogins) {
  writeini(kIni);
  const int32_t first = registertestapi();
  ASSERT_TRUE(isatoken(first));
  ASSERT_EQ(vqlg_login(nullptr, t("bob"), t("Alpha"), t("secret"), nullptr), 0);
  // Drops the lines of the first login, so that what follows is the work of the second
  // registration alone.
  clearcalls();
  const int32_t second = registertestapi();
  EXPECT_TRUE(isatoken(second));
  EXPECT_NE(second, first);
  EXPECT_EQ(calls(), std::vector<std::string>{"vqut_disconnect"});
  const vqlogin::ServerRecord* alpha = theApp().servers.Find("alpha");
  ASSERT_NE(alpha, nullptr);
  // The server's record stays in the list; only its login count and the cache are reset.
  EXPECT_EQ(alpha->logincount, 0);
  EXPECT_EQ(theApp().cache.size(), 0u);
}

TEST(VqLoginRegistration, TheRealApiLibraryBindsEveryName) {
  writeini(kIni);
  const int32_t handle = registerwith(VQAPI32_SO);
  EXPECT_TRUE(isatoken(handle)) << handle;
  vqlogin::AppRegistration* reg = vqlogin::CurrentRegistration();
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->api.IsComplete(), 1);
  EXPECT_EQ(reg->api.loadresult(), handle);
}

TEST(VqLoginRegistration, RegistryFailuresAreLoggedThroughTheBoundApiOnly) {
  writeini(kIni);
  // A store whose machine hive cannot be written.
  ASSERT_TRUE(vqtest::makedirs(vqtest::rootpath("registry/HKLM")));
  // Without write permission on the directory the mirror of the new server fails. The mode is set
  // back at the end.
  ASSERT_EQ(::chmod(vqtest::rootpath("registry/HKLM").c_str(), 0555), 0);
  ASSERT_TRUE(isatoken(registertestapi()));
  const int32_t id = vqlg_addnewserver(t("beta"), 1000, t("bob"), 5450);
  // The add still succeeds and returns the node id, the hash of BETA: the registry failure is only
  // logged.
  EXPECT_EQ(id, 9017);
  bool found = false;
  for (const std::string& line : calls())
    if (line.rfind("vqlg_putlog Unable to initially load VE-VEV registry data. Error was ", 0) == 0) found = true;
  EXPECT_TRUE(found) << vqtest::readfile(calllog());
  ::chmod(vqtest::rootpath("registry/HKLM").c_str(), 0755);
}
