// VQapibuffer at the buffer server's start: the lock that marks a running
// buffer server, the take-over of the segments that exist already (their
// headers and records checked), the mend of the buffer file, and the move
// of a bad buffer file aside.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "buffering/vqapibuffer.h"
#include "buffering/vqbufcodes.h"
#include "buffering/vqbuftexts.h"
#include "platform/crashpoint.h"
#include "platform/file.h"

using namespace vqbufcode;

std::string VQapibuffer::serverlockname() const { return std::string(settings.buf1name) + "SERVER"; }

bool VQapibuffer::serverruns() {
  bool live = true;  // when it cannot be told, the buffers are left to the buffer server
  (void)vqplat::sharedsegment::islive(serverlockname(), live);
  return live;
}

bool VQapibuffer::adoptring(VQmembuf& ring, int32_t size, const char* name, const char* mutexname, VQstatus& failure) {
  failure = ring.adopt(name, mutexname);
  if (failure == 0) return true;
  if (failure == shmmissing) failure = ring.create(size, name, mutexname);
  return false;
}

VQstatus VQapibuffer::create() {
  filebuffer.setmaxfilesize(settings.maxfilesize);
  taken_.clear();
  bool washeld = false;
  bool adopted1 = false, adopted2 = false;
  const char* failure = takerings(washeld, adopted1, adopted2);
  // The rings are this server's, the file's segment not yet made:
  // applications that open the buffers now fail on it.
  if (failure == nullptr) vqplat::crashpoint("start.rings");
  if (failure == nullptr) failure = takefile();
  if (failure != nullptr) {
    log("%s", failure);
    // Segments had so far are released, so that no application buffers
    // into segments that nobody drains; those taken over keep their
    // records for the applications that hold them.
    if (adopted1 || adopted2) keeprings();
    closesegments();
    return cannotcreate;
  }
  if (adopted1 || adopted2) logtakeover(washeld, adopted1, adopted2);
  return 0;
}

const char* VQapibuffer::takerings(bool& washeld, bool& adopted1, bool& adopted2) {
  // The mark of a running buffer server comes first: only one takes the
  // buffers, and a second one is refused as when the segments could not be
  // created.
  if (const int e = serverlock_.create(serverlockname(), 16)) {
    if (e == EEXIST)
      VQbufbase::notefailure("buffer server lock", serverlockname().c_str(), "another buffer server runs");
    else
      VQbufbase::notefailure("buffer server lock", serverlockname().c_str(), e);
    return "APIBUFFER: Unable to create primary shared memory buffer.";
  }
  (void)vqplat::sharedsegment::islive(settings.buf1name, washeld);  // it only picks the log line
  VQstatus r = 0;
  adopted1 = adoptring(primary, settings.buf1size, settings.buf1name, settings.buf1mutexname, r);
  if (r != 0) return "APIBUFFER: Unable to create primary shared memory buffer.";
  adopted2 = adoptring(secondary, settings.buf2size, settings.buf2name, settings.buf2mutexname, r);
  if (r != 0) return "APIBUFFER: Unable to create second shared memory buffer.";
  return nullptr;
}

const char* VQapibuffer::takefile() {
  // The segment's initexisting opens or creates the file of this name; a
  // header taken over is read again from the file, like an application's
  // attach does.
  filebuffer.setname("APIBUF.DAT");
  VQstatus r = filebuffer.adopt(settings.filebufname, settings.filemutexname);
  if (r == 0) {
    VQseglock f(filebuffer);
    (void)filebuffer.initheader();  // initheader cannot fail
    r = filebuffer.setfilename("APIBUF.DAT");
  } else if (r == shmmissing) {
    r = filebuffer.create(VQFILEBUFHEADER, settings.filebufname, settings.filemutexname);
  }
  return r != 0 ? vqbuftext::filecreatefailed : nullptr;
}

void VQapibuffer::logtakeover(bool washeld, bool adopted1, bool adopted2) {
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
  if (!p.ok()) return;
  // Puts are taken again, and the connection is this server's to tell;
  // inblock stays: the predecessor's undelivered block is the first one
  // sent again.
  VQmembufheader* h = primary.header();
  h->shutdown = 0;
  h->flags = static_cast<int16_t>(h->flags &
                                  ~(vqringflag::mask(vqringflag::connected) | vqringflag::mask(vqringflag::stopheld)));
  h->inblock = std::max<int32_t>(0, std::min(h->inblock, h->count));
}

// ---- the check of a ring taken over -----------------------------------------

