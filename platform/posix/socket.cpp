// BSD sockets behind the WinSock-style contract of platform/socket.h.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace {

bool started = false;
vqplat::blockinghook installedhook = nullptr;
thread_local int32_t lasterror = 0;

int32_t wsafromerrno(int e) {
  switch (e) {
    case EINTR: return VQ_WSAEINTR;
    case EBADF: return VQ_WSAEBADF;
    case EACCES: return VQ_WSAEACCES;
    case EPERM: return VQ_WSAEACCES;
    case EFAULT: return VQ_WSAEFAULT;
    case EINVAL: return VQ_WSAEINVAL;
    case EMFILE: return VQ_WSAEMFILE;
    case ENFILE: return VQ_WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK: return VQ_WSAEWOULDBLOCK;
    case EINPROGRESS: return VQ_WSAEWOULDBLOCK;
    case EALREADY: return VQ_WSAEALREADY;
    case ENOTSOCK: return VQ_WSAENOTSOCK;
    case EDESTADDRREQ: return VQ_WSAEDESTADDRREQ;
    case EMSGSIZE: return VQ_WSAEMSGSIZE;
    case EPROTOTYPE: return VQ_WSAEPROTOTYPE;
    case EPROTONOSUPPORT: return VQ_WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return VQ_WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return VQ_WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return VQ_WSAEAFNOSUPPORT;
    case EADDRINUSE: return VQ_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return VQ_WSAEADDRNOTAVAIL;
    case ENETDOWN: return VQ_WSAENETDOWN;
    case ENETUNREACH: return VQ_WSAENETUNREACH;
    case ENETRESET: return VQ_WSAENETRESET;
    case ECONNABORTED: return VQ_WSAECONNABORTED;
    case ECONNRESET: return VQ_WSAECONNRESET;
    case EPIPE: return VQ_WSAECONNRESET;
    case ENOBUFS: return VQ_WSAENOBUFS;
    case ENOMEM: return VQ_WSAENOBUFS;
    case EISCONN: return VQ_WSAEISCONN;
    case ENOTCONN: return VQ_WSAENOTCONN;
    case ESHUTDOWN: return VQ_WSAESHUTDOWN;
    case ETIMEDOUT: return VQ_WSAETIMEDOUT;
    case ECONNREFUSED: return VQ_WSAECONNREFUSED;
    case EHOSTDOWN: return VQ_WSAEHOSTDOWN;
    case EHOSTUNREACH: return VQ_WSAEHOSTUNREACH;
    default: return VQ_WSAEINVAL;
  }
}

void seterrno() { lasterror = wsafromerrno(errno); }

bool notstarted() {
  if (started) return false;
  lasterror = VQ_WSANOTINITIALISED;
  return true;
}

using clock = std::chrono::steady_clock;

// The receive time-out last set on each socket whose handle is below
// kTracked (ms; 0 for none), so that sockrecvwithin sets it only when it
// changes; a socket above is set on every call. A handle's entry is cleared
// when a socket is made with it and when it is closed.
constexpr int32_t kTracked = 4096;
std::atomic<int32_t> recvtimeouts[kTracked];

void forgetrecvtimeout(int32_t sock) {
  if (sock >= 0 && sock < kTracked) recvtimeouts[sock].store(0, std::memory_order_relaxed);
}

bool setrecvtimeout(int32_t sock, int32_t ms) {
  const bool tracked = sock >= 0 && sock < kTracked;
  if (tracked && recvtimeouts[sock].load(std::memory_order_relaxed) == ms) return true;
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  if (tracked) recvtimeouts[sock].store(ms, std::memory_order_relaxed);
  return true;
}

