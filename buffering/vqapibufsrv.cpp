// The buffer server's half of VQapibuffer: creating the shared objects, its
// own connection, the send cycle over the send block, the point-error
// table, message thinning, the daylight-saving correction after an outage,
// and the refill of the primary from the buffer file and the secondary.
#include "buffering/vqsendblock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "api/functions/vqut.h"
#include "buffering/vqapibuffer.h"
#include "buffering/vqbufcodes.h"
#include "buffering/vqfilestream.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

constexpr int32_t vq2type = 14;
using namespace vqbufcode;

constexpr int32_t apinomemory = -998;
constexpr int16_t loggedflag = 1;
// An error entry the delivery call did not fill.
constexpr int32_t unfilled = std::numeric_limits<int32_t>::min();


// Which failures have been logged, so that each is logged once and its
// clearing once.
struct loggedstate {
  bool retrieve = false;    // getevent from the primary
  bool addblock = false;    // VQsendblock::add
  bool send = false;        // a delivery reported -167
  bool value = false;       // value of a snapshot event
  bool arcvalue = false;    // value of an archive event
  bool system = false;      // putsnapshots / putevents system error
  int32_t lastcode = 0;     // throttle
  int32_t counter = 0;
};
loggedstate logged;

// The outage times read the clock that the time classes read, so that the
// start of an outage and its end are judged by one clock.
int32_t nowseconds() { return static_cast<int32_t>(vqplat::clockseconds()); }

// A call that failed for a system reason may still have delivered its
// first chunks: their entries were filled with a result of their own.
bool somedelivered(int32_t r, const std::vector<int32_t>& errors) {
  return r > 0 && std::any_of(errors.begin(), errors.end(), [](int32_t e) { return e != unfilled && e <= 0; });
}

std::string errortext(int32_t code, const char* function) {
  char text[256];
  uint32_t len = sizeof text;
  text[0] = 0;
  vqut_strerror(code, text, &len, function);
  return text;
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

}  // namespace

// ---- creating, connection --------------------------------------------------

VQstatus VQapibuffer::create() {
  filebuffer.setmaxfilesize(settings.maxfilesize);
  const char* failure = nullptr;
  if (primary.create(settings.buf1size, settings.buf1name, settings.buf1mutexname) != 0) {
    failure = "APIBUFFER: Unable to create primary shared memory buffer.";
  } else if (secondary.create(settings.buf2size, settings.buf2name, settings.buf2mutexname) != 0) {
    failure = "APIBUFFER: Unable to create second shared memory buffer.";
  } else {
    // The segment's initexisting opens or creates the file of this name.
    filebuffer.setname("APIBUF.DAT");
    if (filebuffer.create(VQFILEBUFHEADER, settings.filebufname, settings.filemutexname) != 0)
      failure = "APIBUFFER: Unable to create shared file memory object.";
  }
  if (failure == nullptr) return 0;
  log("%s", failure);
  disconnect();
  // Segments created so far are released, so that no application buffers
  // into segments that nobody drains.
  primary.closesegment();
  secondary.closesegment();
  filebuffer.closesegment();
  return cannotcreate;
}

void VQapibuffer::close() {
  primary.release();
  secondary.release();
  filebuffer.release();
}

void VQapibuffer::disconnect() {
  if (!connected) return;
  if (deliveryapi().disconnect) deliveryapi().disconnect();
  connected = 0;
  setconnected(0);
}

void VQapibuffer::markconnectionlost() {
  const int32_t now = nowseconds();
  connected = 0;
  setconnected(0);
  lastconnectionattempt = now;
  if (timeconnectionlost == 0) timeconnectionlost = now;
}

