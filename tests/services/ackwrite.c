/* A buffered writer that leaves a record of what it was told, so that a
 * test can kill it at any instant and still know which of its puts were
 * acknowledged:
 *
 *   ackwrite <point> <count> [first] [points] [pause]
 *
 * The same writes as examples/bufwrite (the values first, first + 1, ... to
 * each of the points point .. point + points - 1 in turn, pause ms after each
 * value). With VQ_TEST_ACKDIR set, every put that returned leaves one byte in
 * <dir>/<point>+<points>.ack before the next put starts: '1' for a put that
 * returned 0, '0' for one that was refused. The file is unbuffered, so that
 * a process killed inside a put leaves exactly the answers it was given;
 * the put it died in has no byte.
 * With VQ_TEST_TIMES set, every put that returned 0 leaves a line in the
 * record of times (timesrecord.h): the point, the value, "e", the time it
 * was given, and "u" when VQ_TEST_UNREACHED is 1
 * (the writer never reaches its server: its times carry no zone
 * correction), else "c".
 * SIGTERM ends the writes after the put in progress, and the writer exits
 * as it would when done (its exit handlers run): a test picks the instant.
 * Prints how many calls succeeded; exit code 0 when all did, 1 otherwise.
 */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vqapi32.h>

#include "timesrecord.h"

static volatile sig_atomic_t stopasked = 0;

static void onterm(int sig) {
  (void)sig;
  stopasked = 1;
}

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
  const char* dir = getenv("VQ_TEST_ACKDIR");
  const char* unreached = getenv("VQ_TEST_UNREACHED");
  const char zone = unreached && strcmp(unreached, "1") == 0 ? 'u' : 'c';
  FILE* acks = NULL;
  FILE* times = NULL;
  if (argc < 3) {
    fprintf(stderr, "usage: ackwrite <point> <count> [first] [points] [pause]\n");
    return 2;
  }
  point = atoi(argv[1]);
  count = atoi(argv[2]);
  first = argc > 3 ? atoi(argv[3]) : 1;
  points = argc > 4 ? atoi(argv[4]) : 1;
  pause = argc > 5 ? atoi(argv[5]) : 0;
  if (dir && *dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%d+%d.ack", dir, point, points);
    acks = fopen(path, "wb");
    if (!acks || setvbuf(acks, NULL, _IONBF, 0) != 0) {
      fprintf(stderr, "ackwrite: cannot write %s\n", path);
      return 2;
    }
  }
  times = opentimesrecord("ackwrite");
  signal(SIGTERM, onterm);
  for (i = 0; i < count && !stopasked; ++i) {
    for (p = 0; p < points && !stopasked; ++p) {
      const int32_t t = vqtm_systime();
      const int32_t r = vqsn_putsnapshot(point + p, (float)(first + i), 0, t);
      if (r == 0)
        ++ok;
      else
        lastfailure = r;
      if (r == 0) recordtime(times, "ackwrite", point + p, first + i, 'e', t, zone);
      if (acks && fputc(r == 0 ? '1' : '0', acks) == EOF) {
        fprintf(stderr, "ackwrite: the record of answers failed\n");
        return 2;
      }
    }
    if (pause > 0) pausems(pause);
  }
  if (acks) fclose(acks);
  if (times) fclose(times);
  total = count * (points > 0 ? points : 0);
  if (points == 1)
    printf("ackwrite: %d of %d writes to point %d stored", ok, total, point);
  else
    printf("ackwrite: %d of %d writes to points %d to %d stored", ok, total, point, point + points - 1);
  if (lastfailure != 0) printf(" (last failure %d)", lastfailure);
  printf("\n");
  return ok == total ? 0 : 1;
}
