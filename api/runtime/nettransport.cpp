// The transport of classic messages: the message area, sockets with their
// waits, one send and one receive on the current node, and the socket
// layer's start-up.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/base/connclock.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/bufferhooks.h"
#include "api/runtime/netlog.h"
#include "api/runtime/netstate.h"
#include "api/runtime/vqconfig.h"
#include "classes/vqbytes.h"
#include "platform/profile.h"

VQnetmsgbuf netmsgbuf = {};
VQnetsettings netsettings;
int neterrno = 0;

using namespace netstate;

namespace {

// Log-once flags.
bool readfailure = false;
bool sendfailure = false;
bool connectfailure = false;
bool selecterrorarmed = true;
bool nonblockingarmed = true;

// Kept copy of the message area while vqnetwrite connects.
unsigned char savedarea[VQNETMSGSIZE];

}  // namespace

// ---- Frame access ---------------------------------------------------------

int32_t netgetint32(const unsigned char* p) { return static_cast<int32_t>(vqgetle32(p)); }
int16_t netgetint16(const unsigned char* p) { return static_cast<int16_t>(vqgetle16(p)); }
void netputint32(unsigned char* p, int32_t v) { vqputle32(p, static_cast<uint32_t>(v)); }
void netputint16(unsigned char* p, int16_t v) { vqputle16(p, static_cast<uint16_t>(v)); }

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

// ---- Transport ------------------------------------------------------------

int closesock(int32_t sock) {
  if (sock < 0) return 0;
  (void)vqplat::sockshutdown(sock);  // the close that follows tells
  return vqplat::sockclose(sock);
}

int setnonblocking(int32_t sock, int on) {
  int rc = vqplat::socksetnonblocking(sock, on == 1);
  if (rc == 0) {
    nonblockingarmed = true;
  } else if (nonblockingarmed) {
    netlog(" ioctlsocket returned: %d", vqplat::socklasterror());
    nonblockingarmed = false;
  }
  return rc;
}

void wsaerrortext(char* text) {
  int32_t e = vqplat::socklasterror();
  std::snprintf(text, 128, "[%d] %s", e, vqplat::sockerrortext(e));
}

namespace {

// The select-error flag after a wait: a failed wait is logged once until a
// wait times out again.
int selectresult(int rc) {
  if (rc < 0 && selecterrorarmed) {
    neterrno = vqplat::socklasterror();
    netlog("%s> select returned: %d", unitname, neterrno);
    selecterrorarmed = false;
  } else if (rc == 0 && !selecterrorarmed) {
    selecterrorarmed = true;
  }
  return rc;
}

}  // namespace

int netselectwait(int32_t sock, int kind) {
  const vqplat::sockevent what = kind == 1   ? vqplat::sockevent::writable
                                 : kind == 2 ? vqplat::sockevent::exception
                                             : vqplat::sockevent::readable;
  const int64_t deadline = connclock_monotonic() + (kind == 1 ? netsettings.writetimeout : netsettings.timeout);
  int rc = vqplat::sockwait(sock, what, 1000);
  int slices = 0;
  // A failed wait ends at once: waiting on would only repeat the error until
  // the deadline. (Interrupted waits are resumed by the platform layer.)
  while (rc == 0) {
    if (++slices == 3) {
      if (connclock_monotonic() >= deadline) break;
      slices = 0;
    }
    rc = vqplat::sockwait(sock, what, 1000);
  }
  return selectresult(rc);
}

int closenode(const char* name) {
  VQnode* remembered = current;
  char full[VQNAMEWITHPORT];
  addport(name ? name : "", full);
  for (VQnode* n = first; n; n = n->next) {
    if (n->socket >= 0 && strcmpnocase(n->name.c_str(), full) == 0) {
      (void)vqplat::sockshutdown(n->socket);  // the close that follows tells
      int rc = vqplat::sockclose(n->socket);
      n->socket = -1;
      current = n == remembered ? first : remembered;
      return rc;
    }
  }
  current = remembered;
  return 0;
}

namespace {

// Whether a message went out since the last read. A reply's first message
// has seldom arrived when the read starts, so that read waits first; the
// messages that follow it in the same reply mostly have, so those reads
// try to receive before they wait. Either way the bytes read are the same.
bool sentsinceread = true;

// A send that failed: logged once, and the node is closed.
int sendfailed(VQnode* n) {
  char text[128];
  wsaerrortext(text);
  if (!sendfailure) {
    netlog(" send: %s", text);
    sendfailure = true;
  }
  (void)closenode(n->name.c_str());  // the result is the send's failure
  return vqnet::linkfailed;
}

}  // namespace

