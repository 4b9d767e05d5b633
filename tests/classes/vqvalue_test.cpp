// Typed values: status word, construction, setters, getters, stream form.
#include "classes/vqvalue.h"

#include <gtest/gtest.h>

#include "tests/support/vqtest.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vqtest::unhex;

// Puts one blank between bytes, so the expected strings in the stream tests must be lower-case
// byte pairs separated by single blanks.
std::string tohex(const std::string& s) { return vqtest::hex(s, ' '); }

// Uses EXPECT rather than ASSERT because a fatal assertion can only stand in a function returning
// void. After a failed write the caller still gets whatever bytes reached the stream.
std::string streamof(const VQvalue& v) {
  std::ostringstream os(std::ios::binary);
  EXPECT_EQ(0, int(v.passivate(os)));
  return os.str();
}

// The code comes before the set here, while the stream word carries the set in its upper half.
// Swapping the two arguments would still compile.
VQvaluestatus st(uint32_t code, uint32_t set = 0, bool a = false, bool q = false, bool s = false) {
  return VQvaluestatus(code, set, a, q, s);
}

// The check inside the helper makes a test fail here, at the cause, if the constructor stops
// turning a refused NULL type into Bad.
VQvalue bad() {
  VQvalue v(VQstring("x"), VQ_NULL, vqgoodstatus);  // setstring on NULL makes it Bad
  EXPECT_EQ(VQ_BAD, v.type());
  return v;
}

}  // namespace

// --- Status word ------------------------------------------------------------

TEST(VQvaluestatus, GoodWhenCodeZeroOrSetNotZero) {
  EXPECT_TRUE(st(0, 5).isgood());
  EXPECT_FALSE(st(307, 0).isgood());
  EXPECT_TRUE(st(3, 2).isgood());
  EXPECT_TRUE(vqgoodstatus.isgood());
  EXPECT_FALSE(vqbadinputstatus.isgood());
  EXPECT_EQ(307u, vqbadinputstatus.code());
}

// In memory the code sits above bit 16 and the set in the low 14 bits: code 2 gives 0x00020000 and
// set 1 gives 1. The remaining bits, 0x40000000, 0x8000 and 0x4000, are the three flags.
TEST(VQvaluestatus, MemoryLayoutAndSetstatusKeepsFlags) {
  VQvaluestatus s = st(2, 1, true, true, true);
  EXPECT_EQ(0x40020000u | 0x8000u | 0x4000u | 1u, s.word());
  // Excess bits are cut off without an error, so they cannot spill into the flags beside each
  // field: 0x7FFF becomes 0x3FFF and 0x4001 becomes 1.
  EXPECT_EQ(0, int(s.setstatus(0x7FFF, 0x4001)));  // 14 bits each
  EXPECT_EQ(0x3FFFu, s.code());
  EXPECT_EQ(1u, s.set());
  EXPECT_TRUE(s.a() && s.q() && s.s());
}

// The top bit of the first word tells the two forms apart. 80 01 80 02 has it set, then set 1, Q
// as 0x8000 and code 2. An old-form stream starts with a plain set number, here 7, and goes on for
// four more words.
TEST(VQvaluestatus, StreamWordSwapsSetAndCodeAndOldFormIsRead) {
  std::ostringstream os(std::ios::binary);
  ASSERT_EQ(0, int(st(2, 1, false, true).passivate(os)));
  EXPECT_EQ("80 01 80 02", tohex(os.str()));

  // Old five-word form: set 7, code 2, A 1, Q 0, S 1 (only bit 0 counts).
  std::istringstream is(unhex("00000007 00000002 00000003 00000000 00000001 ff"), std::ios::binary);
  VQvaluestatus r;
  EXPECT_EQ(0, int(r.activate(is)));
  EXPECT_EQ(7u, r.set());
  EXPECT_EQ(2u, r.code());
  EXPECT_TRUE(r.a());
  EXPECT_FALSE(r.q());
  EXPECT_TRUE(r.s());
  EXPECT_EQ(0xff, is.get());  // exactly 20 bytes consumed

  // Only two of the five old-form words are present. The target must keep its earlier status, so
  // the reader may not store fields until all of them have arrived.
  std::istringstream cut(unhex("00000007 00000002"), std::ios::binary);
  VQvaluestatus keep = st(9, 9);
  EXPECT_EQ(-15000, int(keep.activate(cut)));
  EXPECT_EQ(9u, keep.code());
}

// --- Type table ---------------------------------------------------------------

