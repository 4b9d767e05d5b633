/*
 * Keeps lists of servers, aliases, server types and default users in memory and mirrors their
 * changes to the registry store. Load creates missing keys, opens the collections for reading and
 * fills the lists; look-ups then walk the lists without touching the store. Adding operations load
 * first when nothing is loaded yet, while removals, edits and look-ups work on what is already
 * there. A simple entry goes to the store first and to its list after that, whereas a new server
 * enters the list first and is taken out again when its write fails. The default timeout bypasses
 * the lists and is read and written directly.
 */
#include "include/vqreg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry.h"
#include "registry/vqregerror.h"
#include "registry/vqregtext.h"

using vqplat::regkey;
using vqplat::regname;
using vqplat::regroot;
using vqplat::regroots;
using vqreg::format;
using vqreg::regtext;
using vqreg::samename;
using vqreg::SetLastErrorMessage;
using vqreg::textof;

namespace {

// These full paths serve the check, the creation and the writes. Load instead walks down from
// kRoot with the literal names "1.0", "ServerHandles" and so on, so a renamed key has to change in
// both places.
constexpr const char* kRoot = "SOFTWARE\\DARovodi\\VE-VEV";
constexpr const char* kVersion = "SOFTWARE\\DARovodi\\VE-VEV\\1.0";
constexpr const char* kServerHandles = "SOFTWARE\\DARovodi\\VE-VEV\\1.0\\ServerHandles";
constexpr const char* kServerAliases = "SOFTWARE\\DARovodi\\VE-VEV\\1.0\\ServerAliases";
constexpr const char* kPathAliases = "SOFTWARE\\DARovodi\\VE-VEV\\1.0\\PathAliases";
constexpr const char* kServerTypes = "SOFTWARE\\DARovodi\\VE-VEV\\1.0\\ServerTypes";
constexpr const char* kDefaultUsers = "SOFTWARE\\DARovodi\\VE-VEV\\1.0\\DefaultUsers";

constexpr const char* kVQ3Clsid = "{5A3C8E12-4D71-4B09-9E26-7F4D1C2B8A61}";
constexpr const char* kVQ2Clsid = "{5A3C8E11-4D71-4B09-9E26-7F4D1C2B8A61}";

// Key names of handles, aliases and default users hold at most 259
// characters, server type names 39: what the enumeration's buffers can read.
constexpr size_t kNameMax = 259;
// Fits the 40-byte serverType buffer in ReadServerHandles, NUL included.
constexpr size_t kTypeNameMax = 39;
// The store's code for a key name it cannot take.
constexpr int32_t kBadName = 161;

// Stores text `id` formatted with the arguments.
template <class... A>
void storetext(int id, A... args) {
  // The arguments have to follow the placeholders of the chosen text in order and type, for
  // instance error number and then name for text 7. The text is picked at run time, so the
  // compiler cannot check this.
  SetLastErrorMessage(format(regtext(id), args...));
}
void storetext(int id) { SetLastErrorMessage(regtext(id)); }

// Takes the pointer by reference and clears it, so that CloseKeys can run again, from Load or the
// destructor, without closing the same key twice.
void closekey(regkey*& key) {
  vqplat::regclosekey(key);
  key = nullptr;
}

// The collection keys are kept open for reading only, so that users who may
// only read still load; each write opens its parent for writing at the time.
regkey* openforwriting(regroots root, const char* path, int32_t& err) {
  // The caller owns the returned key and has to close it. On null, err holds the store's code for
  // use in a message.
  regkey* key = nullptr;
  err = vqplat::regopenkey(regroot(root), path, true, &key);
  return err == 0 ? key : nullptr;
}

int32_t settextvalue(regkey* key, const char* name, const char* text) {
  const char* t = textof(text);
  // The size counts the NUL, so "VQ3" is stored as 4 bytes.
  return vqplat::regsetvalue(key, name, vqplat::regsz, t, static_cast<uint32_t>(std::strlen(t) + 1));
}

// Reads a text value of at most size bytes (NUL included) into out; a
// longer value is refused by the store (234) and counts as missing.
bool readtext(regkey* key, const char* name, char* out, uint32_t size) {
  uint32_t n = size;
  // Zeroing first means that a shorter value stored without its NUL still ends in one.
  std::memset(out, 0, size);
  if (vqplat::regqueryvalue(key, name, nullptr, out, &n) != 0) return false;
  // A value that fills the buffer without its NUL is longer than the room.
  if (n == size && out[size - 1] != '\0') {
    out[0] = '\0';
    return false;
  }
  return true;
}

// Out-of-range numbers are clamped instead of wrapping: "5000000000" gives INT32_MAX. Text without
// leading digits gives 0, which ReadServerHandles relies on to reject a bad port, and "12abc"
// gives 12.
int32_t decimal(const char* text) {
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

const char* typeforport(int32_t port) { return port == 545 ? "VQ2" : "VQ3"; }

// The machine-wide keys are tested first, so 124 wins when both kinds are missing. That suits
// Load, since Create also makes the current user's keys; 123 means that DefaultUsers alone needs
// making.
int CheckRegistryKeys() {
  for (const char* path : {kServerHandles, kServerAliases, kPathAliases, kServerTypes}) {
    regkey* key = nullptr;
    if (vqplat::regopenkey(regroot(regroots::localmachine), path, false, &key) != 0) return 124;
    vqplat::regclosekey(key);
  }
  regkey* key = nullptr;
  if (vqplat::regopenkey(regroot(regroots::currentuser), kDefaultUsers, false, &key) != 0) return 123;
  vqplat::regclosekey(key);
  return 0;
}

// Reads the subkeys of `parent` into a key/value list: value `valuename` of
// each (missing: text `missingtext`, entry skipped). A subkey that cannot be
// opened stores `opentext` with its name and ends the reading with `code`.
template <class T>
int readsimple(regkey* parent, SimpleCollection<T>& list, const char* valuename, uint32_t namesize, uint32_t valuesize,
               int opentext, int missingtext, int code) {
  // namesize and valuesize have to stay within these two buffers, 260 and 262 bytes. The largest
  // passed in are 260 and 261.
  char name[kNameMax + 1];
  char value[262];
  for (uint32_t index = 0;; ++index) {
    // Set again in each round, because the call receives n by address and may change it.
    uint32_t n = namesize;
    const int32_t r = vqplat::regenumkey(parent, index, name, &n);
    if (r == 234) continue;  // a name longer than the layout allows is not ours
    // The end of the enumeration and any other error both stop the loop here, and the entries read
    // so far stay in the list.
    if (r != 0) break;
    regkey* sub = nullptr;
    if (vqplat::regopenkey(parent, name, false, &sub, regname::literal) != 0) {
      storetext(opentext, name);
      return code;
    }
    if (readtext(sub, valuename, value, valuesize)) {
      list.Add(name, value);
    } else {
      storetext(missingtext);
    }
    vqplat::regclosekey(sub);
  }
  return 0;
}

// The add family: creates the subkey `name` of the parent with one value.
template <class T>
int32_t addentry(regroots root, const char* parentpath, SimpleCollection<T>& list, char* name, char* value,
                 const char* valuename, size_t maxname, int duplicatetext, int failtext, int32_t failcode) {
  // Checks run before the store is touched, and null has to be ruled out before strlen. A name of
  // 260 characters fails with failcode and a text carrying code 161.
  if (name == nullptr || value == nullptr) return failcode;
  if (std::strlen(name) > maxname || name[0] == '\0') {
    storetext(failtext, kBadName, name);
    return failcode;
  }
  int32_t err = 0;
  regkey* parent = openforwriting(root, parentpath, err);
  if (parent == nullptr) {
    storetext(failtext, err, name);
    return failcode;
  }
  regkey* sub = nullptr;
  // Being able to open the subkey is the duplicate test, so it is the store that decides and not
  // the list. This also catches an entry that another process added after the lists were read.
  if (vqplat::regopenkey(parent, name, true, &sub, regname::literal) == 0) {
    storetext(duplicatetext, name);
    vqplat::regclosekey(sub);
    vqplat::regclosekey(parent);
    return 103;
  }
  // Tells a subkey made by this call from one that appeared between the failed open and the
  // create. Only the former may be deleted if the value cannot be written.
  bool created = false;
  err = vqplat::regcreatekey(parent, name, true, &sub, &created, regname::literal);
  if (err != 0) {
    storetext(failtext, err, name);
    vqplat::regclosekey(parent);
    return failcode;
  }
  if (settextvalue(sub, valuename, value) != 0) {
    vqplat::regclosekey(sub);
    if (created) (void)vqplat::regdeletekey(parent, name, regname::literal);  // undone as far as it goes
    vqplat::regclosekey(parent);
    return failcode;
  }
  vqplat::regclosekey(sub);
  vqplat::regclosekey(parent);
  // Reached only when subkey and value are both stored, so a failed add leaves the list as it was.
  list.Add(name, value);
  return 0;
}

// Deletes the subkey `name` of the parent and then its list entry.
template <class T>
int32_t removeentry(bool loaded, regroots root, const char* parentpath, SimpleCollection<T>& list, char* name,
                    int32_t failcode) {
  // Unlike the add family, a removal does not load by itself: without an earlier successful Load
  // it fails at once.
  if (!loaded || name == nullptr) return failcode;
  int32_t err = 0;
  regkey* parent = openforwriting(root, parentpath, err);
  if (parent == nullptr) return failcode;
  err = vqplat::regdeletekey(parent, name, regname::literal);
  vqplat::regclosekey(parent);
  // The list entry goes only after the subkey is gone, so a refused delete leaves the entry
  // visible to look-ups.
  if (err != 0) return failcode;
  list.Remove(name);
  return 0;
}

// Writes a handle that the store already has: 115 when ServerHandles cannot
// be opened for writing, else the write's code.
int32_t rewrite(ServerHandle* h) {
  int32_t err = 0;
  regkey* parent = openforwriting(regroots::localmachine, kServerHandles, err);
  if (parent == nullptr) return 115;
  const int32_t r = h->Write(parent);
  vqplat::regclosekey(parent);
  return r;
}

// A Load on behalf of an operation: a store whose keys were only just
// created (100) is loaded once more, so that the operation is not lost.
int implicitload(vqregistry& reg, int32_t loaded) {
  if (loaded) return 0;
  // On a store without keys the first Load creates them and returns 100. The second finds them in
  // place, reads the lists and returns 0, after which the operation can go on.
  int r = reg.Load();
  if (r == 100) r = reg.Load();
  return r;
}

}  // namespace

// Serves both new and known servers, and its result tells them apart: 104 when a new subkey could
// not be made or filled, 115 when a subkey that was already there could not be updated. The parent
// has to be open for writing and stays open for the caller.
int32_t ServerHandle::Write(regkey* parent) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > kNameMax) {
    storetext(7, kBadName, textof(name));
    return 104;
  }
  regkey* sub = nullptr;
  bool existed = true;
  if (vqplat::regopenkey(parent, name, true, &sub, regname::literal) != 0) {
    bool created = false;
    const int32_t r = vqplat::regcreatekey(parent, name, true, &sub, &created, regname::literal);
    if (r != 0) {
      storetext(7, r, name);
      return 104;
    }
    // A create that reports an already existing subkey counts as existed, so the clean-up below
    // will not delete what someone else made.
    existed = !created;
  }
  // An absent configuration text is written, and from then on kept, as "".
  if (configString == nullptr) configString = vqreg::duptext("");
  // Held in a named string because the table below keeps a pointer to its characters until the
  // last value is written.
  const std::string portText = std::to_string(port);
  const struct {
    const char* name;
    const char* text;
  } values[] = {
      {"path", path},
      {"port", portText.c_str()},
      {"serverID", serverID},
      {"defaultServer", defaultServer ? "1" : "0"},
      {"defaultUser", defaultUser},
      {"serverType", serverType},
      {"confirmed", confirmed ? "1" : "0"},
      {"configString", configString},
  };
  for (const auto& v : values) {
    if (settextvalue(sub, v.name, v.text) != 0) {
      vqplat::regclosekey(sub);
      // A subkey that was there before stays, since deleting it would lose the whole server over
      // one failed value.
      if (existed) return 115;
      (void)vqplat::regdeletekey(parent, name, regname::literal);  // undone as far as it goes
      return 104;
    }
  }
  vqplat::regclosekey(sub);
  return 0;
}

