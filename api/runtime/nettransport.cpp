// The transport of classic messages: the message area, sockets with their
// waits, the sends of a request's messages and the receives of a reply's
// on the current node (through the node's inbox), and the socket layer's
// start-up.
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

// Makes the current node ready for a send: connected (a connect runs when
// it is not), and not a home node whose puts go to the buffer instead.
int readytosend() {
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
  return vqnet::transferred;
}

// Sends every byte of the pieces, in as many calls as the platform takes
// them; false when a send failed. *sent counts the bytes that went out. The
// first call of a request restarts a socket layer that was cleaned up
// under it, once.
bool sendall(int32_t sock, vqplat::sockpiece* pieces, int32_t count, bool more, bool first, int64_t* sent) {
  int32_t at = 0;
  while (at < count) {
    int32_t r = vqplat::socksendpieces(sock, pieces + at, count - at, more);
    if (r < 0 && first && vqplat::socklasterror() == VQ_WSANOTINITIALISED) {
      if (vqplat::sockstartup(0x0101) != 0) return false;
      r = vqplat::socksendpieces(sock, pieces + at, count - at, more);
    }
    first = false;
    if (r < 0) return false;
    *sent += r;
    // Pieces sent whole are done; one sent in part goes on from where the
    // send stopped.
    while (at < count && r >= pieces[at].length) {
      r -= pieces[at].length;
      ++at;
    }
    if (r > 0) {
      pieces[at].bytes = static_cast<const unsigned char*>(pieces[at].bytes) + r;
      pieces[at].length -= r;
    }
  }
  return true;
}

// The message in the area, then `length` bytes of data as messages of
// `code` (none when length is 0); with more, the request goes on after
// them. The messages go in batches, each one gathered send: a batch ends
// with its last message's data, so every batch but the request's last is
// marked as followed by more.
int writemessages(bool more, int16_t code, const unsigned char* data, int32_t length, bool* firstsent) {
  *firstsent = false;
  const int ready = readytosend();
  if (ready != vqnet::transferred) return ready;
  VQnode* n = current;
  const int16_t payload = netmsglength();
  // Builders never build more than the area holds; refuse rather than send
  // past it.
  if (payload < 0 || payload > VQNETMAXPAYLOAD) return vqnet::linkfailed;
  const int64_t firstlength = payload + VQNETHEADER;
  constexpr int32_t kBatch = 63;
  unsigned char heads[kBatch][VQNETHEADER];
  vqplat::sockpiece pieces[1 + 2 * kBatch];
  int32_t count = 0;
  pieces[count++] = {netmsgbuf.area, static_cast<int32_t>(firstlength)};
  int32_t at = 0;
  int64_t sent = 0;
  bool firstcall = true;
  do {
    for (int32_t m = 0; m < kBatch && at < length; ++m) {
      const int32_t len = length - at < VQNETMAXPAYLOAD ? length - at : VQNETMAXPAYLOAD;
      netputint16(heads[m], code);
      netputint16(heads[m] + 2, static_cast<int16_t>(len));
      pieces[count++] = {heads[m], VQNETHEADER};
      pieces[count++] = {data + at, len};
      at += len;
    }
    const bool ok = sendall(n->socket, pieces, count, more || at < length, firstcall, &sent);
    *firstsent = sent >= firstlength;
    if (!ok) return sendfailed(n);
    firstcall = false;
    count = 0;
  } while (at < length);
  sendfailure = false;
  sentsinceread = true;
  netmsgbuf.transferstatus = vqnet::transferred;
  return vqnet::transferred;
}

}  // namespace

int vqnetwrite() {
  bool firstsent;
  return writemessages(false, 0, nullptr, 0, &firstsent);
}

int vqnetwritemore(bool more) {
  bool firstsent;
  return writemessages(more, 0, nullptr, 0, &firstsent);
}

int vqnetwritecontinued(int16_t code, const unsigned char* data, int32_t length, bool* firstsent) {
  return writemessages(false, code, data, length < 0 ? 0 : length, firstsent);
}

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

// How a receive into the inbox waits.
enum class receivewait { none, untilready, within };

// One receive into the node's inbox after what it holds: without waiting,
// after a wait that said bytes are there, or waiting up to waitms inside
// the receive. The message being read starts at the inbox's start and never
// needs more than the area's size: when that much no longer fits behind it,
// what the inbox holds (less than a message) moves to the front first.
int32_t receiveinto(VQnode* n, receivewait how, int32_t waitms = 0) {
  VQnetinbox& in = n->inbox;
  if (in.held() == 0) {
    in.clear();
  } else if (VQnetinbox::kSize - in.start < VQNETMSGSIZE) {
    std::memmove(in.bytes.get(), in.bytes.get() + in.start, static_cast<size_t>(in.held()));
    in.end = in.held();
    in.start = 0;
  }
  unsigned char* at = in.bytes.get() + in.end;
  const int32_t room = VQnetinbox::kSize - in.end;
  const int32_t r = how == receivewait::none         ? vqplat::socktryrecv(n->socket, at, room)
                    : how == receivewait::untilready ? vqplat::sockrecv(n->socket, at, room)
                                                     : vqplat::sockrecvwithin(n->socket, at, room, waitms);
  if (r > 0) in.end += r;
  return r;
}

