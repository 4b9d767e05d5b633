/*
 * Exercises a table of typed columns: column set-up, cells, row counts, and the stream form it is
 * written to and read from. Grids are built with the puts, written to a string, compared with
 * bytes spelled out by hand and read back into a fresh grid. Defined columns share one row count,
 * so a put past the end extends them together. Negative results are refusals, while small positive
 * ones are successes with a note, such as 1 for a column defined by the put, so the tests compare
 * exact codes.
 */
#include "classes/vqgrid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "tests/classes/vqtimetest.h"
#include "tests/classes/windowbuf.h"

namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Hands back whatever was written even if the write is refused, so that a test can look at the
// partial bytes. The status goes to r when one is given.
std::string streamof(const VQgrid& g, VQstatus* r = nullptr, uint32_t page = 0, uint32_t budget = 0xFFFFFFFFu) {
  std::ostringstream os;
  VQstatus s = g.passivate(os, page, budget);
  if (r != nullptr) *r = s;
  return os.str();
}

TEST(VQcolumn, SetcolinfoChecksSizesPerType) {
  struct Case {
    int32_t type, size;
    int32_t result;
  } cases[] = {
      {2, 1, 0},       {2, 2, 0}, {2, 4, 0},    {2, 8, -285}, {5, 4, 0},     {5, 2, -285},
      {3, 4, 0},       {3, 8, 0}, {3, 2, -285}, {4, 8, 0},    {4, 1, -285},  {1, 1024, 0},
      {1, 1025, -285}, {1, 0, 0}, {0, 77, 0},   {6, 4, -284}, {-1, 4, -284},
  };
  for (const Case& c : cases) {
    VQcolumn col;
    // The column starts out as a defined int16, which shows that a refused change does not keep
    // the old definition: type and size are back at 0.
    ASSERT_EQ(0, col.setcolinfo("x", 2, 2));
    EXPECT_EQ(c.result, col.setcolinfo("x", c.type, c.size)) << c.type << "/" << c.size;
    EXPECT_EQ(c.result == 0 ? c.type : 0, col.type());
    EXPECT_EQ(c.result == 0 ? c.size : 0, col.size());
  }
}

TEST(VQcolumn, RowCountsGrowInStepsOfTen) {
  VQcolumn col;
  EXPECT_EQ(0, col.setnumrows(0));  // n equal to the row count comes first
  EXPECT_EQ(-282, col.setnumrows(3));
  ASSERT_EQ(0, col.setcolinfo("n", 2, 4));
  EXPECT_EQ(2, col.setnumrows(25));
  // Room comes in tens and stays ahead of the rows: 25 rows make room for 30, and 30 rows make
  // room for (30 / 10 + 1) * 10 = 40.
  EXPECT_EQ(30, col.maxrows());
  EXPECT_EQ(0, col.setnumrows(25));
  EXPECT_EQ(-281, col.setnumrows(-1));
  EXPECT_EQ(2, col.setnumrows(30));
  EXPECT_EQ(40, col.maxrows());
  int32_t v = 7;
  EXPECT_EQ(0, col.putcell(29, &v));
  EXPECT_EQ(2, col.setnumrows(5));  // shrinking zeroes the rows let go
  EXPECT_EQ(2, col.setnumrows(30));
  int32_t status = -1, back = -1;
  EXPECT_EQ(0, col.getcell(29, &back, status));
  EXPECT_EQ(0, back);
  EXPECT_EQ(0, status);
}

