// vqlogsrv, the service that keeps the shared message log vqpc.log in size:
// it runs the log check at once and then every 600 seconds, as the service
// of its own name (started by the service host) or in the foreground of a
// console. From a console it takes the service actions of its command line
// and otherwise its own options (-e, -v, -wait, -?); without arguments it
// runs the checks in the foreground until SIGTERM or SIGINT, which stop it
// as a service stop does ("Message server exiting.").
//
// Exit codes: 0; 1 when a service action failed or an error text could not
// be looked up.
#include <cstdio>

#include "platform/service.h"
#include "services/vqlogcheck.h"
#include "services/vqservice.h"
#include "services/vqsvcstatus.h"

namespace {

uint32_t logworker(void*) { logcheckloop(); }

}  // namespace

int main(int argc, char** argv) {
  if (vqplat::startupshowwindow() == 0) {
    const VQstring name = servicenameof(argv[0]);
    // Kept until the process ends: its service main may still be finishing
    // on its own thread when the dispatcher returns.
    VQservice* service = new VQservice(name.c_str());
    service->openeventlog(name.c_str());
    service->runcallback = logworker;
    service->stopcallback = logcheckstop;
    service->startdispatcher();
    return 0;
  }
  if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/') && argv[1][1] == '?') std::printf("Service ");
  VQsvcstatus service(true);
  const int32_t r = service.servicecommand(argc, argv);
  const int code = hostedexitcode(r);
  if (code >= 0) return code;
  if (r == 11) {
    logcheckusage();
    return 0;
  }
  if (r != 0) {
    std::printf("Unknown status (%d) returned by service configuration\n", static_cast<int>(r));
    return 1;
  }
  if (argc < 2) {
    logcheckforeground();
    return 0;
  }
  const int options = logcheckoptions(argc, argv);
  return options < 0 ? 0 : options;
}
