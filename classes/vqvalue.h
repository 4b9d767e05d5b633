// Typed values: the value status word and VQvalue.
//
// A VQvalue is a type code, a 32-bit status word and an 8-byte payload.
// Its big-endian stream form is persistent: it is the body of every buffered
// record (shared buffers, APIBUF.DAT, APITMP.DAT) and travels on the
// extended protocol, so the byte layout below must never change.
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>

#include "classes/vqcodes.h"
#include "classes/vqstatus.h"
#include "classes/vqstring.h"
#include "classes/vqtime.h"

// The 32-bit status word of a value. In memory:
//   bits 0-13 set, 14 A, 15 Q, 16-29 code, 30 S, 31 reserved.
// Bit 31 is never set, copied or streamed: assignment keeps the target's.
struct vqmemsource;

class VQvaluestatus {
 public:
  static constexpr uint32_t fieldmask = 0x3FFF;
  static constexpr uint32_t abit = 1u << 14;
  static constexpr uint32_t qbit = 1u << 15;
  static constexpr uint32_t sbit = 1u << 30;
  static constexpr uint32_t reservedbit = 1u << 31;

  constexpr VQvaluestatus() : word_(0) {}
  constexpr explicit VQvaluestatus(uint32_t code, uint32_t set = 0, bool a = false, bool q = false, bool s = false)
      : word_((set & fieldmask) | ((code & fieldmask) << 16) | (a ? abit : 0) | (q ? qbit : 0) | (s ? sbit : 0)) {}
  constexpr VQvaluestatus(const VQvaluestatus& o) : word_(o.word_ & ~reservedbit) {}
  VQvaluestatus& operator=(const VQvaluestatus& o) {
    word_ = (word_ & reservedbit) | (o.word_ & ~reservedbit);
    return *this;
  }

  constexpr uint32_t set() const { return word_ & fieldmask; }
  constexpr uint32_t code() const { return (word_ >> 16) & fieldmask; }
  constexpr bool a() const { return (word_ & abit) != 0; }
  constexpr bool q() const { return (word_ & qbit) != 0; }
  constexpr bool s() const { return (word_ & sbit) != 0; }
  // Good: code 0, or a state of a real digital set (set not 0).
  constexpr bool isgood() const { return code() == 0 || set() != 0; }
  // The in-memory word (bit 31 included).
  constexpr uint32_t word() const { return word_; }

  // Replaces code and set (14 bits each); flags and bit 31 stay.
  VQstatus setstatus(uint32_t code, uint32_t set);
  // Code and set 0, flags kept (what setzero does to a value's status).
  void clearstate() { word_ &= (abit | qbit | sbit | reservedbit); }
  // A failure status: the code in set 0 with every flag clear; bit 31 stays.
  void setfailure(uint32_t code) { word_ = (word_ & reservedbit) | ((code & fieldmask) << 16); }
  void setflags(bool a, bool q, bool s) {
    word_ = (word_ & ~(abit | qbit | sbit)) | (a ? abit : 0) | (q ? qbit : 0) | (s ? sbit : 0);
  }

  // Stream word: bit 31 always 1, 30 S, 16-29 set, 15 Q, 14 A, 0-13 code
  // (set and code swap places against the memory word).
  uint32_t streamword() const { return reservedbit | swapfields(word_); }
  // Reads the stream word or, when its bit 31 is clear, the older form of
  // five big-endian int32 (set, code, A, Q, S). The target is changed only
  // when the whole form was read.
  VQstatus passivate(std::ostream& os) const;
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;
  // Decoding: a stream word with bit 31 set, and the older form's 20 bytes.
  static VQvaluestatus fromstreamword(uint32_t w) {
    VQvaluestatus st;
    st.word_ = swapfields(w);
    return st;
  }
  static VQvaluestatus fromoldform(const char* b);

 private:
  // The two 14-bit fields trade places, the flags stay where they are and
  // bit 31 is dropped.
  static constexpr uint32_t swapfields(uint32_t w) {
    return (w & (abit | qbit | sbit)) | ((w & fieldmask) << 16) | ((w >> 16) & fieldmask);
  }

