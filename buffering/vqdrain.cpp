#include "buffering/vqdrain.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "buffering/vqbufbase.h"
#include "buffering/vqbufcodes.h"
#include "classes/vqcodes.h"
#include "classes/vqtzinfo.h"
#include "platform/clock.h"

// Where the forms of delivery differ in what they log: an archive write, a
// snapshot call to a server of major version 2 or less, and an event call.
struct VQsendwords {
  // The event's value could not be read: the code's text follows.
  const char* valuefailed;
  const char* systemfailed;   // a system failure of the call: %d its result
  const char* systemcleared;  // a call that succeeds after a system failure
  const char* pointcleared;   // a point's failure is over: %d the point
  const char* pointfailed;    // a point's own failure (see pointfailure)
  const char* pointsystem;    // a point's system failure: %d its code, %d the point
  const char* family;         // the function whose texts name the codes
};

namespace {

constexpr int32_t vq2type = 14;
using namespace vqbufcode;

// An archive write has no system failure of a point's own, and its system
// failure has no "cleared" line; an event call reads no value.
constexpr VQsendwords archivewords{
    "APIBUFFER: Error retrieving arcvalue from VQsrcptevent ",
    "APIBUFFER: putvalue system error %d",
    nullptr,
    "APIBUFFER: putvalue error cleared for point number %d",
    "APIBUFFER: putvalue (point %d, t=%d, stat=%d) %s",
    nullptr,
    "vqar_putval",
};
constexpr VQsendwords snapshotwords{
    "APIBUFFER: Error retrieving value from VQsrcptevent ",
    "APIBUFFER: putsnapshots system error %d",
    "APIBUFFER: putsnapshots system error cleared.",
    "APIBUFFER: putsnapshots error cleared for point number %d",
    "APIBUFFER: putsnapshots (point %d, t=%d, stat=%d) %s",
    "APIBUFFER: putsnapshots system error %d for point number %d.  Explicitly disconnecting.",
    VQbufbase::bufferfamily,
};
constexpr VQsendwords eventwords{
    nullptr,
    "APIBUFFER: putevents system error %d",
    "APIBUFFER: putevent system error cleared.",
    "APIBUFFER: putevent error cleared for point number %d",
    "APIBUFFER: putevents (point %d, stat=%d, t=%.3f) %s",
    "APIBUFFER: putevent system error %d for point number %d.  Explicitly disconnecting.",
    VQbufbase::bufferfamily,
};

constexpr int16_t loggedflag = 1;
// An error entry the delivery call did not fill.
constexpr int32_t unfilled = std::numeric_limits<int32_t>::min();
// The longest line of the message log, and the longest text the throttle
// is given.
constexpr size_t linechars = 1024;
constexpr size_t throttlechars = 512;

// The outage times read the clock that the time classes read, so that the
// start of an outage and its end are judged by one clock.
int32_t nowseconds() { return static_cast<int32_t>(vqplat::clockseconds()); }

// A call that failed for a system reason may still have delivered its
// first chunks: their entries were filled with a result of their own.
bool somedelivered(int32_t r, const std::vector<int32_t>& errors) {
  return r > 0 && std::any_of(errors.begin(), errors.end(), [](int32_t e) { return e != unfilled && e <= 0; });
}

// The classic status of a typed value: the VQ2 status, else -(code + 65536
// x set) of its status word.
int32_t classicstatus(const VQvalue& value) {
  if (value.type() == vq2type) {
    float f = 0;
    int32_t state = 0;
    if (value.getvq2(f, state) == 0) return state;
  }
  const VQvaluestatus& s = value.status();
  return -static_cast<int32_t>(s.code() + 65536u * s.set());
}

// A point's own failure in its form's words: the point, the time and status
// sent (an event's time in seconds since 1970, with its classic status) and
// the code's text.
void pointfailure(char* text, size_t size, const VQsendwords& words, const VQsendgroup& group, size_t k, int32_t code) {
  if (group.what != VQsendgroup::kind::events) {
    std::snprintf(text, size, words.pointfailed, group.points[k], group.times[k], group.statuses[k],
                  VQbufbase::codetext(code, words.family).c_str());
    return;
  }
  const VQptevent& ev = group.events[k];
  double utc = 0;
  (void)ev.time.getutc(utc);  // reading a timestamp cannot fail
  std::snprintf(text, size, words.pointfailed, ev.point, classicstatus(ev.value), utc,
                VQbufbase::codetext(code, words.family).c_str());
}

}  // namespace

