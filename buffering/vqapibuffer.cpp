#include "buffering/vqapibuffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "api/functions/vqsnbuffer.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/bufferhooks.h"
#include "api/runtime/bufferswitch.h"
#include "api/runtime/connclock.h"
#include "api/runtime/vqconfig.h"
#include "buffering/vqfilestream.h"

namespace {

constexpr int32_t modeunknown = -172;
constexpr int32_t cannotopen = -175;
constexpr int32_t outofmemory = -180;
constexpr int32_t badvalue = -183;
constexpr int32_t notrunning = -184;
constexpr int32_t bufferfull = -170;
constexpr int32_t bufferempty = -169;
constexpr int32_t unreadable = -162;
constexpr int32_t unwritable = -163;
constexpr int32_t fileunopened = -155;

constexpr int filefullbit = 0;
constexpr int connectedbit = 1;

// Log-once flags of the buffered puts, one per function.
struct onceflags {
  bool notrunning = false;
  bool badvalue = false;
  bool failed = false;
};
onceflags putvalueonce, putsnapshotsonce, sendeventsonce;

bool running(onceflags& once) {
  if (getapibuffer().isrunning()) {
    once.notrunning = false;
    return true;
  }
  if (!once.notrunning) VQapibuffer::log("Buffer service is not running.");
  once.notrunning = true;
  return false;
}

// The time-zone difference of buffered snapshots: unknown until a refresh
// succeeds; while unknown no correction is applied.
struct tzstate {
  int32_t diff = 0;
  bool known = false;
  bool refreshed = false;   // a refresh was tried
  int64_t lastrefresh = 0;  // monotonic seconds of the last one
  bool error = false;       // a step change was refused
  bool failurelogged = false;
  VQtzrefresh refresh = nullptr;
};
tzstate tz;


}  // namespace

VQapibuffer& getapibuffer() {
  // Built on first use and never destroyed: static objects of other units
  // (and the exit handlers of the buffer server) may still put afterwards.
  static VQapibuffer* b = new VQapibuffer;
  return *b;
}

VQapibuffer::VQapibuffer() {
  filebuffer.setfullhandler([this] { setfilefull(1); });
}

void VQapibuffer::log(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  VQbufbase::log(text);
}

VQstatus VQapibuffer::open() {
  if (primary.open(settings.buf1size, settings.buf1name, settings.buf1mutexname) != 0) {
    log("APIBUFFER: Unable to open primary shared memory buffer.");
    return cannotopen;
  }
  if (primary.initexisting() != 0) log("APIBUFFER: Problem with initexisting() of primary buffer");
  if (secondary.open(settings.buf2size, settings.buf2name, settings.buf2mutexname) != 0) {
    log("APIBUFFER: Unable to open second shared memory buffer.");
    return cannotopen;
  }
  if (secondary.initexisting() != 0) log("APIBUFFER: Problem with initexisting() of secondary buffer");
  filebuffer.setmaxfilesize(settings.maxfilesize);
  if (filebuffer.open(VQFILEBUFHEADER, settings.filebufname, settings.filemutexname) != 0) {
    log("APIBUFFER: Unable to open shared file memory object.");
    return cannotopen;
  }
  if (filebuffer.setfilename("APIBUF.DAT") != 0) log("APIBUFFER: Problem with initexisting() of file buffer");
  return 0;
}

// ---- header words -----------------------------------------------------------

bool VQapibuffer::headerbit(int bit) {
  VQseglock p(primary);
  return p.ok() && (primary.header()->flags >> bit & 1) != 0;
}

void VQapibuffer::setheaderbit(int bit, int flag) {
  VQseglock p(primary);
  if (!p.ok()) return;
  const int16_t mask = static_cast<int16_t>(1 << bit);
  VQmembufheader* h = primary.header();
  h->flags = static_cast<int16_t>(flag ? (h->flags | mask) : (h->flags & ~mask));
}

void VQapibuffer::requestshutdown() {
  VQseglock p(primary);
  if (p.ok()) primary.header()->shutdown = 1;
}

bool VQapibuffer::isrunning() {
  VQseglock p(primary);
  return p.ok() && primary.header()->shutdown == 0;
}

void VQapibuffer::setmode(int32_t mode) {
  VQseglock p(primary);
  VQseglock s(secondary);
  if (!p.ok() || !s.ok()) return;
  primary.header()->mode = mode;
  secondary.header()->mode = mode;
}

void VQapibuffer::setfilefull(int flag) {
  setheaderbit(filefullbit, flag);
  log(flag ? "APIBUFFER: Buffer file has exceeded its maximum size.  Event refused."
           : "APIBUFFER: Full buffer file error cleared.");
}

