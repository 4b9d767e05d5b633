// VQapibuffer's puts: the check of a record, the mode machine that places
// events in the primary, in the secondary or, by moving the secondary into
// APIBUF.DAT, behind the file, and that move.
#include <algorithm>
#include <cassert>
#include <optional>

#include "buffering/vqapibuffer.h"
#include "buffering/vqbufcodes.h"
#include "buffering/vqbuftexts.h"
#include "buffering/vqfilestream.h"
#include "platform/crashpoint.h"

using namespace vqbufcode;

// Where the put of one event and the put of several differ: the lines
// they log, and the ring's put they call.
struct VQputwords {
  bool one;
  const char* primarycleared;  // a success after a primary failure
  const char* primaryfailed;
  const char* emptysecondaryfailed;
  const char* secondaryfailed;
};

namespace {

constexpr VQputwords oneevent{
    true,
    "APIBUFFER: Problem putting event to primary buffer cleared.",
    "APIBUFFER: Problem putting event to primary buffer: %d",
    "APIBUFFER: Unable to put event into empty secondary buffer: %d",
    "APIBUFFER: Problem inserting event into secondary buffer: %d",
};
constexpr VQputwords severalevents{
    false,
    "APIBUFFER: Problem putting events to primary buffer cleared.",
    "APIBUFFER: Problem putting events to primary buffer: %d",
    "APIBUFFER: Unable to put events into empty secondary buffer: %d",
    "APIBUFFER: Problem inserting events into secondary buffer: %d",
};

// A ring's put of the events from *next on, advancing next and left past
// those stored. One event takes the ring's put of one record.
VQstatus putring(VQmembuf& ring, bool one, VQsrcptevent* const*& next, int32_t& left) {
  if (!one) return ring.putevents(next, left);
  const VQstatus r = ring.putevent(**next);
  if (r == 0) {
    ++next;
    --left;
  }
  return r;
}

}  // namespace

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
  // The machine walks an array of pointers; the event is only read.
  VQsrcptevent* const one[] = {const_cast<VQsrcptevent*>(&event)};
  VQsrcptevent* const* next = one;
  int32_t left = 1;
  return place(next, left, oneevent, primaryfailed_);
}

VQstatus VQapibuffer::putevents(VQsrcptevent* const* events, int32_t count, int32_t* remaining) {
  int32_t left = count > 0 && events ? count : 0;
  if (remaining) *remaining = left;
  for (int32_t i = 0; i < left; ++i) {
    if (VQstatus c = checkrecord(*events[i])) return c;
  }
  VQseglock p(primary);
  if (!p.ok()) return p.status();
  // A batch takes both locks up front: a secondary that cannot be locked
  // fails it before any of its events is stored.
  VQseglock s(secondary);
  if (!s.ok()) return s.status();
  VQsrcptevent* const* next = events;
  const VQstatus r = place(next, left, severalevents, primaryfailedn_);
  if (remaining) *remaining = left;
  return r;
}

VQstatus VQapibuffer::place(VQsrcptevent* const*& next, int32_t& left, const VQputwords& words,
                            VQlogonce& primaryfailure) {
  assert(primary.heldhere());
  // The secondary's lock is taken once it is needed, and held to the end.
  std::optional<VQseglock> s;
  VQstatus r = 0;
  while (left > 0) {
    const int32_t mode = primary.header()->mode;
    if (mode == 0) {
      r = putring(primary, words.one, next, left);
      if ((r == 0 || r == bufferfull) && primaryfailure.clears())
        log("%s", r == 0 ? words.primarycleared : oneevent.primarycleared);
      if (r == 0) continue;
      if (r != bufferfull) {
        if (primaryfailure.fails()) log(words.primaryfailed, int(r));
        break;
      }
      // The primary is full: events go to the secondary from now on, until
      // the buffer server has emptied it.
      setmode(1);
    } else if (mode != 1 && mode != 2) {
      log("APIBUFFER: Unrecognized buffer status");
      r = modeunknown;
      break;
    }
    if (!s) s.emplace(secondary);
    if (!s->ok()) return s->status();
    r = putring(secondary, words.one, next, left);
    if (r == 0) continue;
    if (r != bufferfull) {
      log(mode == 0 ? words.emptysecondaryfailed : words.secondaryfailed, int(r));
      break;
    }
    // The secondary is full: move it into the file and go on with the
    // events that remain, as often as the file takes them.
    if (primary.header()->mode == 1) setmode(2);
    const int32_t before = left;
    r = moveblocktofile();
    if (r != 0) break;
    r = putring(secondary, words.one, next, left);
    if (r == 0 || (r == bufferfull && left < before)) continue;
    log("APIBUFFER: Unable to put event into secondary buffer: %d", int(r));
    break;
  }
  return left == 0 ? VQstatus(0) : r;
}

