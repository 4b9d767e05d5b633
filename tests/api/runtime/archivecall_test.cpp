// The marshalling of the archive call, driven message by message without a
// transport: request layout, continuation splitting, the time-range form,
// the limits, and the reply's copying into the caller's areas.
#include "api/runtime/archivecall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "classes/vqbytes.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::getle32;

// The cast keeps the bits of a negative value, so an offset of -4 reaches the parser as it would
// from a server.
void put32(std::vector<unsigned char>& b, size_t at, int32_t v) { vqputle32(b.data() + at, static_cast<uint32_t>(v)); }

// All request payloads of a prepared exchange.
std::vector<std::vector<unsigned char>> requests(VQarcexchange& x) {
  // Calls nextrequest until requestdone, as the transport would. Most tests need this even when
  // they ignore the result, because the reply is taken after the last request.
  std::vector<std::vector<unsigned char>> out;
  do {
    // VQARCCONTDATA is the longest payload; nextrequest returns how much of it was filled, and the
    // vector is cut to that.
    std::vector<unsigned char> m(VQARCCONTDATA);
    const int n = x.nextrequest(m.data());
    m.resize(n);
    out.push_back(m);
  } while (!x.requestdone());
  return out;
}

// A first reply payload: header with the given total, flags and offsets,
// then data (which may be shorter than total).
std::vector<unsigned char> replyhead(int32_t type, int32_t n, int32_t total, const std::vector<uint8_t>& flags,
                                     const std::vector<int32_t>& offsets, const std::vector<unsigned char>& data) {
  // The header is packed: type at 0, argument count at 4, total at 8, ten flag bytes from 12 and
  // ten 4-byte offsets from 22, which ends at 62. Slots not given stay zero, and more than ten
  // flags would run into the offsets.
  std::vector<unsigned char> p(VQARCHEADER, 0);
  put32(p, 0, type);
  put32(p, 4, n);
  put32(p, 8, total);
  for (size_t i = 0; i < flags.size(); ++i) p[12 + i] = flags[i];
  for (size_t i = 0; i < offsets.size(); ++i) put32(p, 22 + 4 * i, offsets[i]);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// Copies in the host's byte order, the same form in which the integers lie in the caller's areas.
std::vector<unsigned char> ints(std::initializer_list<int32_t> v) {
  std::vector<unsigned char> b(4 * v.size());
  size_t i = 0;
  for (int32_t x : v) std::memcpy(b.data() + 4 * i++, &x, 4);
  return b;
}

TEST(ArchiveCall, KindsAndRangePositionsFollowTheTypeTable) {
  // The second number is the argument's index from 0: in type 1, index 3 is the values array and
  // so real, index 4 the statuses and so integer.
  EXPECT_EQ(arcargkind(1, 3), VQARCREAL);
  EXPECT_EQ(arcargkind(1, 4), VQARCINT32);
  EXPECT_EQ(arcargkind(9, 5), VQARCBYTES);
  EXPECT_EQ(arcargkind(13, 2), VQARCREAL);
  EXPECT_EQ(arcargkind(15, 2), VQARCBYTES);
  EXPECT_EQ(arcargkind(19, 4), VQARCREAL);
  EXPECT_EQ(arcargkind(21, 4), VQARCREAL);
  EXPECT_EQ(arcargkind(23, 3), VQARCREAL);
  EXPECT_EQ(arcargkind(6, 3), VQARCINT32);
  // The index of the times argument for each type, or -1 where the type has no time-range form.
  // Type 1 has its times at index 2, type 13 at 1 and type 21 at 3.
  const int expected[24] = {-1, 2, 2, 2, -1, -1, -1, 2, 2, 2, 2, 2, -1, 1, -1, -1, -1, -1, -1, -1, -1, 3, -1, -1};
  for (int t = 0; t < 24; ++t) EXPECT_EQ(arcrangeposition(t), expected[t]) << "type " << t;
}

// Time filter: start, end, expression, two results, status: 20 + text bytes.
struct timefiltercall {
  // The argument table points into the object itself, so a copy would still refer to the
  // original's fields.
  int32_t start = 100, end = 200, r1 = 0, r2 = 0, status = 0;
  std::vector<char> expr;
  VQarcarg args[6];
  explicit timefiltercall(size_t textlen) : expr(textlen, 'x') {
    // The first number is the request flag, 2 for an input and 1 for a result. Results travel in
    // the request as well, which is why they count in the 20 bytes.
    args[0] = {2, 4, &start};
    args[1] = {2, 4, &end};
    args[2] = {2, static_cast<int64_t>(textlen), expr.data()};
    args[3] = {1, 4, &r1};
    args[4] = {1, 4, &r2};
    args[5] = {1, 4, &status};
  }
};

TEST(ArchiveCall, RequestHeaderIsWrittenFieldByFieldWithoutPadding) {
  timefiltercall c(3);
  VQarcexchange x(15, 6, c.args, false);
  ASSERT_EQ(x.prepare(), 1);
  auto msgs = requests(x);
  ASSERT_EQ(msgs.size(), 1u);
  const auto& m = msgs[0];
  // 62 bytes of header, then 4 + 4 + 3 + 4 + 4 + 4 = 23 of data.
  ASSERT_EQ(m.size(), 62u + 23u);
  EXPECT_EQ(getle32(&m[0]), 15);
  EXPECT_EQ(getle32(&m[4]), 6);
  EXPECT_EQ(getle32(&m[8]), 23);
  const uint8_t flags[10] = {2, 2, 2, 1, 1, 1, 0, 0, 0, 0};
  // The three text bytes are not padded: the first result starts at 8 + 3 = 11, so the integers
  // behind the text are unaligned.
  const int32_t offsets[10] = {0, 4, 8, 11, 15, 19, 0, 0, 0, 0};
  // Runs over all ten slots, because the four without an argument must be zero too.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(m[12 + i], flags[i]) << i;
    EXPECT_EQ(getle32(&m[22 + 4 * i]), offsets[i]) << i;
  }
  EXPECT_EQ(getle32(&m[62]), 100);
  EXPECT_EQ(getle32(&m[66]), 200);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[70]), 3), "xxx");
}

