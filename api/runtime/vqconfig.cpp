/*
 * Finds the ini files that name the default server, gives server names their ports, and estimates
 * each server's clock. The two find functions try fixed places in order and hand back a path as
 * well as a server; the port and DSTMISMATCH look-ups then read further keys from that path.
 * fastservertime keeps its state in the current node and asks the server again only when its last
 * answer is over 600 seconds away. The step warning flag and the set of logged entries are shared
 * by the whole process.
 */
#include "api/runtime/vqconfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "api/base/connclock.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/library.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/netlog.h"
#include "platform/module.h"
#include "platform/profile.h"

namespace {

// Clear at load; set while a refused offset step is unresolved (shared by
// every node).
bool stepwarning = false;

// max excludes the terminator, so out needs max + 1 bytes; callers pass their buffer size less
// one.
void copycut(char* out, const char* src, size_t max) {
  size_t n = std::strlen(src);
  if (n > max) n = max;
  std::memcpy(out, src, n);
  out[n] = '\0';
}

void readstring(const char* section, const char* key, const char* def, char* out, uint32_t size, const char* file) {
  vqplat::getprivateprofilestring(section, key, def, out, size, file);
}

void placepath(char* out, const char* dir, const char* file) {
  std::string p = std::string(dir) + "\\" + file;
  copycut(out, p.c_str(), VQPATHMAX - 1);
}

}  // namespace

void vqhome(char* out, int size) {
  readstring("VQPC", "VQHOME", "C:\\VQPC", out, static_cast<uint32_t>(size), "VQPC.INI");
}

void installdir(char* out, int size) {
  std::string path;
  if (size < 1) return;
  // Without a recorded library instance, the address of this very function identifies the module.
  if (!vqplat::modulepath(vqlibrary::instance() ? vqlibrary::instance() : reinterpret_cast<const void*>(&installdir),
                          path)) {
    copycut(out, "..", static_cast<size_t>(size - 1));
    return;
  }
  // Drop the file name and the directory that holds it.
  for (int drop = 0; drop < 2; ++drop) {
    // "C:\VQPC\bin\x.dll" becomes "C:\VQPC\bin", then "C:\VQPC". A path that runs out of
    // separators is kept as it is.
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) break;
    path.erase(slash);
  }
  copycut(out, path.c_str(), static_cast<size_t>(size - 1));
}

int findvqloginini(char* path, char* server) {
  char share[VQPATHMAX], home[VQPATHMAX], inst[VQPATHMAX];
  readstring("VQPC", "VQPCSHARE", "UNKNOWNPATH", share, sizeof share, "VQPC.INI");
  installdir(inst, sizeof inst);
  vqhome(home, sizeof home);
  char places[4][VQPATHMAX];
  int count = 0;
  // The share is tried only when configured, so count ends at 3 or 4.
  if (std::strcmp(share, "UNKNOWNPATH") != 0) placepath(places[count++], share, "dat\\vqlogin.ini");
  placepath(places[count++], inst, "dat\\vqlogin.ini");
  copycut(places[count++], ".\\vqlogin.ini", VQPATHMAX - 1);
  placepath(places[count++], home, "dat\\vqlogin.ini");
  for (int i = 0; i < count; ++i) {
    copycut(path, places[i], VQPATHMAX - 1);
    readstring("DEFAULTS", "VQSERVER", "NONAME", server, VQNODENAMEMAX + 1, path);
    // "NONAME" is also the default of the read, so a missing file, a missing key and a literal
    // NONAME all move on to the next place.
    if (std::strcmp(server, "NONAME") != 0) return 1;
  }
  copycut(server, "NONAME", 6);
  return 0;
}

int findvqclientini(char* path, char* server) {
  char home[VQPATHMAX], inst[VQPATHMAX];
  installdir(inst, sizeof inst);
  vqhome(home, sizeof home);
  char places[2][VQPATHMAX];
  placepath(places[0], inst, "dat\\vqclient.ini");
  placepath(places[1], home, "dat\\vqclient.ini");
  for (const auto& place : places) {
    copycut(path, place, VQPATHMAX - 1);
    readstring("VQSERVER", "VQHOMENODE", "NONAME", server, VQNODENAMEMAX + 1, path);
    if (std::strcmp(server, "NONAME") != 0) return 1;
  }
  copycut(server, "NONAME", 6);
  return 0;
}