VQdrain::VQdrain(VQbufstore& store) : store_(store) {}

void VQdrain::log(const char* format, ...) {
  char text[linechars];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  store_.logline(text);
}

bool VQdrain::makepointerrors(int32_t buckets) {
  pterrors_.reset(new (std::nothrow) pterror(buckets));
  if (pterrors_ && pterrors_->valid()) return true;
  pterrors_.reset();
  return false;
}

// ---- connection --------------------------------------------------------------

VQstatus VQdrain::connect(reason why) {
  const int32_t now = nowseconds();
  if (why != reason::start && now - lastconnectionattempt_ < store_.buffersettings().retryrate) return noconnection;
  const VQdeliveryapi& api = deliveryapi();
  const int32_t r = api.connect ? api.connect("APIBUF") : noconnection;
  lastconnectionattempt_ = now;
  if (why == reason::start) {
    timeconnectionlost_ = 0;
    dstshift_ = 0;
  }
  if (r != 0) {
    if (why == reason::start) {
      connected_ = 0;
      store_.setconnected(0);
    }
    return r;
  }
  loginifconfigured();
  connected_ = 1;
  store_.setconnected(1);
  if (why == reason::pending && dstshift_ == 0) dstshift_ = dstchange(timeconnectionlost_);
  // The outage has ended: the next one is judged from its own start.
  timeconnectionlost_ = 0;
  return 0;
}

void VQdrain::dropconnection() {
  if (deliveryapi().disconnect) deliveryapi().disconnect();
}

void VQdrain::disconnect() {
  if (!connected_) return;
  dropconnection();
  connected_ = 0;
  store_.setconnected(0);
}

void VQdrain::markconnectionlost() {
  const int32_t now = nowseconds();
  connected_ = 0;
  store_.setconnected(0);
  lastconnectionattempt_ = now;
  if (timeconnectionlost_ == 0) timeconnectionlost_ = now;
}

void VQdrain::loginifconfigured() {
  VQbufinisettings& settings = store_.buffersettings();
  if (!settings.haslogin() || deliveryapi().login == nullptr) return;
  char user[80];
  char password[80];
  settings.getloginuser(user);
  settings.getloginpassword(password);
  int32_t level = 0;
  const int32_t r = deliveryapi().login(user, password, &level);
  std::fill(password, password + sizeof password, '\0');
  if (r != 0) return;  // a failed login keeps LOGIN for the next connection
  if (level < 2) store_.logline("Error: login to VQ server has no write permissions");
  settings.readlogin(nullptr);
}

void VQdrain::checkserver() {
  float value = 0;
  int32_t status = 0;
  int32_t time = 0;
  const int32_t r = deliveryapi().getsnapshot ? deliveryapi().getsnapshot(1, &value, &status, &time) : noconnection;
  if (r <= 0 && deliveryapi().getsnapshot) {
    const VQbufinisettings& settings = store_.buffersettings();
    if (settings.pauserate == 0) vqplat::clocksleep(settings.sendrate);
    return;
  }
  markconnectionlost();
}

void VQdrain::idle() {
  if (connected_)
    checkserver();
  else
    (void)connect(reason::idle);  // a failed connect is logged and tried again at the next idle step
  if (dstshift_ != 0) {
    dstshift_ = 0;
    timeconnectionlost_ = 0;
  }
}

// ---- message thinning -------------------------------------------------------

