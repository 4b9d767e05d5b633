// The Tag Search dialog's search of 10,000 points, from the click on Search
// to the last row, against the wildcard iteration over the same points with
// the registered API library alone, and against that iteration with the
// descriptor read of each point (the requests the search cannot do without:
// every row shows the descriptor). All three run against the same loopback
// responder, on the same connection.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/netresponder.h"
#include "include/vqlogin.h"
#include "login/dialogs/dialogs.h"
#include "login/loginapp.h"
#include "login/registration.h"
#include "platform/dialog.h"

namespace {

constexpr int32_t kPoints = 10000;
constexpr int kSearch = 116;
constexpr int kTagLen = 256;

// The tag of a point: TAG00001 to TAG10000.
std::string tagof(int32_t point) {
  char t[16];
  std::snprintf(t, sizeof t, "TAG%05d", static_cast<int>(point));
  return t;
}

// A wildcard search (code 18, the 176-byte record of a server of long tags)
// over kPoints points, every one matching: mode 0 starts at the first point,
// mode 1 gives the next one, point 0 after the last. Each connection has
// its own thread, so its position is the thread's.
bool wildcardreply(int fd, int16_t code, const char* buf, int16_t len) {
  if (code != 18 || len < 176) return false;
  thread_local int32_t next = 1;
  int32_t mode;
  std::memcpy(&mode, buf + 4 + 80, 4);
  if (mode == 0) next = 1;
  const int32_t point = next <= kPoints ? next : 0;
  if (point != 0) ++next;
  std::string r(buf + 4, 176);
  const int32_t more = point != 0 && point < kPoints ? 1 : 0, found = kPoints;
  std::memset(&r[88], 0, 80);
  if (point != 0) {
    const std::string tag = tagof(point);
    std::memcpy(&r[88], tag.data(), tag.size());
  }
  std::memcpy(&r[84], &more, 4);
  std::memcpy(&r[168], &point, 4);
  std::memcpy(&r[172], &found, 4);
  const std::string m = vqbench::Responder::frame(0, r);
  return ::send(fd, m.data(), m.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m.size());
}

// The front end of the measured search: the dialog gets one click on
// Search and then the end of its input (it is cancelled); a pump finds no
// input and nothing is shown, so that the measured time is the dialog's.
class ClickSearch : public vqplat::frontend {
 public:
  bool open(vqplat::dialog&) override {
    clicked_ = false;
    return true;
  }
  bool next(vqplat::dialog&, vqplat::inputevent& ev, bool wait) override {
    if (!wait || clicked_) return false;
    clicked_ = true;
    ev.kind = vqplat::inputevent::click;
    ev.id = kSearch;
    return true;
  }
  void refresh(vqplat::dialog&) override {}
  void closed(vqplat::dialog&, int) override {}
  int messagebox(vqplat::dialog*, const std::string&, const std::string&, unsigned) override {
    return vqplat::answer_ok;
  }
  void help(const std::string&, unsigned, uint32_t) override {}

 private:
  bool clicked_ = false;
};

vqbench::Responder& responder() {
  static vqbench::Responder r;
  return r;
}

// The process registered with the API library and logged in to the
// responder for one run of a benchmark, unregistered after it (as the login
// benchmark does, so that either may run first).
class Session {
 public:
  Session() {
    vqbench::Responder& r = responder();
    if (!r.hook) r.hook = wildcardreply;
    vqbench::writeclientconfig(r.port());
    vqlogin::installdialogs();
    std::string api = VQAPI32_SO, server = "127.0.0.1", user = "bench", password = "secret";
    const int32_t handle = vqlg_registerapp(&api[0]);
    if (handle == 0 || handle == 23) return;
    int32_t access = 0;
    if (vqlg_login(nullptr, &user[0], &server[0], &password[0], &access) == 0) reg_ = vqlogin::CurrentRegistration();
  }
  ~Session() { vqlg_unregisterapp(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Null when the registration or the login failed.
  vqlogin::AppRegistration* registration() const { return reg_; }

 private:
  vqlogin::AppRegistration* reg_ = nullptr;
};

// The criteria of the search: every tag, no filter.
void setcriteria(vqlogin::TagSearchState& s) {
  s.lastserver = "127.0.0.1";
  s.tagmask = "*";
  s.descriptor.clear();
  s.pointsource = "*";
  s.value = "*";
}

void BM_TagSearch10000(benchmark::State& state) {
  Session session;
  vqlogin::AppRegistration* reg = session.registration();
  if (reg == nullptr) {
    state.SkipWithError("registration or login failed");
    return;
  }
  ClickSearch fe;
  vqplat::setfrontend(&fe);
  void* console = reinterpret_cast<void*>(vqplat::consolewindow());
  for (auto _ : state) {
    // The rows of the last search would be added to the list at opening.
    state.PauseTiming();
    reg->tagsearch.rows.clear();
    setcriteria(reg->tagsearch);
    state.ResumeTiming();
    if (vqlg_tagsearchdlg(console) != 0) {
      state.SkipWithError("the dialog did not run");
      break;
    }
    if (reg->tagsearch.rows.size() != static_cast<size_t>(kPoints)) {
      state.SkipWithError("the search did not find every point");
      break;
    }
  }
  vqplat::setfrontend(nullptr);
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_TagSearch10000);

// The same iteration as the search's (the first match, then the next ones
// until a reply names no point) through the registered API library; with
// descriptors, each point's descriptor is read as the search reads it.
template <bool descriptors>
void wildcarditeration(benchmark::State& state) {
  Session session;
  vqlogin::AppRegistration* reg = session.registration();
  if (reg == nullptr) {
    state.SkipWithError("registration or login failed");
    return;
  }
  vqlogin::ApiLibrary& api = reg->api;
  char tag[kTagLen], desc[kTagLen];
  for (auto _ : state) {
    int32_t more = 0, point = 0, found = 0, n = 0;
    int32_t r = api.wildcardsearch("*", 0, &more, tag, kTagLen, &point, &found);
    while (point != 0 && (r == 0 || r == -411)) {
      if (descriptors && api.descriptor(point, desc, kTagLen) != 0) break;
      ++n;
      r = api.wildcardsearch("*", 1, &more, tag, kTagLen, &point, &found);
    }
    if (n != kPoints) {
      state.SkipWithError("the iteration did not reach every point");
      break;
    }
    benchmark::DoNotOptimize(tag);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_VqptWildcard10000(benchmark::State& state) { wildcarditeration<false>(state); }
BENCHMARK(BM_VqptWildcard10000);

void BM_VqptWildcardDescriptor10000(benchmark::State& state) { wildcarditeration<true>(state); }
BENCHMARK(BM_VqptWildcardDescriptor10000);

}  // namespace
