// The WinSock behaviour of the socket layer.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening loopback socket of the test's own; port in host order.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

VQsockaddr loopback(uint16_t port) {
  VQsockaddr a{};
  a.family = VQ_AF_INET;
  a.port = htons(port);
  a.addr = htonl(INADDR_LOOPBACK);
  return a;
}

TEST(Socket, CallsFailWithNotInitialisedUntilStarted) {
  EXPECT_FALSE(vqsock_started());
  EXPECT_EQ(vqsock_socket(), -1);
  EXPECT_EQ(vqsock_lasterror(), VQ_WSANOTINITIALISED);
  EXPECT_EQ(vqsock_startup(0x0202), VQ_WSAVERNOTSUPPORTED);
  EXPECT_EQ(vqsock_startup(0x0101), 0);
  EXPECT_TRUE(vqsock_started());
  EXPECT_EQ(vqsock_setblockinghook([] { return 0; }), 0);
  EXPECT_EQ(vqsock_cleanup(), 0);
  EXPECT_EQ(vqsock_cleanup(), -1);
  EXPECT_EQ(vqsock_lasterror(), VQ_WSANOTINITIALISED);
}

TEST(Socket, NonBlockingConnectWouldBlockThenBecomesWritable) {
  ASSERT_EQ(vqsock_startup(0x0101), 0);
  Listener l;
  int32_t s = vqsock_socket();
  ASSERT_GE(s, 0);
  ASSERT_EQ(vqsock_setnonblocking(s, true), 0);
  VQsockaddr a = loopback(l.port);
  int32_t rc = vqsock_connect(s, &a);
  if (rc != 0) {
    EXPECT_EQ(vqsock_lasterror(), VQ_WSAEWOULDBLOCK);
  }
  EXPECT_GT(vqsock_wait(s, VQSOCK_WRITABLE, 2000), 0);
  EXPECT_EQ(vqsock_shutdown(s), 0);
  EXPECT_EQ(vqsock_close(s), 0);
}

TEST(Socket, RefusedConnectIsNeverReady) {
  ASSERT_EQ(vqsock_startup(0x0101), 0);
  uint16_t port;
  {
    Listener l;
    port = l.port;
  }
  int32_t s = vqsock_socket();
  ASSERT_EQ(vqsock_setnonblocking(s, true), 0);
  VQsockaddr a = loopback(port);
  int32_t rc = vqsock_connect(s, &a);
  if (rc != 0 && vqsock_lasterror() == VQ_WSAEWOULDBLOCK) {
    EXPECT_EQ(vqsock_wait(s, VQSOCK_WRITABLE, 300), 0);
    EXPECT_EQ(vqsock_lasterror(), VQ_WSAECONNREFUSED);
    // The error is reported once by the system; the socket stays not ready.
    EXPECT_EQ(vqsock_wait(s, VQSOCK_WRITABLE, 100), 0);
  } else {
    EXPECT_EQ(vqsock_lasterror(), VQ_WSAECONNREFUSED);
  }
  vqsock_close(s);
}

TEST(Socket, SendToClosedPeerFailsWithoutSigpipe) {
  ASSERT_EQ(vqsock_startup(0x0101), 0);
  signal(SIGPIPE, SIG_DFL);
  Listener l;
  int32_t s = vqsock_socket();
  VQsockaddr a = loopback(l.port);
  ASSERT_EQ(vqsock_connect(s, &a), 0);
  int peer = ::accept(l.fd, nullptr, nullptr);
  ::close(peer);
  char buf[4096] = {};
  int32_t rc = 0;
  for (int i = 0; i < 100 && rc >= 0; ++i) rc = vqsock_send(s, buf, sizeof buf);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(vqsock_lasterror() == VQ_WSAECONNRESET || vqsock_lasterror() == VQ_WSAECONNABORTED);
  EXPECT_EQ(vqsock_recv(s, buf, sizeof buf) <= 0, true);
  vqsock_close(s);
}

TEST(Socket, WaitTimesOutAndReportsData) {
  ASSERT_EQ(vqsock_startup(0x0101), 0);
  Listener l;
  int32_t s = vqsock_socket();
  VQsockaddr a = loopback(l.port);
  ASSERT_EQ(vqsock_connect(s, &a), 0);
  int peer = ::accept(l.fd, nullptr, nullptr);
  EXPECT_EQ(vqsock_wait(s, VQSOCK_READABLE, 50), 0);
  ASSERT_EQ(::send(peer, "ab", 2, 0), 2);
  EXPECT_EQ(vqsock_wait(s, VQSOCK_READABLE, 2000), 1);
  char buf[8];
  EXPECT_EQ(vqsock_recv(s, buf, sizeof buf), 2);
  ::close(peer);
  EXPECT_EQ(vqsock_wait(s, VQSOCK_READABLE, 2000), 1);
  EXPECT_EQ(vqsock_recv(s, buf, sizeof buf), 0);
  vqsock_close(s);
}

TEST(Socket, ResolvesNamesAndTextsErrors) {
  uint32_t addr = 0;
  EXPECT_TRUE(vqsock_resolve("127.0.0.1", &addr));
  EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));
  EXPECT_FALSE(vqsock_resolve("no-such-host.invalid", &addr));
  EXPECT_STREQ(vqsock_errortext(VQ_WSAECONNREFUSED), "Connection refused");
  EXPECT_STREQ(vqsock_errortext(12345), "Unknown error");
}

}  // namespace
