// Connecting: the configuration read at the first connect, the socket to a
// node's server, the handshake and its follow-up requests, the re-login, and
// disconnecting.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/base/apicodes.h"
#include "api/base/connclock.h"
#include "api/base/errortext.h"
#include "api/base/timecore.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/bufferhooks.h"
#include "api/runtime/messagelog.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/netlog.h"
#include "api/runtime/netresult.h"
#include "api/runtime/netstate.h"
#include "api/runtime/serverversion.h"
#include "api/runtime/vqconfig.h"
#include "classes/vqcodes.h"
#include "platform/profile.h"

using namespace netstate;

namespace {

// The ini files located at the first connect.
char vqloginpath[VQPATHMAX] = "";
char vqclientpath[VQPATHMAX] = "";

}  // namespace

namespace {

// Connect-failure suppression: a repeat of the last logged kind is counted,
// not logged, until the count passes 600.
void logconnectfailure(VQnode* n, int kind, const char* text) {
  if (n->suppression % 10 == kind && n->suppression <= 6000) {
    n->suppression += 10;
    return;
  }
  netlog("%s", text);
  n->suppression = kind;
}

const char* sockettext(int32_t e) {
  switch (e) {
    case VQ_WSAEMFILE: return "%s> socket: No file descriptors available";
    case VQ_WSAEINPROGRESS: return "%s> socket: Blocking WINSOCK operation in progress";
    case VQ_WSAEPROTOTYPE: return "%s> socket: Specified protocol is wrong type";
    case VQ_WSAEPROTONOSUPPORT: return "%s> socket: Specified protocol not supported";
    case VQ_WSAESOCKTNOSUPPORT: return "%s> socket: Specified socket not supported";
    case VQ_WSAEAFNOSUPPORT: return "%s> socket: Address family not supported";
    case VQ_WSAENETDOWN: return "%s> socket: Network subsystem has failed";
    case VQ_WSAENOBUFS: return "%s> socket: No buffer space available";
    case VQ_WSANOTINITIALISED: return "%s> socket: WSAStartup not initialized";
    default: return nullptr;
  }
}

// Four decimal numbers, each followed by a dot or the end ("10.1.2.3",
// "10.1.2.3.x"): an address, taken as it stands instead of being looked up.
bool dottedquad(const char* host, uint32_t* addr) {
  unsigned char b[4];
  const char* p = host;
  for (int i = 0; i < 4; ++i) {
    if (*p < '0' || *p > '9') return false;
    unsigned v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<unsigned>(*p - '0');
      if (++digits > 3 || v > 255) return false;
      ++p;
    }
    if (*p == '.') {
      ++p;
    } else if (*p != '\0' || i < 3) {
      return false;
    }
    b[i] = static_cast<unsigned char>(v);
  }
  std::memcpy(addr, b, 4);  // network order is memory order
  return true;
}

}  // namespace

