// The login flow and the login cache: against the test server through the
// real API library (cached, new and failed passwords), and with the test
// API library where only the cache's bookkeeping is at stake.
#include "login/loginflow.h"

#include <gtest/gtest.h>

#include <string>

#include "login/loginapp.h"
#include "tests/login/logintest.h"
#include "tests/server/testserver.h"

using namespace logintest;
using vqlogin::theApp;

namespace {

// The test server with users of every kind, the client's configuration for
// it and the process registered with the real API library.
class VqLoginFlow : public testing::Test {
 protected:
  // The port is known only once the server runs, so the client's configuration is written after
  // that and before the login calls that need it.
  void SetUp() override {
    ASSERT_TRUE(server.started());
    // The flags decide the access a login reports: operator gets 2, viewer and second get 1, and
    // blind gets none. The user second shares operator's password on purpose, for the test that
    // tries the last good password again.
    server.set(R"({"users":{"operator":{"password":"opsecret","flags":5},"viewer":{"password":"look","flags":9},)"
               R"("second":{"password":"opsecret","flags":9},"blind":{"password":"dark","flags":0}}})");
    vqtest::writeclientconfig(server.port(), 5, 3);
    ASSERT_NE(registerwith(VQAPI32_SO), 23);
  }
  // The strings are copied because the API takes writable pointers. A null user or password is
  // passed on as null, which means "not given" and differs from an empty one. The owner is always
  // null, so no dialog can be opened.
  int32_t login(const char* user, const char* password, int32_t* access = nullptr) {
    std::string u(user ? user : ""), p(password ? password : "");
    int32_t dummy = 0;
    return vqlg_login(nullptr, user ? &u[0] : nullptr, t(kServer), password ? &p[0] : nullptr,
                      access ? access : &dummy);
  }
  // Counts what reached the server; a login answered from what the process already holds does not
  // raise it.
  size_t logins() { return server.received(22).size(); }

  static constexpr const char* kServer = "127.0.0.1";
  vqtest::Testserver server;
};

// What the cache holds for (server, user): the result, the user and the
// password read back.
struct cached {
  int32_t result;
  std::string user, password;
  int32_t access;
};
cached readcache(const char* server, const char* user) {
  char u[64] = {}, p[64] = {};
  // The user buffer works both ways: it carries the name asked for and returns the name as the
  // cache holds it, so asking for "OPERATOR" gives "operator".
  std::snprintf(u, sizeof u, "%s", user);
  uint16_t ul = sizeof u, pl = sizeof p;
  int32_t access = -1;
  cached c;
  c.result = vqlg_odbcloginfo(t(server), u, &ul, p, &pl, &access);
  c.user = u;
  c.password = p;
  c.access = access;
  return c;
}

}  // namespace

TEST_F(VqLoginFlow, NewPasswordLogsInAndIsCached) {
  int32_t access = -1;
  EXPECT_EQ(login("operator", "opsecret", &access), 0);
  EXPECT_EQ(access, 2);
  EXPECT_EQ(logins(), 1u);
  const cached c = readcache(kServer, "OPERATOR");
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.user, "operator");
  EXPECT_EQ(c.password, "opsecret");
  EXPECT_EQ(c.access, 2);
  char name[32];
  int len = sizeof name;
  int32_t nodeid = 0, port = 0;
  EXPECT_EQ(vqlg_getconnectedserver(name, &len, &nodeid, &port, 0), 0);
  EXPECT_STREQ(name, kServer);
  EXPECT_EQ(nodeid, 1);
  EXPECT_EQ(port, server.port());
  // Another user on the same server gets the process's login back.
  EXPECT_EQ(login("viewer", "look", &access), 0);
  // The access is still the 2 of the first login, not the 1 that viewer would get, and the server
  // has seen no second request.
  EXPECT_EQ(access, 2);
  EXPECT_EQ(logins(), 1u);
}

TEST_F(VqLoginFlow, WrongExplicitPasswordFailsWithoutDialogAndCachesNothing) {
  const int32_t result = login("operator", "guess");
  // The failure must be the login's own result. The codes -101, no owner to ask with, and -102,
  // dialog cancelled, would mean that the flow went on to ask although a password was given.
  EXPECT_NE(result, 0);
  EXPECT_NE(result, -101);
  EXPECT_NE(result, -102);
  EXPECT_EQ(readcache(kServer, "operator").result, -105);
  EXPECT_EQ(theApp().lastpassword, "");
}

