// The round trip of an interrogate control to a running service (vqlogsrv,
// started by the service host) against a plain Unix-socket ping-pong of the
// same shape: connect, a 4-byte request, a 32-byte reply, close.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/service.h"
#include "platform/sysroot.h"

namespace {

void BM_UnixSocketPingPong(benchmark::State& state) {
  // A socket file left by an earlier run would make bind fail, so the path is unlinked first.
  const std::string path = vqplat::sysroot() + "/pingpong";
  ::mkdir(vqplat::sysroot().c_str(), 0755);
  ::unlink(path.c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy stops one byte short of the zeroed array, which keeps the path terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
    state.SkipWithError("listen failed");
    return;
  }
  std::atomic<bool> done{false};
  // The thread blocks in accept and looks at done only between connections, so setting the flag is
  // not enough to end it.
  std::thread server([&] {
    char in[4], out[32] = {};
    while (!done) {
      const int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      if (::read(c, in, sizeof in) == 4) (void)!::send(c, out, sizeof out, MSG_NOSIGNAL);
      ::close(c);
    }
  });
  char in[32];
  for (auto _ : state) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // Leave by break, not return: the thread must still be joined, as destroying a joinable
      // std::thread terminates the process.
      state.SkipWithError("connect failed");
      ::close(fd);
      break;
    }
    const char req[4] = {4, 0, 0, 0};
    (void)!::send(fd, req, sizeof req, MSG_NOSIGNAL);
    size_t got = 0;
    while (got < sizeof in) {
      const ssize_t r = ::read(fd, in + got, sizeof in - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    ::close(fd);
    benchmark::DoNotOptimize(in);
  }
  // The flag is set before the extra connection. That connection wakes accept, its close ends the
  // read without a request, and the loop then sees done. The listener stays open until the join,
  // since the thread still uses it.
  done = true;
  const int wake = ::socket(AF_UNIX, SOCK_STREAM, 0);
  (void)::connect(wake, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(wake);
  server.join();
  ::close(listener);
  ::unlink(path.c_str());
}
BENCHMARK(BM_UnixSocketPingPong);

void BM_ServiceInterrogate(benchmark::State& state) {
  // A create that fails with last error 1073 is let through, and the start is tried all the same.
  if (vqplat::openservicemanager() != 0 ||
      (vqplat::createservice("vqlogsrv", "vqlogsrv", 3, VQLOGSRV_PATH, {}) != 0 &&
       vqplat::servicelasterror() != 1073) ||
      vqplat::startservice("vqlogsrv") != 0) {
    state.SkipWithError("the service did not start");
    return;
  }
  vqplat::servicestatus s;
  // Polls for the running state up to 500 times, 10 ms apart (about 5 s), to keep the start-up out
  // of the timing.
  for (int i = 0; i < 500; ++i) {
    if (vqplat::controlservice("vqlogsrv", vqplat::control_interrogate, s) == 0 &&
        s.currentstate == vqplat::service_running)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto _ : state) {
    if (vqplat::controlservice("vqlogsrv", vqplat::control_interrogate, s) != 0) {
      state.SkipWithError("interrogate failed");
      break;
    }
    benchmark::DoNotOptimize(s);
  }
  // The process id is read before the stop, while the service is still up, because the wait below
  // needs it.
  const int32_t pid = vqplat::serviceprocessid("vqlogsrv");
  if (vqplat::controlservice("vqlogsrv", vqplat::control_stop, s) != 0) state.SkipWithError("stop failed");
  // Signal 0 sends nothing and only tests whether the process exists. The wait ends when it is
  // gone or after about 5 s, and is skipped for a pid of 0 or less, which kill would take as a
  // process group. Only then is the service deleted.
  for (int i = 0; i < 500 && pid > 0 && ::kill(pid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (vqplat::deleteservice("vqlogsrv") != 0) state.SkipWithError("delete failed");
}
BENCHMARK(BM_ServiceInterrogate);

}  // namespace
