// A login through vqlogin with the password known (the cache serves it, no
// dialog) against a raw socket exchange of the login request's bytes with
// the same loopback responder.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bench/netresponder.h"
#include "include/vqlogin.h"
#include "login/loginapp.h"

namespace {

vqbench::Responder& loginresponder() {
  static vqbench::Responder r;
  return r;
}

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "secret";

void BM_RawLoginPingPong(benchmark::State& state) {
  const int fd = vqbench::rawconnect(loginresponder().port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  // The login request: code 22, the user and the password with their NULs.
  std::string request(4, '\0');
  request.append(kUser, sizeof kUser);
  request.append(kPassword, sizeof kPassword);
  const int16_t code = 22, len = static_cast<int16_t>(request.size() - 4);
  std::memcpy(&request[0], &code, 2);
  std::memcpy(&request[2], &len, 2);
  char reply[64];
  for (auto _ : state) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (!vqbench::readreply(fd, reply, 28)) {
      state.SkipWithError("reply lost");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  ::close(fd);
}
BENCHMARK(BM_RawLoginPingPong);

void BM_CachedLogin(benchmark::State& state) {
  vqbench::writeclientconfig(loginresponder().port());
  std::string api = VQAPI32_SO, server = "127.0.0.1", user = kUser, password = kPassword;
  const int32_t handle = vqlg_registerapp(&api[0]);
  if (handle == 0 || handle == 23) {
    state.SkipWithError("registration failed");
    return;
  }
  vqlogin::AppRegistration* reg = vqlogin::CurrentRegistration();
  vqlogin::ServerRecord* record = vqlogin::theApp().servers.Find(server);
  int32_t access = 0;
  // The first login connects and fills the cache.
  if (record == nullptr || vqlg_login(nullptr, &user[0], &server[0], &password[0], &access) != 0) {
    state.SkipWithError("first login failed");
    return;
  }
  for (auto _ : state) {
    // The process's own login is forgotten, so that the flow takes the
    // cached password and logs in again on the open connection. These few
    // field updates stay inside the timed loop: pausing the timer around
    // them costs two system calls per login, more than they do.
    vqlogin::LoginRef entry = reg->logins.FindByServer(server);
    reg->logins.Remove(server, user);
    --entry->refcount;
    --record->logincount;
    if (vqlg_login(nullptr, &user[0], &server[0], nullptr, &access) != 0) {
      state.SkipWithError("cached login failed");
      break;
    }
  }
  vqlg_unregisterapp();
}
BENCHMARK(BM_CachedLogin);

}  // namespace
