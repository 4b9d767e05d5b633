// The typed snapshot read of 1,000 points from a new server (major 3)
// against the classic read of the same points, and against raw socket
// exchanges of the same bytes with the same loopback responder: the type-25
// request and the pages of its reply (a code-24 request for each page after
// the first).
//
// They run in a process of their own (bench/runner.h): the process's first
// connection must be to this major-3 responder.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/functions/vqsn.h"
#include "api/functions/vqsnx.h"
#include "api/functions/vqut.h"
#include "bench/runner.h"
#include "bench/netresponder.h"

namespace {

constexpr int32_t points = 1000;

vqbench::Responder& responder() {
  // Never deleted, so no destructor of the responder runs at process exit while it may still be in
  // use.
  static vqbench::Responder* r = new vqbench::Responder(3);
  return *r;
}

bool clientconnect(benchmark::State& state) {
  vqbench::writeclientconfig(responder().port());
  if (vqut_connect("bench") != 0) {
    state.SkipWithError("vqut_connect failed");
    return false;
  }
  return true;
}

std::vector<int32_t> pointlist() {
  std::vector<int32_t> p(points);
  for (int32_t i = 0; i < points; ++i) p[size_t(i)] = i + 1;
  return p;
}

void BM_VqsnGetSnapshotsx1000(benchmark::State& state) {
  if (!clientconnect(state)) return;
  const std::vector<int32_t> list = pointlist();
  double d;
  int32_t i, status, error, count;
  int16_t flags;
  VQtimestruct ts;
  for (auto _ : state) {
    // The call gets the address of count, so it is set again for each round.
    count = points;
    int n = 0;
    // The last argument is 0 for the first call of a round and 1 for those that follow. Each
    // return of 0 hands over one point in the same few variables, and n counts these returns:
    // after 1,000 of them the next call must return 100, which ends the loop with n at 1000.
    int r = vqsn_getsnapshotsx(list.data(), &count, &d, &i, nullptr, nullptr, &status, &flags, &ts, &error, 0);
    for (; r == 0; ++n)
      r = vqsn_getsnapshotsx(list.data(), &count, &d, &i, nullptr, nullptr, &status, &flags, &ts, &error, 1);
    if (r != 100 || n != points) {
      state.SkipWithError("vqsn_getsnapshotsx failed");
      break;
    }
    benchmark::DoNotOptimize(d);
  }
  vqut_disconnect();
}

void BM_VqsnGetSnapshots1000(benchmark::State& state) {
  if (!clientconnect(state)) return;
  const std::vector<int32_t> list = pointlist();
  std::vector<float> values(points);
  std::vector<int32_t> statuses(points), times(points), errors(points);
  for (auto _ : state) {
    // Unlike the typed read, one call fills the arrays for the whole list, so each needs room for
    // 1,000 entries.
    if (vqsn_getsnapshots(list.data(), values.data(), statuses.data(), times.data(), errors.data(), points) != 0) {
      state.SkipWithError("vqsn_getsnapshots failed");
      break;
    }
    benchmark::DoNotOptimize(values.data());
  }
  vqut_disconnect();
}

int rawconnect() { return vqbench::rawconnect(responder().port()); }

// The header is the code and the payload's length, 2 bytes each. The length leaves out the header
// itself and must fit in an int16_t.
std::string message(int16_t code, const std::string& payload) {
  std::string m(4, '\0');
  const int16_t len = static_cast<int16_t>(payload.size());
  std::memcpy(&m[0], &code, 2);
  std::memcpy(&m[2], &len, 2);
  return m + payload;
}

// Copies the integer as it lies in memory, so the bytes are little-endian only on a little-endian
// machine.
std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

void BM_RawGetSnapshotsx1000(benchmark::State& state) {
  int fd = rawconnect();
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  std::string data;
  for (int32_t p : pointlist()) {
    // The point numbers go high byte first, unlike the fields made by le32: point 1000 becomes 00
    // 00 03 E8. The shifts are done on an unsigned value.
    const uint32_t v = uint32_t(p);
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    data.append(b, 4);
  }
  const std::string request = vqbench::xrequest(25, points, data);
  // Division rounded up, so that a partly filled last page counts too: with pages of 300 points,
  // 1299 / 300 would give 4.
  const int32_t pages = (points + vqbench::Responder::xpagesize - 1) / vqbench::Responder::xpagesize;
  std::vector<std::string> pagerequests;
  // Starts at 1 because page 0 comes as the reply to the type-25 request itself.
  for (int32_t k = 1; k < pages; ++k) pagerequests.push_back(message(24, le32(25) + le32(0) + le32(k)));
  std::string reply;
  for (auto _ : state) {
    // A short send counts as a failure. Once ok is false the && chain sends and reads nothing
    // more, and each reply is read before the next request goes out.
    bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
              vqbench::readxreply(fd, reply);
    for (const std::string& m : pagerequests)
      ok = ok && ::send(fd, m.data(), m.size(), MSG_NOSIGNAL) == ssize_t(m.size()) && vqbench::readxreply(fd, reply);
    if (!ok) {
      state.SkipWithError("reply lost");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  ::close(fd);
}

// The initializer does the registering before main runs, in place of the BENCHMARK macro. The
// constant itself only gives that call a place at namespace scope.
const bool registered = vqbench::ownprocess("snapshotsx", {{"BM_VqsnGetSnapshotsx1000", BM_VqsnGetSnapshotsx1000},
                                                           {"BM_VqsnGetSnapshots1000", BM_VqsnGetSnapshots1000},
                                                           {"BM_RawGetSnapshotsx1000", BM_RawGetSnapshotsx1000}});

}  // namespace