// The key pointers start as null so that CloseKeys can run before any key was opened, as happens
// in the first Load or when the object is destroyed unused.
vqregistry::vqregistry()
    : hklmRoot(nullptr),
      hkcuRoot(nullptr),
      serverHandlesKey(nullptr),
      serverAliasesKey(nullptr),
      pathAliasesKey(nullptr),
      defaultUsersKey(nullptr),
      serverTypesKey(nullptr),
      loaded(0),
      defUsersReadOnly(0) {}

vqregistry::~vqregistry() { CloseKeys(); }

void vqregistry::CloseKeys() {
  closekey(hklmRoot);
  closekey(hkcuRoot);
  closekey(serverHandlesKey);
  closekey(serverAliasesKey);
  closekey(pathAliasesKey);
  closekey(defaultUsersKey);
  closekey(serverTypesKey);
}

int vqregistry::Create() {
  const regroots lm = regroots::localmachine, cu = regroots::currentuser;
  // Within each root a parent comes before its children. Each step names the text for its own
  // failure; the first failure ends the work, and keys made before it stay.
  const struct {
    regroots root;
    const char* path;
    int text;
  } steps[] = {
      {lm, kRoot, 1},          {cu, kRoot, 1},          {lm, kVersion, 2},
      {lm, kServerHandles, 3}, {lm, kServerAliases, 4}, {lm, kPathAliases, 5},
      {lm, kServerTypes, 27},  {cu, kVersion, 2},       {cu, kDefaultUsers, 18},
  };
  for (const auto& s : steps) {
    regkey* key = nullptr;
    if (vqplat::regcreatekey(regroot(s.root), s.path, true, &key) != 0) {
      storetext(s.text);
      return 101;
    }
    vqplat::regclosekey(key);
  }
  return 0;
}

