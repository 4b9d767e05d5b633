/*
 * Keeps a list of event records both in memory and in a file beside the buffer file. load() or
 * refresh() fills the list from the file, take() hands records out in order, and delivered() moves
 * the file's header past them until retire() removes the file. taken_ and delivered_ are indexes
 * into events_, and ends_ runs parallel to it with the offset where each record ends.
 */
#include "buffering/vqkeptfile.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "buffering/vqapibuffer.h"
#include "buffering/vqfilestream.h"
#include "buffering/vqlogonce.h"
#include "platform/crashpoint.h"
#include "platform/file.h"

namespace {

constexpr char kepttemp[] = "APIKTMP.DAT";

}  // namespace

std::string VQkeptfile::path() const {
  const std::string dir = directoryof(beside_.path());
  return dir.empty() ? std::string() : dir + name;
}

void VQkeptfile::clear() {
  how_ = state::none;
  events_.clear();
  ends_.clear();
  end_ = 0;
  taken_ = 0;
  delivered_ = 0;
  stale_ = false;
}

void VQkeptfile::read() {
  clear();
  const std::string p = path();
  if (p.empty() || !vqplat::pathexists(p)) return;
  // Assumed until the header has passed its checks, so that each early return below leaves this
  // state.
  how_ = state::unreadable;
  VQfilestream in;
  if (in.open(p.c_str(), vqplat::fileopen::read) != 0) return;
  VQfilebufheader h{};
  if (!readheaderwords(in, h) || headerfault(h) != VQheaderfault::none) {
    (void)in.close();  // read only
    return;
  }
  how_ = state::read;
  end_ = h.readpos;
  const VQfiletail tail = readfilerecords(in, h.readpos, h.count, [&](const VQsrcptevent& ev, int64_t after) {
    events_.push_back(ev);
    ends_.push_back(static_cast<int32_t>(std::min<int64_t>(after, INT32_MAX)));
    end_ = ends_.back();
    return true;
  });
  (void)in.close();  // read only
  // Its whole records are delivered all the same, whatever the tail.
  if (tail != VQfiletail::whole) how_ = state::damaged;
}

void VQkeptfile::refresh() {
  // Reading an owned file again would reset taken_ and delivered_, and records already in the send
  // block would be given out twice.
  if (!owned_) read();
}

bool VQkeptfile::take(VQsrcptevent& event) {
  if (taken_ >= events_.size()) return false;
  // Only taken_ moves; the record still counts in left() until delivered() is told of it.
  event = events_[taken_++];
  return true;
}

void VQkeptfile::appenduntaken(std::vector<VQsrcptevent>& out) const {
  out.insert(out.end(), events_.begin() + static_cast<std::ptrdiff_t>(taken_), events_.end());
}

bool VQkeptfile::writeheader(const VQfilebufheader& words, bool sync) const {
  VQfilestream f;
  bool ok = f.open(path().c_str(), vqplat::fileopen::update) == 0;
  ok = ok && VQfilebuf::writeheader(f, words) == 0;
  if (sync) ok = ok && f.file().sync() == 0;
  // Closing flushes what the stream still buffers, so a refused write may show only here.
  if (f.close() != 0) ok = false;
  return ok;
}

void VQkeptfile::copyaside() const {
  const std::string aside = VQapibuffer::asidename(false);
  vqplat::vqfile in, out;
  bool ok = !aside.empty() && in.open(path(), vqplat::fileopen::read) == 0 &&
            out.open(aside, vqplat::fileopen::createnew) == 0;
  char block[4096];
  for (int64_t n = 0; ok && (n = in.read(block, sizeof block)) != 0;) ok = n > 0 && out.write(block, size_t(n)) == 0;
  if (out.isopen() && out.close() != 0) ok = false;
  (void)in.close();  // read only
  if (ok) {
    VQapibuffer::log("APIBUFFER: Bad %s copied to %s before it is written anew.", name, aside.c_str());
    return;
  }
  if (!aside.empty()) (void)vqplat::removefile(aside);
  // Its whole records go into the new file all the same.
  VQapibuffer::log("APIBUFFER: Bad %s could not be copied aside; it is written anew.", name);
}

