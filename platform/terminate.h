// The request to end a console program (SIGTERM on Linux, the console's
// close or break events on Windows), kept as a flag that the program's
// loop asks, since nothing of the program may run inside the signal itself.
#pragma once

namespace vqplat {

// Installs the handler that records the request.
void catchterminate();
// True once a request has arrived.
bool terminaterequested();

}  // namespace vqplat