TEST(VQcolumn, NegativeAndOutOfRangeIndexesAreRefused) {
  VQcolumn col;
  ASSERT_EQ(0, col.setcolinfo("n", 2, 4));
  int32_t v = 1, status = 0;
  EXPECT_EQ(-281, col.putcell(-1, &v));
  EXPECT_EQ(-281, col.getcell(-1, &v, status));
  EXPECT_EQ(-281, col.putcells(&v, 1, -3));
  EXPECT_EQ(-281, col.putcells(&v, -1, 0));
  // Row 0 is just past the end of an empty column, so the put adds it and returns 2. Row 1 then
  // lies outside for reading, which does not extend the column.
  EXPECT_EQ(2, col.putcell(0, &v));
  EXPECT_EQ(-281, col.getcell(1, &v, status));
  EXPECT_EQ(nullptr, col.cellptr(-1));
  EXPECT_EQ(nullptr, col.cellptr(1));

  VQgrid g(2);
  EXPECT_EQ(-281, g.putint(-1, 0, 5));
  EXPECT_EQ(-281, g.putint(0, -1, 5));
  EXPECT_EQ(-281, g.setcolinfo(-1, "x", 2, 4));
  EXPECT_EQ(-281, g.putstring(-2, 1, "a", 0));
  EXPECT_EQ(-281, g.setnumrows(-1));
  EXPECT_EQ(0, g.numrows());
}

TEST(VQcolumn, StringCellsAreCutAndPadded) {
  VQcolumn col;
  ASSERT_EQ(0, col.setcolinfo("s", 1, 4));
  // A length of 0 means the whole text, cut to the cell's 4 bytes. A full cell has no terminator,
  // hence memcmp and not a string compare.
  ASSERT_EQ(2, col.putstring(0, "abcdef", 0));
  EXPECT_EQ(0, std::memcmp(col.cellptr(0), "abcd", 4));
  ASSERT_EQ(2, col.putstring(1, "ab", 5));  // a length past the text stops at its end
  EXPECT_EQ(0, std::memcmp(col.cellptr(1), "ab\0\0", 4));
  ASSERT_EQ(2, col.putstring(2, "abcdef", 3));
  EXPECT_EQ(0, std::memcmp(col.cellptr(2), "abc\0", 4));
  ASSERT_EQ(2, col.putstring(3, nullptr, 0));
  EXPECT_EQ(0, std::memcmp(col.cellptr(3), "\0\0\0\0", 4));

  char buf[8];
  int32_t status = 0;
  // The x fill shows which bytes a read writes. With a length of 8 the four characters get one
  // terminator and the last three bytes stay x.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(0, col.getstring(0, buf, 8, status));
  EXPECT_EQ(0, std::memcmp(buf, "abcd\0xxx", 8));
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(0, col.getstring(0, buf, 4, status));  // as long as the buffer: no terminator
  EXPECT_EQ(0, std::memcmp(buf, "abcdx", 5));
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(0, col.getstring(1, buf, 3, status));
  EXPECT_EQ(0, std::memcmp(buf, "ab\0x", 4));
  std::memset(buf, 'x', sizeof buf);
  // Length 0 sets no limit: the whole cell and a terminator are written. getcell below does the
  // same, so for either call the buffer needs the cell size plus one byte, here 5.
  EXPECT_EQ(0, col.getstring(0, buf, 0, status));
  EXPECT_STREQ("abcd", buf);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(0, col.getcell(1, buf, status));
  EXPECT_EQ(0, std::memcmp(buf, "ab\0\0\0", 5));

  VQcolumn empty;
  ASSERT_EQ(0, empty.setcolinfo("e", 1, 0));
  EXPECT_EQ(4, empty.putstring(0, "abc", 0));
  EXPECT_EQ(4, empty.getstring(0, buf, 0, status));
  VQcolumn n;
  ASSERT_EQ(0, n.setcolinfo("n", 2, 4));
  EXPECT_EQ(-284, n.putstring(0, "a", 0));
}

