// Events, point events, event records, modes, interpolation and the cursor.
#include "classes/vqevent.h"

#include <gtest/gtest.h>

#include "classes/vqbytes.h"
#include "tests/classes/windowbuf.h"
#include "tests/support/vqtest.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

using vqtest::unhex;

std::string tohex(const std::string& s) { return vqtest::hex(s, ' '); }

double secs(const VQtimestamp& t) {
  double s;
  EXPECT_EQ(0, int(t.getutc(s)));
  return s;
}

double num(const VQvalue& v) {
  double x = -1;
  VQvaluestatus s;
  EXPECT_EQ(0, int(v.getdouble(x, s)));
  return x;
}

VQevent ev(double t, const VQvalue& v) { return VQevent(v, VQtimestamp(t)); }
VQvalue f32(float f) { return VQvalue(f, vqgoodstatus); }
VQvalue i32(int32_t n) { return VQvalue(n, vqgoodstatus); }

}  // namespace

// --- Stream forms: byte-exact golden cases ------------------------------------

TEST(VQeventStream, GoldenForms) {
  // Each row pins the big-endian layout: four bytes of point, eight of time, then a type byte with
  // the value's status and data. The time is whole seconds and a fraction in units of 2^-32 s, so
  // 1.5 gives 00000001 80000000. A null value is the single byte 00, which makes the first form 4
  // + 8 + 1 = 13 bytes. The string has a four-byte length, 2, before its text.
  struct Golden {
    const char* name;
    VQptevent e;
    const char* hex;
  };
  const Golden cases[] = {
      {"null at 1.5", VQptevent(VQvalue(), VQtimestamp(1.5), 7), "00 00 00 07 00 00 00 01 80 00 00 00 00"},
      {"float32", VQptevent(f32(2.0f), VQtimestamp(100.0), 0x01020304),
       "01 02 03 04 00 00 00 64 00 00 00 00 0c 80 00 00 00 40 00 00 00"},
      {"negative point, string",
       VQptevent(VQvalue(VQstring("ab"), VQvaluestatus(0, 0, false, true)), VQtimestamp(0.0), -2),
       "ff ff ff fe 00 00 00 00 00 00 00 00 69 80 00 80 00 00 00 00 02 61 62"},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    std::ostringstream os(std::ios::binary);
    EXPECT_EQ(0, int(g.e.passivate(os)));
    EXPECT_EQ(g.hex, tohex(os.str()));
    EXPECT_EQ(os.str().size(), g.e.streamsize());
    EXPECT_EQ(os.str().size() - 4, g.e.VQevent::streamsize());
    std::istringstream is(os.str(), std::ios::binary);
    VQptevent back;
    EXPECT_EQ(0, int(back.activate(is)));
    EXPECT_EQ(g.e.point, back.point);
    EXPECT_TRUE(back == g.e);
  }
  // The event alone: the time, then the value.
  std::ostringstream os(std::ios::binary);
  ASSERT_EQ(0, int(ev(1.5, i32(-1)).passivate(os)));
  EXPECT_EQ("00 00 00 01 80 00 00 00 08 80 00 00 00 ff ff ff ff", tohex(os.str()));
}

TEST(VQeventStream, FailuresReportTheFirstFailingPart) {
  // Parts are stored as they are read, in the order point, time, value, so a failed read can leave
  // the event partly changed. Here the point is whole but only three of the time's eight bytes
  // follow: point goes from 3 to 8 while time and value stay.
  VQptevent keep(i32(5), VQtimestamp(9.0), 3);
  std::istringstream cuttime(unhex("00000008 000000"), std::ios::binary);
  EXPECT_EQ(-15000, int(keep.activate(cuttime)));
  EXPECT_EQ(8, keep.point);
  EXPECT_EQ(5, num(keep.value));  // a failed time read keeps the value
  EXPECT_EQ(9.0, secs(keep.time));

  // Type byte 07 is refused only after the time has been read, so the event already holds time 2.
  std::istringstream badtype(unhex("00000001 00000002 00000000 07"), std::ios::binary);
  VQptevent e;
  EXPECT_EQ(-15017, int(e.activate(badtype)));
  EXPECT_EQ(2.0, secs(e.time));

  std::istringstream cutpoint(unhex("0000"), std::ios::binary);
  EXPECT_EQ(-15000, int(e.activate(cutpoint)));
  EXPECT_EQ(1, e.point);

  std::ostringstream failed(std::ios::binary);
  failed.setstate(std::ios::failbit);
  EXPECT_EQ(-15001, int(keep.passivate(failed)));
}

