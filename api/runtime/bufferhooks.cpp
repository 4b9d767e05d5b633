// Buffering answers of a process in which the write buffering is not built
// yet: nothing to read, never active, nothing to open. The buffer manager's
// client half replaces this file.
#include "api/runtime/bufferhooks.h"

void readvqclient() {}
bool bufferingactive() { return false; }
int openbuffers() { return 0; }
void setbufferingconfig(int) {}
void cachebufferheaders() {}
bool bufferserverconnected() { return false; }
