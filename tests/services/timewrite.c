/* A buffered writer that puts snapshots with given times and with time 0,
 * one at a time and many at a time, in steps the test names, and records
 * the time each put was made with:
 *
 *   timewrite <point> <first value> <steps>
 *
 * Each put goes to the point with the next value (first, first + 1, ...).
 * The steps, one character each, in order:
 *   e   vqsn_putsnapshot with the time now (vqtm_systime)
 *   z   vqsn_putsnapshot with time 0: its time is the server-time estimate
 *       at the put, read with vqtm_fastservertime right after it
 *   m   vqsn_putsnapshots of two values, the first with the time now, the
 *       second with time 0: its time is what the call wrote into the array
 *   d   buffering switched off for the rest of the process, then as e: the
 *       put goes to the server itself
 *   a   vqar_putvalue (an archive value) with the time now; not recorded
 *   s   no put: the value is skipped (another process puts it)
 *   u   the following puts are made by a process that has never reached
 *       its server (so carry no zone correction); c: one that has (the
 *       start)
 *   |   prints "waiting" and waits for SIGUSR1 (or SIGTERM)
 * With VQ_TEST_TIMES set, every put that returned 0 leaves a line in the
 * record of times (timesrecord.h): e an explicit time, z the estimate of a
 * time 0, d an explicit time put directly.
 * Exit code 0 when every put returned 0 (and a time-0 item of m came back
 * with a time), 1 otherwise.
 */
#define _POSIX_C_SOURCE 199309L
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vqapi32.h>

#include "timesrecord.h"

static volatile sig_atomic_t woken = 0;

static void onsignal(int sig) {
  (void)sig;
  woken = 1;
}

static FILE* times = NULL;
static int failed = 0;

static void record(int32_t point, int32_t value, char kind, int32_t t, char zone) {
  recordtime(times, "timewrite", point, value, kind, t, zone);
}

static void check(int32_t r, const char* what) {
  if (r != 0) {
    printf("timewrite: %s returned %d\n", what, r);
    failed = 1;
  }
}

int main(int argc, char** argv) {
  const char* step;
  int32_t point, value;
  char zone = 'c';
  sigset_t usr1, old;
  if (argc < 4) {
    fprintf(stderr, "usage: timewrite <point> <first value> <steps>\n");
    return 2;
  }
  point = atoi(argv[1]);
  value = atoi(argv[2]);
  times = opentimesrecord("timewrite");
  /* The wake-up stays blocked outside the wait, so none is missed. */
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigaddset(&usr1, SIGTERM);
  sigprocmask(SIG_BLOCK, &usr1, &old);
  signal(SIGUSR1, onsignal);
  signal(SIGTERM, onsignal);
  for (step = argv[3]; *step; ++step) {
    switch (*step) {
      case 's': ++value; break;
      case 'u':
      case 'c': zone = *step; break;
      case 'e':
      case 'd': {
        const int32_t t = vqtm_systime();
        int32_t r;
        if (*step == 'd') vqut_setbuffering(0);
        r = vqsn_putsnapshot(point, (float)value, 0, t);
        check(r, "vqsn_putsnapshot");
        if (r == 0) record(point, value, *step, t, zone);
        ++value;
        break;
      }
      case 'a': {
        check(vqar_putvalue(point, (float)value, 0, vqtm_systime(), 1), "vqar_putvalue");
        ++value;
        break;
      }
      case 'z': {
        const int32_t r = vqsn_putsnapshot(point, (float)value, 0, 0);
        check(r, "vqsn_putsnapshot");
        if (r == 0) record(point, value, 'z', vqtm_fastservertime(), zone);
        ++value;
        break;
      }
      case 'm': {
        const int32_t points[2] = {point, point}, statuses[2] = {0, 0};
        const float values[2] = {(float)value, (float)(value + 1)};
        int32_t t[2], errors[2] = {-1, -1};
        int32_t r;
        t[0] = vqtm_systime();
        t[1] = 0;
        r = vqsn_putsnapshots(points, values, statuses, t, errors, 2);
        check(r, "vqsn_putsnapshots");
        if (r == 0 && t[1] == 0) {
          printf("timewrite: vqsn_putsnapshots left a time of 0 in the array\n");
          failed = 1;
        }
        if (r == 0) {
          record(point, value, 'e', t[0], zone);
          record(point, value + 1, 'z', t[1], zone);
        }
        value += 2;
        break;
      }
      case '|':
        printf("waiting\n");
        fflush(stdout);
        while (!woken) sigsuspend(&old);
        woken = 0;
        break;
      default: fprintf(stderr, "timewrite: unknown step %c\n", *step); return 2;
    }
  }
  if (times) fclose(times);
  printf("timewrite: last value %d%s\n", value - 1, failed ? ", a put failed" : "");
  return failed;
}