TEST_F(VqLoginFlow, CachedPasswordServesALoginWithoutOne) {
  EXPECT_EQ(vqlg_setpassword(t(kServer), t("viewer"), t("look"), 1), 0);
  int32_t access = -1;
  EXPECT_EQ(login("viewer", nullptr, &access), 0);
  EXPECT_EQ(access, 1);
  // The cache supplies the password, not the login: the server is still asked once.
  EXPECT_EQ(logins(), 1u);
}

TEST_F(VqLoginFlow, ASuccessfulLoginReplacesAWrongSeededPassword) {
  EXPECT_EQ(vqlg_setpassword(t(kServer), t("viewer"), t("stale"), 1), 0);
  // A password that is given goes before the cached one, and its success overwrites the stale
  // entry.
  EXPECT_EQ(login("viewer", "look"), 0);
  const cached c = readcache(kServer, "viewer");
  EXPECT_EQ(c.password, "look");
  EXPECT_EQ(c.access, 1);
  // The next login without a password uses the right one.
  EXPECT_EQ(vqlg_disconnect(), 0);
  EXPECT_EQ(login("viewer", nullptr), 0);
}

TEST_F(VqLoginFlow, LastSuccessfulPasswordIsTriedForAnotherUser) {
  EXPECT_EQ(login("operator", "opsecret"), 0);
  EXPECT_EQ(theApp().lastpassword, "opsecret");
  // The disconnect drops operator's cache entry but leaves lastpassword, which is then all the
  // next login has to go on.
  EXPECT_EQ(vqlg_disconnect(), 0);
  int32_t access = -1;
  EXPECT_EQ(login("second", nullptr, &access), 0);
  EXPECT_EQ(access, 1);
  EXPECT_EQ(vqlg_disconnect(), 0);
  // A user whose password is another: no owner window to ask with.
  EXPECT_EQ(login("viewer", nullptr), -101);
}

TEST_F(VqLoginFlow, NoPasswordKnownAndNoOwnerGivesMinus101) {
  EXPECT_EQ(login("viewer", nullptr), -101);
  EXPECT_EQ(readcache(kServer, "viewer").result, -105);
}

TEST_F(VqLoginFlow, LoginWithoutAccessIsMadeThenDisconnected) {
  // The server accepts the password but grants nothing, so the flow undoes the login and returns
  // -104: one request has arrived, yet no reference and no cache entry stay.
  EXPECT_EQ(login("blind", "dark"), -104);
  EXPECT_EQ(logins(), 1u);
  EXPECT_EQ(readcache(kServer, "blind").result, -105);
  // The password is kept all the same, as the first that the API accepted.
  EXPECT_EQ(theApp().lastpassword, "dark");
  const vqlogin::ServerRecord* record = theApp().servers.Find(kServer);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->logincount, 0);
}

TEST_F(VqLoginFlow, DisconnectReleasesWhatTheLoginTook) {
  EXPECT_EQ(login("operator", "opsecret"), 0);
  const vqlogin::ServerRecord* record = theApp().servers.Find(kServer);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->logincount, 1);
  EXPECT_EQ(record->StatusText(), "READ/WRITE");
  EXPECT_EQ(vqlg_disconnect(), 0);
  EXPECT_EQ(record->logincount, 0);
  // The count falls; the flag stays as the login left it.
  EXPECT_EQ(record->disconnected, 0);
  // The login was the only holder of this entry, so it goes with the count. The status text
  // follows the count too, since the flag is still 0.
  EXPECT_EQ(readcache(kServer, "operator").result, -105);
  EXPECT_EQ(record->StatusText(), "DISCONNECTED");
}

// ---- The cache's bookkeeping, with the test API library ---------------------

namespace {

class VqLoginCache : public testing::Test {
 protected:
  void SetUp() override {
    // The user keys go with the servers by number: bob is the default user of Alpha, and Beta has
    // an empty one. The test on vqlg_setservernode relies on both.
    writeini(
        "[DEFAULTS]\r\nVQSERVER=Alpha\r\nVQ1USER=bob\r\nVQ2USER=\r\n"
        "[VQNodeIdentifiers]\r\nVQ1=Alpha,7,5450\r\nVQ2=Beta,8,5451\r\n");
    ASSERT_NE(registertestapi(), 23);
  }
  // The record is looked up on each use and not checked for null, so it may only be called while
  // Alpha is in the list.
  vqlogin::ServerRecord& alpha() { return *theApp().servers.Find("Alpha"); }
};

}  // namespace

