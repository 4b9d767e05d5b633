// The exported functions' guards, iterators and outputs, and the dialog
// seam: cancelled answers until a table is registered, then the table's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "login/dialogseam.h"
#include "login/loginapp.h"
#include "tests/login/logintest.h"

using namespace logintest;
using vqlogin::theApp;

namespace {

// Three servers with node ids 7 to 9 and ports 5450 to 5452; VQ1USER to VQ3USER name the users of
// the entries with the same number. Beta is the default, which is why the default server is
// expected as node 8 on port 5451.
const char* const kThree =
    "[DEFAULTS]\r\nVQSERVER=Beta\r\nVQ1USER=ann\r\nVQ2USER=bob\r\nVQ3USER=cy\r\n"
    "[VQNodeIdentifiers]\r\nVQ1=Alpha,7,5450\r\nVQ2=Beta,8,5451\r\nVQ3=Gamma,9,5452\r\n";

// One call of an iterator: the argument that starts or moves the cursor, then the expected result
// and name.
struct step {
  int next;
  int32_t result;
  const char* name;  // "" when none
};

void iterate(bool connected, std::initializer_list<step> steps) {
  int n = 0;
  for (const step& s : steps) {
    // All outputs start with values that no server has, so a call that fails without clearing them
    // is noticed.
    char name[32] = "junk";
    // Set anew for each step, because the call replaces the capacity with the length of the name.
    int len = sizeof name;
    int32_t nodeid = 77, port = 77;
    const int32_t r = connected ? vqlg_getconnectedserver(name, &len, &nodeid, &port, s.next)
                                : vqlg_getavailableserver(name, &len, &nodeid, &port, s.next);
    EXPECT_EQ(r, s.result) << "step " << n;
    EXPECT_STREQ(name, s.name) << "step " << n;
    if (r != 0) {
      EXPECT_EQ(nodeid + port, 0) << "step " << n;
    }
    ++n;
  }
}

}  // namespace

TEST(VqLoginExports, GuardsRunInOrder) {
  writehome();  // no vqlogin.ini
  // The owner "x" is not a window, yet the answer is -106 and not -101: the guard for the missing
  // ini runs before the owner is looked at.
  EXPECT_EQ(vqlg_login(t("x"), nullptr, nullptr, nullptr, nullptr), -106);
  EXPECT_EQ(vqlg_disconnect(), -106);
  EXPECT_EQ(vqlg_getnodeid(t("a"), nullptr), -106);
  EXPECT_EQ(vqlg_getdefserverinfo(nullptr, nullptr, nullptr, nullptr), -106);
  // This one does not stop at the missing ini: without a registration it gives -103, and once
  // registered, 1, the end of an empty list.
  EXPECT_EQ(vqlg_getavailableserver(nullptr, nullptr, nullptr, nullptr, 0), -103);
  ASSERT_NE(registertestapi(), 23);
  EXPECT_EQ(vqlg_getavailableserver(nullptr, nullptr, nullptr, nullptr, 0), 1);
  // Registering does not lift -106, as there is still no server to connect to.
  EXPECT_EQ(vqlg_connectdlg(nullptr), -106);
}

