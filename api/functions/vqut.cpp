// The vqut_ family: error texts, the buffering switch, connecting and
// choosing servers, the process name, what the library knows of the
// network, and the server utilities over the extended protocol (the
// server's version texts and id, a password change, a command run on the
// server with its output written to a local file, a local file sent to the
// server), and the sending of point events (the engine of vqxsend.h).
//
// Text outputs of the connection functions are cut to the caller's size
// minus one and NUL-terminated; a size below 1 writes nothing. A NULL text
// argument counts as empty.
//
// Files are read and written byte for byte: Linux has no text mode, so the
// server receives (and the output file holds) exactly the bytes there are,
// without CR LF translation or a Ctrl-Z end.
#include "api/functions/vqut.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "api/base/apicodes.h"
#include "api/base/errortext.h"
#include "api/functions/vqxsend.h"
#include "api/functions/vqxvalue.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/bufferhooks.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/netlog.h"
#include "api/runtime/netresult.h"
#include "api/runtime/serverversion.h"
#include "api/runtime/vqconfig.h"
#include "api/runtime/vqmemstream.h"
#include "api/runtime/vqxproto.h"
#include "classes/vqcodes.h"
#include "classes/vqstream.h"
#include "classes/vqstring.h"
#include "platform/apiturn.h"
#include "platform/file.h"
#include "platform/hostinfo.h"
#include "platform/socket.h"

// ---- Error texts ------------------------------------------------------------

VQ_EXPORT int32_t vqut_strerror(int32_t code, char* msg, uint32_t* msglen, const char* srcname) {
  const vqplat::apiturn turn;
  return errortext(code, msg, msglen, srcname);
}

VQ_EXPORT int32_t vqut_errormsg(int32_t code, char* msg, uint32_t* msglen) {
  const vqplat::apiturn turn;
  return errortext(code, msg, msglen, nullptr);
}

// ---- The buffering switch -------------------------------------------------------

namespace {
// Atomic, so that every buffered put reads it without a turn of its own.
std::atomic<unsigned char> bufferswitch{1};
}  // namespace

bool bufferswitchon() { return bufferswitch.load(std::memory_order_relaxed) != 0; }

VQ_EXPORT unsigned char vqut_setbuffering(int32_t flag) {
  const vqplat::apiturn turn;
  const unsigned char on = (flag & 0xFF) != 0 ? 1 : 0;
  bufferswitch.store(on, std::memory_order_relaxed);
  return on;
}

VQ_EXPORT unsigned char vqut_isbuffered() {
  const vqplat::apiturn turn;
  return bufferswitch.load(std::memory_order_relaxed);
}

// ---- Connection functions -------------------------------------------------------

