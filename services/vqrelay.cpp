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
#include <string>

#include "api/functions/vqar.h"
#include "api/functions/vqsn.h"
#include "api/functions/vqut.h"
#include "buffering/vqsendblock.h"
#include "platform/eventlog.h"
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
  // The id is the service framework's one for error events.
  vqplat::reportevent("vqrelay", vqplat::EVENTLOG_ERROR, 0xC0020004u, line.c_str() + 9);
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
  if (bufferserverstatus() == 0) return 0;
  reportstartfailure(bufferserverstatus());
  return 1;
}
