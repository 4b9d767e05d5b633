// The client half of the buffer manager: the buffered puts of application
// processes and the hooks through which the connection opens the buffers.
// It reaches into the library's connection code, so it is built into the
// API library only; the buffer server compiles the rest of the buffering in
// as its own code and never runs these.
#include "buffering/vqapibuffer.h"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>
#include "api/base/connclock.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/bufferhooks.h"
#include "api/runtime/serverversion.h"
#include "api/runtime/vqconfig.h"
#include "buffering/vqbufcodes.h"
#include "buffering/vqfilestream.h"
#include "classes/vqcodes.h"
#include "include/vqapi32.h"

namespace {

using namespace vqbufcode;

// The failures each buffered put logs once until it succeeds again, one set
// per function; none has a "cleared" line.
struct putfailures {
  VQlogonce notrunning;
  VQlogonce badvalue;
  VQlogonce failed;
};
putfailures putvalueonce, putsnapshotsonce, sendeventsonce;

bool running(VQapibuffer& b, putfailures& once) {
  if (b.isrunning()) {
    (void)once.notrunning.clears();
    return true;
  }
  if (once.notrunning.fails()) VQapibuffer::log("Buffer service is not running.");
  return false;
}

// The zone difference from one point: its snapshot time as the server's VQ
// time (classic read) and as a calendar record (typed read) taken back to a
// VQ time here. A failure of either read is the refresh's status; a cut
// text of the typed read (-15010) counts as one.
VQstatus snapshotrefresh(int32_t point, int32_t* difference) {
  float value = 0;
  int32_t status = 0, classic = 0;
  int32_t r = vqsn_getsnapshot(point, &value, &status, &classic);
  if (r != 0) return r;
  VQtimestruct typed{};
  r = vqsn_getsnapshotx(point, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &typed);
  if (r != 0) return r;
  const int32_t u = vqtm_getvqtime(&typed, nullptr);
  *difference = static_cast<int32_t>(static_cast<uint32_t>(u) - static_cast<uint32_t>(classic));
  return 0;
}

// The time-zone difference of buffered snapshots: unknown until a refresh
// succeeds; while unknown no correction is applied. One taken as 0 because
// no point could be read yet is no measured one: it stays unknown.
struct tzstate {
  int32_t diff = 0;
  bool known = false;
  bool refreshed = false;   // a refresh was tried
  int64_t lastrefresh = 0;  // monotonic seconds of the last one
  bool error = false;       // a step change was refused
  VQlogonce firstfailure;   // the first refreshes' failure, logged once for good
  VQtzrefresh refresh = snapshotrefresh;
};
tzstate tz;

}  // namespace

// ---- time correction --------------------------------------------------------

void settzrefresh(VQtzrefresh refresh) { tz.refresh = refresh; }

namespace {

// Out of the put's way: taken only until the node knows its version.
[[gnu::noinline, gnu::cold]] int32_t fetchedmajor() { return nodeserverversion(); }

}  // namespace

int32_t VQapibuffer::tzdiff(int32_t time, int32_t point, int16_t source) {
  if (source != 0) return time;
  // Asked while the node does not know it: a process that has not reached
  // its server yet (one started in an outage) fetches the version at its
  // first put after the outage, and refreshes the difference with it. This
  // is vqut_fastserverversion without taking the API's turn, which the put
  // holds already, and with its kept value read in place.
  const VQnode* home = currentnode();
  if (home != nullptr && home->major >= 1 ? home->major <= 2 : fetchedmajor() <= 2) return time;
  // The refresh interval runs on the monotonic clock: a wall clock set back
  // must not stop the refreshes for as long.
  const int64_t now = connclock_monotonic();
  if (point > 0 && (!tz.refreshed || now - tz.lastrefresh > 600)) {
    int32_t difference = 0;
    const int32_t st = tz.refresh ? int32_t(tz.refresh(point, &difference)) : vqcode::unsupported;
    if (!tz.known) {
      // The first refresh that succeeds is taken as it is: a failure (an
      // outage, typically) must not fix the difference at 0 for good.
      if (st == 0) {
        tz.diff = difference;
        tz.known = true;
      } else if (tz.firstfailure.fails()) {
        log("APIBUFFER: getsnapshot error %d initializing tz_diff between server and client. Set to 0.", int(st));
      }
    } else if (st == 0) {
      const int32_t d = std::abs(tz.diff - difference);
      if (d < 1800 || d - settings.dstmismatch < 1800) {
        if (tz.error) log("APIBUFFER: Cleared error for tz_diff.  Changed %d to %d.", int(tz.diff), int(difference));
        tz.error = false;
        tz.diff = difference;
      } else {
        log("APIBUFFER: Step change in tz_diff %d to %d not changed.", int(tz.diff), int(difference));
        tz.error = true;
      }
    }
    tz.refreshed = true;
    tz.lastrefresh = now;
  } else if (point <= 0 && !tz.refreshed) {
    log("APIBUFFER: Uninitialized tz_diff between server and client set to 0");
    tz.diff = 0;
    tz.refreshed = true;
    tz.lastrefresh = now;
  }
  return time + (tz.known ? tz.diff : 0);
}

// ---- buffered puts ----------------------------------------------------------