// Load does not treat a failure here as fatal: it goes on with default users marked read-only.
int vqregistry::CreateDefaultUsersKey() {
  for (const char* path : {kRoot, kVersion, kDefaultUsers}) {
    regkey* key = nullptr;
    if (vqplat::regcreatekey(regroot(regroots::currentuser), path, true, &key) != 0) {
      storetext(18);
      return 125;
    }
    vqplat::regclosekey(key);
  }
  return 0;
}

int vqregistry::Load() {
  // A second Load opens the keys afresh rather than over the open ones.
  CloseKeys();
  defUsersReadOnly = 0;
  bool justCreated = false;
  // With 124 the whole tree is created, and a failure there ends Load before any key is opened.
  // With 123 a failure only sets defUsersReadOnly, so the servers shared by the machine still load
  // for a user without a DefaultUsers key.
  const int check = CheckRegistryKeys();
  if (check == 124) {
    const int r = Create();
    if (r != 0) return r;
    justCreated = true;
  } else if (check == 123) {
    if (CreateDefaultUsersKey() != 0) defUsersReadOnly = 1;
  }

  // The two version keys are needed just to reach their children, so they are locals and get
  // closed on success and failure alike. Collection keys opened before a failure stay in their
  // members until the next CloseKeys.
  regkey* hklmVersion = nullptr;
  regkey* hkcuVersion = nullptr;
  auto fail = [&](int text) {
    storetext(text);
    closekey(hklmVersion);
    closekey(hkcuVersion);
    return 122;
  };
  auto open = [](regkey* parent, const char* name, regkey*& out) {
    return vqplat::regopenkey(parent, name, false, &out) == 0;
  };
  if (!open(regroot(regroots::localmachine), kRoot, hklmRoot)) return fail(1);
  // In read-only mode hkcuRoot and defaultUsersKey stay null, which is why each later use of them
  // is guarded by the same flag.
  if (!defUsersReadOnly && !open(regroot(regroots::currentuser), kRoot, hkcuRoot)) return fail(1);
  if (!open(hklmRoot, "1.0", hklmVersion)) return fail(2);
  if (!open(hklmVersion, "ServerHandles", serverHandlesKey)) return fail(3);
  if (!open(hklmVersion, "ServerAliases", serverAliasesKey)) return fail(4);
  if (!open(hklmVersion, "PathAliases", pathAliasesKey)) return fail(5);
  if (!open(hklmVersion, "ServerTypes", serverTypesKey)) return fail(27);
  if (!defUsersReadOnly) {
    if (!open(hkcuRoot, "1.0", hkcuVersion)) return fail(2);
    if (!open(hkcuVersion, "DefaultUsers", defaultUsersKey)) return fail(18);
  }
  closekey(hklmVersion);
  closekey(hkcuVersion);
  // Returns before ReadLists and before loaded is set, so a freshly created store gets its
  // standard server types in the next Load.
  if (justCreated) return 100;
  ReadLists();
  loaded = 1;
  return 0;
}