TEST(VQeventrecord, StreamFormAndModeByte) {
  VQeventrecord r;
  r.pointid = 1;
  r.recno = 2;
  // 999 is 0x3e7 and the form has one byte for the mode, so e7 goes out. Read back as a signed
  // byte that is 231 - 256 = -25: modes outside -128 to 127 do not survive a round trip.
  r.mode = 999;
  r.event = ev(1.0, i32(3));
  std::ostringstream os(std::ios::binary);
  EXPECT_EQ(0, int(r.passivate(os)));
  EXPECT_EQ("00 00 00 01 00 00 00 02 e7 00 00 00 01 00 00 00 00 08 80 00 00 00 00 00 00 03", tohex(os.str()));
  std::istringstream is(os.str(), std::ios::binary);
  VQeventrecord b;
  EXPECT_EQ(0, int(b.activate(is)));
  EXPECT_EQ(-25, b.mode);  // the byte is read back sign-extended
  EXPECT_EQ(1, b.pointid);
  EXPECT_EQ(2, b.recno);
  EXPECT_TRUE(b.event == r.event);
  EXPECT_TRUE(b != r);
  b.mode = 999;
  EXPECT_TRUE(b == r);
}

// --- Equality and modes -----------------------------------------------------

TEST(VQevent, EqualityNeedsEqualTimesAndComparingValues) {
  // Times 1/65536 s apart already make two events unequal. Values compare more loosely: strings
  // without regard to case, and an Int32 5 equals a double 5.0.
  EXPECT_FALSE(ev(1.0, i32(4)) == ev(1.0 + 1.0 / 65536, i32(4)));
  EXPECT_TRUE(ev(1.0, VQvalue(VQstring("abc"), vqgoodstatus)) == ev(1.0, VQvalue(VQstring("ABC"), vqgoodstatus)));
  EXPECT_TRUE(ev(2.0, i32(5)) == ev(2.0, VQvalue(5.0, vqgoodstatus)));
  EXPECT_TRUE(ev(2.0, i32(5)) != ev(2.0, i32(6)));
}

TEST(VQeventmodes, NamesAndCodes) {
  EXPECT_STREQ("noreplace", vqeventmodename(0).c_str());
  EXPECT_STREQ("remove", vqeventmodename(4).c_str());
  EXPECT_STREQ("appendx", vqeventmodename(5).c_str());
  EXPECT_STREQ("appendx", vqeventmodename(42).c_str());
  EXPECT_STREQ("appendx", vqeventmodename(-1).c_str());
  // Lookup ignores case and gives 5 for a name it does not know, so a misspelt mode is taken as
  // appendx and not reported.
  EXPECT_EQ(4, vqeventmodecode(VQstring("REMOVE")));
  EXPECT_EQ(2, vqeventmodecode(VQstring("Replace")));
  EXPECT_EQ(5, vqeventmodecode(VQstring("appendx")));
  EXPECT_EQ(5, vqeventmodecode(VQstring("BADMODE")));
  EXPECT_EQ(5, vqeventmodecode(VQstring("whatever")));
}

TEST(VQevent, ClassicAccessors) {
  VQevent e;
  EXPECT_EQ(0, int(e.setvq2(2.5f, 0, 1000, true)));
  EXPECT_EQ(VQ_VQ2, e.value.type());
  float f;
  int32_t state;
  ASSERT_EQ(0, int(e.value.getvq2(f, state)));
  EXPECT_EQ(2.5f, f);
  float rval = 9;
  int32_t istat = 9, vqtime = 0;
  // A VQ2 has no classic pair.
  EXPECT_EQ(-15017, int(e.getapivalue(rval, istat, vqtime, true)));
  // The time is handed out even when the value cannot be converted: vqtime was 0 before the call.
  EXPECT_EQ(1000, vqtime);
  VQevent g(i32(-7), VQtimestamp());
  ASSERT_EQ(0, int(g.time.setvqtime(500, 0.0, true)));
  EXPECT_EQ(0, int(g.getapivalue(rval, istat, vqtime, true)));
  EXPECT_EQ(-251, istat);
  EXPECT_EQ(-7.0f, rval);
  EXPECT_EQ(500, vqtime);
}