TEST(ArchiveCall, DataBeyond4030BytesGoesInContinuationsOf4092) {
  struct row {
    size_t data;
    std::vector<size_t> lengths;
  };
  // The first message holds 62 + 4030 = 4092 bytes. One byte more opens a continuation of length
  // 1, while an exact fit of 4030 + 4092 must not add an empty third message.
  const row rows[] = {
      {4030, {4092}},
      {4031, {4092, 1}},
      {4030 + 4092, {4092, 4092}},
      {4030 + 4092 + 5, {4092, 4092, 5}},
  };
  for (const row& r : rows) {
    // Takes off the 20 bytes of the five integers, so that r.data is the whole data length.
    timefiltercall c(r.data - 20);
    // Distinct bytes, so that the split can be checked for order.
    for (size_t i = 0; i < c.expr.size(); ++i) c.expr[i] = static_cast<char>('a' + i % 23);
    VQarcexchange x(15, 6, c.args, false);
    ASSERT_EQ(x.prepare(), 1);
    auto msgs = requests(x);
    ASSERT_EQ(msgs.size(), r.lengths.size()) << r.data;
    // Only the first message has a header to skip; continuations are data from their first byte.
    std::vector<unsigned char> data(msgs[0].begin() + 62, msgs[0].end());
    for (size_t k = 0; k < msgs.size(); ++k) {
      EXPECT_EQ(msgs[k].size(), r.lengths[k]) << r.data << " message " << k;
      if (k > 0) data.insert(data.end(), msgs[k].begin(), msgs[k].end());
    }
    ASSERT_EQ(data.size(), r.data);
    EXPECT_EQ(getle32(&data[0]), 100);
    EXPECT_EQ(std::memcmp(&data[8], c.expr.data(), c.expr.size()), 0) << r.data;
    // The last four bytes are the status, which shows that the arguments behind the long text were
    // not lost.
    EXPECT_EQ(getle32(&data[data.size() - 4]), 0);
  }
}

