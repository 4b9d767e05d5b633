// The server link's process state and its node list: the capabilities of
// the current server, the process name, choosing and naming nodes.
#include "api/runtime/apicomm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/base/connclock.h"
#include "api/base/timecore.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/netstate.h"
#include "api/runtime/vqconfig.h"
#include "classes/vqcodes.h"
#include "platform/apiturn.h"
#include "platform/profile.h"

namespace netstate {

const char* const unitname = "apicomm";
char procname[10] = "UNKNOWN ";
bool hebrew = false;
bool decnet = false;
bool firstcall = true;
bool winsockstarted = false;
VQnode* first = nullptr;
VQnode* current = nullptr;
VQnode* defnode = nullptr;

}  // namespace netstate

using namespace netstate;

namespace {

int32_t taglength = 13;
int32_t arcrange = 0;
int32_t gridserver = 0;

void takecapabilities(const VQnode* n) {
  taglength = n->taglength;
  setservertimemode(n->timemode);
  arcrange = n->arcrange;
}

bool blankname(const char* name) { return name[0] == '\0' || name[0] == ' '; }

}  // namespace

void netupper(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

void netcopycut(char* out, const char* src, size_t max) {
  size_t n = std::strlen(src);
  if (n > max) n = max;
  std::memcpy(out, src, n);
  out[n] = '\0';
}

bool netheld(const VQnode* n) { return n->hasfailure && connclock_monotonic() - n->lastfailure < 60; }

void netstartfailure(VQnode* n) {
  n->lastfailure = connclock_monotonic();
  n->hasfailure = true;
}

VQnode* netnewnode(const char* name) {
  VQnode* n = new (std::nothrow) VQnode;
  if (n == nullptr) return nullptr;
  n->inbox.bytes.reset(new (std::nothrow) unsigned char[VQnetinbox::kSize]);
  if (n->inbox.bytes == nullptr) {
    delete n;
    return nullptr;
  }
  try {
    n->name = name;
  } catch (const std::bad_alloc&) {
    delete n;
    return nullptr;
  }
  n->socket = -1;
  n->taglength = taglength;
  n->arcrange = arcrange;
  n->timemode = servertimemode();
  return n;
}

// ---- Capabilities and process state ---------------------------------------

void settaglength(int32_t n) { taglength = n; }
int32_t gettaglength() { return taglength; }
void setarcrangeserver(int32_t on) { arcrange = on; }
int32_t isarcrangeserver() { return arcrange; }
void setgridserver(int32_t on) { gridserver = on; }
int32_t isgridserver() { return gridserver; }
bool hebrewmode() { return hebrew; }
bool decnetmode() { return decnet; }
char* processname() { return procname; }

VQnode* firstnode() { return first; }
VQnode* currentnode() { return current; }
VQnode* defaultnode() { return defnode; }
void setcurrentnode(VQnode* node) { current = node; }

// ---- Nodes ----------------------------------------------------------------

int strcmpnocase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb || ca == 0) return ca - cb;
  }
}

void stripport(const char* name, char* out) {
  size_t n = 0;
  while (name[n] && name[n] != ':' && n < static_cast<size_t>(VQNODENAMEMAX)) ++n;
  std::memcpy(out, name, n);
  out[n] = '\0';
}

bool samehost(const char* a, const char* b) {
  char ha[VQNODENAMEMAX + 1], hb[VQNODENAMEMAX + 1];
  stripport(a, ha);
  stripport(b, hb);
  return strcmpnocase(ha, hb) == 0;
}

int findnode(const char* name, VQnode** node) {
  *node = nullptr;
  if (name == nullptr || name[0] == '\0' || first == nullptr) {
    for (VQnode* n = first; n; n = n->next) *node = n;
    return 0;
  }
  VQnode* last = nullptr;
  for (VQnode* n = first; n; n = n->next) {
    if (samehost(n->name.c_str(), name)) {
      *node = n;
      return 1;
    }
    last = n;
  }
  *node = last;
  return 0;
}

