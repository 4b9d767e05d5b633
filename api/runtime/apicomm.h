// The server link: the node list and the current node, connecting with its
// handshake, login and holds, and the transport of classic messages.
//
// Results of the transfer operations: vqnet::transferred, vqnet::linkfailed
// (the node's connection has been closed), a negative value an error
// (netresult.h). Everything here is process-wide and unguarded: the caller
// runs one request at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/runtime/netresult.h"
#include "include/vqapi32.h"
#include "platform/export.h"
#include "platform/socket.h"

// ---- The classic frame and the process's one message buffer ---------------

// A classic message: int16 code (request: function code; reply: status),
// int16 payload length L (0 to 4092), then L payload bytes; little-endian.
constexpr int VQNETMSGSIZE = 4096;
constexpr int VQNETHEADER = 4;
constexpr int VQNETMAXPAYLOAD = VQNETMSGSIZE - VQNETHEADER;

struct VQnetmsgbuf {
  // One VQnetmsg: a request is built, sent, and its reply received here.
  unsigned char area[VQNETMSGSIZE];
  // 1 after every completed send or receive, and when an unpacker rejects a
  // reply; 0 at load. A step succeeded when its result and this are odd.
  int16_t transferstatus;
  // Bytes of the last reply, its header included.
  int16_t received;
};

extern VQnetmsgbuf netmsgbuf;

// Header access (little-endian on the wire, whatever the host).
int16_t netmsgcode();
int16_t netmsglength();
void setnetmsg(int16_t code, int16_t length);
inline unsigned char* netpayload() { return netmsgbuf.area + VQNETHEADER; }

// Payload bytes of the last reply that arrived and belong to it (at most its
// announced length).
int32_t netavailable();

// Little-endian field access inside the message area.
int32_t netgetint32(const unsigned char* p);
int16_t netgetint16(const unsigned char* p);
void netputint32(unsigned char* p, int32_t v);
void netputint16(unsigned char* p, int16_t v);

// Sends the message in the area on the current node (connecting first when
// needed): vqnet::transferred or vqnet::linkfailed.
[[nodiscard]] int vqnetwrite();

// As vqnetwrite, for a message of a request of several: with more, the next
// message is sent at once after it, and the transport may hold the bytes
// back so that the request's messages leave together. The request's last
// message goes without more.
[[nodiscard]] int vqnetwritemore(bool more);

// Sends the message in the area and after it `length` bytes of data as
// messages of `code`, each carrying up to VQNETMAXPAYLOAD of them in order,
// back to back in as few sends as the transport needs: the bytes on the wire
// are those of sending each message in turn. vqnet::transferred, or
// vqnet::linkfailed with *firstsent telling whether the area's message went
// out whole before the failure.
[[nodiscard]] int vqnetwritecontinued(int16_t code, const unsigned char* data, int32_t length, bool* firstsent);

// Receives one reply on the current node into the area: vqnet::transferred
// or vqnet::linkfailed.
[[nodiscard]] int vqnetread();

// As vqnetread, but the message stays where the transport received it:
// *message points at its bytes, header included, and *size is what
// vqnetread leaves in netmsgbuf.received. The bytes stay valid until the
// next receive; the area is left as it was.
[[nodiscard]] int vqnetreadheld(const unsigned char** message, int32_t* size);

// Puts a message that vqnetreadheld gave into the area, as vqnetread would
// have left it.
void netkeepheld(const unsigned char* message, int32_t size);

// Waits until the socket is writable (kind 1), has an exception (2) or is
// readable (other kinds): the last wait result (>0 ready, 0 timed out, <0
// error).
[[nodiscard]] int netselectwait(int32_t sock, int kind);

// Closes the connection of the connected node of that name (a port is added
// when the name has none). The close result; 0 when no such node.
[[nodiscard]] int closenode(const char* name);

// Shutdown both ways and close, for sockets 0 and above. The close result.
[[nodiscard]] int closesock(int32_t sock);

// Non-blocking mode on (on == 1) or off; 0 on success.
[[nodiscard]] int setnonblocking(int32_t sock, int on);

// "[%d] %s": the last WinSock error and its text. text holds 128 bytes.
void wsaerrortext(char* text);

// Starts WinSock once per process; 0 or 9999.
[[nodiscard]] int netstartup(const char* vqloginpath, const char* vqclientpath);

// The "errno" that the transport's log texts print: the WinSock error after a
// failed wait, 0 after a refusal within a connect hold.
extern int neterrno;

// ---- Settings and process state -------------------------------------------

