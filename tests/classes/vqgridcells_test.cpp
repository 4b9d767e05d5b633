/*
 * Drives a typed grid through cell writes, sorts, comparisons and copies, and checks the status
 * codes and the cells they leave. A column gets its type and size either from setcolinfo or from
 * the first put into it. Negative statuses are refusals, while putint answers 1 when it defines
 * the column and putvariant 2 when it adds a row. The tests build their own grids and share only
 * ints(), which reads a column back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "classes/vqgrid.h"
#include "classes/vqvariant.h"

namespace {

// A getint that fails is reported without ending the walk, so the result still has one value per
// row and positions stay comparable.
std::vector<int32_t> ints(const VQgrid& g, int32_t col) {
  std::vector<int32_t> out;
  for (int32_t r = 0; r < g.numrows(); ++r) {
    int32_t v = 0, status = 0;
    EXPECT_EQ(0, g.getint(r, col, v, status));
    out.push_back(v);
  }
  return out;
}

TEST(VQgridVariant, PutsConvertByColumnAndReportFailedGetters) {
  VQgrid g;
  ASSERT_EQ(0, g.setcolinfo(0, "b", 2, 1));
  ASSERT_EQ(1, g.putint(0, 1, 0));  // a second column to follow the rows
  int8_t seven = 7;
  ASSERT_EQ(0, g.putcell(0, 0, &seven));
  EXPECT_EQ(-10006, g.putvariant(0, 0, VQvariant(int32_t{300})));
  // 300 does not fit one byte, and the refused put has still replaced the 7 stored above with 0.
  EXPECT_EQ(0, *g.cellptr(0, 0));
  EXPECT_EQ(2, g.putvariant(1, 0, VQvariant(int32_t{-127})));
  EXPECT_EQ(2, g.numrows());
  // Row 1 was written through column 0 only, yet column 1 has to grow with it.
  EXPECT_EQ(2, g.column(1)->numrows());
  EXPECT_EQ(-284, g.putvariant(0, 0, VQvariant(1.5)));
  EXPECT_EQ(-284, g.putvariant(0, 1, VQvariant(VQstring("x"))));
  EXPECT_EQ(0, g.putvariant(0, 1, VQvariant(VQstatus(-11059))));
  EXPECT_EQ(0, g.putvariant(0, 1, VQvariant()));  // nothing stored
  // The status was stored as its integer code, and the empty variant put after it left that code
  // in place.
  EXPECT_EQ(-11059, ints(g, 1)[0]);

  VQvariant v;
  EXPECT_EQ(0, g.getvariant(1, 0, v));
  EXPECT_EQ(VQvariant::int8, v.type());
  int32_t i = 0;
  ASSERT_EQ(0, v.getint32(i));
  EXPECT_EQ(-127, i);
  EXPECT_EQ(-281, g.getvariant(0, 5, v));
  EXPECT_EQ(-281, g.getvariant(9, 0, v));
}

TEST(VQgridVariant, UndefinedColumnsTakeTheVariantsType) {
  VQgrid g;
  VQtimestamp t(1234567.25);
  EXPECT_EQ(2, g.putvariant(0, 0, VQvariant(t)));
  EXPECT_EQ(4, g.coltype(0));
  EXPECT_EQ(8, g.colsize(0));
  double utc = 0;
  // An 8-byte time column keeps the timestamp's number as a raw double.
  std::memcpy(&utc, g.cellptr(0, 0), 8);
  EXPECT_EQ(1234567.25, utc);
  VQvariant back;
  ASSERT_EQ(0, g.getvariant(0, 0, back));
  EXPECT_EQ(VQvariant::time, back.type());
  EXPECT_FALSE(back < VQvariant(t) || back > VQvariant(t));

  // Unsigned values and statuses come back as the signed integer of the same size, so the type
  // read back can differ from the one put, while the value must still compare equal.
  struct Case {
    VQvariant v;
    int32_t type, size, readback;
  } cases[] = {
      {VQvariant(uint8_t{5}), 2, 1, VQvariant::int8},
      {VQvariant(int16_t{5}), 2, 2, VQvariant::int16},
      {VQvariant(uint32_t{5}), 2, 4, VQvariant::int32},
      {VQvariant(VQstatus(5)), 2, 4, VQvariant::int32},
      {VQvariant(5.0f), 3, 4, VQvariant::float32},
      {VQvariant(5.0), 3, 8, VQvariant::float64},
      {VQvariant(VQstring("five")), 1, 1024, VQvariant::string},
  };
  for (const Case& c : cases) {
    VQgrid h;
    EXPECT_EQ(2, h.putvariant(0, 0, c.v)) << c.type << "/" << c.size;
    EXPECT_EQ(c.type, h.coltype(0));
    EXPECT_EQ(c.size, h.colsize(0));
    VQvariant r;
    ASSERT_EQ(0, h.getvariant(0, 0, r));
    EXPECT_EQ(c.readback, r.type());
    EXPECT_TRUE(r == c.v) << c.type << "/" << c.size;
  }
  VQgrid b;
  EXPECT_EQ(-284, b.putvariant(0, 0, VQvariant(VQblob(VQstring("x")))));
  EXPECT_EQ(0, b.coltype(0));

  // A 4-byte time column holds VQ time.
  VQgrid vq;
  ASSERT_EQ(0, vq.setcolinfo(0, "t", 4, 4));
  EXPECT_EQ(2, vq.putvariant(0, 0, VQvariant(VQtimestamp(86400.0))));
  int32_t cell = 0;
  std::memcpy(&cell, vq.cellptr(0, 0), 4);
  EXPECT_EQ(VQtimestamp(86400.0).getvqtime(nullptr, true), cell);
}

TEST(VQgridSort, ShellSortOrdersRowsAndCountsSwaps) {
  VQgrid g;
  for (int32_t v : {3, 1, 2}) ASSERT_LE(g.putint(g.numrows(), 0, v), 1);
  // With neighbours swapped, the count is the number of pairs out of order: 3, 1, 2 has two of
  // them, and turning 1, 2, 3 around takes three.
  EXPECT_EQ(2, g.sortrows(false));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), ints(g, 0));
  EXPECT_EQ(3, g.sortrows(true));
  EXPECT_EQ((std::vector<int32_t>{3, 2, 1}), ints(g, 0));

  VQgrid w;
  // 2147483647 minus -1 does not fit int32_t, so an order taken from the sign of the difference
  // could come out the wrong way round.
  ASSERT_EQ(1, w.putint(0, 0, 2147483647));
  ASSERT_EQ(0, w.putint(1, 0, -1));
  EXPECT_EQ(1, w.sortbycolumn(0, false));
  EXPECT_EQ((std::vector<int32_t>{-1, 2147483647}), ints(w, 0));
}

TEST(VQgridSort, EqualKeysAreNeverSwapped) {
  VQgrid g;
  // Column 0 is the key, column 1 tells the rows apart.
  int32_t keys[] = {2, 1, 2, 1, 2, 1};
  for (int32_t r = 0; r < 6; ++r) {
    ASSERT_LE(g.putint(r, 0, keys[r]), 1);
    ASSERT_LE(g.putint(r, 1, r), 1);
  }
  VQgrid same;
  for (int32_t r = 0; r < 6; ++r) ASSERT_LE(same.putint(r, 0, 4), 1);
  EXPECT_EQ(0, same.sortrows(false));
  int32_t cols[] = {0};
  bool desc[] = {false};
  int32_t swaps = g.sortbycolumns(1, cols, desc);
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 2, 2, 2}), ints(g, 0));
  // Gap 3 swaps rows 0 and 3, then 2 and 5; gap 1 finds nothing to swap, so
  // equal keys stay where the gapped swaps left them.
  EXPECT_EQ(2, swaps);
  EXPECT_EQ((std::vector<int32_t>{3, 1, 5, 0, 4, 2}), ints(g, 1));
  // Two keys, the second descending.
  int32_t two[] = {0, 1};
  bool flags[] = {false, true};
  g.sortbycolumns(2, two, flags);
  // Within key 1 the rows 3, 1, 5 become 5, 3, 1, and within key 2 the rows 0, 4, 2 become 4, 2,
  // 0.
  EXPECT_EQ((std::vector<int32_t>{5, 3, 1, 4, 2, 0}), ints(g, 1));
}

TEST(VQgridSort, EachColumnTypeOrdersAsItCompares) {
  VQgrid g;
  ASSERT_EQ(0, g.setcolinfo(0, "s", 1, 3));
  ASSERT_EQ(0, g.setcolinfo(1, "h", 2, 2));
  ASSERT_EQ(0, g.setcolinfo(2, "f", 3, 4));
  ASSERT_EQ(0, g.setcolinfo(3, "b", 2, 1));
  ASSERT_EQ(0, g.setcolinfo(4, "d", 3, 8));
  ASSERT_EQ(0, g.setcolinfo(5, "t", 4, 4));
  const char* s[] = {"abc", "abd", "ab"};
  int16_t h[] = {5, -5, 0};
  float f[] = {1.5f, -2.5f, 0.0f};
  for (int32_t r = 0; r < 3; ++r) {
    ASSERT_EQ(0, g.putstring(r, 0, s[r], 0));
    ASSERT_EQ(0, g.putint16(r, 1, h[r]));
    ASSERT_EQ(0, g.putfloat(r, 2, f[r]));
    int8_t b = static_cast<int8_t>(10 - r);
    ASSERT_EQ(0, g.putcell(r, 3, &b));
    ASSERT_EQ(0, g.putdouble(r, 4, 10.0 - r));
    ASSERT_EQ(0, g.putint(r, 5, 10 - r));
  }
  EXPECT_EQ(1, g.comparecell(0, 1, 2));
  EXPECT_EQ(-1, g.comparecell(2, 0, 0));  // "ab" sorts before "abc"
  EXPECT_EQ(1, g.comparecell(0, 1, 1));
  EXPECT_EQ(0, g.comparecell(0, 1, 3));  // one-byte integers compare equal
  EXPECT_EQ(0, g.comparecell(0, 1, 4));  // as do doubles
  EXPECT_EQ(1, g.comparecell(0, 1, 5));
  // Column 7 does not exist, and the answer is 0, the same as for equal cells.
  EXPECT_EQ(0, g.comparecell(0, 7, 5));
  // The rows hold 10, 9, 8 but stay put, because a comparison of 0 causes no swap.
  EXPECT_EQ(0, g.sortbycolumn(3, false));
  EXPECT_EQ(0, g.sortbycolumn(4, false));
  g.sortbycolumn(0, false);
  char buf[4];
  int32_t status;
  ASSERT_EQ(0, g.getstring(0, 0, buf, 0, status));
  EXPECT_STREQ("ab", buf);
  g.sortbycolumn(2, false);
  float first;
  ASSERT_EQ(0, g.getfloat(0, 2, first, status));
  EXPECT_EQ(-2.5f, first);
  // Valid rows are 0 to 2, so one past the end and a negative row are both refused.
  EXPECT_EQ(-281, g.swaprows(0, 3));
  EXPECT_EQ(-281, g.swaprows(-1, 0));
}

TEST(VQgridCopy, CopiesCompareAndRefuseThemselves) {
  VQgrid g;
  for (int32_t r = 0; r < 5; ++r) {
    ASSERT_LE(g.putint(r, 0, r * 10), 1);
    ASSERT_LE(g.putstring(r, 1, "abc", 0), 1);
  }
  ASSERT_EQ(0, g.setcolname(0, "a"));
  g.setversion(0);
  // Assignment returns a status instead of a reference; -1 means that source and target are the
  // same grid, whose five rows must survive.
  EXPECT_EQ(-1, g = g);
  EXPECT_EQ(5, g.numrows());
  VQgrid c;
  EXPECT_EQ(0, c = g);
  EXPECT_TRUE(c.equals(g));
  EXPECT_EQ(0, c.version());
  EXPECT_STREQ("a", c.colname(0));
  ASSERT_EQ(0, c.putint(4, 0, 7));
  EXPECT_FALSE(c.equals(g));

  // A string cell that fills its size is compared within it.
  VQgrid s1, s2;
  ASSERT_EQ(0, s1.setcolinfo(0, "s", 1, 3));
  ASSERT_EQ(0, s2.setcolinfo(0, "s", 1, 3));
  ASSERT_EQ(0, s1.putstring(0, 0, "abc", 0));
  ASSERT_EQ(0, s2.putstring(0, 0, "abc", 0));
  EXPECT_TRUE(s1.equals(s2));
  ASSERT_EQ(0, s2.putstring(0, 0, "abd", 0));
  EXPECT_FALSE(s1.equals(s2));

  // Floats compare byte for byte.
  VQgrid z1, z2;
  ASSERT_EQ(1, z1.putfloat(0, 0, 0.0f));
  ASSERT_EQ(1, z2.putfloat(0, 0, -0.0f));
  // 0.0f == -0.0f holds in C++, but the sign bits differ.
  EXPECT_FALSE(z1.equals(z2));

  // The budget limits the rows copied: header 5 + 14 + 13, then 4 + 3 a row.
  VQgrid part;
  // Of the budget of 46, the header takes 32 and the other 14 hold two rows of 7, so the copy that
  // starts at row 1 ends after row 2 although more rows follow.
  EXPECT_EQ(0, part.copyrows(g, 1, 10, 5 + 14 + 13 + 2 * 7));
  EXPECT_EQ(2, part.numrows());
  EXPECT_EQ((std::vector<int32_t>{10, 20}), ints(part, 0));
  VQgrid info;
  EXPECT_EQ(0, info.copycolinfo(g));
  EXPECT_EQ(2, info.numcols());
  EXPECT_EQ(0, info.numrows());
  EXPECT_EQ(1, info.coltype(1));
}

}  // namespace