TEST_F(VqLoginCache, SeedingTwiceInOtherCaseAddsAReferenceAndDroppingTwiceDisconnects) {
  // The first seed makes the count 1. The second matches without regard to case, even in the
  // password, so it returns -2 and makes the count 2. The next three are refused, for another
  // password, an access of 4 and an unknown server, and leave the count alone. Two drops then take
  // it from 2 to 0, and only the last one sets the flag.
  EXPECT_EQ(vqlg_setpassword(t("alpha"), t("bob"), t("Secret"), 1), 0);
  EXPECT_EQ(alpha().disconnected, 0);
  EXPECT_EQ(vqlg_setpassword(t("ALPHA"), t("BOB"), t("sECRET"), 3), -2);
  EXPECT_EQ(alpha().logincount, 2);
  EXPECT_EQ(vqlg_setpassword(t("alpha"), t("bob"), t("other"), 1), -102);
  EXPECT_EQ(vqlg_setpassword(t("alpha"), t("bob"), t("Secret"), 4), -9);
  EXPECT_EQ(vqlg_setpassword(t("gamma"), t("bob"), t("Secret"), 1), -3);
  EXPECT_EQ(vqlg_unsetpassword(t("alpha"), t("bob")), 0);
  EXPECT_EQ(alpha().logincount, 1);
  EXPECT_EQ(alpha().disconnected, 0);
  EXPECT_EQ(vqlg_unsetpassword(t("alpha"), t("bob")), 0);
  EXPECT_EQ(alpha().logincount, 0);
  EXPECT_EQ(alpha().disconnected, 1);
  EXPECT_EQ(vqlg_unsetpassword(t("alpha"), t("bob")), -105);
  EXPECT_EQ(vqlg_unsetpassword(t("gamma"), t("bob")), -3);
}

TEST_F(VqLoginCache, CachedLoginIsCutToItsBuffers) {
  ASSERT_EQ(vqlg_setpassword(t("Alpha"), t("bobby"), t("secret"), 1), 0);
  // A capacity includes the closing null: "bobby" fits in 6, while 5 leaves "bobb" and gives -8. A
  // password capacity of 1 has room for the null alone.
  struct {
    uint16_t ucap, pcap;
    int32_t result;
    const char* user;
    const char* password;
  } cases[] = {
      {6, 7, 0, "bobby", "secret"},
      {5, 7, -8, "bobb", "secret"},
      {6, 1, -8, "bobby", ""},
  };
  for (const auto& c : cases) {
    // Set up again for each case, because the call overwrites the name it is asked for.
    char user[16] = "bobby", password[16] = "x";
    uint16_t ul = c.ucap, pl = c.pcap;
    int32_t access = 0;
    EXPECT_EQ(vqlg_odbcloginfo(t("alpha"), user, &ul, password, &pl, &access), c.result);
    EXPECT_STREQ(user, c.user);
    EXPECT_STREQ(password, c.password);
    // The lengths returned are the full ones, 5 and 6, even when the text was cut, so a caller can
    // tell how much room is needed.
    EXPECT_EQ(ul, 5);
    EXPECT_EQ(pl, 6);
    EXPECT_EQ(access, 1);
  }
  // Unknown: both buffers emptied, lengths and access 0; null outputs are skipped.
  char user[16] = "nobody", password[16] = "x";
  uint16_t ul = sizeof user, pl = sizeof password;
  int32_t access = 5;
  EXPECT_EQ(vqlg_odbcloginfo(t("alpha"), user, &ul, password, &pl, &access), -105);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
  EXPECT_EQ(ul + pl + access, 0);
  EXPECT_EQ(vqlg_odbcloginfo(t("nothere"), nullptr, nullptr, nullptr, nullptr, nullptr), -3);
}

TEST_F(VqLoginCache, DisconnectNodeReleasesOnlyAnExactlyNamedLogin) {
  ASSERT_EQ(vqlg_login(nullptr, t("bob"), t("Alpha"), t("secret"), nullptr), 0);
  // Drops the calls recorded by the login, so that the checks below see only what the disconnect
  // causes.
  clearcalls();
  EXPECT_EQ(vqlg_disconnectnode(t("ALPHA")), 0);
  // "ALPHA" finds the record and sets its flag, but the login was made as "Alpha" and is not
  // released: no API call, and the count stays 1.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(alpha().disconnected, 1);
  EXPECT_EQ(alpha().logincount, 1);
  // Now the name matches exactly. The server is marked, so the call returns -5 and also releases
  // the login that was left over.
  EXPECT_EQ(vqlg_setservernode(t("Alpha")), -5);
  EXPECT_EQ(alpha().logincount, 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"vqut_disconnectnode Alpha"});
  EXPECT_EQ(vqlg_disconnectnode(t("gamma")), -6);
  EXPECT_EQ(vqlg_setservernode(t("gamma")), -6);
}