bool VQkeptfile::write(const std::vector<VQsrcptevent>& events) {
  const std::string p = path();
  if (p.empty()) return false;
  const std::string dir = directoryof(p);
  const uint64_t bytes = fileoccupies(events);
  const int64_t free = vqplat::freespace(dir);
  // The header's words are 32 bits wide, which bounds the size. A negative free space does not
  // refuse the write; only a known shortage does.
  if (bytes > INT32_MAX || (free >= 0 && static_cast<uint64_t>(free) < bytes)) return false;
  if (how_ == state::damaged || how_ == state::unreadable) copyaside();
  const VQfilebufheader words{1, static_cast<int32_t>(events.size()), VQFILEBUFHEADER, static_cast<int32_t>(bytes)};
  if (!VQapibuffer::writebufferfile(dir + kepttemp, p, events, words)) return false;
  // Reached only once the new file is written, so a failed write leaves the earlier list and its
  // state untouched.
  clear();
  how_ = state::read;
  events_ = events;
  int64_t at = VQFILEBUFHEADER;
  for (const VQsrcptevent& ev : events) {
    // Each end is a running sum: after a 16-byte header, records of 100 and 60 bytes end at 116
    // and 176.
    at += recordlength(ev);
    ends_.push_back(static_cast<int32_t>(at));
  }
  end_ = static_cast<int32_t>(at);
  return true;
}

void VQkeptfile::retire() {
  // Saved because clear() sets how_ to none, and the choices below depend on it.
  const state how = how_;
  clear();
  const std::string p = path();
  if (how == state::none || p.empty()) return;
  // What could not be read of a bad one is kept for a look, under a name
  // of its own.
  if (how != state::read && VQapibuffer::movebadfile(p.c_str(), true)) return;
  // Before it goes, its header counts nothing: a file that stays (its
  // removal refused) delivers nothing again.
  const bool emptied = writeheader(VQfilebufheader{1, 0, VQFILEBUFHEADER, VQFILEBUFHEADER}, true);
  vqplat::crashpoint("keep.emptied");
  // A removal that fails because the file is already gone counts as done.
  if (vqplat::removefile(p) != 0 && vqplat::pathexists(p)) {
    // Still there: a later save removes it again, or writes over it.
    how_ = state::read;
    // If the header was not emptied, the disk still counts events that memory has let go.
    stale_ = !emptied;
    if (emptied)
      VQapibuffer::log("APIBUFFER: Problem removing %s: its header counts no events, so none is delivered again.",
                       name);
    else
      VQapibuffer::log("APIBUFFER: Problem removing %s: the events it holds are delivered again at the next start.",
                       name);
    return;
  }
  (void)vqplat::syncdirectory(directoryof(p));  // a file that comes back only resends
}

void VQkeptfile::delivered(size_t n) {
  if (n == 0) return;
  delivered_ = std::min(events_.size(), delivered_ + n);
  // Delivered, still in the file: a crash here sends them again.
  vqplat::crashpoint("keep.delivered");
  if (left() == 0) {
    retire();
    return;
  }
  // With 5 records and 2 delivered, the count becomes 3 and the read position ends_[1], where the
  // third begins. delivered_ is at least 1 here, because n is above 0 and an empty list has
  // already been retired. No sync is asked for: losing this update only sends records again.
  const bool ok = writeheader(VQfilebufheader{1, static_cast<int32_t>(left()), ends_[delivered_ - 1], end_}, false);
  // The next update writes it, or the next save, or the next start sends
  // them again (said once).
  stale_ = !ok;
  static VQlogonce headerfailure;
  if (!ok && headerfailure.fails()) VQapibuffer::log("APIBUFFER: Problem updating the header of %s.", name);
}

void VQkeptfile::load() {
  owned_ = true;
  const std::string p = path();
  if (p.empty()) return;
  if (vqplat::pathexists(directoryof(p) + kepttemp)) (void)vqplat::removefile(directoryof(p) + kepttemp);
  // Called directly, because refresh() does nothing once owned_ is set.
  read();
  switch (how_) {
    case state::none: return;
    case state::unreadable:
      VQapibuffer::log("APIBUFFER: %s cannot be read: nothing of it is delivered.", name);
      retire();
      return;
    case state::damaged:
      VQapibuffer::log(
          "APIBUFFER: %s is damaged after %d whole events: they are delivered first, then the file is "
          "moved aside.",
          name, int(events_.size()));
      break;
    case state::read:
      if (!events_.empty())
        VQapibuffer::log("APIBUFFER: %d events kept at a stop found in %s: they are delivered first.",
                         int(events_.size()), name);
      break;
  }
  // Covers a header that counts no records and damage at the very first one; retire() removes the
  // former and tries to move the latter aside.
  if (events_.empty()) retire();
}

// ---- the buffer server's ------------------------------------------------------

void VQapibuffer::loadkeptfile() {
  VQseglock p(primary);
  kept_.load();
}