TEST(VQgrid, TypedPutsDefineColumnsOnFirstUse) {
  VQgrid g;
  // 1 tells that the put defined the column, here as a 4-byte int; the next put adds a row and
  // returns 0.
  EXPECT_EQ(1, g.putint(0, 0, 42));
  EXPECT_EQ(2, g.coltype(0));
  EXPECT_EQ(4, g.colsize(0));
  EXPECT_EQ(0, g.putint(1, 0, 43));
  EXPECT_EQ(2, g.numrows());
  EXPECT_EQ(1, g.putint16(0, 1, -3));
  EXPECT_EQ(1, g.putfloat(0, 2, 1.5f));
  EXPECT_EQ(1, g.putdouble(0, 3, 2.5));
  // Row 4 raises the whole grid from 2 rows to 5, and the five letters set the column's size,
  // which then limits later texts.
  EXPECT_EQ(0, g.putstring(4, 4, "hello", 0));  // defined by its first text, not 1
  EXPECT_EQ(1, g.coltype(4));
  EXPECT_EQ(5, g.colsize(4));
  EXPECT_EQ(5, g.numrows());
  EXPECT_EQ(-284, g.putint(0, 4, 1));
  EXPECT_EQ(-284, g.putstring(0, 0, "x", 0));
  EXPECT_EQ(-284, g.putint16(0, 0, 1));  // an int32 column does not take an int16
  EXPECT_EQ(-285, g.putstring(0, 5, std::string(2000, 'a').c_str(), 0));
  EXPECT_EQ(0, g.coltype(5));
  // Every column has the grid's row count.
  for (int32_t i = 0; i < g.numcols(); ++i) {
    if (g.coltype(i) != 0) {
      EXPECT_EQ(5, g.column(i)->numrows()) << i;
    }
  }
  int32_t v = 0, status = 0;
  EXPECT_EQ(0, g.getint(1, 0, v, status));
  EXPECT_EQ(43, v);
}

TEST(VQgrid, TypedGettersConvertByCellSize) {
  VQgrid g;
  ASSERT_EQ(0, g.setcolinfo(0, "b", 2, 1));
  ASSERT_EQ(0, g.setcolinfo(1, "h", 2, 2));
  ASSERT_EQ(0, g.setcolinfo(2, "t", 4, 8));
  ASSERT_EQ(0, g.setcolinfo(3, "d", 3, 8));
  ASSERT_EQ(0, g.setcolinfo(4, "v", 4, 4));
  int8_t b = -5;
  int16_t h = -300;
  double t = 1e9;
  ASSERT_EQ(0, g.putcell(0, 0, &b));
  ASSERT_EQ(0, g.putcell(0, 1, &h));
  ASSERT_EQ(0, g.putcell(0, 2, &t));
  ASSERT_EQ(0, g.putcell(0, 3, &t));
  ASSERT_EQ(0, g.putint(0, 4, 77));

  // The preset 5a bytes show whether a one-byte cell is widened over the full int: -5 is fb in the
  // cell and must come out as fffffffb.
  int32_t v = 0x5A5A5A5A, status = 0;
  EXPECT_EQ(0, g.getint(0, 0, v, status));
  EXPECT_EQ(-5, v);
  EXPECT_EQ(0, g.getint(0, 1, v, status));
  EXPECT_EQ(-300, v);
  EXPECT_EQ(0, g.getint(0, 4, v, status));
  EXPECT_EQ(77, v);
  v = 0x5A5A5A5A;
  EXPECT_EQ(-285, g.getint(0, 2, v, status));  // an 8-byte time does not fit an int32
  EXPECT_EQ(0x5A5A5A5A, v);
  int16_t s = 0;
  EXPECT_EQ(0, g.getint16(0, 0, s, status));
  EXPECT_EQ(-5, s);
  // -284 means the column's type is wrong for the getter, -285 that the type fits but the cell is
  // wider than the target.
  EXPECT_EQ(-284, g.getint16(0, 4, s, status));
  float f = 0;
  EXPECT_EQ(-285, g.getfloat(0, 3, f, status));
  EXPECT_EQ(-284, g.getfloat(0, 0, f, status));
  EXPECT_EQ(-281, g.getint(0, 9, v, status));
}

// One int32 column "a" of 2 rows: 5 + (1 + 13) + 2 * 4 = 27 bytes.
TEST(VQgrid, StreamSizeAndRowsFitting) {
  VQgrid g;
  ASSERT_EQ(1, g.putint(0, 0, 1));
  ASSERT_EQ(0, g.putint(1, 0, -2));
  ASSERT_EQ(0, g.setcolname(0, "a"));
  EXPECT_EQ(27, g.streamsize(0xFFFFFFFFu));
  // The header takes 5 + 14 = 19 bytes and a row 4: a budget of 26 leaves 7, room for one row, and
  // 18 does not even hold the header. The second argument is the row to start from, so from row 1
  // there is one left.
  EXPECT_EQ(2u, g.rowsfitting(27, 0));
  EXPECT_EQ(1u, g.rowsfitting(26, 0));
  EXPECT_EQ(0u, g.rowsfitting(18, 0));
  EXPECT_EQ(1u, g.rowsfitting(27, 1));
  EXPECT_EQ(hex(unhex("01"
                      "00000001"
                      "0161"
                      "00000002"
                      "00000004"
                      "00000002"
                      "00000001"
                      "fffffffe")),
            hex(streamof(g)));
}

