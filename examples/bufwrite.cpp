// Makes buffered snapshot writes through vqapi32's exported functions only.
//
//   bufwrite <point> <count> [first]
//
// Writes count snapshots to the point, the values first, first + 1, ... and
// status 0, one call each; with [APIBUFFER] BUFFERING=1 in vqclient.ini and
// vqrelay running, each call only stores the value in the shared buffers and
// vqrelay delivers it. Prints how many calls succeeded; exit code 0 when all
// did, 1 otherwise.
#include <cstdio>
#include <cstdlib>

#include "api/functions/vqsn.h"
#include "api/functions/vqtm.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bufwrite <point> <count> [first]\n");
    return 2;
  }
  const int32_t point = std::atoi(argv[1]);
  const int32_t count = std::atoi(argv[2]);
  const int32_t first = argc > 3 ? std::atoi(argv[3]) : 1;
  int32_t ok = 0;
  int32_t lastfailure = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = vqsn_putsnapshot(point, static_cast<float>(first + i), 0, vqtm_systime());
    if (r == 0)
      ++ok;
    else
      lastfailure = r;
  }
  std::printf("bufwrite: %d of %d writes to point %d stored", ok, count, point);
  if (lastfailure != 0) std::printf(" (last failure %d)", lastfailure);
  std::printf("\n");
  return ok == count ? 0 : 1;
}
