// Point attribute functions over the classic requests of codes 1 to 4, 7, 17
// and 18. The attribute readers take their field from the 510-byte point
// record (codes 3 and 4, kept in the runtime's one-entry cache); the record
// is read into a buffer of the function's own, so that a failed read never
// leaves a field of an earlier record behind.
//
// All state (the update-notice list, the wildcard count) is process-wide and
// unguarded: one request at a time per process.
#include "api/functions/vqpt.h"

#include <cmath>
#include <cstring>

#include "api/base/apicodes.h"
#include "api/functions/vqsn.h"
#include "api/functions/vqut.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/hebrew.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/netresult.h"
#include "classes/vqcodes.h"
#include "platform/apiturn.h"
#include "platform/charset.h"

namespace {

// vqpt_signupforupdatesfil compares the leading digits of the server's build text with this.
constexpr int32_t filterbuild = 352;  // first server build with filtered sign-ups

// Record offsets of the fields read here.
namespace rec {
// Neighbouring fields check each other: exdesc at 52 with 80 bytes ends where typical starts at
// 132, the five location codes at 156 fill 20 bytes up to filter at 176, and tag at 498 with 12
// bytes ends the record at 510.
constexpr int pointid = 0, number = 4, descriptor = 26, exdesc = 52, typical = 132, zero = 140, span = 144;
constexpr int digstart = 148, digcount = 150, ptype = 152, source = 153, location = 156, filter = 176;
constexpr int sqrtcode = 178, scan = 180, excdev = 182, excmin = 184, excmax = 186, archiving = 188;
constexpr int compressing = 190, rescode = 192, compdev = 194, compmin = 196, compmax = 200;
constexpr int totalcode = 204, totalconv = 208, created = 216, creator = 220, changed = 228, changer = 232;
constexpr int sourcept = 244, insttag = 248, digits = 280, userint1 = 284, userint2 = 288, userreal1 = 292;
constexpr int userreal2 = 296, longtag = 332, realflag = 412, excdeveng = 416, compdeveng = 420;
constexpr int typecode = 424, engunits = 486, tag = 498;
}  // namespace rec

// Widths in the record, without room for a NUL. A field may fill its width completely, so a caller
// needs one byte more to get the whole text, for example 27 for a descriptor.
constexpr int descsize = 26, exdescsize = 80, unitsize = 12, tagsize = 12, longtagsize = 80, namesize = 8;
constexpr int insttagsize = 32;

// Code 17: records of an int32 code and an 80-character text.
constexpr int staterec = 84, statetext = 80, statebatch = 32;
// The table and the direction passed to netdigstates.
constexpr int32_t tablestates = 1, tableunits = 0, codetotext = 0, texttocode = 1;

// The bytes are not initialised, so no field may be read before readrecord or another request has
// filled them. Integers go through the netget functions, and real copies its four bytes so that no
// aligned float pointer is needed. text gives a bare field pointer with no promise of a NUL, to be
// read with a width.
struct Record {
  unsigned char bytes[VQPOINTRECSIZE];
  int32_t i32(int off) const { return netgetint32(bytes + off); }
  int32_t i16(int off) const { return netgetint16(bytes + off); }
  float real(int off) const {
    float f;
    std::memcpy(&f, bytes + off, 4);
    return f;
  }
  char chr(int off) const { return static_cast<char>(bytes[off]); }
  const char* text(int off) const { return reinterpret_cast<const char*>(bytes + off); }
};

// The record of pt: 0, or the read's failure. The runtime's 0 (a reply too
// short to hold a record) is a failed read here, not a success with a record
// that was never filled.
int32_t readrecord(int32_t pt, Record& r) {
  const int rc = netgetpointrec(pt, r.bytes);
  if (rc == vqnet::transferred) return 0;
  return rc == 0 ? vqnet::badlength : rc;
}

// Maps the runtime's transferred code to the 0 that API callers expect and passes other codes on
// unchanged.
int32_t transferresult(int rc) { return rc == vqnet::transferred ? 0 : rc; }

// The limit is tested before the byte, so s[max] is never read. This lets it measure fields that
// fill their width without a NUL.
size_t boundedlength(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}

// A fixed-width field copied as at most min(len - 1, size) characters, up
// to its first NUL, and a NUL behind them (len >= 1).
void copyfield(char* out, int32_t len, const char* field, int size) {
  // With len 0 this would turn into a huge size_t and lift the limit, which is why callers reject
  // len below 1 first. With len 5 and a field of 12 characters, 4 are copied and the NUL goes to
  // out[4].
  const size_t room = static_cast<size_t>(len - 1);
  size_t n = boundedlength(field, static_cast<size_t>(size));
  if (n > room) n = room;
  std::memcpy(out, field, n);
  out[n] = '\0';
}

// n bytes of a text cut to len - 1; true when cut.
bool copycut(char* out, int32_t len, const char* text, size_t n) {
  // A text of exactly len - 1 bytes still fits: with len 13, 12 bytes are not cut, while 13 bytes
  // are cut to 12 and reported. The caller measures n, so NULs within those n bytes are copied
  // too.
  const bool cut = n > static_cast<size_t>(len - 1);
  if (cut) n = static_cast<size_t>(len - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return cut;
}

// Works in place on a NUL-terminated text, so it runs after the copy and sees the text as already
// cut to the caller's buffer.
void reorder(char* text) {
  if (hebrewmode()) hebrewreorder(text);
}

// The cast to unsigned char keeps bytes above 127 from becoming negative table indexes.
void upper(char* s) {
  const unsigned char* table = vqplat::ansiuppertable();
  for (; *s; ++s) *s = static_cast<char>(table[static_cast<unsigned char>(*s)]);
}

// The length of the text of a code-17 record: at most 80 bytes, not
// terminated; digital state texts without their trailing blanks.
size_t replytextlength(const unsigned char* r, bool trim) {
  // The text starts behind the int32 code, at byte 4. A state text "ON" padded with blanks to 80
  // bytes gives 2 when trimmed, and an all-blank one gives 0, which puttext reports as empty.
  size_t n = boundedlength(reinterpret_cast<const char*>(r + 4), statetext);
  if (trim)
    while (n > 0 && r[4 + n - 1] == ' ') --n;
  return n;
}

// One record's text into the caller's buffer, cut to len - 1. False for an
// empty text.
bool puttext(const unsigned char* r, char* text, int32_t len, bool states) {
  // The emptiness test uses the length before cutting, so len 1 still counts as success and stores
  // just the NUL. When it returns false the buffer is left as it was.
  const size_t n = replytextlength(r, states);
  if (n == 0) return false;
  copycut(text, len, reinterpret_cast<const char*>(r + 4), n);
  // Digital state texts are reordered for Hebrew, unit texts of a code not.
  if (states) reorder(text);
  return true;
}

// The text of one code (code 17, code to text). An empty reply text gives
// the record's int32 as the server returned it.
int32_t codetotextrequest(int32_t table, int32_t code, char* text, int32_t len, bool states) {
  // Both arguments are checked before the first write. The text is then emptied ahead of the
  // request, so a failed request or an empty reply leaves an empty string behind.
  if (text == nullptr) return vqcode::badpointer;
  if (len < 1) return vqnet::badcount;
  text[0] = '\0';
  unsigned char r[staterec] = {};
  netputint32(r, code);
  // The reply comes back in the same record, so the code put in above may be replaced by the
  // server's own int32.
  const int rc = netdigstates(1, table, codetotext, r);
  if (rc != vqnet::transferred) return rc;
  return puttext(r, text, len, states) ? 0 : netgetint32(r);
}

// Reads the record for a text output; put writes the text from it and gives
// the result. After a failed read the text is emptied.
template <typename Put>
int32_t textreader(int32_t pt, char* out, int32_t len, Put put) {
  // put runs only with a buffer of at least one byte and a filled record, so the lambdas passed in
  // need no checks of their own. An invalid pointer or length ends here without touching the
  // buffer or the server.
  if (out == nullptr) return vqcode::badpointer;
  if (len < 1) return vqnet::badcount;
  Record r;
  const int32_t rc = readrecord(pt, r);
  if (rc != 0) {
    out[0] = '\0';
    return rc;
  }
  return put(r);
}

// One fixed-width text field, cut to the caller's buffer.
int32_t textfield(int32_t pt, char* out, int32_t len, int off, int size, bool hebrew) {
  // The lambda refers to this function's arguments, which is fine because textreader calls it
  // before returning and does not keep it.
  return textreader(pt, out, len, [&](const Record& r) {
    copyfield(out, len, r.text(off), size);
    if (hebrew) reorder(out);
    return 0;
  });
}

// Reads the record and gives one value taken from it, or the cleared value
// after a failed read.
template <typename T, typename Get>
int32_t onefield(int32_t pt, T* out, T cleared, Get get) {
  // Past this check the output is always written, with the cleared value on failure, so a caller
  // that ignores the result does not see its old value.
  if (out == nullptr) return vqcode::badpointer;
  Record r;
  const int32_t rc = readrecord(pt, r);
  *out = rc != 0 ? cleared : get(r);
  return rc;
}

// The same for two values of one record.
template <typename A, typename B, typename GetA, typename GetB>
int32_t twofields(int32_t pt, A* a, B* b, GetA geta, GetB getb) {
  // Both pointers are checked before either is written. One record serves both values, so they
  // belong to the same state of the point. A() and B() give zero for the number types used here.
  if (a == nullptr || b == nullptr) return vqcode::badpointer;
  Record r;
  const int32_t rc = readrecord(pt, r);
  *a = rc != 0 ? A() : geta(r);
  *b = rc != 0 ? B() : getb(r);
  return rc;
}

// The 16-bit field is widened to the caller's int32, and a failed read gives 0.
int32_t int16field(int32_t pt, int32_t* out, int off) {
  return onefield(pt, out, 0, [off](const Record& r) { return r.i16(off); });
}

// The deviation in engineering units from the raw deviation and the
// deviation the record keeps in engineering units.
float engdeviation(const Record& r, int rawoff, int engoff) {
  // Digital points have no deviation in engineering units. Points of type 'I' and those whose
  // realflag is 'F' use the stored engineering value, and the rest are computed from the raw
  // deviation as a percentage of span.
  const char type = r.chr(rec::ptype);
  if (type == 'D') return 0.0f;
  if (r.chr(rec::realflag) == 'F' || type == 'I') return r.real(engoff);
  const float span = r.real(rec::span);
  // For type 'R' with span 200 and raw deviation 32767, p is 100 and the result is 200 * 100 *
  // 0.01 = 200. Because p is held to 0 through 100, a negative raw value gives 0 and the result
  // never goes beyond the span.
  const double p = deviationpercent(type, span, static_cast<int16_t>(r.i16(rawoff)));
  return static_cast<float>(static_cast<double>(span) * p * 0.01);
}

// The deviation readers: deviation, minimum and maximum time.
int32_t devspecs(int32_t pt, float* dev, int32_t* mintime, int32_t* maxtime, bool compression) {
  // The two sets differ in width as well as in offset: compression times are int32 fields,
  // exception times int16 ones. Reading one with the other's accessor would mix in neighbouring
  // bytes.
  if (dev == nullptr || mintime == nullptr || maxtime == nullptr) return vqcode::badpointer;
  Record r;
  const int32_t rc = readrecord(pt, r);
  if (rc != 0) {
    *dev = 0.0f;
    *mintime = *maxtime = 0;
    return rc;
  }
  if (compression) {
    *dev = engdeviation(r, rec::compdev, rec::compdeveng);
    *mintime = r.i32(rec::compmin);
    *maxtime = r.i32(rec::compmax);
  } else {
    *dev = engdeviation(r, rec::excdev, rec::excdeveng);
    *mintime = r.i16(rec::excmin);
    *maxtime = r.i16(rec::excmax);
  }
  return 0;
}

// ---- Per-process state --------------------------------------------------------

constexpr int noticesize = 20, maxnotices = 25;

// A batch of notices that vqpt_updates hands out one per call. A count of 0 means that the next
// call must fetch; otherwise pos is the entry to deliver next and stays below count. The buffer
// has room for 25 entries of 20 bytes.
struct Notices {
  unsigned char records[maxnotices * noticesize];
  int32_t count = 0;
  int32_t pos = 0;
};
Notices notices;

// The number found by the call that opened a wildcard search. It is sent along with the continuing
// calls and cleared when a new search starts or a request fails.
int32_t wildcardcount = 0;

}  // namespace

// Turns a raw deviation into percent of span: 'R' scales 32767 to 100, 'I' divides by the span,
// 'D' takes the number as it is, and an unknown type gives 0. For 'I', raw 5 with span 50 gives
// 10.
double deviationpercent(char type, float span, int16_t raw) {
  double p = 0.0;
  if (type == 'R')
    p = raw * 100.0 / 32767.0;
  else if (type == 'I')
    p = raw * 100.0 / static_cast<double>(span);
  else if (type == 'D')
    p = raw;
  if (p > 100.0) return 100.0;
  // Written as a negated comparison so that NaN lands here too: type 'I' with raw 0 and span 0
  // divides zero by zero and gives 0. A positive raw value over a zero span is infinite and was
  // already limited to 100.
  if (!(p >= 0.0)) return 0.0;
  return p;
}

// ---- Record readers -------------------------------------------------------------

VQ_EXPORT int32_t vqpt_pointid(int32_t pt, int32_t* id) {
  const vqplat::apiturn turn;
  return onefield(pt, id, 0, [](const Record& r) { return r.i32(rec::pointid); });
}

// The text is reordered in Hebrew mode, as the unit string is; the extended descriptor and the
// tags are returned in record order.
VQ_EXPORT int32_t vqpt_descriptor(int32_t pt, char* text, int32_t len) {
  const vqplat::apiturn turn;
  return textfield(pt, text, len, rec::descriptor, descsize, true);
}

VQ_EXPORT int32_t vqpt_exdesc(int32_t pt, char* text, int32_t len) {
  const vqplat::apiturn turn;
  return textfield(pt, text, len, rec::exdesc, exdescsize, false);
}

VQ_EXPORT int32_t vqpt_engunitstring(int32_t pt, char* text, int32_t len) {
  const vqplat::apiturn turn;
  return textfield(pt, text, len, rec::engunits, unitsize, true);
}

VQ_EXPORT int32_t vqpt_tag(int32_t pt, char* text, int32_t len) {
  const vqplat::apiturn turn;
  return textfield(pt, text, len, rec::tag, tagsize, false);
}

VQ_EXPORT int32_t vqpt_taglong(int32_t pt, char* text, int32_t len) {
  const vqplat::apiturn turn;
  return textreader(pt, text, len, [&](const Record& r) {
    const char* tag = r.text(rec::longtag);
    // The length starts at the full 80 bytes and shrinks only for a blank-padded tag, so a whole
    // tag needs a buffer of 81 bytes.
    size_t n = longtagsize;
    // A blank last byte marks a blank-padded long tag; any other is taken whole.
    if (tag[longtagsize - 1] == ' ') {
      while (n > 0 && tag[n - 1] == ' ') --n;
      // Nothing has been written to text at this point. The result tells callers to use the
      // 12-character tag instead, as vqpt_tagpreferred does.
      if (n == 0) return vqapicode::blanklongtag;
    }
    return copycut(text, len, tag, n) ? vqapicode::textcut : 0;
  });
}

VQ_EXPORT int32_t vqpt_instrumenttag(int32_t pt, char* text, int32_t len) {
  const vqplat::apiturn turn;
  return textreader(pt, text, len, [&](const Record& r) {
    const char* field = r.text(rec::insttag);
    // Trailing blanks and NULs are both padding here, in any mixture.
    size_t m = insttagsize;
    while (m > 0 && (field[m - 1] == ' ' || field[m - 1] == '\0')) --m;
    // Only a field that starts with a blank counts as blank. One that starts with a NUL and holds
    // nothing but padding goes on to the copy and gives an empty text with result 0.
    if (field[0] == ' ' && m == 0) {
      text[0] = '\0';
      return vqapicode::blankinsttag;
    }
    // The cut field as a C string: a NUL inside it ends the text.
    return copycut(text, len, field, boundedlength(field, m)) ? vqapicode::textcut : 0;
  });
}

VQ_EXPORT int32_t vqpt_pointsource(int32_t pt, char* source) {
  const vqplat::apiturn turn;
  return onefield(pt, source, ' ', [](const Record& r) { return r.chr(rec::source); });
}

VQ_EXPORT int32_t vqpt_pointtype(int32_t pt, char* type) {
  const vqplat::apiturn turn;
  return onefield(pt, type, ' ', [](const Record& r) { return r.chr(rec::ptype); });
}

// 255 stands for both a failed read and an unknown type letter. Servers with the old status format
// get a code derived from the type letter and realflag, for example 12 for 'R' with 'F' and 11 for
// 'R' without; from others the record's typecode is returned as it is.
VQ_EXPORT int32_t vqpt_pointtypex(int32_t pt, int32_t* type) {
  const vqplat::apiturn turn;
  return onefield(pt, type, 255, [](const Record& r) -> int32_t {
    if (!oldstatusformat()) return r.i32(rec::typecode);
    switch (r.chr(rec::ptype)) {
      case 'D': return 101;
      case 'I': return 6;
      case 'R': return r.chr(rec::realflag) == 'F' ? 12 : 11;
      default: return 255;
    }
  });
}

VQ_EXPORT int32_t vqpt_rescode(int32_t pt, int32_t* rescode) {
  const vqplat::apiturn turn;
  return int16field(pt, rescode, rec::rescode);
}

VQ_EXPORT int32_t vqpt_recordtype(int32_t pt, int32_t* type) {
  const vqplat::apiturn turn;
  if (type == nullptr) return vqcode::badpointer;
  int32_t code = 0;
  // Only code 4 gives type 0. A failed read gives 1 like any other code, so the result has to be
  // checked before the type is used.
  const int32_t rc = vqpt_rescode(pt, &code);
  *type = rc == 0 && code == 4 ? 0 : 1;
  return rc;
}

VQ_EXPORT int32_t vqpt_scale(int32_t pt, float* zero, float* span) {
  const vqplat::apiturn turn;
  return twofields(
      pt, zero, span, [](const Record& r) { return r.real(rec::zero); },
      [](const Record& r) { return r.real(rec::span); });
}

VQ_EXPORT int32_t vqpt_typicalvalue(int32_t pt, float* typical) {
  const vqplat::apiturn turn;
  return onefield(pt, typical, 0.0f, [](const Record& r) { return r.real(rec::typical); });
}

VQ_EXPORT int32_t vqpt_displaydigits(int32_t pt, int32_t* digits) {
  const vqplat::apiturn turn;
  return int16field(pt, digits, rec::digits);
}

VQ_EXPORT int32_t vqpt_squareroot(int32_t pt, int32_t* code) {
  const vqplat::apiturn turn;
  return int16field(pt, code, rec::sqrtcode);
}

// Reduces the field to 1 or 0: only a positive value counts as on, a negative one gives 0.
VQ_EXPORT int32_t vqpt_scan(int32_t pt, int32_t* scan) {
  const vqplat::apiturn turn;
  return onefield(pt, scan, 0, [](const Record& r) { return r.i16(rec::scan) > 0 ? 1 : 0; });
}

// archiving and compressing are reduced to 1 or 0 by the same positive test as the scan flag,
// while filter is handed over as stored.
VQ_EXPORT int32_t vqpt_inprocbits(int32_t pt, int32_t* archiving, int32_t* compressing, int32_t* filter) {
  const vqplat::apiturn turn;
  if (archiving == nullptr || compressing == nullptr || filter == nullptr) return vqcode::badpointer;
  Record r;
  const int32_t rc = readrecord(pt, r);
  if (rc != 0) {
    *archiving = *compressing = *filter = 0;
    return rc;
  }
  *archiving = r.i16(rec::archiving) > 0 ? 1 : 0;
  *compressing = r.i16(rec::compressing) > 0 ? 1 : 0;
  *filter = r.i16(rec::filter);
  return 0;
}

// codes must have room for five int32 values, and all five are set to 0 when the read fails.
VQ_EXPORT int32_t vqpt_location(int32_t pt, int32_t* codes) {
  const vqplat::apiturn turn;
  if (codes == nullptr) return vqcode::badpointer;
  Record r;
  const int32_t rc = readrecord(pt, r);
  for (int i = 0; i < 5; ++i) codes[i] = rc != 0 ? 0 : r.i32(rec::location + 4 * i);
  return rc;
}

// Unlike in the other readers, each output may be null and is then skipped. The record is read
// even when all are null, so the result still reports whether the read worked.
VQ_EXPORT int32_t vqpt_userattribs(int32_t pt, int32_t* int1, int32_t* int2, float* real1, float* real2) {
  const vqplat::apiturn turn;
  Record r;
  const int32_t rc = readrecord(pt, r);
  const bool ok = rc == 0;
  if (int1) *int1 = ok ? r.i32(rec::userint1) : 0;
  if (int2) *int2 = ok ? r.i32(rec::userint2) : 0;
  if (real1) *real1 = ok ? r.real(rec::userreal1) : 0.0f;
  if (real2) *real2 = ok ? r.real(rec::userreal2) : 0.0f;
  return rc;
}

VQ_EXPORT int32_t vqpt_totalspecs(int32_t pt, int32_t* code, float* factor) {
  const vqplat::apiturn turn;
  return twofields(
      pt, code, factor, [](const Record& r) -> int32_t { return r.i16(rec::totalcode); },
      [](const Record& r) { return r.real(rec::totalconv); });
}

VQ_EXPORT int32_t vqpt_sourcept(int32_t pt, int32_t* source) {
  const vqplat::apiturn turn;
  const int32_t rc = onefield(pt, source, 0, [](const Record& r) { return r.i32(rec::sourcept); });
  // This comes before the dereference below, because onefield also reports a null pointer here.
  // When the record names no source point, the stored value stays in *source next to the
  // nosourcepoint result.
  if (rc != 0) return rc;
  return *source > 0 ? 0 : vqapicode::nosourcepoint;
}

VQ_EXPORT int32_t vqpt_dates(int32_t pt, int32_t* created, char* creator, int32_t creatorlen, int32_t* changed,
                             char* changer, int32_t changerlen) {
  const vqplat::apiturn turn;
  if (created == nullptr || creator == nullptr || changed == nullptr || changer == nullptr) return vqcode::badpointer;
  if (creatorlen < 1 || changerlen < 1) return vqnet::badcount;
  Record r;
  const int32_t rc = readrecord(pt, r);
  if (rc != 0) {
    *created = *changed = 0;
    creator[0] = changer[0] = '\0';
    return rc;
  }
  *created = r.i32(rec::created);
  *changed = r.i32(rec::changed);
  // User names take 8 bytes in the record, so a complete one needs a buffer of 9. A shorter buffer
  // cuts the name without any sign in the result.
  copyfield(creator, creatorlen, r.text(rec::creator), namesize);
  copyfield(changer, changerlen, r.text(rec::changer), namesize);
  return 0;
}

// Gives the deviation as the raw 16-bit number of the record; vqpt_compspecseng converts the same
// field to engineering units.
VQ_EXPORT int32_t vqpt_compspecs(int32_t pt, int32_t* deviation, int32_t* mintime, int32_t* maxtime) {
  const vqplat::apiturn turn;
  if (deviation == nullptr || mintime == nullptr || maxtime == nullptr) return vqcode::badpointer;
  Record r;
  const int32_t rc = readrecord(pt, r);
  const bool ok = rc == 0;
  *deviation = ok ? r.i16(rec::compdev) : 0;
  *mintime = ok ? r.i32(rec::compmin) : 0;
  *maxtime = ok ? r.i32(rec::compmax) : 0;
  return rc;
}

VQ_EXPORT int32_t vqpt_compspecseng(int32_t pt, float* deviation, int32_t* mintime, int32_t* maxtime) {
  const vqplat::apiturn turn;
  return devspecs(pt, deviation, mintime, maxtime, true);
}

VQ_EXPORT int32_t vqpt_excspecseng(int32_t pt, float* deviation, int32_t* mintime, int32_t* maxtime) {
  const vqplat::apiturn turn;
  return devspecs(pt, deviation, mintime, maxtime, false);
}

VQ_EXPORT int32_t vqpt_digpointers(int32_t pt, int32_t* first, int32_t* count) {
  const vqplat::apiturn turn;
  return twofields(
      pt, first, count,
      [](const Record& r) {
        // A start of 3 becomes 3 * 65536 = 196608, the first state code of that set. The shift is
        // done on an unsigned value because shifting a negative start would not be well defined.
        const int32_t start = r.i16(rec::digstart);
        // Servers with 32-bit status records keep the state set in the high half.
        return oldstatusformat() ? start : static_cast<int32_t>(static_cast<uint32_t>(start) << 16);
      },
      [](const Record& r) -> int32_t { return r.i16(rec::digcount); });
}

// ---- Requests -------------------------------------------------------------------

VQ_EXPORT int32_t vqpt_tagpreferred(int32_t pt, char* text, int32_t len) {
  const vqplat::apiturn turn;
  // A cut long tag is still preferred to the short one. Other results, failed reads included, go
  // on to vqpt_tag, whose own result is then returned. The inner function takes its own turn while
  // this one is held, so turns must be able to nest.
  const int32_t rc = vqpt_taglong(pt, text, len);
  if (rc == 0 || rc == vqapicode::textcut) return rc;
  return vqpt_tag(pt, text, len);
}

// tag is both input and output: it is overwritten with a name of the point found, so it must be
// writable and hold at least 13 bytes even when the name asked for is shorter.
VQ_EXPORT int32_t vqpt_findpoint(char* tag, int32_t* pt) {
  const vqplat::apiturn turn;
  if (tag == nullptr || pt == nullptr) return vqcode::badpointer;
  // The caller's number is never taken for the point found: only a reply
  // that carries a number sets it.
  int32_t found = 0;
  const int rc = netfindpoint(tag, &found);
  if (rc != vqnet::transferred) {
    *pt = 0;
    return rc;
  }
  *pt = found;
  // A negative number in the reply is an error code. It goes to *pt and to the result, and tag
  // keeps its text.
  if (found < 0) return found;
  char longtag[longtagsize + 1];
  // The buffer holds all 80 characters and a NUL, so the tag cannot be cut here. A nonzero result
  // means a blank long tag or a failed read, and the 12-character tag is used.
  if (vqpt_taglong(found, longtag, sizeof longtag) != 0) {
    vqpt_tag(found, tag, tagsize + 1);
    return 0;
  }
  // Measured before trimming shortens the text in place, since this length is the only evidence of
  // how large the caller's buffer is.
  const size_t given = std::strlen(tag);
  size_t k = 0;
  while (tag[k] == ' ') ++k;
  char* asked = tag + k;
  trimtrailing(asked);
  upper(asked);
  trimtrailing(longtag);
  upper(longtag);
  // Both sides are trimmed and in upper case, so the comparison ignores case and outer blanks. On
  // a match the caller's text keeps its leading blanks and is left in upper case.
  if (std::strcmp(asked, longtag) == 0) {
    std::memcpy(asked, longtag, std::strlen(longtag) + 1);
  } else {
    // The 12-character tag goes behind the leading blanks only when its 13
    // bytes fit within the caller's text (or the 13 bytes the buffer must
    // hold); otherwise from the first byte.
    const size_t room = given + 1 > tagsize + 1 ? given + 1 : tagsize + 1;
    // With two leading blanks and 5 characters given, room is 13 and 2 + 13 = 15 does not fit, so
    // the tag goes to the first byte. With 20 characters given, room is 21 and it goes behind the
    // blanks.
    vqpt_tag(found, k + tagsize + 1 <= room ? asked : tag, tagsize + 1);
  }
  return 0;
}

// *pt is the number to search from on entry and the number found on return, so repeated calls walk
// through the points of one source. -1 marks a request that found nothing or failed.
VQ_EXPORT int32_t vqpt_nextptwsource(char source, int32_t* pt) {
  const vqplat::apiturn turn;
  if (pt == nullptr) return vqcode::badpointer;
  const char up = static_cast<char>(vqplat::ansiuppertable()[static_cast<unsigned char>(source)]);
  Record r;
  const int rc = netnextptwsource(*pt, up, r.bytes);
  if (rc != vqnet::transferred) {
    *pt = -1;
    return rc;
  }
  *pt = r.i32(rec::number);
  return 0;
}

// Existence is judged by whether a snapshot can be read. Any nonzero result counts as no, so a
// failed request also gives 0.
VQ_EXPORT int32_t vqpt_ptexist(int32_t pt) {
  const vqplat::apiturn turn;
  float value;
  int32_t status, time;
  return vqsn_getsnapshot(pt, &value, &status, &time) == 0 ? 1 : 0;
}

VQ_EXPORT int32_t vqpt_digstate(int32_t code, char* text, int32_t size) {
  const vqplat::apiturn turn;
  return codetotextrequest(tablestates, code, text, size, true);
}

VQ_EXPORT int32_t vqpt_digcode(int32_t* code, char* text) {
  const vqplat::apiturn turn;
  if (code == nullptr || text == nullptr) return vqcode::badpointer;
  unsigned char r[staterec] = {};
  // At most 79 bytes are copied into the zeroed record, which leaves a NUL behind the longest
  // text.
  std::memcpy(r + 4, text, boundedlength(text, statetext - 1));
  const int rc = netdigstates(1, tablestates, texttocode, r);
  if (rc != vqnet::transferred) {
    *code = 0;
    return rc;
  }
  // The reply's number has three meanings: positive is the state code, 0 is an unknown state,
  // which also empties the caller's text, and negative is an error that is both stored and
  // returned.
  const int32_t c = netgetint32(r);
  *code = c;
  if (c == 0) {
    text[0] = '\0';
    return vqapicode::statenotfound;
  }
  return c > 0 ? 0 : c;
}

// buf is an array of n slots of stride bytes, each text cut to stride - 1. Filling stops at the
// first failed request or empty text; slots written before that keep their texts.
VQ_EXPORT int32_t vqpt_digstates(int32_t first, int32_t n, char* buf, int32_t stride) {
  const vqplat::apiturn turn;
  if (buf == nullptr) return vqcode::badpointer;
  if (stride < 1) return vqnet::badcount;
  if (!oldstatusformat()) return vqapicode::newserver;
  if (n <= 0) return 0;
  unsigned char r[statebatch * staterec];
  for (int32_t done = 0; done < n; done += statebatch) {
    // For n = 70 the batches are 32, 32 and 6.
    const int32_t batch = n - done < statebatch ? n - done : statebatch;
    // Cleared for each batch because the previous reply's texts are still in the buffer.
    std::memset(r, 0, sizeof r);
    for (int32_t i = 0; i < batch; ++i) netputint32(r + i * staterec, first + done + i);
    const int rc = netdigstates(batch, tablestates, codetotext, r);
    if (rc != vqnet::transferred) return rc;
    for (int32_t i = 0; i < batch; ++i) {
      const unsigned char* e = r + i * staterec;
      // The slot offset is computed in 64 bits, since index times stride can exceed int32 for
      // large tables.
      if (!puttext(e, buf + static_cast<int64_t>(done + i) * stride, stride, true)) return netgetint32(e);
    }
  }
  return 0;
}

VQ_EXPORT int32_t vqpt_digcodefortag(int32_t pt, int32_t* code, char* text) {
  const vqplat::apiturn turn;
  if (code == nullptr || text == nullptr) return vqcode::badpointer;
  *code = 0;
  char type = ' ';
  int32_t rc = vqpt_pointtype(pt, &type);
  if (rc != 0) return rc;
  if (type != 'D') return vqapicode::notdigital;
  int32_t first = 0, count = 0;
  // For servers with 32-bit status records, first already has the state set in its high half, so
  // the codes below can be passed to vqpt_digstate directly.
  rc = vqpt_digpointers(pt, &first, &count);
  if (rc != 0) return rc;
  if (count < 0) return vqapicode::nostatematches;
  const char* t = text;
  while (*t == ' ') ++t;
  char wanted[statetext];
  // Cut to 79 characters like the state texts read below, so that long names are compared over the
  // same length.
  const size_t n = boundedlength(t, statetext - 1);
  std::memcpy(wanted, t, n);
  wanted[n] = '\0';
  upper(wanted);
  trimtrailing(wanted);
  // The end is included, so count + 1 codes are tried: first 100 and count 2 give 100, 101 and
  // 102. The 64-bit counter lets the loop end when the last code is the largest int32. Until a
  // match, each step makes its own request.
  for (int64_t c = first; c <= static_cast<int64_t>(first) + count; ++c) {
    char state[statetext];
    rc = vqpt_digstate(static_cast<int32_t>(c), state, sizeof state);
    if (rc > 0) return rc;
    if (rc < 0) return vqapicode::nostatematches;
    // In Hebrew mode the state text arrives reordered while wanted does not, so the caller's text
    // must be in the order vqpt_digstate delivers.
    upper(state);
    if (std::strcmp(state, wanted) == 0) {
      *code = static_cast<int32_t>(c);
      return 0;
    }
  }
  return vqapicode::nostatematches;
}

VQ_EXPORT int32_t vqpt_engunstring(int32_t code, char* text, int32_t len) {
  const vqplat::apiturn turn;
  return codetotextrequest(tableunits, code, text, len, false);
}

// One match per call. The 176-byte record holds the mask at 0, next at 80, the more flag at 84,
// the tag found at 88, the point at 168 and the count at 172. A next of 0 opens a new search.
VQ_EXPORT int32_t vqpt_wildcardsearch(const char* mask, int32_t next, int32_t* more, char* tag, int32_t len,
                                      int32_t* pt, int32_t* numfound) {
  const vqplat::apiturn turn;
  if (mask == nullptr || more == nullptr || tag == nullptr || pt == nullptr || numfound == nullptr)
    return vqcode::badpointer;
  if (len < 1) return vqnet::badcount;
  unsigned char r[176] = {};
  const size_t masklen = boundedlength(mask, longtagsize);
  // A mask of 80 characters fills its field without a NUL; a shorter one is ended by the zeroed
  // bytes.
  std::memcpy(r, mask, masklen);
  netputint32(r + 80, next);
  if (next == 0) wildcardcount = 0;
  netputint32(r + 172, wildcardcount);
  const int rc = netwildcardsearch(r);
  if (rc != vqnet::transferred) {
    wildcardcount = 0;
    *more = *pt = *numfound = 0;
    tag[0] = '\0';
    return rc;
  }
  // A server of 12-character tags finds nothing for a longer mask.
  size_t trimmed = masklen;
  while (trimmed > 0 && mask[trimmed - 1] == ' ') --trimmed;
  if (gettaglength() == 13 && trimmed > tagsize) {
    *more = *pt = *numfound = 0;
    tag[0] = '\0';
    return 0;
  }
  *more = netgetint32(r + 84);
  *pt = netgetint32(r + 168);
  *numfound = netgetint32(r + 172);
  // Only the opening call stores the count, so continuing calls keep sending the same number
  // whatever their own replies hold.
  if (next == 0) wildcardcount = *numfound;
  const char* found = reinterpret_cast<const char*>(r + 88);
  return copycut(tag, len, found, boundedlength(found, longtagsize)) ? vqapicode::textcut : 0;
}

VQ_EXPORT int32_t vqpt_signupforupdates() {
  const vqplat::apiturn turn;
  return transferresult(netsignupupdates(nullptr, nullptr, nullptr));
}

// The filtered request is sent only after the server's build is known to support it. A failed
// version request is returned as it is, before anything is signed up.
VQ_EXPORT int32_t vqpt_signupforupdatesfil(char source, int32_t value, int32_t second) {
  const vqplat::apiturn turn;
  char build[8] = {};
  const int32_t rc = vqut_getserverversion(nullptr, nullptr, 0, nullptr, 0, build, sizeof build);
  if (rc != 0) return rc;
  int32_t number = 0;
  // Reads leading digits only, so "352.1" gives 352 and a text without them gives 0, which counts
  // as unsupported. The bound stops the loop at six digits at most, far from int32 overflow.
  for (const char* b = build; *b >= '0' && *b <= '9' && number < 100000; ++b) number = number * 10 + (*b - '0');
  if (number < filterbuild) return vqcode::unsupported;
  return transferresult(netsignupupdates(&source, &value, &second));
}

VQ_EXPORT int32_t vqpt_updates(int32_t* pt, char* tag, int32_t len, int32_t* kind) {
  const vqplat::apiturn turn;
  if (pt == nullptr || tag == nullptr || kind == nullptr) return vqcode::badpointer;
  if (len < 1) return vqnet::badcount;
  // The server is asked only when the batch is used up. If it delivers 3 notices, this call and
  // the next two are served from them and the fourth asks again.
  if (notices.count == 0) {
    int32_t count = 0;
    const int rc = netupdates(&count, notices.records);
    if (rc != vqnet::transferred || count == 0) {
      notices.count = notices.pos = 0;
      *pt = *kind = 0;
      tag[0] = '\0';
      return rc != vqnet::transferred ? rc : vqapicode::nonotices;
    }
    notices.count = count;
    notices.pos = 0;
  }
  // An entry is the point number at 0, the 12-byte tag at 4 and the kind at 16. The short result
  // for a small caller buffer is silent; textcut refers only to the mark in the server's tag.
  const unsigned char* e = notices.records + notices.pos * noticesize;
  *pt = netgetint32(e);
  copyfield(tag, len, reinterpret_cast<const char*>(e + 4), tagsize);
  *kind = netgetint32(e + 16);
  // A '?' marks a tag that does not fit 12 characters.
  const bool cut = !oldstatusformat() && std::memchr(e + 4, '?', tagsize) != nullptr;
  // Advanced only after the entry has been read. Resetting both after the last one makes the next
  // call fetch.
  if (++notices.pos >= notices.count) notices.count = notices.pos = 0;
  return cut ? vqapicode::textcut : 0;
}