void VQapibuffer::loginifconfigured() {
  if (!settings.haslogin() || deliveryapi().login == nullptr) return;
  char user[80];
  char password[80];
  settings.getloginuser(user);
  settings.getloginpassword(password);
  int32_t level = 0;
  const int32_t r = deliveryapi().login(user, password, &level);
  std::fill(password, password + sizeof password, '\0');
  if (r != 0) return;  // a failed login keeps LOGIN for the next connection
  if (level < 2) log("Error: login to VQ server has no write permissions");
  settings.readlogin(nullptr);
}

void VQapibuffer::checkserver() {
  float value = 0;
  int32_t status = 0;
  int32_t time = 0;
  const int32_t r = deliveryapi().getsnapshot ? deliveryapi().getsnapshot(1, &value, &status, &time) : noconnection;
  if (r <= 0 && deliveryapi().getsnapshot) {
    if (settings.pauserate == 0) vqplat::clocksleep(settings.sendrate);
    return;
  }
  markconnectionlost();
}

// ---- message thinning -------------------------------------------------------

bool VQapibuffer::throttle(int32_t code, const char* text, bool on) {
  if (code == logged.lastcode) {
    if (!on) return false;
    ++logged.counter;
    if (logged.counter <= 100) {
      log("%s", text);
      return false;
    }
    const bool result = code == -10401 || code == -10407;
    if (logged.counter % 1000 == 0)
      log("%s", text);
    else if (logged.counter == 101)
      log("APIBUFFER: Last message occured 100 times.  Every 1000th will be printed");
    return result;
  }
  if (logged.counter > 101) log("Error throttling cleared");
  logged.lastcode = code;
  if (!on) {
    logged.counter = 0;
  } else {
    logged.counter = 1;
    log("%s", text);
  }
  return false;
}

// ---- daylight-saving correction ----------------------------------------------

int32_t VQapibuffer::dstchange(int32_t lost) {
  VQtimestamp losttime(static_cast<double>(lost));
  VQcalendar local{};
  int32_t lostdst = 0;
  const VQstatus c = losttime.getlocal(local, &lostdst);
  if (c != 0 && c > -30000) {
    log("APIBUFFER: Error %d determining if DST changed. Assumed no change.", int(c));
    return 0;
  }
  VQtimestamp now(true);
  if ((now.isdst() > 0) == (lostdst > 0)) return 0;
  std::tm t{};
  t.tm_year = local.year - 1900;
  t.tm_mon = local.month - 1;
  t.tm_mday = local.day;
  t.tm_hour = local.hour;
  t.tm_min = local.minute;
  t.tm_sec = static_cast<int>(local.second);
  t.tm_isdst = lostdst > 0 ? 0 : 1;
  const std::time_t back = std::mktime(&t);
  if (back == static_cast<std::time_t>(-1)) return 0;
  return static_cast<int32_t>(lost - static_cast<int64_t>(back));
}

int32_t VQapibuffer::dstadjust(const VQtimestamp& time, int32_t shift) {
  const int32_t t = time.getvqtime(nullptr, false);
  const bool dst = time.isdst() > 0;
  if ((shift > 0 && !dst) || (shift < 0 && dst)) return t - shift;
  return t;
}

// ---- delivery ---------------------------------------------------------------

namespace {

// What happened to one delivered item.
enum class itemresult { done, systemfailure };

}  // namespace

bool VQapibuffer::pointflagged(int32_t point, bool failed) {
  if (pterrors == nullptr) return false;
  const int16_t previous = pterrors->set(point, loggedflag, failed);
  return previous == -1 || (previous & loggedflag) != 0;
}