TEST(ArchiveCall, MoreThanTheLimitIsRefusedBeforeAnythingChanges) {
  // One byte over the limit.
  timefiltercall c(VQARCMAXTOTAL - 20 + 1);
  VQarcexchange x(15, 6, c.args, false);
  EXPECT_EQ(x.prepare(), -996);

  // Exactly at the limit is still accepted.
  timefiltercall ok(VQARCMAXTOTAL - 20);
  VQarcexchange y(15, 6, ok.args, false);
  EXPECT_EQ(y.prepare(), 1);

  // A count whose 4 x count wraps in 32 bits must still be refused, and the
  // real array stays IEEE.
  int32_t point = 1, count = 0x40000001, status = 0;
  float values[2] = {1.5f, 2.5f};
  int32_t times[2] = {10, 20}, statuses[2] = {};
  VQarcarg args[6] = {{2, 4, &point},
                      {1, 4, &count},
                      {1, 4 * int64_t(count), times},
                      {1, 4 * int64_t(count), values},
                      {1, 4 * int64_t(count), statuses},
                      {1, 4, &status}};
  VQarcexchange z(1, 6, args, false);
  EXPECT_EQ(z.prepare(), -996);
  // Still 1.5, so the refusal came before the conversion to VAX.
  EXPECT_EQ(values[0], 1.5f);

  // The lengths are still too large, so the result shows that a null area is reported ahead of the
  // size limit.
  args[2].area = nullptr;
  VQarcexchange w(1, 6, args, false);
  EXPECT_EQ(w.prepare(), -10007);
}

TEST(ArchiveCall, RealArraysTravelAsVaxAndComeBackAsIeee) {
  int32_t point = 7, count = 2, status = 0;
  int32_t times[2] = {1000, 2000}, statuses[2] = {0, 0};
  float values[2] = {1.0f, -2.0f};
  VQarcarg args[6] = {{2, 4, &point}, {1, 4, &count}, {1, 8, times}, {1, 8, values}, {1, 8, statuses}, {1, 4, &status}};
  VQarcexchange x(4, 6, args, false);
  ASSERT_EQ(x.prepare(), 1);
  auto msgs = requests(x);
  ASSERT_EQ(msgs.size(), 1u);
  // VAX puts the sign and exponent in the first 16-bit word, low byte first, with an exponent 2
  // higher than IEEE. For 1.0 it is 127 + 2 = 129, giving 80 40; for -2.0 it is 130 with the sign,
  // giving 00 C1.
  const unsigned char vax1[4] = {0x80, 0x40, 0, 0}, vaxm2[4] = {0x00, 0xC1, 0, 0};
  // The values start at 16: point 4, count 4 and two times 8.
  EXPECT_EQ(std::memcmp(&msgs[0][62 + 16], vax1, 4), 0);
  EXPECT_EQ(std::memcmp(&msgs[0][62 + 20], vaxm2, 4), 0);

  // The reply gives the values 1.0 and 1.0 back as VAX: both become IEEE.
  std::vector<unsigned char> data = ints({2, 1000, 2000});
  data.insert(data.end(), vax1, vax1 + 4);
  data.insert(data.end(), vax1, vax1 + 4);
  auto tail = ints({0, 0, 0});
  data.insert(data.end(), tail.begin(), tail.end());
  // The point has flag 0 and is not sent back, so it shares offset 0 with the count. The rest adds
  // up to 4 + 8 + 8 + 8 + 4 = 32.
  auto reply = replyhead(4, 6, 32, {0, 1, 1, 1, 1, 1}, {0, 0, 4, 12, 20, 28}, data);
  EXPECT_EQ(x.takereply(reply.data(), static_cast<int>(reply.size())), 0);
  // Called once takereply has returned 0; the reals are looked at only after it.
  x.finish();
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], 1.0f);
}

