// The server list and vqlogin.ini: loading, adding, removing, node ids, the
// search for the file and its creation, and the registry mirror.
#include "login/serverlist.h"

#include <gtest/gtest.h>

#include <string>

#include "login/loginapp.h"
#include "platform/file.h"
#include "tests/login/logintest.h"

using namespace logintest;
using vqlogin::NodeIdHash;
using vqlogin::theApp;

// The values fit a base 26 sum of the bytes, reduced by 99991. AB is 65*26+66 = 1756; BETA sums to
// 1208909, less 12*99991 = 9017; ARKF sums to exactly 12*99991 and so gives 0. Byte 0xC9 counts as
// -55, and the remainder keeps that sign.
TEST(VqLoginNodeIdHash, SignedBytesAndTruncatingRemainder) {
  struct {
    std::string text;
    int32_t id;
  } cases[] = {
      {"A", 65}, {"AB", 1756}, {"BETA", 9017}, {"ALPHA", 98023}, {"ARKF", 0}, {"\xC9", -55}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(NodeIdHash(c.text), c.id) << c.text;
}

TEST(VqLoginServerList, LoadSkipsUnusableEntriesAndTheNextAddTakesTheFirstEmptySlot) {
  // Only VQ1, VQ3 and VQ9 are usable. VQ4 fails by its user name and VQ5 by its server name, both
  // longer than thirty; VQ6 and VQ8 have no node id, and VQ7 has port 0. VQ2 is absent, which does
  // not end the load.
  writeini(
      "[DEFAULTS]\r\nVQSERVER=alpha\r\nVQ1USER=ann\r\nVQ4USER=a user name that is longer than thirty\r\n"
      "[VQNodeIdentifiers]\r\n"
      "VQ1= alpha ,7,5450\r\n"
      "VQ3=two words,8,5451\r\n"
      "VQ4=delta,10,5450\r\n"
      "VQ5=a server name longer than thirty chars,11,5450\r\n"
      "VQ6=zero,0,5450\r\n"
      "VQ7=noport,12,0\r\n"
      "VQ8=gap,,5450\r\n"
      "VQ9=alpha,13,6000\r\n");
  vqlogin::ServerList& list = theApp().servers;
  ASSERT_EQ(list.size(), 2u);
  const vqlogin::ServerRecord* alpha = list.Find("ALPHA");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->name, "alpha");
  EXPECT_EQ(alpha->defaultuser, "ann");
  // VQ1 and VQ9 name the same server, so they share one record: the ids are collected in file
  // order, and the later entry's port 6000 replaces 5450.
  EXPECT_EQ(alpha->nodeids, (std::vector<int32_t>{7, 13}));
  EXPECT_EQ(alpha->port, 6000);
  ASSERT_NE(list.Find("two words"), nullptr);
  EXPECT_EQ(list.lastindex(), 9);
  EXPECT_EQ(list.highestindex(), 9);
  EXPECT_EQ(list.defaultname(), "alpha");
  EXPECT_EQ(theApp().noini, 0);

  // VQ2 is the first number without a line in the file. The skipped entries VQ4 to VQ8 still
  // occupy their numbers. The new line goes to the end of its section, so file order and number
  // order differ.
  ASSERT_NE(list.AddServer("beta", "bob", 5452, 0, 0), nullptr);
  const std::string text = readini();
  EXPECT_NE(text.find("VQ9=alpha,13,6000\r\nVQ2=beta,9017,5452\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VQ2USER=bob\r\n"), std::string::npos) << text;
  EXPECT_EQ(list.lastindex(), 2);
}

