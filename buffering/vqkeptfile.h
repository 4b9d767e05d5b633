// VQkeptfile: APIKEEP.DAT, the primary that a save could not merge, kept on
// the disk beside the buffer file.
//
// When a stop (or the save of the rings' last holder) cannot merge
// everything into a new APIBUF.DAT, the send block and the primary's
// records, older than the buffer file, go into APIKEEP.DAT, in the buffer
// file's format ({1, count, readpos, end}, then VQbufrecords): written
// whole under APIKTMP.DAT, flushed to the disk and renamed into place
// before the primary lets them go, so that a kill at any instant leaves
// them in the ring, in the file, or (between the rename and the ring's
// reset) in both, delivered twice. The file survives what the shared
// buffers do not (a machine restart), and needs no more room than the
// primary's bytes.
//
// The next buffer server reads it at its start and gives its records to
// the send block before anything the rings hold; they leave the file as
// they are delivered (its header moves past them, so a crash resends from
// there), and the file goes with the last of them: its header first counts
// nothing, so that a file that cannot be removed delivers nothing again.
//
// A damaged file (a record that cannot be read, or a header that counts
// more than it holds) gives its whole records. It is kept for a look under
// a name of its own once they are elsewhere: delivered, merged into
// APIBUF.DAT, or written into a new APIKEEP.DAT by a later save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "buffering/vqbufrecord.h"
#include "buffering/vqfilebuf.h"

class VQkeptfile {
 public:
  static constexpr char name[] = "APIKEEP.DAT";
  enum class state {
    none,        // no file
    read,        // every record it counts read whole
    damaged,     // a record past those read could not be read
    unreadable,  // no record of it can be read (its header, or the file itself)
  };

  // Beside the buffer file, whose path is set by the time a kept file is
  // read or written.
  explicit VQkeptfile(const VQfilebuf& beside) : beside_(beside) {}
  VQkeptfile(const VQkeptfile&) = delete;
  VQkeptfile& operator=(const VQkeptfile&) = delete;

  // Its path: empty when the buffer file has no directory.
  std::string path() const;

  // The buffer server's start: a write that did not reach its rename is
  // removed (what it held is still where it came from), and the file read;
  // from then on it is this process's, as it delivers it. Logs what it
  // found; a file with nothing to deliver is retired.
  void load();
  // The file as it stands now: the buffer server's own, else read afresh
  // (a save without a buffer server, under the primary lock).
  void refresh();

  state how() const { return how_; }
  // Its records not yet delivered (those in the send block among them).
  size_t left() const { return events_.size() - delivered_; }
  // Given to the send block, not yet delivered.
  size_t intransit() const { return taken_ - delivered_; }
  // The next record not yet given to the send block: false when none is left.
  bool take(VQsrcptevent& event);
  // What is not yet given to the send block, appended to out.
  void appenduntaken(std::vector<VQsrcptevent>& out) const;
  // Whether the file on the disk is not what its records in memory say (a
  // header update that failed, or damage), so that a save writes it anew.
  bool stale() const { return stale_ || (how_ != state::none && how_ != state::read); }

  // Writes events as the new file: false when it was not replaced. A bad
  // file is first copied aside for a look. The records written are the
  // ones kept from then on.
  [[nodiscard]] bool write(const std::vector<VQsrcptevent>& events);
  // Its records are elsewhere now: the file is removed (a bad one moved
  // aside), and nothing is kept.
  void retire();
  // The first n records taken are delivered and leave the file: its header
  // moves past them, and the file goes when none is left.
  void delivered(size_t n);

 private:
  void clear();
  // Reads the file as it stands into this object.
  void read();
  // The words of a header written over the file's first 16 bytes, flushed
  // to the disk when sync: false when that failed.
  [[nodiscard]] bool writeheader(const VQfilebufheader& words, bool sync) const;
  // A copy of a bad file for a look, before a new file replaces it.
  void copyaside() const;

  const VQfilebuf& beside_;
  bool owned_ = false;  // the buffer server's, read at its start
  state how_ = state::none;
  std::vector<VQsrcptevent> events_;  // from the read position on
  std::vector<int32_t> ends_;         // where each ends in the file
  int32_t end_ = 0;                   // the offset past the last record read
  size_t taken_ = 0;
  size_t delivered_ = 0;
  bool stale_ = false;
};
