// VQfilebuf: the buffer file (VQHOME\DAT\APIBUF.DAT) and its live header.
//
// When both ring buffers are full, buffered events overflow into the file;
// vqrelay later feeds them back, oldest first. File layout (integers in host
// byte order, little-endian, except inside the records):
//   0   int32 version, 1
//   4   int32 count, records not yet read back
//   8   int32 readpos, offset of the next record to read (16 when nothing
//       has been read since the file was last reset)
//   12  int32 end, the offset just past the last record counted (0: not
//       known, as in files of writers that leave the word 0)
//   16  VQbufrecords, appended at the end
// The live copy of these 16 bytes is shared by every process in a segment
// of its own (FILEBUFNAME, guarded by FILEMUTEXNAME); the copy in the file
// is rewritten after each change. Every operation that touches the live
// header or the file takes the file buffer's lock (recursively).
//
// The file's header is the truth of the file: the records it counts are
// the file's, and bytes behind them (a torn append, records appended by a
// process that died before the header counted them, both still in the ring
// they came from) are not. Every append goes where the counted records end,
// over any such bytes, and is counted by a header saved after it; the next
// locker of a lock whose owner died reloads the header from the file and
// cuts the file back to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <vector>

#include "buffering/vqbufrecord.h"
#include "buffering/vqfilestream.h"
#include "buffering/vqsharedseg.h"
#include "platform/file.h"

struct VQfilebufheader {
  int32_t version;
  int32_t count;
  int32_t readpos;
  int32_t end;
};
static_assert(sizeof(VQfilebufheader) == 16, "the file header is 16 bytes");

constexpr int32_t VQFILEBUFHEADER = 16;
// The bytes of a buffer file that holds the events: its header and their
// records.
inline uint64_t fileoccupies(const std::vector<VQsrcptevent>& events) {
  uint64_t bytes = VQFILEBUFHEADER;
  for (const VQsrcptevent& ev : events) bytes += recordlength(ev);
  return bytes;
}

// The header check of every reader of the format: what a file of this form
// cannot have (a version other than 1, a negative count, a read position
// inside the header).
enum class VQheaderfault { none, version, offsets };
VQheaderfault headerfault(const VQfilebufheader& words);
// The 16 bytes from the stream's position: false when it ends before them.
[[nodiscard]] bool readheaderwords(std::istream& is, VQfilebufheader& words);

// The one reader of a buffer file's records (APIBUF.DAT, APIKEEP.DAT, the
// merge's old file, vqrelayctl's browse): up to `count` records from the
// offset `from`, each whole one given to `each` with the offset past it;
// `each` returns false to stop there. Its rule for a damaged tail: the
// file's records are the whole ones before the first that cannot be read,
// and reading stops at it. The file ends there (ended: a crash cut the last
// append short, or the header counts more than the file holds), or a record
// that cannot be read has bytes behind it (unreadable: nothing behind it
// can be found). What becomes of the file is the caller's to decide.
enum class VQfiletail { whole, ended, unreadable };
VQfiletail readfilerecords(VQfilestream& in, int64_t from, int32_t count,
                           const std::function<bool(const VQsrcptevent& event, int64_t after)>& each);

// The applications of every account of the machine root's group append to
// the buffer file that vqrelay makes.
constexpr uint32_t VQFILEBUFPERMISSIONS = vqplat::sharedpermissions;

class VQfilebuf : public VQsharedseg {
 public:
  VQfilebuf();

  // Zeroes the segment, then {1, 0, 16, 0}.
  VQstatus initheader() override;
  // buildpath, then openfile; when a bad file was renamed away (-186), a
  // fresh live header and openfile once more.
  VQstatus initexisting() override;
  int32_t headersize() const override { return VQFILEBUFHEADER; }
  // Sets the file name (at most 254 characters), then initexisting.
  virtual VQstatus setfilename(const char* name);
  // Sets the file name only, for the initexisting of a create or open that
  // follows.
  void setname(const char* name);

