/*
 * Holds the process's server records, fills them from numbered entries of an ini file and passes
 * changes on to a registry. Load finds the file, filters its entries and hands the good ones to
 * Insert, which merges them by upper-cased name. AddServer writes the file first, then the list,
 * then the registry; RemoveServer clears the file entry, drops the record and then tells the
 * registry. They share inipath_, without which nothing is removed, and highest_, the last slot a
 * removal looks at. A registry failure is logged and undoes neither file nor list.
 */
#include "login/serverlist.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "include/vqreg.h"
#include "login/loginapp.h"
#include "login/logintext.h"
#include "platform/profile.h"
#include "platform/shm.h"

namespace vqlogin {

namespace {

constexpr size_t kEntrySize = 256;
// Names and users longer than this are accepted only without a blank.
constexpr size_t kShortName = 30;
constexpr int32_t kLoadedEntries = 100;
// Serialises the slot search and the write of an added entry between the
// processes of the machine, so that two adding at once take two slots.
constexpr const char* kIniMutex = "VqLoginIniMutex";

// The default passed is "", so a missing key and a key with an empty value look the same to the
// callers, which both take as a free or absent entry.
std::string readentry(const std::string& ini, const std::string& section, const std::string& key) {
  char value[kEntrySize] = {};
  vqplat::getprivateprofilestring(section.c_str(), key.c_str(), "", value, sizeof value, ini.c_str());
  return value;
}

// The fields of an entry split at commas, empty fields not counted.
std::vector<std::string> splitfields(const std::string& value) {
  // Since empty fields are dropped, later ones move forward: "SRV,,545" gives "SRV" and "545",
  // which Load then reads as node id 545 with no port and skips.
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (comma > start) fields.push_back(value.substr(start, comma - start));
    // When no comma is left, comma equals the size, so this sets start one past it and ends the
    // loop.
    start = comma + 1;
  }
  return fields;
}

// Text without leading digits gives 0, trailing text is ignored ("12abc" gives 12), and values
// outside 32 bits are clamped, so "3000000000" gives 2147483647 instead of wrapping to a negative
// number.
int32_t decimal(const std::string& text) {
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool longwithblank(const std::string& text) { return text.size() > kShortName && text.find(' ') != std::string::npos; }

// A copy that the registry's char* interface may take.
struct cbuf {
  // The pointer from get() is into this object's own bytes, so the cbuf has to outlive the
  // registry call it is passed to.
  explicit cbuf(const std::string& s) : bytes(s.begin(), s.end()) { bytes.push_back('\0'); }
  char* get() { return bytes.data(); }
  std::vector<char> bytes;
};

// Loads the registry for one change: after the first load of a machine
// without the key tree (100: the keys were just created, nothing read) it
// loads once more, so that the change is not lost.
int32_t loadregistry(vqregistry& reg) {
  int32_t code = reg.Load();
  if (code == 100) code = reg.Load();
  return code;
}

// The pattern must hold one %s and then one %d, in that order; the overload below takes a pattern
// with a single %d. A text over 511 characters is cut, still terminated.
std::string format(const char* pattern, const std::string& name, int32_t code) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, name.c_str(), static_cast<int>(code));
  return text;
}

std::string format(const char* pattern, int32_t code) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, static_cast<int>(code));
  return text;
}

constexpr const char* kLoadFailed = "Unable to initially load VE-VEV registry data. Error was %d";

// One change of the registry: an object of its own, loaded, one call, and
// destroyed. The call returns the text of its failure ("" on success); a
// failure is only logged.
template <class Change>
void mirror(Change change) {
  // The change runs only on a registry that loaded; otherwise the load error is logged and the
  // change is dropped. Nothing is reported back, so callers cannot tell whether the mirror took
  // place.
  LoginApp& app = theApp();
  vqregistry reg;
  const int32_t loaded = loadregistry(reg);
  if (loaded != 0) {
    app.LogThroughRegistration(format(kLoadFailed, loaded));
    return;
  }
  const std::string failure = change(reg);
  if (!failure.empty()) app.LogThroughRegistration(failure);
}

}  // namespace

std::string EntryKey(int32_t n) { return logintext(kTextType) + std::to_string(n); }
std::string UserKey(int32_t n) { return EntryKey(n) + logintext(kTextUserSuffix); }

// The remainder is taken at every step, which keeps h within 99990 of zero and the product with 26
// well inside 32 bits. For "AB" the steps are 65, then 65 * 26 + 66 = 1756.
int32_t NodeIdHash(const std::string& text) {
  int32_t h = 0;
  for (char c : text) h = (h * 26 + static_cast<int32_t>(static_cast<signed char>(c))) % 99991;
  return h;
}