TEST(VqLoginServerList, AddedEntryIsWrittenExactlyAndNeverOverwritesAnEntryPastTheHighestLoaded) {
  // VQ2 is skipped by the load (node id 0) and must stay in the file.
  writeini("[DEFAULTS]\r\nVQSERVER=alpha\r\n[VQNodeIdentifiers]\r\nVQ1=alpha,7,5450\r\nVQ2=kept,0,5450\r\n");
  vqlogin::ServerList& list = theApp().servers;
  // The skipped VQ2 does not count as loaded, so this index alone would suggest 2 for the next
  // entry. The add must look into the file as well and move on to 3.
  ASSERT_EQ(list.highestindex(), 1);
  ASSERT_NE(list.AddServer("Beta", "", 5450, 0, 0), nullptr);
  // An empty user still gets its VQ3USER line, and the name keeps the case it was given in.
  EXPECT_EQ(readini(),
            "[DEFAULTS]\r\nVQSERVER=alpha\r\nVQ3USER=\r\n"
            "[VQNodeIdentifiers]\r\nVQ1=alpha,7,5450\r\nVQ2=kept,0,5450\r\nVQ3=Beta,9017,5450\r\n");
  EXPECT_EQ(list.lastindex(), 3);
  EXPECT_EQ(list.highestindex(), 3);
}

// A load reads the numbers up to VQ100, while an add may go beyond. The added server is therefore
// in the file but missing from a list loaded afterwards.
TEST(VqLoginServerList, WithAHundredEntriesTheNextIsWrittenAsVq101AndNotLoadedAgain) {
  std::string text = "[DEFAULTS]\r\nVQSERVER=s1\r\n[VQNodeIdentifiers]\r\n";
  for (int n = 1; n <= 100; ++n)
    text += "VQ" + std::to_string(n) + "=s" + std::to_string(n) + "," + std::to_string(n) + ",5450\r\n";
  writeini(text);
  vqlogin::ServerList& list = theApp().servers;
  ASSERT_EQ(list.size(), 100u);
  ASSERT_NE(list.AddServer("extra", "", 5450, 0, 0), nullptr);
  EXPECT_EQ(list.lastindex(), 101);
  EXPECT_NE(readini().find("VQ101=extra," + std::to_string(NodeIdHash("EXTRA")) + ",5450\r\n"), std::string::npos);
  vqlogin::ServerList again;
  again.Load();
  EXPECT_EQ(again.size(), 100u);
  EXPECT_EQ(again.Find("extra"), nullptr);
}

TEST(VqLoginServerList, NodeIdsAreNeverZeroAndNeverTaken) {
  // A holds 65, the hash of A; ARKF hashes to 0.
  writeini("[DEFAULTS]\r\nVQSERVER=x\r\n[VQNodeIdentifiers]\r\nVQ1=x,65,5450\r\n");
  vqlogin::ServerList& list = theApp().servers;
  // The name is hashed in upper case, so a gives 65, which x holds, and the id moves up to 66. In
  // the same way arkf moves from 0 to 1.
  const vqlogin::ServerRecord* a = list.AddServer("a", "", 5450, 0, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->nodeid(), 66);
  const vqlogin::ServerRecord* arkf = list.AddServer("arkf", "", 5450, 0, 0);
  ASSERT_NE(arkf, nullptr);
  EXPECT_EQ(arkf->nodeid(), 1);
  // Both survive a load in a fresh list.
  vqlogin::ServerList again;
  // An id of 0 would make the load skip the entry, and the server would be lost at the next start.
  again.Load();
  EXPECT_NE(again.Find("arkf"), nullptr);
  EXPECT_NE(again.Find("a"), nullptr);
}