TEST(VQevent, DumpNestsTimeAndValue) {
  std::ostringstream os;
  int depth = 0;
  ev(1.0, i32(5)).dump(os, depth);
  EXPECT_EQ(0, depth);
  const std::string d = os.str();
  size_t head = d.find("vqevent");
  size_t value = d.find("Type: Int32");
  EXPECT_NE(std::string::npos, head);
  EXPECT_NE(std::string::npos, value);
  EXPECT_LT(head, value);
}

// --- Interpolation ------------------------------------------------------------

TEST(VQinterpolate, BetweenTwoEvents) {
  const VQevent e = ev(10, f32(10.0f));
  const VQevent l = ev(20, i32(20));
  // Expected results for Float32 10 at time 10 and Int32 20 at time 20. Between them the line
  // gives 10 + (20 - 10) * 5 / 10 = 15 in the earlier event's type, and step gives the earlier
  // value, 10. At 20 the later event's value comes back in its own type. Times 5 and 25 lie
  // outside the pair and give a Digital with code 248, so no number is compared there.
  struct Case {
    double t;
    bool step;
    int32_t type;
    double value;
    uint32_t code;
  };
  const Case cases[] = {
      {15, false, VQ_FLOAT32, 15.0, 0}, {15, true, VQ_FLOAT32, 10.0, 0}, {20, false, VQ_INT32, 20.0, 0},
      {10, false, VQ_FLOAT32, 10.0, 0}, {25, false, VQ_DIGITAL, 0, 248}, {5, false, VQ_DIGITAL, 0, 248},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    // Both argument orders must agree: the function puts the events in time order itself.
    for (bool swapped : {false, true}) {
      VQvalue out;
      vqinterpolatevalue(VQtimestamp(c.t), c.step, swapped ? l : e, swapped ? e : l, out);
      EXPECT_EQ(c.type, out.type());
      EXPECT_EQ(c.code, out.status().code());
      if (c.code == 0) {
        EXPECT_EQ(c.value, num(out));
      }
    }
  }
  // Integer results are truncated; a bad value is stepped.
  VQvalue out;
  // Halfway from 1 to 2 is 1.5, which an Int32 cuts to 1.
  vqinterpolatevalue(VQtimestamp(15.0), false, ev(10, i32(1)), ev(20, i32(2)), out);
  EXPECT_EQ(VQ_INT32, out.type());
  EXPECT_EQ(1.0, num(out));
  VQvalue bad(int32_t(7), VQvaluestatus(307));
  vqinterpolatevalue(VQtimestamp(15.0), false, ev(10, bad), ev(20, i32(2)), out);
  EXPECT_EQ(307u, out.status().code());
  // Both events at t: the earlier's value.
  vqinterpolatevalue(VQtimestamp(10.0), false, ev(10, i32(1)), ev(10, i32(2)), out);
  EXPECT_EQ(1.0, num(out));

  // The event form stamps the result with the time asked for, 15, not with that of the event it
  // stepped from. The low byte of 0x101 is 1, which gives 10 where interpolating would give 15.
  VQevent r = vqinterpolateevent(VQtimestamp(15.0), 0x101, e, l);  // step in the low byte
  EXPECT_EQ(15.0, secs(r.time));
  EXPECT_EQ(10.0, num(r.value));
}

// --- Cursor ---------------------------------------------------------------------

namespace {

// With no events an entry is still appended, so list numbers follow the order of the calls. A
// failed ASSERT ends only this helper, and the test goes on.
void addlist(VQeventcursor& c, std::initializer_list<VQevent> events, uint8_t step = 0) {
  VQeventlistentry entry;
  entry.step = step;
  for (const VQevent& e : events) ASSERT_EQ(0, int(entry.list.append(e)));
  ASSERT_EQ(0, int(c.lists.append(entry)));
}

}  // namespace

