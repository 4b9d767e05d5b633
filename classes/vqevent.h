// Events (a value with its time) and point events (an event of a point).
//
// Their big-endian stream forms are persistent: a point event is bytes 2
// onward of every buffered record and the item of the extended protocol's
// event lists.
//   VQevent       time (8 bytes, the VQtimestamp form), then the value form
//   VQptevent     int32 point number, then the VQevent form
//   VQeventrecord int32 point id, int32 record number, one mode byte, then
//                 the VQevent form
#pragma once

#include <cstdint>
#include <iosfwd>

#include "classes/vqstatus.h"
#include "classes/vqstring.h"
#include "classes/vqtime.h"
#include "classes/vqtmplar.h"
#include "classes/vqvalue.h"

struct vqmemsource;

class VQevent {
 public:
  VQevent() = default;
  VQevent(const VQvalue& v, const VQtimestamp& t) : value(v), time(t) {}
  VQevent(const VQevent& o) = default;
  VQevent& operator=(const VQevent& o) {
    value = o.value;
    time = o.time;
    return *this;
  }

  // Values compare to 0 (strings without case, NaN equal, the time-zero
  // rule) and the times are equal doubles.
  bool operator==(const VQevent& o) const;
  bool operator!=(const VQevent& o) const { return !(*this == o); }

  // The first failing part's status is returned; the value is read only
  // when the time was read, so a failed time read keeps the old value.
  VQstatus passivate(std::ostream& os) const;
  VQstatus activate(std::istream& is);
  // The same form out of a block in memory, read as activate reads it.
  VQstatus activatefrom(vqmemsource& in);
  uint32_t streamsize() const { return value.streamsize() + 8; }
  void dump(std::ostream& os, int& depth) const;

  // The classic pair of the value and the VQ time of the time.
  VQstatus getapivalue(float& rval, int32_t& istat, int32_t& vqtime, bool recheck) const;
  VQstatus setvq2(float f, int32_t state, int32_t vqtime, bool recheck);

  VQvalue value;
  VQtimestamp time;
};

class VQptevent : public VQevent {
 public:
  // The point number of a default element is set by whoever fills it.
  VQptevent() = default;
  VQptevent(const VQvalue& v, const VQtimestamp& t, int32_t pt) : VQevent(v, t), point(pt) {}
  VQptevent(const VQptevent& o) = default;
  VQptevent& operator=(const VQptevent& o) = default;

  // The result is the event part's status: a failed write or read of the
  // point number fails the stream and so the event part.
  VQstatus passivate(std::ostream& os) const;
  VQstatus activate(std::istream& is);
  uint32_t streamsize() const { return VQevent::streamsize() + 4; }
  // The same form into and out of a block in memory: passivateinto gives
  // the bytes written, 0 when the form does not fit in `room` (nothing is
  // written then); activatefrom reads as activate does.
  size_t passivateinto(char* out, size_t room) const;
  VQstatus activatefrom(vqmemsource& in);

  int32_t point = 0;
};

// Event modes of the event record.
struct VQeventmoderow {
  int32_t code;
  const char* name;
};
// 0 noreplace ... 5 appendx, then 999 BADMODE, which no lookup returns.
extern const VQeventmoderow vqeventmodes[7];
VQstring vqeventmodename(int32_t code);
int32_t vqeventmodecode(const VQstring& name);

class VQeventrecord {
 public:
  VQeventrecord() = default;
  VQeventrecord(const VQeventrecord& o) = default;
  VQeventrecord& operator=(const VQeventrecord& o) = default;
  bool operator==(const VQeventrecord& o) const {
    return event == o.event && pointid == o.pointid && recno == o.recno && mode == o.mode;
  }
  bool operator!=(const VQeventrecord& o) const { return !(*this == o); }

  // The mode travels as one byte and is read back sign-extended.
  VQstatus passivate(std::ostream& os) const;
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;

  int32_t pointid = 0;
  int32_t recno = 0;
  VQevent event;
  int32_t mode = 0;
};

// Moved as raw bytes by VQarray: no pointer into themselves.
template <>
struct VQrelocatable<VQevent> : std::true_type {};
template <>
struct VQrelocatable<VQptevent> : std::true_type {};

// An event list: events in ascending time order with a current position.
// "No position" is UINT32_MAX. Moving follows the array cursor's rules: past
// the end, next gives no element once and then the first; at the first,
// previous gives no element once and then the last.
class VQeventlist : public VQarray<VQevent> {
 public:
  static constexpr uint32_t nopos = UINT32_MAX;
  using VQarray<VQevent>::VQarray;

  uint32_t position() const { return position_; }
  void setposition(uint32_t p) { position_ = p; }
  VQevent* current() { return at(position_); }
  VQevent* last() {
    position_ = _msize - 1;
    return at(position_);
  }
  VQevent* next() {
    position_ = position_ < _msize ? position_ + 1 : 0;
    return at(position_);
  }
  VQevent* previous() {
    position_ = position_ < _msize ? position_ - 1 : _msize - 1;
    return at(position_);
  }
  VQevent* elementat(uint32_t i) { return at(i); }

 private:
  uint32_t position_ = nopos;
};

// One list of an event cursor.
struct VQeventlistentry {
  int32_t tag = 0;   // not read by the cursor
  uint8_t step = 0;  // set: values between two events are not interpolated
  VQeventlist list;
};
template <>
struct VQrelocatable<VQeventlistentry> : std::true_type {};

// Walks several event lists together in time.
class VQeventcursor {
 public:
  VQstatus seek(const VQtimestamp& t);
  VQstatus seekbefore(const VQtimestamp& t);
  VQstatus next();
  VQstatus previous();
  VQstatus valuesat();

  VQtimestamp time;         // the cursor time; 0 when exhausted
  int32_t index = 0;        // the list that supplied the cursor time
  VQarray<VQvalue> values;  // one per list, the values at the cursor time
  VQarray<VQeventlistentry> lists;
};

// The value at time t between two events: outside them a status-only value
// of code 248; at the later one its value; between two interpolable values
// (good Int16, Int32, Float16, Float32 or Float64) without the step flag the
// straight line, stored under the larger type code with a good status;
// otherwise the earlier value.
void vqinterpolatevalue(const VQtimestamp& t, bool step, const VQevent& a, const VQevent& b, VQvalue& out);
bool vqisinterpolable(const VQvalue& v);
// The interpolated value stamped with t; the low byte of the status word is
// the step flag.
VQevent vqinterpolateevent(const VQtimestamp& t, uint32_t status, const VQevent& a, const VQevent& b);