TEST(VqLoginExports, AnOwnerThatIsNotAWindowIsRefusedBeforeItIsStored) {
  writeini(kThree);
  ASSERT_NE(registertestapi(), 23);
  int fake = 0;
  // User, server and password would be accepted, so -101 can come only from the owner, a plain
  // int's address.
  EXPECT_EQ(vqlg_login(&fake, t("ann"), t("Alpha"), t("secret"), nullptr), -101);
  EXPECT_EQ(vqlogin::CurrentRegistration()->owner, nullptr);
  // The refusal comes before any call into the API library.
  EXPECT_TRUE(calls().empty());
  for (auto f : {vqlg_connectdlg, vqlg_tagsearchdlg}) EXPECT_EQ(f(&fake), -101);
  EXPECT_EQ(vqlg_pointattdlg(&fake, nullptr), -101);
  EXPECT_EQ(vqlg_logindialog(&fake, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -101);
}

TEST(VqLoginExports, IteratorsShareOneCursorAndEndAsTheyShould) {
  writeini(kThree);
  ASSERT_NE(registertestapi(), 23);
  // Moving on before a start gives -1. The end is reported once with 1, and after that the cursor
  // is unset, so the next move gives -1 again. Any argument but 0 moves on, as the 2 shows.
  iterate(false, {{1, -1, ""},
                  {0, 0, "Alpha"},
                  {1, 0, "Beta"},
                  {1, 0, "Gamma"},
                  {1, 1, ""},
                  {1, -1, ""},
                  {0, 0, "Alpha"},
                  {2, 0, "Beta"}});
  // Beta and Gamma connected (seeded passwords); Alpha is skipped.
  ASSERT_EQ(vqlg_setpassword(t("Beta"), t("bob"), t("x"), 1), 0);
  ASSERT_EQ(vqlg_setpassword(t("Gamma"), t("cy"), t("x"), 1), 0);
  // A 0 does not always start over: with the cursor on Gamma, the last connected server, it
  // reports the end, and only the 0 after that returns Beta.
  iterate(true, {{0, 0, "Beta"},
                 {1, 0, "Gamma"},
                 {1, 1, ""},
                 {1, -1, ""},
                 {0, 0, "Beta"},
                 {1, 0, "Gamma"},
                 {0, 1, ""},
                 {0, 0, "Beta"}});
  // Only Alpha connected: the search after it skips to the end.
  ASSERT_EQ(vqlg_unsetpassword(t("Beta"), t("bob")), 0);
  ASSERT_EQ(vqlg_unsetpassword(t("Gamma"), t("cy")), 0);
  ASSERT_EQ(vqlg_setpassword(t("Alpha"), t("ann"), t("x"), 1), 0);
  iterate(true, {{0, 0, "Alpha"}, {1, 1, ""}, {1, -1, ""}});
  // Deleting a server resets the cursor.
  iterate(false, {{0, 0, "Alpha"}});
  // The name is matched without regard to case. The cursor stood on Alpha, so without the reset
  // the next move would return Beta instead of -1.
  theApp().servers.RemoveServer("gamma");
  iterate(false, {{1, -1, ""}, {0, 0, "Alpha"}, {1, 0, "Beta"}, {1, 1, ""}});
}

TEST(VqLoginExports, TextOutputsAreCutToTheirCapacityAndNullOutputsSkipped) {
  writeini(kThree);
  ASSERT_NE(registertestapi(), 23);
  char name[8] = "junk";
  // Room for the terminator alone: the name comes back empty, but the length is still the full 5
  // of "Alpha", so a caller can see the cut.
  int len = 1;
  int32_t nodeid = 0, port = 0;
  EXPECT_EQ(vqlg_getavailableserver(name, &len, &nodeid, &port, 0), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(len, 5);
  std::strcpy(name, "junk");
  // With capacity 0 not even a terminator is written and "junk" stays; the length of "Beta" is
  // reported all the same.
  len = 0;
  EXPECT_EQ(vqlg_getdefserverinfo(name, &len, &nodeid, &port), 0);
  EXPECT_STREQ(name, "junk");
  EXPECT_EQ(len, 4);
  EXPECT_EQ(nodeid, 8);
  EXPECT_EQ(port, 5451);
  EXPECT_EQ(vqlg_getdefserverinfo(nullptr, nullptr, nullptr, nullptr), 0);
  // Two characters and the terminator fit: "Gamma" becomes "Ga", with length 5.
  len = 3;
  EXPECT_EQ(vqlg_getservername(9, name, &len), 0);
  EXPECT_STREQ(name, "Ga");
  EXPECT_EQ(len, 5);
  len = sizeof name;
  // No server has node id 10; the length is set to 0 along with the error.
  EXPECT_EQ(vqlg_getservername(10, name, &len), -7);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(vqlg_getnodeid(t("GAMMA"), &nodeid), 0);
  EXPECT_EQ(nodeid, 9);
  EXPECT_EQ(vqlg_getnodeid(t("delta"), &nodeid), -6);
  EXPECT_EQ(nodeid, 0);
}

TEST(VqLoginExports, SelectedTagsComeFromTheTagSearchMemoryRowByRow) {
  writeini(kThree);
  ASSERT_NE(registertestapi(), 23);
  TagRecord out;
  // Moving on before a start gives -1, while a start on an empty selection gives 1.
  EXPECT_EQ(vqlg_getselectedtag(&out, 1), -1);
  EXPECT_EQ(vqlg_getselectedtag(&out, 0), 1);
  vqlogin::TagSearchState& st = vqlogin::CurrentRegistration()->tagsearch;
  const std::string longserver(40, 's');
  // A row is \\server\tag, a tab, the descriptor, a tab and the point number. The second row has a
  // server and a tag too long for the record.
  st.rows = {"\\\\Alpha\\SINUSOID\tTest sine\t1", "\\\\" + longserver + "\\" + std::string(300, 't') + "\t\t22"};
  // Tags are returned in the order of this list, not of the rows, so the long row comes first.
  st.selected = {1, 0};
  EXPECT_EQ(vqlg_getselectedtag(&out, 0), 0);
  // Server and tag are cut to 31 and 255 characters, and the node id is -1 because no server in
  // the list has that name.
  EXPECT_EQ(std::string(out.server), longserver.substr(0, 31));
  EXPECT_EQ(out.nodeId, -1);
  EXPECT_EQ(std::string(out.tag), std::string(255, 't'));
  EXPECT_EQ(out.pointNumber, 22);
  EXPECT_EQ(vqlg_getselectedtag(&out, 1), 0);
  EXPECT_STREQ(out.server, "Alpha");
  EXPECT_EQ(out.nodeId, 7);
  EXPECT_STREQ(out.tag, "SINUSOID");
  EXPECT_EQ(out.pointNumber, 1);
  // As with the server iterator, a 0 while the cursor is on the last entry reports the end. It
  // also clears the record, so nothing of Alpha remains.
  EXPECT_EQ(vqlg_getselectedtag(&out, 0), 1);
  EXPECT_STREQ(out.server, "");
  EXPECT_EQ(out.nodeId, -1);
  EXPECT_EQ(vqlg_getselectedtag(&out, 1), -1);
}

TEST(VqLoginExports, DialogsAnswerAsCancelledUntilTheDialogLayerRegisters) {
  // The dialog layer linked into this test program registers itself at
  // start-up: take its table away to see the core without dialogs.
  vqlogin::registerdialogs(nullptr);
  writeini(kThree);
  ASSERT_NE(registertestapi(), 23);
  EXPECT_EQ(vqlg_connectdlg(nullptr), 0);
  EXPECT_EQ(vqlg_tagsearchdlg(nullptr), 0);
  EXPECT_EQ(vqlg_pointattdlg(nullptr, nullptr), 0);
  char server[16] = "", user[16] = "", password[16] = "";
  int sl = sizeof server, ul = sizeof user, pl = sizeof password;
  // 2 stands for cancel here and 1 for OK, whereas the dialogs above answer 0 when cancelled.
  EXPECT_EQ(vqlg_logindialog(nullptr, server, &sl, user, &ul, password, &pl), 2);
  EXPECT_STREQ(server, "");
  // An unknown server is refused with -3 before the missing dialog counts as a cancel.
  EXPECT_EQ(vqlg_logindialog(nullptr, t("Delta"), &sl, user, &ul, password, &pl), -3);
  EXPECT_EQ(vqlg_addnewserver(t(""), 1000, t(""), 0), -107);
}

namespace {

// A dialog layer of the test: one window, a login dialog that types
// "secret", and an ask-only dialog that types its own answers.
int window = 0;
// Only the address of the variable above passes as a window, so the tests can tell a handed-on
// owner from another pointer.
int iswindow(void* h) { return h == &window ? 1 : 0; }
int login(vqlogin::AppRegistration& reg, void* parent, std::string& server, std::string& user, std::string& password,
          int32_t& access, int32_t& result) {
  // A wrong parent or a password already filled in makes the login fail, so success shows that the
  // owner arrived and the password was left to the dialog.
  if (parent != &window || password != "") return vqlogin::kDialogNotBuilt;
  password = "secret";
  result = reg.DoLogin(server, user, password, &access);
  return result == 0 ? vqlogin::kDialogOk : vqlogin::kDialogCancel;
}
int askonly(void*, std::string& server, std::string& user, std::string& password) {
  // Adds to the name it was given, so the result shows which server was offered.
  server += "!";
  user = "typed user";
  password = "typed";
  return vqlogin::kDialogOk;
}
int notbuilt(vqlogin::AppRegistration&, void*) { return vqlogin::kDialogNotBuilt; }

}  // namespace

TEST(VqLoginExports, RegisteredDialogsAreAskedWithTheOwner) {
  writeini(kThree);
  ASSERT_NE(registertestapi(), 23);
  // Entries not set below stay null.
  vqlogin::DialogTable table = {};
  table.login = login;
  table.askonly = askonly;
  table.tagsearch = notbuilt;
  table.iswindow = iswindow;
  vqlogin::registerdialogs(&table);
  int32_t access = -1;
  // The null password is what brings up the dialog; it types "secret" and logs in through DoLogin,
  // and the access flags of that login come back here.
  EXPECT_EQ(vqlg_login(&window, t("ann"), t("Alpha"), nullptr, &access), 0);
  EXPECT_EQ(access, 1);
  EXPECT_EQ(vqlogin::CurrentRegistration()->owner, &window);
  // A dialog that reports kDialogNotBuilt becomes -4, apart from a cancel.
  EXPECT_EQ(vqlg_tagsearchdlg(&window), -4);

  char server[16] = "", user[8] = "", password[16] = "";
  int sl = sizeof server, ul = sizeof user, pl = sizeof password;
  EXPECT_EQ(vqlg_logindialog(&window, server, &sl, user, &ul, password, &pl), 1);
  // The server was passed empty, so the default Beta was offered and the dialog added the mark.
  EXPECT_STREQ(server, "Beta!");
  EXPECT_EQ(sl, 5);
  // The buffer of 8 holds 7 characters of "typed user"; the length tells the full 10.
  EXPECT_STREQ(user, "typed u");
  EXPECT_EQ(ul, 10);
  EXPECT_STREQ(password, "typed");
  // The table is a local variable, so it is taken out before the test ends.
  vqlogin::registerdialogs(nullptr);
}