bool VQdrain::throttle(int32_t code, const char* text, bool on) {
  if (code == lastcode_) {
    if (!on) return false;
    ++counter_;
    if (counter_ <= 100) {
      store_.logline(text);
      return false;
    }
    const bool result = code == vqbufcode::nowriteaccess || code == vqbufcode::noaccess;
    if (counter_ % 1000 == 0)
      store_.logline(text);
    else if (counter_ == 101)
      store_.logline("APIBUFFER: Last message occured 100 times.  Every 1000th will be printed");
    return result;
  }
  if (counter_ > 101) store_.logline("Error throttling cleared");
  lastcode_ = code;
  if (!on) {
    counter_ = 0;
  } else {
    counter_ = 1;
    store_.logline(text);
  }
  return false;
}

// ---- daylight-saving correction ----------------------------------------------

int32_t VQdrain::dstchange(int32_t lost) {
  // No outage start recorded (the server was away since the start): the
  // daylight state of 1970 says nothing about the buffered times.
  if (lost == 0) return 0;
  VQtimestamp losttime(static_cast<double>(lost));
  VQcalendar local{};
  int32_t lostdst = 0;
  const VQstatus c = losttime.getlocal(local, &lostdst);
  if (vqcode::isfailure(c)) {
    log("APIBUFFER: Error %d determining if DST changed. Assumed no change.", int(c));
    return 0;
  }
  VQtimestamp now(true);
  if ((now.isdst() > 0) == (lostdst > 0)) return 0;
  // The loss time's local calendar read in the other daylight state.
  const int32_t back = vqcrtmktime(local, lostdst > 0 ? 0 : 1);
  if (back == -1) return 0;
  return static_cast<int32_t>(lost - static_cast<int64_t>(back));
}

int32_t VQdrain::dstadjust(const VQtimestamp& time, int32_t shift) {
  const int32_t t = time.getvqtime(nullptr, false);
  const bool dst = time.isdst() > 0;
  if ((shift > 0 && !dst) || (shift < 0 && dst)) return t - shift;
  return t;
}

// ---- the send cycle ----------------------------------------------------------

void VQdrain::publishinblock() {
  VQstorelock p(store_);
  if (p.ok()) store_.publishinblock(block_.undelivered());
}

VQstatus VQdrain::fillblock(int32_t want, int32_t& taken) {
  VQstorelock p(store_);
  if (!p.ok()) return p.status();
  taken = 0;
  while (taken < want) {
    // The slot's event exists before the record leaves the primary, so a
    // record taken out always has a place in the block.
    std::unique_ptr<VQsrcptevent> ev = block_.spare();
    if (!ev) {
      if (logged_.addblock.fails()) store_.logline("APIBUFFER: Unable to add event to send block.");
      store_.publishinblock(block_.undelivered());
      return nomemory;
    }
    if (logged_.addblock.clears()) store_.logline("APIBUFFER: Add event to block error cleared");
    const VQstatus r = store_.take(*ev);
    if (r == bufferempty) break;
    if (r != 0) {
      if (logged_.retrieve.fails()) store_.logline("APIBUFFER: Unable to retrieve events from primary buffer");
      store_.publishinblock(block_.undelivered());
      return r;
    }
    if (logged_.retrieve.clears()) store_.logline("APIBUFFER: Retrieve from primary buffer error cleared");
    (void)block_.add(std::move(ev), taken++);  // slot taken is free: the block was cleared and want is at most its size
    // Published at once: a record out of the primary is still pending.
    store_.publishinblock(block_.undelivered());
  }
  store_.publishinblock(block_.undelivered());
  return 0;
}

