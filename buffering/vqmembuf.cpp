#include "buffering/vqmembuf.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "buffering/vqbufcodes.h"
#include "buffering/vqbufsettings.h"
#include "classes/vqcodes.h"
#include "platform/crashpoint.h"
#include "platform/file.h"

using namespace vqbufcode;

VQmembuf::VQmembuf() { mapping_.keepwhen(&VQmembuf::holdsrecords); }

bool VQmembuf::holdsrecords(const void* address, size_t length) {
  if (address == nullptr || length < sizeof(VQmembufheader)) return false;
  // Read once, as it stands: no other process holds the ring any more.
  VQmembufheader h;
  std::memcpy(&h, address, sizeof h);
  return h.version != 1 || h.size != static_cast<int64_t>(length) || h.count != 0;
}

VQstatus VQmembuf::initheader() {
  std::memset(view(), 0, static_cast<size_t>(size_));
  VQmembufheader* h = header();
  h->version = 1;
  h->size = size_;
  h->writeloc = VQMEMBUFHEADER;
  h->readloc = VQMEMBUFHEADER;
  return 0;
}

void VQmembuf::resetheader() {
  VQmembufheader* h = header();
  h->count = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  h->writeloc = VQMEMBUFHEADER;
  h->readloc = VQMEMBUFHEADER;
  h->wraploc = 0;
}

VQstatus VQmembuf::reset() {
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  resetheader();
  return 0;
}

bool VQmembuf::mendtorn() {
  VQmembufheader* h = header();
  if (h->wraploc == 0) return false;
  if (h->writeloc == h->wraploc) {
    h->writeloc = VQMEMBUFHEADER;  // a wrap cut short
    return true;
  }
  if (h->readloc < h->writeloc) {
    h->wraploc = 0;  // a read past the wrap cut short
    return true;
  }
  return false;
}

bool VQmembuf::consistent(char* line, size_t length) {
  VQmembufheader* h = header();
  const int32_t size = h->size;
  const bool sizeok = size >= VQMEMBUFHEADER && static_cast<size_t>(size) <= mappedlength();
  auto within = [&](int32_t v) { return v >= VQMEMBUFHEADER && v <= size; };
  if (!sizeok || !within(h->readloc) || !within(h->writeloc) || h->count < 0 ||
      (h->wraploc != 0 && (!within(h->wraploc) || h->writeloc > h->readloc))) {
    std::snprintf(line, length,
                  "APIBUFFER: inconsistent header: count %d, wraploc %x, readloc %x,writeloc %x, size %x; membuf reset",
                  h->count, h->wraploc, h->readloc, h->writeloc, size);
    return false;
  }
  if (h->wraploc == 0 && (h->readloc > h->writeloc || (h->count > 0 && h->writeloc == h->readloc))) {
    std::snprintf(line, length,
                  "APIBUFFER: inconsistent header: count %d, wraploc 0, readloc %x,writeloc %x; membuf reset", h->count,
                  h->readloc, h->writeloc);
    return false;
  }
  return true;
}

bool VQmembuf::checkheader() {
  char line[240];
  if (consistent(line, sizeof line)) return true;
  VQmembufheader* h = header();
  const VQmembufheader before = *h;
  if (h->count > 0 && mendtorn()) {
    // The mended offsets are taken only when they hold whole records, no
    // more than the count (which a read cut short leaves too high).
    char ignored[200];
    bool whole = false;
    const int32_t found = consistent(ignored, sizeof ignored) ? countrecords(whole) : 0;
    if (whole && found > 0 && found <= h->count) {
      h->count = found;
      std::snprintf(line, sizeof line,
                    "APIBUFFER: Shared buffer %s: header of a change cut short mended: wraploc %x to %x, readloc %x, "
                    "writeloc %x to %x, count %d.",
                    segmentname(), before.wraploc, h->wraploc, h->readloc, before.writeloc, h->writeloc, h->count);
      log(line);
      return true;
    }
    *h = before;  // the reset below logs the header as it was found
  }
  log(line);
  // A size the mapping cannot hold is the one field a reset must mend too.
  if (h->size < VQMEMBUFHEADER || static_cast<size_t>(h->size) > mappedlength())
    h->size = static_cast<int32_t>(mappedlength());
  resetheader();
  return false;
}