int remainingms(clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

int32_t vqplat::sockstartup(uint16_t version) {
  if (version != 0x0101) return VQ_WSAVERNOTSUPPORTED;
  started = true;
  return 0;
}

int32_t vqplat::sockcleanup() {
  if (notstarted()) return -1;
  started = false;
  installedhook = nullptr;
  return 0;
}

bool vqplat::sockstarted() { return started; }

int32_t vqplat::socksetblockinghook(vqplat::blockinghook hook) {
  if (notstarted()) return -1;
  installedhook = hook;
  return 0;
}

int32_t vqplat::sockunhookblockinghook() {
  if (notstarted()) return -1;
  installedhook = nullptr;
  return 0;
}

int32_t vqplat::sockcancelblockingcall() {
  if (notstarted()) return -1;
  // No call is ever blocking inside this layer, so there is none to cancel.
  lasterror = VQ_WSAEINVAL;
  return -1;
}

int32_t vqplat::socklasterror() { return lasterror; }
void vqplat::socksetlasterror(int32_t error) { lasterror = error; }

const char* vqplat::sockerrortext(int32_t error) {
  switch (error) {
    case 0: return "No error";
    case VQ_WSAEINTR: return "Interrupted function call";
    case VQ_WSAEBADF: return "Bad file descriptor";
    case VQ_WSAEACCES: return "Permission denied";
    case VQ_WSAEFAULT: return "Bad address";
    case VQ_WSAEINVAL: return "Invalid argument";
    case VQ_WSAEMFILE: return "Too many open files";
    case VQ_WSAEWOULDBLOCK: return "Resource temporarily unavailable";
    case VQ_WSAEINPROGRESS: return "Operation now in progress";
    case VQ_WSAEALREADY: return "Operation already in progress";
    case VQ_WSAENOTSOCK: return "Socket operation on nonsocket";
    case VQ_WSAEDESTADDRREQ: return "Destination address required";
    case VQ_WSAEMSGSIZE: return "Message too long";
    case VQ_WSAEPROTOTYPE: return "Protocol wrong type for socket";
    case VQ_WSAEPROTONOSUPPORT: return "Protocol not supported";
    case VQ_WSAESOCKTNOSUPPORT: return "Socket type not supported";
    case VQ_WSAEOPNOTSUPP: return "Operation not supported";
    case VQ_WSAEAFNOSUPPORT: return "Address family not supported by protocol family";
    case VQ_WSAEADDRINUSE: return "Address already in use";
    case VQ_WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case VQ_WSAENETDOWN: return "Network is down";
    case VQ_WSAENETUNREACH: return "Network is unreachable";
    case VQ_WSAENETRESET: return "Network dropped connection on reset";
    case VQ_WSAECONNABORTED: return "Software caused connection abort";
    case VQ_WSAECONNRESET: return "Connection reset by peer";
    case VQ_WSAENOBUFS: return "No buffer space available";
    case VQ_WSAEISCONN: return "Socket is already connected";
    case VQ_WSAENOTCONN: return "Socket is not connected";
    case VQ_WSAESHUTDOWN: return "Cannot send after socket shutdown";
    case VQ_WSAETIMEDOUT: return "Connection timed out";
    case VQ_WSAECONNREFUSED: return "Connection refused";
    case VQ_WSAEHOSTDOWN: return "Host is down";
    case VQ_WSAEHOSTUNREACH: return "No route to host";
    case VQ_WSASYSNOTREADY: return "Network subsystem is unavailable";
    case VQ_WSAVERNOTSUPPORTED: return "Winsock.dll version out of range";
    case VQ_WSANOTINITIALISED: return "Successful WSAStartup not yet performed";
    case VQ_WSAHOST_NOT_FOUND: return "Host not found";
    case VQ_WSATRY_AGAIN: return "Nonauthoritative host not found";
    case VQ_WSANO_RECOVERY: return "This is a nonrecoverable error";
    case VQ_WSANO_DATA: return "Valid name, no data record of requested type";
    default: return "Unknown error";
  }
}

bool vqplat::sockresolve(const char* host, uint32_t* addr) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    lasterror = rc == EAI_AGAIN ? VQ_WSATRY_AGAIN : rc == EAI_FAIL ? VQ_WSANO_RECOVERY : VQ_WSAHOST_NOT_FOUND;
    if (res) freeaddrinfo(res);
    return false;
  }
  const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  *addr = sin->sin_addr.s_addr;
  freeaddrinfo(res);
  return true;
}

