// VQapibuffer's kept primary. When a stop (or the save of the rings' last
// holder) cannot merge everything into a new APIBUF.DAT, the send block and
// the primary's records, older than the buffer file, go into APIKEEP.DAT
// beside it, in the buffer file's format ({1, count, readpos, end}, then
// VQbufrecords): written whole under APIKTMP.DAT, flushed to the disk and
// renamed into place before the primary lets them go, so that a kill at any
// instant leaves them in the ring, in the file, or (between the rename and
// the ring's reset) in both, delivered twice. The file survives what the
// shared buffers do not (a machine restart), and needs no more room than
// the primary's bytes.
//
// The next buffer server reads it at its start and gives its records to
// the send block before anything the rings hold; they leave the file as
// they are delivered (its header moves past them, so a crash resends from
// there), and the file goes with the last of them.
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

constexpr char keptname[] = "APIKEEP.DAT";
constexpr char kepttemp[] = "APIKTMP.DAT";

}  // namespace

std::string VQapibuffer::keptpath() const {
  const std::string dir = directoryof(filebuffer.path());
  return dir.empty() ? std::string() : dir + keptname;
}

VQapibuffer::keptfile VQapibuffer::readkept() {
  keptfile k;
  const std::string path = keptpath();
  if (path.empty() || !vqplat::pathexists(path)) return k;
  k.how = keptfile::state::unreadable;
  VQfilestream in;
  if (in.open(path.c_str(), vqplat::fileopen::read) != 0) return k;
  VQfilebufheader h{};
  in.read(reinterpret_cast<char*>(&h), sizeof h);
  if (!in || h.version != 1 || h.count < 0 || h.readpos < VQFILEBUFHEADER) return k;
  k.how = keptfile::state::read;
  k.end = h.readpos;
  in.seekg(h.readpos);
  for (int32_t i = 0; i < h.count; ++i) {
    VQsrcptevent ev;
    // A file that ends early or holds a record that cannot be read gives
    // the whole records before it.
    if (!in || readrecord(in, ev) != 0) {
      k.how = keptfile::state::damaged;
      break;
    }
    const int64_t at = in.buffer().position();
    k.events.push_back(ev);
    k.ends.push_back(static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX)));
    k.end = k.ends.back();
  }
  (void)in.close();  // read only
  return k;
}

const VQapibuffer::keptfile& VQapibuffer::currentkept() {
  // Without a buffer server the file is only ever read at a save, under
  // the primary lock: as it stands now.
  if (!kept_.owned) kept_ = readkept();
  return kept_;
}

void VQapibuffer::appenduntaken(std::vector<VQsrcptevent>& out) {
  const keptfile& k = currentkept();
  out.insert(out.end(), k.events.begin() + static_cast<std::ptrdiff_t>(k.taken), k.events.end());
}

bool VQapibuffer::writekept(const std::vector<VQsrcptevent>& events) {
  const std::string path = keptpath();
  if (path.empty()) return false;
  const std::string dir = directoryof(path);
  const uint64_t bytes = fileoccupies(events);
  const int64_t free = vqplat::freespace(dir);
  if (bytes > INT32_MAX || (free >= 0 && static_cast<uint64_t>(free) < bytes)) return false;
  const VQfilebufheader words{1, static_cast<int32_t>(events.size()), VQFILEBUFHEADER, static_cast<int32_t>(bytes)};
  return writebufferfile(dir + kepttemp, path, events, words);
}

void VQapibuffer::keepwritten(const std::vector<VQsrcptevent>& events) {
  const bool owned = kept_.owned;
  kept_ = keptfile();
  kept_.owned = owned;
  kept_.how = keptfile::state::read;
  kept_.events = events;
  int64_t at = VQFILEBUFHEADER;
  for (const VQsrcptevent& ev : events) {
    at += recordlength(ev);
    kept_.ends.push_back(static_cast<int32_t>(at));
  }
  kept_.end = static_cast<int32_t>(at);
}

void VQapibuffer::retirekept() {
  const keptfile::state how = kept_.how;
  const bool owned = kept_.owned;
  kept_ = keptfile();
  kept_.owned = owned;
  const std::string path = keptpath();
  if (how == keptfile::state::none || path.empty()) return;
  if (how != keptfile::state::read) {
    // What could not be read of it is kept for a look, under a name of its own.
    (void)movebadfile(path.c_str(), false);
    return;
  }
  if (vqplat::removefile(path) != 0 && vqplat::pathexists(path)) {
    log("APIBUFFER: Problem removing APIKEEP.DAT: the events it holds are delivered again at the next start.");
    return;
  }
  (void)vqplat::syncdirectory(directoryof(path));  // a file that comes back only resends
}

void VQapibuffer::keptdelivered(size_t n) {
  if (n == 0) return;
  kept_.delivered = std::min(kept_.events.size(), kept_.delivered + n);
  // Delivered, still in the file: a crash here sends them again.
  vqplat::crashpoint("keep.delivered");
  if (kept_.left() == 0) {
    retirekept();
    return;
  }
  const VQfilebufheader words{1, static_cast<int32_t>(kept_.left()), kept_.ends[kept_.delivered - 1], kept_.end};
  VQfilestream f;
  bool ok = f.open(keptpath().c_str(), vqplat::fileopen::update) == 0;
  ok = ok && VQfilebuf::writeheader(f, words) == 0;
  if (f.close() != 0) ok = false;
  // The next update writes it, or the next start sends them again (said once).
  static VQlogonce headerfailure;
  if (!ok && headerfailure.fails()) log("APIBUFFER: Problem updating the header of APIKEEP.DAT.");
}

void VQapibuffer::loadkeptfile() {
  VQseglock p(primary);
  const std::string path = keptpath();
  if (path.empty()) return;
  // A write that did not reach its rename: what it held is still where it
  // came from.
  if (vqplat::pathexists(directoryof(path) + kepttemp)) (void)vqplat::removefile(directoryof(path) + kepttemp);
  kept_ = readkept();
  kept_.owned = true;
  switch (kept_.how) {
    case keptfile::state::none: return;
    case keptfile::state::unreadable:
      log("APIBUFFER: APIKEEP.DAT cannot be read: nothing of it is delivered.");
      retirekept();
      return;
    case keptfile::state::damaged:
      log("APIBUFFER: APIKEEP.DAT is damaged after %d whole events: they are delivered first, then the file is moved "
          "aside.",
          int(kept_.events.size()));
      break;
    case keptfile::state::read:
      if (!kept_.events.empty())
        log("APIBUFFER: %d events kept at a stop found in APIKEEP.DAT: they are delivered first.",
            int(kept_.events.size()));
      break;
  }
  if (kept_.events.empty()) retirekept();
}
