// The login flow of a registration and the password seeding: every
// successful login is recorded in the application's cache, in the
// registration's logins and in the server's record, each with its count.
#include "login/loginflow.h"

#include <cstring>
#include <vector>

#include "login/dialogseam.h"
#include "login/loginapp.h"
#include "login/logincodes.h"

namespace vqlogin {

// The ways to a login are tried in a fixed order: one this registration already holds on the
// server, the given password, the cached password of the same user, the application's last
// password, and finally the dialog. A null server means the default server and a null user that
// server's default user. An unknown server is refused before *access is touched.
int32_t AppRegistration::LoginFlow(const char* server, const char* user, const char* password, int32_t* access) {
  LoginApp& app = theApp();
  const std::string name = server != nullptr ? std::string(server) : app.servers.defaultname();
  ServerRecord* record = app.servers.Find(name);
  if (record == nullptr) return vqlogincode::unknownserver;
  std::string who = user != nullptr ? std::string(user) : record->defaultuser;
  std::string secret = password != nullptr ? std::string(password) : std::string();
  if (access != nullptr) *access = 0;

  // The process's login on this server, whatever its user, is reused.
  if (LoginRef held = logins.FindByServer(name)) {
    // Nothing is logged in and no count rises here, so a password passed in for a server already
    // held is not checked.
    if (access != nullptr) *access = held->access;
    record->disconnected = 0;
    return api.setservernode(name.c_str());
  }
  int32_t result;
  if (password != nullptr) {
    result = DoLogin(name, who, secret, access);
  } else if (LoginRef cached = app.cache.Lookup(name, who)) {
    const std::string known = cached->password;
    // DoLogin gets a text of its own rather than a reference into the entry, whose password it can
    // wipe. A cached password that fails ends the flow with DoLogin's error; the dialog is not
    // tried.
    std::string copy = known;
    result = DoLogin(name, who, copy, access);
    wipe(copy);
  } else {
    std::string last = app.lastpassword;
    result = DoLogin(name, who, last, access);
    wipe(last);
    // Any failure with the last password leads on to the dialog, not just a refused password.
    // Without an owner window the first error is replaced by badwindow.
    if (result != 0) {
      if (owner == nullptr) {
        result = vqlogincode::badwindow;
      } else {
        // AskLogin may write back another server and name is const, so it works on a copy.
        std::string asked = name;
        AskLogin(asked, who, secret, &result, access);
      }
    }
  }
  wipe(secret);
  return result;
}

// Runs the API steps first and records only a login that passed them, so a failure there leaves
// the cache, the lists and the counts as they were. The server node must be set before login,
// which is not told the server itself.
int32_t AppRegistration::DoLogin(const std::string& server, const std::string& user, const std::string& password,
                                 int32_t* access) {
  LoginApp& app = theApp();
  ServerRecord* record = app.servers.Find(server);
  if (record == nullptr) return vqlogincode::unknownserver;
  int32_t result = api.setprocname(user.c_str());
  if (result != 0) return result;
  result = api.setservernode(server.c_str());
  if (result != 0) return result;
  int32_t flags = 0;
  result = api.login(user.c_str(), password.c_str(), &flags);
  if (result != 0) return result;
  // A result of 0 is not enough: one of the two low access bits must be set. Flags of 4 give 4 & 3
  // = 0 and the node is disconnected again, while 2 passes. The call through fn skips the
  // wrappers' IsLoaded test, hence the null test.
  if ((flags & 3) == 0) {
    const std::string copy = server;
    if (api.fn.disconnectnode != nullptr) api.fn.disconnectnode(copy.c_str());
    return vqlogincode::unsuccessful;
  }
  LoginRef entry = app.cache.Lookup(server, user);
  if (entry) {
    // The password and access of this login replace what an older login
    // or a seeded password left, so that later flows use the right one.
    ++entry->refcount;
    // A changed password is wiped before the assignment, because assigning a string may leave the
    // old text in memory.
    if (entry->password != password) {
      wipe(entry->password);
      entry->password = password;
    }
    entry->access = flags;
  } else {
    entry = app.cache.Create(server, user, password, flags);
    if (!entry) return vqlogincode::noalloc;
  }
  logins.Add(entry);
  // The record may already know this login from another registration or a seeded password; then
  // only its count rises.
  if (record->HasLogin(server, user))
    ++record->logincount;
  else
    record->AddLogin(entry);
  record->disconnected = 0;
  if (access != nullptr) *access = flags;
  return 0;
}

// The dialog edits copies, so a cancelled or unbuilt dialog leaves the caller's server, user,
// password and access untouched. The return value tells only that OK closed the dialog; whether
// the login worked is in *result, which is set on every path.
int AppRegistration::AskLogin(std::string& server, std::string& user, std::string& password, int32_t* result,
                              int32_t* access) {
  int32_t loginresult = 0, flags = 0;
  std::string s = server, u = user, p = password;
  const int modal = dialog::login(*this, owner, s, u, p, flags, loginresult);
  int ok = 0;
  if (modal == kDialogNotBuilt) {
    *result = vqlogincode::noalloc;
  } else if (modal != kDialogOk) {
    *result = vqlogincode::cancelled;
  } else {
    server = s;
    user = u;
    wipe(password);
    password = p;
    *result = loginresult;
    if (access != nullptr) *access = flags;
    ok = 1;
  }
  wipe(p);
  return ok;
}

// The caller must hold its own reference to the entry, because the list's reference goes with the
// removal and the names are still read afterwards.
void AppRegistration::ReleaseLogin(const LoginRef& entry) {
  LoginApp& app = theApp();
  logins.Remove(entry->server, entry->user);
  // A login whose entry a dropped password already took out of the cache
  // (this list kept it alive) releases nothing more: the record and the
  // cache may hold a newer entry under the same names by now.
  if (app.cache.Lookup(entry->server, entry->user) != entry) return;
  ServerRecord* record = app.servers.Find(entry->server);
  if (record != nullptr && record->HasLogin(entry->server, entry->user)) {
    // The count must be read before cache.Release gives up this reference. At 2 another holder
    // remains and only logincount drops; at 1 this is the last one and the record forgets the
    // login.
    if (entry->refcount > 1)
      --record->logincount;
    else
      record->RemoveLogin(entry->server, entry->user);
  }
  app.cache.Release(entry->server, entry->user);
}

int32_t AppRegistration::DisconnectAll() {
  // The entries are collected first: releasing one removes it from the list.
  std::vector<LoginRef> held;
  for (size_t i = 0; i < logins.size(); ++i) held.push_back(logins.at(i));
  for (const LoginRef& entry : held) ReleaseLogin(entry);
  return api.disconnect();
}

// The record is marked disconnected even when this registration holds no login there, in which
// case the result is 0. The return right after ReleaseLogin matters, since the list has then
// changed under the index.
int32_t AppRegistration::DisconnectNode(const std::string& server) {
  ServerRecord* record = theApp().servers.Find(server);
  if (record == nullptr) return vqlogincode::invalidserver;
  record->disconnected = 1;
  for (size_t i = 0; i < logins.size(); ++i) {
    LoginRef entry = logins.at(i);
    if (entry->server != server) continue;
    ReleaseLogin(entry);
    return api.fn.disconnectnode != nullptr ? api.fn.disconnectnode(server.c_str()) : vqlogincode::invaliddll;
  }
  return 0;
}

int32_t AppRegistration::SetServerNode(const std::string& server) {
  ServerRecord* record = theApp().servers.Find(server);
  if (record == nullptr) return vqlogincode::invalidserver;
  if (record->logincount == 0) return vqlogincode::notconnected;
  if (record->disconnected == 0) {
    // With a null owner LoginFlow cannot reach the dialog, so a failed last password ends in
    // badwindow. The owner stays null after this call.
    owner = nullptr;
    int32_t access = 0;
    return LoginFlow(server.c_str(), nullptr, nullptr, &access);
  }
  // The server was marked disconnected, but this registration may still list a login on it. Giving
  // that login up makes the next LoginFlow log in again instead of reusing it.
  DisconnectNode(server);
  return vqlogincode::notconnected;
}

int32_t SeedPassword(const std::string& server, const std::string& user, const std::string& password, int32_t access) {
  LoginApp& app = theApp();
  ServerRecord* record = app.servers.Find(server);
  if (record == nullptr) return vqlogincode::unknownserver;
  if ((access & 3) == 0) return vqlogincode::badstatus;
  LoginRef entry = app.cache.Lookup(server, user);
  if (!entry) {
    entry = app.cache.Create(server, user, password, access);
    if (!entry) return vqlogincode::noalloc;
    record->AddLogin(entry);
    record->disconnected = 0;
    return 0;
  }
  // An existing entry is not overwritten: a password that matches after upper() adds one reference
  // to the entry and one to the record, and another password changes nothing. The access passed in
  // is ignored in both cases.
  if (upper(entry->password) == upper(password)) {
    ++entry->refcount;
    ++record->logincount;
    return vqlogincode::loggedon;
  }
  return vqlogincode::cancelled;
}

int32_t UnseedPassword(const std::string& server, const std::string& user) {
  LoginApp& app = theApp();
  ServerRecord* record = app.servers.Find(server);
  if (record == nullptr) return vqlogincode::unknownserver;
  LoginRef entry = app.cache.Lookup(server, user);
  if (!entry) return vqlogincode::nouser;
  if (record->HasLogin(server, user)) {
    // As in ReleaseLogin, the count is judged before the release. Dropping the last reference also
    // marks the server disconnected, which SetServerNode reads.
    if (entry->refcount > 1) {
      --record->logincount;
    } else {
      record->RemoveLogin(server, user);
      record->disconnected = 1;
    }
  }
  app.cache.Release(server, user);
  return 0;
}

int32_t CachedLogin(const std::string& server, char* user, uint16_t* ulen, char* password, uint16_t* plen,
                    int32_t* access) {
  LoginApp& app = theApp();
  // The capacities are saved first, because the final test needs the caller's sizes and
  // CopyBounded is handed the pointers to them. A null length pointer counts as capacity 0.
  const uint16_t ucap = ulen != nullptr ? *ulen : 0;
  const uint16_t pcap = plen != nullptr ? *plen : 0;
  int32_t refused = 0;
  LoginRef entry;
  if (app.servers.Find(server) == nullptr) {
    refused = vqlogincode::unknownserver;
  } else {
    // The user is the text the caller left in its buffer.
    std::string who;
    if (user != nullptr && ucap >= 1) who.assign(user, strnlen(user, ucap));
    entry = app.cache.Lookup(server, who);
    if (!entry) refused = vqlogincode::nouser;
  }
  if (refused != 0) {
    if (user != nullptr && ucap >= 1) user[0] = '\0';
    if (password != nullptr && pcap >= 1) password[0] = '\0';
    if (ulen != nullptr) *ulen = 0;
    if (plen != nullptr) *plen = 0;
    if (access != nullptr) *access = 0;
    return refused;
  }
  CopyBounded(user, entry->user, ulen);
  CopyBounded(password, entry->password, plen);
  if (access != nullptr) *access = entry->access;
  // Strictly less leaves room for the terminating zero: a user of 5 characters fits a buffer of 6,
  // while one of 5 gives truncated.
  return entry->user.size() < ucap && entry->password.size() < pcap ? 0 : vqlogincode::truncated;
}

}  // namespace vqlogin