TEST(VQeventlist, PositionsFollowTheCursorRules) {
  VQeventlist l;
  ASSERT_EQ(0, int(l.append(ev(1, i32(1)))));
  ASSERT_EQ(0, int(l.append(ev(2, i32(2)))));
  // Appending does not move the cursor. From no position next() gives the first event and
  // previous() the last. Stepping past either end returns null, and the following call starts over
  // by that rule: after 1, 2 and null comes 1 again.
  EXPECT_EQ(VQeventlist::nopos, l.position());
  EXPECT_EQ(nullptr, l.current());
  EXPECT_EQ(1.0, secs(l.next()->time));
  EXPECT_EQ(2.0, secs(l.next()->time));
  EXPECT_EQ(nullptr, l.next());
  EXPECT_EQ(1.0, secs(l.next()->time));
  EXPECT_EQ(nullptr, l.previous());
  EXPECT_EQ(2.0, secs(l.previous()->time));
  EXPECT_EQ(2.0, secs(l.last()->time));
  EXPECT_EQ(nullptr, l.elementat(2));
}

TEST(VQeventcursor, SeekNextPreviousAndValues) {
  VQeventcursor c;
  addlist(c, {ev(10, i32(1)), ev(30, i32(3))});
  addlist(c, {ev(20, f32(2.0f))});
  addlist(c, {});

  // seek puts a list on its last event at or before the time: list 0 on 10, while list 1, whose
  // event is at 20, gets no position.
  ASSERT_EQ(0, int(c.seek(VQtimestamp(10.0))));
  EXPECT_EQ(0u, c.lists[0].list.position());
  EXPECT_EQ(VQeventlist::nopos, c.lists[1].list.position());
  ASSERT_EQ(0, int(c.valuesat()));
  ASSERT_EQ(3u, c.values.size());
  EXPECT_EQ(1.0, num(c.values[0]));              // between 10 and 30, at 10
  EXPECT_EQ(307u, c.values[1].status().code());  // only N, at another time
  EXPECT_EQ(307u, c.values[2].status().code());

  // next moves the cursor to the earliest event after its time in any of the lists and puts that
  // list's number in index: 20 from list 1, then 30 from list 0.
  ASSERT_EQ(0, int(c.next()));
  EXPECT_EQ(20.0, secs(c.time));
  EXPECT_EQ(1, c.index);
  ASSERT_EQ(0, int(c.next()));
  EXPECT_EQ(30.0, secs(c.time));
  EXPECT_EQ(0, c.index);
  ASSERT_EQ(0, int(c.next()));
  // Running out is not an error: the call still returned 0 and only the time of 0 tells it, so a
  // loop over events has to test the time.
  EXPECT_EQ(0.0, secs(c.time));  // no list has a later event

  ASSERT_EQ(0, int(c.seek(VQtimestamp(30.0))));
  ASSERT_EQ(0, int(c.previous()));
  EXPECT_EQ(20.0, secs(c.time));
  EXPECT_EQ(1, c.index);
  ASSERT_EQ(0, int(c.previous()));
  EXPECT_EQ(10.0, secs(c.time));
  ASSERT_EQ(0, int(c.previous()));
  EXPECT_EQ(0.0, secs(c.time));

  // seekbefore wants an event strictly before the time, so the one at 10 does not count and list 0
  // falls back to its first event. For 31 the last one before is 30, at position 1.
  ASSERT_EQ(0, int(c.seekbefore(VQtimestamp(10.0))));
  EXPECT_EQ(0u, c.lists[0].list.position());  // none before: the first
  ASSERT_EQ(0, int(c.seekbefore(VQtimestamp(31.0))));
  EXPECT_EQ(1u, c.lists[0].list.position());
}

TEST(VQeventcursor, ExhaustedListDoesNotStopTheOthersAndTiesGoToTheLowerIndex) {
  VQeventcursor c;
  // List 0 has nothing after 5 and must not end the search. Lists 1 and 2 both have an event at
  // 40, and index comes out as 1.
  addlist(c, {ev(5, i32(1))});
  addlist(c, {ev(10, i32(2)), ev(40, i32(4))});
  addlist(c, {ev(40, i32(9))});
  ASSERT_EQ(0, int(c.seek(VQtimestamp(10.0))));
  ASSERT_EQ(0, int(c.next()));
  EXPECT_EQ(40.0, secs(c.time));
  EXPECT_EQ(1, c.index);
}