  uint32_t word_;
};

// The two status words that exist from load. Constant-initialised, so that
// static values of other units never see them unbuilt.
inline constexpr VQvaluestatus vqgoodstatus{};
inline constexpr VQvaluestatus vqbadinputstatus{307};

// Value type codes.
enum VQvaluetype : int32_t {
  VQ_NULL = 0,
  VQ_INT16 = 6,
  VQ_INT32 = 8,
  VQ_FLOAT16 = 11,
  VQ_FLOAT32 = 12,
  VQ_FLOAT64 = 13,
  VQ_VQ2 = 14,
  VQ_DIGITAL = 101,
  VQ_BLOB = 102,
  VQ_TIMESTAMP = 104,
  VQ_STRING = 105,
  VQ_BAD = 255,
};

// State codes the value classes write themselves (all in set 0).
enum : uint32_t {
  VQ_CODE_NEGATIVEINT16 = 251,
  VQ_CODE_RANGE = 252,
  VQ_CODE_BADINPUT = 307,
  VQ_CODE_NOTSERVED = 309,
};

// Lowest Int32 value: the 32,768 lowest int32 numbers are outside the range
// (the compact form uses them as markers).
inline constexpr int32_t vqint32min = -2147450880;
// Blob and String payloads are bounded like VQstring.
inline constexpr uint32_t vqvaluemaxbytes = 5000000;

struct VQvaluetyperow {
  int32_t code;
  const char* name;
};
// 35 rows; the last one (255 "Bad") marks the end.
extern const VQvaluetyperow vqvaluetypes[35];

inline bool vqisvaluetype(int32_t type) {
  switch (type) {
    case VQ_INT16:
    case VQ_INT32:
    case VQ_FLOAT16:
    case VQ_FLOAT32:
    case VQ_FLOAT64:
    case VQ_VQ2:
    case VQ_DIGITAL:
    case VQ_BLOB:
    case VQ_TIMESTAMP:
    case VQ_STRING: return true;
    default: return false;
  }
}
VQstring vqvaluetypename(int32_t code);
// The same name as a constant text.
const char* vqvaluetypetext(int32_t code);
int32_t vqvaluetypecode(const VQstring& name);

class VQvalue {
 public:
  VQvalue() : type_(VQ_NULL) { zeropayload(); }
  VQvalue(const VQvalue& o);
  VQvalue& operator=(const VQvalue& o);
  ~VQvalue() { clear(); }

  explicit VQvalue(const VQvaluestatus& status);  // Digital
  VQvalue(int16_t n, const VQvaluestatus& status);
  VQvalue(int32_t n, const VQvaluestatus& status);
  VQvalue(float f, const VQvaluestatus& status);
  VQvalue(double x, const VQvaluestatus& status);
  VQvalue(const VQtimestamp& t, const VQvaluestatus& status);
  VQvalue(const VQstring& text, const VQvaluestatus& status);
  VQvalue(const VQstring& text, int32_t type, const VQvaluestatus& status);
  VQvalue(const void* bytes, uint32_t length, const VQvaluestatus& status);  // Blob

  // Frees a Blob's or String's bytes and zeroes the payload.
  void clear();

  int32_t type() const { return type_; }
  const VQvaluestatus& status() const { return status_; }
  bool isgood() const { return vqisvaluetype(type_) && status_.isgood(); }
  // Blob and String: the bytes (null when the length is 0) and the length.
  const uint8_t* bytes() const { return hasbytes() ? p_.blk.bytes : nullptr; }
  uint32_t length() const { return hasbytes() ? p_.blk.length : 0; }

