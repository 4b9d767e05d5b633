// One buffered event: VQsrcptevent in memory, VQbufrecord as bytes.
//
// VQbufrecord, the same in the ring buffers, the buffer file and APITMP.DAT;
// records follow one another with no length prefix and no padding, so a
// reader finds the end of one only by parsing it:
//   0   int16 source, big-endian (0 snapshot put, 1 archive-value put, 2 to 8
//       a sendevents put; the buffer server sends the record back with the
//       source as the event type)
//   2   the VQptevent stream form: int32 point number, the 8-byte time, the
//       value form
// Its length is 14 plus the length of the value form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

#include "classes/vqevent.h"

class VQsrcptevent : public VQptevent {
 public:
  VQsrcptevent() = default;
  VQsrcptevent(const VQvalue& value, const VQtimestamp& time, int32_t point, int16_t source)
      : VQptevent(value, time, point), source(source) {}
  VQsrcptevent(const VQsrcptevent& other) = default;
  VQsrcptevent& operator=(const VQsrcptevent& other) = default;

  int16_t source = 0;
};

// The sources of a record (its first word).
namespace vqsource {
inline constexpr int16_t snapshot = 0;  // a snapshot put
inline constexpr int16_t archive = 1;   // an archive-value put
// A sendevents put: the event type the record is sent back with.
inline constexpr int16_t firstevent = 2;
inline constexpr int16_t lastevent = 8;
// The sources there are, 0 to lastevent.
inline constexpr int32_t count = lastevent + 1;
}  // namespace vqsource

// The exact number of bytes writerecord writes for the event.
inline uint32_t recordlength(const VQsrcptevent& event) { return 2 + event.streamsize(); }

// Writes one record; the stream's failure is returned (-15001).
VQstatus writerecord(std::ostream& os, const VQsrcptevent& event);
// Reads one record into event; a failed read leaves event as it was.
VQstatus readrecord(std::istream& is, VQsrcptevent& event);
// The same in place, in a block of memory (a ring buffer's region), with
// the same bytes and the same results: writerecord gives the bytes
// written, 0 when the record does not fit in `room`; readrecord gives the
// bytes read, 0 with the failure in status when the block does not begin
// with a whole, readable record.
size_t writerecord(unsigned char* out, size_t room, const VQsrcptevent& event);
size_t readrecord(const unsigned char* in, size_t length, VQsrcptevent& event, VQstatus& status);