namespace {

constexpr char unknown[] = "?unknown?";
constexpr int loginlogmax = 143;  // the "vqut_login error" line

const char* orempty(const char* s) { return s ? s : ""; }

// Copies at most size - 1 characters and terminates; nothing for size < 1.
void copyout(char* out, int32_t size, const char* text) {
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
  const vqplat::apiturn turn;
  // NULL keeps the process name: the connect takes its own text as "keep".
  return vqconnect(procname ? procname : processname());
}

VQ_EXPORT int32_t vqut_disconnect() {
  const vqplat::apiturn turn;
  (void)netdisconnectall();  // the goodbye to each server; the result is the close's
  return disconnectall();
}

VQ_EXPORT int32_t vqut_disconnectnode(const char* name) {
  const vqplat::apiturn turn;
  name = orempty(name);
  (void)netdisconnectnode(name);  // the goodbye; the result is the close's
  return closenode(name);
}

VQ_EXPORT int32_t vqut_setservernode(const char* name) {
  const vqplat::apiturn turn;
  return setservernode(orempty(name));
}

VQ_EXPORT int32_t vqut_setdefaultservernode(const char* name) {
  const vqplat::apiturn turn;
  return setdefaultservernode(orempty(name));
}

VQ_EXPORT int32_t vqut_setprocname(const char* name) {
  const vqplat::apiturn turn;
  return std::snprintf(processname(), 10, "%-8.8s", orempty(name));
}

VQ_EXPORT int32_t vqut_login(const char* user, const char* password, int32_t* level) {
  const vqplat::apiturn turn;
  if (level == nullptr) return vqcode::badpointer;
  user = orempty(user);
  password = orempty(password);
  int32_t flags = 0;
  int32_t r = netlogin(user, password, &flags);
  if (r == 0) {
    setloginuser(user, password);
    *level = accesslevel(flags);
    return 0;
  }
  if (r == vqapicode::badfunction) {  // a server without logins
    *level = 1;
    return 0;
  }
  char err[256];
  errorline(r, "vqut_login", err, sizeof err);
  std::string line = std::string("vqut_login error ") + err;
  line.resize(std::min<size_t>(line.size(), loginlogmax));
  netlog("%s", line.c_str());
  return r;
}

VQ_EXPORT const char* vqut_getloginuser() {
  const vqplat::apiturn turn;
  // A copy of the library's own: the node that holds the user may be freed
  // by a disconnect while the caller still reads the text.
  static char user[128];
  copyout(user, sizeof user, getloginuser());
  return user;
}

VQ_EXPORT char* vqut_getprotocolvers(char* text, int32_t size) {
  const vqplat::apiturn turn;
  if (text == nullptr || size < 1) return text;
  return getprotocolvers(text, size);
}

VQ_EXPORT int32_t vqut_getapiversion(char* text, int32_t size) {
  if (text == nullptr || size < 9) return vqapicode::buffertoosmall;
  copyout(text, size, "1.3.4");
  return 0;
}

VQ_EXPORT int32_t vqut_netinfo(char* host, int32_t hostsize, char* address, int32_t addresssize, char* network,
                               int32_t networksize) {
  const vqplat::apiturn turn;
  if (!vqplat::sockstarted()) {
    char loginpath[VQPATHMAX], clientpath[VQPATHMAX], server[VQNAMEWITHPORT];
    findvqloginini(loginpath, server);
    findvqclientini(clientpath, server);
    if (int32_t r = netstartup(loginpath, clientpath)) return r;
  }
  if (decnetmode()) return 1;
  std::string name;
  if (!vqplat::localhostname(name)) {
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
    copyout(address, addresssize, vqplat::sockresolve(name.c_str(), &addr) ? dotted(addr).c_str() : unknown);
  }
  copyout(network, networksize, "WinSock Supported Network");
  return 0;
}

VQ_EXPORT int32_t vqut_netnodeinfo(const char* name, int32_t, char* address, int32_t addresssize, int32_t* connected) {
  const vqplat::apiturn turn;
  std::string host = hostpart(orempty(name));
  if (address) {
    uint32_t addr = 0;
    if (!decnetmode() && vqplat::sockresolve(host.c_str(), &addr))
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
  const vqplat::apiturn turn;
  char server[VQNAMEWITHPORT];
  defaultservername(server);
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

// ---- Server utilities ---------------------------------------------------------

namespace {

// Extended request types of the utilities.
constexpr int32_t kTypeSetPassword = 23;
constexpr int32_t kTypeSysCommand = 26;
constexpr int32_t kTypePutFile = 27;

// The stream forms of the strings, one after the other. False when memory
// or the stream failed (status in *status).
bool streamforms(std::initializer_list<const VQstring*> strings, std::vector<uint8_t>* out, int32_t* status) {
  try {
    size_t size = 0;
    for (const VQstring* s : strings) size += s->streamsize();
    std::ostringstream os;
    for (const VQstring* s : strings) {
      const int32_t r = s->passivate(os);
      if (r != 0) {
        *status = r;
        return false;
      }
    }
    const std::string bytes = os.str();
    if (bytes.size() != size) {
      *status = vqcode::writefailed;
      return false;
    }
    out->assign(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    *status = vqnet::nomemory;
    return false;
  }
  return true;
}

void wipe(VQstring& s) {
  if (s.text() != nullptr) std::memset(const_cast<char*>(s.text()), 0, s.length());
  s.free();
}

void wipe(std::vector<uint8_t>& bytes) {
  std::memset(bytes.data(), 0, bytes.size());
  bytes.clear();
}

// Reads a whole file into a text; 0, or the failure code.
int32_t readwholefile(vqplat::vqfile& file, std::string* text) {
  char piece[4096];
  for (;;) {
    const int64_t n = file.read(piece, sizeof piece);
    if (n < 0) return vqapicode::fileread;
    if (n == 0) return 0;
    // A text longer than a string can hold is refused, never cut.
    if (text->size() + static_cast<size_t>(n) > VQSTRINGMAX) return vqcode::toolong;
    try {
      text->append(piece, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      return vqnet::nomemory;
    }
  }
}

}  // namespace

VQ_EXPORT int32_t vqut_getserverversion(int32_t* serverid, char* name, int32_t namelen, char* version,
                                        int32_t versionlen, char* build, int32_t buildlen) {
  const vqplat::apiturn turn;
  return requestserverversion(serverid, name, namelen, version, versionlen, build, buildlen);
}

VQ_EXPORT int32_t vqut_setpassword(const char* user, const char* oldpassword, const char* newpassword) {
  const vqplat::apiturn turn;
  VQstring u(user), o(oldpassword), n(newpassword);
  int32_t r = o.scramble();
  if (r == 0) r = n.scramble();
  std::vector<uint8_t> data;
  if (r == 0) streamforms({&u, &o, &n}, &data, &r);
  wipe(o);
  wipe(n);
  if (r != 0) {
    wipe(data);
    return r;
  }
  r = sendxrequest(vqx::kCodeCommand, kTypeSetPassword, 0, 0, data.data(), static_cast<int32_t>(data.size()));
  // Neither the request's copy nor the message area keeps the passwords.
  wipe(data);
  std::memset(netpayload(), 0, VQNETMAXPAYLOAD);
  if (r != vqnet::done) return r;
  r = vqnetread();
  if (r != vqnet::transferred) return r;
  return xreplycode();
}

namespace {

// Sends a transact request of the type with the data and receives its
// reply block: done, or the failure of either step.
int32_t transactreply(int32_t type, const std::vector<uint8_t>& data, vqx::Block* block) {
  const int32_t r = sendxrequest(vqx::kCodeTransact, type, 0, 0, data.data(), static_cast<int32_t>(data.size()));
  if (r != vqnet::done) return r;
  int32_t total = 0;
  return receivexreply(nullptr, block, &total);
}

}  // namespace

VQ_EXPORT int32_t vqut_syscommand(const char* command, const char* outfile, int32_t* status) {
  const vqplat::apiturn turn;
  if (command == nullptr || outfile == nullptr || status == nullptr) return vqcode::badpointer;
  vqplat::vqfile file;
  if (file.open(outfile, vqplat::fileopen::truncate) != 0) return vqapicode::filecreate;

  VQstring cmd(command);
  std::vector<uint8_t> data;
  int32_t r = 0;
  if (!streamforms({&cmd}, &data, &r)) return r;
  vqx::Block block;
  r = transactreply(kTypeSysCommand, data, &block);
  if (r != vqnet::done) return r;
  VQmemistream is(vqx::blockbytes(block));
  int32_t code = 0;
  if (!vqgetint32(is, code)) return vqcode::readfailed;
  *status = code;
  VQstring output;
  r = output.activate(is);
  if (r != 0) return r;
  if (output.length() > 0 && file.write(output.text(), output.length()) != 0) return vqapicode::filewrite;
  if (file.close() != 0) return vqapicode::fileclose;
  return 0;
}

VQ_EXPORT int32_t vqut_putfile(const char* path, char* reply, int32_t replylen) {
  const vqplat::apiturn turn;
  if (path == nullptr) return vqapicode::fileopen;
  vqplat::vqfile file;
  if (file.open(path, vqplat::fileopen::read) != 0) return vqapicode::fileopen;
  std::string text;
  int32_t r = readwholefile(file, &text);
  (void)file.close();  // read only: a close loses nothing
  if (r != 0) return r;

  std::vector<uint8_t> data;
  {
    VQstring contents(text.data(), static_cast<uint32_t>(text.size()));
    if (contents.length() != text.size()) return vqnet::nomemory;
    if (!streamforms({&contents}, &data, &r)) return r;
  }
  vqx::Block block;
  r = transactreply(kTypePutFile, data, &block);
  if (r != vqnet::done) return r;
  VQmemistream is(vqx::blockbytes(block));
  VQstring answer;
  r = answer.activate(is);
  if (r != 0 && r > vqcode::warning) return r;
  copyreplytext(answer, reply, replylen);
  return 0;
}

VQ_EXPORT int32_t vqut_fastserverversion(int32_t* minor, char* build, int32_t buildlen) {
  const vqplat::apiturn turn;
  return nodeserverversion(minor, build, buildlen);
}

VQ_EXPORT int32_t vqut_setmaxgridsize(int32_t size) {
  const vqplat::apiturn turn;
  if (!isgridserver()) return vqnet::badversion;
  setnetmsg(vqx::kCodeGridSize, 4);
  netputint32(netpayload(), size);
  int r = vqnetwrite();
  if (r != vqnet::transferred) return r;
  r = vqnetread();
  if (r != vqnet::transferred) return r;
  return netmsgcode();
}

// ---- Sending events -------------------------------------------------------------

VQ_EXPORT int32_t vqut_sendevents(int32_t count, int32_t type, const VQptevent* events, int32_t* statuses) {
  const vqplat::apiturn turn;
  if (count < 0) return vqnet::badcount;
  if ((events == nullptr || statuses == nullptr) && count > 0) return vqcode::badpointer;
  // The first connection before putsbuffered(); after a failed one the
  // server reads as one without the extended protocol, as servergate() takes it.
  const bool extended = firstconnection() == 0 && vqx::servergate().extended();
  return vqx::sendevents(count, type, events, statuses, extended);
}
