/* Opens vqlogin's Connections dialog in the terminal, then its Tag Search
 * dialog, and prints the tags chosen there. The servers are those of the
 * machine root's vqlogin.ini (VQ_SYSROOT); try Connect, Add..., Information...,
 * then Search and Pt. Attr. The dialogs run on the terminal front end
 * (VQ_DIALOGS=terminal unless the environment names another). */
#define _POSIX_C_SOURCE 200112L
#include <stdio.h>
#include <stdlib.h>

#include <vqlogin.h>

int main(void) {
  TagRecord tag;
  int32_t r;
  setenv("VQ_DIALOGS", "terminal", 0);
  /* vqapi32 is linked in, so the registration binds the loaded library. */
  r = vqlg_registerapp("vqapi32");
  if (r == 0 || r == 23) {
    fprintf(stderr, "connections: the API library cannot be registered (%d)\n", (int)r);
    return 1;
  }
  r = vqlg_connectdlg(NULL);
  if (r != 0) {
    fprintf(stderr, "connections: the Connections dialog gives %d\n", (int)r);
    vqlg_unregisterapp();
    return 1;
  }
  r = vqlg_tagsearchdlg(NULL);
  if (r != 0) fprintf(stderr, "connections: the Tag Search dialog gives %d\n", (int)r);
  for (r = vqlg_getselectedtag(&tag, 0); r == 0; r = vqlg_getselectedtag(&tag, 1))
    printf("selected %s %s %d\n", tag.server, tag.tag, (int)tag.pointNumber);
  vqlg_unregisterapp();
  return 0;
}
