// A service for the tests of the service host, made on the platform calls
// alone so that it can stay in start pending: it reports start pending
// until the file <root>/go exists, then running until a stop or shutdown
// control, then stopped (as failed, with exit code 1066 and the
// service-specific exit code 3, when the file <root>/fail exists). While
// running, the file <root>/quit makes its main return without a word.
// Started by the service host only.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/service.h"
#include "platform/sysroot.h"
#include "platform/file.h"

namespace {

std::atomic<bool> stopasked{false};
std::atomic<uint32_t> state{vqplat::service_startpending};

void report(uint32_t s, uint32_t checkpoint, uint32_t exitcode = 0, uint32_t ownexitcode = 0) {
  state = s;
  vqplat::servicestatus st;
  st.currentstate = s;
  st.win32exitcode = exitcode;
  st.serviceexitcode = ownexitcode;
  st.controlsaccepted = s == vqplat::service_startpending ? 0 : 7;
  st.checkpoint = checkpoint;
  (void)vqplat::setservicestatus(st);  // a report lost shows in the host's view of the state
}

void handler(uint32_t control) {
  if (control == vqplat::control_stop || control == vqplat::control_shutdown) {
    stopasked = true;
    report(vqplat::service_stoppending, 0);
  } else {
    report(state, 0);
  }
}

void servicemain(int, char** argv) {
  if (vqplat::registerservicectrlhandler(argv[0], handler) != 0) return;
  report(vqplat::service_startpending, 1);
  const std::string go = vqplat::sysroot() + "/go";
  while (!vqplat::pathexists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  report(vqplat::service_running, 0);
  const std::string quit = vqplat::sysroot() + "/quit";
  while (!stopasked) {
    if (vqplat::pathexists(quit)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (vqplat::pathexists(vqplat::sysroot() + "/fail"))
    report(vqplat::service_stopped, 0, VQ_ERROR_SERVICE_SPECIFIC_ERROR, 3);
  else
    report(vqplat::service_stopped, 0);
}

}  // namespace

int main() { return static_cast<int>(vqplat::startservicedispatcher("svchelper", servicemain)); }