VQstatus VQapibuffer::sendblock() {
  if (block.sent()) return 0;
  const int32_t major = deliveryapi().serverversion ? deliveryapi().serverversion() : 0;
  std::vector<VQptevent> groups[9];
  std::vector<int32_t> groupslots[9];
  std::vector<int32_t> points, statuses, times, slots;
  std::vector<float> values;
  VQstatus last = 0;
  char text[512];

  // The pass: archive writes at once, snapshots for old servers collected,
  // events grouped by source. An event that cannot be sent is logged and
  // dropped on its own; the rest of the block goes on.
  for (int32_t slot = 0; slot < block.count(); ++slot) {
    VQsrcptevent* ev = block.at(slot);
    if (ev == nullptr || block.delivered(slot)) continue;
    const int32_t s = ev->source;
    if ((s >= 2 && s <= 8) || (s == 0 && major > 2)) {
      groups[s].push_back(*ev);
      groupslots[s].push_back(slot);
      continue;
    }
    if (s != 0 && s != 1) {
      log("APIBUFFER: Event source %d not supported.", s);
      block.markdelivered(slot);
      continue;
    }
    if (ev->value.type() != vq2type) {
      log("APIBUFFER: Event type %d not supported", int(ev->value.type()));
      block.markdelivered(slot);
      last = notvq2;
      continue;
    }
    float value = 0;
    int32_t status = 0;
    const VQstatus c = ev->value.getvq2(value, status);
    bool& flag = s == 0 ? logged.value : logged.arcvalue;
    if (c != 0) {
      if (!flag) {
        log("%s%s",
            s == 0 ? "APIBUFFER: Error retrieving value from VQsrcptevent "
                   : "APIBUFFER: Error retrieving arcvalue from VQsrcptevent ",
            errortext(c, "vqvalue").c_str());
      }
      flag = true;
      block.markdelivered(slot);
      last = novalue;
      continue;
    }
    flag = false;
    if (status != 0) value = 0.0f;
    const int32_t t = dstshift != 0 ? dstadjust(ev->time, dstshift) : ev->time.getvqtime(nullptr, false);
    if (s == 0) {
      points.push_back(ev->point);
      values.push_back(value);
      statuses.push_back(status);
      times.push_back(t);
      slots.push_back(slot);
      continue;
    }
    const int32_t r = deliveryapi().putvalue ? deliveryapi().putvalue(ev->point, value, status, t, 0) : noconnection;
    last = r;
    if (r > 0 || r == apinomemory || deliveryapi().putvalue == nullptr) {
      // The connection is gone: what the server has not taken stays.
      if (!logged.system) log("APIBUFFER: putvalue system error %d", int(r));
      logged.system = true;
      block.dropdelivered();
      if (deliveryapi().disconnect) deliveryapi().disconnect();
      return noconnection;
    }
    if (r == 0) {
      if (pointflagged(ev->point, false)) log("APIBUFFER: putvalue error cleared for point number %d", ev->point);
    } else if (!pointflagged(ev->point, true)) {
      log("APIBUFFER: putvalue (point %d, t=%d, stat=%d) %s", ev->point, t, status,
          errortext(r, "vqar_putval").c_str());
    }
    block.markdelivered(slot);
  }

  // Snapshots for servers of major version 2 or less: one call.
  if (!points.empty()) {
    const int32_t n = static_cast<int32_t>(points.size());
    std::vector<int32_t> errors(points.size(), unfilled);
    const int32_t r = deliveryapi().putsnapshots
                          ? deliveryapi().putsnapshots(points.data(), values.data(), statuses.data(), times.data(),
                                                  errors.data(), n)
                          : noconnection;
    last = r;
    const bool partial = somedelivered(r, errors);
    if ((r > 0 && !partial) || r == apinomemory || deliveryapi().putsnapshots == nullptr) {
      if (!logged.system) log("APIBUFFER: putsnapshots system error %d", int(r));
      logged.system = true;
      block.dropdelivered();
      return noconnection;
    }
    if (partial) {
      // Only the items whose chunk failed are sent again.
      if (!logged.system) log("APIBUFFER: putsnapshots system error %d", int(r));
      logged.system = true;
    } else if (logged.system) {
      logged.system = false;
      log("APIBUFFER: putsnapshots system error cleared.");
    }
    int32_t failedat = -1;
    for (int32_t j = 0; j < n; ++j) {
      // A call refused as a whole leaves the entries unfilled: each item
      // then failed with the call's code.
      const int32_t e = errors[j] == unfilled ? r : errors[j];
      if (e > 0) {
        if (failedat < 0) failedat = j;
        continue;
      }
      if (e == 0) {
        const bool was = pointflagged(points[j], false);
        // The text is logged only when the point was flagged: format it then.
        text[0] = '\0';
        if (was) std::snprintf(text, sizeof text, "APIBUFFER: putsnapshots error cleared for point number %d", points[j]);
        throttle(0, text, was);
      } else {
        const bool was = pointflagged(points[j], true);
        std::snprintf(text, sizeof text, "APIBUFFER: putsnapshots (point %d, t=%d, stat=%d) %s", points[j],
                      times[j], statuses[j], errortext(e, "vqsn_putsnapshot").c_str());
        throttle(e, text, !was);
      }
      block.markdelivered(slots[j]);
    }
    if (failedat >= 0) {
      block.dropdelivered();
      if (partial) return noconnection;
      log("APIBUFFER: putsnapshots system error %d for point number %d.  Explicitly disconnecting.",
          int(errors[failedat]), points[failedat]);
      if (deliveryapi().disconnect) deliveryapi().disconnect();
      return noconnection;
    }
  }

  // Events by source, group 0 (snapshots to newer servers) first.
  for (int32_t g = 0; g < 9; ++g) {
    if (groups[g].empty()) continue;
    const int32_t n = static_cast<int32_t>(groups[g].size());
    std::vector<int32_t> errors(groups[g].size(), unfilled);
    const int32_t r = deliveryapi().sendevents ? deliveryapi().sendevents(n, g, groups[g].data(), errors.data()) : noconnection;
    last = r;
    const bool partial = somedelivered(r, errors);
    if ((r > 0 && !partial) || r == apinomemory || deliveryapi().sendevents == nullptr) {
      if (!logged.system) log("APIBUFFER: putevents system error %d", int(r));
      logged.system = true;
      block.dropdelivered();
      return noconnection;
    }
    if (partial) {
      if (!logged.system) log("APIBUFFER: putevents system error %d", int(r));
      logged.system = true;
    } else if (logged.system) {
      logged.system = false;
      log("APIBUFFER: putevent system error cleared.");
    }
    int32_t failedat = -1;
    bool toomany = false;
    for (int32_t k = 0; k < n; ++k) {
      const VQptevent& ev = groups[g][k];
      const int32_t e = errors[k] == unfilled ? (r == 0 || r == -30000 ? 0 : r) : errors[k];
      if (e > 0) {
        if (failedat < 0) failedat = k;
        continue;
      }
      block.markdelivered(groupslots[g][k]);
      if (toomany) continue;
      if (e == 0) {
        const bool was = pointflagged(ev.point, false);
        // The text is logged only when the point was flagged: format it then.
        text[0] = '\0';
        if (was) std::snprintf(text, sizeof text, "APIBUFFER: putevent error cleared for point number %d", ev.point);
        toomany = throttle(0, text, was);
      } else {
        const bool was = pointflagged(ev.point, true);
        double utc = 0;
        ev.time.getutc(utc);
        std::snprintf(text, sizeof text, "APIBUFFER: putevents (point %d, stat=%d, t=%.3f) %s", ev.point,
                      classicstatus(ev.value), utc, errortext(e, "vqsn_putsnapshot").c_str());
        toomany = throttle(e, text, !was);
      }
    }
    if (failedat >= 0) {
      block.dropdelivered();
      if (partial) return noconnection;
      log("APIBUFFER: putevent system error %d for point number %d.  Explicitly disconnecting.",
          int(errors[failedat]), groups[g][failedat].point);
      if (deliveryapi().disconnect) deliveryapi().disconnect();
      return noconnection;
    }
    if (toomany) {
      log("APIBUFFER: putevent system error for over 100 points.  Explicitly disconnecting.");
      block.dropdelivered();
      if (deliveryapi().disconnect) deliveryapi().disconnect();
      return noconnection;
    }
  }
  return last;
}

