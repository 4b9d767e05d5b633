#include "buffering/vqapibuffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "buffering/vqbufcodes.h"
#include "buffering/vqbuftexts.h"
#include "buffering/vqfilestream.h"
#include "platform/crashpoint.h"

namespace {

using namespace vqbufcode;

constexpr int filefullbit = 0;
constexpr int connectedbit = 1;

}  // namespace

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
    log("%s", vqbuftext::fileobjectfailed);
    return cannotopen;
  }
  if (filebuffer.setfilename("APIBUF.DAT") != 0) log("%s", vqbuftext::fileinitfailed);
  // At exit (or when the library is unloaded), before the segments are let
  // go: this process may be their last holder.
  static const bool registered = std::atexit([] { getapibuffer().saveunserved(); }) == 0;
  (void)registered;
  return 0;
}

void VQapibuffer::closesegments() {
  serverlock_.close();
  primary.closesegment();
  secondary.closesegment();
  filebuffer.closesegment();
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

void VQapibuffer::setmode(int32_t mode) {
  VQseglock p(primary);
  VQseglock s(secondary);
  if (!p.ok() || !s.ok()) return;
  primary.header()->mode = mode;
  vqplat::crashpoint("mode.switch");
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
  // One open of the file by its path serves the move: its header is loaded
  // through it, the records are appended through it and the header that
  // counts them is saved through it. The path is opened afresh on every
  // move, since the buffer server may have moved the file away.
  VQfilestream out;
  const int64_t size = out.open(filebuffer.path(), vqplat::fileopen::update) == 0 ? out.file().size() : -1;
  if (size < 0) {
    // Nothing is known about the file's contents: it is left as it is.
    if (openfailures_ % 1000 == 0) log("%s", vqbuftext::openfilefailed);
    ++openfailures_;
    return fileunopened;
  }
  openfailures_ = 0;
  (void)filebuffer.readheader(out);  // its failures are logged; the fields read stay, as with any load
  // The block goes where the records the header counts end, over whatever
  // a torn or uncounted append left behind them.
  const int64_t start = filebuffer.countedend(out, size);
  if (start < size) (void)out.file().truncate(start);  // bytes that stay are written over

  // The records are gathered as they stand in the ring (each one parsed, so
  // that an unreadable record stops the move where it lies) and appended in
  // one write. The secondary gives them up only once the file holds them
  // and its header counts them.
  block_.clear();
  moved_.clear();
  VQringcursor cursor = secondary.start();
  VQstatus r = 0;
  for (;;) {
    VQsrcptevent event;
    VQmembuf::span record{};
    VQstatus g = secondary.peek(cursor, event, &record);
    if (g == bufferempty) break;
    if (g != 0) {
      r = g;
      // The dump is for diagnosis; the read failure is returned
      if (g == unreadable) (void)secondary.dump(filebuffer.path(), settings.buf2name);
      break;
    }
    r = filebuffer.admit(start + static_cast<int64_t>(block_.size()), record.length);
    if (r != 0) break;
    block_.insert(block_.end(), record.bytes, record.bytes + record.length);
    moved_.push_back({static_cast<int64_t>(block_.size()), cursor});
  }
  if (moved_.empty()) return r;

  size_t landed = 0;
  const bool written = out.file().writeat(block_.data(), block_.size(), start, &landed) == 0;
  // A write that landed only part of the block keeps the records it holds
  // whole; the torn one after them is cut off.
  size_t whole = moved_.size();
  if (!written) {
    while (whole > 0 && static_cast<size_t>(moved_[whole - 1].end) > landed) --whole;
    // A cut that fails leaves the torn bytes behind the counted records,
    // where the next write lands over them or the next start's mend cuts them.
    (void)out.file().truncate(start + (whole > 0 ? moved_[whole - 1].end : 0));
    r = unwritable;
  }
  // Commit: the records, then the header that counts them, then the
  // secondary gives them up. A crash before the header is saved leaves
  // bytes the header does not count (the next append writes over them); a
  // crash after it leaves the block in both, to be delivered twice.
  if (whole > 0) {
    VQfilebufheader* fh = filebuffer.header();
    const VQfilebufheader old = *fh;
    vqplat::crashpoint("move.appended");
    fh->count += static_cast<int32_t>(whole);
    fh->end = static_cast<int32_t>(start + moved_[whole - 1].end);
    out.seekp(0);
    const bool saved = filebuffer.writeheader(out) == 0;
    if (out.close() == 0 && saved) {
      vqplat::crashpoint("move.saved");
      secondary.commit(moved_[whole - 1].cursor);
    } else {
      *fh = old;
      vqplat::vqfile cut;
      // Uncounted: a stop's merge copies only the records counted.
      if (cut.open(filebuffer.path(), vqplat::fileopen::update) == 0) (void)cut.truncate(start);
      (void)filebuffer.saveheader();  // unwritable is returned either way
      r = unwritable;
    }
  }
  if (r == unwritable) {
    log("APIBUFFER: Passivation error in moveblocktofile.");
    // The dump is for diagnosis; the write failure is returned
    (void)secondary.dump(filebuffer.path(), settings.buf2name);
    requestshutdown();
  }
  return r;
}
