// VQapibuffer as the store that the buffer server's drain empties
// (buffering/vqbufstore.h): the locks it holds, the words it reads, the
// records it takes out of the primary and gives up once delivered, the
// refill of the primary from the secondary or from the buffer file, and the
// drain's log lines.
#include <algorithm>
#include <cassert>
#include <atomic>
#include <cstddef>

#include "buffering/vqapibuffer.h"
#include "buffering/vqbufcodes.h"
#include "buffering/vqbuftexts.h"
#include "buffering/vqfilestream.h"
#include "platform/crashpoint.h"

using namespace vqbufcode;

// The drain's lines are the buffer manager's own: cut to its line.
void VQapibuffer::logline(const char* text) { log("%s", text); }

void VQapibuffer::holdall() {
  // Held until the process ends: applications waiting for them take them
  // over then, and put again once the loop has cleared the shutdown word.
  if (const VQstatus r = primary.lock()) logfailure(r);
  if (const VQstatus r = secondary.lock()) logfailure(r);
  if (const VQstatus r = filebuffer.lock()) logfailure(r);
}

void VQapibuffer::releaseall() {
  if (const VQstatus r = filebuffer.unlock()) logfailure(r);
  if (const VQstatus r = secondary.unlock()) logfailure(r);
  if (const VQstatus r = primary.unlock()) logfailure(r);
}

VQstatus VQapibuffer::words(VQbufwords& out) {
  VQseglock p(primary);
  if (!p.ok()) return p.status();
  const VQmembufheader* h = primary.header();
  out.kept = static_cast<int32_t>(kept_.left());
  out.count = h->count;
  out.inblock = h->inblock;
  out.mode = h->mode;
  out.shutdown = h->shutdown;
  return 0;
}

VQstatus VQapibuffer::take(VQsrcptevent& event) {
  assert(primary.heldhere());
  // The kept primary of an earlier stop is older than everything the rings
  // hold: its records go first, and stay in its file until delivered.
  if (kept_.take(event)) {
    vqplat::crashpoint("drain.take");
    return 0;
  }
  VQmembufheader* h = primary.header();
  VQringcursor c;
  if (taken_.empty()) {
    c = primary.start();
  } else {
    // Writers may have added records (and wrapped) since the last take.
    const takenrecord& t = taken_.back();
    c.readloc = t.readloc;
    c.wraploc = t.passed ? 0 : h->wraploc;
  }
  c.count = h->count - static_cast<int32_t>(taken_.size());
  if (c.count <= 0 || (c.wraploc == 0 && c.readloc >= h->writeloc)) return bufferempty;
  const VQstatus r = primary.peek(c, event);
  if (r == unreadable) (void)primary.dump(filebuffer.path(), settings.buf1name);  // for diagnosis; r tells
  if (r != 0) return r;
  taken_.push_back({c.readloc, h->wraploc != 0 && c.wraploc == 0});
  vqplat::crashpoint("drain.take");
  return 0;
}

void VQapibuffer::delivered(int32_t n) {
  // The kept records were taken first, so they are delivered first.
  if (const size_t fromkept = kept_.intransit(); fromkept > 0) {
    const size_t k = n < 0 ? fromkept : std::min(fromkept, static_cast<size_t>(n));
    kept_.delivered(k);
    if (n >= 0) n -= static_cast<int32_t>(k);
    if (n == 0) return;
  }
  if (taken_.empty()) return;
  const size_t k = n < 0 ? taken_.size() : std::min(taken_.size(), static_cast<size_t>(n));
  if (k == 0) return;
  VQseglock p(primary);
  if (!p.ok()) return;
  VQmembufheader* h = primary.header();
  const int32_t left = h->count - static_cast<int32_t>(k);
  if (left <= 0) {
    taken_.clear();
    if (const VQstatus r = primary.reset()) logfailure(r);
    return;
  }
  // readloc first, then wraploc, then count: a crash in between leaves a
  // header that the next locker mends (see VQmembuf).
  const takenrecord& t = taken_[k - 1];
  bool unwrap = t.passed;
  int32_t readloc = t.readloc;
  if (!unwrap && h->wraploc != 0 && readloc >= h->wraploc) {
    unwrap = true;
    readloc = VQMEMBUFHEADER;
  }
  h->readloc = readloc;
  vqplat::crashpoint("drain.delivered");
  if (unwrap) h->wraploc = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  h->count = left;
  taken_.erase(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(k));
  if (h->wraploc == 0) {
    for (takenrecord& r : taken_) r.passed = false;
  }
}

void VQapibuffer::keeprings() {
  primary.keep();
  secondary.keep();
}