// Opens no keys, so it needs those of an earlier successful Load. Emptying the lists first drops
// entries whose subkeys have since gone from the store, because ReadLists only adds.
int vqregistry::Reload() {
  serverHandles.RemoveAll();
  serverAliases.RemoveAll();
  pathAliases.RemoveAll();
  serverTypes.RemoveAll();
  // In read-only mode ReadLists would not fill this list again, so it is left alone.
  if (!defUsersReadOnly) defaultUsers.RemoveAll();
  ReadLists();
  loaded = 1;
  return 0;
}

// The results of the single readings are ignored on purpose of keeping the rest: a collection that
// cannot be read in full does not stop the others. Its text remains only until a later failure
// stores another.
int vqregistry::ReadLists() {
  ReadServerHandles();
  readsimple(serverAliasesKey, serverAliases, "handle", kNameMax + 1, 261, 13, 14, 110);
  readsimple(pathAliasesKey, pathAliases, "handle", kNameMax + 1, 261, 19, 21, 111);
  readsimple(serverTypesKey, serverTypes, "clsid", kTypeNameMax + 1, 41, 28, 31, 128);
  const struct {
    const char* name;
    const char* clsid;
  } standard[] = {{"VQ3", kVQ3Clsid}, {"VQ2", kVQ2Clsid}};
  for (const auto& s : standard) {
    if (serverTypes.Find(const_cast<char*>(s.name)) != nullptr) continue;
    // The 1 marks the call as internal. During the first Load, loaded is still 0, so an ordinary
    // call would start Load again from within itself.
    const int32_t r = AddServerType(const_cast<char*>(s.name), const_cast<char*>(s.clsid), 1);
    if (r != 0) {
      // A user without write permission ends up here. The text is stored and the loop ends, but
      // Load still succeeds with the types the store already had.
      storetext(32);
      break;
    }
  }
  if (!defUsersReadOnly) readsimple(defaultUsersKey, defaultUsers, "defaultUser", kNameMax + 1, 41, 20, 22, 112);
  return 0;
}

