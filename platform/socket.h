// TCP sockets with the WinSock 1.1 behaviour that the server link relies on.
//
// Contract of this component (a Win32 backend implements the same calls over
// WinSock itself):
// - Handles are int32; -1 is "no socket". 0 is a valid handle.
// - Errors are reported as WinSock numbers (socklasterror), whatever the
//   host's errno values are, so that log texts print what they always printed.
// - A non-blocking connect that is under way fails with WSAEWOULDBLOCK.
//   Waiting for writability afterwards reports the socket ready only when the
//   connect succeeded: a refused or failed connect is never "ready" (its error
//   is kept as the last error and the wait runs to its time-out, as a WinSock
//   select on the write set does).
// - Sends never raise SIGPIPE. Waits use poll. A wait, send or receive
//   interrupted by a signal is resumed for the time that remains.
// - Start-up and clean-up keep a per-process started flag; calls on sockets
//   made while not started fail with WSANOTINITIALISED.
#pragma once

#include <cstddef>
#include <cstdint>

// WinSock error numbers used by our texts.
enum : int32_t {
  VQ_WSAEINTR = 10004,
  VQ_WSAEBADF = 10009,
  VQ_WSAEACCES = 10013,
  VQ_WSAEFAULT = 10014,
  VQ_WSAEINVAL = 10022,
  VQ_WSAEMFILE = 10024,
  VQ_WSAEWOULDBLOCK = 10035,
  VQ_WSAEINPROGRESS = 10036,
  VQ_WSAEALREADY = 10037,
  VQ_WSAENOTSOCK = 10038,
  VQ_WSAEDESTADDRREQ = 10039,
  VQ_WSAEMSGSIZE = 10040,
  VQ_WSAEPROTOTYPE = 10041,
  VQ_WSAEPROTONOSUPPORT = 10043,
  VQ_WSAESOCKTNOSUPPORT = 10044,
  VQ_WSAEOPNOTSUPP = 10045,
  VQ_WSAEAFNOSUPPORT = 10047,
  VQ_WSAEADDRINUSE = 10048,
  VQ_WSAEADDRNOTAVAIL = 10049,
  VQ_WSAENETDOWN = 10050,
  VQ_WSAENETUNREACH = 10051,
  VQ_WSAENETRESET = 10052,
  VQ_WSAECONNABORTED = 10053,
  VQ_WSAECONNRESET = 10054,
  VQ_WSAENOBUFS = 10055,
  VQ_WSAEISCONN = 10056,
  VQ_WSAENOTCONN = 10057,
  VQ_WSAESHUTDOWN = 10058,
  VQ_WSAETIMEDOUT = 10060,
  VQ_WSAECONNREFUSED = 10061,
  VQ_WSAEHOSTDOWN = 10064,
  VQ_WSAEHOSTUNREACH = 10065,
  VQ_WSASYSNOTREADY = 10091,
  VQ_WSAVERNOTSUPPORTED = 10092,
  VQ_WSANOTINITIALISED = 10093,
  VQ_WSAHOST_NOT_FOUND = 11001,
  VQ_WSATRY_AGAIN = 11002,
  VQ_WSANO_RECOVERY = 11003,
  VQ_WSANO_DATA = 11004,
};

// The address family of vqplat::sockaddress (AF_INET's value on both
// platforms).
constexpr int16_t VQ_AF_INET = 2;

