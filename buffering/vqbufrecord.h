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
#include <streambuf>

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

// The exact number of bytes writerecord writes for the event.
inline uint32_t recordlength(const VQsrcptevent& event) { return 2 + event.streamsize(); }

// Writes one record; the stream's failure is returned (-15001).
VQstatus writerecord(std::ostream& os, const VQsrcptevent& event);
// Reads one record into event; a failed read leaves event as it was.
VQstatus readrecord(std::istream& is, VQsrcptevent& event);

// A stream buffer over a fixed memory region, for reading and writing in
// place: a write past the end fails the stream and nothing beyond the region
// is touched; a read past the end fails it.
class VQmemstreambuf : public std::streambuf {
 public:
  VQmemstreambuf(unsigned char* begin, size_t length) {
    char* b = reinterpret_cast<char*>(begin);
    setp(b, b + length);
    setg(b, b, b + length);
  }
  // Bytes written, and bytes read, from the start of the region.
  size_t written() const { return static_cast<size_t>(pptr() - pbase()); }
  size_t consumed() const { return static_cast<size_t>(gptr() - eback()); }
};