int32_t VQmembuf::countrecords(bool& whole) {
  const VQmembufheader* h = header();
  VQringcursor c{h->readloc, h->wraploc, INT32_MAX};
  int32_t found = 0;
  whole = true;
  for (;;) {
    if (c.wraploc == 0 && c.readloc >= h->writeloc) return found;
    VQsrcptevent event;
    const VQstatus r = peek(c, event);
    if (r == bufferempty) return found;
    if (r != 0) {
      whole = false;
      return found;
    }
    ++found;
  }
}

bool VQmembuf::leftbystop() {
  VQmembufheader* h = header();
  const int16_t mark = vqringflag::mask(vqringflag::stoppedlock);
  const bool marked = (h->flags & mark) != 0;
  h->flags = static_cast<int16_t>(h->flags & ~mark);
  return marked;
}

void VQmembuf::recover(bool stopped) {
  VQmembufheader* h = header();
  const int32_t counted = h->count;
  if (!checkheader()) return;  // logged as inconsistent and reset
  if (h->count == 0) {
    if (h->readloc != VQMEMBUFHEADER || h->writeloc != VQMEMBUFHEADER || h->wraploc != 0) resetheader();
    return;
  }
  bool whole = false;
  const int32_t found = countrecords(whole);
  // A record that cannot be read is left to the reader, which reports it;
  // the count stays as the dead process left it.
  if (whole) h->count = found;
  // A stop leaves the ring whole: nobody died, and there is nothing to say
  // unless something had to be mended all the same.
  if (stopped && whole && found == counted) return;
  char line[240];
  std::snprintf(line, sizeof line,
                "APIBUFFER: Shared buffer %s recovered from a process that died holding it: %d records kept (count "
                "was %d)%s.",
                segmentname(), int(h->count), int(counted), whole ? "" : ", a record cannot be read");
  log(line);
}

int32_t VQmembuf::writeat(int32_t from, int32_t to, const VQsrcptevent& event) {
  if (to <= from) return 0;
  return static_cast<int32_t>(writerecord(view() + from, static_cast<size_t>(to - from), event));
}

int32_t VQmembuf::readat(int32_t from, int32_t to, VQsrcptevent& event, VQstatus& status) {
  if (to <= from) {
    status = vqcode::readfailed;
    return 0;
  }
  return static_cast<int32_t>(readrecord(view() + from, static_cast<size_t>(to - from), event, status));
}

void VQmembuf::logreadfailure(VQstatus status) {
  log(("APIBUFFER: Problem activating event from memory " + codetext(status.code(), "vqevent")).c_str());
}

// Every success below bumps count before it moves writeloc: a writer that
// dies in between leaves the count one high, which the header check finds,
// rather than one low, which would lose the last record at the reset.

void VQmembuf::wrap() {
  VQmembufheader* h = header();
  h->wraploc = h->writeloc;
  vqplat::crashpoint("ring.wrap");
  h->writeloc = VQMEMBUFHEADER;
}

VQstatus VQmembuf::putevent(const VQsrcptevent& event) {
  checkheader();
  VQmembufheader* h = header();
  const int64_t length = recordlength(event);
  if (length > h->size - VQMEMBUFHEADER) return bufferfull;
  // The record's bytes lie in free space; the header takes it in.
  auto stored = [h](int32_t n) {
    vqplat::crashpoint("ring.put");
    h->count += 1;
    h->writeloc += n;
    return VQstatus(0);
  };
  if (h->wraploc == 0) {
    if (h->size - h->writeloc >= length) {
      int32_t n = writeat(h->writeloc, h->size, event);
      if (n > 0) return stored(n);
    }
    wrap();
    if (VQMEMBUFHEADER < h->readloc) {
      int32_t n = writeat(VQMEMBUFHEADER, h->readloc, event);
      if (n > 0) return stored(n);
    }
    return bufferfull;
  }
  if (h->writeloc < h->readloc) {
    int32_t n = writeat(h->writeloc, h->readloc, event);
    if (n > 0) return stored(n);
  }
  return bufferfull;
}