// The version 1 bytes of the grid that buildfixture makes; the two have to be changed together.
// Cells are packed column after column without padding between them: ab fills its 3-byte cell with
// one zero, -2 is fffe, 1.5 is 3ff8000000000000, and 1e9 seconds is 41cdcd6500000000.
std::string fixturev1() {
  return unhex(
      "01"
      "00000004"
      // "s": string of size 3, rows "ab" and "xyz"
      "0173"
      "00000001"
      "00000003"
      "00000002"
      "616200"
      "78797a"
      // "h": int16
      "0168"
      "00000002"
      "00000002"
      "00000002"
      "fffe"
      "7fff"
      // "d": double, high word first
      "0164"
      "00000003"
      "00000008"
      "00000002"
      "3ff8000000000000"
      "c000000000000000"
      // "t": time of size 8 (UTC seconds as a double)
      "0174"
      "00000004"
      "00000008"
      "00000002"
      "41cdcd6500000000"
      "0000000000000000");
}

// The caller owns the grid and has to delete it. The columns are defined first, so the numeric
// puts return 0 and not the 1 of a first use.
VQgrid* buildfixture() {
  VQgrid* g = new VQgrid;
  EXPECT_EQ(0, g->setcolinfo(0, "s", 1, 3));
  EXPECT_EQ(0, g->setcolinfo(1, "h", 2, 2));
  EXPECT_EQ(0, g->setcolinfo(2, "d", 3, 8));
  EXPECT_EQ(0, g->setcolinfo(3, "t", 4, 8));
  EXPECT_EQ(0, g->putstring(0, 0, "ab", 0));
  EXPECT_EQ(0, g->putstring(1, 0, "xyz", 0));
  EXPECT_EQ(0, g->putint16(0, 1, -2));
  EXPECT_EQ(0, g->putint16(1, 1, 32767));
  EXPECT_EQ(0, g->putdouble(0, 2, 1.5));
  EXPECT_EQ(0, g->putdouble(1, 2, -2.0));
  EXPECT_EQ(0, g->putdouble(0, 3, 1e9));
  EXPECT_EQ(0, g->putdouble(1, 3, 0.0));
  return g;
}

TEST(VQgrid, StreamFormVersionOneIsByteExactAndRoundTrips) {
  std::unique_ptr<VQgrid> g(buildfixture());
  VQstatus r = -1;
  EXPECT_EQ(hex(fixturev1()), hex(streamof(*g, &r)));
  EXPECT_EQ(0, r);
  EXPECT_EQ(static_cast<int64_t>(fixturev1().size()), g->streamsize(0xFFFFFFFFu));

  VQgrid back;
  uint8_t version = 9;
  std::istringstream is(fixturev1());
  ASSERT_EQ(0, back.activate(is, &version));
  EXPECT_EQ(1, version);
  EXPECT_EQ(2, back.numrows());
  EXPECT_TRUE(back.equals(*g));
  EXPECT_EQ(fixturev1(), streamof(back));
}