TEST(VQvaluetypes, NamesAndCodes) {
  EXPECT_EQ(0, vqvaluetypes[0].code);
  EXPECT_EQ(255, vqvaluetypes[34].code);
  EXPECT_STREQ("Bad", vqvaluetypes[34].name);
  EXPECT_STREQ("Int16", vqvaluetypename(6).c_str());
  EXPECT_STREQ("Float32", vqvaluetypename(12).c_str());
  EXPECT_STREQ("VQ2", vqvaluetypename(14).c_str());
  // A code without a row gets the name of the end row, so the caller always receives a printable
  // name.
  EXPECT_STREQ("Bad", vqvaluetypename(42).c_str());
  // Surrounding blanks are ignored and one-letter forms are accepted: i gives 6, the code of
  // Int16, and r gives 12, the code of Float32.
  EXPECT_EQ(6, vqvaluetypecode(VQstring("  i ")));
  EXPECT_EQ(12, vqvaluetypecode(VQstring("r")));
  EXPECT_EQ(104, vqvaluetypecode(VQstring("timestamp")));
  EXPECT_EQ(1, vqvaluetypecode(VQstring("Bool")));  // a row, though no value type
  EXPECT_FALSE(vqisvaluetype(1));
  EXPECT_EQ(255, vqvaluetypecode(VQstring("Bad")));  // the end row is not searched
  EXPECT_EQ(255, vqvaluetypecode(VQstring("nothing")));
  int n = 0;
  // The loop runs past both ends of a byte, so -1 and 256 to 299 are tested too. The count has to
  // change whenever a value type is added or removed.
  for (int t = -1; t < 300; ++t) n += vqisvaluetype(t);
  EXPECT_EQ(10, n);
}

// --- Construction -------------------------------------------------------------

TEST(VQvalue, ConstructorsRefuseOutOfRangeNumbers) {
  // A constructor returns no result, so a refused number shows only in the stored status: the
  // value becomes 0, the flags are dropped and the code is 251 for an Int16. The getter still
  // returns 0, since its result tells of the reading and not of the stored status.
  VQvalue a(int16_t(-5), st(0, 0, true));
  int32_t n = 1;
  VQvaluestatus s;
  ASSERT_EQ(0, int(a.getint32(n, s)));
  EXPECT_EQ(0, n);
  EXPECT_EQ(251u, s.code());
  EXPECT_FALSE(s.a());

  // INT32_MIN lies below vqint32min, the lowest number an Int32 value accepts, and is refused with
  // code 252. The block after this one shows that the bound itself is accepted.
  VQvalue b(int32_t(-2147483648LL), vqgoodstatus);
  ASSERT_EQ(0, int(b.getint32(n, s)));
  EXPECT_EQ(0, n);
  EXPECT_EQ(252u, s.code());

  VQvalue c(vqint32min, vqgoodstatus);
  ASSERT_EQ(0, int(c.getint32(n, s)));
  EXPECT_EQ(vqint32min, n);
  EXPECT_TRUE(c.isgood());
}

TEST(VQvalue, CopiesAreDeepAndSelfAssignmentKeepsBytes) {
  VQvalue a(VQstring("hello"), vqgoodstatus);
  VQvalue b(a);
  // Two values sharing one block would both free it, so a copy must own a block of its own.
  ASSERT_NE(a.bytes(), b.bytes());
  EXPECT_EQ(0, std::memcmp(b.bytes(), "hello", 5));
  // Assigning through a reference keeps compilers from warning about self-assignment. An
  // assignment that freed the old block before copying would read freed memory here.
  VQvalue& r = a;
  a = r;
  EXPECT_EQ(5u, a.length());
  EXPECT_EQ(0, std::memcmp(a.bytes(), "hello", 5));
  b = VQvalue(1.5, vqgoodstatus);
  EXPECT_EQ(VQ_FLOAT64, b.type());
  EXPECT_EQ(nullptr, b.bytes());

  // A null pointer makes an empty blob whatever the length says; the 7 is not used to read
  // anything.
  VQvalue e(nullptr, 7u, vqgoodstatus);
  EXPECT_EQ(VQ_BLOB, e.type());
  EXPECT_EQ(0u, e.length());
}

// --- Setters --------------------------------------------------------------------

struct SetCase {
  int32_t type;
  double x;
  bool viaint;  // setint32 instead of setdouble
  // What the setter returns, as opposed to the code it stores in the value.
  int32_t result;
  // Read back through getdouble; a refused number leaves 0 and not the earlier value.
  double value;
  uint32_t code;
};

