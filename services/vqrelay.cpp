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
// On the console each record written to vqpc.log is also written to the
// standard error, after its time stamp.
//
// Exit codes: 0; 1 when a service action failed, or when the console start
// could not start the server (its settings, its shared objects or its
// buffer file); 3 when the server stopped after a fatal buffer error (the
// buffer file or a record that cannot be read or written). As a service,
// that stop is reported as failed: an error event, and stopped with exit
// code 1066 and the service-specific exit code 3.
#include <cstdio>
#include <cstring>
#include <string>

#include "buffering/vqsendblock.h"
#include "include/vqapi32.h"
#include "platform/eventlog.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/terminate.h"
#include "services/vqbufferserver.h"
#include "services/vqservice.h"
#include "services/vqsvcstatus.h"

namespace {

// The exit code of a stop after a fatal buffer error, also the service's
// own exit code then.
constexpr int fatalexitcode = 3;

int32_t majorversion() { return vqut_fastserverversion(nullptr, nullptr, 0); }

// The buffer server delivers through vqapi32's exported functions, one for
// each entry of VQdeliveryapi in its order.
void binddelivery() {
  setdeliveryapi({vqut_connect, vqut_disconnect, vqut_login, vqsn_getsnapshot, vqsn_putsnapshots, vqar_putvalue,
                  vqut_sendevents, majorversion});
}

// A start that failed says why on the standard error, in one line, and in
// the Application event log where that can be written: the message log may
// be just what could not be made.
void reportstartfailure(VQstatus code) {
  std::string why = VQbufbase::firstfailure();
  if (why.empty()) why = "buffer server initialisation failed";
  std::string line = "vqrelay: cannot start (" + std::to_string(code) + "): ";
  for (unsigned char c : why) {
    if (c < 0x20 || c >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      line += hex;
    } else {
      line += static_cast<char>(c);
    }
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  // The id is the service framework's one for error events. The line is on
  // standard error already when the event log cannot take it.
  const intptr_t source = vqplat::registereventsource("vqrelay");
  (void)vqplat::reportevent(source, vqplat::event_error, 0xC0020004u, line.c_str() + 9);
  vqplat::deregistereventsource(source);
}

VQsvcevent& relayended() {
  static VQsvcevent ended;
  return ended;
}

// The service's worker runs the buffer server; the framework's argument is
// not used. A server that stopped after a fatal buffer error stops the
// service as failed: nothing would deliver what applications buffer.
uint32_t relayworker(void*) {
  bufferserverthread();
  relayended().set();
  if (const VQstatus fatal = getbufferserver().fatalerror()) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Buffer server fatal error %d: the service stops; nothing buffered is delivered until it is "
                  "started again.",
                  int(fatal));
    VQservice::instance()->stopfailed(fatalexitcode, text);
  }
  return 0;
}

// The service's stop: the framework ends the worker once this returns, so
// a shutdown that outlasts the stop's time limit (its save into APIBUF.DAT
// still running) is waited for: the process never ends in the middle of it.
void relaystop() {
  const bool shuttingdown = getbufferserver().initialised();
  stopbufferserver();
  if (shuttingdown) relayended().wait(-1);
}

int runasservice(const char* argv0) {
  binddelivery();
  const VQstring name = servicenameof(argv0);
  // Kept until the process ends.
  VQservice* service = new VQservice(name.c_str());
  service->openeventlog(name.c_str());
  service->runcallback = relayworker;
  service->stopcallback = relaystop;
  service->startdispatcher();
  return 0;
}

}  // namespace

// The path of the buffer server program below the shared data directory
// ([VQPC] VQPCShare of VQPC.INI) or else the installation ([VQPC] VQHome):
// 1 with "<directory>\bin\vqrelay" in buffer, 0 when neither is set or the
// path does not fit. Kept for the programs that start vqrelay by path.
int serverbinarypath(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  char dir[256];
  vqplat::getprivateprofilestring("VQPC", "VQPCShare", "NONE", dir, sizeof dir, "VQPC.INI");
  if (std::strcmp(dir, "NONE") == 0) {
    vqplat::getprivateprofilestring("VQPC", "VQHome", "NONE", dir, sizeof dir, "VQPC.INI");
    if (std::strcmp(dir, "NONE") == 0) return 0;
  }
  const int n = std::snprintf(buffer, size, "%s\\bin\\vqrelay", dir);
  return n >= 0 && static_cast<uint32_t>(n) < size ? 1 : 0;
}

// A blank-separated list as a list of names ended by an empty name: every
// blank becomes a NUL, and a second NUL ends the list (the list's buffer
// must hold one byte more than its text).
void spacestonuls(char* list) {
  if (list == nullptr) return;
  char* p = list;
  for (; *p != '\0'; ++p) {
    if (*p == ' ') *p = '\0';
  }
  p[1] = '\0';
}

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
      case '?': bufferserverusage(); return 0;
      case 'P':
      case 'p':
        if (std::strcmp(arg + 1, "profile") == 0) std::printf(" Begin profiling\n");
        continue;
      case 'V':
      case 'v':
        std::printf("Version: %s\n", "1.1.6");
        std::printf("Program: vqrelay\n\n");
        return 0;
      default: std::printf("Unrecognized command line option %s\n", arg); return 0;
    }
  }
  vqplat::catchterminate();
  // On the console every line the program logs is shown as it happens; the
  // start failure's own line stays the last one.
  vqlg_echotostderr(1);
  binddelivery();
  bufferserverthread();
  if (bufferserverstatus() != 0) {
    reportstartfailure(bufferserverstatus());
    return 1;
  }
  // The fatal error's line is on standard error already.
  return getbufferserver().fatalerror() != 0 ? fatalexitcode : 0;
}
