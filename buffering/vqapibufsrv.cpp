// The buffer server's half of VQapibuffer: the store that vqrelay's drain
// works on (buffering/vqbufstore.h). Creating the shared objects, taking
// records out of the primary, the refill of the primary from the buffer
// file and the secondary, the start-up mend of the file, and the saves of
// a stop.
#include <algorithm>
#include <string>
#include <vector>

#include "buffering/vqapibuffer.h"
#include "buffering/vqbufcodes.h"
#include "buffering/vqfilestream.h"
#include "buffering/vqbufsettings.h"
#include "buffering/vqbuftexts.h"
#include "include/vqapi32.h"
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
bool peekring(VQmembuf& ring, std::vector<VQsrcptevent>& out) {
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
  (void)vqut_strerror(r, text, &len, "vqsn_putsnapshot");  // a text cut to 255 characters is still the text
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
      failure = vqbuftext::filecreatefailed;
  }
  if (failure == nullptr) return 0;
  log("%s", failure);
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
  const VQstatus r = primary.getevent(event);
  if (r == unreadable) (void)primary.dump(filebuffer.path(), settings.buf1name);  // for diagnosis; r tells
  return r;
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
// whole records its header does not count (an append that died before the
// header was saved). Before anything is appended, the whole records from
// readpos on are counted and a cut record at the end is removed, so that
// the drain reads every whole record and appends land behind them. A record
// that cannot be read before the end is left to the drain, which moves the
// file aside.
void VQapibuffer::mendfile() {
  VQfilebuf& fb = filebuffer;
  VQseglock l(fb);
  if (!l.ok()) return;
  VQfilebufheader* h = fb.header();
  VQfilestream f;
  if (f.open(fb.path(), vqplat::fileopen::update) != 0) return;
  const int64_t size = f.file().size();
  if (size < h->readpos) return;  // nothing to read: the drain resets it
  f.seekg(h->readpos);
  int32_t whole = 0;
  int64_t end = h->readpos;
  VQsrcptevent ev;
  while (end < size && fb.getevent(f, ev) == 0) {
    ++whole;
    end = f.buffer().position();
  }
  if (end < size && !f.eof()) return;
  if (whole == h->count && end == size) return;
  log("APIBUFFER: Buffer file mended: %d whole records (header %d), %lld bytes of a cut record removed.", int(whole),
      int(h->count), static_cast<long long>(size - end));
  f.clear();
  if (end < size) f.file().truncate(end);
  f.close();
  h->count = whole;
  if (const VQstatus r = fb.saveheader()) logfailure(r);  // the live header counts them; the next mend saves it
}

bool VQapibuffer::mergetofile(const std::vector<VQsrcptevent>& pending) {
  VQfilebuf& fb = filebuffer;
  const std::string dir = directoryof(fb.path());
  if (dir.empty() || dir.size() + 10 > 254) return false;
  const std::string temp = dir + "APITMP.DAT";

  // Everything, in the order it is to be delivered, read without taking it
  // out: the buffers change only once the new file has replaced the old.
  std::vector<VQsrcptevent> events = pending;
  if (!peekring(primary, events)) return false;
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
  out.file().setpermissions(VQFILEBUFPERMISSIONS);  // it becomes APIBUF.DAT
  bool ok = VQfilebuf::writeheader(out, VQfilebufheader{1, 0, VQFILEBUFHEADER, 0}) == 0;
  for (size_t i = 0; ok && i < events.size(); ++i) ok = writerecord(out, events[i]) == 0;
  // The header is written last, with the records actually written.
  if (ok) {
    out.seekp(0);
    ok = VQfilebuf::writeheader(out, VQfilebufheader{1, static_cast<int32_t>(events.size()), VQFILEBUFHEADER, 0}) == 0;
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
    vqplat::removefile(temp);
    return false;
  }
  // The live header becomes the one just written: loading it back could
  // fail and leave the old file's words over the new file.
  *fb.header() = VQfilebufheader{1, static_cast<int32_t>(events.size()), VQFILEBUFHEADER, 0};
  if (const VQstatus r = primary.reset()) logfailure(r);
  if (const VQstatus r = secondary.reset()) logfailure(r);
  return true;
}

size_t VQapibuffer::appendtofile(const std::vector<VQsrcptevent>& block) {
  VQfilebuf& fb = filebuffer;
  std::vector<VQsrcptevent> inprimary;
  std::vector<VQsrcptevent> insecondary;
  peekring(primary, inprimary);
  peekring(secondary, insecondary);

  // A header that cannot be loaded may be stale: nothing is appended.
  const VQstatus loaded = fb.loadheader();
  if (loaded != 0) logfailure(loaded);
  VQfilestream out;
  size_t written = 0;
  const size_t total = block.size() + inprimary.size() + insecondary.size();
  if (loaded == 0 && out.open(fb.path(), vqplat::fileopen::update) == 0) {
    out.seekp(0, std::ios::end);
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
  if (const VQstatus r = consumering(primary, fromprimary)) logfailure(r);
  if (const VQstatus r = consumering(secondary, std::min(n, insecondary.size()))) logfailure(r);
  return fromblock;
}

void VQapibuffer::dumpunsaved(const std::vector<VQsrcptevent>& pending) {
  if (const VQstatus r = primary.dump(filebuffer.path(), settings.buf1name)) logfailure(r);
  if (const VQstatus r = secondary.dump(filebuffer.path(), settings.buf2name)) logfailure(r);
  const std::string dir = directoryof(filebuffer.path());
  if (pending.empty() || dir.empty()) return;
  VQfilestream out;
  if (out.open((dir + "APIBLOCK.DAT").c_str(), vqplat::fileopen::truncate) != 0) return;
  bool ok =
      VQfilebuf::writeheader(out, VQfilebufheader{1, static_cast<int32_t>(pending.size()), VQFILEBUFHEADER, 0}) == 0;
  for (size_t i = 0; ok && i < pending.size(); ++i) ok = writerecord(out, pending[i]) == 0;
  out.flush();
  out.close();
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
    in.close();
    if (const VQstatus r = filebuffer.saveheader()) logfailure(r);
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