  // The path from the home directory and the name: 0, -157 or the directory
  // helper's failure.
  VQstatus buildpath();
  // Creates the file from the live header, or loads the existing file's
  // header: 0, -155 (also without a file name), -158 (the new file's header
  // could not be written) or -186 (a bad file was renamed away).
  VQstatus openfile();
  // File header to live header: 0, -155, or readheader's failure (a header
  // that cannot be read is never taken as read).
  VQstatus loadheader();
  // Live header to the file's first 16 bytes: 0, -155 or -158.
  VQstatus saveheader();
  // The 16 bytes from or to an open stream. readheader: 0 or -186 (short,
  // wrong version, or offsets no file can have); the fields read before a
  // failure stay in the live header. writeheader: 0 or -158.
  VQstatus readheader(std::istream& is);
  VQstatus writeheader(std::ostream& os);
  // A file header of the given words, flushed: 0 or -158 (the one encoder
  // of the 16 bytes, also for files that have no live header).
  static VQstatus writeheader(std::ostream& os, const VQfilebufheader& words);
  // Truncates the file to a fresh header (the header first, so that a
  // crash between the two leaves a file whose header counts nothing): 0,
  // -155 or -158.
  VQstatus resetfile();
  // The offset at which the records the live header counts end, in a file
  // of `size` bytes open on `stream`: the header's end word when the file
  // can have it, else found by reading the counted records from readpos (a
  // count above the whole records the file holds is lowered to them, and
  // logged). The live header's end word is set to it.
  int64_t countedend(VQfilestream& stream, int64_t size);
  // The file's header to the live header and the file cut back to the
  // records it counts, with a log line saying when (`when`) and what was
  // found when anything was mended (or, logalways, also when nothing was):
  // 0, -155, or the failure to read (the live header stays as it was) or
  // to save the header.
  VQstatus mend(const char* when, bool logalways);
  // Moves the file to the first free name <path without extension>.001 to
  // .999 (the extension is the file name's: a dot in a directory name is no
  // extension): 0, vqcode::genericerror (-1) when all are taken, or the
  // errno of a failed rename.
  VQstatus renamebadfile();
  // Appends one record at the stream's position, the end of the counted
  // records (the live header's end word moves past it; the caller counts
  // it): 0; -182 when the file would grow past the maximum size; -163 when
  // the write failed (the file is cut back to where the record began).
  VQstatus putevent(VQfilestream& stream, const VQsrcptevent& event);
  // The size test of an append: 0 when a record of `length` bytes may be
  // written at `position`; -182 when the file would grow past the maximum
  // size (the first refusal in the process calls the full handler).
  VQstatus admit(int64_t position, int64_t length);
  // Positions on an event (vqrelayctl's browser), see the source. The
  // first form opens the file for the one call; the second reads through a
  // stream the caller keeps open on it (every seek reads the file afresh).
  VQstatus browse(VQsrcptevent& event, int32_t& offset, int32_t& number);
  VQstatus browse(VQfilestream& stream, VQsrcptevent& event, int32_t& offset, int32_t& number);

  VQfilebufheader* header() const { return reinterpret_cast<VQfilebufheader*>(view()); }
  const char* path() const { return path_; }
  const char* name() const { return name_; }

  // The greatest file size in bytes (the settings' MAXFILESIZE).
  void setmaxfilesize(int32_t bytes) { maxfilesize_ = bytes; }
  // What a refused append does the first time in the process (until an
  // append succeeds again): the buffer manager sets the full bit of the
  // primary header and logs the refusal.
  void setfullhandler(std::function<void()> handler) { onfull_ = std::move(handler); }
  // Asked when the lock was taken over from an owner that ended holding
  // it: true when that owner was a buffer server whose stop holds the lock
  // until it ends (the buffer manager's mark in the primary header), so
  // that the check of the file says a stop, not a death.
  void setstopheldhandler(std::function<bool()> handler) { onstopheld_ = std::move(handler); }

 protected:
  bool leftbystop() override;
  void recover(bool stopped) override;

 private:
  VQstatus readat(VQfilestream& stream, int32_t offset, VQsrcptevent& event, int32_t& after);

  char path_[255];
  char name_[255];
  int32_t maxfilesize_ = 102400000;
  std::function<void()> onfull_;
  std::function<bool()> onstopheld_;
};