int vqregistry::ReadHandleValue(regkey* key, char* valueName, char* handleName, char* out, uint32_t size) {
  if (readtext(key, valueName, out, size)) return 1;
  storetext(15, textof(valueName), textof(handleName));
  return 0;
}

// Six values are required, and a server lacking one of them is skipped. serverType and
// configString may be absent and get defaults. A subkey that cannot be opened ends the reading
// with 102 and keeps the servers read so far.
int vqregistry::ReadServerHandles() {
  char name[kNameMax + 1];
  for (uint32_t index = 0;; ++index) {
    uint32_t n = sizeof name;
    const int32_t r = vqplat::regenumkey(serverHandlesKey, index, name, &n);
    if (r == 234) continue;
    if (r != 0) break;
    regkey* sub = nullptr;
    if (vqplat::regopenkey(serverHandlesKey, name, false, &sub, regname::literal) != 0) {
      storetext(12, name);
      return 102;
    }
    char path[261], port[10], serverID[261], defaultServer[5], defaultUser[41], serverType[40], confirmed[5],
        configString[261];
    // Every value is read, so that each one missing leaves its text.
    bool ok = ReadHandleValue(sub, const_cast<char*>("path"), name, path, sizeof path) != 0;
    // The call stands to the left of && because with ok first, one missing value would
    // short-circuit the remaining reads.
    ok = ReadHandleValue(sub, const_cast<char*>("port"), name, port, sizeof port) != 0 && ok;
    ok = ReadHandleValue(sub, const_cast<char*>("serverID"), name, serverID, sizeof serverID) != 0 && ok;
    ok = ReadHandleValue(sub, const_cast<char*>("defaultServer"), name, defaultServer, sizeof defaultServer) != 0 && ok;
    ok = ReadHandleValue(sub, const_cast<char*>("defaultUser"), name, defaultUser, sizeof defaultUser) != 0 && ok;
    const bool hasType =
        ReadHandleValue(sub, const_cast<char*>("serverType"), name, serverType, sizeof serverType) != 0;
    ok = ReadHandleValue(sub, const_cast<char*>("confirmed"), name, confirmed, sizeof confirmed) != 0 && ok;
    const bool hasConfig =
        ReadHandleValue(sub, const_cast<char*>("configString"), name, configString, sizeof configString) != 0;
    vqplat::regclosekey(sub);
    const int32_t portNumber = ok ? decimal(port) : 0;
    // Port text such as "abc" or "0" gives 0 and skips the server. The subkey is closed above, so
    // this continue leaves no key open.
    if (!ok || portNumber == 0) continue;
    // A server stored without a type gets one from its port: 545 gives "VQ2", any other port
    // "VQ3".
    if (!hasType) std::strcpy(serverType, typeforport(portNumber));
    if (!hasConfig) configString[0] = '\0';
    int32_t err = 0;
    serverHandles.Add(name, path, portNumber, defaultUser, decimal(defaultServer), serverID, serverType,
                      decimal(confirmed), err, configString);
  }
  return 0;
}

