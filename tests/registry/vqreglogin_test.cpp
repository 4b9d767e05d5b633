/*
 * Checks how a registry object takes its servers from a vqlogin.ini and how it asks a running
 * server for its id. The migration tests write ini files below the test root, call LoadLoginIni,
 * then look at the handle list in memory, at the last-error text and, through a second registry
 * object, at what reached the store. The parsing of one node line is checked on its own with a
 * table. The ServerId tests need the loopback server, which their fixture starts before each test
 * body runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/vqreg.h"
#include "tests/registry/vqregtest.h"
#include "tests/server/testserver.h"

using namespace vqregtest;

namespace {

// Holds copies of a handle's fields, with the texts as std::string, so that a test can compare
// them with == and keep them without holding on to the list.
struct Entry {
  std::string name, path, id, user, type;
  int32_t port;
  int isDefault, confirmed;
};

// Walks the list from head through next, so the result has the list's own order, which the first
// test below depends on.
std::vector<Entry> entries(vqregistry& reg) {
  std::vector<Entry> out;
  for (ServerHandle* h = reg.GetServerHandles()->head; h != nullptr; h = h->next)
    out.push_back(
        {h->name, h->path, h->serverID, h->defaultUser, h->serverType, h->port, h->defaultServer, h->confirmed});
  return out;
}

// VQPC.INI naming VQHOME C:\VQPC; the login ini is stored in a "DAT"
// directory, which the search spells "dat".
void writeloginini(const std::string& body) {
  // A failed ASSERT here returns from this helper only; the calling test goes on and is marked as
  // failed.
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQHOME=C:\\VQPC\r\n"));
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("drive_c/VQPC/DAT/vqlogin.ini"), body));
}

// Of these nodes only alpha, beta, delta and last end up in the list. VQ20 is still read and VQ21
// is not, while the gap at VQ3 does not end the reading.
const char* kLoginIni =
    "[DEFAULTS]\r\nVQSERVER=BETA\r\nVQ1USER=ann\r\nVQ2USER=bob\r\nVQ4USER=dan\r\n"
    "[VQNODEIDENTIFIERS]\r\n"
    "VQ1=alpha,11\r\n"                                             // no port: 545 and VQ2
    "VQ2=beta,,12,,5450\r\n"                                       // empty tokens are skipped
    "VQ4=delta,14,6000\r\n"                                        // VQ3 is a gap
    "VQ5=onlynode\r\n"                                             // unusable
    "VQ6=zero,16,0\r\n"                                            // unusable
    "VQ7=neg,17,-3\r\n"                                            // unusable
    "VQ8=ALPHA,18,7000\r\n"                                        // the same node again, other case
    "VQ9=nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn,19\r\n"  // node of 48
    "VQ20=last,20\r\n"
    "VQ21=never,21\r\n";

}  // namespace

TEST(LoadLoginIni, IntoTheRegistry) {
  writeloginini(kLoginIni);
  {
    vqregistry reg;
    // The first argument 1 sends the servers to the store; the second, 0, leaves the servers
    // unasked, so the ids stay those of the ini.
    ASSERT_EQ(reg.LoadLoginIni(1, 0), 0);
    // The duplicate ALPHA was refused; its text was replaced by later ones.
    std::vector<std::string> names;
    for (const Entry& e : entries(reg)) names.push_back(e.name);
    // The list runs against the ini's numbering: 20, 4, 2, 1.
    EXPECT_EQ(names, (std::vector<std::string>{"last", "delta", "beta", "alpha"}));
  }
  // A second object that only calls Load sees what the first one stored and nothing of its memory.
  vqregistry reg;
  ASSERT_EQ(reg.Load(), 0);
  ASSERT_EQ(reg.GetServerHandles()->count, 4);
  // Empty values to start with: a handle missing from the list then fails the checks below with
  // port 0 and empty texts.
  Entry alpha = {};
  Entry beta = {};
  Entry delta = {};
  for (const Entry& e : entries(reg)) {
    if (e.name == "alpha") alpha = e;
    if (e.name == "beta") beta = e;
    if (e.name == "delta") delta = e;
  }
  EXPECT_EQ(alpha.port, 545);
  EXPECT_EQ(alpha.type, "VQ2");
  EXPECT_EQ(alpha.id, "11");
  EXPECT_EQ(alpha.user, "ann");
  EXPECT_EQ(alpha.isDefault, 0);  // the first server, then cleared for beta
  // VQSERVER=BETA names this node in other case, so the match ignores case.
  EXPECT_EQ(beta.isDefault, 1);
  EXPECT_EQ(beta.id, "12");
  EXPECT_EQ(beta.port, 5450);
  // The type does not follow the entry's number: delta stands under VQ4 and has a port of its own,
  // 6000.
  EXPECT_EQ(delta.type, "VQ3");
  // The user does follow the entry's number: VQ4USER goes with VQ4, although delta is only the
  // third usable node.
  EXPECT_EQ(delta.user, "dan");
  EXPECT_EQ(delta.confirmed, 0);
  EXPECT_EQ(storetext("ServerHandles", "beta", "defaultServer"), "1");
  EXPECT_EQ(storetext("ServerHandles", "alpha", "defaultServer"), "0");
}

TEST(LoadLoginIni, IntoTheListOnlyReportsDuplicatesAndTakesTheirValues) {
  writeloginini(kLoginIni);
  vqregistry reg;
  ASSERT_EQ(reg.LoadLoginIni(0, 0), 0);
  // VQ9 fails after the duplicate VQ8, so its text is the one left to read. Neither failure
  // changes the result 0 of the whole load.
  EXPECT_EQ(lasterror(), "Error adding server nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn to memory table");
  // The first ALPHA entry was updated by the second.
  ServerHandle* a = reg.GetServerHandles()->Find(t("alpha"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->port, 7000);
  EXPECT_STREQ(a->serverID, "18");
  EXPECT_EQ(reg.GetServerHandles()->count, 4);
  // Nothing went to the store.
  vqregistry other;
  // This Load meets a store without its key tree, so its result is not checked; the next one must
  // succeed.
  other.Load();
  ASSERT_EQ(other.Load(), 0);
  EXPECT_EQ(other.GetServerHandles()->count, 0);
  // The duplicate text, when it is the last failure.
  writeloginini("[DEFAULTS]\r\nVQSERVER=\r\n[VQNODEIDENTIFIERS]\r\nVQ1=a,1\r\nVQ2=A,2\r\n");
  vqregistry dup;
  ASSERT_EQ(dup.LoadLoginIni(0, 1), 0);
  EXPECT_EQ(lasterror(), "Unable to add duplicate server handle, A, to memory table.");
  ASSERT_EQ(dup.GetServerHandles()->count, 1);
  EXPECT_EQ(dup.GetServerHandles()->head->defaultServer, 0);  // an empty VQSERVER names no server
  EXPECT_EQ(dup.GetServerHandles()->head->confirmed, 1);      // confirmed = queryId in the list
}

TEST(LoadLoginIni, SearchesVqpcshareThenVqhome) {
  // No file anywhere.
  vqregistry none;
  // A missing file is no failure of the call: it returns 0 and only the last-error text tells.
  ASSERT_EQ(none.LoadLoginIni(0, 0), 0);
  EXPECT_EQ(lasterror(), "Valid vqlogin.ini file not found");
  // VQPCSHARE's file has no VQSERVER: VQHOME's file is read.
  ASSERT_TRUE(
      vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQPCSHARE=C:\\SHARE\r\nVQHOME=C:\\HOME\r\n"));
  // This file has a usable node but no VQSERVER, and that alone makes the search pass it over.
  ASSERT_TRUE(
      vqtest::writefile(vqtest::rootpath("drive_c/SHARE/dat/vqlogin.ini"), "[VQNODEIDENTIFIERS]\r\nVQ1=share,1\r\n"));
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("drive_c/HOME/Dat/VQLOGIN.INI"),
                                "[DEFAULTS]\r\nVQSERVER=home\r\n[VQNODEIDENTIFIERS]\r\nVQ1=home,2\r\n"));
  vqregistry reg;
  ASSERT_EQ(reg.LoadLoginIni(0, 0), 0);
  ASSERT_EQ(reg.GetServerHandles()->count, 1);
  EXPECT_STREQ(reg.GetServerHandles()->head->name, "home");
  EXPECT_EQ(reg.GetServerHandles()->head->defaultServer, 1);
  // With VQSERVER in the shared file, that one wins.
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("drive_c/SHARE/dat/vqlogin.ini"),
                                "[DEFAULTS]\r\nVQSERVER=x\r\n[VQNODEIDENTIFIERS]\r\nVQ1=share,1\r\n"));
  // A fresh object, because reg already holds the server "home".
  vqregistry shared;
  ASSERT_EQ(shared.LoadLoginIni(0, 0), 0);
  EXPECT_STREQ(shared.GetServerHandles()->head->name, "share");
}

// Commas and line breaks both separate tokens and empty tokens are dropped, so "a,,5" reads as
// "a,5" and "a\r\n5\n7" gives port 7. Without a third token the port is 545; one that is zero,
// negative or no number makes the entry unusable.
TEST(ParseNodeIdentifier, Entries) {
  struct Case {
    const char* value;
    int usable;
    const char* node;
    const char* id;
    int32_t port;
  } cases[] = {
      {"a,5", 1, "a", "5", 545},       {"a,,5", 1, "a", "5", 545},
      {"a,5,6000", 1, "a", "5", 6000}, {"a\r\n5\n7", 1, "a", "5", 7},
      {",a,x", 1, "a", "x", 545},      {"a", 0, "", "", 0},
      {"a,5,0", 0, "", "", 0},         {"a,5,-1", 0, "", "", 0},
      {"a,5,port", 0, "", "", 0},      {"", 0, "", "", 0},
      {",,,", 0, "", "", 0},
  };
  vqregistry reg;
  for (const Case& c : cases) {
    // No sizes are passed to the parser, so the caller has to provide a node buffer of 44 bytes,
    // the limit checked after the loop.
    char node[44] = {}, id[100] = {};
    int32_t port = 0;
    EXPECT_EQ(reg.ParseNodeIdentifier(t(c.value), node, id, &port), c.usable) << c.value;
    if (!c.usable) continue;
    EXPECT_STREQ(node, c.node);
    EXPECT_STREQ(id, c.id);
    EXPECT_EQ(port, c.port);
  }
  char node[44], id[100];
  int32_t port = 0;
  // 44 characters and the closing NUL need 45 bytes and are refused; the 43 below fill the buffer
  // exactly.
  const std::string longnode = std::string(44, 'n') + ",1";
  EXPECT_EQ(reg.ParseNodeIdentifier(t(longnode.c_str()), node, id, &port), 0);
  const std::string fits = std::string(43, 'n') + ",1";
  EXPECT_EQ(reg.ParseNodeIdentifier(t(fits.c_str()), node, id, &port), 1);
}

struct ServerId : ::testing::Test {
  vqtest::Testserver server;
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
    // did not start.
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 1, 1);  // a refused connect is retried for TIMEOUT
  }
};

TEST_F(ServerId, QueryConfirmsAndAliasesTheGivenId) {
  vqregistry reg;
  char id[16] = "untouched";
  ASSERT_EQ(reg.GetServerID(t("127.0.0.1"), server.port(), id), 0);
  EXPECT_STREQ(id, "7");
  loaded(reg);
  // The given id 5 gives way to the server's answer, 7, and stays usable as an alias of S.
  ASSERT_EQ(reg.AddServer(t("S"), t("127.0.0.1"), server.port(), nullptr, 0, t("5"), nullptr, 1, nullptr), 0);
  ServerHandle* h = reg.GetServerHandles()->Find(t("S"));
  EXPECT_STREQ(h->serverID, "7");
  EXPECT_EQ(h->confirmed, 1);
  EXPECT_STREQ(reg.ResolveAlias(t("5")), "S");
  EXPECT_EQ(storetext("ServerHandles", "S", "confirmed"), "1");

  // Version and build texts longer than their buffers still bring the id.
  server.set(R"({"serverversion": {"id": 42, "name": "n", "version": "a version text of 30 chars...", "build": "b"}})");
  ASSERT_EQ(reg.GetServerID(t("127.0.0.1"), server.port(), id), 0);
  EXPECT_STREQ(id, "42");
  // A server without an id: 106, "0", text 17.
  server.set(R"({"serverversion": {"id": 0, "name": "n", "version": "v", "build": "b"}})");
  // Here the server did answer, so id is overwritten with "0"; a refused connect leaves the buffer
  // as it was.
  EXPECT_EQ(reg.GetServerID(t("127.0.0.1"), server.port(), id), 106);
  EXPECT_STREQ(id, "0");
  EXPECT_EQ(lasterror(), "Unable to obtain serverID from server 127.0.0.1");
}

TEST_F(ServerId, UnreachableServerKeepsTheGivenIdUnconfirmed) {
  server.command("refuse");
  vqregistry reg;
  char id[16] = "untouched";
  EXPECT_EQ(reg.GetServerID(t("127.0.0.1"), server.port(), id), 106);
  EXPECT_STREQ(id, "untouched");
  EXPECT_EQ(lasterror(), "Unable to obtain serverID from server 127.0.0.1");
  loaded(reg);
  // The add succeeds although the query fails: the id 5 is kept, with confirmed 0.
  ASSERT_EQ(reg.AddServer(t("S"), t("127.0.0.1"), server.port(), nullptr, 0, t("5"), nullptr, 1, nullptr), 0);
  ServerHandle* h = reg.GetServerHandles()->Find(t("S"));
  EXPECT_STREQ(h->serverID, "5");
  EXPECT_EQ(h->confirmed, 0);
}

TEST_F(ServerId, LoginIniMigrationWithQuery) {
  writeloginini("[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNODEIDENTIFIERS]\r\nVQ1=127.0.0.1,0," +
                std::to_string(server.port()) + "\r\n");
  vqregistry reg;
  ASSERT_EQ(reg.LoadLoginIni(1, 1), 0);
  ASSERT_EQ(reg.GetServerHandles()->count, 1);
  // The ini says 0; the 7 can only come from the query.
  EXPECT_STREQ(reg.GetServerHandles()->head->serverID, "7");
  EXPECT_EQ(reg.GetServerHandles()->head->confirmed, 1);
  EXPECT_EQ(reg.GetServerHandles()->head->defaultServer, 1);
}
