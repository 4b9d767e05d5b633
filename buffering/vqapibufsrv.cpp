// The buffer server's half of VQapibuffer: the store that vqrelay's drain
// works on (buffering/vqbufstore.h). Creating the shared objects, taking
// records out of the primary, the refill of the primary from the buffer
// file and the secondary, the start-up mend of the file, and the saves of
// a stop.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "buffering/vqapibuffer.h"
#include "buffering/vqbufcodes.h"
#include "buffering/vqfilestream.h"
#include "buffering/vqbufsettings.h"
#include "buffering/vqbuftexts.h"
#include "include/vqapi32.h"
#include "platform/crashpoint.h"
#include "platform/file.h"

namespace {

using namespace vqbufcode;

// The directory part of a stored path, up to and including its last
// separator ('\' or '/'); empty when it has none.
std::string directoryof(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Every record of a ring buffer, oldest first, without taking them out (the
// caller holds the lock, so nobody else changes the ring meanwhile). False
// when a record cannot be read; those read before it are in out.
[[nodiscard]] bool peekring(VQmembuf& ring, std::vector<VQsrcptevent>& out) {
  VQringcursor cursor = ring.start();
  for (;;) {
    VQsrcptevent ev;
    const VQstatus r = ring.peek(cursor, ev);
    if (r == bufferempty) return true;
    if (r != 0) return false;
    out.push_back(ev);
  }
}

// A failure of a stop's step, logged with its code's text ("[-158]
// APIBUFFER:  Error writing to a file").
void logfailure(VQstatus r) {
  char text[256] = "";
  uint32_t len = sizeof text;
  (void)VQbufbase::errortext(r, text, &len, "vqsn_putsnapshot");  // a text cut to 255 characters is still the text
  VQapibuffer::log("%s", text);
}

// Takes the first n records out of a ring (those already saved elsewhere):
// 0, or the ring's failure (records it could not take out are then saved
// twice, in the file and in the ring).
VQstatus consumering(VQmembuf& ring, size_t n) {
  if (n >= static_cast<size_t>(std::max<int32_t>(ring.header()->count, 0))) return ring.reset();
  VQsrcptevent ev;
  for (size_t i = 0; i < n; ++i)
    if (const VQstatus r = ring.getevent(ev)) return r;
  return 0;
}

}  // namespace

// ---- creating ---------------------------------------------------------------

std::string VQapibuffer::serverlockname() const { return std::string(settings.buf1name) + "SERVER"; }

bool VQapibuffer::serverruns() {
  bool live = true;  // when it cannot be told, the buffers are left to the buffer server
  (void)vqplat::sharedsegment::islive(serverlockname(), live);
  return live;
}

bool VQapibuffer::adoptring(VQmembuf& ring, int32_t size, const char* name, const char* mutexname,
                            VQstatus& failure) {
  failure = ring.adopt(name, mutexname);
  if (failure == 0) return true;
  if (failure == shmmissing) failure = ring.create(size, name, mutexname);
  return false;
}

VQstatus VQapibuffer::create() {
  filebuffer.setmaxfilesize(settings.maxfilesize);
  taken_.clear();
  const char* failure = nullptr;
  bool washeld = false;
  bool adopted1 = false, adopted2 = false;
  // The mark of a running buffer server comes first: only one takes the
  // buffers, and a second one is refused as when the segments could not be
  // created.
  if (const int e = serverlock_.create(serverlockname(), 16)) {
    if (e == EEXIST)
      VQbufbase::notefailure("buffer server lock", serverlockname().c_str(), "another buffer server runs");
    else
      VQbufbase::notefailure("buffer server lock", serverlockname().c_str(), e);
    failure = "APIBUFFER: Unable to create primary shared memory buffer.";
  } else {
    (void)vqplat::sharedsegment::islive(settings.buf1name, washeld);  // it only picks the log line
    VQstatus r = 0;
    adopted1 = adoptring(primary, settings.buf1size, settings.buf1name, settings.buf1mutexname, r);
    if (r != 0) {
      failure = "APIBUFFER: Unable to create primary shared memory buffer.";
    } else {
      adopted2 = adoptring(secondary, settings.buf2size, settings.buf2name, settings.buf2mutexname, r);
      if (r != 0) failure = "APIBUFFER: Unable to create second shared memory buffer.";
    }
  }
  if (failure == nullptr) {
    // The segment's initexisting opens or creates the file of this name;
    // a header taken over is read again from the file, like an
    // application's attach does.
    filebuffer.setname("APIBUF.DAT");
    VQstatus r = filebuffer.adopt(settings.filebufname, settings.filemutexname);
    if (r == 0) {
      VQseglock f(filebuffer);
      (void)filebuffer.initheader();  // initheader cannot fail
      r = filebuffer.setfilename("APIBUF.DAT");
    } else if (r == shmmissing) {
      r = filebuffer.create(VQFILEBUFHEADER, settings.filebufname, settings.filemutexname);
    }
    if (r != 0) failure = vqbuftext::filecreatefailed;
  }
  if (failure != nullptr) {
    log("%s", failure);
    // Segments had so far are released, so that no application buffers
    // into segments that nobody drains; those taken over keep their
    // records for the applications that hold them.
    if (adopted1 || adopted2) keeprings();
    closesegments();
    return cannotcreate;
  }
  if (adopted1 || adopted2) {
    const int32_t n1 = adopted1 ? checkadopted(primary, settings.buf1name) : 0;
    const int32_t n2 = adopted2 ? checkadopted(secondary, settings.buf2name) : 0;
    if (washeld)
      log("APIBUFFER: Shared buffers of running applications taken over: %d events in the primary, %d in the second "
          "buffer.",
          int(n1), int(n2));
    else
      log("APIBUFFER: Recovered %d events left in the shared buffers by ended processes (%d primary, %d second).",
          int(n1 + n2), int(n1), int(n2));
    VQseglock p(primary);
    if (p.ok()) {
      // Puts are taken again, and the connection is this server's to tell;
      // inblock stays: the predecessor's undelivered block is the first
      // one sent again.
      VQmembufheader* h = primary.header();
      h->shutdown = 0;
      h->flags = static_cast<int16_t>(h->flags & ~(1 << 1));
      h->inblock = std::max<int32_t>(0, std::min(h->inblock, h->count));
    }
  }
  return 0;
}

int32_t VQapibuffer::checkadopted(VQmembuf& ring, const char* name) {
  VQseglock l(ring);
  if (!l.ok()) return 0;
  VQmembufheader* h = ring.header();
  if (h->version != 1 || h->size != static_cast<int32_t>(ring.mappedlength())) {
    log("APIBUFFER: Shared buffer %s taken over with a bad header (version %d, size %d); dumped and begun anew.", name,
        int(h->version), int(h->size));
    (void)ring.dump(filebuffer.path(), name);  // a copy for diagnosis; the ring begins anew either way
    const int32_t mode = h->mode;
    const int16_t shutdown = h->shutdown, flags = h->flags;
    (void)ring.initheader();  // initheader cannot fail
    h->mode = mode >= 0 && mode <= 2 ? mode : 2;
    h->shutdown = shutdown;
    h->flags = flags;
    return 0;
  }
  // Every record is read as the drain will read it. A record that cannot
  // be read (a process died writing it) ends its part of the ring: the
  // segment is dumped beside the buffer file first, and the records behind
  // it in that part are skipped; a wrapped ring keeps its other part.
  bool dumped = false;
  for (int pass = 0; pass < 3; ++pass) {
    VQringcursor c = ring.start();
    const int32_t counted = c.count;
    c.count = INT32_MAX;  // the records are counted here, not trusted
    int32_t found = 0;
    bool cut = false;
    for (;;) {
      if (c.wraploc == 0 && c.readloc >= h->writeloc) break;
      const int32_t at = c.readloc;
      const bool firstpart = c.wraploc != 0 && c.readloc < c.wraploc;
      VQsrcptevent ev;
      const VQstatus r = ring.peek(c, ev);
      if (r == bufferempty) break;
      if (r == 0) {
        ++found;
        continue;
      }
      log("APIBUFFER: Damaged record in shared buffer %s at offset %d skipped with the rest of its part.", name,
          int(at));
      if (!dumped) (void)ring.dump(filebuffer.path(), name);  // a copy for diagnosis
      dumped = true;
      if (firstpart)
        h->wraploc = at;
      else
        h->writeloc = at;
      cut = true;
      break;
    }
    if (!cut) {
      if (found != counted)
        log("APIBUFFER: Shared buffer %s counted %d records and holds %d.", name, int(counted), int(found));
      h->count = found;
      if (found == 0) {
        if (const VQstatus r = ring.reset()) logfailure(r);  // the count of 0 empties it all the same
      }
      return found;
    }
    // A first part cut at its start leaves the second part alone.
    if (h->wraploc != 0 && h->wraploc <= h->readloc) {
      h->wraploc = 0;
      h->readloc = VQMEMBUFHEADER;
    }
  }
  return h->count;
}

void VQapibuffer::close() {
  primary.release();
  secondary.release();
  filebuffer.release();
}

// ---- the drain's view --------------------------------------------------------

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
  out.count = h->count;
  out.inblock = h->inblock;
  out.mode = h->mode;
  out.shutdown = h->shutdown;
  return 0;
}

VQstatus VQapibuffer::take(VQsrcptevent& event) {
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

bool VQapibuffer::peekprimary(std::vector<VQsrcptevent>& out) {
  std::vector<VQsrcptevent> all;
  const bool ok = peekring(primary, all);
  if (all.size() > taken_.size()) out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(taken_.size()), all.end());
  return ok;
}

int32_t VQapibuffer::secondarycount() {
  VQseglock s(secondary);
  return s.ok() ? secondary.header()->count : 0;
}

void VQapibuffer::clearshutdown() {
  VQseglock p(primary);
  if (p.ok()) primary.header()->shutdown = 0;
}

VQstatus VQapibuffer::refill() {
  VQseglock p(primary);
  if (!p.ok()) return p.status();
  const int32_t mode = primary.header()->mode;
  if (mode == 1) return refillprimary();
  if (mode == 2) return moveblockfromfile();
  return 0;
}

// ---- start-up and stop --------------------------------------------------------

// A crash can leave APIBUF.DAT ending in a record cut short, or holding
// records its header does not count (an append that died before the header
// was saved, its records still in the secondary). Before anything is
// appended at start-up the file is cut back to the records its header
// counts.
void VQapibuffer::mendfile() {
  if (const VQstatus r = filebuffer.mend("at start-up", false)) {
    if (r != fileunopened) logfailure(r);  // a file that cannot be opened is the drain's to report
  }
}

bool VQapibuffer::mergetofile(const std::vector<VQsrcptevent>& pending) {
  VQfilebuf& fb = filebuffer;
  const std::string dir = directoryof(fb.path());
  if (dir.empty() || dir.size() + 10 > 254) return false;
  const std::string temp = dir + "APITMP.DAT";

  // Everything, in the order it is to be delivered, read without taking it
  // out: the buffers change only once the new file has replaced the old.
  std::vector<VQsrcptevent> events = pending;
  if (!peekprimary(events)) return false;
  {
    VQfilestream old;
    if (old.open(fb.path(), vqplat::fileopen::read) != 0) return false;
    VQfilebufheader live{};
    // A header that cannot be loaded may be stale: nothing is replaced.
    if (const VQstatus r = fb.loadheader()) {
      logfailure(r);
      return false;
    }
    live = *fb.header();
    old.seekg(live.readpos);
    for (int32_t i = 0; i < live.count; ++i) {
      VQsrcptevent ev;
      if (fb.getevent(old, ev) != 0) {
        // A file that ends early (its last record cut by a crash, or a
        // count above what it holds) gives its whole records, as the drain
        // would; appending behind a cut record would hide all that follows.
        if (old.eof()) break;
        return false;
      }
      events.push_back(ev);
    }
  }
  if (!peekring(secondary, events)) return false;

  uint64_t bytes = VQFILEBUFHEADER;
  for (const VQsrcptevent& ev : events) bytes += recordlength(ev);
  const int64_t free = vqplat::freespace(dir);
  if (free >= 0 && static_cast<uint64_t>(free) < bytes) return false;

  VQfilestream out;
  if (out.open(temp.c_str(), vqplat::fileopen::truncate) != 0) return false;
  // It becomes APIBUF.DAT.
  if (out.file().setpermissions(VQFILEBUFPERMISSIONS) != 0) log("%s", vqbuftext::permissionsunset);
  bool ok = VQfilebuf::writeheader(out, VQfilebufheader{1, 0, VQFILEBUFHEADER, VQFILEBUFHEADER}) == 0;
  for (size_t i = 0; ok && i < events.size(); ++i) ok = writerecord(out, events[i]) == 0;
  // The header is written last, with the records actually written.
  const VQfilebufheader merged{1, static_cast<int32_t>(events.size()), VQFILEBUFHEADER, static_cast<int32_t>(bytes)};
  if (ok) {
    out.seekp(0);
    ok = VQfilebuf::writeheader(out, merged) == 0;
  }
  if (ok) {
    out.flush();
    ok = out && out.file().sync() == 0;
  }
  if (out.close() != 0) ok = false;
  // One rename replaces the old file: a crash leaves the old or the new one.
  if (ok && vqplat::renamefile(temp, fb.path()) != 0) {
    log("APIBUFFER: Unable to rename temp buffer file.");
    ok = false;
  }
  if (!ok) {
    (void)vqplat::removefile(temp);  // one left is cut by the next merge
    return false;
  }
  // The file holds everything the rings hold: a crash from here until they
  // are emptied delivers those twice.
  vqplat::crashpoint("stop.merge");
  // The live header becomes the one just written: loading it back could
  // fail and leave the old file's words over the new file.
  *fb.header() = merged;
  taken_.clear();
  if (const VQstatus r = primary.reset()) logfailure(r);
  if (const VQstatus r = secondary.reset()) logfailure(r);
  behindfile();
  return true;
}

void VQapibuffer::behindfile() {
  // Whatever is put from now on is newer than what the file holds: it goes
  // to the secondary, and so behind the file, until a buffer server has
  // drained the file.
  primary.header()->mode = 2;
  secondary.header()->mode = 2;
}

size_t VQapibuffer::appendtofile(const std::vector<VQsrcptevent>& block) {
  VQfilebuf& fb = filebuffer;
  std::vector<VQsrcptevent> inprimary;
  std::vector<VQsrcptevent> insecondary;
  // Records behind one that cannot be read stay in their ring.
  (void)peekprimary(inprimary);
  (void)peekring(secondary, insecondary);

  // A header that cannot be loaded may be stale: nothing is appended.
  const VQstatus loaded = fb.loadheader();
  if (loaded != 0) logfailure(loaded);
  VQfilestream out;
  size_t written = 0;
  const size_t total = block.size() + inprimary.size() + insecondary.size();
  if (loaded == 0 && out.open(fb.path(), vqplat::fileopen::update) == 0) {
    // Where the counted records end, over whatever lies behind them.
    out.seekp(fb.countedend(out, out.file().size()));
    const std::vector<VQsrcptevent>* parts[] = {&block, &inprimary, &insecondary};
    for (const std::vector<VQsrcptevent>* part : parts) {
      size_t i = 0;
      for (; i < part->size(); ++i) {
        if (fb.putevent(out, (*part)[i]) != 0) break;
        ++fb.header()->count;
        ++written;
      }
      if (i < part->size()) break;
    }
    out.flush();
    if (out.close() != 0) logfailure(headerunwritten);
    // The live header counts what was written; a file header left behind
    // is mended at the next start.
    if (const VQstatus r = fb.saveheader()) logfailure(r);
  } else {
    log("%s", vqbuftext::openfilefailed);
  }
  if (written < total) {
    log("%s", vqbuftext::shutdownmovefailed);
    log("APIBUFFER: %d events left unsaved at shutdown.", int(total - written));
  }
  // Only what the file now holds leaves the buffers.
  size_t n = written;
  const size_t fromblock = std::min(n, block.size());
  n -= fromblock;
  const size_t fromprimary = std::min(n, inprimary.size());
  n -= fromprimary;
  // The records taken into the send block leave the primary with the
  // last of them saved (a part of the block saved leaves it to the drain).
  if (fromblock == block.size()) {
    if (const VQstatus r = consumering(primary, taken_.size() + fromprimary)) logfailure(r);
    taken_.clear();
  }
  if (const VQstatus r = consumering(secondary, std::min(n, insecondary.size()))) logfailure(r);
  if (written > 0) behindfile();
  return fromblock;
}

// ---- a process that lets go of the rings ------------------------------------

void VQapibuffer::saveunserved() {
  if (!primary.isopen() || !secondary.isopen() || !filebuffer.isopen()) return;
  VQseglock p(primary);
  if (!p.ok()) return;
  if (serverruns()) {
    // The server's lock is still held, also by a server that is being
    // killed this instant: whether it will drain them cannot be told. The
    // rings stay past this process in either case (a server that lives
    // holds them anyway; the next one takes over what a dead one left).
    const int32_t n = primary.header()->count + secondary.header()->count;
    if (n > 0) {
      keeprings();
      log("APIBUFFER: A buffer server's lock is held: %d buffered events kept in the shared buffers for it or the "
          "next one.",
          int(n));
    }
    return;
  }
  VQseglock s(secondary);
  VQseglock f(filebuffer);
  if (!s.ok() || !f.ok()) {
    keeprings();  // what they hold cannot be saved here
    return;
  }
  const int32_t n = primary.header()->count + secondary.header()->count;
  if (n <= 0) return;
  vqplat::crashpoint("save.unserved");
  // The order of delivery: the primary, the file's unread records, the
  // secondary. When the merge cannot be made they are appended.
  if (mergetofile({})) {
    log("APIBUFFER: No buffer server runs: %d buffered events moved into the buffer file.", int(n));
    return;
  }
  appendtofile({});
  const int32_t left = primary.header()->count + secondary.header()->count;
  log("APIBUFFER: No buffer server runs: %d buffered events appended to the buffer file, %d left in the shared buffers.",
      int(n - left), int(left));
  // What the file could not take stays for the next buffer server.
  if (left > 0) keeprings();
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
    if (!quiet) log(vqbuftext::activatefailed, h->readpos);
    (void)in.close();  // read only
    if (const VQstatus r = filebuffer.saveheader()) logfailure(r);
    exhausted = true;
    // Only a file actually moved aside may be replaced by a fresh one;
    // otherwise it is kept (and the mode stays 2) so that no unread record
    // is truncated away.
    reset = movebadfile(quiet);
    keptbadat_ = reset ? -1 : h->readpos;
    break;
  }
  (void)in.close();  // read only
  // The primary holds what was read; the file's header still counts it.
  if (h->readpos != initialreadpos) vqplat::crashpoint("file.refill");
  if (exhausted && reset) {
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

bool VQapibuffer::movebadfile(bool quiet) {
  char home[256];
  const VQstatus r = getdirhelper().gethomedir(home, sizeof home);
  std::string name;
  if (r == 0) {
    name = std::string(home) + "\\DAT\\vqXXXXXX";
  } else if (r == nohomedir) {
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
