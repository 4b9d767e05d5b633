// VQmembuf: a ring buffer of buffered events in a named shared segment.
//
// Segment layout: the 36-byte VQmembufheader at offset 0, then records
// (VQbufrecord, buffering/vqbufrecord.h) in offsets 36 to size - 1. While
// not wrapped the records lie in [readloc, writeloc); while wrapped in
// [readloc, wraploc) followed by [36, writeloc), with writeloc <= readloc.
// A buffer is reset (readloc = writeloc = 36, wraploc 0, count 0) when its
// last record is read and when a read finds it empty.
//
// The header lives in memory that every buffering process writes, so it is
// checked before it is used: offsets outside [36, size], a size beyond the
// mapping, a wraploc outside [36, size], a negative count or offsets in the
// wrong order are logged as an inconsistent header and the buffer is reset.
//
// A process may die between any two stores of a header change; each change
// is ordered so that what it leaves is either consistent or one of two
// states no whole change leaves, which are mended rather than reset:
// - a put: the record's bytes, count + 1, then writeloc past the record (a
//   count one high until the next recovery counts the records);
// - a wrap: wraploc = writeloc, then writeloc = 36 (left: writeloc equal to
//   wraploc; mended by moving writeloc to 36);
// - a read: readloc, then wraploc, then count (left: a wrapped header whose
//   readloc lies before writeloc, the read having passed the wrap; mended by
//   clearing wraploc), and a read that empties the ring: count 0 first;
// - a reset: count 0 first (a count of 0 is an empty ring, whatever the
//   offsets say).
// The next locker of a mutex whose owner died (recover) mends the header
// and counts the records it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

#include "buffering/vqbufrecord.h"
#include "buffering/vqsharedseg.h"

// All fields in host byte order (little-endian).
struct VQmembufheader {
  int32_t version;   // 1
  int32_t mode;      // 0 Single, 1 Dual Memory, 2 Dual Memory and File
  int32_t size;      // bytes of the whole segment, header included
  int32_t writeloc;  // offset at which the next record is written
  int32_t readloc;   // offset of the next record to read
  int32_t count;     // records held
  int32_t wraploc;   // end of the data before the writer wrapped; 0 if not
  int16_t shutdown;  // primary only: 1 asks the buffer server to stop
  int16_t flags;     // the bits of vqringflag
  int32_t inblock;   // primary only: records in the server's send block
};
static_assert(sizeof(VQmembufheader) == 36, "the ring header is 36 bytes");
static_assert(offsetof(VQmembufheader, wraploc) == 24 && offsetof(VQmembufheader, shutdown) == 28 &&
                  offsetof(VQmembufheader, flags) == 30 && offsetof(VQmembufheader, inblock) == 32,
              "ring header layout");

constexpr int32_t VQMEMBUFHEADER = 36;

// The bits of a ring header's flags word: the first three the primary's
// only, the last each ring's own.
namespace vqringflag {
constexpr int filefull = 0;   // the buffer file refuses appends
constexpr int connected = 1;  // the buffer server is connected to the home server
// The file's lock left held by a stopped buffer server (VQapibuffer::markstopheld).
constexpr int stopheld = 2;
// The ring's own lock held by a buffer server's stop until that server
// ends: set by the stop under the lock, taken by the next locker
// (VQmembuf::leftbystop) or by a buffer server that takes the ring over.
constexpr int stoppedlock = 3;
constexpr int16_t mask(int bit) { return static_cast<int16_t>(1 << bit); }
}  // namespace vqringflag

// A reader's place in a ring: the reader's fields of the header, moved past
// the records read so far without being written back.
struct VQringcursor {
  int32_t readloc;
  int32_t wraploc;
  int32_t count;  // records left behind the cursor
};

class VQmembuf : public VQsharedseg {
 public:
  // A ring is removed with its last holder only when its header shows it
  // empty; one that counts records (or whose header cannot be read as a
  // ring's) is kept for the next buffer server, whatever the holder that
  // lets go of it did or failed to do: no process removes records it has
  // neither delivered nor saved.
  VQmembuf();
  static bool holdsrecords(const void* address, size_t length);

  VQstatus initheader() override;
  VQstatus initexisting() override { return 0; }
  int32_t headersize() const override { return VQMEMBUFHEADER; }

  // The header, for callers that hold the lock.
  VQmembufheader* header() const { return reinterpret_cast<VQmembufheader*>(view()); }

  // Marks the lock as held by a stop (vqringflag::stoppedlock); the caller
  // holds the lock.
  void markstopheld() {
    header()->flags = static_cast<int16_t>(header()->flags | vqringflag::mask(vqringflag::stoppedlock));
  }

  // Appends one record; the caller holds the lock. 0, or -170 when it does
  // not fit (a record that could not fit even an empty buffer is refused
  // with the header untouched).
  VQstatus putevent(const VQsrcptevent& event);
  // Appends records from events[0] on while remaining is above 0; each one
  // written advances events and lowers remaining. The caller holds the
  // lock. 0, or -170 when one does not fit (those written stay).
  VQstatus putevents(VQsrcptevent* const*& events, int32_t& remaining);
  // Takes the oldest record, under the lock. 0; -169 empty (or its header
  // was inconsistent and the buffer reset); -162 the record cannot be read
  // and stays where it is; -154 no lock.
  VQstatus getevent(VQsrcptevent& event);
  // Reading without taking, for callers that hold the lock and give a
  // record up only once it is safe elsewhere. start: a cursor at the oldest
  // record (the header is checked first, and reset when inconsistent).
  // peek: reads the record at the cursor and moves the cursor past it, the
  // header untouched: 0; -169 nothing more; -162 the record cannot be read.
  // commit: takes every record before the cursor out of the ring.
  // record (may be null) receives where the record's bytes lie in the
  // segment and how many they are.
  struct span {
    const unsigned char* bytes;
    int32_t length;
  };
  VQringcursor start();
  VQstatus peek(VQringcursor& cursor, VQsrcptevent& event, span* record = nullptr);
  void commit(const VQringcursor& cursor);
  // Empties the buffer under the lock; mode, shutdown, flags and inblock
  // stay. 0, or -154.
  VQstatus reset();
  // Writes the segment (the 36-byte header alone when count is 0) to the
  // directory of `path` + name + ".DAT". 0, -155 (cannot open), -158 (write
  // failed), -154 (no lock).
  VQstatus dump(const char* path, const char* name);

 protected:
  bool leftbystop() override;
  void recover(bool stopped) override;

 private:
  // Checks the header; a state a change cut short leaves is mended, any
  // other inconsistent one is logged and the buffer reset.
  bool checkheader();
  // Whether the header is consistent; when not, the line that says why.
  bool consistent(char* line, size_t length);
  // Mends the two states that only a change cut short leaves: true when it
  // found one.
  bool mendtorn();
  // The records from readloc to writeloc as the offsets lay them out;
  // whole false when one of them cannot be read (those before it counted).
  int32_t countrecords(bool& whole);
  // writeloc back to the start of the data, wraploc where it stood.
  void wrap();
  void resetheader();
  // Writes the event into [from, to) of the segment: bytes written, 0 when
  // it does not fit.
  [[nodiscard]] int32_t writeat(int32_t from, int32_t to, const VQsrcptevent& event);
  // Reads a record from [from, to): bytes read, or 0 with the status.
  [[nodiscard]] int32_t readat(int32_t from, int32_t to, VQsrcptevent& event, VQstatus& status);
  void logreadfailure(VQstatus status);
};