VQstatus VQdrain::sendcycle() {
  if (!connected_ && connect(reason::pending) != 0) return noconnection;

  int32_t n = 0;
  // A block that a buffer server before this one took and did not deliver
  // is still at the front of the primary, with its size in inblock: it is
  // taken whole first, so that a resend repeats the very request.
  int32_t carried = 0;
  if (!block_.sent() && block_.count() > 0) {
    n = block_.count();
  } else {
    VQbufwords w;
    if (const VQstatus r = store_.words(w)) return r;
    n = std::min(w.undelivered(), store_.buffersettings().maxtransferobjs);
    carried = std::min(w.inblock, w.undelivered());
  }

  while (n > 0) {
    if (block_.sent()) {
      int32_t taken = 0;
      const int32_t want = carried > 0 ? carried : VQsendblock::capacity;
      carried = 0;
      if (const VQstatus r = fillblock(std::min({n, want, VQsendblock::capacity}), taken)) return r;
      if (taken == 0) break;
    }
    const VQstatus r = sendblock();
    if (r == noconnection) {
      markconnectionlost();
      break;
    }
    if (r == senderror) {
      if (logged_.send.fails()) log("APIBUFFER: Problem sending event to server: %d", int(r));
      publishinblock();
      return noconnection;
    }
    if (logged_.send.clears()) store_.logline("APIBUFFER: Send event cleared.");
    n -= block_.count();
    block_.clear();
    store_.delivered(-1);
    compacted_ = false;
    publishinblock();
  }
  publishinblock();
  return 0;
}

std::vector<VQsrcptevent> VQdrain::pending() const {
  std::vector<VQsrcptevent> out;
  if (block_.sent()) return out;
  for (int32_t i = 0; i < block_.count(); ++i) {
    const VQsrcptevent* ev = block_.at(i);
    if (ev != nullptr && !block_.delivered(i)) out.push_back(*ev);
  }
  return out;
}

void VQdrain::saved(size_t n) {
  size_t marked = 0;
  for (int32_t i = 0; i < block_.count() && marked < n; ++i) {
    if (block_.at(i) == nullptr || block_.delivered(i)) continue;
    block_.markdelivered(i);
    ++marked;
  }
  dropdelivered();
  VQstorelock p(store_);
  if (p.ok()) store_.publishinblock(block_.undelivered());
}

void VQdrain::dropdelivered() {
  // Until the block is first compacted its slots are the records taken, in
  // order: the delivered ones at its front leave the primary. Those behind
  // an undelivered one leave it with the rest of the block.
  if (!compacted_) {
    int32_t front = 0;
    while (front < block_.count() && (block_.at(front) == nullptr || block_.delivered(front))) ++front;
    if (front > 0) store_.delivered(front);
    for (int32_t i = front; i < block_.count() && !compacted_; ++i) compacted_ = block_.delivered(i);
  }
  block_.dropdelivered();
  if (block_.sent()) {
    store_.delivered(-1);
    compacted_ = false;
  }
}

// ---- delivering a block ----------------------------------------------------

bool VQdrain::pointflagged(int32_t point, bool failed) {
  if (!pterrors_) return false;
  const int16_t previous = pterrors_->set(point, loggedflag, failed);
  return previous < 0 || (previous & loggedflag) != 0;
}