namespace {
// Returns the full length whatever was copied, so a caller can see that the text was cut: "SERVER"
// with capacity 5 leaves "SERV" and a NUL and returns 6. The capacity test comes before the casts
// because capacity - 1 would otherwise turn into a huge unsigned number.
size_t copybounded(char* buffer, const std::string& text, long capacity) {
  if (buffer != nullptr && capacity >= 1) {
    const size_t n = text.size() < static_cast<size_t>(capacity - 1) ? text.size() : static_cast<size_t>(capacity - 1);
    text.copy(buffer, n);
    buffer[n] = '\0';
  }
  return text.size();
}
}  // namespace

void CopyBounded(char* buffer, const std::string& text, int* length) {
  if (length == nullptr) return;
  // The capacity is read from *length here, before the same variable is overwritten with the full
  // length. A caller that reuses the variable for another call must set it to the capacity again.
  const size_t full = copybounded(buffer, text, *length);
  *length = full > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(full);
}

void CopyBounded(char* buffer, const std::string& text, uint16_t* length) {
  if (length == nullptr) return;
  const size_t full = copybounded(buffer, text, *length);
  *length = full > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(full);
}

void TrimChar(std::string& text, char c) {
  const size_t first = text.find_first_not_of(c);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  // The tail goes first, because erasing the head would shift the text and make a position found
  // earlier wrong.
  text.erase(text.find_last_not_of(c) + 1);
  text.erase(0, first);
}

bool IsStorableServerName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Through unsigned char, bytes of 0x80 and above compare as large values and are accepted; as
    // signed values they would fall below 0x20 and be refused.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == ',' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// ---- ServerRecord ----------------------------------------------------------

int ServerRecord::AccessBits() const {
  // Logins with access 1 and 2 together give 3, which StatusText shows as mixed; no login, or none
  // with either bit, gives 0 and shows as disconnected.
  int bits = 0;
  for (size_t i = 0; i < logins.size(); ++i) bits |= logins.at(i)->access & 3;
  return bits;
}

std::string ServerRecord::StatusText() const {
  if (logincount == 0 || disconnected != 0) return logintext(kTextDisconnected);
  switch (AccessBits()) {
    case 1: return logintext(kTextRead);
    case 2: return logintext(kTextReadWrite);
    case 3: return logintext(kTextMixed);
    default: return logintext(kTextDisconnected);
  }
}

std::string ServerRecord::TypeText() const { return logintext(kTextType); }

std::string ServerRecord::LoginUserSuffix() const {
  const std::string me = upper(name);
  for (size_t i = 0; i < logins.size(); ++i)
    if (upper(logins.at(i)->server) == me) return " as " + logins.at(i)->user;
  return "";
}

// The count moves by one on every call here and in RemoveLogin, without asking whether logins
// holds the entry. Each removal therefore has to answer an earlier addition, or the connected test
// of the iterators goes wrong.
void ServerRecord::AddLogin(const LoginRef& entry) {
  logins.Add(entry);
  ++logincount;
}

void ServerRecord::RemoveLogin(const std::string& server, const std::string& user) {
  --logincount;
  logins.Remove(server, user);
}

int ServerRecord::HasLogin(const std::string& server, const std::string& user) const {
  return logins.Lookup(server, user) ? 1 : 0;
}

// ---- ServerList ------------------------------------------------------------

int ServerList::Load() {
  LoginApp& app = theApp();
  inipath_ = app.FindLoginIni();
  if (inipath_.empty()) return 1;
  const std::string nodes = logintext(kTextNodeSection);
  const std::string defaults = logintext(kTextDefaults);
  // Starts at 1, so that a file without a usable entry still leaves RemoveServer one slot to look
  // at.
  int32_t last = 1;
  for (int32_t n = 1; n <= kLoadedEntries; ++n) {
    const std::string value = readentry(inipath_, nodes, EntryKey(n));
    // A gap in the numbering does not end the scan; entries after it are still read.
    if (value.empty()) continue;
    const std::vector<std::string> fields = splitfields(value);
    std::string name = fields.empty() ? std::string() : fields[0];
    TrimChar(name, ' ');
    if (longwithblank(name)) continue;
    const int32_t nodeid = fields.size() > 1 ? decimal(fields[1]) : 0;
    const int32_t port = fields.size() > 2 ? decimal(fields[2]) : 0;
    std::string user = readentry(inipath_, defaults, UserKey(n));
    TrimChar(user, ' ');
    // Missing or unreadable numbers have become 0 by now, so this drops incomplete entries as
    // well. An id of 0 is what nodeid() reports for a record without ids and cannot name a server.
    if (longwithblank(user) || port <= 0 || nodeid == 0) continue;
    Insert(name, user, nodeid, port);
    last = n;
  }
  last_ = highest_ = last;
  // Also mirrors the name when the process is registered, so a load can open the registry.
  SetDefault(readentry(inipath_, defaults, logintext(kTextDefaultServer)));
  return 1;
}