int32_t VQapibuffer::secondarycount() {
  assert(primary.heldhere());
  VQseglock s(secondary);
  return s.ok() ? secondary.header()->count : 0;
}

int32_t VQapibuffer::filecount() {
  assert(primary.heldhere());
  VQseglock f(filebuffer);
  return f.ok() ? filebuffer.header()->count : 0;
}

// ---- refilling the primary --------------------------------------------------

VQstatus VQapibuffer::refill() {
  VQseglock p(primary);
  if (!p.ok()) return p.status();
  const int32_t mode = primary.header()->mode;
  if (mode == 1) return refillprimary();
  if (mode == 2) return moveblockfromfile();
  return 0;
}

VQstatus VQapibuffer::refillprimary() {
  assert(primary.heldhere());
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
      if (r == unreadable) (void)secondary.dump(filebuffer.path(), settings.buf2name);  // for diagnosis; r tells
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
  assert(primary.heldhere());
  VQseglock f(filebuffer);
  if (!f.ok()) return f.status();
  VQfilebufheader* h = filebuffer.header();
  VQfilestream in;
  if (in.open(filebuffer.path(), vqplat::fileopen::read) != 0) {
    log("%s", vqbuftext::openfilefailed);
    return fileunopened;
  }
  const int32_t initialcount = h->count;
  const int32_t initialreadpos = h->readpos;
  const fileread how = readfileblock(in);
  (void)in.close();  // read only
  // Only a file actually moved aside may be replaced by a fresh one; a bad
  // file kept stays as it is (and the mode stays 2) so that no unread
  // record is truncated away.
  const bool reset = how == fileread::exhausted || (how == fileread::bad && setasidebadfile());
  // The primary holds what was read; the file's header still counts it.
  if (h->readpos != initialreadpos) vqplat::crashpoint("file.refill");
  if (reset) {
    if (const VQstatus r = filebuffer.resetfile()) logfailure(r);
    if (initialcount > 0 && isfilefull()) setfilefull(0);
    primary.header()->mode = 1;
    VQseglock s(secondary);
    if (s.ok()) secondary.header()->mode = 1;
  } else if (const VQstatus r = filebuffer.saveheader()) {
    logfailure(r);  // the live header is right; the next save writes it
  }
  return 0;
}

// Reads records from the file's read position into the primary, advancing
// the live header past each. It ends when the primary is full (stopped: the
// record stays in the file for the next refill), when the file has given
// every record its header counts or ends before them (exhausted: it is
// reset), or at a record that cannot be read (bad).
VQapibuffer::fileread VQapibuffer::readfileblock(VQfilestream& in) {
  VQfilebufheader* h = filebuffer.header();
  const int32_t initialcount = h->count;
  const int32_t initialreadpos = h->readpos;
  bool stopped = false;
  const VQfiletail tail = readfilerecords(in, h->readpos, h->count, [&](const VQsrcptevent& ev, int64_t after) {
    if (primary.putevent(ev) != 0) {
      stopped = true;
      return false;
    }
    h->readpos = static_cast<int32_t>(after);
    --h->count;
    return true;
  });
  switch (tail) {
    case VQfiletail::whole: return stopped ? fileread::stopped : fileread::exhausted;
    case VQfiletail::ended:
      // The file ends before the records its header counts: what is
      // missing is gone, and the file is reset like an exhausted one.
      logshortfile(in.file().size(), initialcount, initialreadpos);
      return fileread::exhausted;
    case VQfiletail::unreadable: return fileread::bad;
  }
  return fileread::bad;
}

void VQapibuffer::logshortfile(int64_t size, int32_t initialcount, int32_t initialreadpos) {
  const int32_t found = initialcount - filebuffer.header()->count;
  if (initialreadpos > size)
    log("APIBUFFER: Buffer file read position %d lies past its end (%lld bytes): %d records expected, %d found.",
        int(initialreadpos), static_cast<long long>(size), int(initialcount), int(found));
  else
    log("APIBUFFER: Buffer file ends before its count: %d records expected from offset %d, %d found.",
        int(initialcount), int(initialreadpos), int(found));
}

bool VQapibuffer::setasidebadfile() {
  // A bad file that could not be moved aside is tried again at every
  // refill, but logged only the first time at its read position.
  const int32_t readpos = filebuffer.header()->readpos;
  const bool quiet = !keptbad_.fails(readpos);
  if (!quiet) log(vqbuftext::activatefailed, readpos);
  if (const VQstatus r = filebuffer.saveheader()) logfailure(r);
  const bool moved = movebadfile(quiet);
  if (moved) (void)keptbad_.clears();
  return moved;
}