int32_t VQapibuffer::checkadopted(VQmembuf& ring, const char* name) {
  VQseglock l(ring);
  if (!l.ok()) return 0;
  VQmembufheader* h = ring.header();
  // A stop's mark on a lock that nobody took over since: the lock is this
  // server's now, and a later death of its holder must read as one.
  h->flags = static_cast<int16_t>(h->flags & ~vqringflag::mask(vqringflag::stoppedlock));
  if (h->version != 1 || h->size != static_cast<int32_t>(ring.mappedlength())) {
    beginanew(ring, name);
    return 0;
  }
  // Every record is read as the drain will read it. A record that cannot
  // be read (a process died writing it) ends its part of the ring: the
  // segment is dumped beside the buffer file first, and the records behind
  // it in that part are skipped; a wrapped ring keeps its other part.
  // A pass that reads every record ends the check. A pass that cuts ends a
  // part at its first damaged record, and the records before it were read
  // whole: a ring has two parts, so after at most two cuts the third pass
  // reads all that is left. Its end is not reached; were it, the count
  // would be the header's.
  bool dumped = false;
  for (int pass = 0; pass < 3; ++pass) {
    int32_t found = 0;
    if (checkpass(ring, name, dumped, found)) return found;
    // A first part cut at its start leaves the second part alone.
    if (h->wraploc != 0 && h->wraploc <= h->readloc) {
      h->wraploc = 0;
      h->readloc = VQMEMBUFHEADER;
    }
  }
  return h->count;
}

// A header that is not the ring's own: the segment is dumped and begun
// anew, keeping the words that say how puts go on.
void VQapibuffer::beginanew(VQmembuf& ring, const char* name) {
  VQmembufheader* h = ring.header();
  log("APIBUFFER: Shared buffer %s taken over with a bad header (version %d, size %d); dumped and begun anew.", name,
      int(h->version), int(h->size));
  (void)ring.dump(filebuffer.path(), name);  // a copy for diagnosis; the ring begins anew either way
  const int32_t mode = h->mode;
  const int16_t shutdown = h->shutdown, flags = h->flags;
  (void)ring.initheader();  // initheader cannot fail
  h->mode = mode >= 0 && mode <= 2 ? mode : 2;
  h->shutdown = shutdown;
  h->flags = flags;
}

// Reads the ring's records from its start. True when every one could be
// read: the count becomes what was found. False when a damaged record was
// cut off with the rest of its part (the header's wraploc or writeloc set
// to it).
bool VQapibuffer::checkpass(VQmembuf& ring, const char* name, bool& dumped, int32_t& found) {
  VQmembufheader* h = ring.header();
  VQringcursor c = ring.start();
  const int32_t counted = c.count;
  c.count = INT32_MAX;  // the records are counted here, not trusted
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
    log("APIBUFFER: Damaged record in shared buffer %s at offset %d skipped with the rest of its part.", name, int(at));
    if (!dumped) (void)ring.dump(filebuffer.path(), name);  // a copy for diagnosis
    dumped = true;
    (firstpart ? h->wraploc : h->writeloc) = at;
    return false;
  }
  if (found != counted)
    log("APIBUFFER: Shared buffer %s counted %d records and holds %d.", name, int(counted), int(found));
  h->count = found;
  if (found == 0) {
    if (const VQstatus r = ring.reset()) logfailure(r);  // the count of 0 empties it all the same
  }
  return true;
}

// ---- the buffer file ----------------------------------------------------------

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

std::string VQapibuffer::asidename(bool quiet) {
  char home[256];
  const VQstatus r = getdirhelper().gethomedir(home, sizeof home);
  std::string name;
  if (r == 0) {
    name = std::string(home) + "\\DAT\\vqXXXXXX";
  } else if (r == nohomedir) {
    name = std::string(home) + "vqXXXXXX";
  } else {
    if (!quiet) log("APIBUFFER: Bad buffer file kept: no directory to move it to");
    return std::string();
  }
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  if (getdirhelper().mktemp(buf.data()) == nullptr) {
    if (!quiet) log("APIBUFFER: Bad buffer file kept: no name to move it to");
    return std::string();
  }
  return buf.data();
}

bool VQapibuffer::movebadfile(const char* path, bool quiet) {
  const std::string aside = asidename(quiet);
  if (aside.empty()) return false;
  if (vqplat::renamenoreplace(path, aside) != 0) {
    if (!quiet) log("APIBUFFER: Bad buffer file could not be renamed to %s; kept", aside.c_str());
    return false;
  }
  log("APIBUFFER: Bad buffer file, renamed to %s", aside.c_str());
  return true;
}
