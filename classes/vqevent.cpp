// Events, point events, event records and event modes.
#include "classes/vqevent.h"

#include <istream>
#include <ostream>

#include "classes/vqbytes.h"
#include "classes/vqdump.h"

namespace {

// Unit header of the dumps of this unit.
const char kdumpheader[] = "VQevent [@(#)vqevent\t1.14]";
const char krecordheader[] = "VQeventrecord [@(#)vqevent\t1.14]";

}  // namespace

// ---------------------------------------------------------------------------
// VQevent

bool VQevent::operator==(const VQevent& o) const {
  if (value.compare(o.value) != 0) return false;
  double a, b;
  time.getutc(a);
  o.time.getutc(b);
  return a == b;
}

VQstatus VQevent::passivate(std::ostream& os) const {
  VQstatus r = time.passivate(os);
  if (r != 0) return r;
  return value.passivate(os);
}

VQstatus VQevent::activate(std::istream& is) {
  VQstatus r = time.activate(is);
  if (r != 0) return r;
  return value.activate(is);
}

void VQevent::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, kdumpheader, depth);
  time.dump(os, depth);
  value.dump(os, depth);
  vqdumpend(os, depth);
}

VQstatus VQevent::getapivalue(float& rval, int32_t& istat, int32_t& vqtime, bool recheck) const {
  vqtime = time.getvqtime(nullptr, recheck);
  return value.getapivalue(istat, rval);
}

VQstatus VQevent::setvq2(float f, int32_t state, int32_t vqtime, bool recheck) {
  time.setvqtime(vqtime, 0.0, recheck);
  return value.setvq2(f, state);
}

// ---------------------------------------------------------------------------
// VQptevent

VQstatus VQptevent::passivate(std::ostream& os) const {
  char b[4];
  vqputbe32(b, uint32_t(point));
  os.write(b, 4);
  return VQevent::passivate(os);
}

VQstatus VQptevent::activate(std::istream& is) {
  char b[4];
  if (vqreadbytes(is, b, 4)) point = int32_t(vqgetbe32(b));
  return VQevent::activate(is);
}

// ---------------------------------------------------------------------------
// Event modes

const VQeventmoderow vqeventmodes[7] = {
    {0, "noreplace"}, {1, "append"}, {2, "replace"}, {3, "replacex"},
    {4, "remove"},    {5, "appendx"}, {999, "BADMODE"},
};

VQstring vqeventmodename(int32_t code) {
  if (code >= 0 && code <= 4) return VQstring(vqeventmodes[code].name);
  return VQstring("appendx");
}

int32_t vqeventmodecode(const VQstring& name) {
  for (int32_t i = 0; i <= 4; ++i)
    if (vqstricmp(name.text(), vqeventmodes[i].name) == 0) return i;
  return 5;
}

// ---------------------------------------------------------------------------
// VQeventrecord

VQstatus VQeventrecord::passivate(std::ostream& os) const {
  char b[9];
  vqputbe32(b, uint32_t(pointid));
  vqputbe32(b + 4, uint32_t(recno));
  b[8] = char(mode);
  os.write(b, 9);
  if (os.fail()) return -15001;
  return event.passivate(os);
}

VQstatus VQeventrecord::activate(std::istream& is) {
  char b[9];
  if (!vqreadbytes(is, b, 9)) return -15000;
  pointid = int32_t(vqgetbe32(b));
  recno = int32_t(vqgetbe32(b + 4));
  mode = int8_t(b[8]);
  return event.activate(is);
}

void VQeventrecord::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, krecordheader, depth);
  vqdumpindent(os, depth);
  os << "RecNo: " << recno << " Point Id: " << pointid << " Mode: " << mode << "\n";
  event.dump(os, depth);
  vqdumpend(os, depth);
}