// What a receive of up to `want` more bytes of the message gives, the
// message having `took` bytes so far: what the inbox holds beyond them, up
// to want.
int32_t takeheld(const VQnetinbox& in, int32_t took, int32_t want) {
  const int32_t beyond = in.held() - took;
  return beyond < want ? beyond : want;
}

// Waits for and receives the rest of a message up to want bytes; false when
// the read ended. The whole message must have arrived by deadline: a peer
// that sends its reply a byte at a time would otherwise renew TIMEOUT with
// every byte and hold the call open without limit.
bool receiveupto(VQnode* n, int32_t& took, int32_t want, int32_t& last, int64_t deadline) {
  while (took < want) {
    if (takeheld(n->inbox, took, want - took) == 0) {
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
      const int32_t r = receiveinto(n, receivewait::untilready);
      if (r <= 0) {
        last = r;
        recvfailed(n, r);
        return false;
      }
    }
    const int32_t r = takeheld(n->inbox, took, want - took);
    last = r;
    took += r;
  }
  return true;
}

int readfailed(VQnode* n) {
  (void)closenode(n->name.c_str());  // the result is the read's failure
  return vqnet::linkfailed;
}

// Reads one message on the current node into its inbox: *message and *size
// as vqnetreadheld gives them. A message is taken as a receive of the whole
// area would take it from the socket: the bytes that have arrived, up to
// the area's size (with bytes that follow a short message in the same
// receive), then, while fewer than its header or its announced length have
// come, exactly the bytes still missing.
int readmessage(const unsigned char** message, int32_t* size) {
  VQnode* n = current;
  if (n == nullptr) return vqnet::linkfailed;
  if (n->socket < 0) return readfailed(n);
  VQnetinbox& in = n->inbox;
  int32_t took = 0;
  if (in.held() > 0) {
    // Bytes that came with an earlier receive are there at once.
    took = takeheld(in, 0, VQNETMSGSIZE);
    sentsinceread = false;
  } else {
    // The time-out may have been raised (by a statement's time-out) past
    // what a wait in milliseconds holds: it then waits as long as it can.
    const int64_t waitms = int64_t{netsettings.timeout} * 1000;
    int32_t got = vqplat::socknothingyet;
    if (!sentsinceread) got = receiveinto(n, receivewait::none);
    sentsinceread = false;
    // The wait for the reply is the receive's own.
    if (got == vqplat::socknothingyet)
      got = receiveinto(n, receivewait::within, waitms < INT32_MAX ? static_cast<int32_t>(waitms) : INT32_MAX);
    if (got == vqplat::socknothingyet) {
      netlog(" vqnetread> select timeout, host %s not responding", n->name.c_str());
      netstartfailure(n);
      return readfailed(n);
    }
    if (got == vqplat::sockwaitfailed) {
      neterrno = vqplat::socklasterror();
      char text[128];
      wsaerrortext(text);
      netlog(" select: %s", text);
      netlog(" vqnetread> select returned %d errno = %d for %s", -1, neterrno, n->name.c_str());
      return readfailed(n);
    }
    if (got <= 0) {
      recvfailed(n, got);
      return readfailed(n);
    }
    took = takeheld(in, 0, VQNETMSGSIZE);
  }
  int32_t last = took;
  readfailure = false;
  const int64_t deadline = connclock_monotonicms() + int64_t{netsettings.timeout} * 1000;
  if (took < VQNETHEADER && !receiveupto(n, took, VQNETHEADER, last, deadline)) return readfailed(n);
  const unsigned char* m = in.bytes.get() + in.start;
  const int16_t payload = netgetint16(m + 2);
  // A negative length can only come from a broken peer: the stream is out of
  // step, so the connection is given up.
  if (payload < 0) return readfailed(n);
  const int32_t needed = payload + VQNETHEADER;
  if (needed <= VQNETMSGSIZE && took < needed && !receiveupto(n, took, needed, last, deadline)) return readfailed(n);
  readfailure = false;
  // A receive may have moved the inbox's bytes.
  *message = in.bytes.get() + in.start;
  *size = took;
  in.start += took;
  netmsgbuf.transferstatus = vqnet::transferred;
  return vqnet::transferred;
}

}  // namespace

void netkeepheld(const unsigned char* message, int32_t size) {
  std::memcpy(netmsgbuf.area, message, static_cast<size_t>(size));
  netmsgbuf.received = static_cast<int16_t>(size);
}

int vqnetreadheld(const unsigned char** message, int32_t* size) { return readmessage(message, size); }

int vqnetread() {
  const unsigned char* m = nullptr;
  int32_t size = 0;
  const int r = readmessage(&m, &size);
  if (r == vqnet::transferred) netkeepheld(m, size);
  return r;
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
