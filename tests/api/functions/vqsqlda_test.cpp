// The SQL descriptor areas, the value conversion between the SQL data types
// and the relative time text.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "api/functions/vqsql.h"
#include "classes/vqgrid.h"

namespace {

// One value of an SQL data type in its buffer.
struct Value {
  // The same type can stand for different layouts: a time is an int32 VQ time in 4 bytes but UTC
  // seconds as a double in 8, so type and size always go together.
  int16_t type;
  int16_t size;
  std::string bytes;
};

template <typename T>
Value of(int16_t type, T v) {
  // Takes the bytes just as they lie in memory, with the size given by the C++ type. The
  // argument's type therefore matters: of<float> and of<double> give different sources under the
  // same type 3.
  return {type, static_cast<int16_t>(sizeof v), std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}
Value text(const std::string& s, int16_t size) {
  std::string b = s;
  // Fills up with NULs to the full size and cuts a longer text, so the result may have no
  // terminator when the text is as long as the size.
  b.resize(static_cast<size_t>(size), '\0');
  return {1, size, b};
}

struct Case {
  const char* what;
  Value src;
  int16_t dsttype, dstsize;
  int32_t result;
  // Empty bytes mean that the contents are not checked, as in cases where the conversion is
  // refused.
  Value want;  // bytes expected in the destination (size bytes)
};

// Runs a table of conversions through check. The zone is fixed to UTC because the time texts in
// the tables depend on it.
class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void check(const Case& c) {
    SCOPED_TRACE(c.what);
    // Eight marker bytes follow the destination, which is itself filled with the same mark, so a
    // write past its end becomes visible.
    std::string dst(static_cast<size_t>(c.dstsize) + 8, '#');
    const int32_t r = vqsql_da_convert(&dst[0], c.dstsize, c.dsttype, c.src.bytes.data(), c.src.size, c.src.type);
    EXPECT_EQ(r, c.result);
    // Compares only as many bytes as the case gives; with none, this holds for any contents.
    EXPECT_EQ(dst.substr(0, c.want.bytes.size()), c.want.bytes);
    // Never a byte past the destination's size.
    EXPECT_EQ(dst.substr(static_cast<size_t>(c.dstsize)), std::string(8, '#'));
  }
};

TEST_F(Convert, NumbersAtTheirLimits) {
  const double nan = std::nan("");
  // Reals are cut toward zero and clamped at the int32 limits, and NaN becomes 0. Narrower
  // integers keep the low bytes instead: 40000 - 65536 gives -25536 and 300 - 256 gives 44. Each
  // loss is reported as -272, but a dropped fraction is not. A double too large for a single
  // becomes infinity.
  const Case cases[] = {
      {"real into text", of<double>(3, 1234.5678), 1, 10, 0, text("1234.568", 10)},
      {"real into a short text is cut and reported", of<double>(3, 1234.5678), 1, 5, -272, text("1234", 5)},
      {"real into int16", of<double>(3, 1234.5678), 2, 2, 0, of<int16_t>(2, 1234)},
      {"real beyond int16", of<double>(3, 40000.0), 2, 2, -272, of<int16_t>(2, -25536)},
      {"real truncated toward zero", of<double>(3, -7.9), 2, 4, 0, of<int32_t>(2, -7)},
      {"real at the top of int32", of<double>(3, 2147483647.0), 2, 4, 0, of<int32_t>(2, INT32_MAX)},
      {"real above int32 is clamped", of<double>(3, 2147483648.0), 2, 4, -272, of<int32_t>(2, INT32_MAX)},
      {"real below int32 is clamped", of<double>(3, -2147483649.0), 2, 4, -272, of<int32_t>(2, INT32_MIN)},
      {"NaN into an integer", of<double>(3, nan), 2, 4, -272, of<int32_t>(2, 0)},
      {"single into double", of<float>(3, 0.5f), 3, 8, 0, of<double>(3, 0.5)},
      {"double at the single's top", of<double>(3, 3.4028234663852886e38), 3, 4, 0, of<float>(3, FLT_MAX)},
      {"double beyond a single", of<double>(3, 3.5e38), 3, 4, -272, of<float>(3, HUGE_VALF)},
      {"negative double beyond a single", of<double>(3, -3.5e38), 3, 4, -272, of<float>(3, -HUGE_VALF)},
      {"int8 bottom into text", of<int8_t>(2, -128), 1, 5, 0, text("-128", 5)},
      {"int32 bottom into text", of<int32_t>(2, INT32_MIN), 1, 12, 0, text("-2147483648", 12)},
      {"int32 into a short text", of<int32_t>(2, INT32_MIN), 1, 5, -272, text("-214", 5)},
      {"int16 into int8 out of range", of<int16_t>(2, 300), 2, 1, -272, of<int8_t>(2, 44)},
      {"int8 into int32", of<int8_t>(2, -1), 2, 4, 0, of<int32_t>(2, -1)},
      {"int32 into double", of<int32_t>(2, INT32_MAX), 3, 8, 0, of<double>(3, 2147483647.0)},
      {"negative seconds into type 5", of<int32_t>(2, -3600), 5, 4, 0, of<int32_t>(5, -3600)},
      {"real into type 5", of<double>(3, 90.9), 5, 4, 0, of<int32_t>(5, 90)},
      {"same type and size copies", of<int32_t>(5, 77), 5, 4, 0, of<int32_t>(5, 77)},
      {"type 5 into integer", of<int32_t>(5, 7200), 2, 2, 0, of<int16_t>(2, 7200)},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(Convert, TextsReadByTheDestinationsRule) {
  // Integer texts follow the same limits as reals: clamped at int32, low byte for int8. Real texts
  // know decimal notation only, so nan, inf and 0x10 give 0 without an error. A text cell need not
  // end in NUL and is read no further than its size; a text destination always gets a terminator,
  // so abcde in 5 bytes becomes abcd with -272.
  const Case cases[] = {
      {"12 into int8", text("12", 8), 2, 1, 0, of<int8_t>(2, 12)},
      {"300 into int8 keeps the low byte", text("300", 8), 2, 1, -272, of<int8_t>(2, 44)},
      {"beyond int32 is clamped", text("3000000000", 12), 2, 4, -272, of<int32_t>(2, INT32_MAX)},
      {"int32 bottom", text(" -2147483648", 14), 2, 4, 0, of<int32_t>(2, INT32_MIN)},
      {"below int32", text("-99999999999999999999", 24), 2, 4, -272, of<int32_t>(2, INT32_MIN)},
      {"decimal real", text("1.5e3", 8), 3, 8, 0, of<double>(3, 1500.0)},
      {"nan is no number", text("nan", 8), 3, 8, 0, of<double>(3, 0.0)},
      {"inf is no number", text("inf", 8), 3, 8, 0, of<double>(3, 0.0)},
      {"hexadecimal is read as its leading 0", text("0x10", 8), 3, 8, 0, of<double>(3, 0.0)},
      {"real beyond a single", text("1e39", 8), 3, 4, -272, of<float>(3, HUGE_VALF)},
      {"real beyond a double", text("-1e999", 8), 3, 8, -272, of<double>(3, -HUGE_VAL)},
      {"relative time into type 5", text("+1h", 8), 5, 4, 0, of<int32_t>(5, 3600)},
      {"negative relative time", text("-1h", 8), 5, 4, -258, Value{5, 0, ""}},
      {"absolute time", text("9-Jul-1998 16:00:00", 24), 4, 4, 0, of<int32_t>(4, 900000000)},
      {"absolute time with fraction", text("9-Jul-1998 16:00:00.5", 24), 4, 8, 0, of<double>(4, 900000000.5)},
      {"unreadable time", text("abc", 8), 4, 4, -258, Value{4, 0, ""}},
      {"text without NUL into a longer text", Value{1, 5, "abcde"}, 1, 8, 0, text("abcde", 8)},
      {"same size text loses its last character", Value{1, 5, "abcde"}, 1, 5, -272, text("abcd", 5)},
      {"same size shorter text", text("abc", 5), 1, 5, 0, text("abc", 5)},
      {"same size text ending just before its last byte", Value{1, 5, std::string("abcd\0", 5)}, 1, 5, 0,
       text("abcd", 5)},
      {"same size text of one byte", Value{1, 1, "a"}, 1, 1, -272, text("", 1)},
      {"same size bytes after the end are not copied", Value{1, 6, std::string("ab\0cde", 6)}, 1, 6, 0, text("ab", 6)},
      {"same size long text loses its last character", Value{1, 100, std::string(100, 'x')}, 1, 100, -272,
       text(std::string(99, 'x'), 100)},
      {"same size long shorter text", text(std::string(70, 'y'), 100), 1, 100, 0, text(std::string(70, 'y'), 100)},
      {"text into one byte", text("abc", 5), 1, 1, -272, text("", 1)},
      {"a number without NUL in its cell", Value{1, 3, "123"}, 2, 4, 0, of<int32_t>(2, 123)},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(Convert, TimesBothWays) {
  // Four bytes hold a VQ time, eight hold UTC seconds. Going to a VQ time, an integer or even a
  // double drops the half second; only the text keeps it. A time does not convert to type 5,
  // although an integer with the same 7200 does. Too short a text gets no part of the time.
  const Case cases[] = {
      {"VQ time into text", of<int32_t>(4, 900000000), 1, 30, 0, text("9-Jul-1998 16:00:00", 30)},
      {"a time longer than the text is not copied", of<int32_t>(4, 900000000), 1, 10, -272, Value{1, 0, ""}},
      {"UTC seconds into text", of<double>(4, 900000000.5), 1, 30, 0, text("9-Jul-1998 16:00:00.50000", 30)},
      {"UTC seconds into a VQ time", of<double>(4, 900000000.5), 4, 4, 0, of<int32_t>(4, 900000000)},
      {"UTC seconds into an integer", of<double>(4, 900000000.5), 2, 4, 0, of<int32_t>(2, 900000000)},
      {"UTC seconds into a real drop the fraction", of<double>(4, 900000000.5), 3, 8, 0, of<double>(3, 900000000.0)},
      {"VQ time into a time of 8", of<int32_t>(4, 900000000), 4, 8, 0, of<double>(4, 900000000.0)},
      {"integer into a time", of<int32_t>(2, 7200), 4, 4, 0, of<int32_t>(4, 7200)},
      {"time into type 5", of<int32_t>(4, 7200), 5, 4, -258, Value{5, 0, ""}},
      {"real into a time of 4 beyond int32", of<double>(3, 1e12), 4, 4, -272, of<int32_t>(4, INT32_MAX)},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(Convert, TypesAndSizesItDoesNotHandle) {
  // Type and size are checked even when source and destination agree, so equal unknown types or
  // two texts of size 0 are refused rather than copied.
  const Case cases[] = {
      {"destination type 9", of<int32_t>(2, 1), 9, 4, -258, Value{9, 0, ""}},
      {"same unknown type", of<int32_t>(9, 1), 9, 4, -258, Value{9, 0, ""}},
      {"integer of 3 bytes", of<int32_t>(2, 1), 2, 3, -258, Value{2, 0, ""}},
      {"source integer of 3 bytes", Value{2, 3, "abc"}, 2, 4, -258, Value{2, 0, ""}},
      {"real of 2 bytes", of<int32_t>(2, 1), 3, 2, -258, Value{3, 0, ""}},
      {"type 5 of 2 bytes", of<int32_t>(2, 1), 5, 2, -258, Value{5, 0, ""}},
      {"text of size 0", of<int32_t>(2, 1), 1, 0, -258, Value{1, 0, ""}},
      {"same-type text of size 0", Value{1, 0, ""}, 1, 0, -258, Value{1, 0, ""}},
      {"source type 0", of<int32_t>(0, 1), 2, 4, -258, Value{2, 0, ""}},
  };
  for (const Case& c : cases) check(c);
  int32_t v = 0;
  // Null pointers have their own status, apart from the -258 for types and sizes.
  EXPECT_EQ(vqsql_da_convert(nullptr, 4, 2, &v, 4, 2), -10007);
  EXPECT_EQ(vqsql_da_convert(&v, 4, 2, nullptr, 4, 2), -10007);
}

TEST(Del2string, RelativeTimeTexts) {
  // The largest unit that divides evenly is used: 5400 is no whole number of hours and gives 90m.
  // The sign is dropped, even for INT32_MIN, whose magnitude exceeds an int32. The room needed
  // matches the text in plain seconds: 86400s takes 7 bytes with its terminator, so 4 are refused
  // although 1d would fit, and 120 needs 5.
  const struct {
    int32_t seconds, len;
    const char* want;  // NULL: it does not fit
  } cases[] = {
      {59, 3, nullptr},
      {59, 4, "59s"},
      {86400, 7, "1d"},
      {86400, 4, nullptr},
      {0, 3, "0d"},
      {0, 2, nullptr},
      {5400, 13, "90m"},
      {7200, 13, "2h"},
      {-3600, 13, "1h"},
      {INT32_MIN, 20, "2147483648s"},
      {INT32_MAX, 13, "2147483647s"},
      {1, 0, nullptr},
      {1, -5, nullptr},
      {120, 4, nullptr},
      {120, 5, "2m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    char buf[32];
    // Filled beforehand so that a refused conversion can be seen to leave the buffer untouched.
    std::memset(buf, '#', sizeof buf);
    char* r = vqsql_del2string(c.seconds, buf, c.len);
    if (c.want == nullptr) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(buf[0], '#');
    } else {
      ASSERT_EQ(r, buf);
      EXPECT_STREQ(buf, c.want);
    }
  }
  // A null buffer is refused whatever length is given with it.
  EXPECT_EQ(vqsql_del2string(60, nullptr, 10), nullptr);
}

// ---- descriptor areas -----------------------------------------------------------------

TEST(Sqlda, NewAreasAndTheirCounts) {
  SQLDA* da = vqsql_new_sqlda(3);
  ASSERT_NE(da, nullptr);
  EXPECT_EQ(std::memcmp(da->ident, "SQLDA10\0", 8), 0);
  // 16 bytes of header and three items of 48 bytes each: 16 + 144 = 160.
  EXPECT_EQ(da->size, 160);
  EXPECT_EQ(da->allocated, 3);
  EXPECT_EQ(da->used, 0);
  const std::string zeros(48 * 3, '\0');
  // New items are all zero, so their data pointers are null and a fetch skips them until the
  // caller sets them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(da->item), 48 * 3), zeros);
  vqsql_free_sqlda(da);
  // Only the low 16 bits count.
  EXPECT_EQ(vqsql_new_sqlda(0), nullptr);
  // 65536 has no bits set in its low 16 and counts as 0, while 65537 below counts as 1.
  EXPECT_EQ(vqsql_new_sqlda(65536), nullptr);
  da = vqsql_new_sqlda(65537);
  ASSERT_NE(da, nullptr);
  EXPECT_EQ(da->allocated, 1);
  vqsql_free_sqlda(da);
  // Freeing null is allowed, so callers need no check of their own.
  vqsql_free_sqlda(nullptr);
}

TEST(Sqlda, ToAGridAndBack) {
  SQLDA* da = vqsql_new_sqlda(3);
  int32_t n = 42;
  char word[8] = "hi";
  void* p[2] = {&n, word};
  da->item[0].type = 2;
  da->item[0].size = 4;
  // The item gets the address of n, so n and word must stay in place until the grid has been
  // filled from them.
  std::memcpy(da->item[0].data, &p[0], sizeof p[0]);
  std::strcpy(da->item[0].name, "A");
  da->item[1].type = 1;
  da->item[1].size = 8;
  std::memcpy(da->item[1].data, &p[1], sizeof p[1]);
  // The grid's column name must therefore be limited to 32 characters instead of searching for an
  // end in the bytes that follow.
  std::memset(da->item[1].name, 'N', 32);  // no terminator within the 32 bytes
  da->item[2].type = 3;                    // no data: a zero cell
  da->item[2].size = 8;
  da->used = 3;

  VQgrid grid;
  ASSERT_EQ(grid.putint(4, 0, 9), 1);  // rows the conversion empties first
  ASSERT_EQ(vqsql_sqlda2grid(da, &grid), 0);
  ASSERT_EQ(grid.numcols(), 3);
  EXPECT_EQ(grid.numrows(), 1);
  EXPECT_STREQ(grid.colname(0), "A");
  EXPECT_EQ(std::string(grid.colname(1)), std::string(32, 'N'));
  int32_t v = 0, status = 0;
  EXPECT_EQ(grid.getint(0, 0, v, status).code(), 0);
  EXPECT_EQ(v, 42);
  // The text cell has the item's full 8 bytes, with NULs behind the two letters.
  EXPECT_EQ(std::memcmp(grid.cellptr(0, 1), "hi\0\0\0\0\0\0", 8), 0);
  double d = 1;
  std::memcpy(&d, grid.cellptr(0, 2), 8);
  EXPECT_EQ(d, 0.0);

  // The new area describes the grid's row without copying it: its pointers lead into the cells
  // themselves. It is usable only as long as the grid lives and keeps its rows.
  SQLDA* back = vqsql_grid2sqlda(&grid);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->allocated, 3);
  EXPECT_EQ(back->used, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back->item[i].type, da->item[i].type);
    EXPECT_EQ(back->item[i].size, da->item[i].size);
    // Only types, sizes and cell addresses come back; the column names stay behind in the grid.
    EXPECT_STREQ(back->item[i].name, "");
    void* cell = nullptr;
    std::memcpy(&cell, back->item[i].data, sizeof cell);
    EXPECT_EQ(cell, grid.cellptr(0, i));
  }
  // Freed before the grid is filled again, as the addresses in it would not be reliable
  // afterwards. The cells belong to the grid and are not freed with it.
  vqsql_free_sqlda(back);

  // A used count beyond the block is read as the items allocated.
  da->used = 900;
  ASSERT_EQ(vqsql_sqlda2grid(da, &grid), 0);
  EXPECT_EQ(grid.numcols(), 3);
  // A type the grid does not know is reported.
  da->item[2].type = 8;
  EXPECT_LT(vqsql_sqlda2grid(da, &grid), 0);
  // No SQLDA: the rows are emptied and nothing else happens.
  EXPECT_EQ(vqsql_sqlda2grid(nullptr, &grid), 0);
  // Success does not mean that there is a row: after a null SQLDA the grid is empty.
  EXPECT_EQ(grid.numrows(), 0);
  EXPECT_EQ(vqsql_sqlda2grid(da, nullptr), -10007);
  VQgrid empty;
  // A grid without any columns gives null, just as a missing grid does, so the result must be
  // checked before use.
  EXPECT_EQ(vqsql_grid2sqlda(&empty), nullptr);
  EXPECT_EQ(vqsql_grid2sqlda(nullptr), nullptr);
  vqsql_free_sqlda(da);
}

}  // namespace
