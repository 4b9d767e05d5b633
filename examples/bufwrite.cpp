// Makes buffered snapshot writes through vqapi32's exported functions only.
//
//   bufwrite <point> <count> [first] [points] [pause]
//
// Writes count snapshots to the point, the values first, first + 1, ... and
// status 0, one call each; with [points] (default 1) the same to each of the
// points point, point + 1, ..., taking them in turn for every value, and
// with [pause] waiting that many milliseconds after each value. With
// [APIBUFFER] BUFFERING=1 in vqclient.ini and vqrelay running, each call
// only stores the value in the shared buffers and vqrelay delivers it.
// Prints how many calls succeeded; exit code 0 when all did, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "api/functions/vqsn.h"
#include "api/functions/vqtm.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bufwrite <point> <count> [first] [points] [pause]\n");
    return 2;
  }
  const int32_t point = std::atoi(argv[1]);
  const int32_t count = std::atoi(argv[2]);
  const int32_t first = argc > 3 ? std::atoi(argv[3]) : 1;
  const int32_t points = argc > 4 ? std::atoi(argv[4]) : 1;
  const int32_t pause = argc > 5 ? std::atoi(argv[5]) : 0;
  int32_t ok = 0;
  int32_t lastfailure = 0;
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t p = 0; p < points; ++p) {
      const int32_t r = vqsn_putsnapshot(point + p, static_cast<float>(first + i), 0, vqtm_systime());
      if (r == 0)
        ++ok;
      else
        lastfailure = r;
    }
    if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  const int32_t total = count * (points > 0 ? points : 0);
  if (points == 1)
    std::printf("bufwrite: %d of %d writes to point %d stored", ok, total, point);
  else
    std::printf("bufwrite: %d of %d writes to points %d to %d stored", ok, total, point, point + points - 1);
  if (lastfailure != 0) std::printf(" (last failure %d)", lastfailure);
  std::printf("\n");
  return ok == total ? 0 : 1;
}