TEST(VqLoginServerList, NamesThatWouldBreakTheEntryAreRefused) {
  const std::string before = "[DEFAULTS]\r\nVQSERVER=x\r\n[VQNodeIdentifiers]\r\nVQ1=x,9,5450\r\n";
  writeini(before);
  // A comma would shift the fields of the entry and a line break would start a second one. Such a
  // name gets -108 before anything is written.
  for (const char* name : {"a,b", "x,7,99", "tab\there", "line\r\nVQ2=y,1,1"}) {
    // The function takes a char*, so the literal is copied into a writable buffer.
    std::string n(name);
    EXPECT_EQ(vqlg_addnewserver(&n[0], 1000, t("u"), 5450), -108) << name;
  }
  // An empty name asks the Define Connection dialog, which nobody answers.
  EXPECT_EQ(vqlg_addnewserver(t(""), 1000, t("u"), 5450), -107);
  // The other refusals have their own codes: -112 for a name already in the list, -113 for a
  // second argument of 999, where 1000 is accepted.
  EXPECT_EQ(vqlg_addnewserver(t("x"), 1000, t("u"), 5450), -112);
  EXPECT_EQ(vqlg_addnewserver(t("y"), 999, t("u"), 5450), -113);
  EXPECT_EQ(readini(), before);
  EXPECT_EQ(theApp().servers.size(), 1u);
}

TEST(VqLoginServerList, RemoveDeletesTheFirstEntryOfTheNameWhateverItsCaseAndBlanks) {
  writeini(
      "[DEFAULTS]\r\nVQSERVER=x\r\nVQ1USER=u1\r\nVQ2USER=u2\r\nVQ3USER=u3\r\n"
      "[VQNodeIdentifiers]\r\nVQ1=x,9,5450\r\nVQ2= ABC ,10,5450\r\nVQ3=abc,11,5450\r\n");
  vqlogin::ServerList& list = theApp().servers;
  // ABC and abc are one server with two entries, so three lines load as two records.
  ASSERT_EQ(list.size(), 2u);
  list.RemoveServer("abc");
  // Only VQ2 and its user line go. VQ3 stays in the file and the numbers are not closed up,
  // although the list no longer finds the name.
  EXPECT_EQ(readini(),
            "[DEFAULTS]\r\nVQSERVER=x\r\nVQ1USER=u1\r\nVQ3USER=u3\r\n"
            "[VQNodeIdentifiers]\r\nVQ1=x,9,5450\r\nVQ3=abc,11,5450\r\n");
  EXPECT_EQ(list.Find("abc"), nullptr);
  // Removing an unknown name leaves the list as it is.
  list.RemoveServer("nothere");
  EXPECT_EQ(list.size(), 1u);
}

TEST(VqLoginServerList, FindComparesNamesInTheirAnsiUpperCase) {
  // Some literals are split because a hex escape takes in every hex digit after it: the e after
  // 0xDF and the b after 0xF7 would become part of the escape.
  writeini(
      "[DEFAULTS]\r\nVQSERVER=x\r\n"
      "[VQNodeIdentifiers]\r\nVQ1=x,9,5450\r\nVQ2=h\xE9te,10,5450\r\nVQ3=na\xEFve\xFF,11,5450\r\n"
      "VQ4=stra\xDF"
      "e,12,5450\r\nVQ5=a\xF7"
      "b,13,5450\r\n");
  vqlogin::ServerList& list = theApp().servers;
  ASSERT_EQ(list.size(), 5u);
  // The capital of 0xE9 is 0xC9, which is 0x20 lower. The same step would wrongly turn 0xF7 into
  // 0xD7 and 0xFF into 0xDF, so those bytes have cases of their own.
  struct {
    const char* asked;
    const char* found;  // null: no server
  } cases[] = {
      {"H\xC9TE", "h\xE9te"},
      {"h\xE9tE", "h\xE9te"},
      {"hete", nullptr},                 // an accent is part of the letter
      {"NA\xCFVE\x9F", "na\xEFve\xFF"},  // 0xFF's capital lies outside the accented block
      {"STRA\xDF"
       "E",
       "stra\xDF"
       "e"},  // 0xDF has no capital of its own
      {"A\xD7"
       "B",
       nullptr},        // the division sign is not a lower-case multiplication sign
      {"X ", nullptr},  // lengths differ
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const vqlogin::ServerRecord* r = list.Find(c.asked);
    if (c.found == nullptr) {
      EXPECT_EQ(r, nullptr) << c.asked;
    } else {
      ASSERT_NE(r, nullptr) << c.asked;
      EXPECT_EQ(r->name, c.found);
    }
  }
}