int setservernode(const char* name) {
  if (name == nullptr) name = "";
  char full[VQNAMEWITHPORT];
  if (first == nullptr) {
    // A blank name is no server name: like an empty one it leaves the
    // choice to the configured default.
    if (!blankname(name)) {
      addport(name, full);
      VQnode* n = netnewnode(full);
      if (n == nullptr) return vqcode::nomemory;
      first = current = defnode = n;
    }
    return vqconnect(procname);
  }
  if (blankname(name)) {
    current = defnode;
    // The default node's own capabilities, not those of the node left.
    if (current->socket >= 0) takecapabilities(current);
    return 0;
  }
  if (samehost(name, current->name.c_str())) {
    if (current->socket >= 0) return 0;
    return vqconnect(procname);
  }
  VQnode* found = nullptr;
  if (findnode(name, &found)) {
    current = found;
    if (found->socket >= 0) {
      takecapabilities(found);
      return 0;
    }
    std::memset(found->decnetaddr, 0, sizeof found->decnetaddr);
    std::memset(&found->ipaddr, 0, sizeof found->ipaddr);
    return vqconnect(procname);
  }
  addport(name, full);
  VQnode* n = netnewnode(full);
  if (n == nullptr) return vqcode::nomemory;
  found->next = n;
  current = n;
  return vqconnect(procname);
}

int setdefaultservernode(const char* name) {
  if (name == nullptr) name = "";
  // An empty or blank default would make every later process take ":545"
  // as its server; it is never written.
  if (!blankname(name)) {
    // The node is selected all the same: a file that cannot be written
    // keeps its old default.
    char path[VQPATHMAX], server[VQNAMEWITHPORT];
    if (findvqloginini(path, server)) (void)vqplat::writeprivateprofilestring("DEFAULTS", "VQSERVER", name, path);
    if (findvqclientini(path, server)) (void)vqplat::writeprivateprofilestring("VQSERVER", "VQHOMENODE", name, path);
  }
  int rc = setservernode(name);
  if (current) defnode = current;
  return rc;
}

void currentnodename(char* out) {
  if (current == nullptr) {
    out[0] = '\0';
    return;
  }
  netcopycut(out, current->name.c_str(), 64);
}

bool ishomenode() { return current && current->home; }
bool isconnected() { return current && current->socket >= 0; }

int firstconnection() { return current == nullptr ? vqconnect(procname) : 0; }

bool oldstatusformat() {
  if (firstconnection() != 0) return true;
  if (current == nullptr) return true;
  // Shorter than its 8 characters, or a 0 in the fifth place: the old
  // format. Asked on every put, so the 8 places are read as one word and
  // tested for a zero byte at once, not counted.
  uint64_t places;
  std::memcpy(&places, current->protocolvers, sizeof places);
  const bool shorter = ((places - 0x0101010101010101u) & ~places & 0x8080808080808080u) != 0;
  return shorter || current->protocolvers[4] == '0';
}

char* getprotocolvers(char* out, int size) {
  if (size < 1) return out;
  const char* v = current ? current->protocolvers : "00000000";
  netcopycut(out, v, static_cast<size_t>(size - 1 < 8 ? size - 1 : 8));
  return out;
}

int16_t protocolversnumbers(int16_t* major, int16_t* minor) {
  char v[9];
  getprotocolvers(v, sizeof v);
  char a[5] = {}, b[5] = {};
  std::memcpy(a, v, 4);
  if (std::strlen(v) > 4) std::memcpy(b, v + 4, 4);
  *major = static_cast<int16_t>(std::atoi(a));
  *minor = static_cast<int16_t>(std::atoi(b));
  return *minor;
}

VQnode* updatesfilter() { return current; }

// The old clients' blocking hook: the transport installs it, and it does
// nothing.
VQ_EXPORT int32_t VQBlockingHook() { return 0; }

VQ_EXPORT int32_t netgetpointrec(int32_t point, unsigned char* record) {
  const vqplat::apiturn turn;
  return netpointrec(point, record);
}