TEST(ArchiveCall, TimeRangeServerSendsTheRangeAsEightBytesAndNoArrays) {
  int32_t point = 3, count = 4, status = 0;
  int32_t times[4] = {100, 150, 175, 400}, statuses[4] = {};
  float values[4] = {9.0f, 9.0f, 9.0f, 9.0f};
  VQarcarg args[6] = {{2, 4, &point},  {1, 4, &count},    {1, 16, times},
                      {1, 16, values}, {1, 16, statuses}, {1, 4, &status}};
  VQarcexchange x(1, 6, args, true);
  ASSERT_EQ(x.prepare(), 1);
  auto msgs = requests(x);
  ASSERT_EQ(msgs.size(), 1u);
  const auto& m = msgs[0];
  // Point 4, count 4, range 8 and status 4 make 20, whatever the count.
  EXPECT_EQ(getle32(&m[8]), 20);
  // Values and statuses take no room in the request, so their offsets equal that of the status,
  // 16.
  const int32_t offsets[6] = {0, 4, 8, 16, 16, 16};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(getle32(&m[22 + 4 * i]), offsets[i]) << i;
  ASSERT_EQ(m.size(), 62u + 20u);
  EXPECT_EQ(getle32(&m[62 + 8]), 100);
  EXPECT_EQ(getle32(&m[62 + 12]), 400);
  // Start and end must lie side by side to be sent as eight bytes, so the caller's second time,
  // 150, is lost.
  EXPECT_EQ(times[1], 400);    // the last time over the second, as stated
  EXPECT_EQ(values[0], 9.0f);  // never sent, never converted

  // The reply fills the areas at their full size; its reals are VAX.
  const unsigned char vax1[4] = {0x80, 0x40, 0, 0};
  std::vector<unsigned char> data = ints({2, 120, 130, 0, 0});
  for (int i = 0; i < 4; ++i) data.insert(data.end(), vax1, vax1 + 4);
  auto tail = ints({0, 0, 0, 0, 0});
  data.insert(data.end(), tail.begin(), tail.end());
  // Unlike the request, the reply has full arrays: 16 bytes each at 4, 20 and 36, then the status
  // at 52.
  auto reply = replyhead(1, 6, 56, {0, 1, 1, 1, 1, 1}, {0, 0, 4, 20, 36, 52}, data);
  EXPECT_EQ(x.takereply(reply.data(), static_cast<int>(reply.size())), 0);
  x.finish();
  EXPECT_EQ(count, 2);
  EXPECT_EQ(times[0], 120);
  EXPECT_EQ(times[1], 130);
  // All four become 1.0 although the count came back as 2: the conversion follows the bytes
  // written, not the count.
  for (float v : values) EXPECT_EQ(v, 1.0f);
}

TEST(ArchiveCall, ReplyShorterThanAnAreaConvertsOnlyWhatItWrote) {
  int32_t point = 3, count = 4, status = 0;
  int32_t times[4] = {100, 150, 175, 400}, statuses[4] = {};
  float values[4] = {9.0f, 9.0f, 9.0f, 9.0f};
  VQarcarg args[6] = {{2, 4, &point},  {1, 4, &count},    {1, 16, times},
                      {1, 16, values}, {1, 16, statuses}, {1, 4, &status}};
  VQarcexchange x(1, 6, args, true);
  ASSERT_EQ(x.prepare(), 1);
  requests(x);
  // The values area starts 4 bytes before the reply's end: one element.
  const unsigned char vax1[4] = {0x80, 0x40, 0, 0};
  std::vector<unsigned char> data = ints({1, 120, 0, 0, 0});
  data.insert(data.end(), vax1, vax1 + 4);
  // The total is 24 and the values begin at 20, which leaves 4 bytes for an area of 16. The
  // statuses and the status have flag 0 and are not touched.
  auto reply = replyhead(1, 6, 24, {0, 1, 1, 1, 0, 0}, {0, 0, 4, 20, 0, 0}, data);
  EXPECT_EQ(x.takereply(reply.data(), static_cast<int>(reply.size())), 0);
  x.finish();
  EXPECT_EQ(values[0], 1.0f);
  // Still the caller's IEEE 9.0. It was not sent, so converting it from VAX would have changed a
  // number the reply did not write.
  EXPECT_EQ(values[1], 9.0f);
  EXPECT_EQ(values[3], 9.0f);
}

