// VQapibuffer's saves of what the rings hold into APIBUF.DAT: a stop's
// merge of the kept primary, the send block, the rings and the file into a
// new file (or, when it cannot be made, the primary written into
// APIKEEP.DAT and the secondary alone moved into the file), and the save of
// the last holder of the rings when no buffer server runs.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <string>
#include <vector>

#include "buffering/vqapibuffer.h"
#include "buffering/vqbufcodes.h"
#include "buffering/vqbufsettings.h"
#include "buffering/vqbuftexts.h"
#include "buffering/vqfilestream.h"
#include "platform/crashpoint.h"
#include "platform/file.h"

using namespace vqbufcode;

namespace {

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

}  // namespace

bool VQapibuffer::peekprimary(std::vector<VQsrcptevent>& out) {
  std::vector<VQsrcptevent> all;
  const bool ok = peekring(primary, all);
  if (all.size() > taken_.size())
    out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(taken_.size()), all.end());
  return ok;
}

void VQapibuffer::behindfile() {
  assert(primary.heldhere());
  // Whatever is put from now on is newer than what the file holds: it goes
  // to the secondary, and so behind the file, until a buffer server has
  // drained the file.
  primary.header()->mode = 2;
  secondary.header()->mode = 2;
}

// ---- a stop's merge -----------------------------------------------------------

bool VQapibuffer::mergetofile(const std::vector<VQsrcptevent>& pending) {
  VQfilebuf& fb = filebuffer;
  const std::string dir = directoryof(fb.path());
  if (dir.empty() || dir.size() + 10 > 254) return false;
  const std::string temp = dir + "APITMP.DAT";

  // Everything, in the order it is to be delivered, read without taking it
  // out: the buffers change only once the new file has replaced the old.
  std::vector<VQsrcptevent> events;
  if (!mergedevents(pending, events)) return false;
  const uint64_t bytes = fileoccupies(events);
  const int64_t free = vqplat::freespace(dir);
  if (free >= 0 && static_cast<uint64_t>(free) < bytes) return false;
  const VQfilebufheader merged{1, static_cast<int32_t>(events.size()), VQFILEBUFHEADER, static_cast<int32_t>(bytes)};
  if (!writebufferfile(temp, fb.path(), events, merged)) return false;
  // The file holds everything the rings and the kept primary hold: a crash
  // from here until they are emptied delivers those twice.
  vqplat::crashpoint("stop.merge");
  // The live header becomes the one just written: loading it back could
  // fail and leave the old file's words over the new file.
  *fb.header() = merged;
  kept_.retire();
  taken_.clear();
  if (const VQstatus r = primary.reset()) logfailure(r);
  if (const VQstatus r = secondary.reset()) logfailure(r);
  behindfile();
  return true;
}

bool VQapibuffer::mergedevents(const std::vector<VQsrcptevent>& pending, std::vector<VQsrcptevent>& events) {
  VQfilebuf& fb = filebuffer;
  events = pending;
  // The kept file's records not yet taken, the whole ones of a damaged file
  // among them: the file goes once the merge holds them (a bad one aside).
  kept_.refresh();
  kept_.appenduntaken(events);
  if (!peekprimary(events)) return false;
  VQfilestream old;
  if (old.open(fb.path(), vqplat::fileopen::read) != 0) return false;
  // A header that cannot be loaded may be stale: nothing is replaced.
  if (const VQstatus r = fb.loadheader()) {
    logfailure(r);
    return false;
  }
  const VQfilebufheader live = *fb.header();
  const VQfiletail tail = readfilerecords(old, live.readpos, live.count, [&](const VQsrcptevent& ev, int64_t) {
    events.push_back(ev);
    return true;
  });
  (void)old.close();  // read only
  // A file that ends early gives its whole records, as the drain would; one
  // with an unreadable record is not replaced, as the drain moves it aside
  // whole for a look.
  if (tail == VQfiletail::unreadable) return false;
  return peekring(secondary, events);
}

