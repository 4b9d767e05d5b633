// The putting side of the drain benchmark, in a process of its own: which
// server a process talks to and whether its puts are buffered are settled at
// its first connection, for its lifetime, so the benchmark process, whose
// other benchmarks connect elsewhere, cannot do the puts itself.
//
//   vqdrainput buffered|direct <count> [events]
//
// Connects (with buffering on or off) and writes 'R' to standard output
// when ready, 'F' when not (buffered: the buffers are not open or the buffer
// server reports no connection). Then, for every byte read from standard
// input, makes one vqsn_putsnapshots of count snapshots of point 1 (with
// "events": one vqut_sendevents of count Float32 snapshot events of point 1)
// and writes '0' when it succeeded, 'F' otherwise. Ends at the end of its
// input.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/functions/vqsn.h"
#include "api/functions/vqut.h"
#include "api/runtime/bufferhooks.h"
#include "classes/vqevent.h"

namespace {

bool answer(char c) { return ::write(1, &c, 1) == 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool buffered = std::strcmp(argv[1], "buffered") == 0;
  const int32_t count = std::atoi(argv[2]);
  if (count <= 0) return 2;
  vqut_setbuffering(buffered ? 1 : 0);
  const bool ready = vqut_connect("bench") == 0 && (!buffered || (bufferingactive() && bufferserverconnected()));
  if (!answer(ready ? 'R' : 'F') || !ready) return 1;

  const size_t n = static_cast<size_t>(count);
  std::vector<int32_t> points(n, 1), statuses(n, 0), times(n), errors(n);
  std::vector<float> values(n, 1.0f);
  for (int32_t i = 0; i < count; ++i) times[size_t(i)] = 900000000 + i;
  const bool events = argc > 3 && std::strcmp(argv[3], "events") == 0;
  std::vector<VQptevent> list(events ? n : 0);
  for (int32_t i = 0; events && i < count; ++i) {
    VQtimestamp t;
    (void)t.setutc(1.6e9 + i);  // a time of 2020 is in range
    list[size_t(i)] = VQptevent(VQvalue(1.0f, vqgoodstatus), t, 1);
  }
  char c;
  while (::read(0, &c, 1) == 1) {
    const int32_t r =
        events ? vqut_sendevents(count, 2, list.data(), errors.data())
               : vqsn_putsnapshots(points.data(), values.data(), statuses.data(), times.data(), errors.data(), count);
    if (!answer(r == 0 ? '0' : 'F')) break;
  }
  vqut_disconnect();
  return 0;
}