int netopensocket(const char* name) {
  VQnode* n = current;
  char text[256];
  if (n->ipaddr.family == 0) {
    char copy[80];
    netcopycut(copy, name, sizeof copy - 1);
    uint16_t port = netsettings.port;
    if (char* colon = std::strchr(copy, ':')) {
      *colon = '\0';
      // The number after the colon (up to another colon): a port from 1 to
      // 65535, or the name is refused without a connect, never cut to 16
      // bits into a port nobody wrote.
      const char* p = colon + 1;
      const int32_t written = leadingport(p);
      if (written == 0) {
        // A port of VQNOPORT is no one's: the entries refused theirs, and
        // the server is named as they wrote it, without it.
        char noport[12];
        std::snprintf(noport, sizeof noport, "%d", VQNOPORT);
        const bool refused = std::strcmp(colon + 1, noport) == 0;
        std::snprintf(text, sizeof text, " Server %s has no port from 1 to 65535: not connected",
                      refused ? copy : name);
        logconnectfailure(n, 5, text);
        return vqnet::connectfailed;
      }
      port = static_cast<uint16_t>(written);
    }
    uint32_t addr = 0;
    bool found = false;
    if (decnet) {
      // The DECnet look-ups have nothing to answer with.
      vqplat::socksetlasterror(VQ_WSAHOST_NOT_FOUND);
    } else {
      found = dottedquad(copy, &addr) || vqplat::sockresolve(copy, &addr);
    }
    if (!found) {
      char err[128];
      wsaerrortext(err);
      std::snprintf(text, sizeof text, " gethostbyname(%s) %s", name, err);
      logconnectfailure(n, 1, text);
      return vqnet::connectfailed;
    }
    n->ipaddr.family = VQ_AF_INET;
    n->ipaddr.port = static_cast<uint16_t>((port >> 8) | (port << 8));
    n->ipaddr.addr = addr;
  }
  int32_t sock = vqplat::sockcreate();
  if (sock < 0) {
    int32_t e = vqplat::socklasterror();
    if (const char* f = sockettext(e))
      std::snprintf(text, sizeof text, f, unitname);
    else
      std::snprintf(text, sizeof text, "%s> socket: WSALastError returned %d", unitname, e);
    logconnectfailure(n, 2, text);
    return vqnet::connectfailed;
  }
  if (setnonblocking(sock, 1) != 0) {
    (void)closesock(sock);  // the connect has failed already
    return vqnet::connectfailed;
  }
  if (vqplat::sockconnect(sock, &n->ipaddr) != 0) {
    if (vqplat::socklasterror() != VQ_WSAEWOULDBLOCK) {
      logconnectfailure(n, 3, "Non blocking connect() failed");
      (void)closesock(sock);  // the connect has failed already
      return vqnet::connectfailed;
    }
  }
  if (netselectwait(sock, 1) <= 0) {
    std::snprintf(text, sizeof text, "connect() timeout. Server %s not responding.", n->name.c_str());
    logconnectfailure(n, 4, text);
    (void)closesock(sock);  // the connect has failed already
    return vqnet::connectfailed;
  }
  if (setnonblocking(sock, 0) != 0) {
    (void)closesock(sock);  // the connect has failed already
    return vqnet::connectfailed;
  }
  n->suppression = 0;
  return sock;
}

namespace {

// The configuration of the process, read at its first connect: the ini
// files, the language, the port and time-outs, the buffering.
void readconfiguration() {
  char lang[15];
  vqplat::getprivateprofilestring("intl", "sLanguage", "enu", lang, sizeof lang, "WIN.INI");
  netupper(lang);
  hebrew = std::strcmp(lang, "HEB") == 0;
  char server[VQNAMEWITHPORT];
  findvqloginini(vqloginpath, server);
  netsettings.port = static_cast<uint16_t>(vqplat::getprivateprofileint("TCP/IP", "PORT", 545, vqloginpath));
  // A time-out below one second would fail every wait; such values take the
  // defaults.
  int32_t t = vqplat::getprivateprofileint("NETWORK", "TIMEOUT", 60, vqloginpath);
  netsettings.timeout = t >= 1 ? t : 60;
  t = vqplat::getprivateprofileint("NETWORK", "WRITETIMEOUT", 3, vqloginpath);
  netsettings.writetimeout = t >= 1 ? t : 3;
  findvqclientini(vqclientpath, server);
  readvqclient();
  if (bufferingactive() && openbuffers() != 0) setbufferingconfig(0);
}

// The node was closed by a failed request inside vqconnect: it stays the
// node being worked on, and the connect fails as a transport failure.
int lostduringconnect(VQnode* n) {
  current = n;
  return vqnet::linkfailed;
}

}  // namespace

