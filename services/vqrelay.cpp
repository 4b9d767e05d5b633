// vqrelay, the buffer server program. Started by the service host it runs
// as the service of its own name: the buffer server works on the service's
// worker thread, and a stop (or SIGTERM, a shutdown) saves what is
// undelivered exactly as on the console. From a console it takes the
// service actions of its command line (-install, -start, -stop ...) and
// otherwise its own options, and then runs the buffer server in the
// foreground until the shutdown word of the primary buffer is set
// (vqrelayctl -k, a fatal buffer error) or the program is asked to end
// (SIGTERM, SIGINT).
//
// Exit codes: 0; 1 when a service action failed, or when the console start
// could not start the server (its settings, its shared objects or its
// buffer file).
#include <cstdio>
#include <cstring>

#include "api/functions/vqar.h"
#include "api/functions/vqsn.h"
#include "api/functions/vqut.h"
#include "api/runtime/vqutconn.h"
#include "buffering/vqsendblock.h"
#include "platform/service.h"
#include "platform/terminate.h"
#include "services/vqbufferserver.h"
#include "services/vqservice.h"
#include "services/vqsvcstatus.h"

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

// The service's worker runs the buffer server; the framework's argument is
// not used.
uint32_t relayworker(void*) {
  bufferserverthread();
  return 0;
}

int runasservice(const char* argv0) {
  binddelivery();
  const VQstring name = servicenameof(argv0);
  // Kept until the process ends.
  VQservice* service = new VQservice(name.c_str());
  service->openeventlog(name.c_str());
  service->runcallback = relayworker;
  service->stopcallback = stopbufferserver;
  service->startdispatcher();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool profile = argc > 1 && std::strcmp(argv[1], "-profile") == 0;
  if (!profile && vqplat::startupshowwindow() == 0) return runasservice(argv[0]);

  VQsvcstatus service(true);
  const int32_t r = service.servicecommand(argc, argv);
  const int code = hostedexitcode(r);
  if (code >= 0) return code;
  if (r == 11) {
    bufferserverusage();
    return 0;
  }
  if (r != 0) {
    std::printf("Unknown status returned by service configuration\n");
    return 1;
  }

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