// Cells of every width go big-endian, whatever the stream's buffer shows
// at a time: nothing, a few bytes, less than a column or all of it. The
// columns are long enough to be moved in blocks and end in a part block.
TEST(VQgrid, StreamFormCellsAreBigEndianWhateverTheBufferHolds) {
  const int32_t rows = 2101;
  VQgrid g;
  ASSERT_EQ(0, g.setcolinfo(0, "b", 2, 1).code());
  ASSERT_EQ(0, g.setcolinfo(1, "h", 2, 2).code());
  ASSERT_EQ(0, g.setcolinfo(2, "i", 2, 4).code());
  ASSERT_EQ(0, g.setcolinfo(3, "f", 3, 4).code());
  ASSERT_EQ(0, g.setcolinfo(4, "d", 3, 8).code());
  ASSERT_EQ(0, g.setcolinfo(5, "s", 1, 4).code());
  std::string cells[6];
  auto ok = [](VQstatus r) { return r.code() >= 0; };
  // Builds the expected bytes with shifts, highest byte first, so they do not depend on the byte
  // order of the machine: 0x0102 at width 2 gives 01 02.
  auto be = [](std::string& out, uint64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) out += static_cast<char>(v >> (8 * k));
  };
  for (int32_t r = 0; r < rows; ++r) {
    const int8_t b = static_cast<int8_t>(r * 37);
    const int16_t h = static_cast<int16_t>(r * 7919 - 30000);
    const int32_t i = static_cast<int32_t>(static_cast<uint32_t>(r) * 2654435761u);
    const float f = static_cast<float>(r) * -0.37f;
    const double d = static_cast<double>(r) * 1e-3 - 1.0;
    const std::string text = std::to_string(r % 1000);
    ASSERT_TRUE(ok(g.putcell(r, 0, &b)));
    ASSERT_TRUE(ok(g.putint16(r, 1, h)));
    ASSERT_TRUE(ok(g.putint(r, 2, i)));
    ASSERT_TRUE(ok(g.putfloat(r, 3, f)));
    ASSERT_TRUE(ok(g.putdouble(r, 4, d)));
    ASSERT_TRUE(ok(g.putstring(r, 5, text.c_str(), 0)));
    uint32_t fbits;
    uint64_t dbits;
    std::memcpy(&fbits, &f, 4);
    std::memcpy(&dbits, &d, 8);
    be(cells[0], static_cast<uint8_t>(b), 1);
    be(cells[1], static_cast<uint16_t>(h), 2);
    be(cells[2], static_cast<uint32_t>(i), 4);
    be(cells[3], fbits, 4);
    be(cells[4], dbits, 8);
    cells[5] += text + std::string(4 - text.size(), '\0');
  }
  std::string form = unhex(
      "01"
      "00000006");
  const char* names = "bhifds";
  const int32_t types[] = {2, 2, 2, 3, 3, 1}, sizes[] = {1, 2, 4, 4, 8, 4};
  for (int c = 0; c < 6; ++c) {
    form += std::string("\1") + names[c];
    be(form, static_cast<uint32_t>(types[c]), 4);
    be(form, static_cast<uint32_t>(sizes[c]), 4);
    be(form, rows, 4);
    form += cells[c];
  }
  // Columns hold 2101 to 16808 bytes of cells, so 4096 is shorter than every column but the first,
  // and form.size() covers all 48412 bytes at once.
  for (size_t window : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, form.size()}) {
    SCOPED_TRACE(window);
    windowbuf out(window);
    std::ostream os(&out);
    ASSERT_EQ(0, g.passivate(os, 0, 0xFFFFFFFFu));
    EXPECT_TRUE(out.written() == form);
    windowbuf in(window, form);
    std::istream is(&in);
    VQgrid back;
    ASSERT_EQ(0, back.activate(is, nullptr));
    EXPECT_TRUE(back.equals(g));
  }
}

