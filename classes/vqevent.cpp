// Events, point events, event records and event modes.
#include "classes/vqevent.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <utility>

#include "classes/vqbytes.h"
#include "classes/vqcodes.h"
#include "classes/vqstream.h"
#include "classes/vqdump.h"
#include "classes/vqvalueform.h"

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
  (void)time.getutc(a);    // reading a timestamp cannot fail
  (void)o.time.getutc(b);  // reading a timestamp cannot fail
  return a == b;
}

namespace {

// The VQtimestamp stream form, packed here so that a whole record goes out
// in one write and its head comes in with one read: int32 whole seconds
// and uint32 fraction x 2^32, as VQtimestamp::split gives them and
// VQtimestamp::setsplit takes them.
void puttime(char* p, const VQtimestamp& t) {
  int32_t w;
  uint32_t f;
  t.split(w, f);
  vqputbe32(p, uint32_t(w));
  vqputbe32(p + 4, f);
}

void gettime(const char* p, VQtimestamp& t) { t.setsplit(int32_t(vqgetbe32(p)), vqgetbe32(p + 4)); }

// [point] time and the value's head: the fixed part of an event's form (at
// most 4 + 8 + VQvalue::headmax bytes).
size_t packhead(char* b, const int32_t* point, const VQevent& e) {
  size_t n = 0;
  if (point != nullptr) {
    vqputbe32(b, uint32_t(*point));
    n = 4;
  }
  puttime(b + n, e.time);
  n += 8;
  return n + e.value.writehead(b + n);
}

// Writes [point] time value in one piece when the bytes of a Blob or String
// are short, in two otherwise.
VQstatus writeevent(std::ostream& os, const int32_t* point, const VQevent& e) {
  const char* bytes = reinterpret_cast<const char*>(e.value.bytes());
  uint32_t length = e.value.length();
  // With room in the stream's put area for the largest head and the bytes,
  // the form is packed there in place.
  std::streambuf* sb = os ? os.rdbuf() : nullptr;
  if (char* room = sb != nullptr ? vqbufferareas::room(sb, 4 + 8 + VQvalue::headmax + size_t(length)) : nullptr) {
    const size_t n = packhead(room, point, e);
    if (length) std::memcpy(room + n, bytes, length);
    vqbufferareas::wrote(sb, n + length);
    return 0;
  }
  char b[256];
  const size_t n = packhead(b, point, e);
  if (length <= sizeof b - n) {
    if (length) std::memcpy(b + n, bytes, length);
    vqputbytes(os, b, n + length);
  } else {
    vqputbytes(os, b, n);
    vqputbytes(os, bytes, length);
  }
  return os.fail() ? vqcode::writefailed : 0;
}

// The value part of a read whose head came short: it reads as a failed
// value read does.
VQstatus failedvalue(VQevent& e, vqstreamsource& in) { return e.value.activate(in.is); }
VQstatus failedvalue(VQevent& e, vqmemsource& in) { return e.value.activate(in); }
VQstatus readvaluebody(VQevent& e, vqstreamsource& in, uint8_t type) { return e.value.activatetyped(in.is, type); }
VQstatus readvaluebody(VQevent& e, vqmemsource& in, uint8_t type) { return e.value.activatetyped(in, type); }

// Reads [point] time type-byte in one piece, then the rest of the value.
// Each part is taken only when all of its bytes came, as reading part by
// part would: a failed time read leaves the time and the value as they
// were.
template <class Source>
VQstatus readevent(Source& in, int32_t* point, VQevent& e) {
  char b[13];
  size_t head = point != nullptr ? 4 : 0;
  size_t got = in.some(b, head + 9);
  if (got < head) return vqcode::readfailed;
  if (point != nullptr) *point = int32_t(vqgetbe32(b));
  if (got < head + 8) return vqcode::readfailed;
  gettime(b + head, e.time);
  // The source has failed: the value reads as a failed read does.
  if (got < head + 9) return failedvalue(e, in);
  return readvaluebody(e, in, uint8_t(b[head + 8]));
}

// A whole form of [point] time value in p[0, have) is read there in one
// pass and its size returned; 0, with the event as it was, when the value is
// not one VQvalue::readheld takes or the form is not whole.
size_t readheld(const char* p, size_t have, int32_t* point, VQevent& e) {
  const size_t head = point != nullptr ? 4 + 8 : 8;
  if (have <= head) return 0;
  const size_t n = e.value.readheld(p + head, have - head);
  if (n == 0) return 0;
  if (point != nullptr) *point = int32_t(vqgetbe32(p));
  gettime(p + head - 8, e.time);
  return head + n;
}

// When the stream's get area holds the whole form, it is read there in
// place and only what was read is taken out of the area. A form that runs
// past the area is read again from the stream, from the same place: every
// part the first read set, the second sets again from the same bytes.
VQstatus readevent(std::istream& is, int32_t* point, VQevent& e) {
  std::streambuf* sb = is ? is.rdbuf() : nullptr;
  size_t have = 0;
  if (const char* held = sb != nullptr ? vqbufferareas::held(sb, have) : nullptr) {
    if (const size_t n = readheld(held, have, point, e)) {
      vqbufferareas::took(sb, n);
      return 0;
    }
    vqmemsource mem(held, have);
    const VQstatus r = readevent(mem, point, e);
    if (!mem.failed) {
      vqbufferareas::took(sb, have - mem.left);
      return r;
    }
  }
  vqstreamsource in{is};
  return readevent(in, point, e);
}

// A form out of a block in memory: read in one pass when it is whole there.
VQstatus readfrom(vqmemsource& in, int32_t* point, VQevent& e) {
  if (const size_t n = in.failed ? 0 : readheld(in.p, in.left, point, e)) {
    in.p += n;
    in.left -= n;
    return 0;
  }
  return readevent(in, point, e);
}

}  // namespace