TEST_F(VqLoginCache, SetServerNodeOnASeededPasswordLogsInAsTheDefaultUser) {
  // With nothing cached for the server there is nothing to log in with, hence -5.
  EXPECT_EQ(vqlg_setservernode(t("Alpha")), -5);
  ASSERT_EQ(vqlg_setpassword(t("Alpha"), t("bob"), t("secret"), 1), 0);
  clearcalls();
  EXPECT_EQ(vqlg_setservernode(t("Alpha")), 0);
  // The order counts as well: the process name and the node are set before the login that uses
  // them.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"vqut_setprocname bob", "vqut_setservernode Alpha", "vqut_login bob secret"}));
  // One reference comes from the seed and one from the login made with it.
  EXPECT_EQ(alpha().logincount, 2);
  // Seeded for another user only: the last successful password is tried
  // for the default user, and with no owner a failure ends the flow.
  ASSERT_EQ(vqlg_setpassword(t("Beta"), t("carol"), t("secret"), 1), 0);
  // The test library now reports a login without access, so the attempt with "secret" is undone
  // and the flow would have to ask next.
  setenv("VQTESTAPI_ACCESS", "0", 1);
  clearcalls();
  EXPECT_EQ(vqlg_setservernode(t("Beta")), -101);
  // Beta's default user is empty, which is why nothing follows vqut_setprocname and two blanks
  // stand before the password.
  EXPECT_EQ(calls(), (std::vector<std::string>{"vqut_setprocname ", "vqut_setservernode Beta", "vqut_login  secret",
                                               "vqut_disconnectnode Beta"}));
}

TEST_F(VqLoginCache, DroppingAPasswordThatOnlyALoginHoldsLeavesTheLoginUsable) {
  ASSERT_EQ(vqlg_login(nullptr, t("bob"), t("Alpha"), t("secret"), nullptr), 0);
  // The drop succeeds although no seed was made: it takes the reference of the login, which
  // empties the cache and marks the server. The login itself must still be there for
  // vqlg_disconnect to end.
  EXPECT_EQ(vqlg_unsetpassword(t("Alpha"), t("bob")), 0);
  EXPECT_EQ(theApp().cache.size(), 0u);
  EXPECT_EQ(alpha().disconnected, 1);
  EXPECT_EQ(vqlg_disconnect(), 0);
  EXPECT_EQ(alpha().logincount, 0);
}

TEST_F(VqLoginCache, ALoginWhosePasswordWasDroppedReleasesNoNewerSeed) {
  ASSERT_EQ(vqlg_login(nullptr, t("bob"), t("Alpha"), t("secret"), nullptr), 0);
  ASSERT_EQ(vqlg_unsetpassword(t("Alpha"), t("bob")), 0);
  // This entry has the same server, user and password as the one just dropped, but belongs to the
  // seed alone. A disconnect that released by name would take the count to 0 and lose it.
  ASSERT_EQ(vqlg_setpassword(t("Alpha"), t("bob"), t("secret"), 1), 0);
  EXPECT_EQ(vqlg_disconnect(), 0);
  EXPECT_EQ(alpha().logincount, 1);
  EXPECT_EQ(alpha().disconnected, 0);
  EXPECT_EQ(readcache("Alpha", "bob").password, "secret");
}

TEST(VqLoginCacheKeys, AUserWithAnAtSignNeverMeetsAServerWithOne) {
  // User "a@b" on server "c" and user "a" on server "b@c": one key if the
  // two were joined with "@".
  writeini(
      "[DEFAULTS]\r\nVQSERVER=c\r\n"
      "[VQNodeIdentifiers]\r\nVQ1=c,7,5450\r\nVQ2=b@c,8,5450\r\n");
  // The two entries differ in password and access, so the values read back show which of them
  // answered.
  EXPECT_EQ(vqlg_setpassword(t("c"), t("a@b"), t("one"), 1), 0);
  EXPECT_EQ(vqlg_setpassword(t("b@c"), t("a"), t("two"), 3), 0);
  const cached first = readcache("c", "a@b"), second = readcache("b@c", "a");
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.password, "one");
  EXPECT_EQ(first.access, 1);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.password, "two");
  EXPECT_EQ(second.access, 3);
  // Neither entry may answer for a user and server that were never seeded together.
  EXPECT_EQ(readcache("c", "a").result, -105);
}
