/*
 * Runs the Connections dialog (102) from scripts and checks both what it shows and what it does to
 * the server list. A test first prepares servers and logins, then calls script() and only then
 * vqlg_connectdlg, because the dialog takes its input from the front end that script() installs.
 * Afterwards the test reads the last state block of the dialog from the transcript, and looks at
 * the server records or the ini text for the lasting effect. Both script() and the records belong
 * to the process or the fixture, so a second script in one test continues with the servers the
 * first one left.
 */
#include "tests/login/dialogtest.h"
#include "vqversion.h"

#include "login/registration.h"
#include "platform/dialog.h"
#include "platform/profile.h"

namespace {

using vqtest::DialogTest;

void* console() { return reinterpret_cast<void*>(vqplat::consolewindow()); }
char* cs(const char* s) { return const_cast<char*>(s); }

// The enabled state of the six buttons in a state block: Set as Default,
// Information, Disconnect, Connect, Edit, Remove, as 1/0.
std::string buttons(const std::string& state) {
  // The newline and two blanks tie the match to the start of a control's line, so that id 3 is not
  // found inside a longer number. A button that is missing turns the whole result into "?", which
  // equals no expected pattern. "110110", for example, reads: Set as Default and Information on,
  // Disconnect off, Connect and Edit on, Remove off.
  std::string out;
  for (int id : {9, 4, 3, 1001, 8, 7}) {
    size_t at = state.find("\n  " + std::to_string(id) + " button");
    if (at == std::string::npos) return "?";
    size_t end = state.find('\n', at + 1);
    out += state.substr(at, end - at).find("disabled") == std::string::npos ? '1' : '0';
  }
  return out;
}

bool isdefault(const std::string& state, int id) {
  size_t at = state.find("\n  " + std::to_string(id) + " button");
  // For a missing button at + 1 wraps round to 0 and this search is harmless; the test of at below
  // must stay first, since substr throws for a start of npos.
  size_t end = state.find('\n', at + 1);
  return at != std::string::npos && state.substr(at, end - at).find(" default") != std::string::npos;
}

// The file is read anew on each call, so a test sees what the dialog has written by then.
std::string ini() { return vqtest::readfile(vqtest::rootpath("drive_c/VQPC/dat/vqlogin.ini")); }

TEST_F(DialogTest, ConnectionsShowsTheDefaultServerDisconnectedAndItsButtons) {
  script("expect 102\nkey esc\n");
  EXPECT_EQ(vqlg_connectdlg(console()), 0);
  std::string s = laststate(102);
  EXPECT_NE(s.find("1002 static \"127.0.0.1\""), std::string::npos) << s;
  EXPECT_NE(s.find("1021 static \"DISCONNECTED\""), std::string::npos);
  EXPECT_NE(s.find("1022 static \"VQ\""), std::string::npos);
  // The transcript writes the tab between two columns as a backslash and a t, hence the doubled
  // backslash in the expected rows.
  EXPECT_NE(s.find("0* \"127.0.0.1\\tDISCONNECTED\\tVQ\""), std::string::npos);
  // The default server alone: no Remove, no Disconnect.
  EXPECT_EQ(buttons(s), "110110");
  EXPECT_TRUE(isdefault(s, 1001));
}

TEST_F(DialogTest, ConnectLogsInThroughTheLoginDialogAndReplacesTheRow) {
  // Connect opens the Login dialog over this one, so the script has to answer 101 before it can
  // expect 102 again.
  script(
      "expect 102\nclick 1001\nexpect 101\ntext 105 operator\ntext 106 opsecret\nclick 1\n"
      "expect 102\nkey esc\n");
  vqlg_connectdlg(console());
  std::string s = laststate(102);
  // The word must be gone from the whole state block, which covers the status field 1021 as well
  // as the row.
  EXPECT_EQ(s.find("DISCONNECTED"), std::string::npos) << transcript();
  // Connected: Connect, Edit and Remove go; Disconnect becomes the default.
  EXPECT_EQ(buttons(s), "111000");
  EXPECT_TRUE(isdefault(s, 3));
  // The login made through the dialog is held like any other: one reference on the record and an
  // entry in the cache.
  EXPECT_EQ(servers().Find("127.0.0.1")->logincount, 1);
  EXPECT_NE(vqlogin::theApp().cache.Lookup("127.0.0.1", "operator"), nullptr);
}

TEST_F(DialogTest, ConnectedAndDisconnectedRowsTogetherEnableConnectAndDisconnectOnly) {
  addserver("localhost");
  EXPECT_EQ(vqlg_setpassword(cs("localhost"), cs("operator"), cs("opsecret"), 1), 0);
  script("expect 102\nselect 1005 0 1\nkey esc\n");
  vqlg_connectdlg(console());
  std::string s = laststate(102);
  // A seeded password shows its access although the process never logged in.
  EXPECT_NE(s.find("\"localhost\\tREAD\\tVQ\""), std::string::npos) << s;
  // With two rows selected, only Disconnect and Connect are on: each has one row it can work on,
  // while the buttons meant for a single server are off.
  EXPECT_EQ(buttons(s), "001100");
  EXPECT_TRUE(isdefault(s, 3));
}

TEST_F(DialogTest, AfterDisconnectAllARowIsDisconnectedForItsButtonsToo) {
  int32_t access = 0;
  ASSERT_EQ(vqlg_login(console(), cs("operator"), cs("127.0.0.1"), cs("opsecret"), &access), 0);
  vqlg_disconnect();  // count 0, the flag stays 0
  script("expect 102\nkey esc\n");
  vqlg_connectdlg(console());
  std::string s = laststate(102);
  EXPECT_NE(s.find("\\tDISCONNECTED\\t"), std::string::npos);
  // The flag still says connected here, so both the row and the buttons must take the login count
  // of 0 into account; going by the flag alone would give "111000".
  EXPECT_EQ(buttons(s), "110110");
}

TEST_F(DialogTest, DisconnectMarksTheServerAndRefillsTheList) {
  int32_t access = 0;
  ASSERT_EQ(vqlg_login(console(), cs("operator"), cs("127.0.0.1"), cs("opsecret"), &access), 0);
  script("expect 102\nclick 3\nkey esc\n");
  vqlg_connectdlg(console());
  std::string s = laststate(102);
  EXPECT_NE(s.find("0* \"127.0.0.1\\tDISCONNECTED\\tVQ\""), std::string::npos) << s;
  // Unlike vqlg_disconnect in the test above, the Disconnect button does set the record's flag.
  EXPECT_EQ(servers().Find("127.0.0.1")->disconnected, 1);
  EXPECT_EQ(buttons(s), "110110");
}

TEST_F(DialogTest, AddWritesTheServerAndAnExistingNameDoesNothing) {
  // The second round types the same name in capitals. Names are compared without case, so the
  // dialog closes and the script finds 102 again, but the list stays at two servers.
  script(
      "expect 102\nclick 6\nexpect 103\ntext 1006 newsrv\ntext 1005 bob\ntext 1008 5451\nclick 1\n"
      "expect 102\nclick 6\nexpect 103\ntext 1006 NEWSRV\nclick 1\nexpect 102\nkey esc\n");
  vqlg_connectdlg(console());
  ASSERT_NE(servers().Find("newsrv"), nullptr);
  EXPECT_EQ(servers().Find("newsrv")->port, 5451);
  EXPECT_EQ(servers().size(), 2u);
  EXPECT_NE(laststate(102).find("\"newsrv\\tDISCONNECTED\\tVQ\""), std::string::npos);
  EXPECT_NE(ini().find("newsrv,"), std::string::npos);
  // The proposed port of a new server.
  EXPECT_NE(transcript().find("1008 edit \"5450\""), std::string::npos);
}

TEST_F(DialogTest, EditingTheDefaultServerMovesTheDefaultAndKeepsItsNodeId) {
  // The id is taken before the dialog runs, because afterwards the record can no longer be found
  // under its old name.
  int32_t id = servers().Find("127.0.0.1")->nodeid();
  script("expect 102\nclick 8\nexpect 103\ntext 1006 loopback\nclick 1\nexpect 102\nkey esc\n");
  vqlg_connectdlg(console());
  vqlogin::ServerRecord* r = servers().Find("loopback");
  ASSERT_NE(r, nullptr) << transcript();
  EXPECT_EQ(r->nodeid(), id);
  EXPECT_EQ(servers().Find("127.0.0.1"), nullptr);
  // The default has to follow the rename in memory and in the ini file alike; otherwise it would
  // name a server that is no longer in the list.
  EXPECT_EQ(servers().defaultname(), "loopback");
  EXPECT_NE(ini().find("VQSERVER=loopback"), std::string::npos) << ini();
  EXPECT_NE(laststate(102).find("1002 static \"loopback\""), std::string::npos);
}

TEST_F(DialogTest, EditingOntoAnotherServersNameChangesNothing) {
  addserver("other");
  int32_t id = servers().Find("other")->nodeid();
  // Rows sort: 127.0.0.1 is row 0, other row 1.
  script("expect 102\nselect 1005 1\nclick 8\nexpect 103\ntext 1006 127.0.0.1\nclick 1\nexpect 102\nkey esc\n");
  vqlg_connectdlg(console());
  ASSERT_NE(servers().Find("other"), nullptr);
  EXPECT_EQ(servers().Find("other")->nodeid(), id);
  // Still one id: the refused rename must not merge the node id of the other server into this
  // record.
  EXPECT_EQ(servers().Find("127.0.0.1")->nodeids.size(), 1u);
  EXPECT_EQ(servers().size(), 2u);
}

TEST_F(DialogTest, RemoveSkipsTheDefaultServerAndServersWithLogins) {
  addserver("alpha");
  addserver("beta");
  // With the default server in the selection Remove is disabled; without
  // it the two others go.
  script("expect 102\nselect 1005 0 1 2\nclick 7\nselect 1005 1 2\nclick 7\nkey esc\n");
  vqlg_connectdlg(console());
  // The state block right after the echoed line shows that the selection of all three rows was
  // taken before Remove was clicked.
  EXPECT_NE(transcript().find("select 1005 0 1 2\nstate 102"), std::string::npos);
  EXPECT_EQ(servers().size(), 1u);
  EXPECT_NE(servers().Find("127.0.0.1"), nullptr);
  EXPECT_EQ(ini().find("alpha"), std::string::npos);
}

TEST_F(DialogTest, DefaultServerInOtherCaseCannotBeRemoved) {
  addserver("Alpha");
  // The ini file and the list in memory both get the capitals, while the record keeps the name
  // Alpha; only a comparison without case recognises it as the default.
  ASSERT_TRUE(vqplat::writeprivateprofilestring("DEFAULTS", "VQSERVER", "ALPHA", servers().inipath().c_str()));
  servers().SetDefault("ALPHA");
  // Rows: 127.0.0.1, Alpha.
  script("expect 102\nselect 1005 1\nclick 7\nkey esc\n");
  vqlg_connectdlg(console());
  EXPECT_NE(servers().Find("Alpha"), nullptr);
  EXPECT_NE(transcript().find("7 button \"&Remove\" disabled"), std::string::npos);
}

TEST_F(DialogTest, AServerNameWithABlankIsOneRowServer) {
  addserver("My Server");
  // Rows: 127.0.0.1, My Server.
  script("expect 102\nselect 1005 1\nclick 9\nkey esc\n");
  vqlg_connectdlg(console());
  // The name must come back whole from the row; cut at the blank it would be "My", which is no
  // server.
  EXPECT_EQ(servers().defaultname(), "My Server");
  EXPECT_NE(ini().find("VQSERVER=My Server"), std::string::npos);
}

TEST_F(DialogTest, InformationShowsTheServerAndTheApiLibrary) {
  script("expect 102\nclick 4\nexpect 104\nclick 1000\nexpect 102\nkey esc\n");
  vqlg_connectdlg(console());
  std::string s = laststate(104);
  EXPECT_NE(s.find("1011 static \"libvqapi32.so"), std::string::npos) << s;
  EXPECT_NE(
      s.find("1012 static \"" VQ_VERSION_MAJOR "." VQ_VERSION_MINOR "." VQ_VERSION_PATCH "." VQ_VERSION_TWEAK "\""),
      std::string::npos)
      << s;
  EXPECT_NE(s.find("1015 static \"127.0.0.1\""), std::string::npos);
  EXPECT_NE(s.find("1016 static \"127.0.0.1\""), std::string::npos);
  EXPECT_NE(s.find("1018 static \"DISCONNECTED\""), std::string::npos);
  EXPECT_NE(s.find("1019 static \"VQ\""), std::string::npos);
  EXPECT_NE(s.find("1020 static \"" + std::to_string(server->port()) + "\""), std::string::npos);
}

TEST_F(DialogTest, DoubleClickOnADisconnectedRowConnects) {
  script("expect 102\ndblclick 1005\nexpect 101\ntext 105 operator\ntext 106 opsecret\nclick 1\nexpect 102\nkey esc\n");
  vqlg_connectdlg(console());
  EXPECT_EQ(servers().Find("127.0.0.1")->logincount, 1);
  EXPECT_EQ(transcript().find("script:"), std::string::npos) << transcript();
}

}  // namespace