bool VQapibuffer::isfilefull() { return headerbit(filefullbit); }
void VQapibuffer::setconnected(int flag) { setheaderbit(connectedbit, flag); }
bool VQapibuffer::isconnected() { return headerbit(connectedbit); }

// ---- insertion --------------------------------------------------------------

VQstatus VQapibuffer::checkrecord(const VQsrcptevent& event) {
  // A Bad value cannot be read back, and a record longer than a ring's data
  // area can never be stored or drained: both are refused here, before they
  // switch modes or wedge a buffer.
  const int32_t type = event.value.type();
  if (type != VQ_NULL && !vqisvaluetype(type)) return badvalue;
  const int64_t room = std::min<int64_t>(primary.segmentsize(), secondary.segmentsize()) - VQMEMBUFHEADER;
  if (static_cast<int64_t>(recordlength(event)) > room) return badvalue;
  return 0;
}

VQstatus VQapibuffer::putevent(const VQsrcptevent& event) {
  if (VQstatus c = checkrecord(event)) return c;
  VQseglock p(primary);
  if (!p.ok()) return p.status();
  const int32_t mode = primary.header()->mode;
  if (mode == 0) {
    VQstatus r = primary.putevent(event);
    if (r == 0 || r == bufferfull) {
      if (primaryfailed_) log("APIBUFFER: Problem putting event to primary buffer cleared.");
      primaryfailed_ = false;
    }
    if (r == 0) return 0;
    if (r != bufferfull) {
      if (!primaryfailed_) log("APIBUFFER: Problem putting event to primary buffer: %d", int(r));
      primaryfailed_ = true;
      return r;
    }
    setmode(1);
    VQseglock s(secondary);
    if (!s.ok()) return s.status();
    r = secondary.putevent(event);
    if (r != 0) log("APIBUFFER: Unable to put event into empty secondary buffer: %d", int(r));
    return r;
  }
  if (mode == 1 || mode == 2) {
    VQseglock s(secondary);
    if (!s.ok()) return s.status();
    VQstatus r = secondary.putevent(event);
    if (r == bufferfull) {
      if (primary.header()->mode == 1) setmode(2);
      r = moveblocktofile();
      if (r != 0) return r;
      r = secondary.putevent(event);
      if (r != 0) log("APIBUFFER: Unable to put event into secondary buffer: %d", int(r));
    } else if (r != 0) {
      log("APIBUFFER: Problem inserting event into secondary buffer: %d", int(r));
    }
    return r;
  }
  log("APIBUFFER: Unrecognized buffer status");
  return modeunknown;
}

VQstatus VQapibuffer::putevents(VQsrcptevent* const* events, int32_t count, int32_t* remaining) {
  int32_t left = count > 0 && events ? count : 0;
  if (remaining) *remaining = left;
  for (int32_t i = 0; i < left; ++i) {
    if (VQstatus c = checkrecord(*events[i])) return c;
  }
  VQseglock p(primary);
  if (!p.ok()) return p.status();
  VQseglock s(secondary);
  if (!s.ok()) return s.status();
  VQsrcptevent* const* next = events;
  VQstatus r = 0;
  while (left > 0) {
    const int32_t mode = primary.header()->mode;
    if (mode == 0) {
      r = primary.putevents(next, left);
      if (r == 0 || r == bufferfull) {
        if (primaryfailedn_)
          log(r == 0 ? "APIBUFFER: Problem putting events to primary buffer cleared."
                     : "APIBUFFER: Problem putting event to primary buffer cleared.");
        primaryfailedn_ = false;
      }
      if (r == 0) continue;
      if (r != bufferfull) {
        if (!primaryfailedn_) log("APIBUFFER: Problem putting events to primary buffer: %d", int(r));
        primaryfailedn_ = true;
        break;
      }
      setmode(1);
      r = secondary.putevents(next, left);
      if (r == 0 || r == bufferfull) continue;  // full: moved to the file below
      log("APIBUFFER: Unable to put events into empty secondary buffer: %d", int(r));
      break;
    }
    if (mode != 1 && mode != 2) {
      log("APIBUFFER: Unrecognized buffer status");
      r = modeunknown;
      break;
    }
    r = secondary.putevents(next, left);
    if (r == 0) continue;
    if (r != bufferfull) {
      log("APIBUFFER: Problem inserting events into secondary buffer: %d", int(r));
      break;
    }
    // The secondary is full: move it into the file and go on with the
    // events that remain, as often as the file takes them.
    if (primary.header()->mode == 1) setmode(2);
    const int32_t before = left;
    r = moveblocktofile();
    if (r != 0) break;
    r = secondary.putevents(next, left);
    if (r == 0 || (r == bufferfull && left < before)) continue;
    log("APIBUFFER: Unable to put event into secondary buffer: %d", int(r));
    break;
  }
  if (remaining) *remaining = left;
  return left == 0 ? VQstatus(0) : r;
}