// Writes a file beside the buffer file and puts it in its place with one
// rename, once its bytes are on the disk: a crash leaves the old or the new
// one.
bool VQapibuffer::writebufferfile(const std::string& temp, const std::string& target,
                                  const std::vector<VQsrcptevent>& events, const VQfilebufheader& words) {
  VQfilestream out;
  if (out.open(temp.c_str(), vqplat::fileopen::truncate) != 0) return false;
  // It becomes APIBUF.DAT.
  if (out.file().setpermissions(VQFILEBUFPERMISSIONS) != 0) log("%s", vqbuftext::permissionsunset);
  bool ok = VQfilebuf::writeheader(out, VQfilebufheader{1, 0, VQFILEBUFHEADER, VQFILEBUFHEADER}) == 0;
  for (size_t i = 0; ok && i < events.size(); ++i) ok = writerecord(out, events[i]) == 0;
  // The header is written last, with the records actually written.
  if (ok) {
    out.seekp(0);
    ok = VQfilebuf::writeheader(out, words) == 0;
  }
  if (ok) {
    out.flush();
    ok = out && out.file().sync() == 0;
  }
  if (out.close() != 0) ok = false;
  if (!ok) {
    (void)vqplat::removefile(temp);  // one left is cut by the next write
    return false;
  }
  vqplat::crashpoint("save.written");
  if (vqplat::renamefile(temp, target) != 0) {
    log("APIBUFFER: Unable to rename temp buffer file.");
    (void)vqplat::removefile(temp);
    return false;
  }
  // The rename itself reaches the disk: a machine that stops next keeps
  // the new file. A failure leaves the rename made, as the old ones were.
  (void)vqplat::syncdirectory(directoryof(target));
  return true;
}

// ---- when the merge cannot be made --------------------------------------------

// The rings and the file hold a point's values in the order they were put:
// the primary's oldest, then the file's, then the secondary's. Puts go to
// the primary only in mode 0, while the file and the secondary are empty
// (the mode falls to 0 only once both are drained); once the primary was
// full they go to the secondary, which is moved into the file at its end,
// and the file gives its records back only to the primary's end. So the
// secondary may join the file behind its records, but the primary's records
// (the send block's at their front) may not: they go into APIKEEP.DAT,
// behind what that file kept before, which the next buffer server delivers
// before everything else. It needs the primary's bytes, not the whole
// merge. Only when it cannot be written do they stay in the primary ring,
// which the next buffer server takes over and delivers before the file.
bool VQapibuffer::keepprimary(const std::vector<VQsrcptevent>& pending) {
  assert(primary.heldhere());  // the others as the stop could take them
  VQmembufheader* h = primary.header();
  // The send block's front may be records of APIKEEP.DAT (taken first):
  // they are in that file, not in the primary.
  kept_.refresh();
  const size_t keptbefore = kept_.left();
  const int32_t keptinblock = static_cast<int32_t>(std::min(kept_.intransit(), pending.size()));
  const int32_t inblock = std::max(0, std::min(h->inblock - keptinblock, h->count));
  const int32_t block = std::max(static_cast<int32_t>(pending.size()) - keptinblock, inblock);
  std::vector<VQsrcptevent> events = pending;
  kept_.appenduntaken(events);
  const bool read = peekprimary(events);
  // The primary's records among them, behind those the file held.
  const size_t fromprimary = events.size() - std::min(events.size(), keptbefore);
  // A file that already holds everything as its records say needs no new
  // one; a damaged one, or one whose header update failed, is written anew.
  // Nothing to keep at all (the primary empty, no file): nothing is written.
  const bool rewrite = read && !events.empty() && (fromprimary > 0 || kept_.stale());
  const bool ondisk = rewrite ? kept_.write(events) : read && !events.empty();
  if (ondisk) {
    // APIKEEP.DAT holds the primary: a crash from here until it is emptied
    // delivers those twice.
    vqplat::crashpoint("stop.keep");
    taken_.clear();
    if (const VQstatus r = primary.reset()) logfailure(r);
    h->inblock = 0;  // the send block is in the file now, no longer in the primary
  }
  const int32_t before = secondary.header()->count;
  (void)movesecondarytofile();  // what the file does not take stays in the secondary
  const int32_t moved = before - secondary.header()->count;
  const int32_t written = static_cast<int32_t>(fromprimary);
  const int32_t writtenblock = std::min(block, written);
  if (ondisk && keptbefore == 0)
    log("APIBUFFER: Buffers not merged: %d events written to %s (%d of them the send block), delivered before the "
        "buffer file; %d events of the second buffer moved into the buffer file; kept in the shared buffers: %d "
        "events in the second buffer, delivered after it.",
        written, VQkeptfile::name, writtenblock, int(moved), int(secondary.header()->count));
  else if (ondisk)
    log("APIBUFFER: Buffers not merged: %d events written to %s (%d of them the send block) behind the %d it held, "
        "delivered before the buffer file; %d events of the second buffer moved into the buffer file; kept in the "
        "shared buffers: %d events in the second buffer, delivered after it.",
        written, VQkeptfile::name, writtenblock, int(keptbefore), int(moved), int(secondary.header()->count));
  else if (kept_.left() == 0)
    log("APIBUFFER: Buffers not merged: %d events of the second buffer moved into the buffer file; kept in the "
        "shared buffers: %d events in the primary buffer (%d of them the send block), delivered before the file, "
        "and %d in the second buffer, delivered after it.",
        int(moved), int(h->count), int(inblock), int(secondary.header()->count));
  else
    log("APIBUFFER: Buffers not merged: %d events of the second buffer moved into the buffer file; kept in the "
        "shared buffers: %d events in the primary buffer (%d of them the send block), delivered before the file, "
        "and %d in the second buffer, delivered after it; %s holds %d events, delivered before them all.",
        int(moved), int(h->count), int(inblock), int(secondary.header()->count), VQkeptfile::name, int(kept_.left()));
  return ondisk;
}