namespace {

TEST_F(DialogTest, AMarkedServerWithLoginsHasEditAndRemoveThatChangeNothing) {
  addserver("other");
  ASSERT_EQ(vqlg_setpassword(cs("other"), cs("operator"), cs("opsecret"), 1), 0);
  vqlg_disconnectnode(cs("other"));  // marked; the seeded reference stays
  script("expect 102\nselect 1005 1\nclick 8\nkey esc\n");
  vqlg_connectdlg(console());
  // The state is kept before the next script() call, which replaces the driver and its transcript.
  std::string s = laststate(102);
  script("expect 102\nselect 1005 1\nclick 7\nkey esc\n");
  vqlg_connectdlg(console());
  EXPECT_NE(s.find("1* \"other\\tDISCONNECTED\\tVQ\""), std::string::npos) << s;
  // The set flag makes the row count as disconnected, so Edit and Remove are on although a
  // reference is left. The count of 1 is what keeps Remove from taking the server out.
  EXPECT_EQ(buttons(s), "110111");
  // Edit opened no dialog, Remove removed nothing.
  EXPECT_EQ(transcript().find("open 103"), std::string::npos);
  EXPECT_EQ(servers().size(), 2u);
  EXPECT_EQ(servers().Find("other")->logincount, 1);
}

}  // namespace