TEST(ArchiveCall, TimeRangeWithOneTimeNeverTouchesMemoryBeyondIt) {
  // The guard lies where a second time would be, so writing the end of the range there would show.
  struct {
    int32_t time;
    int32_t guard;
  } t = {500, 0x5A5A5A5A};
  int32_t point = 3, count = 1, status = 0, statuses[1] = {};
  float values[1] = {};
  VQarcarg args[6] = {{2, 4, &point}, {1, 4, &count},   {1, 4, &t.time},
                      {1, 4, values}, {1, 4, statuses}, {1, 4, &status}};
  VQarcexchange x(3, 6, args, true);
  ASSERT_EQ(x.prepare(), 1);
  auto msgs = requests(x);
  // The only time serves as both start and end, 500 to 500.
  EXPECT_EQ(getle32(&msgs[0][62 + 8]), 500);
  EXPECT_EQ(getle32(&msgs[0][62 + 12]), 500);
  EXPECT_EQ(t.guard, 0x5A5A5A5A);
}

TEST(ArchiveCall, ReplyFlagZeroLeavesTheCallersAreaAlone) {
  timefiltercall c(2);
  c.r1 = 11;
  c.r2 = 22;
  VQarcexchange x(15, 6, c.args, false);
  ASSERT_EQ(x.prepare(), 1);
  requests(x);
  auto data = ints({77, 88, -5});
  // Flag 0 for the first result means that the 77 at its offset is ignored; the second takes 88
  // from offset 4 and the status -5 from offset 8.
  auto reply = replyhead(15, 6, 12, {0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 4, 8}, data);
  EXPECT_EQ(x.takereply(reply.data(), static_cast<int>(reply.size())), 0);
  EXPECT_EQ(c.r1, 11);
  EXPECT_EQ(c.r2, 88);
  EXPECT_EQ(c.status, -5);
}

TEST(ArchiveCall, ReplyOverSeveralMessagesFillsEachAreaOnce) {
  // 1500 statuses: 6000 bytes, split over a first message and continuations
  // of odd sizes, across argument boundaries.
  const int32_t n = 1500;
  int32_t point = 1, count = n, status = 0;
  std::vector<int32_t> times(n, 0), statuses(n, 0);
  std::vector<float> values(n, 0.0f);
  VQarcarg args[6] = {
      {2, 4, &point}, {1, 4, &count}, {1, 4 * n, times.data()}, {1, 4 * n, values.data()}, {1, 4 * n, statuses.data()},
      {1, 4, &status}};
  VQarcexchange x(5, 6, args, false);
  ASSERT_EQ(x.prepare(), 1);
  requests(x);

  std::vector<unsigned char> data = ints({n});
  for (int i = 0; i < n; ++i) {
    auto b = ints({1000 + i});
    data.insert(data.end(), b.begin(), b.end());
  }
  for (int i = 0; i < n; ++i) {
    float f = static_cast<float>(i);
    unsigned char b[4];
    std::memcpy(b, &f, 4);
    // IEEE to VAX by the byte rule, written out here independently.
    unsigned E = ((b[3] & 0x7Fu) << 1) | (b[2] >> 7);
    unsigned char v[4] = {0, 0, 0, 0};
    // Zero stays four zero bytes; adding 2 to its exponent would turn it into a small number.
    if (i != 0) {
      unsigned e = E + 2;
      v[0] = static_cast<unsigned char>((b[2] & 0x7F) | ((e & 1) << 7));
      v[1] = static_cast<unsigned char>((b[3] & 0x80) | (e >> 1));
      v[2] = b[0];
      v[3] = b[1];
    }
    data.insert(data.end(), v, v + 4);
  }
  for (int i = 0; i < n; ++i) {
    auto b = ints({-i});
    data.insert(data.end(), b.begin(), b.end());
  }
  auto b = ints({0});
  data.insert(data.end(), b.begin(), b.end());
  const int32_t total = static_cast<int32_t>(data.size());
  // With n = 1500 the arrays start at 4, 6004 and 12004 and the status at 18004, for a total of
  // 18008.
  std::vector<int32_t> offs = {0, 0, 4, 4 + 4 * n, 4 + 8 * n, 4 + 12 * n};

  // First message with only 1000 data bytes, then pieces of 4092, 7 and the rest.
  std::vector<unsigned char> first(data.begin(), data.begin() + 1000);
  auto reply = replyhead(5, 6, total, {0, 1, 1, 1, 1, 1}, offs, first);
  ASSERT_EQ(x.takereply(reply.data(), static_cast<int>(reply.size())), 1);
  size_t pos = 1000;
  // The piece of 7 cuts through the middle of an element, and later pieces run over from one array
  // into the next, as from 5099 to 8100 across 6004.
  const size_t pieces[] = {4092, 7, 3001};
  for (int k = 0; pos < data.size(); ++k) {
    const size_t len = std::min(pieces[k % 3], data.size() - pos);
    const int r = x.takereply(data.data() + pos, static_cast<int>(len));
    pos += len;
    // 1 asks for another message; 0 comes only with the piece that completes the total.
    ASSERT_EQ(r, pos < data.size() ? 1 : 0);
  }
  ASSERT_EQ(pos, data.size());
  x.finish();
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(times[i], 1000 + i);
    ASSERT_EQ(values[i], static_cast<float>(i));
    ASSERT_EQ(statuses[i], -i);
  }
}