void VQapibuffer::publishinblock() {
  VQseglock p(primary);
  if (p.ok()) primary.header()->inblock = block.undelivered();
}

VQstatus VQapibuffer::sendcycle() {
  if (!connected) {
    const int32_t now = nowseconds();
    if (now - lastconnectionattempt < settings.retryrate) return noconnection;
    if (deliveryapi().connect == nullptr || deliveryapi().connect("APIBUF") != 0) {
      lastconnectionattempt = now;
      return noconnection;
    }
    loginifconfigured();
    connected = 1;
    setconnected(1);
    lastconnectionattempt = now;
    if (dstshift == 0) dstshift = dstchange(timeconnectionlost);
    // The outage has ended: the next one is judged from its own start.
    timeconnectionlost = 0;
  }

  int32_t n = 0;
  if (!block.sent() && block.count() > 0) {
    n = block.count();
  } else {
    VQseglock p(primary);
    if (!p.ok()) return p.status();
    n = std::min(primary.header()->count, settings.maxtransferobjs);
  }

  while (n > 0) {
    if (block.sent()) {
      VQseglock p(primary);
      if (!p.ok()) return p.status();
      const int32_t want = std::min(n, VQsendblock::capacity);
      int32_t count = 0;
      while (count < want) {
        // The slot's event exists before the record leaves the primary, so
        // a record taken out always has a place in the block.
        std::unique_ptr<VQsrcptevent> ev(new (std::nothrow) VQsrcptevent);
        if (!ev) {
          if (!logged.addblock) log("APIBUFFER: Unable to add event to send block.");
          logged.addblock = true;
          primary.header()->inblock = block.undelivered();
          return nomemory;
        }
        if (logged.addblock) log("APIBUFFER: Add event to block error cleared");
        logged.addblock = false;
        const VQstatus r = primary.getevent(*ev);
        if (r == bufferempty) break;
        if (r != 0) {
          if (!logged.retrieve) log("APIBUFFER: Unable to retrieve events from primary buffer");
          logged.retrieve = true;
          if (r == unreadable) primary.dump(filebuffer.path(), settings.buf1name);
          primary.header()->inblock = block.undelivered();
          return r;
        }
        if (logged.retrieve) log("APIBUFFER: Retrieve from primary buffer error cleared");
        logged.retrieve = false;
        block.add(std::move(ev), count++);
        // Published at once: a record out of the primary is still pending.
        primary.header()->inblock = block.undelivered();
      }
      primary.header()->inblock = block.undelivered();
      if (count == 0) break;
    }
    const VQstatus r = sendblock();
    if (r == noconnection) {
      markconnectionlost();
      break;
    }
    if (r == senderror) {
      if (!logged.send) log("APIBUFFER: Problem sending event to server: %d", int(r));
      logged.send = true;
      publishinblock();
      return noconnection;
    }
    if (logged.send) log("APIBUFFER: Send event cleared.");
    logged.send = false;
    n -= block.count();
    block.clear();
    publishinblock();
  }
  publishinblock();
  return 0;
}