TEST(VQeventcursor, SingleEventListGivesItsValueOnlyAtItsTime) {
  VQeventcursor c;
  addlist(c, {ev(10, i32(7))});
  ASSERT_EQ(0, int(c.seek(VQtimestamp(10.0))));
  ASSERT_EQ(0, int(c.valuesat()));
  EXPECT_EQ(7.0, num(c.values[0]));
  // The list now stands on its event at 10, but with no second event to draw a line to, the value
  // holds at 10 only and 11 gives 307.
  ASSERT_EQ(0, int(c.seek(VQtimestamp(11.0))));
  ASSERT_EQ(0, int(c.valuesat()));
  EXPECT_EQ(307u, c.values[0].status().code());
  ASSERT_EQ(0, int(c.seek(VQtimestamp(9.0))));  // no position: the first event is N
  ASSERT_EQ(0, int(c.valuesat()));
  EXPECT_EQ(307u, c.values[0].status().code());
  // No event lies before 10, so the list goes to its first event. That one is at the cursor's own
  // time and gives its value.
  ASSERT_EQ(0, int(c.seekbefore(VQtimestamp(10.0))));
  ASSERT_EQ(0, int(c.valuesat()));
  EXPECT_EQ(7.0, num(c.values[0]));
}

TEST(VQeventcursor, StepFlagOfTheListIsUsed) {
  VQeventcursor c;
  addlist(c, {ev(10, f32(10.0f)), ev(20, f32(20.0f))}, 1);
  addlist(c, {ev(10, f32(10.0f)), ev(20, f32(20.0f))}, 0);
  // Halfway between the events the two lists, equal but for the flag, give 10 stepped and 10 + 10
  // * 0.5 = 15 interpolated.
  ASSERT_EQ(0, int(c.seek(VQtimestamp(15.0))));
  ASSERT_EQ(0, int(c.valuesat()));
  EXPECT_EQ(10.0, num(c.values[0]));
  EXPECT_EQ(15.0, num(c.values[1]));
}

// The event forms pack the time themselves; they must give exactly the
// bytes and the times of VQtimestamp's own stream form.
TEST(VQeventStream, TimePartMatchesTheTimestampForm) {
  // Seconds word, then fraction word. The fractions lie around multiples of 0x10000, which is
  // 1/65536 s, where two conversions could round differently; the seconds include values near both
  // ends of the signed 32-bit range.
  const char* patterns[] = {
      "00000000 00000000", "00000001 80000000", "00000001 00000001", "00000001 0000ffff", "00000001 00010000",
      "00000001 ffff0000", "00000001 ffff0001", "00000001 ffffffff", "7fffffff ffffffff", "7fffffff 00000000",
      "ffffffff 80000000", "80000000 00000001", "65a1b2c3 12345678",
  };
  for (const char* p : patterns) {
    SCOPED_TRACE(p);
    std::string form = unhex(p);
    std::istringstream ts(form, std::ios::binary);
    VQtimestamp direct;
    ASSERT_EQ(0, int(direct.activate(ts)));
    std::istringstream es(form + std::string(1, '\0'), std::ios::binary);
    VQevent e;
    ASSERT_EQ(0, int(e.activate(es)));
    double a = secs(direct), b = secs(e.time);
    // Compares the bits of the doubles, which also tells 0.0 from -0.0; == would not.
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    std::ostringstream to(std::ios::binary), eo(std::ios::binary);
    ASSERT_EQ(0, int(direct.passivate(to)));
    ASSERT_EQ(0, int(e.passivate(eo)));
    EXPECT_EQ(tohex(to.str()), tohex(eo.str().substr(0, 8)));
  }
  // No bytes are spelled out because the demand is only that both writers agree, also on fractions
  // that are no multiple of 1/65536 s and on seconds beyond the signed 32-bit range.
  for (double t : {0.0, 1.5, 1.0 / 65536, 2147483647.5, 1.7e9 + 0.001, -3.25, 3e9, -3e9}) {
    SCOPED_TRACE(t);
    VQtimestamp ts;
    ASSERT_EQ(0, int(ts.setutc(t)));
    std::ostringstream to(std::ios::binary), eo(std::ios::binary);
    ASSERT_EQ(0, int(ts.passivate(to)));
    ASSERT_EQ(0, int(VQevent(VQvalue(), ts).passivate(eo)));
    EXPECT_EQ(tohex(to.str()), tohex(eo.str().substr(0, 8)));
  }
}

