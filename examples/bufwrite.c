/* Makes buffered snapshot writes through vqapi32's public interface only.
 *
 *   bufwrite <point> <count> [first] [points] [pause]
 *
 * Writes count snapshots to the point, the values first, first + 1, ... and
 * status 0, one call each; with [points] (default 1) the same to each of the
 * points point, point + 1, ..., taking them in turn for every value, and
 * with [pause] waiting that many milliseconds after each value. With
 * [APIBUFFER] BUFFERING=1 in vqclient.ini and vqrelay running, each call
 * only stores the value in the shared buffers and vqrelay delivers it.
 * Prints how many calls succeeded; exit code 0 when all did, 1 otherwise.
 */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <vqapi32.h>

static void pausems(int32_t ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
  int32_t point, count, first, points, pause, total, i, p;
  int32_t ok = 0;
  int32_t lastfailure = 0;
  if (argc < 3) {
    fprintf(stderr, "usage: bufwrite <point> <count> [first] [points] [pause]\n");
    return 2;
  }
  point = atoi(argv[1]);
  count = atoi(argv[2]);
  first = argc > 3 ? atoi(argv[3]) : 1;
  points = argc > 4 ? atoi(argv[4]) : 1;
  pause = argc > 5 ? atoi(argv[5]) : 0;
  for (i = 0; i < count; ++i) {
    for (p = 0; p < points; ++p) {
      const int32_t r = vqsn_putsnapshot(point + p, (float)(first + i), 0, vqtm_systime());
      if (r == 0)
        ++ok;
      else
        lastfailure = r;
    }
    if (pause > 0) pausems(pause);
  }
  total = count * (points > 0 ? points : 0);
  if (points == 1)
    printf("bufwrite: %d of %d writes to point %d stored", ok, total, point);
  else
    printf("bufwrite: %d of %d writes to points %d to %d stored", ok, total, point, point + points - 1);
  if (lastfailure != 0) printf(" (last failure %d)", lastfailure);
  printf("\n");
  return ok == total ? 0 : 1;
}