// The groups of the block in the order they are delivered: the archive
// writes one by one as the block holds them (with the events refused on
// their own among them), one snapshot call for servers of major version 2
// or less, then one event call per source, snapshots to newer servers
// (source 0) first and then the event types. An event that cannot be sent
// is logged and settled on its own.
std::vector<VQsendgroup> VQdrain::classify(int32_t major) {
  std::vector<VQsendgroup> order;
  VQsendgroup snapshots;
  snapshots.what = VQsendgroup::kind::snapshots;
  std::array<VQsendgroup, vqsource::count> bysource;
  for (int32_t g = 0; g < vqsource::count; ++g) bysource[g].type = g;

  for (int32_t slot = 0; slot < block_.count(); ++slot) {
    VQsrcptevent* ev = block_.at(slot);
    if (ev == nullptr || block_.delivered(slot)) continue;
    const int32_t s = ev->source;
    if ((s >= vqsource::firstevent && s <= vqsource::lastevent) || (s == vqsource::snapshot && major > 2)) {
      VQsendgroup& g = bysource[s];
      if (g.slots.empty()) g.reserve(block_.count() - slot, false);
      g.events.push_back(*ev);
      g.slots.push_back(slot);
      continue;
    }
    if (s != vqsource::snapshot && s != vqsource::archive) {
      log("APIBUFFER: Event source %d not supported.", s);
      block_.markdelivered(slot);
      continue;
    }
    float value = 0;
    int32_t status = 0;
    if (const VQstatus code = classicvalue(*ev, value, status)) {
      block_.markdelivered(slot);
      // Settled here; among the archive writes its code is the last result
      // where it stands.
      VQsendgroup r;
      r.what = VQsendgroup::kind::refused;
      r.result = code;
      order.push_back(std::move(r));
      continue;
    }
    if (status != 0) value = 0.0f;
    const int32_t t = dstshift_ != 0 ? dstadjust(ev->time, dstshift_) : ev->time.getvqtime(nullptr, false);
    const bool snapshot = s == vqsource::snapshot;
    VQsendgroup one;
    VQsendgroup& g = snapshot ? snapshots : one;
    if (snapshot && g.slots.empty()) g.reserve(block_.count() - slot, true);
    g.what = snapshot ? VQsendgroup::kind::snapshots : VQsendgroup::kind::archive;
    g.slots.push_back(slot);
    g.points.push_back(ev->point);
    g.values.push_back(value);
    g.statuses.push_back(status);
    g.times.push_back(t);
    if (!snapshot) order.push_back(std::move(one));
  }
  if (!snapshots.slots.empty()) order.push_back(std::move(snapshots));
  for (VQsendgroup& g : bysource)
    if (!g.slots.empty()) order.push_back(std::move(g));
  return order;
}

VQstatus VQdrain::classicvalue(const VQsrcptevent& event, float& value, int32_t& status) {
  if (event.value.type() != vq2type) {
    log("APIBUFFER: Event type %d not supported", int(event.value.type()));
    return notvq2;
  }
  const bool snapshot = event.source == vqsource::snapshot;
  VQlogonce& once = snapshot ? logged_.value : logged_.arcvalue;  // no "cleared" line
  const VQstatus c = event.value.getvq2(value, status);
  if (c == 0) {
    (void)once.clears();
    return 0;
  }
  if (once.fails())
    log("%s%s", (snapshot ? snapshotwords : archivewords).valuefailed, VQbufbase::codetext(c, "vqvalue").c_str());
  return novalue;
}

void VQdrain::deliver(VQsendgroup& group) {
  if (group.what == VQsendgroup::kind::events)
    deliverevents(group);
  else
    deliverclassic(group);
}

// Archive writes, and snapshots to servers of major version 2 or less.
void VQdrain::deliverclassic(VQsendgroup& group) {
  const VQdeliveryapi& api = deliveryapi();
  if (group.what == VQsendgroup::kind::archive) {
    group.reached = api.putvalue != nullptr;
    group.result = group.reached ? api.putvalue(group.points[0], group.values[0], group.statuses[0], group.times[0], 0)
                                 : noconnection;
    return;
  }
  const int32_t n = static_cast<int32_t>(group.points.size());
  group.errors.assign(group.points.size(), unfilled);
  group.reached = api.putsnapshots != nullptr;
  group.result = group.reached ? api.putsnapshots(group.points.data(), group.values.data(), group.statuses.data(),
                                                  group.times.data(), group.errors.data(), n)
                               : noconnection;
}

// Point events of one type, and snapshots to servers of major version 3 or
// more (type 0). With no event call bound the group is not reached and its
// events stay in the block.
void VQdrain::deliverevents(VQsendgroup& group) {
  const VQdeliveryapi& api = deliveryapi();
  const int32_t n = static_cast<int32_t>(group.events.size());
  group.errors.assign(group.events.size(), unfilled);
  group.reached = api.sendevents != nullptr;
  group.result = group.reached ? api.sendevents(n, group.type, group.events.data(), group.errors.data()) : noconnection;
}

VQstatus VQdrain::judge(VQsendgroup& group) {
  if (group.what == VQsendgroup::kind::archive) return judgearchive(group, archivewords);
  return judgeitems(group, group.what == VQsendgroup::kind::snapshots ? snapshotwords : eventwords);
}