// The pointer stays good while other servers are added, since the vector holds pointers to the
// records and not the records themselves; it ends with DeleteRecord or RemoveAll.
ServerRecord* ServerList::Find(const std::string& name) const {
  for (const auto& r : records_)
    if (sameupper(r->name, name)) return r.get();
  return nullptr;
}

ServerRecord* ServerList::Insert(const std::string& name, const std::string& user, int32_t nodeid, int32_t port) {
  try {
    ServerRecord* record = Find(name);
    if (record == nullptr) {
      auto made = std::make_unique<ServerRecord>();
      made->name = name;
      made->defaultuser = user;
      record = made.get();
      records_.push_back(std::move(made));
    }
    // Ids are appended, so the first one stays the server's node id while the port follows the
    // latest entry. Entries "SRV,5,545" and "srv,9,600" make one record with ids 5 and 9, nodeid()
    // 5 and port 600.
    record->AddNodeId(nodeid);
    record->port = port;
    return record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A given id is returned without checking whether it is in use. The search relies on NameOfNodeId
// returning "" for a free id: if "AB" hashes to 1756 and that is taken, 1757 is tried next.
// Upper-casing makes "ab" start at the same number.
int32_t ServerList::NewNodeId(const std::string& name, int32_t given) const {
  if (given != 0) return given;
  int32_t id = NodeIdHash(upper(name));
  // An id of 0 is never handed out: Load skips such an entry.
  while (id == 0 || !NameOfNodeId(id).empty()) ++id;
  return id;
}

ServerRecord* ServerList::AddServer(const std::string& name, const std::string& user, int32_t port, int32_t nodeid,
                                    int makedefault) {
  if (!IsStorableServerName(name)) return nullptr;
  LoginApp& app = theApp();
  // The file may have appeared (or moved) since the list was loaded.
  const std::string found = app.FindLoginIni();
  // Load stores the path it finds, even an empty one, so a file that has gone is caught by the
  // next test. It only adds, so records from the earlier path stay listed.
  if (found != inipath_) Load();
  if (inipath_.empty()) return nullptr;
  // Chosen after the possible reload, so that ids just read from the file count as taken.
  const int32_t id = NewNodeId(name, nodeid);
  const std::string value = name + "," + std::to_string(id) + "," + std::to_string(port);
  const std::string nodes = logintext(kTextNodeSection);
  {
    vqplat::namedmutex mutex;
    // Without the mutex (not made, or not taken) the slot is chosen unguarded.
    const bool locked = mutex.create(kIniMutex) == 0 && mutex.lock() != vqplat::mutexwait::failed;
    // The slot is the first entry that reads nothing, past the highest one
    // known when need be, so that an entry Load skipped or another process
    // added since is never overwritten.
    int32_t slot = 1;
    while (!readentry(inipath_, nodes, EntryKey(slot)).empty()) ++slot;
    bool written =
        vqplat::writeprivateprofilestring(nodes.c_str(), EntryKey(slot).c_str(), value.c_str(), inipath_.c_str());
    if (written)
      written = vqplat::writeprivateprofilestring(logintext(kTextDefaults), UserKey(slot).c_str(), user.c_str(),
                                                  inipath_.c_str());
    // Released before the early return below, so a failed write does not leave other processes
    // waiting.
    if (locked) (void)mutex.unlock();  // held by this thread: it cannot fail
    if (!written) return nullptr;
    last_ = slot;
    // Filling a gap leaves highest_ alone: with entries 1, 2 and 4 the new one gets slot 3, last_
    // becomes 3 and highest_ stays 4. Lowering it would hide entry 4 from RemoveServer.
    if (slot > highest_) highest_ = slot;
  }
  ServerRecord* record = Insert(name, user, id, port);
  if (record != nullptr) RegistryAddServer(name, port, user, id, makedefault);
  return record;
}

// Works from the file: a name with no matching entry in slots 1 to highest_ leaves the list
// untouched too. The name is read again after its record is destroyed, so it must not refer to the
// record's own string.
void ServerList::RemoveServer(const std::string& name) {
  if (inipath_.empty()) return;
  const std::string key = upper(name);
  const std::string nodes = logintext(kTextNodeSection);
  for (int32_t i = 1; i <= highest_; ++i) {
    const std::string value = readentry(inipath_, nodes, EntryKey(i));
    if (value.empty()) continue;
    // Without a comma the whole value is taken as the name. It is trimmed and upper-cased just as
    // Load and Find treat names, so both sides agree on which server is meant.
    std::string first = value.substr(0, value.find(','));
    TrimChar(first, ' ');
    if (upper(first) != key) continue;
    // The server leaves the list either way; entries the file keeps come back
    // at the next load.
    (void)vqplat::writeprivateprofilestring(nodes.c_str(), EntryKey(i).c_str(), nullptr, inipath_.c_str());
    (void)vqplat::writeprivateprofilestring(logintext(kTextDefaults), UserKey(i).c_str(), nullptr, inipath_.c_str());
    DeleteRecord(name);
    if (CurrentRegistration() != nullptr) {
      mirror([&](vqregistry& reg) {
        cbuf n(name);
        const int32_t code = reg.RemoveServer(n.get());
        return code == 0 ? std::string()
                         : format("Unable to remove server %s from VE-VEV registry data. Error was %d", name, code);
      });
    }
    return;
  }
}

void ServerList::SetDefault(const std::string& name) {
  // Stored without checking that the server is listed, and before the mirror, so the process keeps
  // the new default even if the registry refuses it. DefaultServerInfo answers 0 for an unlisted
  // one.
  default_ = name;
  if (CurrentRegistration() == nullptr) return;
  mirror([&](vqregistry& reg) {
    cbuf n(name);
    const int32_t code = reg.SetDefaultServer(n.get());
    return code == 0 ? std::string()
                     : format("Unable to set the default server in the  VE-VEV registry data. Error was %d", code);
  });
}

int ServerList::DeleteRecord(const std::string& name) {
  const std::string key = upper(name);
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (upper((*it)->name) != key) continue;
    records_.erase(it);
    // Registrations keep their place in the list as an index, and erasing a record shifts the
    // later ones; without the reset an iteration would skip a server.
    theApp().registrations.ResetCursors();
    return 1;
  }
  return 0;
}

// Looks through every id of a record, not just the first, so an id merged in from a repeated entry
// still finds its server.
std::string ServerList::NameOfNodeId(int32_t id) const {
  for (const auto& r : records_)
    for (int32_t n : r->nodeids)
      if (n == id) return r->name;
  return "";
}

int ServerList::DefaultServerInfo(char* name, int* length, int32_t* nodeid, int32_t* port) const {
  // The outputs are cleared before the lookup, so a caller that ignores the result reads empty
  // values and not leftovers. Each pointer may be null on its own.
  if (name != nullptr && length != nullptr && *length >= 1) name[0] = '\0';
  if (nodeid != nullptr) *nodeid = 0;
  if (port != nullptr) *port = 0;
  const ServerRecord* record = Find(default_);
  if (record == nullptr) {
    if (length != nullptr) *length = 0;
    return 0;
  }
  CopyBounded(name, record->name, length);
  if (nodeid != nullptr) *nodeid = record->nodeid();
  if (port != nullptr) *port = record->port;
  return 1;
}

// With inipath_ empty, RemoveServer does nothing, and the next AddServer that finds a file loads
// it again. last_ and highest_ keep their values until that load.
void ServerList::RemoveAll() {
  records_.clear();
  default_.clear();
  inipath_.clear();
}

void ServerList::RegistryAddServer(const std::string& name, int32_t port, const std::string& user, int32_t nodeid,
                                   int makedefault) {
  mirror([&](vqregistry& reg) {
    // The buffers are locals of the change, so they live until the registry call returns. Port 545
    // is entered as "VQ2" and every other port as "VQ3"; the server's name also serves as the
    // path.
    cbuf n(name), path(name), u(user), id(std::to_string(nodeid)), type(port == 545 ? "VQ2" : "VQ3");
    const int32_t code =
        reg.AddServer(n.get(), path.get(), port, u.get(), makedefault, id.get(), type.get(), 0, nullptr);
    return code == 0 ? std::string()
                     : format("Unable to add server %s to VE-VEV registry data. Error was %d", name, code);
  });
}

}  // namespace vqlogin