TEST(VQgrid, StreamFormVersionZeroCutsTimesAndLongStrings) {
  // Version 0 writes times as local time, so the zone is fixed: under UTC 1e9 seconds comes out as
  // 3b9aca00, which is 1,000,000,000, and another zone would shift it.
  vqtimetest::usezone(vqtimetest::utc);
  std::unique_ptr<VQgrid> g(buildfixture());
  g->setversion(0);
  ASSERT_EQ(2, g->setcolinfo(4, "L", 1, 300));
  ASSERT_EQ(0, g->putstring(0, 4, std::string(300, 'q').c_str(), 0));
  ASSERT_EQ(0, g->putstring(1, 4, "short", 0));
  std::string expect = fixturev1();
  expect[0] = 0;
  expect[4] = 5;
  // The time column goes as int32 VQ time (UTC here) with size 4.
  size_t t = expect.find(unhex("0174"));
  expect = expect.substr(0, t) + unhex(
                                     "0174"
                                     "00000004"
                                     "00000004"
                                     "00000002"
                                     "3b9aca00"
                                     "00000000");
  // The size field and the cells both stop at 256 (0x100): 44 of the 300 letters are lost, and the
  // text short is filled up with 251 zeros.
  expect += unhex(
                "014c"
                "00000001"
                "00000100"
                "00000002") +
            std::string(256, 'q') + "short" + std::string(251, '\0');
  VQstatus r = -1;
  EXPECT_EQ(hex(expect), hex(streamof(*g, &r)));
  EXPECT_EQ(0, r);

  VQgrid back;
  uint8_t version = 9;
  std::istringstream is(expect);
  ASSERT_EQ(0, back.activate(is, &version));
  EXPECT_EQ(0, version);
  EXPECT_EQ(4, back.colsize(3));
  EXPECT_EQ(256, back.colsize(4));
}

TEST(VQgrid, PagesCarryTheRowsThatFitTheBudget) {
  VQgrid g;
  for (int32_t r = 0; r < 25; ++r) ASSERT_LE(g.putint(r, 0, r), 1);
  ASSERT_EQ(0, g.setcolname(0, "a"));
  const uint32_t budget = 19 + 10 * 4;  // header 5 + 14, ten rows
  ASSERT_EQ(10u, g.rowsfitting(budget, 0));
  // A page holds ten rows here, so page p starts at row 10 * p and page 2 has the 5 rows from 20
  // on. Page 3 would start at 30, past the end, and still is a complete form with headers and no
  // rows.
  struct Case {
    uint32_t page;
    int32_t rows, first;
  } cases[] = {{0, 10, 0}, {1, 10, 10}, {2, 5, 20}, {3, 0, 0}, {1000, 0, 0}};
  for (const Case& c : cases) {
    VQgrid back;
    std::istringstream is(streamof(g, nullptr, c.page, budget));
    ASSERT_EQ(0, back.activate(is, nullptr)) << c.page;
    EXPECT_EQ(c.rows, back.numrows()) << c.page;
    for (int32_t r = 0; r < c.rows; ++r) {
      int32_t v = -1, status = 0;
      ASSERT_EQ(0, back.getint(r, 0, v, status));
      EXPECT_EQ(c.first + r, v);
    }
  }
}

TEST(VQgrid, LongNamesAreCutToWhatTheStreamCarries) {
  VQgrid g;
  std::string name(300, 'n');
  ASSERT_EQ(0, g.setcolinfo(0, name.c_str(), 2, 4));
  // The name's length goes in one byte, so 255 characters are the most it can carry. Length byte,
  // 255 characters and three 4-byte fields make 268.
  EXPECT_EQ(255 + 13, g.column(0)->headersize());
  EXPECT_EQ(5 + 268, g.streamsize(0xFFFFFFFFu));
  std::string bytes = streamof(g);
  EXPECT_EQ(static_cast<size_t>(5 + 268), bytes.size());
  VQgrid back;
  std::istringstream is(bytes);
  ASSERT_EQ(0, back.activate(is, nullptr));
  EXPECT_EQ(std::string(255, 'n'), back.colname(0));
  char buf[vqgridmaxname + 1];
  int32_t type = 0, size = 0;
  EXPECT_EQ(0, g.getcolinfo(0, buf, type, size));
  EXPECT_EQ(std::string(255, 'n'), buf);
  EXPECT_EQ(-281, g.getcolinfo(1, buf, type, size));
  EXPECT_STREQ("", buf);
}