TEST(ArchiveCall, ReplyOffsetsAndLengthsCannotReachOutsideTheAreas) {
  struct row {
    int32_t total;
    std::vector<int32_t> offsets;
    int expect;
  };
  // Each row breaks one rule of the header, and the 12 bytes of data behind it are the same for
  // all. The whole reply is refused, not just the argument concerned.
  const row rows[] = {
      {12, {0, 0, 0, 0, -4, 8}, -10732},  // before the data
      {12, {0, 0, 0, 0, 13, 8}, -10732},  // past the reply's total
      {-1, {0, 0, 0, 0, 0, 0}, -10732},   // negative total
      {1024001, {0, 0, 0, 0, 0, 0}, -10732},
  };
  for (const row& r : rows) {
    timefiltercall c(2);
    VQarcexchange x(15, 6, c.args, false);
    ASSERT_EQ(x.prepare(), 1);
    requests(x);
    auto reply = replyhead(15, 6, r.total, {0, 0, 0, 0, 1, 1}, r.offsets, ints({1, 2, 3}));
    EXPECT_EQ(x.takereply(reply.data(), static_cast<int>(reply.size())), r.expect);
  }
  {
    // A reply area larger than the caller's: only the caller's 4 bytes are
    // written; the bytes after it stay.
    struct {
      int32_t r1;
      int32_t guard;
    } out = {0, 0x5A5A5A5A};
    timefiltercall c(2);
    // Moves the first result to a place with a guard behind it; its length in the table stays 4.
    c.args[3].area = &out.r1;
    VQarcexchange x(15, 6, c.args, false);
    ASSERT_EQ(x.prepare(), 1);
    requests(x);
    // Sixteen bytes are on offer from offset 0, with no other argument flagged to end the area
    // sooner.
    auto reply = replyhead(15, 6, 16, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}, ints({1, 2, 3, 4}));
    EXPECT_EQ(x.takereply(reply.data(), static_cast<int>(reply.size())), 0);
    EXPECT_EQ(out.r1, 1);
    EXPECT_EQ(out.guard, 0x5A5A5A5A);
  }
  {
    // A first message shorter than its header, and an empty continuation.
    timefiltercall c(2);
    VQarcexchange x(15, 6, c.args, false);
    ASSERT_EQ(x.prepare(), 1);
    requests(x);
    auto reply = replyhead(15, 6, 12, {}, {}, {});
    // One byte less than the header, so the last offset would be incomplete.
    EXPECT_EQ(x.takereply(reply.data(), 61), -10732);
    // A new exchange, so the failure above has no influence on the second case.
    VQarcexchange y(15, 6, c.args, false);
    ASSERT_EQ(y.prepare(), 1);
    requests(y);
    // A header without data is accepted and gives 1, because the 12 bytes it promises are still to
    // come.
    ASSERT_EQ(y.takereply(reply.data(), 62), 1);
    // An empty message brings the reply no nearer to its total, so it ends the exchange with an
    // error instead of another wait.
    EXPECT_EQ(y.takereply(reply.data(), 0), -10732);
  }
}

}  // namespace