  // Setters: each first takes the given status.
  VQstatus setint32(int32_t n, const VQvaluestatus& status);
  VQstatus setfloat(float f, const VQvaluestatus& status);
  VQstatus setdouble(double x, const VQvaluestatus& status);
  VQstatus setstring(const VQstring& text, const VQvaluestatus& status);
  VQstatus setbytes(const void* bytes, uint32_t length, const VQvaluestatus& status);
  VQstatus setstatus(const VQvaluestatus& status);
  VQstatus setzero();
  VQstatus settime(const VQtimestamp& t, const VQvaluestatus& status);
  VQstatus setvq2(float f, int32_t state);
  VQstatus settypeint(int32_t type, int32_t n, const VQvaluestatus& status);
  VQstatus settypedouble(int32_t type, double x, const VQvaluestatus& status);
  VQstatus settypebytes(int32_t type, const void* bytes, uint32_t length, const VQvaluestatus& status);
  VQstatus settypestatus(int32_t type, const VQvaluestatus& status);
  VQstatus settypestring(int32_t type, const VQstring& text, const VQvaluestatus& status);
  // Chooses the type from the text; returns the type chosen.
  int32_t fromtext(const VQstring& text, const VQvaluestatus& status);
  VQstatus convert(int32_t type, const VQvalue& source);

  // Getters: each writes a copy of the value's status to *status.
  VQstatus getstatus(VQvaluestatus& status) const;
  VQstatus getint32(int32_t& n, VQvaluestatus& status) const;
  VQstatus getfloat(float& f, VQvaluestatus& status) const;
  VQstatus getdouble(double& x, VQvaluestatus& status) const;
  VQstatus getbytes(void* buffer, uint32_t& length, VQvaluestatus& status) const;
  VQstatus getstring(VQstring* text, VQvaluestatus& status) const;
  VQstatus gettime(VQtimestamp& t) const;
  VQstatus getvq2(float& f, int32_t& state) const;
  VQstatus getapivalue(int32_t& istat, float& rval) const;

  // Stream form.
  VQstatus passivate(std::ostream& os) const;
  VQstatus activate(std::istream& is);
  uint32_t streamsize() const;
  // The compact form: the type is not written; a good value without flags
  // takes its type's width, any other carries its status in a pattern the
  // type's good values never use. zero and span give a Float16's range (for
  // a Digital value read, zero is the number of its digital set). putcompact
  // changes a good Float16 outside its range to code 251 (below) or 252.
  // TimeStamp, VQ2 and other types have no compact form: -15019.
  VQstatus putcompact(std::ostream& os, double zero, double span);
  VQstatus getcompact(std::istream& is, double zero, double span, int32_t type);
  // What putcompact writes, a Float16 taken as within its range.
  uint32_t compactsize() const;
  // The stream form in two pieces, so that the event forms can put a whole
  // record into one write and take its head in one read:
  // writehead puts the type byte, the status word and the fixed payload
  // (for Blob and String the length) into out (at most headmax bytes) and
  // returns the count; the bytes of a Blob or String follow it.
  // (writehead and readheld: classes/vqvalueform.h, inline, so that an
  // event's form is packed and parsed in one pass.)
  static constexpr size_t headmax = 13;
  inline size_t writehead(char* out) const;
  // Reads in place a whole form that lies in p[0, have), of the types that
  // make up most records (Int16, Int32, Float16, Float32, Float64,
  // TimeStamp, Digital, Blob and String with the status word), and returns
  // its size. Any other form, or one not whole there, gives 0 and leaves
  // the value as it was, for activate to read.
  inline size_t readheld(const char* p, size_t have);
  // Reads what follows a type byte already taken from the stream.
  VQstatus activatetyped(std::istream& is, uint8_t typebyte);
  // activate and activatetyped from a block in memory.
  VQstatus activate(vqmemsource& in);
  VQstatus activatetyped(vqmemsource& in, uint8_t typebyte);

  // Arithmetic, comparison, text and dump.
  VQvalue operator+(const VQvalue& o) const;
  VQvalue operator-(const VQvalue& o) const;
  VQvalue operator*(const VQvalue& o) const;
  VQvalue operator/(const VQvalue& o) const;
  VQvalue& operator+=(const VQvalue& o);
  VQvalue& operator-=(const VQvalue& o);
  VQvalue& operator*=(const VQvalue& o);
  VQvalue& operator/=(const VQvalue& o);
  // Three-way comparison with the other value: -1, 0 or 1 (this value
  // before, equal to or after it), or one of the answers below.
  static constexpr int qonlythis = 2;    // only this value's Q flag is set
  static constexpr int qonlyother = -2;  // only the other value's Q flag is set
  static constexpr int unordered = -9;   // values that cannot be ordered
  int compare(const VQvalue& o) const;
  VQstring totext(int digits) const;
  void dump(std::ostream& os, int& depth) const;
  // The one-line dump of status and value: "S,O,A,S,Q [set,code,A,S,Q]: "
  // and the value; nothing for a Null or Bad value.
  void dumpvalue(std::ostream& os) const;
  // The same line appended to out.
  void dumpvalue(std::string& out) const;