VQstatus VQapibuffer::moveblocktofile() {
  VQseglock s(secondary);
  if (!s.ok()) return s.status();
  VQmembufheader* sh = secondary.header();
  if (sh->count == 0) return 0;
  VQseglock f(filebuffer);
  if (!f.ok()) return f.status();
  filebuffer.loadheader();

  VQfilestream out;
  if (out.open(filebuffer.path(), vqplat::fileopen::update) != 0) {
    // Nothing is known about the file's contents: it is left as it is.
    if (openfailures_ % 1000 == 0) log("APIBUFFER: Problem opening buffer file.");
    ++openfailures_;
    return fileunopened;
  }
  openfailures_ = 0;
  out.seekp(0, std::ios_base::end);
  const int64_t start = out.buffer().position();

  // Records are read with the secondary's own reader, but its header is put
  // back after each read: the secondary gives them up only once the file
  // holds them for good.
  const VQmembufheader original = *sh;
  VQmembufheader advanced = original;
  int32_t moved = 0;
  VQstatus r = 0;
  for (;;) {
    *sh = advanced;
    VQsrcptevent event;
    VQstatus g = secondary.getevent(event);
    VQmembufheader after = *sh;
    *sh = original;
    if (g == bufferempty) break;
    if (g != 0) {
      r = g;
      if (g == unreadable) secondary.dump(filebuffer.path(), settings.buf2name);
      break;
    }
    r = filebuffer.putevent(out, event);
    if (r != 0) break;
    advanced = after;
    ++moved;
  }

  // Commit: the records, then the header that counts them.
  VQfilebufheader* fh = filebuffer.header();
  bool committed = true;
  if (moved > 0) {
    out.flush();
    const int32_t oldcount = fh->count;
    fh->count += moved;
    committed = static_cast<bool>(out) && out.close() == 0 && filebuffer.saveheader() == 0;
    if (!committed) {
      fh->count = oldcount;
      vqplat::vqfile cut;
      if (cut.open(filebuffer.path(), vqplat::fileopen::update) == 0) cut.truncate(start);
      filebuffer.saveheader();
      r = unwritable;
    }
  }
  if (committed) *sh = advanced;
  if (r == unwritable) {
    log("APIBUFFER: Passivation error in moveblocktofile.");
    secondary.dump(filebuffer.path(), settings.buf2name);
    requestshutdown();
  }
  return r;
}

// ---- time correction --------------------------------------------------------

void settzrefresh(VQtzrefresh refresh) { tz.refresh = refresh; }