TEST(VQvalue, NumericSettersFollowTheRangeTable) {
  const VQvaluestatus given = st(0, 0, true, false, true);
  // The range is checked before the fraction is cut off. An Int16 turns 12.9 into 12 but refuses
  // 32767.5 and -0.5, although cutting would bring both into range. For Float32 a number that is
  // too large, such as 1e39, is refused, while the tiny 1e-40 is stored as 0 without an error.
  const SetCase cases[] = {
      {VQ_INT16, -5, true, -15010, 0, 252},
      {VQ_INT16, 40000, true, -15010, 0, 252},
      {VQ_INT16, 32767, true, 0, 32767, 0},
      {VQ_INT16, 32767.5, false, -15010, 0, 252},
      {VQ_INT16, -0.5, false, -15010, 0, 252},
      {VQ_INT16, 12.9, false, 0, 12, 0},
      {VQ_INT32, -2147483648.0, true, -15010, 0, 252},
      {VQ_INT32, 2.9, false, 0, 2, 0},
      {VQ_INT32, -2.9, false, 0, -2, 0},
      {VQ_INT32, 2147483647.0, false, 0, 2147483647.0, 0},
      {VQ_INT32, 2147483648.0, false, -15010, 0, 252},
      {VQ_INT32, std::nan(""), false, -15010, 0, 252},
      {VQ_FLOAT32, 1e-40, false, 0, 0, 0},
      {VQ_FLOAT32, 1e39, false, -15010, 0, 252},
      {VQ_FLOAT32, -1e39, false, -15010, 0, 252},
      {VQ_FLOAT32, 0.25, false, 0, 0.25, 0},
      {VQ_FLOAT16, 7, true, 0, 7, 0},
      {VQ_FLOAT64, 1e300, false, 0, 1e300, 0},
      {VQ_TIMESTAMP, 86400, true, 0, 86400, 0},
      {VQ_TIMESTAMP, 1.25, false, 0, 1.25, 0},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " x " << c.x);
    VQvalue v;
    ASSERT_EQ(0, int(v.settypestatus(c.type, vqgoodstatus)));
    // Rows marked viaint must hold a number that fits int32_t, because converting any other double
    // to it is undefined. NaN and 2147483648.0 therefore go through setdouble.
    int32_t r = c.viaint ? int32_t(v.setint32(int32_t(c.x), given)) : int32_t(v.setdouble(c.x, given));
    EXPECT_EQ(c.result, r);
    // Starting at -1, which no row expects, shows that the getter really wrote its output.
    double x = -1;
    VQvaluestatus s;
    EXPECT_EQ(0, int(v.getdouble(x, s)));
    EXPECT_EQ(c.value, x);
    EXPECT_EQ(c.code, s.code());
    // A failure clears the flags; success keeps the given status.
    EXPECT_EQ(c.code == 0, s.a() && s.s());
  }
}

// A refused getdouble still writes both outputs, 0 and a status with code 309, so a caller that
// ignores the result never sees stale data.
TEST(VQvalue, NonNumericTypesRefuseNumbers) {
  for (int32_t t : {VQ_VQ2, VQ_DIGITAL, VQ_BLOB, VQ_STRING}) {
    VQvalue v;
    ASSERT_EQ(0, int(v.settypestatus(t, vqgoodstatus)));
    EXPECT_EQ(-15011, int(v.setint32(1, vqgoodstatus)));
    EXPECT_EQ(-15011, int(v.setdouble(1, vqgoodstatus)));
    double x = 5;
    VQvaluestatus s;
    EXPECT_EQ(-15011, int(v.getdouble(x, s)));
    EXPECT_EQ(0, x);
    EXPECT_EQ(309u, s.code());
  }
  VQvalue n;
  EXPECT_EQ(-15011, int(n.setint32(1, vqgoodstatus)));
}

TEST(VQvalue, SetstringConvertsByType) {
  struct Case {
    int32_t type;
    const char* text;
    int32_t result;
    double value;
    uint32_t code;
  };
  // Text that cannot be stored leaves 0 and usually code 307, where the numeric setters store 252:
  // 40000 for an Int16 returns -15010 either way but differs in the code. The result alone is not
  // enough to judge by, since -2147483648 returns 0 and yet stores 252.
  const Case cases[] = {
      {VQ_INT32, "abc", -15014, 0, 307},
      {VQ_INT32, "0x1F", 0, 31, 0},
      {VQ_INT32, "yes", 0, 1, 0},
      {VQ_INT32, "12a", -15014, 0, 307},
      {VQ_INT32, "-2147450880", 0, -2147450880.0, 0},
      {VQ_INT32, "-2147483648", 0, 0, 252},  // below the range: 252, result 0
      {VQ_INT32, "3000000000", 34, 0, 307},  // errno: an error too
      {VQ_INT16, "40000", -15010, 0, 307},
      {VQ_INT16, "-1", -15010, 0, 307},
      {VQ_INT16, "100", 0, 100, 0},
      {VQ_FLOAT64, "2.5", 0, 2.5, 0},
      {VQ_FLOAT32, "1e39", -15010, 0, 307},
      {VQ_FLOAT32, "x", -15013, 0, 307},
      {VQ_FLOAT64, "nan", -15013, 0, 307},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VQvalue v;
    ASSERT_EQ(0, int(v.settypestatus(c.type, vqgoodstatus)));
    EXPECT_EQ(c.result, int(v.setstring(VQstring(c.text), st(0, 0, false, true))));
    double x = -1;
    VQvaluestatus s;
    ASSERT_EQ(0, int(v.getdouble(x, s)));
    EXPECT_EQ(c.value, x);
    EXPECT_EQ(c.code, s.code());
  }

  // A Digital value does not parse the text. The call succeeds with any words and takes the given
  // status, so the code goes from 4 to 5.
  VQvalue d(st(4, 2));
  EXPECT_EQ(0, int(d.setstring(VQstring("anything"), st(5, 2))));
  EXPECT_EQ(5u, d.status().code());

  // For a Timestamp, unreadable text gives result 0, a time of 0 seconds and a good status, so
  // neither result nor status tells it from a real time of 0.
  VQvalue t;
  ASSERT_EQ(0, int(t.settypestatus(VQ_TIMESTAMP, vqgoodstatus)));
  EXPECT_EQ(0, int(t.setstring(VQstring("not a time at all"), vqgoodstatus)));
  double secs = -1;
  VQvaluestatus s;
  ASSERT_EQ(0, int(t.getdouble(secs, s)));
  EXPECT_EQ(0.0, secs);
  EXPECT_TRUE(s.isgood());

  // Setting text on a NULL value does not give it a type; it becomes Bad with code 307.
  VQvalue n;
  EXPECT_EQ(-15017, int(n.setstring(VQstring("1"), vqgoodstatus)));
  EXPECT_EQ(VQ_BAD, n.type());
  EXPECT_EQ(307u, n.status().code());
}