namespace {

int32_t sendpiece(int32_t sock, const unsigned char* p, int32_t n, bool more) {
  return more ? vqplat::socksendmore(sock, p, n) : vqplat::socksend(sock, p, n);
}

int writemessage(bool more) {
  if (current) {
    if (bufferingactive() && current->home && !bufferserverconnected()) return vqnet::linkfailed;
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
      if (current) (void)closenode(current->name.c_str());  // the result is the connect's failure
      return vqnet::linkfailed;
    }
    connectfailure = false;
  }
  VQnode* n = current;
  const int16_t payload = netmsglength();
  // Builders never build more than the area holds; refuse rather than send
  // past it.
  if (payload < 0 || payload > VQNETMAXPAYLOAD) return vqnet::linkfailed;
  const int32_t length = payload + VQNETHEADER;
  int32_t sent = sendpiece(n->socket, netmsgbuf.area, length, more);
  if (sent < 0 && vqplat::socklasterror() == VQ_WSANOTINITIALISED) {
    if (vqplat::sockstartup(0x0101) != 0) return sendfailed(n);
    sent = sendpiece(n->socket, netmsgbuf.area, length, more);
  }
  if (sent < 0) return sendfailed(n);
  while (sent < length) {
    int32_t r = sendpiece(n->socket, netmsgbuf.area + sent, length - sent, more);
    if (r < 0) return sendfailed(n);
    sent += r;
  }
  sendfailure = false;
  sentsinceread = true;
  netmsgbuf.transferstatus = vqnet::transferred;
  return vqnet::transferred;
}

}  // namespace

int vqnetwrite() { return writemessage(false); }

int vqnetwritemore(bool more) { return writemessage(more); }

namespace {

// Logs (once) a receive that failed or found the connection closed.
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
  return selectresult(
      vqplat::sockwait(sock, vqplat::sockevent::readable, static_cast<int32_t>(left < INT32_MAX ? left : INT32_MAX)));
}

// Waits for and receives the rest of a reply up to want bytes; false when
// the read ended. The whole message must have arrived by deadline: a peer
// that sends its reply a byte at a time would otherwise renew TIMEOUT with
// every byte and hold the call open without limit.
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
    int32_t r = vqplat::sockrecv(n->socket, netmsgbuf.area + got, want - got);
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
  (void)closenode(n->name.c_str());  // the result is the read's failure
  return vqnet::linkfailed;
}

}  // namespace

int vqnetread() {
  VQnode* n = current;
  if (n == nullptr) return vqnet::linkfailed;
  if (n->socket < 0) return readfailed(n);
  // The time-out may have been raised (by a statement's time-out) past what
  // a wait in milliseconds holds: it then waits as long as it can.
  const int64_t waitms = int64_t{netsettings.timeout} * 1000;
  int32_t got = vqplat::socknothingyet;
  if (!sentsinceread) got = vqplat::socktryrecv(n->socket, netmsgbuf.area, VQNETMSGSIZE);
  sentsinceread = false;
  int rc = 1;
  if (got == vqplat::socknothingyet)
    rc = vqplat::sockwait(n->socket, vqplat::sockevent::readable,
                          waitms < INT32_MAX ? static_cast<int32_t>(waitms) : INT32_MAX);
  if (rc == 0) {
    netlog(" vqnetread> select timeout, host %s not responding", n->name.c_str());
    netstartfailure(n);
    return readfailed(n);
  }
  if (rc < 0) {
    neterrno = vqplat::socklasterror();
    char text[128];
    wsaerrortext(text);
    netlog(" select: %s", text);
    netlog(" vqnetread> select returned %d errno = %d for %s", rc, neterrno, n->name.c_str());
    return readfailed(n);
  }
  if (got == vqplat::socknothingyet) got = vqplat::sockrecv(n->socket, netmsgbuf.area, VQNETMSGSIZE);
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
  netmsgbuf.transferstatus = vqnet::transferred;
  return vqnet::transferred;
}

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
  netupper(af);
  int32_t rc = vqplat::sockstartup(0x0101);
  if (std::strstr(af, "DECNET") != nullptr || rc == VQ_WSASYSNOTREADY) {
    decnet = true;
    rc = vqplat::sockstartup(0x0101);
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
  if (vqplat::socksetblockinghook(VQBlockingHook) != 0) {
    int32_t e = vqplat::socklasterror();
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
