// The point attribute functions against the minimal loopback responder: an
// attribute read from the point-record cache against one that needs its
// round trip, and a tag look-up against a raw socket exchange of the same
// bytes with the same responder.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "api/functions/vqpt.h"
#include "api/functions/vqut.h"
#include "bench/netresponder.h"

namespace {

vqbench::Responder& responder() {
  static vqbench::Responder r;
  return r;
}

bool connected(benchmark::State& state) {
  vqbench::writeclientconfig(responder().port());
  if (vqut_connect("bench") != 0) {
    state.SkipWithError("vqut_connect failed");
    return false;
  }
  return true;
}

// The same point every time: after the first read, the cache serves it.
void BM_VqptDescriptorCached(benchmark::State& state) {
  if (!connected(state)) return;
  char text[32];
  for (auto _ : state) {
    if (vqpt_descriptor(1, text, sizeof text) != 0) {
      state.SkipWithError("vqpt_descriptor failed");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  vqut_disconnect();
}
BENCHMARK(BM_VqptDescriptorCached);

// Two points in turn: the one-entry cache never holds the point asked, so
// every read is a request and its reply.
void BM_VqptDescriptorRoundTrip(benchmark::State& state) {
  if (!connected(state)) return;
  char text[32];
  int32_t pt = 1;
  for (auto _ : state) {
    if (vqpt_descriptor(pt, text, sizeof text) != 0) {
      state.SkipWithError("vqpt_descriptor failed");
      break;
    }
    pt = 3 - pt;
    benchmark::DoNotOptimize(text);
  }
  vqut_disconnect();
}
BENCHMARK(BM_VqptDescriptorRoundTrip);

// The look-up of a tag; its long tag comes from the record cache after the
// first call, so each call is one code-7 exchange.
void BM_VqptFindPoint(benchmark::State& state) {
  if (!connected(state)) return;
  char tag[81];
  int32_t pt = 0;
  for (auto _ : state) {
    std::memcpy(tag, "tank1", 6);
    if (vqpt_findpoint(tag, &pt) != 0 || pt != 1) {
      state.SkipWithError("vqpt_findpoint failed");
      break;
    }
    benchmark::DoNotOptimize(tag);
  }
  vqut_disconnect();
}
BENCHMARK(BM_VqptFindPoint);

// The same code-7 request (the tag padded with blanks to 80 characters) and
// its 8-byte reply over a raw socket.
void BM_RawFindPoint(benchmark::State& state) {
  const int fd = vqbench::rawconnect(responder().port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  std::string request(4 + 80, ' ');
  const int16_t code = 7, len = 80;
  std::memcpy(&request[0], &code, 2);
  std::memcpy(&request[2], &len, 2);
  std::memcpy(&request[4], "tank1", 5);
  char reply[8];
  for (auto _ : state) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (!vqbench::readreply(fd, reply, sizeof reply)) {
      state.SkipWithError("reply lost");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  ::close(fd);
}
BENCHMARK(BM_RawFindPoint);

}  // namespace