TEST(VQgrid, WriterRefusesAColumnItCannotCarry) {
  // Column 1 exists but has no type, and column 0 was never named, hence its zero length byte. The
  // refusal comes after bytes have gone out, and a failed write leaves them in the stream.
  VQgrid g(2);
  ASSERT_EQ(1, g.putint(0, 0, 5));
  VQstatus r = 0;
  std::string bytes = streamof(g, &r);
  EXPECT_EQ(-15017, r);
  // The undefined column's header is out before the refusal.
  EXPECT_EQ(hex(unhex("01"
                      "00000002"
                      "00"
                      "00000002"
                      "00000004"
                      "00000001"
                      "00000005"
                      "00"
                      "00000000"
                      "00000000"
                      "00000000")),
            hex(bytes));
}

TEST(VQgrid, ReaderRefusesWhatTheBlockCannotHold) {
  // -12102 is an unknown version, -12103 an impossible column count, -12100 a bad type or size,
  // and -12101 rows or cells that do not fit. The smallest column header is 13 bytes: with 3 bytes
  // left one column is already too many (-12103), while 13 bytes get as far as a 32-character name
  // that is cut short (-15000).
  struct Case {
    const char* bytes;
    // Announced rows have to be checked in wide arithmetic: 0x7fffffff rows of 4 bytes are
    // 8,589,934,588, more than 32 bits hold. In the last row, 0x0f000000 rows of an 8-byte column
    // would need about 2 GB of padding from a block of 39 bytes.
    int32_t result;
  } cases[] = {
      {"02", -12102},
      {"01", -15000},
      {"01000000", -15000},
      {"01ffffffff", -12103},  // negative column count
      {"017fffffff"
       "00",
       -12103},
      {"0100000001"
       "00"
       "00000000"
       "00000000"
       "00000000",
       -15017},  // undefined, no rows
      {"0100000001"
       "00"
       "00000000"
       "00000004"
       "00000002"
       "0000000000000000",
       -12101},
      {"0100000001"
       "00"
       "00000007"
       "00000004"
       "00000000",
       -12100},
      {"0100000001"
       "00"
       "00000002"
       "00000008"
       "00000000",
       -12100},
      {"0100000001"
       "00"
       "00000002"
       "00000004"
       "7fffffff"
       "00000001",
       -12101},
      {"0100000001"
       "00"
       "00000002"
       "00000004"
       "ffffffff",
       -12101},
      {"0100000001"
       "00"
       "00000002"
       "00000004"
       "00000002"
       "00000001",
       -12101},
      {"0100000001"
       "00"
       "00000002"
       "00000004"
       "00000001"
       "000000",
       -12101},
      {"0100000001"
       "00"
       "00000001"
       "fffffffb"
       "00000001"
       "00",
       -12101},  // negative string size
      {"0100000001"
       "05"
       "6162",
       -12103},
      {"0100000001"
       "20"
       "616263646566676869707172",
       -15000},
      {"0100000001"
       "00"
       "00000002"
       "00000004"
       "00000001"
       "00000009",
       0},
      // A size-0 first column announcing rows that the next column would be
      // padded to: the padding exceeds the block.
      {"0100000002"
       "00"
       "00000001"
       "00000000"
       "0f000000"
       "00"
       "00000001"
       "00000008"
       "00000001"
       "0000000000000000",
       -12101},
  };
  for (const Case& c : cases) {
    VQgrid g;
    std::istringstream is(unhex(c.bytes));
    EXPECT_EQ(c.result, g.activate(is, nullptr)) << c.bytes;
    if (c.result != 0) {
      EXPECT_EQ(0, g.numrows()) << c.bytes;
    }
  }
  // A version above 1 stops the reader at once.
  VQgrid g;
  std::istringstream is(
      unhex("02"
            "00000001"));
  uint8_t version = 0;
  EXPECT_EQ(-12102, g.activate(is, &version));
  EXPECT_EQ(2, version);
  // Only the version byte is consumed, yet the version is reported, so a caller can tell what it
  // met.
  EXPECT_EQ(1, is.tellg());
}

