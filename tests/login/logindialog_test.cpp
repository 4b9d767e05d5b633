/*
 * Exercises the Login dialog (101) by its two ways in. vqlg_login opens it when no password is
 * given, and a good answer logs the process in, while vqlg_logindialog only asks and hands back
 * what was typed. The console window is passed as the owner, and the script set beforehand
 * supplies the input. The results are then checked in the transcript, the server record and the
 * login cache.
 */
#include "tests/login/dialogtest.h"

#include "login/registration.h"
#include "platform/dialog.h"

namespace {

using vqtest::DialogTest;

void* console() { return reinterpret_cast<void*>(vqplat::consolewindow()); }

char* cs(const char* s) { return const_cast<char*>(s); }

TEST_F(DialogTest, LoginDialogStaysOpenAfterAFailedLoginAndCachesTheGoodOne) {
  // The second round types only a password, since the user name is still in its field after the
  // failed attempt.
  script(
      "expect 101\n"
      "text 105 operator\n"
      "text 106 wrong\n"
      "click 1\n"
      "expect 101\n"
      "text 106 opsecret\n"
      "click 1\n");
  int32_t access = 0;
  EXPECT_EQ(vqlg_login(console(), nullptr, cs("127.0.0.1"), nullptr, &access), 0);
  EXPECT_NE(access & 3, 0);
  const std::string& t = transcript();
  EXPECT_NE(t.find("message \"Error\" \"Login to VQ server 127.0.0.1 failed!\" warning owner=101"), std::string::npos)
      << t;
  // The user name typed stays after the failure.
  EXPECT_NE(t.find("105 edit \"operator\""), std::string::npos);
  // Both passwords were typed through the script, yet neither may appear in clear in the
  // transcript.
  EXPECT_EQ(t.find("opsecret"), std::string::npos);
  EXPECT_EQ(t.find("wrong"), std::string::npos);
  EXPECT_NE(t.find("end 101 1"), std::string::npos);
  // The login cache, the registration and the record hold the login.
  vqlogin::ServerRecord* r = servers().Find("127.0.0.1");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->logincount, 1);
  EXPECT_EQ(r->disconnected, 0);
  EXPECT_NE(vqlogin::theApp().cache.Lookup("127.0.0.1", "operator"), nullptr);
}

TEST_F(DialogTest, LoginDialogCancelLeavesNothingCached) {
  script("expect 101\ntext 105 operator\nkey esc\n");
  int32_t access = 0;
  // Closing the dialog gives -102, and neither a reference nor a cache entry may remain.
  EXPECT_EQ(vqlg_login(console(), nullptr, cs("127.0.0.1"), nullptr, &access), -102);
  EXPECT_EQ(servers().Find("127.0.0.1")->logincount, 0);
  EXPECT_EQ(vqlogin::theApp().cache.Lookup("127.0.0.1", "operator"), nullptr);
}

TEST_F(DialogTest, LoginDialogPutsTheFocusOnThePasswordWhenTheUserIsGiven) {
  script("expect 101\nkey esc\n");
  int32_t access = 0;
  vqlg_login(console(), cs("operator"), cs("127.0.0.1"), nullptr, &access);
  EXPECT_NE(transcript().find("106 edit \"\" focus"), std::string::npos) << transcript();
  EXPECT_NE(transcript().find("1006 static \"127.0.0.1\""), std::string::npos);
}

TEST_F(DialogTest, AskOnlyLoginDialogReturnsWhatWasTypedAnEmptyPasswordIncluded) {
  script("expect 101\ntext 105 someone\nclick 1\n");
  char server[32] = "", user[32] = "", password[32] = "";
  // Each length holds the size of its buffer on entry. The server buffer is empty, so the dialog
  // is expected to fall back on the default server.
  int slen = sizeof server, ulen = sizeof user, plen = sizeof password;
  EXPECT_EQ(vqlg_logindialog(console(), server, &slen, user, &ulen, password, &plen), 1);
  EXPECT_STREQ(server, "127.0.0.1");
  EXPECT_STREQ(user, "someone");
  EXPECT_STREQ(password, "");
  // Nobody was logged in.
  EXPECT_EQ(servers().Find("127.0.0.1")->logincount, 0);
}

TEST_F(DialogTest, AskOnlyHelpWithoutRegistrationUsesTheApplicationsHelpFile) {
  vqlg_unregisterapp();
  script("expect 101\nclick 57670\nkey f1\nkey esc\n");
  char user[32] = "", password[32] = "";
  int ulen = sizeof user, plen = sizeof password;
  // This call answers 1 for OK and 2 for a cancelled dialog, unlike the codes of vqlg_login. The
  // server buffer and its length may both be null.
  EXPECT_EQ(vqlg_logindialog(console(), nullptr, nullptr, user, &ulen, password, &plen), 2);
  std::string file;
  // The transcript doubles each backslash, so the path is doubled in the same way before the
  // search.
  for (char c : vqlogin::theApp().helpfile) file += c == '\\' ? std::string("\\\\") : std::string(1, c);
  ASSERT_FALSE(file.empty());
  // The button and F1 alike reach topic 1 of the default topics.
  size_t first = transcript().find("help \"" + file + "\" context 0x20065");
  ASSERT_NE(first, std::string::npos) << transcript();
  // Starting one past the first hit makes this find a second help call, one for the button and one
  // for F1.
  EXPECT_NE(transcript().find("help \"" + file + "\" context 0x20065", first + 1), std::string::npos);
}

TEST_F(DialogTest, SettingChangeIsRepostedToAParentDialogOnly) {
  // The Login dialog over the Connections dialog: the broadcast reaches
  // both and the Login dialog posts it again to the Connections dialog.
  script("expect 102\nclick 1001\nexpect 101\nsetting intl\nkey esc\nexpect 102\nkey esc\n");
  // The dialogs close from the top down: the first esc ends 101, the second ends 102.
  EXPECT_EQ(vqlg_connectdlg(console()), 0);
  EXPECT_NE(transcript().find("end 102"), std::string::npos);
  EXPECT_EQ(transcript().find("script:"), std::string::npos) << transcript();
}

}  // namespace