int32_t vqplat::sockcreate() {
  if (notstarted()) return -1;
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    seterrno();
    return -1;
  }
  forgetrecvtimeout(s);
  // Every message goes out at once: a request of several messages would
  // otherwise hold its last part back until the server acknowledged the
  // ones before, which a server delays in the hope of a reply to ride on.
  // Only the speed depends on it, so a socket without it is still given.
  int one = 1;
  (void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

int32_t vqplat::socksetnonblocking(int32_t sock, bool on) {
  if (notstarted()) return -1;
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0) {
    seterrno();
    return -1;
  }
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(sock, F_SETFL, flags) < 0) {
    seterrno();
    return -1;
  }
  return 0;
}

int32_t vqplat::sockconnect(int32_t sock, const vqplat::sockaddress* addr) {
  if (notstarted()) return -1;
  sockaddr_in sin;
  std::memset(&sin, 0, sizeof sin);
  sin.sin_family = static_cast<sa_family_t>(addr->family == VQ_AF_INET ? AF_INET : addr->family);
  sin.sin_port = addr->port;
  sin.sin_addr.s_addr = addr->addr;
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) return 0;
  // An interrupted connect goes on in the background, like one under way.
  if (errno == EINTR) errno = EINPROGRESS;
  seterrno();
  return -1;
}

int32_t vqplat::sockwait(int32_t sock, vqplat::sockevent kind, int32_t timeout_ms) {
  if (notstarted()) return -1;
  if (timeout_ms < 0) timeout_ms = 0;
  const auto end = clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd p;
  p.fd = sock;
  p.events = kind == vqplat::sockevent::writable ? POLLOUT : kind == vqplat::sockevent::exception ? POLLPRI : POLLIN;
  for (;;) {
    p.revents = 0;
    int rc = ::poll(&p, 1, remainingms(end));
    if (rc < 0) {
      if (errno == EINTR) continue;
      seterrno();
      return -1;
    }
    if (rc == 0) return 0;
    if (p.revents & POLLNVAL) {
      lasterror = VQ_WSAENOTSOCK;
      return -1;
    }
    if (kind == vqplat::sockevent::writable) {
      // A failed connect shows as writable with an error pending; WinSock
      // reports it only in the exception set, so it is not ready here.
      // The pending error is reported once; a socket whose connect failed
      // keeps showing POLLERR or POLLHUP afterwards.
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) lasterror = wsafromerrno(err);
      if (err != 0 || (p.revents & (POLLERR | POLLHUP)) || !(p.revents & POLLOUT)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(remainingms(end)));
        return 0;
      }
    }
    if (kind == vqplat::sockevent::exception && !(p.revents & POLLPRI)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(remainingms(end)));
      return 0;
    }
    // Readable: data, end of stream or a pending error all make a receive
    // return at once, as WinSock's read set reports them.
    return 1;
  }
}

namespace {

int32_t sendwith(int32_t sock, const void* buf, int32_t n, int flags) {
  if (notstarted()) return -1;
  for (;;) {
    ssize_t rc = ::send(sock, buf, static_cast<size_t>(n < 0 ? 0 : n), MSG_NOSIGNAL | flags);
    if (rc >= 0) return static_cast<int32_t>(rc);
    if (errno == EINTR) continue;
    seterrno();
    return -1;
  }
}

}  // namespace

int32_t vqplat::socksend(int32_t sock, const void* buf, int32_t n) { return sendwith(sock, buf, n, 0); }

