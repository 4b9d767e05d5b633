/* The record of the times of a writer's puts, which countputs.py reads:
 * with VQ_TEST_TIMES set (a directory), <dir>/<pid>.times, unbuffered, one
 * line a put that returned 0: "<point> <value> <e|z|d> <time> <c|u>" (an
 * explicit time, the estimate of a time 0, an explicit time put directly;
 * made by a process that has reached its server, or one that has not). */
#ifndef VQ_TESTS_TIMESRECORD_H
#define VQ_TESTS_TIMESRECORD_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* The record, or NULL when VQ_TEST_TIMES is not set; a record that cannot
 * be made ends the writer with exit code 2. */
static FILE* opentimesrecord(const char* program) {
  const char* dir = getenv("VQ_TEST_TIMES");
  char path[4096];
  FILE* f;
  if (!dir || !*dir) return NULL;
  snprintf(path, sizeof path, "%s/%ld.times", dir, (long)getpid());
  f = fopen(path, "w");
  if (!f || setvbuf(f, NULL, _IONBF, 0) != 0) {
    fprintf(stderr, "%s: cannot write %s\n", program, path);
    exit(2);
  }
  return f;
}

/* One put's line; a line that cannot be written ends the writer with exit
 * code 2. */
static void recordtime(FILE* f, const char* program, int32_t point, int32_t value, char kind, int32_t t, char zone) {
  if (f && fprintf(f, "%d %d %c %d %c\n", point, value, kind, t, zone) < 0) {
    fprintf(stderr, "%s: the record of times failed\n", program);
    exit(2);
  }
}

#endif
