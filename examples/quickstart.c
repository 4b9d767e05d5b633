/* A first client of vqapi32: connect, read a snapshot, write one, make
 * buffered writes, and print the text of an error.
 *
 *   quickstart [tag [server [count]]]
 *
 * tag: the point to read and write (default SINUSOID); server: a server of
 * vqlogin.ini's [VQNodeIdentifiers] (default: the default server,
 * [DEFAULTS] VQSERVER); count: the number of writes after the first one
 * (default 100).
 *
 * Without a server argument no connect call is needed: the first call that
 * talks to a server connects to the default server by itself. With
 * [APIBUFFER] BUFFERING=1 in vqclient.ini and vqrelay running when this
 * program makes its first connection, its snapshot writes are buffered:
 * each call stores the value in the shared buffers and returns, and vqrelay
 * delivers it. Without vqrelay they go to the server directly.
 *
 * Exit code 0 when everything succeeded, 1 otherwise.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vqapi32.h>

/* Prints what the call returned: vqut_strerror gives "[code] text", the
 * text chosen for the family of the function named. */
static void report(const char* call, int32_t code) {
  char text[256];
  uint32_t length = sizeof text;
  if (vqut_strerror(code, text, &length, call) == 0 || length > 0)
    printf("%s: %s\n", call, text);
  else
    printf("%s: error %d\n", call, (int)code);
}

int main(int argc, char** argv) {
  char tag[81];
  char when[32];
  int32_t point, status, time, r, i, count;
  int32_t failed = 0, made = 0;
  float value;

  strncpy(tag, argc > 1 ? argv[1] : "SINUSOID", sizeof tag - 1);
  tag[sizeof tag - 1] = '\0';
  count = argc > 3 ? atoi(argv[3]) : 100;

  /* Another server than the default one: make it the current server (this
   * connects it). */
  if (argc > 2) {
    r = vqut_setservernode(argv[2]);
    if (r != 0) {
      report("vqut_setservernode", r);
      return 1;
    }
  }

  /* The point of a tag (the first call to the server connects it). */
  r = vqpt_findpoint(tag, &point);
  if (r != 0) {
    report("vqpt_findpoint", r);
    return 1;
  }

  /* Its snapshot: value, status (0: a good value) and time. */
  r = vqsn_getsnapshot(point, &value, &status, &time);
  if (r != 0) {
    report("vqsn_getsnapshot", r);
    return 1;
  }
  vqtm_formtime(time, when, sizeof when);
  printf("%s (point %d): value %g, status %d, time %s\n", tag, (int)point, value, (int)status, when);

  /* One write: a new snapshot, stamped now. */
  r = vqsn_putsnapshot(point, value + 1.0f, 0, vqtm_systime());
  if (r == 0) {
    ++made;
  } else {
    report("vqsn_putsnapshot", r);
    failed = 1;
  }

  /* More writes: with vqrelay running these only store the value in the
   * shared buffers, so that a server that cannot be reached loses nothing. */
  for (i = 1; i <= count && !failed; ++i) {
    r = vqsn_putsnapshot(point, (float)i, 0, vqtm_systime());
    if (r == 0) {
      ++made;
    } else {
      report("vqsn_putsnapshot", r);
      failed = 1;
    }
  }
  printf("wrote %d snapshots to %s\n", (int)made, tag);

  /* An error and its text: a tag the server does not know. */
  strcpy(tag, "NO.SUCH.TAG");
  r = vqpt_findpoint(tag, &point);
  report("vqpt_findpoint", r);

  vqut_disconnect();
  return failed;
}