TEST(VqLoginServerList, AnAddAfterTheFileAppearedWritesIntoIt) {
  writehome();
  // The list is loaded here, while there is no file, so the add below starts from an outdated
  // state.
  ASSERT_EQ(theApp().noini, 1);
  // Another process creates the file after this one loaded its empty list.
  ASSERT_TRUE(
      vqtest::writefile(inipath(), "[DEFAULTS]\r\nVQSERVER=alpha\r\n[VQNodeIdentifiers]\r\nVQ1=alpha,7,5450\r\n"));
  // The add searches for the file again and loads it before choosing a number. Otherwise it would
  // treat beta as the first server and take VQ1, which alpha holds.
  EXPECT_EQ(vqlg_addnewserver(t("beta"), 1000, t("bob"), 5451), 9017);
  EXPECT_EQ(readini(),
            "[DEFAULTS]\r\nVQSERVER=alpha\r\nVQ2USER=bob\r\n"
            "[VQNodeIdentifiers]\r\nVQ1=alpha,7,5450\r\nVQ2=beta,9017,5451\r\n");
  EXPECT_NE(theApp().servers.Find("alpha"), nullptr);
  EXPECT_NE(theApp().servers.Find("beta"), nullptr);
}

// A failed search is not remembered as final: while noini is 1, the next FindLoginIni looks at the
// disk again. The file then needs a VQSERVER entry to be taken.
TEST(VqLoginIniSearch, NoFileAnywhereSearchesAgainNextTime) {
  writehome();
  EXPECT_EQ(theApp().FindLoginIni(), "");
  EXPECT_EQ(theApp().noini, 1);
  EXPECT_EQ(vqlg_getconnectedserver(nullptr, nullptr, nullptr, nullptr, 0), -106);
  EXPECT_EQ(vqlg_getavailableserver(nullptr, nullptr, nullptr, nullptr, 0), -103);
  ASSERT_TRUE(vqtest::writefile(inipath(), "[DEFAULTS]\r\nVQSERVER=x\r\n"));
  EXPECT_EQ(theApp().FindLoginIni(), "C:\\VQPC\\DAT\\VQLOGIN.INI");
  EXPECT_EQ(theApp().noini, 0);
}

TEST(VqLoginIniSearch, ShareWithoutDefaultServerGivesWayToTheFileBesideTheLibrary) {
  ASSERT_TRUE(
      vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQPCSHARE=C:\\share\r\nVQHOME=C:\\VQPC\r\n"));
  // The share comes first in the search, but this file has no VQSERVER and is passed over.
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("drive_c/share/DAT/VQLOGIN.INI"), "[DEFAULTS]\r\nOTHER=1\r\n"));
  ASSERT_TRUE(vqtest::makedirs(vqtest::rootpath("drive_c/prog/bin")));
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("drive_c/prog/dat/vqlogin.ini"),
                                "[DEFAULTS]\r\nVQSERVER=near\r\n[VQNodeIdentifiers]\r\nVQ1=near,5,5450\r\n"));
  // This file would be acceptable too; it shows that the place beside the library is tried before
  // VQHOME.
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("drive_c/VQPC/dat/vqlogin.ini"),
                                "[DEFAULTS]\r\nVQSERVER=home\r\n[VQNodeIdentifiers]\r\nVQ1=home,6,5450\r\n"));
  vqlogin::LoginApp& app = theApp();
  app.SetModulePathForTest(vqtest::rootpath("drive_c/prog/bin/libvqlogin.so"));
  // Makes the next FindLoginIni search anew, now with the module path set above.
  app.SearchAgain();
  // The path is built from the library's directory and keeps its .. step. DAT in capitals still
  // reaches the lower-case dat directory on disk.
  EXPECT_EQ(app.FindLoginIni(), vqtest::rootpath("drive_c/prog/bin") + "\\..\\DAT\\VQLOGIN.INI");
  vqlogin::ServerList list;
  list.Load();
  EXPECT_NE(list.Find("near"), nullptr);
  EXPECT_EQ(list.Find("home"), nullptr);
}