TEST(VQgrid, ReaderEvensOutColumnsToTheFirstOnesRows) {
  VQgrid g;
  // Column a has 3 rows and b has 1: b is filled up with zero cells, which keeps one row count for
  // the whole grid.
  std::istringstream is(
      unhex("0100000002"
            "0161"
            "00000002"
            "00000004"
            "00000003"
            "00000001"
            "00000002"
            "00000003"
            "0162"
            "00000002"
            "00000002"
            "00000001"
            "0009"));
  ASSERT_EQ(0, g.activate(is, nullptr));
  EXPECT_EQ(3, g.numrows());
  EXPECT_EQ(3, g.column(1)->numrows());
  int16_t v = -1;
  int32_t status = 0;
  EXPECT_EQ(0, g.getint16(2, 1, v, status));
  EXPECT_EQ(0, v);
}

TEST(VQgrid, ColumnsShrinkAndGrowWithTheirCells) {
  VQgrid g(3);
  ASSERT_EQ(1, g.putint(4, 2, 9));
  EXPECT_EQ(5, g.numrows());
  ASSERT_EQ(0, g.setnumcols(1));
  EXPECT_EQ(1, g.numcols());
  // Columns dropped by shrinking do not come back: number 2 returns undefined and without a name.
  ASSERT_EQ(0, g.setnumcols(3));
  EXPECT_EQ(0, g.coltype(2));
  EXPECT_EQ(nullptr, g.colname(2));
  EXPECT_EQ(0, g.setnumcols(40));  // growing past the capacity copies the columns
  EXPECT_EQ(40, g.maxcols());
  int32_t idx = -1;
  // The new column takes the index after the last, 40, passed out through idx, and gets the grid's
  // 5 rows at once.
  EXPECT_EQ(2, g.addcolumn(idx, "new", 1, 8));
  EXPECT_EQ(40, idx);
  EXPECT_EQ(5, g.column(40)->numrows());
  ASSERT_EQ(0, g.putstring(0, 40, "a*b", 0));
  EXPECT_TRUE(g.haswildcards(40));
  EXPECT_FALSE(g.haswildcards(0));
  g.clearrows();
  EXPECT_EQ(0, g.numrows());
  EXPECT_EQ(-282, g.reserverows(100));  // the first undefined column
  VQgrid r;
  ASSERT_EQ(0, r.setcolinfo(0, "a", 2, 4));
  EXPECT_EQ(0, r.reserverows(100));
  EXPECT_EQ(110, r.column(0)->maxrows());
  ASSERT_EQ(0, g.setnumcols(0));
  EXPECT_EQ(0, g.numrows());
}

TEST(VQcolumn, CellRangesAndCopies) {
  VQcolumn a;
  ASSERT_EQ(0, a.setcolinfo("a", 5, 4));
  int32_t in[4] = {1, 2, 3, 4};
  EXPECT_EQ(2, a.putcells(in, 4, 0));
  int32_t out[4] = {0, 0, 0, 0};
  int32_t count = 4;
  // count goes in as the number wanted and comes out as the number copied: from row 2 of 4 only 2
  // are left, and 3 marks the short read. Starting right at the end is still a short read with
  // count 0; one row further is refused.
  EXPECT_EQ(3, a.getcells(out, count, 2));
  EXPECT_EQ(2, count);
  EXPECT_EQ(3, out[0]);
  count = 1;
  EXPECT_EQ(3, a.getcells(out, count, 4));
  EXPECT_EQ(0, count);
  EXPECT_EQ(-281, a.getcells(out, count, 5));

  VQcolumn b;
  EXPECT_EQ(-1, a.copy(a, 0, 4));
  // Asks for 100 rows from row 1 and gets the 3 that exist. b takes over type and name as well,
  // and its row 0 is a's row 1.
  EXPECT_EQ(2, b.copy(a, 1, 100));
  EXPECT_EQ(3, b.numrows());
  EXPECT_EQ(5, b.type());
  EXPECT_STREQ("a", b.name());
  int32_t status, v;
  ASSERT_EQ(0, b.getcell(0, &v, status));
  EXPECT_EQ(2, v);
  VQcolumn undefined;
  ASSERT_EQ(0, undefined.setcolinfo("u", 0, 4));
  // Copying an undefined column succeeds and wipes b's type and rows.
  EXPECT_EQ(0, b.copy(undefined, 0, 5));
  EXPECT_EQ(0, b.type());
  EXPECT_EQ(0, b.numrows());
}

}  // namespace