// ---- the move of the secondary into the file ---------------------------------

VQstatus VQapibuffer::moveblocktofile() {
  VQseglock s(secondary);
  if (!s.ok()) return s.status();
  if (secondary.header()->count == 0) return 0;
  VQseglock f(filebuffer);
  if (!f.ok()) return f.status();
  // One open of the file by its path serves the move: its header is loaded
  // through it, the records are appended through it and the header that
  // counts them is saved through it. The path is opened afresh on every
  // move, since the buffer server may have moved the file away.
  VQfilestream out;
  int64_t start = 0;
  if (const VQstatus o = openformove(out, start)) return o;
  VQstatus r = gatherblock(start);
  if (moved_.empty()) return r;
  // Commit: the records, then the header that counts them, then the
  // secondary gives them up.
  const size_t whole = writeblock(out, start, r);
  if (whole > 0 && !commitblock(out, start, whole)) r = unwritable;
  if (r == unwritable) {
    log("APIBUFFER: Passivation error in moveblocktofile.");
    // The dump is for diagnosis; the write failure is returned
    (void)secondary.dump(filebuffer.path(), settings.buf2name);
    requestshutdown();
  }
  return r;
}

// Opens the file, loads its header and finds where the block goes: where
// the records the header counts end, over whatever a torn or uncounted
// append left behind them.
VQstatus VQapibuffer::openformove(VQfilestream& out, int64_t& start) {
  assert(secondary.heldhere() && filebuffer.heldhere());
  const int64_t size = out.open(filebuffer.path(), vqplat::fileopen::update) == 0 ? out.file().size() : -1;
  if (size < 0) {
    // Nothing is known about the file's contents: it is left as it is.
    if (openfailed_.fails()) log("%s", vqbuftext::openfilefailed);
    return fileunopened;
  }
  (void)openfailed_.clears();        // no line: the next failure is logged again
  (void)filebuffer.readheader(out);  // its failures are logged; the fields read stay, as with any load
  start = filebuffer.countedend(out, size);
  if (start < size) (void)out.file().truncate(start);  // bytes that stay are written over
  return 0;
}

// The records are gathered as they stand in the ring (each one parsed, so
// that an unreadable record stops the move where it lies) into one block.
// It ends at the ring's end, at a record that cannot be read or at one the
// file has no room for: 0, or why it ended early.
VQstatus VQapibuffer::gatherblock(int64_t start) {
  assert(secondary.heldhere() && filebuffer.heldhere());
  block_.clear();
  moved_.clear();
  VQringcursor cursor = secondary.start();
  for (;;) {
    VQsrcptevent event;
    VQmembuf::span record{};
    const VQstatus g = secondary.peek(cursor, event, &record);
    if (g == bufferempty) return 0;
    if (g != 0) {
      // The dump is for diagnosis; the read failure is returned
      if (g == unreadable) (void)secondary.dump(filebuffer.path(), settings.buf2name);
      return g;
    }
    if (const VQstatus a = filebuffer.admit(start + static_cast<int64_t>(block_.size()), record.length)) return a;
    block_.insert(block_.end(), record.bytes, record.bytes + record.length);
    moved_.push_back({static_cast<int64_t>(block_.size()), cursor});
  }
}

// Appends the block in one write: the number of records the file now holds
// whole. A write that landed only part of the block keeps the records it
// holds whole; the torn one after them is cut off (r becomes -163).
size_t VQapibuffer::writeblock(VQfilestream& out, int64_t start, VQstatus& r) {
  assert(secondary.heldhere() && filebuffer.heldhere());
  size_t landed = 0;
  size_t whole = moved_.size();
  if (out.file().writeat(block_.data(), block_.size(), start, &landed) == 0) return whole;
  while (whole > 0 && static_cast<size_t>(moved_[whole - 1].end) > landed) --whole;
  // A cut that fails leaves the torn bytes behind the counted records,
  // where the next write lands over them or the next start's mend cuts them.
  (void)out.file().truncate(start + (whole > 0 ? moved_[whole - 1].end : 0));
  r = unwritable;
  return whole;
}

// Saves the header that counts the first `whole` records of the block, and
// only then lets the secondary give them up. A crash before the header is
// saved leaves bytes the header does not count (the next append writes over
// them); a crash after it leaves the block in both, to be delivered twice.
// False when the header could not be saved: the file is cut back to what it
// held.
bool VQapibuffer::commitblock(VQfilestream& out, int64_t start, size_t whole) {
  assert(secondary.heldhere() && filebuffer.heldhere());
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
    return true;
  }
  *fh = old;
  vqplat::vqfile cut;
  // Uncounted: a stop's merge copies only the records counted.
  if (cut.open(filebuffer.path(), vqplat::fileopen::update) == 0) (void)cut.truncate(start);
  (void)filebuffer.saveheader();  // unwritable is returned either way
  return false;
}