TEST(VqLoginIniCreation, FirstServerCreatesTheFileExactlyAndMirrorsItOnAFreshMachine) {
  writehome();
  // ALPHA sums to 31095233 in the hash, less 310*99991 = 98023.
  EXPECT_EQ(vqlg_addnewserver(t("Alpha"), 1000, t("bob"), 5450), 98023);
  // A created file has its sections in this order, and the first server also becomes the default.
  EXPECT_EQ(readini(),
            "[Services]\r\nVQ1=VQ\r\n"
            "[VQNODEIDENTIFIERS]\r\nVQ1=Alpha,98023,5450\r\n"
            "[DEFAULTS]\r\nVQSERVER=Alpha\r\nVQ1USER=bob\r\n");
  EXPECT_EQ(theApp().noini, 0);
  ASSERT_NE(theApp().servers.Find("alpha"), nullptr);
  EXPECT_EQ(theApp().servers.defaultname(), "Alpha");

  // Built after the add, so it reads what was stored. The node id is kept there as decimal text.
  registryview view;
  ServerHandle* h = view.find("Alpha");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->path, "Alpha");
  EXPECT_EQ(h->port, 5450);
  EXPECT_STREQ(h->serverID, "98023");
  EXPECT_STREQ(h->serverType, "VQ3");
  EXPECT_EQ(h->defaultServer, 1);
}

TEST(VqLoginIniCreation, AFileWithoutDefaultServerKeepsItsEntries) {
  // The search takes no file without VQSERVER, so the first add creates one
  // at the same place.
  writeini("[VQNODEIDENTIFIERS]\r\nVQ1=old,4,5450\r\n[DEFAULTS]\r\nVQ1USER=ann\r\n");
  ASSERT_EQ(theApp().noini, 1);
  EXPECT_EQ(vqlg_addnewserver(t("new"), 1000, t("bob"), 5451), NodeIdHash("NEW"));
  // Creation fills in what is missing instead of replacing the file: VQ1 is taken, so new becomes
  // VQ2, VQSERVER joins the existing DEFAULTS section, and Services is appended at the end.
  EXPECT_EQ(readini(), "[VQNODEIDENTIFIERS]\r\nVQ1=old,4,5450\r\nVQ2=new," + std::to_string(NodeIdHash("NEW")) +
                           ",5451\r\n[DEFAULTS]\r\nVQ1USER=ann\r\nVQSERVER=new\r\nVQ2USER=bob\r\n"
                           "[Services]\r\nVQ1=VQ\r\n");
  // The list was empty before the add, so old and its user ann come from a load after the file was
  // completed.
  ASSERT_NE(theApp().servers.Find("old"), nullptr);
  EXPECT_EQ(theApp().servers.Find("old")->defaultuser, "ann");
  EXPECT_NE(theApp().servers.Find("new"), nullptr);
}

TEST(VqLoginIniCreation, AFirstServerWhoseHashIsZeroGetsAnIdThatLoads) {
  writehome();
  // The hash is 0, which a load would skip, so the creation path also has to move it to 1.
  EXPECT_EQ(vqlg_addnewserver(t("ARKF"), 1000, t(""), 5450), 1);
  EXPECT_NE(readini().find("VQ1=ARKF,1,5450\r\n"), std::string::npos) << readini();
  EXPECT_NE(theApp().servers.Find("arkf"), nullptr);
}

