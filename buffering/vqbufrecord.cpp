/*
 * Turns an event into a record and back, over a stream or in memory: the 16-bit source goes first,
 * then the event's own bytes. Both readers fill a local event and assign it last, so a failed read
 * leaves the caller's event unchanged.
 */
#include "buffering/vqbufrecord.h"

#include "classes/vqbytes.h"
#include "classes/vqcodes.h"
#include "classes/vqstream.h"

VQstatus writerecord(std::ostream& os, const VQsrcptevent& event) {
  vqputuint16(os, static_cast<uint16_t>(event.source));
  if (!os) return vqcode::writefailed;
  return event.VQptevent::passivate(os);
}

VQstatus readrecord(std::istream& is, VQsrcptevent& event) {
  uint16_t source;
  if (!vqgetuint16(is, source)) return vqcode::readfailed;
  VQsrcptevent read;
  VQstatus r = read.VQptevent::activate(is);
  if (r != 0) return r;
  if (!is) return vqcode::readfailed;
  // The cast restores the sign: -1 is written as 65535 and comes back as -1.
  read.source = static_cast<int16_t>(source);
  event = read;
  return 0;
}

size_t writerecord(unsigned char* out, size_t room, const VQsrcptevent& event) {
  if (room < recordlength(event)) return 0;
  char* p = reinterpret_cast<char*>(out);
  vqputbe16(p, static_cast<uint16_t>(event.source));
  // A 0 here must stay 0, since adding 2 would report a failed write as a record.
  const size_t n = event.VQptevent::passivateinto(p + 2, room - 2);
  return n == 0 ? 0 : n + 2;
}

size_t readrecord(const unsigned char* in, size_t length, VQsrcptevent& event, VQstatus& status) {
  vqmemsource source(in, length);
  char b[2];
  if (!source.get(b, 2)) {
    status = vqcode::readfailed;
    return 0;
  }
  VQsrcptevent read;
  status = read.VQptevent::activatefrom(source);
  if (status == 0 && source.failed) status = vqcode::readfailed;
  if (status != 0) return 0;
  read.source = static_cast<int16_t>(vqgetbe16(b));
  event = read;
  // The bytes consumed, source included: 30 given with 10 left makes 20.
  return length - source.left;
}