struct VQnetsettings {
  uint16_t port = 545;       // [TCP/IP] PORT: for a name without a colon
  int32_t timeout = 60;      // [NETWORK] TIMEOUT: seconds for a reply
  int32_t writetimeout = 3;  // [NETWORK] WRITETIMEOUT: seconds for a connect
};
extern VQnetsettings netsettings;

// Process capabilities of the server of the latest handshake or node switch.
void settaglength(int32_t n);
int32_t gettaglength();
void setarcrangeserver(int32_t on);
int32_t isarcrangeserver();
void setgridserver(int32_t on);
int32_t isgridserver();

// Hebrew reordering of server texts (WIN.INI [intl] sLanguage "HEB").
bool hebrewmode();
// DECnet mode: names lose their ports and every connect fails.
bool decnetmode();

// The process name: 9 characters and a NUL, "UNKNOWN " at load.
char* processname();

// ---- Nodes ----------------------------------------------------------------

// Names are at most this long (host, colon and port together).
constexpr int VQNODENAMEMAX = 63;

// Bytes received on a node's connection that no read has taken yet: one
// receive takes whatever has arrived, often every message of a reply, and
// the reads that follow take their messages from here.
struct VQnetinbox {
  static constexpr int32_t kSize = 65536;
  std::unique_ptr<unsigned char[]> bytes;
  int32_t start = 0;  // the first byte not taken
  int32_t end = 0;    // after the last byte received
  int32_t held() const { return end - start; }
  void clear() { start = end = 0; }
};

struct VQnode {
  int32_t socket = -1;
  VQnetinbox inbox;         // emptied whenever the socket is opened
  std::string name;         // host, ':' and port
  int64_t lastfailure = 0;  // monotonic seconds of the last failure
  bool hasfailure = false;  // lastfailure is set (starts the hold)
  int32_t firstconnection = 1;
  int32_t suppression = 0;  // connect-failure log suppression
  VQnode* next = nullptr;
  unsigned char decnetaddr[40] = {};
  vqplat::sockaddress ipaddr = {};
  int32_t taglength = 13;
  int32_t arcrange = 0;
  int32_t timemode = 0;
  char protocolvers[9] = {};
  int32_t lastservertime = -1;
  int32_t timeoffset = 0;
  int32_t dstmismatch = 0;
  std::string password;  // kept after a login, for the re-login
  int32_t home = 0;
  int32_t filtervalue = -1;  // update filter (code 1)
  char filtersource = 0;
  int32_t filtervalue2 = 0;
  int32_t major = 0;
  int32_t minor = 0;
  char build[16] = {};
  std::string user;
};

VQnode* firstnode();
VQnode* currentnode();
VQnode* defaultnode();
void setcurrentnode(VQnode* node);

// 0 connected; vqnet::connectfailed or vqnet::connectheld (-1) refused,
// failed or held; -994 handshake refused; -1001 no server configured;
// -10000 out of memory; 2 home node buffered without a buffer server
// connection; 9999 WinSock start-up failed.
[[nodiscard]] int vqconnect(const char* procname);

// The process's first connection, made when no node is current yet: 0 when
// a node was current already, else vqconnect's result. Callers that need a
// node (or what the first connection reads and opens) call it first, and a
// failed connect then shows in what they do next.
[[nodiscard]] int firstconnection();

[[nodiscard]] int setservernode(const char* name);
[[nodiscard]] int setdefaultservernode(const char* name);

// The name up to its first colon (out holds VQNODENAMEMAX + 1 bytes; cut).
void stripport(const char* name, char* out);
// True when the host parts (up to the first colon) are equal without case.
bool samehost(const char* a, const char* b);
// 1 with the node whose host equals name's host (no case), else 0 with the
// last node of the list (or none).
[[nodiscard]] int findnode(const char* name, VQnode** node);

// A connected socket to the current node's server, or vqnet::connectfailed
// (-1, no socket).
[[nodiscard]] int netopensocket(const char* name);

[[nodiscard]] int relogin();
void setloginuser(const char* user, const char* password);
const char* getloginuser();

[[nodiscard]] int netdisconnectall();
[[nodiscard]] int netdisconnectnode(const char* name);
[[nodiscard]] int disconnectall();

// At most 64 characters of the current node's name; "" without one.
void currentnodename(char* out);
bool ishomenode();
bool isconnected();
bool oldstatusformat();
char* getprotocolvers(char* out, int size);
int16_t protocolversnumbers(int16_t* major, int16_t* minor);
int strcmpnocase(const char* a, const char* b);

// The current node's update filter (code 1); none without a current node.
VQnode* updatesfilter();