 private:
  // Payload. On 64-bit Linux a length and a pointer need 16 bytes, so the
  // payload is a union; only the stream form is ever stored or sent.
  union Payload {
    int16_t i16;
    int32_t i32;
    float f32;
    double f64;
    struct {
      float f;
      int32_t state;
    } vq2;
    struct {
      uint32_t length;
      uint8_t* bytes;
    } blk;
  };

  template <class Source>
  VQstatus readvalue(Source& in);
  template <class Source>
  VQstatus readtyped(Source& in, uint8_t typebyte);
  inline void readpayload(const char* payload);
  bool hasbytes() const { return type_ == VQ_BLOB || type_ == VQ_STRING; }
  uint64_t rawnumber() const;
  void zeropayload() { std::memset(&p_, 0, sizeof p_); }
  void freebytes() {
    if (hasbytes()) delete[] p_.blk.bytes;
    zeropayload();
  }
  // Frees by the old type, zeroes the payload, then takes the new type.
  void retype(int32_t type);
  // Copies length bytes into a new block; false when the block cannot be
  // had (length above the maximum or no memory).
  static bool copyblock(const void* bytes, uint32_t length, uint8_t*& block);
  VQstatus storebytes(const void* bytes, uint32_t length);
  void makebad();

  // The common steps of the eight arithmetic operators; false when the
  // operation cannot be done.
  static bool arithmetic(const VQvalue& a, const VQvalue& b, char op, VQvalue& result);

  int32_t type_;
  VQvaluestatus status_;
  Payload p_;
};

// Inline, as the ones below: every buffered put sets a value, asks for its
// form's length and lets it go.
inline void VQvalue::retype(int32_t type) {
  freebytes();
  type_ = type;
}

inline void VQvalue::clear() { freebytes(); }

inline VQstatus VQvalue::setvq2(float f, int32_t state) {
  retype(VQ_VQ2);
  p_.vq2.state = state;
  p_.vq2.f = state != 0 ? 0.0f : f;
  return 0;
}

// Inline, as the one below: a read of many items asks every item for its
// status and its number.
inline VQstatus VQvalue::getstatus(VQvaluestatus& status) const {
  status = status_;
  if (vqisvaluetype(type_)) return 0;
  status.setfailure(VQ_CODE_NOTSERVED);
  return vqcode::typenotallowed;
}

inline VQstatus VQvalue::getdouble(double& x, VQvaluestatus& status) const {
  status = status_;
  x = 0.0;
  switch (type_) {
    case VQ_INT16: x = p_.i16; return 0;
    case VQ_INT32: x = p_.i32; return 0;
    case VQ_FLOAT16:
    case VQ_FLOAT32: x = p_.f32; return 0;
    case VQ_FLOAT64:
    case VQ_TIMESTAMP: x = p_.f64; return 0;
    default: status.setfailure(VQ_CODE_NOTSERVED); return vqcode::notnumeric;
  }
}

inline uint32_t VQvalue::streamsize() const {
  switch (type_) {
    case VQ_INT16: return 11;
    case VQ_INT32:
    case VQ_FLOAT16:
    case VQ_FLOAT32: return 9;
    case VQ_FLOAT64:
    case VQ_VQ2:
    case VQ_TIMESTAMP: return 13;
    case VQ_DIGITAL: return 5;
    case VQ_BLOB:
    case VQ_STRING: return 9 + p_.blk.length;
    default: return 1;
  }
}

// VQarray moves its elements as raw bytes: a value's bytes live on the heap,
// never inside the value.
template <>
struct VQrelocatable<VQvalue> : std::true_type {};