VQstatus VQevent::passivate(std::ostream& os) const { return writeevent(os, nullptr, *this); }

VQstatus VQevent::activate(std::istream& is) { return readevent(is, nullptr, *this); }

VQstatus VQevent::activatefrom(vqmemsource& in) { return readfrom(in, nullptr, *this); }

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
  (void)time.setvqtime(vqtime, 0.0, recheck);  // a time out of range is left 0; the value decides
  return value.setvq2(f, state);
}

// ---------------------------------------------------------------------------
// VQptevent

VQstatus VQptevent::passivate(std::ostream& os) const { return writeevent(os, &point, *this); }

VQstatus VQptevent::activate(std::istream& is) { return readevent(is, &point, *this); }

size_t VQptevent::passivateinto(char* out, size_t room) const {
  const uint32_t length = value.length();
  // Room for the largest head and the bytes fits the form whatever its
  // type; only less room needs the form's exact size.
  if (room < 4 + 8 + VQvalue::headmax + size_t(length) && room < streamsize()) return 0;
  const size_t n = packhead(out, &point, *this);
  if (length) std::memcpy(out + n, value.bytes(), length);
  return n + length;
}

VQstatus VQptevent::activatefrom(vqmemsource& in) { return readfrom(in, &point, *this); }

// ---------------------------------------------------------------------------
// Event modes

const VQeventmoderow vqeventmodes[7] = {
    {0, "noreplace"}, {1, "append"}, {2, "replace"}, {3, "replacex"}, {4, "remove"}, {5, "appendx"}, {999, "BADMODE"},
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
  vqputbytes(os, b, 9);
  if (os.fail()) return vqcode::writefailed;
  return event.passivate(os);
}