namespace vqplat {

// An IPv4 socket address in the 16-byte layout of a sockaddr_in: family,
// port in network order, address in network order, 8 zero bytes.
struct sockaddress {
  int16_t family;
  uint16_t port;
  uint32_t addr;
  char zero[8];
};
static_assert(sizeof(sockaddress) == 16, "sockaddr_in layout");

// What sockwait waits for.
enum class sockevent : int32_t { readable = 0, writable = 1, exception = 2 };

// Starts the socket layer for this process (WSAStartup). version is the
// WinSock version asked for (0x0101). Returns 0, or WSAVERNOTSUPPORTED for a
// version other than 1.1 (the only one emulated). Sets the started flag.
[[nodiscard]] int32_t sockstartup(uint16_t version);

// Clears the started flag (WSACleanup). Returns 0, or -1 with
// WSANOTINITIALISED when not started.
[[nodiscard]] int32_t sockcleanup();

// True while started.
bool sockstarted();

// Blocking hooks (WSASetBlockingHook, WSAUnhookBlockingHook,
// WSACancelBlockingCall). No call of this layer blocks in a way a hook could
// serve, so the hook is recorded and never called. Set returns 0, or -1 with
// WSANOTINITIALISED when not started; the others return 0 or -1 likewise.
using blockinghook = int (*)();
[[nodiscard]] int32_t socksetblockinghook(blockinghook hook);
[[nodiscard]] int32_t sockunhookblockinghook();
[[nodiscard]] int32_t sockcancelblockingcall();

// The last error of the calling thread, as a WinSock number (WSAGetLastError).
int32_t socklasterror();
void socksetlasterror(int32_t error);

// A short English text for a WinSock error number ("Connection refused");
// "Unknown error" for a number not in the table.
const char* sockerrortext(int32_t error);

// Resolves a host name to its first IPv4 address (network order). Returns
// true on success; on failure the last error is WSAHOST_NOT_FOUND (or
// WSATRY_AGAIN / WSANO_RECOVERY) and false is returned.
[[nodiscard]] bool sockresolve(const char* host, uint32_t* addr);

// A new TCP stream socket that sends each message without delay, or -1
// (last error set).
[[nodiscard]] int32_t sockcreate();

// Switches non-blocking mode (ioctlsocket FIONBIO). 0 or -1 (last error set).
[[nodiscard]] int32_t socksetnonblocking(int32_t sock, bool on);

// Connects. 0 connected; -1 with the last error set, WSAEWOULDBLOCK when a
// non-blocking connect is under way.
[[nodiscard]] int32_t sockconnect(int32_t sock, const sockaddress* addr);

// Waits up to timeout_ms for the socket: >0 ready, 0 timed out, -1 error
// (last error set). See the contract above for writability after a connect.
[[nodiscard]] int32_t sockwait(int32_t sock, sockevent kind, int32_t timeout_ms);

// Sends up to n bytes; returns the number sent or -1 (last error set).
[[nodiscard]] int32_t socksend(int32_t sock, const void* buf, int32_t n);

// As socksend, for a message that more data follows at once: the layer may
// hold the bytes back until a send without this hint, so that the pieces
// leave together (MSG_MORE here; a backend without such a hint sends at
// once). The caller's next send on the socket must come without delay, and
// its last send of a request must be a plain socksend.
[[nodiscard]] int32_t socksendmore(int32_t sock, const void* buf, int32_t n);

// A run of bytes of a gathered send.
struct sockpiece {
  const void* bytes;
  int32_t length;
};

// Sends the pieces one after another, as one run of bytes, in a single call
// (sendmsg here; WSASend takes the same list): the bytes on the wire are
// those of sending each piece in turn, without a call per piece. Returns
// the number of bytes sent from the start of the first piece, which may be
// fewer than all of them (the caller sends the rest, as after a short
// socksend), or -1 (last error set). With more, as socksendmore.
[[nodiscard]] int32_t socksendpieces(int32_t sock, const sockpiece* pieces, int32_t count, bool more);

// Receives up to n bytes; returns the number received, 0 when the peer has
// closed, -1 on failure (last error set).
[[nodiscard]] int32_t sockrecv(int32_t sock, void* buf, int32_t n);

// What socktryrecv returns when nothing has arrived.
constexpr int32_t socknothingyet = -2;

// As sockrecv, but without waiting: socknothingyet (last error unchanged)
// when no byte has arrived and the peer has not closed.
[[nodiscard]] int32_t socktryrecv(int32_t sock, void* buf, int32_t n);

// What sockrecvwithin returns when it had to wait apart from the receive
// (after a signal) and that wait failed (last error set).
constexpr int32_t sockwaitfailed = -3;

// As sockrecv on a blocking socket, waiting up to timeout_ms for bytes to
// arrive: socknothingyet (last error unchanged) when none came in that time.
// The receive does its own waiting (a receive time-out on the socket, set
// again only when it changes), so that a reply costs one call, not a wait
// and a receive; a receive interrupted by a signal goes on as a wait for the
// time that remains, then a receive (sockwaitfailed when that wait fails).
// A timeout_ms of 0 or less does not wait, as socktryrecv.
[[nodiscard]] int32_t sockrecvwithin(int32_t sock, void* buf, int32_t n, int32_t timeout_ms);

// Shuts both directions down. 0 or -1.
[[nodiscard]] int32_t sockshutdown(int32_t sock);

// Closes the handle. 0 or -1.
[[nodiscard]] int32_t sockclose(int32_t sock);

}  // namespace vqplat