namespace {

VQstatus vq2value(VQvalue& value, float f, int32_t status, putfailures& once) {
  const VQstatus st = value.setvq2(f, status);
  if (st != 0) {
    if (once.badvalue.fails()) VQapibuffer::log("APIBUFFER:Problem setting VQvalue, vqstat was: %d", int(st));
    return badvalue;
  }
  (void)once.badvalue.clears();
  return 0;
}

void reportput(VQstatus r, putfailures& once, const char* text) {
  if (r == 0)
    (void)once.failed.clears();
  else if (once.failed.fails())
    VQapibuffer::log(text, int(r));
}

// Puts the events in order; *remaining (when given) is how many at the end
// were not stored.
VQstatus insertall(std::vector<VQsrcptevent>& events, putfailures& once, int32_t* remaining = nullptr) {
  std::vector<VQsrcptevent*> pointers;
  pointers.reserve(events.size());
  for (VQsrcptevent& e : events) pointers.push_back(&e);
  const VQstatus r = getapibuffer().putevents(pointers.data(), static_cast<int32_t>(pointers.size()), remaining);
  reportput(r, once, "Failure sending events to buffer: %d");
  return r;
}

// Every item from `from` on gets the result r.
void markunstored(int32_t* errors, int32_t from, int32_t count, VQstatus r) {
  if (!errors) return;
  for (int32_t i = 0; i < count; ++i) errors[i] = i < from ? 0 : int32_t(r);
}

}  // namespace

VQstatus bufputvalue(int32_t point, float value, int32_t status, int32_t time, int16_t source) {
  VQapibuffer& b = getapibuffer();
  if (!running(b, putvalueonce)) return notrunning;
  if (time == 0) time = fastservertime();
  // The record is filled in place: no value or time is built to be copied.
  VQsrcptevent event;
  if (VQstatus st = vq2value(event.value, value, status, putvalueonce)) return st;
  (void)event.time.setvqtime(b.tzdiff(time, point, source), 0.0, false);  // fraction 0: cannot fail
  event.point = point;
  event.source = source;
  const VQstatus r = b.putevent(event);
  reportput(r, putvalueonce, "Failure sending event to buffer: %d");
  return r;
}

VQstatus bufputsnapshots(const int32_t* points, const float* values, const int32_t* statuses, int32_t* times,
                         int16_t source, int32_t count, int32_t* errors) {
  VQapibuffer& b = getapibuffer();
  if (!running(b, putsnapshotsonce)) {
    markunstored(errors, 0, count, notrunning);
    return notrunning;
  }
  if (count <= 0) return 0;
  std::vector<VQsrcptevent> events;
  try {
    events.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    markunstored(errors, 0, count, nomemory);
    return nomemory;
  }
  // The first item only refreshes the zone difference.
  if (times[0] == 0) times[0] = fastservertime();
  b.tzdiff(times[0], points[0], source);
  VQtimestamp stamp;
  for (int32_t i = 0; i < count; ++i) {
    if (times[i] == 0) times[i] = fastservertime();
    VQvalue v;
    if (VQstatus st = vq2value(v, values[i], statuses[i], putsnapshotsonce)) {
      markunstored(errors, 0, count, st);
      return st;
    }
    // Fraction 0: the stamp cannot fail.
    if (i == 0 || times[i] != times[i - 1]) (void)stamp.setvqtime(b.tzdiff(times[i], 0, 0), 0.0, false);
    events.emplace_back(v, stamp, points[i], source);
  }
  int32_t remaining = 0;
  const VQstatus r = insertall(events, putsnapshotsonce, &remaining);
  markunstored(errors, r != 0 ? count - remaining : count, count, r);
  return r;
}

VQstatus bufsendevents(const VQptevent* events, int16_t source, int32_t count) {
  if (!running(getapibuffer(), sendeventsonce)) return notrunning;
  if (count <= 0) return 0;
  std::vector<VQsrcptevent> copies;
  try {
    copies.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) copies.emplace_back(events[i].value, events[i].time, events[i].point, source);
  } catch (const std::bad_alloc&) {
    return nomemory;
  }
  return insertall(copies, sendeventsonce);
}

// ---- the connection's hooks --------------------------------------------------

void readvqclient() {
  // With the switch off at the first connection the buffers are never
  // opened (as in vqrelay, which has read the settings and said what was
  // wrong with the ring sizes already): their sizes are not this read's to
  // tell.
  if (getapibuffer().buffersettings().read(bufferswitchon()) != 0)
    VQapibuffer::log("APIBUFFER: Unable to read vqclient.ini file.");
}

bool bufferingactive() { return bufferswitchon() && getapibuffer().buffersettings().buffering != 0; }

int openbuffers() {
  const VQstatus r = getapibuffer().open();
  if (r != 0) VQapibuffer::log("APIBUFFER: Unable to open shared memory buffers.Buffer server may not be running.");
  return r;
}

void setbufferingconfig(int on) { getapibuffer().buffersettings().buffering = on; }

bool bufferserverconnected() {
  VQapibuffer& b = getapibuffer();
  return b.isopen() && b.isconnected();
}

void setbufferserverconnected(bool connected) {
  VQapibuffer& b = getapibuffer();
  if (b.isopen()) b.setconnected(connected ? 1 : 0);
}