int32_t vqregistry::AddServer(char* name, char* path, int32_t port, char* defaultUser, int isDefault, char* serverID,
                              char* serverType, int queryId, char* configString) {
  if (int r = implicitload(*this, loaded)) return r;
  if (name == nullptr || path == nullptr) return 104;
  if (serverHandles.Find(name) != nullptr) {
    storetext(9, name);
    return 103;
  }
  // The id "0" stands for unknown: it is replaced by the server's answer without leaving an alias
  // behind.
  std::string id = serverID ? serverID : "0";
  int confirmed = 0;
  if (queryId) {
    char newID[32] = {};
    // A server that does not answer is still added, unconfirmed and with the id the caller gave.
    if (GetServerID(path, port, newID) == 0) {
      confirmed = 1;
      // Keeps the caller's id usable when the server reports another. Given "5" and answered "7",
      // "5" becomes an alias for name and "7" the id. An alias that already exists (103) counts as
      // done; on any other failure "5" stays the id and the add continues.
      if (id != newID && id != "0") {
        const int32_t r = AddAlias(const_cast<char*>(id.c_str()), name);
        if (r != 0 && r != 103) {
          storetext(7, r, id.c_str());
        } else {
          id = newID;
        }
      } else {
        id = newID;
      }
    }
  }
  // The first server becomes the default even when isDefault is 0, so that a list with servers
  // starts out with one.
  const bool makeDefault = isDefault != 0 || serverHandles.count == 0;
  const char* type = serverType ? serverType : typeforport(port);
  int32_t err = 0;
  ServerHandle* h = serverHandles.Add(name, path, port, const_cast<char*>(textof(defaultUser)), makeDefault ? 1 : 0,
                                      const_cast<char*>(id.c_str()), const_cast<char*>(type), confirmed, err,
                                      const_cast<char*>(textof(configString)));
  if (h == nullptr) return 104;
  regkey* parent = openforwriting(regroots::localmachine, kServerHandles, err);
  int32_t r = parent ? h->Write(parent) : 104;
  if (parent == nullptr) storetext(7, err, name);
  if (r != 0) {
    // Takes back the list entry made above, so a server that could not be stored is not found by
    // look-ups either.
    serverHandles.Remove(name);
    vqplat::regclosekey(parent);
    return r;
  }
  // The other marks are cleared only once the new default is stored, so a
  // failed add never leaves the store without a default.
  if (makeDefault) {
    for (ServerHandle* o = serverHandles.head; o != nullptr; o = o->next) {
      if (o == h || !o->defaultServer) continue;
      o->defaultServer = 0;
      o->Write(parent);
    }
  }
  vqplat::regclosekey(parent);
  return 0;
}

int32_t vqregistry::RemoveServer(char* name) {
  ServerHandle* h = serverHandles.Find(name);
  if (h == nullptr) return 117;
  // Worked out before the removal, since h must not be used after it. The count has to exceed 1
  // because otherwise nobody is left to inherit the mark.
  const bool wasDefault = h->defaultServer != 0 && serverHandles.count > 1;
  int32_t err = 0;
  regkey* parent = openforwriting(regroots::localmachine, kServerHandles, err);
  if (parent == nullptr) return 117;
  if (vqplat::regdeletekey(parent, name, regname::literal) != 0) {
    vqplat::regclosekey(parent);
    return 117;
  }
  serverHandles.Remove(name);
  if (wasDefault && serverHandles.head != nullptr) {
    // The first server left in the list inherits the default mark, in memory and in the store.
    serverHandles.head->defaultServer = 1;
    serverHandles.head->Write(parent);
  }
  vqplat::regclosekey(parent);
  return 0;
}

// Both checks come before the first change, so a call refused by them leaves the server untouched.
// A null configString keeps the present text, while "" empties it. The server type stays as it is,
// even when the new port would suggest another.
int32_t vqregistry::EditServer(char* name, char* path, int32_t port, char* configString) {
  ServerHandle* h = serverHandles.Find(name);
  if (h == nullptr) return 116;
  if (path == nullptr) return 104;
  vqreg::settext(h->path, path);
  h->port = port;
  if (configString != nullptr) vqreg::settext(h->configString, configString);
  return rewrite(h);
}

