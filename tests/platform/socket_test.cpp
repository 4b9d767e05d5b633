// The WinSock behaviour of the socket layer.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening loopback socket of the test's own; port in host order.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zero initialisation, so bind picks a free one; getsockname then
    // reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// Both the port and the address go in network order, so a host-order port such as Listener's is
// converted here and nowhere else.
vqplat::sockaddress loopback(uint16_t port) {
  vqplat::sockaddress a{};
  a.family = VQ_AF_INET;
  a.port = htons(port);
  a.addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket of the layer connected to the listener, and the peer that the
// listener accepted (-1 when the connect failed).
struct Connection {
  // There is no destructor: a test that uses a Connection closes both s and peer itself.
  int32_t s = -1;
  int peer = -1;
  explicit Connection(const Listener& l) {
    s = vqplat::sockcreate();
    vqplat::sockaddress a = loopback(l.port);
    // accept blocks, so it is called only after a successful connect; otherwise it would wait for
    // a connection that never comes.
    if (vqplat::sockconnect(s, &a) == 0) peer = ::accept(l.fd, nullptr, nullptr);
  }
};

TEST(Socket, CallsFailWithNotInitialisedUntilStarted) {
  // The tests below start the layer and never clean it up, so this one has to run before them when
  // they share a process.
  EXPECT_FALSE(vqplat::sockstarted());
  EXPECT_EQ(vqplat::sockcreate(), -1);
  EXPECT_EQ(vqplat::socklasterror(), VQ_WSANOTINITIALISED);
  // A refused version comes back as the result itself and does not count as a start: after the one
  // good start below, the first cleanup succeeds and the second fails.
  EXPECT_EQ(vqplat::sockstartup(0x0202), VQ_WSAVERNOTSUPPORTED);
  EXPECT_EQ(vqplat::sockstartup(0x0101), 0);
  EXPECT_TRUE(vqplat::sockstarted());
  EXPECT_EQ(vqplat::socksetblockinghook([] { return 0; }), 0);
  EXPECT_EQ(vqplat::sockcleanup(), 0);
  EXPECT_EQ(vqplat::sockcleanup(), -1);
  EXPECT_EQ(vqplat::socklasterror(), VQ_WSANOTINITIALISED);
}

TEST(Socket, NonBlockingConnectWouldBlockThenBecomesWritable) {
  ASSERT_EQ(vqplat::sockstartup(0x0101), 0);
  Listener l;
  int32_t s = vqplat::sockcreate();
  ASSERT_GE(s, 0);
  ASSERT_EQ(vqplat::socksetnonblocking(s, true), 0);
  vqplat::sockaddress a = loopback(l.port);
  int32_t rc = vqplat::sockconnect(s, &a);
  // A loopback connect may finish at once, so 0 is accepted too; only a failure must be the
  // would-block code.
  if (rc != 0) {
    EXPECT_EQ(vqplat::socklasterror(), VQ_WSAEWOULDBLOCK);
  }
  // No accept is needed for this: the system completes the handshake for a listening socket by
  // itself.
  EXPECT_GT(vqplat::sockwait(s, vqplat::sockevent::writable, 2000), 0);
  EXPECT_EQ(vqplat::sockshutdown(s), 0);
  EXPECT_EQ(vqplat::sockclose(s), 0);
}

TEST(Socket, RefusedConnectIsNeverReady) {
  ASSERT_EQ(vqplat::sockstartup(0x0101), 0);
  uint16_t port;
  {
    Listener l;
    // The listener closes at the end of this block, which leaves a port number where nothing
    // listens and a connect is refused.
    port = l.port;
  }
  int32_t s = vqplat::sockcreate();
  ASSERT_EQ(vqplat::socksetnonblocking(s, true), 0);
  vqplat::sockaddress a = loopback(port);
  int32_t rc = vqplat::sockconnect(s, &a);
  // The refusal can come after the connect call, through the wait, or straight from the call; each
  // branch checks the code where it then appears.
  if (rc != 0 && vqplat::socklasterror() == VQ_WSAEWOULDBLOCK) {
    EXPECT_EQ(vqplat::sockwait(s, vqplat::sockevent::writable, 300), 0);
    EXPECT_EQ(vqplat::socklasterror(), VQ_WSAECONNREFUSED);
    // The error is reported once by the system; the socket stays not ready.
    EXPECT_EQ(vqplat::sockwait(s, vqplat::sockevent::writable, 100), 0);
  } else {
    EXPECT_EQ(vqplat::socklasterror(), VQ_WSAECONNREFUSED);
  }
  EXPECT_EQ(vqplat::sockclose(s), 0);
}

using sendcall = int32_t (*)(int32_t, const void*, int32_t);

TEST(Socket, SendToClosedPeerFailsWithoutSigpipe) {
  ASSERT_EQ(vqplat::sockstartup(0x0101), 0);
  // With the default action a SIGPIPE ends the whole test process, so a send path that lets the
  // signal through cannot go unnoticed.
  signal(SIGPIPE, SIG_DFL);
  // Wraps a single piece so that the gathering send fits the same signature as the other two;
  // without captures the lambda converts to a plain function pointer.
  const sendcall gathered = [](int32_t sock, const void* buf, int32_t n) {
    const vqplat::sockpiece piece{buf, n};
    return vqplat::socksendpieces(sock, &piece, 1, false);
  };
  for (sendcall send : {sendcall{vqplat::socksend}, sendcall{vqplat::socksendmore}, gathered}) {
    Listener l;
    int32_t s = vqplat::sockcreate();
    vqplat::sockaddress a = loopback(l.port);
    ASSERT_EQ(vqplat::sockconnect(s, &a), 0);
    int peer = ::accept(l.fd, nullptr, nullptr);
    ::close(peer);
    char buf[4096] = {};
    int32_t rc = 0;
    // The first send after the peer closed can still succeed, since the bytes are only queued
    // until the reset arrives. So it repeats until one fails, at most 100 times.
    for (int i = 0; i < 100 && rc >= 0; ++i) rc = send(s, buf, sizeof buf);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(vqplat::socklasterror() == VQ_WSAECONNRESET || vqplat::socklasterror() == VQ_WSAECONNABORTED);
    EXPECT_EQ(vqplat::sockrecv(s, buf, sizeof buf) <= 0, true);
    EXPECT_EQ(vqplat::sockclose(s), 0);
  }
}

TEST(Socket, PiecesSentWithMoreToFollowArriveWholeAndInOrder) {
  ASSERT_EQ(vqplat::sockstartup(0x0101), 0);
  Listener l;
  Connection c(l);
  ASSERT_GE(c.peer, 0);
  const int32_t s = c.s;
  const int peer = c.peer;
  std::string sent;
  // Pieces of 4096 to 4100 bytes, each of its own letter, so a lost, cut or swapped piece changes
  // the result. All 20490 bytes are sent before the peer reads any, so they must fit in the socket
  // buffers.
  for (int i = 0; i < 5; ++i) {
    const std::string piece(size_t(4096 + i), char('a' + i));
    sent += piece;
    const int32_t n = static_cast<int32_t>(piece.size());
    // The last piece goes by the plain send, which tells the layer that nothing more follows.
    EXPECT_EQ(i < 4 ? vqplat::socksendmore(s, piece.data(), n) : vqplat::socksend(s, piece.data(), n), n);
  }
  std::string got(sent.size(), '\0');
  size_t have = 0;
  while (have < got.size()) {
    // TCP keeps no piece boundaries, so one recv may return any part of the bytes; the loop
    // collects until the expected count is there.
    const ssize_t r = ::recv(peer, &got[have], got.size() - have, 0);
    ASSERT_GT(r, 0);
    have += size_t(r);
  }
  EXPECT_EQ(got, sent);
  ::close(peer);
  EXPECT_EQ(vqplat::sockclose(s), 0);
}

TEST(Socket, GatheredPiecesArriveAsTheirBytesInOrder) {
  ASSERT_EQ(vqplat::sockstartup(0x0101), 0);
  Listener l;
  Connection c(l);
  ASSERT_GE(c.peer, 0);
  // More pieces than one call may take, of every length from 0 up.
  std::vector<std::string> texts;
  std::string sent;
  for (int i = 0; i < 300; ++i) {
    texts.emplace_back(size_t(i % 97), char('A' + i % 26));
    sent += texts.back();
  }
  // The pieces point into the strings of texts, so they are built only once texts is complete;
  // growing it later could move the characters.
  std::vector<vqplat::sockpiece> pieces;
  for (const std::string& t : texts) pieces.push_back({t.data(), static_cast<int32_t>(t.size())});
  // A call sends from the start of its first piece; the rest goes with the
  // next call, from where the count it returned ends.
  size_t done = 0;
  while (done < sent.size()) {
    // Finds the piece where the unsent bytes begin. With done = 4 the lengths 0, 1, 2 are passed
    // and leave skip = 1, so sending resumes at the second byte of the piece of length 3. As done
    // is below the total, first stays a valid index.
    size_t skip = done, first = 0;
    while (first < texts.size() && skip >= texts[first].size()) skip -= texts[first++].size();
    std::vector<vqplat::sockpiece> rest(pieces.begin() + long(first), pieces.end());
    rest[0].bytes = texts[first].data() + skip;
    rest[0].length -= static_cast<int32_t>(skip);
    const int32_t r = vqplat::socksendpieces(c.s, rest.data(), static_cast<int32_t>(rest.size()), false);
    // A result of 0 would leave done unchanged and the loop would never end.
    ASSERT_GT(r, 0);
    done += size_t(r);
  }
  EXPECT_EQ(done, sent.size());
  std::string got(sent.size(), '\0');
  size_t have = 0;
  while (have < got.size()) {
    const ssize_t r = ::recv(c.peer, &got[have], got.size() - have, 0);
    ASSERT_GT(r, 0);
    have += size_t(r);
  }
  EXPECT_EQ(got, sent);
  ::close(c.peer);
  EXPECT_EQ(0, vqplat::sockclose(c.s));
}

TEST(Socket, ConnectedSocketSendsWithoutDelay) {
  ASSERT_EQ(vqplat::sockstartup(0x0101), 0);
  Listener l;
  int32_t s = vqplat::sockcreate();
  ASSERT_GE(s, 0);
  vqplat::sockaddress a = loopback(l.port);
  ASSERT_EQ(vqplat::sockconnect(s, &a), 0);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  // The layer's socket number is passed to the system directly, so this relies on it being the
  // descriptor. The test never asks for the option, so it must come from the layer.
  ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
  EXPECT_EQ(vqplat::sockclose(s), 0);
}

TEST(Socket, WaitTimesOutAndReportsData) {
  ASSERT_EQ(vqplat::sockstartup(0x0101), 0);
  Listener l;
  Connection c(l);
  ASSERT_GE(c.peer, 0);
  const int32_t s = c.s;
  const int peer = c.peer;
  EXPECT_EQ(vqplat::sockwait(s, vqplat::sockevent::readable, 50), 0);
  ASSERT_EQ(::send(peer, "ab", 2, 0), 2);
  EXPECT_EQ(vqplat::sockwait(s, vqplat::sockevent::readable, 2000), 1);
  char buf[8];
  EXPECT_EQ(vqplat::sockrecv(s, buf, sizeof buf), 2);
  ::close(peer);
  // A close by the peer counts as readable, and the receive after it returns 0 for the end of the
  // stream.
  EXPECT_EQ(vqplat::sockwait(s, vqplat::sockevent::readable, 2000), 1);
  EXPECT_EQ(vqplat::sockrecv(s, buf, sizeof buf), 0);
  EXPECT_EQ(vqplat::sockclose(s), 0);
}

TEST(Socket, TryReceiveTakesWhatHasArrivedWithoutWaiting) {
  ASSERT_EQ(vqplat::sockstartup(0x0101), 0);
  Listener l;
  Connection c(l);
  ASSERT_GE(c.peer, 0);
  const int32_t s = c.s;
  const int peer = c.peer;
  char buf[8];
  // Nothing there: no wait, and the last error is left as it was.
  vqplat::socksetlasterror(VQ_WSAEINTR);
  // The result for no data must differ from 0, which means that the peer closed. The error code
  // set beforehand is a marker that shows whether the call touched it.
  EXPECT_EQ(vqplat::socktryrecv(s, buf, sizeof buf), vqplat::socknothingyet);
  EXPECT_EQ(vqplat::socklasterror(), VQ_WSAEINTR);
  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  ASSERT_EQ(vqplat::sockwait(s, vqplat::sockevent::readable, 2000), 1);
  EXPECT_EQ(vqplat::socktryrecv(s, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // A closed peer reads as the end, as a plain receive does.
  ::close(peer);
  ASSERT_EQ(vqplat::sockwait(s, vqplat::sockevent::readable, 2000), 1);
  EXPECT_EQ(vqplat::socktryrecv(s, buf, sizeof buf), 0);
  EXPECT_EQ(vqplat::sockclose(s), 0);
}

TEST(Socket, ReceiveWithinWaitsForBytesUpToItsTime) {
  ASSERT_EQ(vqplat::sockstartup(0x0101), 0);
  Listener l;
  Connection c(l);
  ASSERT_GE(c.peer, 0);
  char buf[8];
  // Nothing comes: nothing yet, the last error as it was; without a time
  // it does not wait at all.
  vqplat::socksetlasterror(VQ_WSAEINTR);
  EXPECT_EQ(vqplat::sockrecvwithin(c.s, buf, sizeof buf, 50), vqplat::socknothingyet);
  EXPECT_EQ(vqplat::sockrecvwithin(c.s, buf, sizeof buf, 0), vqplat::socknothingyet);
  EXPECT_EQ(vqplat::socklasterror(), VQ_WSAEINTR);
  // Bytes sent while it waits are what it returns; a second call with
  // another time takes the next ones.
  std::thread sender([&] {
    // The delay gives the receive below time to start waiting before the bytes are sent; its limit
    // of 5000 ms leaves ample room on a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::send(c.peer, "abc", 3, 0);
  });
  EXPECT_EQ(vqplat::sockrecvwithin(c.s, buf, sizeof buf, 5000), 3);
  // The thread uses c by reference, so it must be finished before the peer is used again or
  // closed.
  sender.join();
  EXPECT_EQ(std::string(buf, 3), "abc");
  ASSERT_EQ(::send(c.peer, "de", 2, 0), 2);
  EXPECT_EQ(vqplat::sockrecvwithin(c.s, buf, sizeof buf, 2000), 2);
  EXPECT_EQ(std::string(buf, 2), "de");
  // A closed peer reads as the end at once.
  ::close(c.peer);
  EXPECT_EQ(vqplat::sockrecvwithin(c.s, buf, sizeof buf, 5000), 0);
  EXPECT_EQ(0, vqplat::sockclose(c.s));
}

TEST(Socket, ResolvesNamesAndTextsErrors) {
  uint32_t addr = 0;
  EXPECT_TRUE(vqplat::sockresolve("127.0.0.1", &addr));
  EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));
  // The top-level name invalid is reserved and never resolves, so the lookup fails with or without
  // a network.
  EXPECT_FALSE(vqplat::sockresolve("no-such-host.invalid", &addr));
  EXPECT_STREQ(vqplat::sockerrortext(VQ_WSAECONNREFUSED), "Connection refused");
  EXPECT_STREQ(vqplat::sockerrortext(12345), "Unknown error");
}

}  // namespace