int32_t VQapibuffer::tzdiff(int32_t time, int32_t point, int16_t source) {
  if (source != 0) return time;
  const VQnode* home = currentnode();
  if (home == nullptr || home->major <= 2) return time;
  // The refresh interval runs on the monotonic clock: a wall clock set back
  // must not stop the refreshes for as long.
  const int64_t now = connclock_monotonic();
  if (point > 0 && (!tz.refreshed || now - tz.lastrefresh > 600)) {
    int32_t difference = 0;
    const int32_t st = tz.refresh ? int32_t(tz.refresh(point, &difference)) : -10008;
    if (!tz.known) {
      // The first refresh that succeeds is taken as it is: a failure (an
      // outage, typically) must not fix the difference at 0 for good.
      if (st == 0) {
        tz.diff = difference;
        tz.known = true;
      } else if (!tz.failurelogged) {
        log("APIBUFFER: getsnapshot error %d initializing tz_diff between server and client. Set to 0.", int(st));
        tz.failurelogged = true;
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
    tz.known = true;
    tz.refreshed = true;
    tz.lastrefresh = now;
  }
  return time + (tz.known ? tz.diff : 0);
}

// ---- buffered puts ----------------------------------------------------------

namespace {

VQstatus vq2value(VQvalue& value, float f, int32_t status, onceflags& once) {
  const VQstatus st = value.setvq2(f, status);
  if (st != 0) {
    if (!once.badvalue) VQapibuffer::log("APIBUFFER:Problem setting VQvalue, vqstat was: %d", int(st));
    once.badvalue = true;
    return badvalue;
  }
  once.badvalue = false;
  return 0;
}

void reportput(VQstatus r, onceflags& once, const char* text) {
  if (r != 0 && !once.failed) VQapibuffer::log(text, int(r));
  once.failed = r != 0;
}

VQstatus insertall(std::vector<VQsrcptevent>& events, onceflags& once) {
  std::vector<VQsrcptevent*> pointers;
  pointers.reserve(events.size());
  for (VQsrcptevent& e : events) pointers.push_back(&e);
  const VQstatus r =
      getapibuffer().putevents(pointers.data(), static_cast<int32_t>(pointers.size()), nullptr);
  reportput(r, once, "Failure sending events to buffer: %d");
  return r;
}

}  // namespace

VQstatus bufputvalue(int32_t point, float value, int32_t status, int32_t time, int16_t source) {
  VQapibuffer& b = getapibuffer();
  if (!running(putvalueonce)) return notrunning;
  if (time == 0) time = fastservertime();
  VQvalue v;
  if (VQstatus st = vq2value(v, value, status, putvalueonce)) return st;
  VQtimestamp t;
  t.setvqtime(b.tzdiff(time, point, source), 0.0, false);
  const VQstatus r = b.putevent(VQsrcptevent(v, t, point, source));
  reportput(r, putvalueonce, "Failure sending event to buffer: %d");
  return r;
}

VQstatus bufputsnapshots(const int32_t* points, const float* values, const int32_t* statuses, int32_t* times,
                         int16_t source, int32_t count) {
  VQapibuffer& b = getapibuffer();
  if (!running(putsnapshotsonce)) return notrunning;
  if (count <= 0) return 0;
  std::vector<VQsrcptevent> events;
  try {
    events.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return outofmemory;
  }
  // The first item only refreshes the zone difference.
  if (times[0] == 0) times[0] = fastservertime();
  b.tzdiff(times[0], points[0], source);
  VQtimestamp stamp;
  for (int32_t i = 0; i < count; ++i) {
    if (times[i] == 0) times[i] = fastservertime();
    VQvalue v;
    if (VQstatus st = vq2value(v, values[i], statuses[i], putsnapshotsonce)) return st;
    if (i == 0 || times[i] != times[i - 1]) stamp.setvqtime(b.tzdiff(times[i], 0, 0), 0.0, false);
    events.emplace_back(v, stamp, points[i], source);
  }
  return insertall(events, putsnapshotsonce);
}

VQstatus bufsendevents(const VQptevent* events, int16_t source, int32_t count) {
  if (!running(sendeventsonce)) return notrunning;
  if (count <= 0) return 0;
  std::vector<VQsrcptevent> copies;
  try {
    copies.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) copies.emplace_back(events[i].value, events[i].time, events[i].point, source);
  } catch (const std::bad_alloc&) {
    return outofmemory;
  }
  return insertall(copies, sendeventsonce);
}

// ---- the connection's hooks --------------------------------------------------

void readvqclient() {
  if (getapibuffer().settings.read() != 0) VQapibuffer::log("APIBUFFER: Unable to read vqclient.ini file.");
}

bool bufferingactive() { return vqut_isbuffered() != 0 && getapibuffer().settings.buffering != 0; }

int openbuffers() {
  const VQstatus r = getapibuffer().open();
  if (r != 0) VQapibuffer::log("APIBUFFER: Unable to open shared memory buffers.Buffer server may not be running.");
  return r;
}

void setbufferingconfig(int on) { getapibuffer().settings.buffering = on; }

namespace {

int32_t snapshotvalue(int32_t point, float value, int32_t status, int32_t time, int32_t source) {
  return bufputvalue(point, value, status, time, static_cast<int16_t>(source));
}

int32_t snapshots(int32_t count, const int32_t* points, const float* values, const int32_t* statuses,
                  int32_t* times) {
  return bufputsnapshots(points, values, statuses, times, 0, count);
}

const VQsnapbufferhooks snapshothooks = {snapshotvalue, snapshots};

}  // namespace

void cachebufferheaders() {
  VQapibuffer& b = getapibuffer();
  b.primaryheader = b.primary.header();
  b.secondaryheader = b.secondary.header();
  b.fileheader = b.filebuffer.header();
  // The snapshot puts take the buffered branch from now on (while
  // buffering stays active for the home node).
  setsnapbufferhooks(&snapshothooks);
}

bool bufferserverconnected() {
  VQapibuffer& b = getapibuffer();
  return b.primary.isopen() && b.isconnected();
}