// ---- refilling the primary --------------------------------------------------

VQstatus VQapibuffer::refillprimary() {
  if (primary.header()->mode != 1) return 0;
  VQseglock s(secondary);
  if (!s.ok()) return s.status();
  for (;;) {
    // A record leaves the secondary only once the primary holds it: a stop
    // or a crash in between finds it in a ring, not in this process alone.
    VQringcursor cursor = secondary.start();
    VQsrcptevent event;
    const VQstatus r = secondary.peek(cursor, event);
    if (r == bufferempty) {
      secondary.commit(cursor);
      break;
    }
    if (r != 0) {
      if (r == unreadable) secondary.dump(filebuffer.path(), settings.buf2name);
      return r;
    }
    // The primary is full: the record stays first for the next time.
    const VQstatus w = primary.putevent(event);
    if (w != 0) return w;
    secondary.commit(cursor);
  }
  primary.header()->mode = 0;
  secondary.header()->mode = 0;
  return 0;
}

VQstatus VQapibuffer::moveblockfromfile() {
  VQseglock f(filebuffer);
  if (!f.ok()) return f.status();
  VQfilebufheader* h = filebuffer.header();
  VQfilestream in;
  if (in.open(filebuffer.path(), vqplat::fileopen::read) != 0) {
    log("APIBUFFER: Problem opening buffer file.");
    return fileunopened;
  }
  const int32_t initialcount = h->count;
  const int32_t initialreadpos = h->readpos;
  bool exhausted = h->count <= 0;
  bool reset = true;  // an exhausted file may be truncated
  in.seekg(h->readpos);
  while (!exhausted && h->count > 0) {
    VQsrcptevent ev;
    const VQstatus r = filebuffer.getevent(in, ev);
    if (r == 0) {
      if (primary.putevent(ev) != 0) break;  // the primary is full; the record stays in the file
      h->readpos = static_cast<int32_t>(in.buffer().position());
      --h->count;
      if (h->count == 0) exhausted = true;
      continue;
    }
    if (in.eof()) {
      // The file ends before the records its header counts: what is
      // missing is gone, and the file is reset like an exhausted one.
      const int64_t size = in.file().size();
      const int32_t found = initialcount - h->count;
      if (initialreadpos > size)
        log("APIBUFFER: Buffer file read position %d lies past its end (%lld bytes): %d records expected, %d found.",
            int(initialreadpos), static_cast<long long>(size), int(initialcount), int(found));
      else
        log("APIBUFFER: Buffer file ends before its count: %d records expected from offset %d, %d found.",
            int(initialcount), int(initialreadpos), int(found));
      exhausted = true;
      break;
    }
    // A bad file that could not be moved aside is tried again at every
    // step, but logged only the first time.
    const bool quiet = keptbadat_ == h->readpos;
    if (!quiet) log("APIBUFFER: Problem activating event from file at offset %d", h->readpos);
    in.close();
    filebuffer.saveheader();
    exhausted = true;
    // Only a file actually moved aside may be replaced by a fresh one;
    // otherwise it is kept (and the mode stays 2) so that no unread record
    // is truncated away.
    reset = movebadfile(quiet);
    keptbadat_ = reset ? -1 : h->readpos;
    break;
  }
  in.close();
  if (exhausted && reset) {
    filebuffer.resetfile();
    if (initialcount > 0 && isfilefull()) setfilefull(0);
    primary.header()->mode = 1;
    VQseglock s(secondary);
    if (s.ok()) secondary.header()->mode = 1;
  } else {
    filebuffer.saveheader();
  }
  return 0;
}

bool VQapibuffer::movebadfile(bool quiet) {
  char home[256];
  const VQstatus r = getdirhelper().gethomedir(home, sizeof home);
  std::string name;
  if (r == 0) {
    name = std::string(home) + "\\DAT\\vqXXXXXX";
  } else if (r == -181) {
    name = std::string(home) + "vqXXXXXX";
  } else {
    if (!quiet) log("APIBUFFER: Bad buffer file kept: no directory to move it to");
    return false;
  }
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  if (getdirhelper().mktemp(buf.data()) == nullptr) {
    if (!quiet) log("APIBUFFER: Bad buffer file kept: no name to move it to");
    return false;
  }
  if (vqplat::renamenoreplace(filebuffer.path(), buf.data()) != 0) {
    if (!quiet) log("APIBUFFER: Bad buffer file could not be renamed to %s; kept", buf.data());
    return false;
  }
  log("APIBUFFER: Bad buffer file, renamed to %s", buf.data());
  return true;
}
