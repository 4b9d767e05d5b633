// The snapshot functions against the minimal loopback responder, each
// measured against a raw socket exchange of the same bytes with the same
// responder.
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
#include "api/functions/vqut.h"
#include "bench/netresponder.h"

namespace {

constexpr int32_t putcount = 1000;
constexpr int32_t putchunk = 255;  // records per message to a 32-bit server

vqbench::Responder& responder() {
  // Built on the first call and then shared, so the raw and the client benchmarks talk to the same
  // responder.
  static vqbench::Responder r;
  return r;
}

int rawconnect() { return vqbench::rawconnect(responder().port()); }

using vqbench::readreply;

// The code-5 messages of one 1000-value put: 255, 255, 255 and 235 records of
// 16 bytes after the count.
std::vector<std::string> putmessages() {
  std::vector<std::string> out;
  for (int32_t i = 0; i < putcount; i += putchunk) {
    int32_t n = std::min(putchunk, putcount - i);
    // A 4-byte header, the 4-byte count and the records; for 255 records that is 4088 bytes. The
    // length field leaves out the header and holds 4084, which fits its 16 bits.
    std::string m(4 + 4 + 16 * size_t(n), '\0');
    int16_t code = 5, len = static_cast<int16_t>(4 + 16 * n);
    std::memcpy(&m[0], &code, 2);
    std::memcpy(&m[2], &len, 2);
    std::memcpy(&m[4], &n, 4);
    for (int32_t k = 0; k < n; ++k) {
      // Adding i makes the times run on from one message to the next: the second starts at
      // 900000255. They match the times BM_VqsnPutSnapshots1000 sends.
      int32_t point = 1, status = 0, time = 900000000 + i + k;
      // Within a record the point is at offset 0, the value at 4, the status at 8 and the time at
      // 12. The value's last two bytes keep the zeros the string was made with.
      char* r = &m[8 + 16 * size_t(k)];
      std::memcpy(r, &point, 4);
      r[4] = static_cast<char>(0x80);  // VAX 1.0
      r[5] = 0x40;
      std::memcpy(r + 8, &status, 4);
      std::memcpy(r + 12, &time, 4);
    }
    out.push_back(m);
  }
  return out;
}

void BM_RawPutSnapshots1000(benchmark::State& state) {
  int fd = rawconnect();
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::vector<std::string> messages = putmessages();
  char reply[4096];
  for (auto _ : state) {
    for (const std::string& m : messages) {
      int32_t n;
      // The count is read back from the message because the reply's size depends on it: 4 + 4 *
      // 255 = 1024 bytes for a full message, 944 for the last with its 235 records. Both fit in
      // reply.
      std::memcpy(&n, m.data() + 4, 4);
      ::send(fd, m.data(), m.size(), MSG_NOSIGNAL);
      if (!readreply(fd, reply, 4 + 4 * size_t(n))) {
        state.SkipWithError("reply lost");
        break;
      }
    }
    benchmark::DoNotOptimize(reply);
  }
  ::close(fd);
}
BENCHMARK(BM_RawPutSnapshots1000);

bool clientconnect(benchmark::State& state) {
  // The configuration carries the responder's port, which vqut_connect is not given, so it has to
  // be written first.
  vqbench::writeclientconfig(responder().port());
  if (vqut_connect("bench") != 0) {
    state.SkipWithError("vqut_connect failed");
    return false;
  }
  return true;
}

void BM_VqsnGetSnapshot(benchmark::State& state) {
  if (!clientconnect(state)) return;
  float value;
  int32_t status, time;
  for (auto _ : state) {
    if (vqsn_getsnapshot(1, &value, &status, &time) != 0) {
      state.SkipWithError("vqsn_getsnapshot failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  vqut_disconnect();
}
BENCHMARK(BM_VqsnGetSnapshot);

void BM_VqsnPutSnapshots1000(benchmark::State& state) {
  if (!clientconnect(state)) return;
  // Point 1, status 0 and value 1.0 throughout, as in the records of putmessages(), so that both
  // benchmarks put the same data.
  std::vector<int32_t> points(putcount, 1), statuses(putcount, 0), times(putcount), errors(putcount);
  std::vector<float> values(putcount, 1.0f);
  for (int32_t i = 0; i < putcount; ++i) times[size_t(i)] = 900000000 + i;
  for (auto _ : state) {
    if (vqsn_putsnapshots(points.data(), values.data(), statuses.data(), times.data(), errors.data(), putcount) != 0) {
      state.SkipWithError("vqsn_putsnapshots failed");
      break;
    }
    benchmark::DoNotOptimize(errors.data());
  }
  vqut_disconnect();
}
BENCHMARK(BM_VqsnPutSnapshots1000);

}  // namespace