int32_t leadingport(const char*& text) {
  int32_t port = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
    port = port * 10 + (*text - '0');
    // Leaving at the first excess keeps port from overflowing on long digit strings; text then
    // stays inside the number.
    if (port > 65535) return 0;
  }
  return digits > 0 && port >= 1 ? port : 0;
}

namespace {

// The port field of an entry: a number from 1 to 65535 (blanks around it
// allowed), else 0.
int32_t portfield(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  const int32_t port = leadingport(text);
  while (*text == ' ' || *text == '\t') ++text;
  // Anything left after the blanks refuses the field: " 545 " gives 545, "545x" gives 0.
  return *text == '\0' ? port : 0;
}

// The refused entries already logged, so that each is logged once however
// often the host is looked up.
std::set<std::string>& refusedlogged() {
  static std::set<std::string> logged;
  return logged;
}

void logrefused(const char* path, const char* key, const char* value) {
  try {
    // The path and value are part of the set's key, so an entry that is edited to another bad
    // value is logged again.
    if (!refusedlogged().insert(std::string(path) + '\n' + key + '=' + value).second) return;
  } catch (const std::bad_alloc&) {
    // Logged again next time rather than not at all.
  }
  netlog("Server entry %s=%s of %s has no port from 1 to 65535: the entry is refused", key, value, path);
}

// The port a name is given for a look-up result: the entry's port, 545
// without one, VQNOPORT when the entries refused it.
int32_t givenport(int32_t looked) {
  if (looked == VQPORTREFUSED) return VQNOPORT;
  return looked != 0 ? looked : 545;
}

}  // namespace

// Entries read as host, a second field, port: "ALPHA,x,1545" gives ALPHA port 1545. Gaps in the
// numbering are skipped, and the first usable port wins even after a refused entry for the same
// host.
int32_t nodeport(const char* host, const char* path) {
  bool refused = false;
  for (int n = 1; n <= 100; ++n) {
    char key[8], value[80];
    std::snprintf(key, sizeof key, "VQ%d", n);
    readstring("VQNodeIdentifiers", key, "NOTFOUND", value, sizeof value, path);
    if (std::strcmp(value, "NOTFOUND") == 0) continue;
    char fields[80];
    // The commas are overwritten in this copy, so that logrefused can still show the whole value.
    copycut(fields, value, sizeof fields - 1);
    char* comma1 = std::strchr(fields, ',');
    if (comma1 == nullptr) continue;
    *comma1 = '\0';
    if (strcmpnocase(fields, host) != 0) continue;
    char* comma2 = std::strchr(comma1 + 1, ',');
    // An entry without a third field does not count as refused; it is passed over without a log
    // line.
    if (comma2 == nullptr) continue;
    // The third field ends at the next comma.
    if (char* comma3 = std::strchr(comma2 + 1, ',')) *comma3 = '\0';
    const int32_t port = portfield(comma2 + 1);
    if (port != 0) return port;
    logrefused(path, key, value);
    refused = true;
  }
  return refused ? VQPORTREFUSED : 0;
}

void defaultservername(char* out) {
  char path[VQPATHMAX], server[VQNODENAMEMAX + 1];
  if (findvqloginini(path, server)) {
    if (decnetmode()) {
      copycut(out, server, VQNAMEWITHPORT - 1);
      return;
    }
    std::snprintf(out, VQNAMEWITHPORT, "%s:%d", server, static_cast<int>(givenport(nodeport(server, path))));
    return;
  }
  if (findvqclientini(path, server)) {
    // A name from vqclient.ini may already carry its port, so 545 is added only when it holds no
    // colon.
    if (decnetmode() || std::strchr(server, ':') != nullptr)
      copycut(out, server, VQNAMEWITHPORT - 1);
    else
      std::snprintf(out, VQNAMEWITHPORT, "%s:545", server);
    return;
  }
  copycut(out, "NONAME", 6);
}

bool isdefaultnode() {
  VQnode* n = currentnode();
  if (n == nullptr) return false;
  char def[VQNAMEWITHPORT];
  defaultservername(def);
  return samehost(def, n->name.c_str());
}