bool VQapibuffer::movesecondarytofile() {
  assert(primary.heldhere());
  VQseglock s(secondary);
  VQseglock f(filebuffer);
  if (!s.ok() || !f.ok()) return false;
  bool whole = true;
  for (int32_t left = secondary.header()->count; left > 0; left = secondary.header()->count) {
    const VQstatus r = moveblocktofile();
    if (r != 0 || secondary.header()->count >= left) {
      log("APIBUFFER: Problem moving data from second buffer to file during shutdown.");
      whole = false;
      break;
    }
  }
  // The drain takes the file before the secondary, and puts go behind it.
  if (filebuffer.header()->count > 0) behindfile();
  return whole;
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
      // Said in the words of the common case, a live server that drains
      // them; a dying one's successor logs what it recovered.
      log("APIBUFFER: %d buffered events left in the shared buffers for the buffer server at exit.", int(n));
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
  // secondary. When the merge cannot be made only the secondary joins the
  // file; the primary is left for the next buffer server.
  if (mergetofile({})) {
    log("APIBUFFER: No buffer server runs: %d buffered events moved into the buffer file.", int(n));
    return;
  }
  // The primary's records went into APIKEEP.DAT only when it held some.
  const bool inprimary = primary.header()->count > 0;
  const bool kept = keepprimary({}) && inprimary;
  const int32_t left = primary.header()->count + secondary.header()->count;
  if (kept)
    log("APIBUFFER: No buffer server runs: %d buffered events saved to %s and the buffer file, %d left in the "
        "shared buffers.",
        int(n - left), VQkeptfile::name, int(left));
  else
    log("APIBUFFER: No buffer server runs: %d buffered events appended to the buffer file, %d left in the shared "
        "buffers.",
        int(n - left), int(left));
  // What the file could not take stays for the next buffer server.
  if (left > 0) keeprings();
}
