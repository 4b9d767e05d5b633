// The server link: transport of classic messages, the node list and
// connecting.
#include "api/runtime/apicomm.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/functions/vqutinternal.h"
#include "api/runtime/bufferhooks.h"
#include "api/runtime/connclock.h"
#include "api/runtime/connseams.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/netlog.h"
#include "api/runtime/vqconfig.h"
#include "api/runtime/vqlg.h"
#include "platform/profile.h"

VQnetmsgbuf netmsgbuf = {};
VQnetsettings netsettings;
int neterrno = 0;

namespace {

// Source unit name in the texts that name it.
const char* const unitname = "apicomm";

// Log-once flags.
bool readfailure = false;
bool sendfailure = false;
bool connectfailure = false;
bool selecterrorarmed = true;
bool nonblockingarmed = true;

// Process state.
char procname[10] = "UNKNOWN ";
int32_t taglength = 13;
int32_t arcrange = 0;
int32_t gridserver = 0;
int32_t timemode = 0;
bool firstcall = true;
bool hebrew = false;
bool decnet = false;
bool winsockstarted = false;

// The located ini files (step 1 of vqconnect).
char vqloginpath[VQPATHMAX] = "";
char vqclientpath[VQPATHMAX] = "";

VQnode* first = nullptr;
VQnode* current = nullptr;
VQnode* defnode = nullptr;

// Kept copy of the message area while vqnetwrite connects.
unsigned char savedarea[VQNETMSGSIZE];

void upper(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// Copies at most max characters of src and terminates.
void copycut(char* out, const char* src, size_t max) {
  size_t n = std::strlen(src);
  if (n > max) n = max;
  std::memcpy(out, src, n);
  out[n] = '\0';
}

bool held(const VQnode* n) { return n->hasfailure && connclock_monotonic() - n->lastfailure < 60; }

void startfailure(VQnode* n) {
  n->lastfailure = connclock_monotonic();
  n->hasfailure = true;
}

// A new node record with the process's capability values; nullptr when
// memory runs out.
VQnode* newnode(const char* name) {
  VQnode* n = new (std::nothrow) VQnode;
  if (n == nullptr) return nullptr;
  try {
    n->name = name;
  } catch (const std::bad_alloc&) {
    delete n;
    return nullptr;
  }
  n->socket = -1;
  n->taglength = taglength;
  n->arcrange = arcrange;
  n->timemode = timemode;
  return n;
}

void takecapabilities(const VQnode* n) {
  taglength = n->taglength;
  timemode = n->timemode;
  arcrange = n->arcrange;
}

bool blankname(const char* name) { return name[0] == '\0' || name[0] == ' '; }

}  // namespace

// ---- Frame access ---------------------------------------------------------

int32_t netgetint32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

int16_t netgetint16(const unsigned char* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void netputint32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }
void netputint16(unsigned char* p, int16_t v) { std::memcpy(p, &v, 2); }

int32_t netavailable() {
  int32_t got = netmsgbuf.received - VQNETHEADER;
  int32_t len = netmsglength();
  if (got < 0) got = 0;
  if (len < 0) len = 0;
  return got < len ? got : len;
}

int16_t netmsgcode() { return netgetint16(netmsgbuf.area); }
int16_t netmsglength() { return netgetint16(netmsgbuf.area + 2); }

void setnetmsg(int16_t code, int16_t length) {
  netputint16(netmsgbuf.area, code);
  netputint16(netmsgbuf.area + 2, length);
}

// ---- Capabilities and process state ---------------------------------------

void settaglength(int32_t n) { taglength = n; }
int32_t gettaglength() { return taglength; }
void setarcrangeserver(int32_t on) { arcrange = on; }
int32_t isarcrangeserver() { return arcrange; }
void setgridserver(int32_t on) { gridserver = on; }
int32_t isgridserver() { return gridserver; }
void setservertimemode(int32_t mode) { timemode = mode; }
int32_t servertimemode() { return timemode; }
bool hebrewmode() { return hebrew; }
bool decnetmode() { return decnet; }
char* processname() { return procname; }

VQnode* firstnode() { return first; }
VQnode* currentnode() { return current; }
VQnode* defaultnode() { return defnode; }
void setcurrentnode(VQnode* node) { current = node; }

// ---- Transport ------------------------------------------------------------

int closesock(int32_t sock) {
  if (sock < 0) return 0;
  vqsock_shutdown(sock);
  return vqsock_close(sock);
}

int setnonblocking(int32_t sock, int on) {
  int rc = vqsock_setnonblocking(sock, on == 1);
  if (rc == 0) {
    nonblockingarmed = true;
  } else if (nonblockingarmed) {
    netlog(" ioctlsocket returned: %d", vqsock_lasterror());
    nonblockingarmed = false;
  }
  return rc;
}

void wsaerrortext(char* text) {
  int32_t e = vqsock_lasterror();
  std::snprintf(text, 128, "[%d] %s", e, vqsock_errortext(e));
}

namespace {

// The select-error flag after a wait (step 4 of netselectwait).
int selectresult(int rc) {
  if (rc < 0 && selecterrorarmed) {
    neterrno = vqsock_lasterror();
    netlog("%s> select returned: %d", unitname, neterrno);
    selecterrorarmed = false;
  } else if (rc == 0 && !selecterrorarmed) {
    selecterrorarmed = true;
  }
  return rc;
}

}  // namespace

int netselectwait(int32_t sock, int kind) {
  const VQsockwait what = kind == 1 ? VQSOCK_WRITABLE : kind == 2 ? VQSOCK_EXCEPTION : VQSOCK_READABLE;
  const int64_t deadline = connclock_monotonic() + (kind == 1 ? netsettings.writetimeout : netsettings.timeout);
  int rc = vqsock_wait(sock, what, 1000);
  int slices = 0;
  // A failed wait ends at once: waiting on would only repeat the error until
  // the deadline. (Interrupted waits are resumed by the platform layer.)
  while (rc == 0) {
    if (++slices == 3) {
      if (connclock_monotonic() >= deadline) break;
      slices = 0;
    }
    rc = vqsock_wait(sock, what, 1000);
  }
  return selectresult(rc);
}

int closenode(const char* name) {
  VQnode* remembered = current;
  char full[VQNAMEWITHPORT];
  addport(name ? name : "", full);
  for (VQnode* n = first; n; n = n->next) {
    if (n->socket >= 0 && strcmpnocase(n->name.c_str(), full) == 0) {
      vqsock_shutdown(n->socket);
      int rc = vqsock_close(n->socket);
      n->socket = -1;
      current = n == remembered ? first : remembered;
      return rc;
    }
  }
  current = remembered;
  return 0;
}

namespace {

// Step 4 of vqnetwrite: a failed send closes the node.
int sendfailed(VQnode* n) {
  char text[128];
  wsaerrortext(text);
  if (!sendfailure) {
    netlog(" send: %s", text);
    sendfailure = true;
  }
  closenode(n->name.c_str());
  return 2;
}

}  // namespace

int vqnetwrite() {
  if (current) {
    if (bufferingactive() && current->home && !bufferserverconnected()) return 2;
  }
  if (current == nullptr || current->socket < 0) {
    std::memcpy(savedarea, netmsgbuf.area, VQNETMSGSIZE);
    int rc = vqconnect(procname);
    std::memcpy(netmsgbuf.area, savedarea, VQNETMSGSIZE);
    if (rc != 0) {
      if (!connectfailure) {
        netlog(" vqnetwrite> vqconnect returned %d errno = %d", rc, neterrno);
        connectfailure = true;
      }
      if (current) closenode(current->name.c_str());
      return 2;
    }
    connectfailure = false;
  }
  VQnode* n = current;
  const int16_t payload = netmsglength();
  // Builders never build more than the area holds; refuse rather than send
  // past it.
  if (payload < 0 || payload > VQNETMAXPAYLOAD) return 2;
  const int32_t length = payload + VQNETHEADER;
  int32_t sent = vqsock_send(n->socket, netmsgbuf.area, length);
  if (sent < 0 && vqsock_lasterror() == VQ_WSANOTINITIALISED) {
    if (vqsock_startup(0x0101) != 0) return sendfailed(n);
    sent = vqsock_send(n->socket, netmsgbuf.area, length);
  }
  if (sent < 0) return sendfailed(n);
  while (sent < length) {
    int32_t r = vqsock_send(n->socket, netmsgbuf.area + sent, length - sent);
    if (r < 0) return sendfailed(n);
    sent += r;
  }
  sendfailure = false;
  netmsgbuf.transferstatus = 1;
  return 1;
}

namespace {

// Ends a read after a failed or empty receive (step 3).
void recvfailed(VQnode* n, int32_t got) {
  if (!readfailure) {
    char text[128];
    wsaerrortext(text);
    netlog(" recv: %s", text);
    netlog(" vqnetread> recv returned %hd errno = %d for %s", static_cast<short>(got), neterrno, n->name.c_str());
    readfailure = true;
  }
}

// Waits until the socket is readable, at the latest until deadline (ms of
// the monotonic clock); the result as netselectwait gives it, 0 once the
// deadline has passed.
int waitbefore(int32_t sock, int64_t deadline) {
  const int64_t left = deadline - connclock_monotonicms();
  if (left <= 0) return selectresult(0);
  return selectresult(vqsock_wait(sock, VQSOCK_READABLE, static_cast<int32_t>(left < INT32_MAX ? left : INT32_MAX)));
}

// Waits for and receives the bytes up to want (step 6); false when the read
// ended. The whole message must have arrived by deadline: a peer that sends
// its reply a byte at a time would otherwise renew TIMEOUT with every byte
// and hold the call open without limit.
bool receiveupto(VQnode* n, int32_t& got, int32_t want, int32_t& last, int64_t deadline) {
  while (got < want) {
    int rc = waitbefore(n->socket, deadline);
    if (rc < 1) {
      if (!readfailure) {
        char text[128];
        wsaerrortext(text);
        netlog(" select: %s", text);
        netlog(" vqnetread> select returned %hd errno = %d for %s", static_cast<short>(last), neterrno,
               n->name.c_str());
        readfailure = true;
      }
      return false;
    }
    int32_t r = vqsock_recv(n->socket, netmsgbuf.area + got, want - got);
    last = r;
    if (r <= 0) {
      recvfailed(n, r);
      return false;
    }
    got += r;
  }
  return true;
}

int readfailed(VQnode* n) {
  closenode(n->name.c_str());
  return 2;
}

}  // namespace

int vqnetread() {
  VQnode* n = current;
  if (n == nullptr) return 2;
  if (n->socket < 0) return readfailed(n);
  int rc = vqsock_wait(n->socket, VQSOCK_READABLE, netsettings.timeout * 1000);
  if (rc == 0) {
    netlog(" vqnetread> select timeout, host %s not responding", n->name.c_str());
    startfailure(n);
    return readfailed(n);
  }
  if (rc < 0) {
    neterrno = vqsock_lasterror();
    char text[128];
    wsaerrortext(text);
    netlog(" select: %s", text);
    netlog(" vqnetread> select returned %d errno = %d for %s", rc, neterrno, n->name.c_str());
    return readfailed(n);
  }
  int32_t got = vqsock_recv(n->socket, netmsgbuf.area, VQNETMSGSIZE);
  int32_t last = got;
  if (got <= 0) {
    recvfailed(n, got);
    return readfailed(n);
  }
  readfailure = false;
  const int64_t deadline = connclock_monotonicms() + int64_t{netsettings.timeout} * 1000;
  if (got < VQNETHEADER && !receiveupto(n, got, VQNETHEADER, last, deadline)) return readfailed(n);
  const int16_t payload = netmsglength();
  // A negative length can only come from a broken peer: the stream is out of
  // step, so the connection is given up.
  if (payload < 0) return readfailed(n);
  const int32_t needed = payload + VQNETHEADER;
  if (needed <= VQNETMSGSIZE && got < needed && !receiveupto(n, got, needed, last, deadline)) return readfailed(n);
  readfailure = false;
  netmsgbuf.received = static_cast<int16_t>(got);
  netmsgbuf.transferstatus = 1;
  return 1;
}

int VQBlockingHook() { return 0; }

namespace {

void startupbox(const char* text) {
  // A process without a desktop has no message box: the text goes to the
  // standard error with the box's caption.
  std::fprintf(stderr, "DU-RO: %s\n", text);
}

}  // namespace

int netstartup(const char* loginpath, const char* clientpath) {
  if (winsockstarted) return 0;
  char af[10];
  vqplat::getprivateprofilestring("WINSOCK", "AF", " ", af, sizeof af, loginpath);
  if (std::strcmp(af, " ") == 0) vqplat::getprivateprofilestring("WINSOCK", "AF", " ", af, sizeof af, clientpath);
  upper(af);
  int32_t rc = vqsock_startup(0x0101);
  if (std::strstr(af, "DECNET") != nullptr || rc == VQ_WSASYSNOTREADY) {
    decnet = true;
    rc = vqsock_startup(0x0101);
  }
  char text[128];
  if (rc != 0) {
    if (rc == VQ_WSAVERNOTSUPPORTED)
      std::snprintf(text, sizeof text, "WinSock Startup Failed, Version Not Supported");
    else if (rc == VQ_WSASYSNOTREADY)
      std::snprintf(text, sizeof text, "WinSock Startup Failed, network subsystem not installed or unusable");
    else
      std::snprintf(text, sizeof text, "WinSock Startup Failed, Status: %d", rc);
    startupbox(text);
    return 9999;
  }
  if (vqsock_setblockinghook(VQBlockingHook) != 0) {
    int32_t e = vqsock_lasterror();
    if (e == VQ_WSAENETDOWN) {
      startupbox("WinSock ERROR:  Network is down");
      return 9999;
    }
    if (e == VQ_WSANOTINITIALISED) {
      std::snprintf(text, sizeof text, "WinSock Startup Failed, Status: %d", 0);
      startupbox(text);
      return 9999;
    }
    netlog("Warning: VQBlockingHook not installed, using default");
  }
  winsockstarted = true;
  return 0;
}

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

namespace {

// Connect-failure suppression: a repeat of the last logged kind is counted,
// not logged, until the count passes 600.
void connectfailed(VQnode* n, int kind, const char* text) {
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
    copycut(copy, name, sizeof copy - 1);
    uint16_t port = netsettings.port;
    if (char* colon = std::strchr(copy, ':')) {
      *colon = '\0';
      port = static_cast<uint16_t>(std::strtoul(colon + 1, nullptr, 10));
    }
    uint32_t addr = 0;
    bool found = false;
    if (decnet) {
      // The DECnet look-ups have nothing to answer with.
      vqsock_setlasterror(VQ_WSAHOST_NOT_FOUND);
    } else {
      found = dottedquad(copy, &addr) || vqsock_resolve(copy, &addr);
    }
    if (!found) {
      char err[128];
      wsaerrortext(err);
      std::snprintf(text, sizeof text, " gethostbyname(%s) %s", name, err);
      connectfailed(n, 1, text);
      return -1;
    }
    n->ipaddr.family = VQ_AF_INET;
    n->ipaddr.port = static_cast<uint16_t>((port >> 8) | (port << 8));
    n->ipaddr.addr = addr;
  }
  int32_t sock = vqsock_socket();
  if (sock < 0) {
    int32_t e = vqsock_lasterror();
    if (const char* f = sockettext(e))
      std::snprintf(text, sizeof text, f, unitname);
    else
      std::snprintf(text, sizeof text, "%s> socket: WSALastError returned %d", unitname, e);
    connectfailed(n, 2, text);
    return -1;
  }
  if (setnonblocking(sock, 1) != 0) {
    closesock(sock);
    return -1;
  }
  if (vqsock_connect(sock, &n->ipaddr) != 0) {
    if (vqsock_lasterror() != VQ_WSAEWOULDBLOCK) {
      connectfailed(n, 3, "Non blocking connect() failed");
      closesock(sock);
      return -1;
    }
  }
  if (netselectwait(sock, 1) <= 0) {
    std::snprintf(text, sizeof text, "connect() timeout. Server %s not responding.", n->name.c_str());
    connectfailed(n, 4, text);
    closesock(sock);
    return -1;
  }
  if (setnonblocking(sock, 0) != 0) {
    closesock(sock);
    return -1;
  }
  n->suppression = 0;
  return sock;
}

namespace {

// Step 1 of vqconnect: the configuration of the process.
void readconfiguration() {
  char lang[15];
  vqplat::getprivateprofilestring("intl", "sLanguage", "enu", lang, sizeof lang, "WIN.INI");
  upper(lang);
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
  if (bufferingactive()) {
    if (openbuffers() != 0)
      setbufferingconfig(0);
    else
      cachebufferheaders();
  }
}

// The node was closed by a failed request inside vqconnect: it stays the
// node being worked on, and the connect fails as a transport failure.
int lostduringconnect(VQnode* n) {
  current = n;
  return 2;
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
    if (std::strcmp(server, "NONAME") == 0) return -1001;
    VQnode* n = newnode(server);
    if (n == nullptr) return -10000;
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
    copycut(procname, name, 9);
  else if (std::strcmp(procname, "UNKNOWN ") == 0)
    copycut(procname, vqlog::programname(), 9);
  if (held(n)) {
    neterrno = 0;
    return -1;
  }
  if (decnet) {
    char host[VQNODENAMEMAX + 1];
    stripport(n->name.c_str(), host);
    n->name = host;
  }
  if (bufferingactive() && n->home && !bufferserverconnected()) return 2;
  int32_t sock = netopensocket(n->name.c_str());
  if (sock < 0) {
    startfailure(n);
    return -1;
  }
  n->socket = sock;
  char version[9];
  int rc = netprotocolvers(procname, 14, version);
  if (rc != 1) {
    startfailure(n);
    if (rc == -994) {
      closesock(n->socket);
      n->socket = -1;
    }
    if (n->socket < 0) current = n;
    return rc;
  }
  n->taglength = taglength;
  n->timemode = timemode;
  n->arcrange = arcrange;
  int32_t servertime = -1;
  rc = netservertime(&servertime);
  if (n->socket < 0) return lostduringconnect(n);
  if (rc == 1) {
    n->lastservertime = servertime;
    n->timeoffset = servertime - connclock_vqtime();
    n->dstmismatch = dstmismatch();
  } else {
    n->lastservertime = -1;
    n->timeoffset = 0;
  }
  parseserverversion(&n->major, &n->minor, n->build, sizeof n->build);
  if (n->socket < 0) return lostduringconnect(n);
  if (n->firstconnection) {
    netlog(" Initial connection to [%s][%d]", n->name.c_str(), n->home);
    n->firstconnection = 0;
  } else {
    netlog(" Successful reconnection to [%s][%d]", n->name.c_str(), n->home);
    rc = relogin();
    if (rc != 0) {
      char err[256];
      connerrortext(rc, "vqut_login", err, sizeof err);
      std::string line = "Error logging in as user " + n->user + " " + err;
      if (line.size() > 255) line.resize(255);
      netlog("%s", line.c_str());
    }
    if (n->socket < 0) return lostduringconnect(n);
  }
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
      VQnode* n = newnode(full);
      if (n == nullptr) return -10000;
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
  VQnode* n = newnode(full);
  if (n == nullptr) return -10000;
  found->next = n;
  current = n;
  return vqconnect(procname);
}

int setdefaultservernode(const char* name) {
  if (name == nullptr) name = "";
  // An empty or blank default would make every later process take ":545"
  // as its server; it is never written.
  if (!blankname(name)) {
    char path[VQPATHMAX], server[VQNAMEWITHPORT];
    if (findvqloginini(path, server)) vqplat::writeprivateprofilestring("DEFAULTS", "VQSERVER", name, path);
    if (findvqclientini(path, server)) vqplat::writeprivateprofilestring("VQSERVER", "VQHOMENODE", name, path);
  }
  int rc = setservernode(name);
  if (current) defnode = current;
  return rc;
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
      vqsock_shutdown(n->socket);
      last = vqsock_close(n->socket);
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
  if (vqsock_started()) {
    vqsock_cancelblockingcall();
    vqsock_unhookblockinghook();
    vqsock_cleanup();
  }
  winsockstarted = false;
  return last;
}

void currentnodename(char* out) {
  if (current == nullptr) {
    out[0] = '\0';
    return;
  }
  copycut(out, current->name.c_str(), 64);
}

bool ishomenode() { return current && current->home; }
bool isconnected() { return current && current->socket >= 0; }

bool oldstatusformat() {
  if (current == nullptr && vqconnect(procname) != 0) return true;
  if (current == nullptr) return true;
  return std::strlen(current->protocolvers) < 8 || current->protocolvers[4] == '0';
}

char* getprotocolvers(char* out, int size) {
  if (size < 1) return out;
  const char* v = current ? current->protocolvers : "00000000";
  copycut(out, v, static_cast<size_t>(size - 1 < 8 ? size - 1 : 8));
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