namespace {

// The stream form of a value, which shows every part of it (values of some
// types do not compare).
std::string formof(const VQvalue& v) {
  std::ostringstream os(std::ios::binary);
  EXPECT_EQ(0, int(v.passivate(os)));
  return tohex(os.str());
}

// The parts a read sets are those another read of the same bytes set.
void expectsameparts(const VQptevent& want, const VQptevent& got) {
  EXPECT_EQ(want.point, got.point);
  EXPECT_EQ(secs(want.time), secs(got.time));
  EXPECT_EQ(want.value.type(), got.value.type());
  EXPECT_EQ(want.value.status().word(), got.value.status().word());
  EXPECT_EQ(formof(want.value), formof(got.value));
}

VQvalue typed(int32_t type, double x) {
  VQvalue v;
  EXPECT_EQ(0, int(v.settypedouble(type, x, vqgoodstatus)));
  return v;
}

VQvalue vq2(float f, int32_t state) {
  VQvalue v;
  EXPECT_EQ(0, int(v.setvq2(f, state)));
  return v;
}

// Every type of value, every status and times at the ends of a second and
// of the range.
std::vector<VQptevent> streamedevents() {
  // The order matters to the test that reads them all into one event: 64 characters, 300 bytes,
  // two strings of 2 and an empty one make its value grow, shrink and keep its length.
  const VQtimestamp t(1.7e9 + 0.5);
  return {
      VQptevent(VQvalue(), t, 1),
      VQptevent(f32(12.5f), t, 4711),
      VQptevent(VQvalue(int16_t(-3), vqgoodstatus), VQtimestamp(2.0), 2),
      VQptevent(VQvalue(2.25, VQvaluestatus(0, 0, true, false, true)), t, -7),
      VQptevent(VQvalue(VQvaluestatus(3, 5)), t, 8),
      VQptevent(VQvalue(VQstring(std::string(64, 'q').c_str()), vqgoodstatus), t, 9),
      VQptevent(VQvalue(static_cast<const void*>(std::string(300, 'b').data()), uint32_t{300}, vqgoodstatus), t, 10),
      VQptevent(VQvalue(VQstring("ab"), vqgoodstatus), VQtimestamp(0.0), 11),
      VQptevent(VQvalue(VQstring("cd"), VQvaluestatus(4, 2, false, true)), VQtimestamp(1.0 - 1.0 / 65536), 12),
      VQptevent(VQvalue(VQstring(""), vqgoodstatus), VQtimestamp(2147483647.0), 13),
      VQptevent(VQvalue(int32_t(-123456), VQvaluestatus(0, 0, true)), VQtimestamp(1.7e9 + 0.25), 14),
      VQptevent(typed(VQ_FLOAT16, 1.5), t, 15),
      VQptevent(VQvalue(VQtimestamp(1.6e9 + 0.75), vqgoodstatus), t, 16),
      VQptevent(vq2(2.5f, 3), t, 17),
  };
}

}  // namespace

// The forms are written into and read out of a stream buffer's areas in
// place when they fit there, and through the buffer otherwise: wherever an
// area ends, the bytes, the events read and the stream's state are those of
// a string stream.
TEST(VQeventStream, FormsAcrossTheEndsOfAStreamBuffersAreas) {
  const std::vector<VQptevent> events = streamedevents();
  std::ostringstream whole(std::ios::binary);
  for (const VQptevent& e : events) ASSERT_EQ(0, int(e.passivate(whole)));
  const std::string form = whole.str();

  // The window is how many bytes the buffer shows at a time. 13 is the whole form of an event with
  // a null value, and 12 ends just before its type byte.
  for (size_t window : {0, 1, 3, 7, 12, 13, 16, 25, 64, 301, 4096}) {
    SCOPED_TRACE("window " + std::to_string(window));
    windowbuf out(window);
    std::ostream os(&out);
    for (const VQptevent& e : events) EXPECT_EQ(0, int(e.passivate(os)));
    EXPECT_EQ(tohex(form), tohex(out.written()));

    // Each form read into a new event and, from a second stream, all of
    // them into one event, whose bytes each read replaces or reuses.
    windowbuf in(window, form), again(window, form);
    std::istream is(&in), reread(&again);
    VQptevent reused;
    for (const VQptevent& e : events) {
      SCOPED_TRACE("point " + std::to_string(e.point));
      VQptevent back;
      EXPECT_EQ(0, int(back.activate(is)));
      EXPECT_EQ(e.point, back.point);
      // VQ2 values do not compare; their forms are compared below.
      if (e.value.type() != VQ_VQ2) {
        EXPECT_TRUE(back == e);
      }
      expectsameparts(e, back);
      EXPECT_EQ(0, int(reused.activate(reread)));
      expectsameparts(e, reused);
    }
    // Reading exactly to the last byte must not set eofbit, so no form may look past its own end.
    // Only the read that follows finds the end.
    EXPECT_TRUE(is.good());
    VQptevent past;
    EXPECT_EQ(-15000, int(past.activate(is)));
    EXPECT_TRUE(is.eof() && is.fail());
  }
}