VQstatus VQeventrecord::activate(std::istream& is) {
  char b[9];
  if (!vqgetbytes(is, b, 9)) return vqcode::readfailed;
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

// ---------------------------------------------------------------------------
// Interpolation and the event cursor

namespace {

double secondsof(const VQtimestamp& t) {
  double s;
  (void)t.getutc(s);  // reading a timestamp cannot fail
  return s;
}

}  // namespace

bool vqisinterpolable(const VQvalue& v) {
  switch (v.type()) {
    case VQ_INT16:
    case VQ_INT32:
    case VQ_FLOAT16:
    case VQ_FLOAT32:
    case VQ_FLOAT64: return v.isgood();
    default: return false;
  }
}

void vqinterpolatevalue(const VQtimestamp& t, bool step, const VQevent& a, const VQevent& b, VQvalue& out) {
  const VQevent* e = &a;
  const VQevent* l = &b;
  if (secondsof(b.time) < secondsof(a.time)) std::swap(e, l);
  double tt = secondsof(t), te = secondsof(e->time), tl = secondsof(l->time);
  if (tt > tl || tt < te) {
    out = VQvalue(VQvaluestatus(248));
    return;
  }
  if (tt == tl && tt != te) {
    out = l->value;
    return;
  }
  // tt lies strictly after te and not after tl here, so tl - te is not 0.
  if (!step && tt != te && vqisinterpolable(e->value) && vqisinterpolable(l->value)) {
    double ve, vl;
    VQvaluestatus ignored;
    (void)e->value.getdouble(ve, ignored);  // the status of the value is not asked here
    (void)l->value.getdouble(vl, ignored);  // the status of the value is not asked here
    int32_t type = e->value.type() > l->value.type() ? e->value.type() : l->value.type();
    // A numeric type takes any double
    (void)out.settypedouble(type, ve + (tt - te) / (tl - te) * (vl - ve), vqgoodstatus);
    return;
  }
  out = e->value;
}

VQevent vqinterpolateevent(const VQtimestamp& t, uint32_t status, const VQevent& a, const VQevent& b) {
  VQvalue v;
  vqinterpolatevalue(t, (status & 0xFF) != 0, a, b, v);
  return VQevent(v, t);
}

VQstatus VQeventcursor::seek(const VQtimestamp& t) {
  time = t;
  double ts = secondsof(t);
  for (uint32_t i = 0; i < lists.size(); ++i) {
    VQeventlist& l = lists[i].list;
    uint32_t p = l.size();
    while (p > 0 && secondsof(l[p - 1].time) > ts) --p;
    l.setposition(p == 0 ? VQeventlist::nopos : p - 1);
  }
  return 0;
}

VQstatus VQeventcursor::seekbefore(const VQtimestamp& t) {
  time = t;
  double ts = secondsof(t);
  for (uint32_t i = 0; i < lists.size(); ++i) {
    VQeventlist& l = lists[i].list;
    uint32_t p = l.size();
    while (p > 0 && secondsof(l[p - 1].time) >= ts) --p;
    l.setposition(p == 0 ? 0 : p - 1);
  }
  return 0;
}

VQstatus VQeventcursor::next() {
  double now = secondsof(time);
  bool found = false;
  double best = 0;
  for (uint32_t i = 0; i < lists.size(); ++i) {
    VQeventlist& l = lists[i].list;
    VQevent* e = l.current();
    if (e == nullptr) e = l.next();
    while (e != nullptr && secondsof(e->time) <= now) e = l.next();
    if (e != nullptr && (!found || secondsof(e->time) < best)) {
      found = true;
      best = secondsof(e->time);
      index = int32_t(i);
    }
  }
  time = VQtimestamp(found ? best : 0.0);
  return 0;
}

VQstatus VQeventcursor::previous() {
  double now = secondsof(time);
  bool found = false;
  double best = 0;
  for (uint32_t i = 0; i < lists.size(); ++i) {
    VQeventlist& l = lists[i].list;
    VQevent* e = l.current();
    if (e == nullptr) e = l.previous();
    while (e != nullptr && secondsof(e->time) >= now) e = l.previous();
    if (e != nullptr && (!found || secondsof(e->time) > best)) {
      found = true;
      best = secondsof(e->time);
      index = int32_t(i);
    }
  }
  time = VQtimestamp(found ? best : 0.0);
  return 0;
}

VQstatus VQeventcursor::valuesat() {
  VQstatus r = values.resize(lists.size());
  if (r != 0) return r;
  double now = secondsof(time);
  const VQvalue missing(vqbadinputstatus);
  for (uint32_t i = 0; i < lists.size(); ++i) {
    VQeventlistentry& entry = lists[i];
    VQeventlist& l = entry.list;
    uint32_t p = l.position();
    // From no position the unsigned p + 1 is 0: the first event is N.
    const VQevent* c = l.at(p);
    const VQevent* n = p + 1 < l.size() ? l.at(p + 1) : nullptr;
    if (c != nullptr && n != nullptr)
      vqinterpolatevalue(time, entry.step != 0, *c, *n, values[i]);
    else if (c != nullptr)
      values[i] = secondsof(c->time) == now ? c->value : missing;
    else if (n != nullptr)
      values[i] = secondsof(n->time) == now ? n->value : missing;
    else
      values[i] = missing;
  }
  return 0;
}
