#include "buffering/vqbufrecord.h"

#include "classes/vqstream.h"

VQstatus writerecord(std::ostream& os, const VQsrcptevent& event) {
  vqputuint16(os, static_cast<uint16_t>(event.source));
  if (!os) return -15001;
  return event.VQptevent::passivate(os);
}

VQstatus readrecord(std::istream& is, VQsrcptevent& event) {
  uint16_t source;
  if (!vqgetuint16(is, source)) return -15000;
  VQsrcptevent read;
  VQstatus r = read.VQptevent::activate(is);
  if (r != 0) return r;
  if (!is) return -15000;
  read.source = static_cast<int16_t>(source);
  event = read;
  return 0;
}
