// vqut_sendevents of 1,000 Float32 snapshot events to a new server (major 3)
// against a raw socket exchange of the same bytes with the same loopback
// responder: the type-24 request with every event's stream form, over its
// code-28 continuations, and the reply of one status per event.
//
// Both run in a process of their own (bench/runner.h): the process's first
// connection must be to this major-3 responder.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/functions/vqut.h"
#include "bench/runner.h"
#include "bench/netresponder.h"
#include "classes/vqevent.h"

namespace {

constexpr int32_t events = 1000;
constexpr int32_t snapshotevents = 2;  // the event type of vqut_sendevents
constexpr int32_t requesttype = 24;    // its extended request's type

vqbench::Responder& responder() {
  static vqbench::Responder* r = new vqbench::Responder(3);
  return *r;
}

// Point 1's Float32 events, a second apart.
std::vector<VQptevent> eventlist() {
  std::vector<VQptevent> list(events);
  for (int32_t i = 0; i < events; ++i) {
    VQtimestamp t;
    (void)t.setutc(1.6e9 + i);  // a time of 2020 is in range
    list[size_t(i)] = VQptevent(VQvalue(1.0f + float(i), vqgoodstatus), t, 1);
  }
  return list;
}

void BM_VqutSendEvents1000(benchmark::State& state) {
  vqbench::writeclientconfig(responder().port());
  if (vqut_connect("bench") != 0) {
    state.SkipWithError("vqut_connect failed");
    return;
  }
  const std::vector<VQptevent> list = eventlist();
  std::vector<int32_t> statuses(events);
  for (auto _ : state) {
    if (vqut_sendevents(events, snapshotevents, list.data(), statuses.data()) != 0) {
      state.SkipWithError("vqut_sendevents failed");
      break;
    }
    benchmark::DoNotOptimize(statuses.data());
  }
  state.SetItemsProcessed(state.iterations() * events);
  vqut_disconnect();
}

void BM_RawSendEvents1000(benchmark::State& state) {
  int fd = vqbench::rawconnect(responder().port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  std::string data;
  for (const VQptevent& e : eventlist()) {
    std::string form(e.streamsize(), '\0');
    e.passivateinto(&form[0], form.size());
    data += form;
  }
  const std::string request = vqbench::xrequest(requesttype, events, data);
  std::string reply;
  for (auto _ : state) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
        !vqbench::readxreply(fd, reply)) {
      state.SkipWithError("reply lost");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations() * events);
  ::close(fd);
}

const bool registered = vqbench::ownprocess(
    "sendevents", {{"BM_VqutSendEvents1000", BM_VqutSendEvents1000}, {"BM_RawSendEvents1000", BM_RawSendEvents1000}});

}  // namespace