VQstatus VQdrain::judgearchive(VQsendgroup& group, const VQsendwords& words) {
  const int32_t r = group.result;
  if (r > 0 || r == vqbufcode::apinomemory || !group.reached) {
    // The connection is gone: what the server has not taken stays.
    if (logged_.system.fails()) log(words.systemfailed, int(r));
    dropdelivered();
    dropconnection();
    return noconnection;
  }
  const int32_t point = group.points[0];
  if (r == 0) {
    if (pointflagged(point, false)) log(words.pointcleared, point);
  } else if (!pointflagged(point, true)) {
    char text[linechars];
    pointfailure(text, sizeof text, words, group, 0, r);
    store_.logline(text);
  }
  block_.markdelivered(group.slots[0]);
  return 0;
}

// A snapshot call or an event call: each item is delivered, a point's own
// failure (logged once per point, thinned), or a system failure for that
// point, which drops the items settled so far, disconnects and keeps the
// rest.
VQstatus VQdrain::judgeitems(VQsendgroup& group, const VQsendwords& words) {
  const int32_t r = group.result;
  // partial: a call that failed for a system reason after its first
  // chunks: only the items whose chunk failed are sent again.
  const bool partial = somedelivered(r, group.errors);
  const bool whole = (r > 0 && !partial) || r == vqbufcode::apinomemory || !group.reached;
  if (whole || partial) {
    if (logged_.system.fails()) log(words.systemfailed, int(r));
    if (whole) {
      dropdelivered();
      return noconnection;
    }
  } else if (logged_.system.clears()) {
    store_.logline(words.systemcleared);
  }
  bool toomany = false;
  const int32_t failedat = settleitems(group, words, toomany);
  if (failedat >= 0) {
    dropdelivered();
    if (partial) return noconnection;
    log(words.pointsystem, int(group.errors[failedat]), group.point(failedat));
    dropconnection();
    return noconnection;
  }
  if (toomany) {
    store_.logline("APIBUFFER: putevent system error for over 100 points.  Explicitly disconnecting.");
    dropdelivered();
    dropconnection();
    return noconnection;
  }
  return 0;
}

int32_t VQdrain::settleitems(VQsendgroup& group, const VQsendwords& words, bool& toomany) {
  const bool events = group.what == VQsendgroup::kind::events;
  const int32_t r = group.result;
  char text[throttlechars];
  const int32_t n = static_cast<int32_t>(group.slots.size());
  int32_t failedat = -1;
  toomany = false;
  for (int32_t k = 0; k < n; ++k) {
    // A call refused as a whole leaves the entries unfilled: each item then
    // failed with the call's code (an event call's 0 and -30000 mean that
    // every event was taken).
    int32_t e = group.errors[k];
    if (e == unfilled) e = events && (r == 0 || r == vqcode::warning) ? 0 : r;
    if (e > 0) {
      if (failedat < 0) failedat = k;
      continue;
    }
    block_.markdelivered(group.slots[k]);
    if (toomany) continue;
    const int32_t point = group.point(k);
    bool due = false;
    text[0] = '\0';
    if (e == 0) {
      // The text is logged only when the point was flagged: format it then.
      due = pointflagged(point, false);
      if (due) std::snprintf(text, sizeof text, words.pointcleared, point);
    } else {
      due = !pointflagged(point, true);
      pointfailure(text, sizeof text, words, group, k, e);
    }
    // Past the 100th repeat of -10401 or -10407 an event call gives up.
    const bool stop = throttle(e, text, due);
    if (events) toomany = stop;
  }
  return failedat;
}

VQstatus VQdrain::sendblock() {
  if (block_.sent()) return 0;
  const int32_t major = deliveryapi().serverversion ? deliveryapi().serverversion() : 0;
  VQstatus last = 0;
  for (VQsendgroup& group : classify(major)) {
    if (group.what != VQsendgroup::kind::refused) {
      deliver(group);
      if (judge(group) == noconnection) return noconnection;
    }
    last = group.result;
  }
  return last;
}
