/*
 * Puts the exported connection, login and network query calls on top of the library's node and
 * transport functions. NULL names are replaced before they are passed on, by empty text or, for
 * connect, by the current process name. A login turns the server's flags into an access level and
 * stores the user on success. The node query strips the port, resolves the host and searches the
 * node list; the default server query is built on it.
 */
#include "api/runtime/vqutconn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/runtime/apicomm.h"
#include "api/runtime/connseams.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/netlog.h"
#include "api/runtime/vqconfig.h"
#include "platform/hostinfo.h"
#include "platform/socket.h"

namespace {

constexpr int32_t serverwithoutlogins = -991;
constexpr char unknown[] = "?unknown?";
constexpr int loginlogmax = 143;  // the "vqut_login error" line

const char* orempty(const char* s) { return s ? s : ""; }

// Copies at most size - 1 characters and terminates; nothing for size < 1.
void copyout(char* out, int32_t size, const char* text) {
  // Refusing sizes below 1 here also keeps size - 1 from wrapping to a huge size_t below.
  if (out == nullptr || size < 1) return;
  size_t n = std::strlen(text);
  if (n > size_t(size - 1)) n = size_t(size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Access flags F of the login reply to the access level: 0, 1 and 2 stand as
// they are; a negative F is no access.
int32_t accesslevel(int32_t f) {
  if (f < 0) return 0;
  if (f <= 2) return f;
  // The higher level is tested first, so 6 gives 2 and not 1. Bits 16 and 8 count only together
  // with bit 1: 17 gives 2 and 9 gives 1, but 16 or 8 alone gives 0.
  if ((f & 4) || ((f & 16) && (f & 1))) return 2;
  if ((f & 2) || ((f & 8) && (f & 1))) return 1;
  return 0;
}

// "%d.%d.%d.%d" of an address in network order.
std::string dotted(uint32_t addr) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&addr);
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

std::string hostpart(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? std::string(name, colon) : std::string(name);
}

}  // namespace

VQ_EXPORT int32_t vqut_connect(const char* procname) {
  // NULL keeps the process name: the connect takes its own text as "keep".
  return vqconnect(procname ? procname : processname());
}

VQ_EXPORT int32_t vqut_disconnect() {
  netdisconnectall();
  return disconnectall();
}

VQ_EXPORT int32_t vqut_disconnectnode(const char* name) {
  name = orempty(name);
  netdisconnectnode(name);
  return closenode(name);
}

VQ_EXPORT int32_t vqut_setservernode(const char* name) { return setservernode(orempty(name)); }

VQ_EXPORT int32_t vqut_setdefaultservernode(const char* name) { return setdefaultservernode(orempty(name)); }

VQ_EXPORT int32_t vqut_setprocname(const char* name) {
  // Pads or cuts to exactly 8 characters, so "ab" is stored with six blanks after it and the
  // result is 8 for any name.
  return std::snprintf(processname(), 10, "%-8.8s", orempty(name));
}

VQ_EXPORT int32_t vqut_login(const char* user, const char* password, int32_t* level) {
  if (level == nullptr) return -10007;
  user = orempty(user);
  password = orempty(password);
  int32_t flags = 0;
  int32_t r = netlogin(user, password, &flags);
  if (r == 0) {
    // Stored only after the server has accepted the login; a failed one leaves the earlier user in
    // place.
    setloginuser(user, password);
    *level = accesslevel(flags);
    return 0;
  }
  // This result counts as success with level 1, but no user is stored.
  if (r == serverwithoutlogins) {
    *level = 1;
    return 0;
  }
  char err[256];
  connerrortext(r, "vqut_login", err, sizeof err);
  std::string line = std::string("vqut_login error ") + err;
  // The min matters: resizing a shorter line to the limit would pad it with NULs.
  line.resize(std::min<size_t>(line.size(), loginlogmax));
  netlog("%s", line.c_str());
  return r;
}

VQ_EXPORT const char* vqut_getloginuser() {
  // A copy of the library's own: the node that holds the user may be freed
  // by a disconnect while the caller still reads the text.
  static char user[128];
  // Each call refills the same buffer, so a pointer from an earlier call shows the new name; names
  // over 127 characters are cut.
  copyout(user, sizeof user, getloginuser());
  return user;
}

VQ_EXPORT char* vqut_getprotocolvers(char* text, int32_t size) {
  if (text == nullptr || size < 1) return text;
  return getprotocolvers(text, size);
}

VQ_EXPORT int32_t vqut_getapiversion(char* text, int32_t size) {
  if (text == nullptr || size < 9) return -1;
  copyout(text, size, "1.3.4");
  return 0;
}

VQ_EXPORT int32_t vqut_netinfo(char* host, int32_t hostsize, char* address, int32_t addresssize, char* network,
                               int32_t networksize) {
  // Lets the call work before any connect. Both searches fill server, but only the two paths are
  // used.
  if (!vqsock_started()) {
    char loginpath[VQPATHMAX], clientpath[VQPATHMAX], server[VQNAMEWITHPORT];
    findvqloginini(loginpath, server);
    findvqclientini(clientpath, server);
    if (int32_t r = netstartup(loginpath, clientpath)) return r;
  }
  // The caller's buffers are left untouched on this return.
  if (decnetmode()) return 1;
  std::string name;
  if (!vqplat::localhostname(name)) {
    // Static, so a host name that keeps failing is logged once per process.
    static bool logged = false;
    if (!logged) {
      char err[128];
      wsaerrortext(err);
      netlog(" gethostname: %s", err);
      logged = true;
    }
    copyout(host, hostsize, unknown);
    copyout(address, addresssize, unknown);
  } else {
    copyout(host, hostsize, name.c_str());
    uint32_t addr = 0;
    // The temporary string from dotted lives until copyout has returned, so its pointer may be
    // passed on.
    copyout(address, addresssize, vqsock_resolve(name.c_str(), &addr) ? dotted(addr).c_str() : unknown);
  }
  copyout(network, networksize, "WinSock Supported Network");
  return 0;
}

VQ_EXPORT int32_t vqut_netnodeinfo(const char* name, int32_t, char* address, int32_t addresssize,
                                   int32_t* connected) {
  // Ports are dropped on both sides of the comparison, so "alpha:1234" finds a node named "ALPHA".
  // An unresolved host still returns 0 and shows only in the address text.
  std::string host = hostpart(orempty(name));
  if (address) {
    uint32_t addr = 0;
    if (!decnetmode() && vqsock_resolve(host.c_str(), &addr))
      copyout(address, addresssize, dotted(addr).c_str());
    else
      copyout(address, addresssize, unknown);
  }
  if (connected) {
    *connected = 0;
    for (VQnode* n = firstnode(); n; n = n->next) {
      if (strcmpnocase(hostpart(n->name.c_str()).c_str(), host.c_str()) == 0) {
        *connected = n->socket >= 0 ? 1 : 0;
        break;
      }
    }
  }
  return 0;
}

VQ_EXPORT int32_t vqut_netserverinfo(char* name, int32_t namesize, char* address, int32_t addresssize,
                                     int32_t* connected) {
  char server[VQNAMEWITHPORT];
  defaultservername(server);
  // A local buffer with room for a full dotted address, so the caller's own may be NULL or short.
  char addr[16];
  int32_t conn = 0;
  int32_t r = vqut_netnodeinfo(server, 0, addr, sizeof addr, &conn);
  if (connected) *connected = conn;
  copyout(name, namesize, hostpart(server).c_str());
  copyout(address, addresssize, addr);
  return r;
}

VQ_EXPORT int32_t vqut_ishome() { return 0; }

VQ_EXPORT void vqut_inceventcounter(int32_t, int32_t) {}

VQ_EXPORT void vqut_zeroeventcounter(int32_t) {}

char* trimtrailing(char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  return text;
}