void addport(const char* name, char* out) {
  if (std::strchr(name, ':') != nullptr || decnetmode()) {
    copycut(out, name, VQNAMEWITHPORT - 1);
    return;
  }
  // Host names are at most 63 characters; a longer one is cut here, before
  // any text of that size receives it.
  char host[VQNODENAMEMAX + 1];
  copycut(host, name, VQNODENAMEMAX);
  int32_t looked = 0;
  char path[VQPATHMAX], server[VQNODENAMEMAX + 1];
  if (findvqloginini(path, server)) {
    looked = nodeport(host, path);
    // A host that no entry gives a port takes the default server's.
    if (looked == 0) looked = nodeport(server, path);
  }
  std::snprintf(out, VQNAMEWITHPORT, "%s:%d", host, static_cast<int>(givenport(looked)));
}

// The number of the entry that names the host selects the key: a host found at VQ3 reads
// DSTMISMATCH3 from [DEFAULTS]. -1 stands for not configured and leads on to vqclient.ini.
int dstmismatch() {
  char path[VQPATHMAX], server[VQNODENAMEMAX + 1];
  int32_t result = -1;
  if (findvqloginini(path, server)) {
    char host[VQNODENAMEMAX + 1] = "";
    if (VQnode* n = currentnode()) stripport(n->name.c_str(), host);
    int match = 0;
    for (int i = 1; i <= 100 && match == 0; ++i) {
      char key[8], value[80];
      std::snprintf(key, sizeof key, "VQ%d", i);
      readstring("VQNodeIdentifiers", key, "NONAME", value, sizeof value, path);
      if (char* comma = std::strchr(value, ',')) *comma = '\0';
      // Exact case here, unlike the port look-up.
      if (std::strcmp(value, host) == 0) match = i;
    }
    // A host without an entry ends here with 0; vqclient.ini is not asked.
    if (match == 0) return 0;
    char key[24];
    std::snprintf(key, sizeof key, "DSTMISMATCH%d", match);
    result = vqplat::getprivateprofileint("DEFAULTS", key, -1, path);
  }
  if (result == -1) {
    // The result is not needed: path is set to the last place tried even when no server is found,
    // and DSTMISMATCH is read from there.
    findvqclientini(path, server);
    result = vqplat::getprivateprofileint("VQSERVER", "DSTMISMATCH", -1, path);
  }
  return result == -1 ? 0 : result;
}

int fastservertime() {
  VQnode* n = currentnode();
  if (n == nullptr) return 0;
  int32_t now = connclock_vqtime();
  // A negative lastservertime marks a node that was never synchronised. If the request fails it
  // stays negative, so the next call asks again and this one returns the local time.
  if (n->lastservertime < 0) {
    int32_t t = -1;
    if (netservertime(&t) != vqnet::transferred) return now;
    // The clock is read again because the request took time, which would otherwise end up in the
    // offset.
    now = connclock_vqtime();
    n->lastservertime = t;
    n->timeoffset = t - now;
    n->dstmismatch = dstmismatch();
  }
  const int32_t estimate = now + n->timeoffset;
  // Both directions count, so a local clock set back also forces a new request. The difference is
  // taken in long long, where it cannot overflow.
  if (std::llabs(static_cast<long long>(estimate) - n->lastservertime) <= 600) return estimate;
  int32_t t = -1;
  if (netservertime(&t) != vqnet::transferred) {
    // The next attempt waits another 600 seconds.
    n->lastservertime = estimate;
    return estimate;
  }
  const int32_t newoffset = t - connclock_vqtime();
  const long long d = std::llabs(static_cast<long long>(n->timeoffset) - newoffset);
  // Changes under 1800 seconds are accepted. A larger one passes only if the node's dstmismatch
  // brings it below 1800: a step of 3600 is taken with dstmismatch 3600 and refused with 0.
  if (d >= 1800 && d - n->dstmismatch >= 1800) {
    if (!stepwarning) {
      netlog("WARNING: Step change in server(%s)/client time offset (%d to %d, dst-offset %d) not accepted",
             n->name.c_str(), n->timeoffset, newoffset, n->dstmismatch);
      stepwarning = true;
    }
    // The old offset stays in force, and moving lastservertime on delays the next request by
    // another 600 seconds.
    n->lastservertime = estimate;
    return estimate;
  }
  // An accepted offset of whichever node clears the shared flag, so a later refused step is logged
  // again.
  if (stepwarning) {
    netlog("Cleared error in setting server(%s)/client time offset (%d)", n->name.c_str(), newoffset);
    stepwarning = false;
  }
  n->timeoffset = newoffset;
  n->lastservertime = t;
  return t;
}