int32_t vqregistry::ConfirmServer(char* name, char* serverID) {
  ServerHandle* h = serverHandles.Find(name);
  if (h == nullptr) return 116;
  const char* newID = serverID ? serverID : "0";
  // An earlier real id lives on as an alias. If "5" is replaced by "7", ResolveID with aliases
  // still leads from "5" to this server. An empty id, "0" or an unchanged id needs no alias.
  if (h->serverID != nullptr && h->serverID[0] != '\0' && std::strcmp(h->serverID, "0") != 0 &&
      std::strcmp(h->serverID, newID) != 0) {
    // A copy, so the alias text does not depend on the handle's own string, which is replaced
    // below.
    std::string oldID = h->serverID;
    AddAlias(oldID.data(), h->name);
  }
  vqreg::settext(h->serverID, newID);
  h->confirmed = 1;
  return rewrite(h);
}

int32_t vqregistry::SetDefaultServer(char* name) {
  ServerHandle* h = serverHandles.Find(name);
  if (h == nullptr) return 116;
  int32_t err = 0;
  regkey* parent = openforwriting(regroots::localmachine, kServerHandles, err);
  if (parent == nullptr) return 115;
  // The new mark first: a failed write leaves the old default in place.
  const int before = h->defaultServer;
  h->defaultServer = 1;
  int32_t first = h->Write(parent);
  if (first != 0) {
    h->defaultServer = before;
    vqplat::regclosekey(parent);
    return first;
  }
  // Goes on after a failed write so that each other mark is still cleared in memory, and returns
  // the code of the first failure. With A as default and B chosen, B is written with "1" before A
  // is written with "0".
  for (ServerHandle* o = serverHandles.head; o != nullptr; o = o->next) {
    if (o == h || !o->defaultServer) continue;
    o->defaultServer = 0;
    const int32_t r = o->Write(parent);
    if (r != 0 && first == 0) first = r;
  }
  vqplat::regclosekey(parent);
  return first;
}

int32_t vqregistry::AddAlias(char* alias, char* handle) {
  if (int r = implicitload(*this, loaded)) return r;
  return addentry(regroots::localmachine, kServerAliases, serverAliases, alias, handle, "handle", kNameMax, 10, 11,
                  105);
}

int32_t vqregistry::AddPathAlias(char* alias, char* handle) {
  if (int r = implicitload(*this, loaded)) return r;
  return addentry(regroots::localmachine, kPathAliases, pathAliases, alias, handle, "handle", kNameMax, 23, 25, 113);
}

int32_t vqregistry::AddServerType(char* type, char* clsid, int internal) {
  // A nonzero internal skips the implicit load and is what ReadLists passes while a Load is still
  // running.
  if (!internal) {
    if (int r = implicitload(*this, loaded)) return r;
  }
  return addentry(regroots::localmachine, kServerTypes, serverTypes, type, clsid, "clsid", kTypeNameMax, 29, 30, 126);
}

int32_t vqregistry::AddDefaultUser(char* handle, char* user) {
  if (int r = implicitload(*this, loaded)) return r;
  // Tested after the implicit load, because it is Load that finds out whether default users can be
  // written.
  if (defUsersReadOnly) return 114;
  return addentry(regroots::currentuser, kDefaultUsers, defaultUsers, handle, user, "defaultUser", kNameMax, 24, 26,
                  114);
}

// Unlike AddDefaultUser, this accepts a handle that already has a user and replaces it. It
// therefore goes straight to the create call, without a duplicate test, and uses created to tell
// the two cases apart.
int32_t vqregistry::SetDefaultUser(char* handle, char* user) {
  if (int r = implicitload(*this, loaded)) return r;
  if (defUsersReadOnly || handle == nullptr || user == nullptr) return 114;
  if (handle[0] == '\0' || std::strlen(handle) > kNameMax) {
    storetext(26, kBadName, handle);
    return 114;
  }
  int32_t err = 0;
  regkey* parent = openforwriting(regroots::currentuser, kDefaultUsers, err);
  if (parent == nullptr) {
    storetext(26, err, handle);
    return 114;
  }
  regkey* sub = nullptr;
  bool created = false;
  err = vqplat::regcreatekey(parent, handle, true, &sub, &created, regname::literal);
  if (err != 0) {
    storetext(26, err, handle);
    vqplat::regclosekey(parent);
    return 114;
  }
  if (settextvalue(sub, "defaultUser", user) != 0) {
    vqplat::regclosekey(sub);
    // Only a subkey made here goes again: a failed replace keeps the
    // user stored before.
    if (created) (void)vqplat::regdeletekey(parent, handle, regname::literal);  // as far as it goes
    vqplat::regclosekey(parent);
    return 114;
  }
  vqplat::regclosekey(sub);
  vqplat::regclosekey(parent);
  // The list follows only after the store has taken the user, so a failure above leaves the old
  // user in both.
  defaultUsers.Add(handle, user);
  return 0;
}

