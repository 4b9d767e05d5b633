// The ring buffers write and read their records in place, in memory; the
// buffer files go through streams. Both forms must give the same bytes and
// take the same bytes, down to a record cut short anywhere.
#include "buffering/vqbufrecord.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "classes/vqvalue.h"

namespace {

std::string streambytes(const VQsrcptevent& e) {
  std::ostringstream os;
  EXPECT_EQ(writerecord(os, e), 0);
  return os.str();
}

std::vector<VQsrcptevent> events() {
  VQtimestamp t(1.7e9 + 0.25);
  std::vector<VQvalue> values = {VQvalue(),
                                 VQvalue(vqgoodstatus),
                                 VQvalue(int16_t(-7), vqgoodstatus),
                                 VQvalue(int32_t(123456), vqgoodstatus),
                                 VQvalue(12.5f, vqgoodstatus),
                                 VQvalue(-3.25, vqgoodstatus),
                                 VQvalue(t, vqgoodstatus),
                                 VQvalue(VQstring(""), vqgoodstatus),
                                 VQvalue(VQstring(std::string(300, 's').c_str()), vqgoodstatus),
                                 VQvalue(static_cast<const void*>("\x01\x00\x02"), uint32_t(3), vqgoodstatus)};
  VQvalue vq2;
  EXPECT_EQ(vq2.setvq2(1.25f, 3), 0);
  values.push_back(vq2);
  std::vector<VQsrcptevent> out;
  int16_t source = 0;
  for (const VQvalue& v : values) out.emplace_back(v, t, 4711, source++);
  return out;
}

// Records as a writer of another process might have left them: the older
// five-word status form, a type byte that is no value type, and a length
// beyond any value.
std::vector<std::string> craftedrecords() {
  const std::string head(
      "\x00\x01"
      "\x00\x00\x12\x67"
      "\x65\x53\xf1\x00\x40\x00\x00\x00",
      14);
  return {head +
              std::string("\x0c"
                          "\x00\x00\x00\x00",
                          5) +
              std::string(16, '\0') + std::string("\x41\x48\x00\x00", 4),
          head + "\x7f",
          head + std::string("\x12"
                             "\x80\x00\x00\x00"
                             "\x7f\xff\xff\xff"
                             "abc",
                             12)};
}

TEST(BufRecord, TheMemoryFormWritesTheStreamFormsBytesAndNothingWhenItDoesNotFit) {
  for (const VQsrcptevent& e : events()) {
    const std::string want = streambytes(e);
    ASSERT_EQ(want.size(), recordlength(e));
    for (size_t room = 0; room <= want.size() + 1; ++room) {
      std::vector<unsigned char> block(want.size() + 8, 0xAA);
      const size_t n = writerecord(block.data(), room, e);
      if (room < want.size()) {
        EXPECT_EQ(n, 0u) << room;
        EXPECT_EQ(std::string(block.begin(), block.end()), std::string(block.size(), '\xAA')) << room;
      } else {
        ASSERT_EQ(n, want.size());
        EXPECT_EQ(std::string(block.begin(), block.begin() + n), want);
        EXPECT_EQ(block[n], 0xAA);
      }
    }
  }
}

TEST(BufRecord, TheMemoryFormReadsAsTheStreamFormDoesAtEveryCut) {
  std::vector<std::string> records;
  for (const VQsrcptevent& e : events()) records.push_back(streambytes(e));
  for (const std::string& r : craftedrecords()) records.push_back(r);
  for (const std::string& full : records) {
    // Cut anywhere, and with the next record's bytes behind it.
    for (size_t cut = 0; cut <= full.size() + 3; ++cut) {
      const std::string bytes = (full + "\x00\x02\x00").substr(0, cut);
      std::istringstream is(bytes);
      VQsrcptevent fromstream(VQvalue(int32_t(9), vqgoodstatus), VQtimestamp(5.0), 1, 8);
      VQsrcptevent frommemory = fromstream;
      const VQstatus s = readrecord(is, fromstream);
      VQstatus m = 12345;
      const size_t n = readrecord(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), frommemory, m);
      ASSERT_EQ(m.code(), s.code()) << "cut " << cut << " of " << full.size();
      if (s == 0) {
        EXPECT_EQ(int64_t(n), int64_t(is.tellg())) << cut;
      } else {
        EXPECT_EQ(n, 0u) << cut;
      }
      // A failed read leaves the event as it was, in both forms.
      EXPECT_EQ(streambytes(frommemory), streambytes(fromstream)) << cut;
      EXPECT_EQ(frommemory.source, fromstream.source) << cut;
    }
  }
}

}  // namespace