int32_t vqplat::socksendmore(int32_t sock, const void* buf, int32_t n) { return sendwith(sock, buf, n, MSG_MORE); }

int32_t vqplat::socksendpieces(int32_t sock, const vqplat::sockpiece* pieces, int32_t count, bool more) {
  if (notstarted()) return -1;
  // One call takes at most kmaxpieces pieces and less than 2 GiB: what is
  // left over counts as not sent yet, as the rest of a short send does.
  constexpr int32_t kmaxpieces = 128;
  iovec v[kmaxpieces];
  int32_t used = 0;
  size_t total = 0;
  for (; used < count && used < kmaxpieces; ++used) {
    const size_t n = static_cast<size_t>(pieces[used].length < 0 ? 0 : pieces[used].length);
    if (total + n > static_cast<size_t>(INT32_MAX)) break;
    v[used].iov_base = const_cast<void*>(pieces[used].bytes);
    v[used].iov_len = n;
    total += n;
  }
  // Pieces left out mean more follows, whatever the caller said.
  const int flags = MSG_NOSIGNAL | (more || used < count ? MSG_MORE : 0);
  msghdr m;
  std::memset(&m, 0, sizeof m);
  m.msg_iov = v;
  m.msg_iovlen = static_cast<size_t>(used);
  for (;;) {
    ssize_t rc = ::sendmsg(sock, &m, flags);
    if (rc >= 0) return static_cast<int32_t>(rc);
    if (errno == EINTR) continue;
    seterrno();
    return -1;
  }
}

namespace {

int32_t recvwith(int32_t sock, void* buf, int32_t n, int flags) {
  if (notstarted()) return -1;
  for (;;) {
    ssize_t rc = ::recv(sock, buf, static_cast<size_t>(n < 0 ? 0 : n), flags);
    if (rc >= 0) return static_cast<int32_t>(rc);
    if (errno == EINTR) continue;
    if ((flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK)) return vqplat::socknothingyet;
    seterrno();
    return -1;
  }
}

}  // namespace

int32_t vqplat::sockrecv(int32_t sock, void* buf, int32_t n) { return recvwith(sock, buf, n, 0); }

int32_t vqplat::socktryrecv(int32_t sock, void* buf, int32_t n) { return recvwith(sock, buf, n, MSG_DONTWAIT); }

int32_t vqplat::sockrecvwithin(int32_t sock, void* buf, int32_t n, int32_t timeout_ms) {
  if (notstarted()) return -1;
  if (timeout_ms <= 0) return recvwith(sock, buf, n, MSG_DONTWAIT);
  const auto end = clock::now() + std::chrono::milliseconds(timeout_ms);
  if (setrecvtimeout(sock, timeout_ms)) {
    const ssize_t rc = ::recv(sock, buf, static_cast<size_t>(n < 0 ? 0 : n), 0);
    if (rc >= 0) return static_cast<int32_t>(rc);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return socknothingyet;
    if (errno != EINTR) {
      seterrno();
      return -1;
    }
  }
  // Interrupted, or the socket took no time-out: a wait for the time that
  // remains, then a receive of what came.
  for (;;) {
    const int32_t w = sockwait(sock, sockevent::readable, remainingms(end));
    if (w == 0) return socknothingyet;
    if (w < 0) return sockwaitfailed;
    const int32_t r = recvwith(sock, buf, n, MSG_DONTWAIT);
    if (r != socknothingyet) return r;
  }
}

int32_t vqplat::sockshutdown(int32_t sock) {
  if (notstarted()) return -1;
  if (::shutdown(sock, SHUT_RDWR) == 0) return 0;
  seterrno();
  return -1;
}

int32_t vqplat::sockclose(int32_t sock) {
  // Closing works whether or not the layer is started, so that no handle is
  // ever leaked by a clean-up that came first.
  forgetrecvtimeout(sock);
  if (::close(sock) == 0) return 0;
  seterrno();
  return -1;
}