TEST(VqLoginIniCreation, AddedServersJoinTheEntriesTheRegistryHolds) {
  {
    // The block ends the life of reg before the add works on the same registry.
    vqregistry reg;
    // A Load that gives 100 is repeated, and the second one must succeed before a server can be
    // added.
    if (reg.Load() == 100) {
      ASSERT_EQ(reg.Load(), 0);
    }
    ASSERT_EQ(reg.AddServer(t("old"), t("oldhost"), 5450, t(""), 1, t("4"), t("VQ3"), 0, nullptr), 0);
  }
  writeini("[DEFAULTS]\r\nVQSERVER=old\r\n[VQNodeIdentifiers]\r\nVQ1=old,4,5450\r\n");
  EXPECT_EQ(vqlg_addnewserver(t("classic"), 1000, t(""), 545), NodeIdHash("CLASSIC"));
  registryview view;
  ASSERT_NE(view.find("old"), nullptr);
  // The default mark stays with the server that had it; an added server gets 0.
  EXPECT_EQ(view.find("old")->defaultServer, 1);
  ServerHandle* h = view.find("classic");
  ASSERT_NE(h, nullptr);
  // The type follows the port: 545 gives VQ2, while 5450 gave VQ3 for Alpha.
  EXPECT_STREQ(h->serverType, "VQ2");
  EXPECT_EQ(h->port, 545);
  EXPECT_EQ(h->defaultServer, 0);
}

// One way in which creating the file fails: how much of the machine's setup exists, the server
// name asked for, and the expected code.
struct CreationFailure {
  const char* name;
  bool windowsdir;
  const char* vqpcini;  // null: no VQPC.INI
  bool datdir;
  const char* server;
  int32_t code;
};

class VqLoginIniCreationFailure : public testing::TestWithParam<CreationFailure> {};

TEST_P(VqLoginIniCreationFailure, GivesItsCodeAndLeavesNoFile) {
  const CreationFailure& c = GetParam();
  // Each part of the setup is made only if the case asks for it, so creation stops at the first
  // part that is missing.
  if (c.windowsdir) {
    ASSERT_TRUE(vqtest::makedirs(vqtest::rootpath("windows")));
  }
  if (c.vqpcini != nullptr) {
    ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), c.vqpcini));
  }
  if (c.datdir) {
    ASSERT_TRUE(vqtest::makedirs(vqtest::rootpath("drive_c/VQPC/dat")));
  }
  // A writable copy; with the empty name, &server[0] is the terminating null, which makes a valid
  // empty string.
  std::string server(c.server);
  EXPECT_EQ(vqlg_addnewserver(&server[0], 1000, t("u"), 5450), c.code);
  // A failed add must leave neither a file, which a later search could find, nor a record in the
  // list.
  EXPECT_FALSE(vqplat::pathexists(inipath()));
  EXPECT_EQ(theApp().servers.size(), 0u);
}

// The cases go from the least setup to the most. -108 appears twice, for a home without its dat
// directory and for a refused name. The case name becomes part of the test's name, so it must be
// unique and hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, VqLoginIniCreationFailure,
    testing::Values(CreationFailure{"NoWindowsDirectory", false, nullptr, false, "s", -110},
                    CreationFailure{"NoVqpcIni", true, nullptr, false, "s", -109},
                    CreationFailure{"NeitherShareNorHome", true, "[VQPC]\r\nOTHER=1\r\n", false, "s", -111},
                    CreationFailure{"HomeNotWritable", true, "[VQPC]\r\nVQHOME=C:\\VQPC\r\n", false, "s", -108},
                    // The cancelled definition removes the file its probe made.
                    CreationFailure{"DefinitionCancelled", true, "[VQPC]\r\nVQHOME=C:\\VQPC\r\n", true, "", -107},
                    CreationFailure{"NameRefused", true, "[VQPC]\r\nVQHOME=C:\\VQPC\r\n", true, "a,b", -108}),
    [](const testing::TestParamInfo<CreationFailure>& info) { return std::string(info.param.name); });
