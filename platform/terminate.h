// The request to end a console program (SIGTERM on Linux, the console's
// close or break events on Windows), kept as a flag that the program's
// loop asks, since nothing of the program may run inside the signal itself.
#pragma once

namespace vqplat {

// Installs the handler that records the request. A write past the
// process's file-size limit then fails like one on a full disk instead of
// ending the program (Windows has no such signal).
void catchterminate();
// True once a request has arrived.
bool terminaterequested();

}  // namespace vqplat