int32_t vqregistry::RemoveAlias(char* name) {
  return removeentry(loaded, regroots::localmachine, kServerAliases, serverAliases, name, 119);
}

int32_t vqregistry::RemovePathAlias(char* name) {
  return removeentry(loaded, regroots::localmachine, kPathAliases, pathAliases, name, 118);
}

int32_t vqregistry::RemoveServerType(char* name) {
  return removeentry(loaded, regroots::localmachine, kServerTypes, serverTypes, name, 127);
}

int32_t vqregistry::RemoveDefaultUser(char* name) {
  // In read-only mode the key may not exist at all, so the store is not tried.
  if (defUsersReadOnly) return 120;
  return removeentry(loaded, regroots::currentuser, kDefaultUsers, defaultUsers, name, 120);
}

// Returns the name held in the list entry itself, not a copy, so it must not be freed or kept
// beyond the entry. Server ids come before aliases, and the first match in list order wins. The
// walk moves the list's cursor, so a caller in the middle of its own Reset and Next walk loses its
// place.
char* vqregistry::ResolveID(char* serverID, int alsoAliases) {
  for (ServerHandle* h = serverHandles.Reset(); h != nullptr; h = serverHandles.Next())
    if (vqreg::sametext(h->serverID, serverID)) return h->name;
  if (alsoAliases) return ResolveAlias(serverID);
  return nullptr;
}

// Yields the handle an alias stands for, as a pointer into the entry. Whether a server of that
// name exists is not checked.
char* vqregistry::ResolveAlias(char* alias) {
  for (ServerAlias* a = serverAliases.Reset(); a != nullptr; a = serverAliases.Next())
    if (vqreg::sametext(a->key, alias)) return a->value;
  return nullptr;
}

char* vqregistry::ResolvePathAlias(char* alias) {
  for (PathAlias* a = pathAliases.Reset(); a != nullptr; a = pathAliases.Next())
    if (vqreg::sametext(a->key, alias)) return a->value;
  return nullptr;
}

// The current user's own entry wins over the default user stored with the server. With "ann" under
// DefaultUsers and "guest" in the server handle, the result is "ann"; without the entry it is
// "guest".
char* vqregistry::FindDefaultUser(char* handle) {
  for (DefaultUser* u = defaultUsers.Reset(); u != nullptr; u = defaultUsers.Next())
    if (vqreg::sametext(u->key, handle)) return u->value;
  for (ServerHandle* h = serverHandles.Reset(); h != nullptr; h = serverHandles.Next())
    if (vqreg::sametext(h->name, handle)) return h->defaultUser;
  return nullptr;
}

// Works on the store alone, so it needs no Load and creates the version key when that is absent.
int32_t vqregistry::SetDefaultTimeout(uint32_t timeout) {
  regkey* key = nullptr;
  if (vqplat::regcreatekey(regroot(regroots::localmachine), kVersion, true, &key) != 0) return 101;
  const int32_t r = vqplat::regsetvalue(key, "TimeOut", vqplat::regdword, &timeout, sizeof timeout);
  vqplat::regclosekey(key);
  return r == 0 ? 0 : 101;
}

int32_t vqregistry::GetDefaultTimeout(uint32_t* timeout) {
  regkey* key = nullptr;
  if (vqplat::regopenkey(regroot(regroots::localmachine), kVersion, false, &key) != 0) return 121;
  // Read into a zeroed local: a shorter value leaves no stale byte, a longer
  // one (234) counts as absent and the output stays as it was.
  uint32_t value = 0;
  uint32_t size = sizeof value;
  const int32_t r = vqplat::regqueryvalue(key, "TimeOut", nullptr, &value, &size);
  vqplat::regclosekey(key);
  if (r != 0) return 121;
  // A null timeout is allowed and turns the call into a test of whether a timeout is stored.
  if (timeout != nullptr) *timeout = value;
  return 0;
}