// Forms that are no plain record of a value type: a type code that is no
// value type, a String longer than any value may be, and a status in the
// older five-word form. Read from a string stream, from a stream buffer's
// areas and from a block in memory, each gives the same result, the same
// parts and the same stream state.
TEST(VQeventStream, UncommonFormsReadAlikeFromEverySource) {
  struct Form {
    const char* name;
    const char* hex;
    int result;
  };
  // The length 0x4c4b41 is 5,000,001 with two bytes behind it; the result is -15026 and not the
  // -15000 of a cut form, so the length is judged before the text is found missing. The older form
  // ends in 41480000, the float 12.5, and its cut twin stops after four of the five status words.
  const Form forms[] = {
      {"no value type", "00000005 65535500 80000000 07 0102", -15017},
      {"string too long", "00000005 65535500 80000000 69 80000000 004c4b41 6162", -15026},
      {"older status form", "00000005 65535500 80000000 0c 00000002 00000003 00000001 00000000 00000001 41480000", 0},
      {"older status form, cut", "00000005 65535500 80000000 0c 00000002 00000003 00000001 00000000", -15000},
  };
  const VQptevent before(VQvalue(VQstring("xy"), vqgoodstatus), VQtimestamp(9.0), 3);
  for (const Form& f : forms) {
    const std::string form = unhex(f.hex);
    std::istringstream ss(form, std::ios::binary);
    // The string stream's outcome is the yardstick. Reads start from copies of before, so a part
    // that one source sets and another leaves alone shows up as a difference.
    VQptevent want = before;
    EXPECT_EQ(f.result, int(want.activate(ss))) << f.name;
    for (size_t window : {0, 1, 13, 4096}) {
      SCOPED_TRACE(std::string(f.name) + " window " + std::to_string(window));
      windowbuf in(window, form);
      std::istream is(&in);
      VQptevent got = before;
      EXPECT_EQ(f.result, int(got.activate(is)));
      expectsameparts(want, got);
      EXPECT_EQ(ss.rdstate(), is.rdstate());
    }
    vqmemsource mem(form.data(), form.size());
    VQptevent got = before;
    EXPECT_EQ(f.result, int(got.activatefrom(mem))) << f.name;
    expectsameparts(want, got);
  }
}

// A form cut short reads the same from either kind of buffer: the same
// result, the same parts set and the same stream state, wherever the cut
// falls and wherever the areas end.
TEST(VQeventStream, CutFormsReadAlikeAcrossAreaEnds) {
  const VQptevent before(i32(5), VQtimestamp(9.0), 3);
  for (const VQptevent& e : streamedevents()) {
    std::ostringstream os(std::ios::binary);
    ASSERT_EQ(0, int(e.passivate(os)));
    const std::string form = os.str();
    // Every proper prefix is tried, from no bytes to all but the last. The expected result comes
    // from the string stream's read of the same prefix, so the test shows agreement and not which
    // code is right.
    for (size_t cut = 0; cut < form.size(); ++cut) {
      const std::string part = form.substr(0, cut);
      std::istringstream ss(part, std::ios::binary);
      VQptevent want = before;
      const int wantresult = int(want.activate(ss));
      {
        SCOPED_TRACE("point " + std::to_string(e.point) + " cut " + std::to_string(cut) + " in memory");
        vqmemsource mem(part.data(), part.size());
        VQptevent got = before;
        EXPECT_EQ(wantresult, int(got.activatefrom(mem)));
        expectsameparts(want, got);
      }
      for (size_t window : {0, 1, 5, 13, 21, 4096}) {
        SCOPED_TRACE("point " + std::to_string(e.point) + " cut " + std::to_string(cut) + " window " +
                     std::to_string(window));
        windowbuf in(window, part);
        std::istream is(&in);
        VQptevent got = before;
        EXPECT_EQ(wantresult, int(got.activate(is)));
        expectsameparts(want, got);
        EXPECT_EQ(ss.rdstate(), is.rdstate());
      }
    }
  }
}