VQstatus VQmembuf::putevents(VQsrcptevent* const*& events, int32_t& remaining) {
  if (events == nullptr || remaining <= 0) return 0;
  checkheader();
  VQmembufheader* h = header();
  // Writes records into [writeloc, end) while they fit; false at the first
  // one that does not.
  auto fill = [&](int32_t end) {
    while (remaining > 0) {
      int32_t n = writeat(h->writeloc, end, **events);
      if (n == 0) return false;
      h->count += 1;
      h->writeloc += n;
      ++events;
      --remaining;
    }
    return true;
  };
  auto neverfits = [&] { return static_cast<int64_t>(recordlength(**events)) > h->size - VQMEMBUFHEADER; };
  if (neverfits()) return bufferfull;
  if (h->wraploc == 0) {
    if (h->size - h->writeloc >= static_cast<int64_t>(recordlength(**events)) && fill(h->size)) return 0;
    if (neverfits()) return bufferfull;
    wrap();
    if (h->readloc < VQMEMBUFHEADER + static_cast<int64_t>(recordlength(**events))) return bufferfull;
    return fill(h->readloc) ? 0 : bufferfull;
  }
  if (h->readloc <= h->writeloc) return bufferfull;
  return fill(h->readloc) ? 0 : bufferfull;
}

VQringcursor VQmembuf::start() {
  checkheader();
  const VQmembufheader* h = header();
  return {h->readloc, h->wraploc, h->count};
}

VQstatus VQmembuf::peek(VQringcursor& cursor, VQsrcptevent& event, span* record) {
  if (cursor.count <= 0) return bufferempty;
  const VQmembufheader* h = header();
  if (cursor.wraploc != 0 && cursor.readloc >= cursor.wraploc) {
    // The end of the wrapped part: the rest lies in [36, writeloc).
    cursor.wraploc = 0;
    cursor.readloc = VQMEMBUFHEADER;
    if (h->writeloc == VQMEMBUFHEADER) {
      // A count above 0 over no bytes: nothing is left to read.
      cursor.count = 0;
      return bufferempty;
    }
  }
  // checkheader has dealt with a count above 0 over no bytes.
  VQstatus status;
  const int32_t n = readat(cursor.readloc, cursor.wraploc == 0 ? h->writeloc : cursor.wraploc, event, status);
  if (n == 0) {
    logreadfailure(status);
    return unreadable;
  }
  if (record) *record = {view() + cursor.readloc, n};
  cursor.readloc += n;
  if (cursor.wraploc != 0 && cursor.readloc == cursor.wraploc) {
    cursor.wraploc = 0;
    cursor.readloc = VQMEMBUFHEADER;
  }
  cursor.count -= 1;
  return 0;
}

void VQmembuf::commit(const VQringcursor& cursor) {
  if (cursor.count <= 0) {
    resetheader();
    return;
  }
  VQmembufheader* h = header();
  h->readloc = cursor.readloc;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  h->wraploc = cursor.wraploc;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  h->count = cursor.count;
}

VQstatus VQmembuf::getevent(VQsrcptevent& event) {
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  if (!checkheader()) return bufferempty;
  VQmembufheader* h = header();
  if (h->count == 0) {
    resetheader();
    return bufferempty;
  }
  VQringcursor cursor{h->readloc, h->wraploc, h->count};
  const VQstatus r = peek(cursor, event);
  if (r == unreadable) {
    // A record that cannot be read stays where it is; an unwrap on the way
    // to it is kept, like any other unreadable record over [36, writeloc).
    h->readloc = cursor.readloc;
    h->wraploc = cursor.wraploc;
    return r;
  }
  commit(cursor);
  return r;
}

VQstatus VQmembuf::dump(const char* path, const char* name) {
  const std::string file = directoryof(path ? path : "") + (name ? name : "") + ".DAT";
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  vqplat::vqfile f;
  if (f.open(file, vqplat::fileopen::truncate) != 0) {
    log("APIBUFFER: Problem opening memory buffer dump file");
    return fileunopened;
  }
  const VQmembufheader* h = header();
  size_t bytes = h->count > 0 ? mappedlength() : static_cast<size_t>(VQMEMBUFHEADER);
  if (h->count > 0 && h->size >= VQMEMBUFHEADER && static_cast<size_t>(h->size) < bytes)
    bytes = static_cast<size_t>(h->size);
  int e = f.write(view(), bytes);
  int c = f.close();
  return e == 0 && c == 0 ? VQstatus(0) : VQstatus(headerunwritten);
}