int vqconnect(const char* name) {
  if (firstcall) {
    readconfiguration();
  } else if (!winsockstarted) {
    char server[VQNAMEWITHPORT];
    findvqloginini(vqloginpath, server);
    findvqclientini(vqclientpath, server);
  }
  if (netstartup(vqloginpath, vqclientpath) != 0) return 9999;
  if (first == nullptr) {
    char server[VQNAMEWITHPORT];
    defaultservername(server);
    if (std::strcmp(server, "NONAME") == 0) return vqapicode::nodefaulthost;
    VQnode* n = netnewnode(server);
    if (n == nullptr) return vqcode::nomemory;
    first = current = defnode = n;
  }
  if (!firstcall) {
    VQnode* found = nullptr;
    if (findnode(current->name.c_str(), &found) && found->socket >= 0) return 0;
  }
  firstcall = false;
  VQnode* n = current;
  n->home = isdefaultnode() ? 1 : 0;
  if (name != procname)
    netcopycut(procname, name, 9);
  else if (std::strcmp(procname, "UNKNOWN ") == 0)
    netcopycut(procname, vqlog::programname(), 9);
  if (netheld(n)) {
    neterrno = 0;
    return vqnet::connectheld;
  }
  if (decnet) {
    char host[VQNODENAMEMAX + 1];
    stripport(n->name.c_str(), host);
    n->name = host;
  }
  if (bufferingactive() && n->home && !bufferserverconnected()) return vqnet::linkfailed;
  int32_t sock = netopensocket(n->name.c_str());
  if (sock < 0) {
    netstartfailure(n);
    return vqnet::connectfailed;
  }
  n->socket = sock;
  n->inbox.clear();
  char version[9];
  int rc = netprotocolvers(procname, 14, version);
  if (rc != vqnet::transferred) {
    netstartfailure(n);
    if (rc == vqnet::badversion) {
      (void)closesock(n->socket);  // the result is the refusal
      n->socket = -1;
    }
    if (n->socket < 0) current = n;
    return rc;
  }
  n->taglength = gettaglength();
  n->timemode = servertimemode();
  n->arcrange = isarcrangeserver();
  int32_t servertime = -1;
  rc = netservertime(&servertime);
  if (n->socket < 0) return lostduringconnect(n);
  if (rc == vqnet::transferred) {
    n->lastservertime = servertime;
    n->timeoffset = servertime - connclock_vqtime();
    n->dstmismatch = dstmismatch();
  } else {
    n->lastservertime = -1;
    n->timeoffset = 0;
  }
  // A server that gives no version keeps the node's zeros; a lost link is
  // seen below.
  (void)parseserverversion(&n->major, &n->minor, n->build, sizeof n->build);
  if (n->socket < 0) return lostduringconnect(n);
  if (n->firstconnection) {
    netlog(" Initial connection to [%s][%d]", n->name.c_str(), n->home);
    n->firstconnection = 0;
  } else {
    netlog(" Successful reconnection to [%s][%d]", n->name.c_str(), n->home);
    rc = relogin();
    if (rc != 0) {
      char err[256];
      errorline(rc, "vqut_login", err, sizeof err);
      std::string line = "Error logging in as user " + n->user + " " + err;
      if (line.size() > 255) line.resize(255);
      netlog("%s", line.c_str());
    }
    if (n->socket < 0) return lostduringconnect(n);
  }
  return 0;
}

int relogin() {
  VQnode* n = current;
  if (n == nullptr || n->user.empty()) return 0;
  int32_t flags = 0;
  return netlogin(n->user.c_str(), n->password.c_str(), &flags);
}

void setloginuser(const char* user, const char* password) {
  if (current == nullptr) return;
  // Kept whole: a cut password would make every re-login fail.
  try {
    current->user = user ? user : "";
    current->password = password ? password : "";
  } catch (const std::bad_alloc&) {
    current->user.clear();
    current->password.clear();
  }
}

const char* getloginuser() { return current ? current->user.c_str() : ""; }

int netdisconnectall() {
  VQnode* saved = current;
  int last = 0;
  for (VQnode* n = first; n; n = n->next) {
    if (n->socket < 0) continue;
    current = n;
    int rc = netdisconnect();
    if (rc != 0) last = rc;
  }
  current = saved;
  return last;
}

int netdisconnectnode(const char* name) {
  char full[VQNAMEWITHPORT];
  addport(name ? name : "", full);
  VQnode* saved = current;
  int last = 0;
  for (VQnode* n = first; n; n = n->next) {
    if (n->socket < 0 || strcmpnocase(n->name.c_str(), full) != 0) continue;
    current = n;
    last = netdisconnect();
  }
  current = saved;
  return last;
}

int disconnectall() {
  int last = 0;
  for (VQnode* n = first; n; n = n->next) {
    if (n->socket >= 0) {
      (void)vqplat::sockshutdown(n->socket);  // the close that follows tells
      last = vqplat::sockclose(n->socket);
      n->socket = -1;
    }
  }
  if (first) {
    VQnode* n = first->next;
    while (n) {
      VQnode* next = n->next;
      delete n;
      n = next;
    }
    first->next = nullptr;
  }
  current = defnode = first;
  if (vqplat::sockstarted()) {
    // Started, so none of these can fail.
    (void)vqplat::sockcancelblockingcall();
    (void)vqplat::sockunhookblockinghook();
    (void)vqplat::sockcleanup();
  }
  winsockstarted = false;
  return last;
}
