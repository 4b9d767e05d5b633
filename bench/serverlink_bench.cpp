// A classic snapshot request through the client's request path against a
// raw socket ping-pong of the same bytes with the same responder.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "api/runtime/apicomm.h"
#include "api/runtime/netclassic.h"
#include "bench/netresponder.h"

namespace {

vqbench::Responder& responder() {
  // Built at the first call and shared, so both benchmarks talk to the same responder.
  static vqbench::Responder r;
  return r;
}

void BM_RawSnapshotPingPong(benchmark::State& state) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(responder().port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting once, ahead of the loop, keeps the handshake out of the measured rounds.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  // The request of netgetsnapshot: code 8, length 8, count 1, point 1.
  const unsigned char request[12] = {8, 0, 8, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  char reply[4096];
  for (auto _ : state) {
    ::send(fd, request, sizeof request, MSG_NOSIGNAL);
    ssize_t got = 0;
    // A stream may deliver the reply in pieces, so a round reads on until 28 bytes are in, or
    // until recv reports an end or an error. Stopping at the first piece would leave the rest to
    // be taken for the next reply.
    while (got < 28) {
      ssize_t r = ::recv(fd, reply + got, sizeof reply - static_cast<size_t>(got), 0);
      if (r <= 0) break;
      got += r;
    }
    benchmark::DoNotOptimize(reply);
  }
  ::close(fd);
}
BENCHMARK(BM_RawSnapshotPingPong);

void BM_ClientSnapshotRequest(benchmark::State& state) {
  // This must come before vqconnect, because it passes on the port the responder is listening on.
  vqbench::writeclientconfig(responder().port());
  if (vqconnect("bench") != 0) {
    state.SkipWithError("vqconnect failed");
    return;
  }
  float value;
  int32_t status, time, error;
  for (auto _ : state) {
    int rc = netgetsnapshot(1, &value, &status, &time, &error);
    // Success is 1 here, whereas vqconnect and disconnectall report it with 0.
    if (rc != 1) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  // A failed request leaves the loop by break, not return, so the connection is closed in that
  // case too.
  if (disconnectall() != 0) state.SkipWithError("disconnect failed");
}
BENCHMARK(BM_ClientSnapshotRequest);

}  // namespace