TEST(VQvalue, SetbytesCopiesBeforeFreeingAndRefusesOtherTypes) {
  VQvalue v(VQstring("abcdef"), vqgoodstatus);
  // The source lies inside the value's own block.
  EXPECT_EQ(0, int(v.setbytes(v.bytes() + 2, 3, vqgoodstatus)));
  // Offset 2 and length 3 of abcdef are cde. Freeing the old block first would have destroyed
  // these bytes before the copy.
  ASSERT_EQ(3u, v.length());
  EXPECT_EQ(0, std::memcmp(v.bytes(), "cde", 3));
  EXPECT_EQ(0, int(v.setbytes(nullptr, 9, vqgoodstatus)));
  EXPECT_EQ(0u, v.length());

  // The refusal also costs the value its content: the Int32 3 is gone and the type is Bad
  // afterwards.
  VQvalue i(int32_t(3), vqgoodstatus);
  EXPECT_EQ(-15017, int(i.setbytes("ab", 2, vqgoodstatus)));
  EXPECT_EQ(VQ_BAD, i.type());
  EXPECT_EQ(307u, i.status().code());
}

// The writer and the reader must share one limit. If setbytes accepted more than activate does, a
// value could be written that no reader takes back.
TEST(VQvalue, BytesAboveTheLimitAreRefusedSoEveryWrittenValueReadsBack) {
  std::vector<char> big(vqvaluemaxbytes + 1, 'x');
  VQvalue b;
  ASSERT_EQ(0, int(b.settypestatus(VQ_BLOB, vqgoodstatus)));
  EXPECT_EQ(-15026, int(b.setbytes(big.data(), uint32_t(big.size()), vqgoodstatus)));
  EXPECT_EQ(VQ_BAD, b.type());
  // Without a result to return, the constructor reports the refused length by making the value
  // Bad.
  VQvalue c(big.data(), uint32_t(big.size()), vqgoodstatus);
  EXPECT_EQ(VQ_BAD, c.type());
  VQvalue ok(big.data(), vqvaluemaxbytes, vqgoodstatus);
  ASSERT_EQ(vqvaluemaxbytes, ok.length());
  std::stringstream ss(std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_EQ(0, int(ok.passivate(ss)));
  VQvalue back;
  EXPECT_EQ(0, int(back.activate(ss)));
  EXPECT_EQ(vqvaluemaxbytes, back.length());
}

// Each change of type must release the old block and clear the payload, because numbers, lengths
// and pointers of the former type mean nothing to the new one.
TEST(VQvalue, SettypeChangesFreeAndZeroThePayload) {
  VQvalue v(VQstring("some text"), vqgoodstatus);
  EXPECT_EQ(0, int(v.settypedouble(VQ_FLOAT64, 2.5, vqgoodstatus)));
  EXPECT_EQ(0, int(v.settypestring(VQ_STRING, VQstring("xy"), vqgoodstatus)));
  EXPECT_EQ(2u, v.length());
  // A Float64 turned String must not read its double as a length.
  VQvalue f(1e300, vqgoodstatus);
  EXPECT_EQ(0, int(f.settypestatus(VQ_STRING, vqgoodstatus)));
  EXPECT_EQ(0u, f.length());
  // One type byte, four status bytes and four length bytes make 9, with no content after them.
  EXPECT_EQ(9u, f.streamsize());
  EXPECT_EQ(0, int(f.setbytes("ab", 2, vqgoodstatus)));  // no double free
  VQvalue i(int32_t(-1), vqgoodstatus);
  ASSERT_EQ(0, int(i.settypestatus(VQ_INT16, vqgoodstatus)));
  // The Int32 -1 is not carried over into the Int16: both the two value bytes and the four-byte
  // tail are zero.
  EXPECT_EQ("06 80 00 00 00 00 00 00 00 00 00", tohex(streamof(i)));
  // 7 is no value type. Unlike setbytes on a number, this refusal leaves the value as it was.
  EXPECT_EQ(-15017, int(i.settypeint(7, 1, vqgoodstatus)));
  EXPECT_EQ(VQ_INT16, i.type());
}

TEST(VQvalue, SetstatusAndSetzero) {
  VQvalue i(int32_t(9), st(0, 0, true));
  // Only the Digital value below accepts a set. The refused call also zeroes the number, so 9
  // reads back as 0.
  EXPECT_EQ(-15017, int(i.setstatus(st(1, 3))));  // a set on a non-Digital value
  int32_t n = 5;
  VQvaluestatus s;
  ASSERT_EQ(0, int(i.getint32(n, s)));
  EXPECT_EQ(0, n);
  EXPECT_TRUE(s.a());  // setzero keeps the flags
  EXPECT_EQ(0, int(i.setstatus(st(307))));
  EXPECT_FALSE(i.isgood());
  VQvalue d(vqgoodstatus);
  EXPECT_EQ(0, int(d.setstatus(st(1, 3))));
  EXPECT_TRUE(d.isgood());
  // A NULL value has no status to change, and the refusal leaves it NULL instead of turning it
  // Bad.
  VQvalue n0;
  EXPECT_EQ(-15017, int(n0.setstatus(vqgoodstatus)));
  EXPECT_EQ(VQ_NULL, n0.type());

  // An unknown type read from a stream turns Bad on setzero.
  std::istringstream is(unhex("07"), std::ios::binary);
  // After the failed read the type byte 7 stays visible through type(), although the value is not
  // good. It becomes Bad only when setzero is called.
  VQvalue u;
  EXPECT_EQ(-15017, int(u.activate(is)));
  EXPECT_EQ(7, u.type());
  EXPECT_FALSE(u.isgood());
  EXPECT_EQ(-15017, int(u.setzero()));
  EXPECT_EQ(VQ_BAD, u.type());
}

TEST(VQvalue, Vq2AndTime) {
  VQvalue v;
  EXPECT_EQ(0, int(v.setvq2(2.5f, 0)));
  float f = 0;
  int32_t state = 9;
  EXPECT_EQ(0, int(v.getvq2(f, state)));
  EXPECT_EQ(2.5f, f);
  EXPECT_EQ(0, state);
  // A state other than 0 takes the place of the number: 2.5 is dropped and reads back as 0 with
  // state 4.
  ASSERT_EQ(0, int(v.setvq2(2.5f, 4)));
  ASSERT_EQ(0, int(v.getvq2(f, state)));
  EXPECT_EQ(0.0f, f);
  EXPECT_EQ(4, state);
  VQvalue i(int32_t(1), vqgoodstatus);
  EXPECT_EQ(-15017, int(i.getvq2(f, state)));

  // 100.5 has an exact binary form, so the seconds can be compared with == after passing through
  // the timestamp.
  VQvalue t(VQtimestamp(100.5), vqgoodstatus);
  VQtimestamp out;
  EXPECT_EQ(0, int(t.gettime(out)));
  double secs;
  ASSERT_EQ(0, int(out.getutc(secs)));
  EXPECT_EQ(100.5, secs);
  EXPECT_EQ(0, int(t.settime(VQtimestamp(7.0), st(0, 0, true))));
  ASSERT_EQ(0, int(t.gettime(out)));
  ASSERT_EQ(0, int(out.getutc(secs)));
  EXPECT_EQ(7.0, secs);
  EXPECT_EQ(-15017, int(i.gettime(out)));
  EXPECT_EQ(-15017, int(i.settime(VQtimestamp(7.0), vqgoodstatus)));
}

TEST(VQvalue, FromtextChoosesTheType) {
  struct Case {
    const char* text;
    int32_t type;
  };
  // The type follows from the text. 1e39 is beyond Float32 and 123456789.5 needs more digits than
  // it has, so both become Float64. 3000000000 is too large for an Int32 and becomes Float64 too,
  // although a Float32 could hold it exactly, so fitting is not the whole rule.
  const Case cases[] = {{"010", VQ_INT32},    {"yes", VQ_INT32},  {"1.5", VQ_FLOAT32},  {"123456789.5", VQ_FLOAT64},
                        {"1e39", VQ_FLOAT64}, {"nan", VQ_STRING}, {"hello", VQ_STRING}, {"3000000000", VQ_FLOAT64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from a String makes every row replace an existing type and its block.
    VQvalue v(VQstring("old"), vqgoodstatus);
    // The return value is the chosen type, not a status as with the setters.
    EXPECT_EQ(c.type, v.fromtext(VQstring(c.text), vqgoodstatus));
    EXPECT_EQ(c.type, v.type());
    EXPECT_TRUE(v.isgood());
  }
  VQvalue v;
  EXPECT_EQ(VQ_INT32, v.fromtext(VQstring("010"), vqgoodstatus));
  int32_t n;
  VQvaluestatus s;
  ASSERT_EQ(0, int(v.getint32(n, s)));
  // A leading 0 marks octal, so 010 is 8.
  EXPECT_EQ(8, n);
  EXPECT_EQ(VQ_STRING, v.fromtext(VQstring(""), vqgoodstatus));
  EXPECT_EQ(307u, v.status().code());
  EXPECT_EQ(0u, v.length());
}

TEST(VQvalue, Convert) {
  VQvalue src(VQstring("abc"), vqgoodstatus);
  VQvalue b;
  EXPECT_EQ(0, int(b.convert(VQ_BLOB, src)));
  EXPECT_EQ(VQ_BLOB, b.type());
  EXPECT_EQ(3u, b.length());
  VQvalue i;
  EXPECT_EQ(0, int(i.convert(VQ_INT32, VQvalue(7.9, vqgoodstatus))));
  int32_t n;
  VQvaluestatus s;
  ASSERT_EQ(0, int(i.getint32(n, s)));
  EXPECT_EQ(7, n);
  // Conversion stores code 307 when the number does not fit, while setdouble on an Int16 stores
  // 252 for the same -15010.
  EXPECT_EQ(-15010, int(i.convert(VQ_INT16, VQvalue(1e6, vqgoodstatus))));
  EXPECT_EQ(307u, i.status().code());
  // Text is not parsed on the way to a number; a String source is refused by its type. Parsing is
  // left to setstring and fromtext.
  EXPECT_EQ(-15011, int(i.convert(VQ_INT32, src)));
  EXPECT_EQ(307u, i.status().code());
  // Source and target are the same object, so the number must be read before the change of type
  // clears the payload. Otherwise 5 would turn into 0.
  VQvalue self(int32_t(5), vqgoodstatus);
  EXPECT_EQ(0, int(self.convert(VQ_FLOAT64, self)));
  double x;
  ASSERT_EQ(0, int(self.getdouble(x, s)));
  EXPECT_EQ(5.0, x);
  VQvalue n0;
  EXPECT_EQ(-15017, int(n0.convert(VQ_NULL, VQvalue())));
}

// --- Getters --------------------------------------------------------------------

TEST(VQvalue, GetIntAndFloatGuardTheirRanges) {
  int32_t n = 1;
  float f = 1;
  VQvaluestatus s;
  // 3e9 is above INT32_MAX, and converting it unchecked would be undefined. The getter reports 252
  // in the status it hands out.
  EXPECT_EQ(-15010, int(VQvalue(3e9f, vqgoodstatus).getint32(n, s)));
  EXPECT_EQ(252u, s.code());
  EXPECT_EQ(0, int(VQvalue(-7.9, vqgoodstatus).getint32(n, s)));
  EXPECT_EQ(-7, n);
  EXPECT_EQ(-15010, int(VQvalue(1e300, vqgoodstatus).getfloat(f, s)));
  EXPECT_EQ(0.0f, f);
  // A number too small for a float becomes 0 and counts as success, while one too large is
  // refused.
  EXPECT_EQ(0, int(VQvalue(1e-300, vqgoodstatus).getfloat(f, s)));
  EXPECT_EQ(0.0f, f);
  EXPECT_TRUE(s.isgood());
  VQvalue t;
  ASSERT_EQ(0, int(t.settypedouble(VQ_TIMESTAMP, 1e12, vqgoodstatus)));
  EXPECT_EQ(-15010, int(t.getint32(n, s)));
  EXPECT_EQ(0, n);
  ASSERT_EQ(0, int(t.settypedouble(VQ_TIMESTAMP, 99.9, vqgoodstatus)));
  EXPECT_EQ(0, int(t.getint32(n, s)));
  EXPECT_EQ(99, n);
  EXPECT_EQ(-15011, int(VQvalue().getint32(n, s)));
  EXPECT_EQ(309u, s.code());
  VQvaluestatus gs;
  // The call fails and still fills in code 309, so the status handed out is not good either.
  EXPECT_EQ(-15017, int(VQvalue().getstatus(gs)));
  EXPECT_EQ(309u, gs.code());
}

TEST(VQvalue, GetbytesAndGetstring) {
  const char ten[] = "0123456789";
  VQvalue b(ten, 10u, vqgoodstatus);
  char buf[4] = {};
  // On entry len is the room in the buffer, on return the full length of the bytes. With room for
  // 4 of 10 the first 4 are copied, the result is -15010 and len becomes 10.
  uint32_t len = 4;
  VQvaluestatus s;
  EXPECT_EQ(-15010, int(b.getbytes(buf, len, s)));
  EXPECT_EQ(10u, len);
  EXPECT_EQ(0, std::memcmp(buf, "0123", 4));
  // A null buffer with length 0 asks for the size alone and is no error, unlike a buffer that is
  // too small.
  len = 0;
  EXPECT_EQ(0, int(b.getbytes(nullptr, len, s)));
  EXPECT_EQ(10u, len);
  VQstring out;
  EXPECT_EQ(0, int(b.getstring(&out, s)));
  EXPECT_EQ(10u, out.length());

  VQvalue t(VQtimestamp(5.0), vqgoodstatus);
  len = 4;
  // A type without bytes gives -15018 and sets len to 0, so a caller cannot take the old 4 for a
  // length.
  EXPECT_EQ(-15018, int(t.getbytes(buf, len, s)));
  EXPECT_EQ(0u, len);
  EXPECT_EQ(-15018, int(t.getstring(&out, s)));
  EXPECT_EQ(309u, s.code());
}

TEST(VQvalue, GetapivalueGivesTheClassicPair) {
  struct Case {
    VQvalue v;
    int32_t istat;
    float rval;
    int32_t result;
  };
  // An integer normally goes into istat and leaves rval 0. A negative one would look like an error
  // there, so -7 gives istat -251 and rval -7. Errors are negated codes, 307 giving -307. A
  // Digital packs set and code as -(set * 65536 + code), so set 2 with code 3 gives -131075.
  // Floats go into rval with istat 0.
  const Case cases[] = {
      {VQvalue(int32_t(-7), vqgoodstatus), -251, -7.0f, 0},
      {VQvalue(int32_t(70000), vqgoodstatus), 70000, 0.0f, 0},
      {VQvalue(int16_t(12), vqgoodstatus), 12, 0.0f, 0},
      {VQvalue(int32_t(1), st(307)), -307, 0.0f, 0},
      {VQvalue(st(3, 2)), -(2 * 65536 + 3), 0.0f, 0},
      {VQvalue(1.5f, vqgoodstatus), 0, 1.5f, 0},
      {VQvalue(2.5, vqgoodstatus), 0, 2.5f, 0},
      {VQvalue(1e300, vqgoodstatus), 0, 0.0f, -15010},
      {VQvalue(vqgoodstatus), 0, 0.0f, 0},
      {VQvalue(VQstring("s"), vqgoodstatus), -309, 0.0f, -15017},
      {VQvalue(), -309, 0.0f, -15017},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.type());
    // Both outputs start at 99, which no row expects, so a path that leaves one of them unwritten
    // fails.
    int32_t istat = 99;
    float rval = 99;
    EXPECT_EQ(c.result, int(c.v.getapivalue(istat, rval)));
    EXPECT_EQ(c.istat, istat);
    EXPECT_EQ(c.rval, rval);
  }
}

// --- Stream form: byte-exact golden cases ---------------------------------------

TEST(VQvalueStream, GoldenForms) {
  VQvalue vq2a, vq2b;
  ASSERT_EQ(0, int(vq2a.setvq2(1.5f, 0)));
  ASSERT_EQ(0, int(vq2b.setvq2(1.5f, 3)));
  const unsigned char blob[] = {1, 2, 3};
  struct Golden {
    const char* name;
    VQvalue v;
    const char* hex;
  };
  // Numbers are written high byte first. After the type byte come four status bytes, then the
  // payload: an Int16 is two bytes and the same value again in four, a VQ2 is its state and then
  // its float, and strings and blobs have a four-byte length before their bytes. NULL and Bad
  // consist of the type byte alone.
  const Golden cases[] = {
      {"null", VQvalue(), "00"},
      {"bad", bad(), "ff"},
      {"int16", VQvalue(int16_t(5), vqgoodstatus), "06 80 00 00 00 00 05 00 00 00 05"},
      {"int16 max Q", VQvalue(int16_t(32767), st(0, 0, false, true)), "06 80 00 80 00 7f ff 00 00 7f ff"},
      {"int32", VQvalue(int32_t(-7), vqgoodstatus), "08 80 00 00 00 ff ff ff f9"},
      {"int32 code 307", VQvalue(int32_t(0), st(307)), "08 80 00 01 33 00 00 00 00"},
      {"float32", VQvalue(1.5f, vqgoodstatus), "0c 80 00 00 00 3f c0 00 00"},
      {"float64", VQvalue(2.5, vqgoodstatus), "0d 80 00 00 00 40 04 00 00 00 00 00 00"},
      {"vq2", vq2a, "0e 80 00 00 00 00 00 00 00 3f c0 00 00"},
      {"vq2 state", vq2b, "0e 80 00 00 00 00 00 00 03 00 00 00 00"},
      {"digital", VQvalue(st(2, 1, false, true)), "65 80 01 80 02"},
      {"digital A S", VQvalue(st(4, 3, true, false, true)), "65 c0 03 40 04"},
      {"blob", VQvalue(blob, 3u, vqgoodstatus), "66 80 00 00 00 00 00 00 03 01 02 03"},
      {"timestamp", VQvalue(VQtimestamp(1.5), vqgoodstatus), "68 80 00 00 00 3f f8 00 00 00 00 00 00"},
      {"string", VQvalue(VQstring("abc"), vqgoodstatus), "69 80 00 00 00 00 00 00 03 61 62 63"},
      {"empty string", VQvalue(VQstring(""), vqgoodstatus), "69 80 00 00 00 00 00 00 00"},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    std::string bytes = streamof(g.v);
    EXPECT_EQ(g.hex, tohex(bytes));
    // streamsize is computed apart from the writer, so the two must be changed together.
    EXPECT_EQ(bytes.size(), g.v.streamsize());
    // Every form reads back to a value that writes the same bytes.
    std::istringstream is(bytes, std::ios::binary);
    // Starting as an Int32 of 77 shows that reading replaces the earlier type and number.
    VQvalue back(int32_t(77), vqgoodstatus);
    // Reading a Bad value reports -15017, yet the value still ends up Bad and writes the same
    // single byte.
    EXPECT_EQ(g.v.type() == VQ_BAD ? -15017 : 0, int(back.activate(is)));
    EXPECT_EQ(g.hex, tohex(streamof(back)));
    // Nothing may be left over, or the next value in a longer stream would be read from the wrong
    // place.
    EXPECT_EQ(is.get(), std::char_traits<char>::eof());
  }
}

TEST(VQvalueStream, ReaderAcceptsOldStatusAndAnyInt16Tail) {
  struct Accepted {
    const char* name;
    const char* in;
    const char* rewritten;
  };
  // Old forms are accepted but never written back. In the second row code 0x133 with Q set becomes
  // 81 33, which is 0x8000 plus 0x133. In the third the tail deadbeef is ignored and rewritten
  // from the two value bytes.
  const Accepted cases[] = {
      {"old status form", "65 00000007 00000002 00000001 00000000 00000001", "65 c0 07 40 02"},
      {"old status int32", "08 00000000 00000133 00000000 00000001 00000000 0000002a", "08 80 00 81 33 00 00 00 2a"},
      {"int16 tail", "06 80000000 0005 deadbeef", "06 80 00 00 00 00 05 00 00 00 05"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream is(unhex(c.in), std::ios::binary);
    VQvalue v;
    EXPECT_EQ(0, int(v.activate(is)));
    EXPECT_EQ(c.rewritten, tohex(streamof(v)));
  }
}

TEST(VQvalueStream, RefusedForms) {
  struct Refused {
    const char* name;
    const char* in;
    int32_t result;
    int32_t type;
  };
  // A stream that ends early gives -15000 and a Bad value. The length is checked before the bytes
  // are read: ffffffff with one byte behind it gives -15026, not -15000. 004c4b41 is 5,000,001
  // bytes.
  const Refused cases[] = {
      {"empty", "", -15000, VQ_BAD},
      {"unknown type", "07 80000000", -15017, 7},
      {"no status", "08 80", -15000, VQ_BAD},
      {"cut old status", "08 00000001 00000002", -15000, VQ_BAD},
      {"cut float", "0c 80000000 3fc0", -15000, VQ_BAD},
      {"cut int16 tail", "06 80000000 0005 0000", -15000, VQ_BAD},
      {"length over limit", "66 80000000 004c4b41", -15026, VQ_BAD},
      {"huge length", "69 80000000 ffffffff 61", -15026, VQ_BAD},
      {"cut bytes", "69 80000000 00000005 616263", -15000, VQ_BAD},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream is(unhex(c.in), std::ios::binary);
    // The value starts with text of its own, so the checks below also show that a failed read
    // leaves none of it behind.
    VQvalue v(VQstring("previous"), vqgoodstatus);
    EXPECT_EQ(c.result, int(v.activate(is)));
    EXPECT_EQ(c.type, v.type());
    EXPECT_EQ(0u, v.length());
    EXPECT_FALSE(v.isgood());
  }
  // The unknown type byte consumed exactly one byte.
  std::istringstream is(unhex("07 ab"), std::ios::binary);
  VQvalue v;
  ASSERT_EQ(-15017, int(v.activate(is)));  // unknown: refused
  EXPECT_EQ(0xab, is.get());
}

TEST(VQvalueStream, WriteToAFailedStreamReports) {
  std::ostringstream os(std::ios::binary);
  // The stream is broken before the first byte. Both writers, the value's and the bare status
  // word's, must notice this and return -15001.
  os.setstate(std::ios::badbit);
  EXPECT_EQ(-15001, int(VQvalue(int32_t(1), vqgoodstatus).passivate(os)));
  EXPECT_EQ(-15001, int(vqgoodstatus.passivate(os)));
}
