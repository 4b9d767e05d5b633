// vqrelay, the buffer server program: from a console it takes its own
// options and otherwise runs the buffer server in the foreground until the
// shutdown word of the primary buffer is set (vqrelayctl -k, a fatal buffer
// error) or the program is asked to end (SIGTERM), saving what is
// undelivered on the way out.
//
// Exit codes: 0, or 1 when the server could not start (its settings, its
// shared objects or its buffer file).
#include <cstdio>
#include <cstring>

#include "api/functions/vqar.h"
#include "api/functions/vqsn.h"
#include "api/functions/vqut.h"
#include "buffering/vqsendblock.h"
#include "platform/terminate.h"
#include "services/vqbufferserver.h"

namespace {

int32_t majorversion() { return vqut_fastserverversion(nullptr, nullptr, 0); }

// The buffer server delivers through vqapi32's exported functions.
void binddelivery() {
  VQdeliveryapi api;
  api.connect = vqut_connect;
  api.disconnect = vqut_disconnect;
  api.login = vqut_login;
  api.getsnapshot = vqsn_getsnapshot;
  api.putsnapshots = vqsn_putsnapshots;
  api.putvalue = vqar_putvalue;
  api.serverversion = majorversion;
  setdeliveryapi(api);
}

}  // namespace

int main(int argc, char** argv) {
  // The service actions of the service framework are not part of this
  // console build: every start is a console start, and the program's own
  // options follow.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') continue;
    switch (arg[1]) {
      case '?':
        bufferserverusage();
        return 0;
      case 'P':
      case 'p':
        if (std::strcmp(arg + 1, "profile") == 0) std::printf(" Begin profiling\n");
        continue;
      case 'V':
      case 'v':
        std::printf("Version: %s\n", "1.1.6");
        std::printf("Program: vqrelay\n\n");
        return 0;
      default:
        std::printf("Unrecognized command line option %s\n", arg);
        return 0;
    }
  }
  vqplat::catchterminate();
  binddelivery();
  bufferserverthread();
  return bufferserverstatus() == 0 ? 0 : 1;
}
