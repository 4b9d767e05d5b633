/*
 * Exercises VQarray and VQcursorarray: growth in fixed-size chunks, removal, checked and unchecked
 * access, copying, the byte stream form and the dump. Most tests start from numbered, whose
 * element at index i holds the text of i, so an element that ends up in the wrong slot is known by
 * its text. The refusals are checked together with what must stay unchanged after them.
 */
#include "classes/vqtmplar.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Copies by length and not up to the first zero byte, so a comparison covers the whole string.
std::string str(const VQstring& s) { return std::string(s.c_str(), s.length()); }

VQarray<VQstring> numbered(uint32_t n, uint32_t chunk = 8) {
  VQarray<VQstring> a(0, chunk);
  for (uint32_t i = 0; i < n; ++i) {
    VQstring s;
    EXPECT_EQ(0, s.setint(static_cast<int>(i)));
    EXPECT_EQ(0, a.append(s));
  }
  return a;
}

// With chunks of 8, 17 elements need three chunks and so have room for 24. Truncating gives memory
// back only when it reaches 0.
TEST(VQarray, GrowsInChunksAndFreesAtZero) {
  VQarray<VQstring> a = numbered(17);
  EXPECT_EQ(17u, a.size());
  EXPECT_EQ(3u, a.chunkcount());
  EXPECT_EQ(24u, a.maxsize());
  a.truncate(5);
  EXPECT_EQ(3u, a.chunkcount());  // chunks are kept while elements remain
  a.truncate(0);
  EXPECT_EQ(0u, a.chunkcount());
  EXPECT_EQ(0u, a.maxsize());
  // A chunk size of 0 is replaced by 8, as it could hold no element.
  EXPECT_EQ(8u, VQarray<int>(0, 0).chunksize());
  VQarray<int> sized(10, 4);
  EXPECT_EQ(10u, sized.size());
  EXPECT_EQ(3u, sized.chunkcount());
}

// Callers may keep a pointer from at() while the array grows. Growth therefore has to add chunks
// beside the old ones; moving the elements to a larger block would break this.
TEST(VQarray, ElementsStayInPlaceWhileGrowing) {
  VQarray<VQstring> a = numbered(3);
  VQstring* first = a.at(0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(0, a.append(VQstring("x")));
  EXPECT_EQ(first, a.at(0));
  EXPECT_EQ("0", str(*first));
  // Appending one of its own elements is safe.
  ASSERT_EQ(0, a.append(a[1]));
  EXPECT_EQ("1", str(a[a.size() - 1]));
}

// Index 7 is the last slot of the first chunk, so closing the gap pulls "8" over from the second.
// A pointer taken earlier keeps its address but now sees the following element's value.
TEST(VQarray, RemoveMovesFollowingElementsAcrossChunks) {
  VQarray<VQstring> a = numbered(10);
  VQstring* slot7 = a.at(7);
  ASSERT_EQ(0, a.remove(7));
  ASSERT_EQ(9u, a.size());
  EXPECT_EQ(slot7, a.at(7));
  EXPECT_EQ("8", str(a[7]));
  EXPECT_EQ("9", str(a[8]));
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(std::to_string(i), str(a[i]));
  // Removing across several chunks, then re-growing into the vacated slot.
  VQarray<VQstring> b = numbered(30, 4);
  // After the first removal 29 elements are left, so index 28 is the last one and nothing moves to
  // fill it. What remains is "0" and "2" to "28", which puts "28" at index 27.
  ASSERT_EQ(0, b.remove(1));
  ASSERT_EQ(0, b.remove(28));
  ASSERT_EQ(28u, b.size());
  EXPECT_EQ("2", str(b[1]));
  EXPECT_EQ("28", str(b[27]));
  ASSERT_EQ(0, b.append(VQstring("new")));
  EXPECT_EQ("new", str(b[28]));
  EXPECT_EQ(-15002, b.remove(29));
}

// The index equal to the size is the first one refused. get and set report it by status and at by
// null, and get leaves the caller's string as it was.
TEST(VQarray, CheckedAccessRefusesOutOfRange) {
  VQarray<VQstring> a = numbered(2);
  VQstring out("keep");
  EXPECT_EQ(-15002, a.get(2, out));
  EXPECT_EQ("keep", str(out));
  EXPECT_EQ(-15002, a.set(2, out));
  EXPECT_EQ(nullptr, a.at(2));
  EXPECT_EQ(0, a.get(1, out));
  EXPECT_EQ("1", str(out));
  EXPECT_EQ(0, a.set(0, VQstring("z")));
  EXPECT_EQ("z", str(a[0]));
}

// The subscript has no way to report an error, so it ends the process. The second index is -1 as
// an unsigned number, which the same bounds check has to stop.
TEST(VQarray, IndexOutOfRangeIsFatal) {
  VQarray<VQstring> a = numbered(2);
  EXPECT_DEATH(a[2], "VQ System: Fatal Error, VQarray out of bounds, Index: 2, Array Size: 2");
  EXPECT_DEATH(a[4294967295u], "Index: 4294967295, Array Size: 2");
}

// The copy takes over the elements but keeps its own chunk size, 4 here and not 8. Each string's
// text is a separate buffer.
TEST(VQarray, AssignCopiesDeeply) {
  VQarray<VQstring> a = numbered(12);
  VQarray<VQstring> b(0, 4);
  ASSERT_EQ(0, b.assign(a));
  EXPECT_EQ(12u, b.size());
  EXPECT_EQ(4u, b.chunksize());
  EXPECT_NE(a[3].text(), b[3].text());
  EXPECT_EQ("11", str(b[11]));
  // Self-assignment must not free the elements before they are copied.
  b = b;
  EXPECT_EQ(12u, b.size());
  b = VQarray<VQstring>();
  EXPECT_EQ(0u, b.size());
  EXPECT_EQ(0u, b.chunkcount());
}

// The stream is the count and the chunk size, each four bytes with the high byte first, then a
// length byte and the text of each string: 8 + 3 * 2 = 14 bytes. The literal is split after each
// \x01 because a hex escape would swallow the digit that follows, and the length is given because
// the data holds zero bytes.
TEST(VQarray, StreamRoundTrip) {
  VQarray<VQstring> a = numbered(3, 5);
  std::ostringstream os;
  ASSERT_EQ(0, a.passivate(os));
  EXPECT_EQ(std::string("\0\0\0\3\0\0\0\5\x01"
                        "0\x01"
                        "1\x01"
                        "2",
                        14),
            os.str());
  VQarray<VQstring> b;
  std::istringstream is(os.str());
  ASSERT_EQ(0, b.activate(is));
  EXPECT_EQ(3u, b.size());
  EXPECT_EQ(5u, b.chunksize());
  EXPECT_EQ("2", str(b[2]));
}

// A bad header gives -10002, and data that ends early or an element that refuses its bytes gives
// -15000. A failure halfway must drop the elements already read and leave the array's own chunk
// size, 3, and not the one from the stream.
TEST(VQarray, ActivateRefusesBadInputAndStaysEmpty) {
  struct Case {
    std::string data;
    int32_t status;
  } cases[] = {
      {std::string("\0\0\0", 3), -15000},
      {std::string("\0\0\0\1\0\0", 6), -15000},
      {std::string("\xff\xff\xff\xff\0\0\0\x08", 8), -10002},  // negative count
      {std::string("\0\0\0\1\0\0\0\0", 8), -10002},            // chunk size 0
      {std::string("\0\0\0\1\xff\xff\xff\xf8", 8), -10002},    // negative chunk size
      {std::string("\0\0\0\1\x7f\xff\xff\xff", 8), -10002},    // a chunk of gigabytes
      {std::string("\0\0\0\2\0\0\0\x08\x01"
                   "a",
                   10),
       -15000},  // second element missing
      {std::string("\x7f\xff\xff\xff\0\0\0\x08\x01"
                   "a",
                   10),
       -15000},                                            // huge count, little data
      {std::string("\0\0\0\1\0\0\0\x08\x40", 9), -15000},  // element's own refusal
  };
  for (const Case& c : cases) {
    VQarray<VQstring> a(0, 3);
    std::istringstream is(c.data);
    EXPECT_EQ(c.status, a.activate(is)) << c.data.size();
    EXPECT_EQ(0u, a.size());
    EXPECT_EQ(0u, a.chunkcount());
    EXPECT_EQ(3u, a.chunksize());
  }
  // A target that already holds an element is refused and keeps it.
  VQarray<VQstring> full = numbered(1);
  std::istringstream is(std::string("\0\0\0\0\0\0\0\x08", 8));
  EXPECT_EQ(-10002, full.activate(is));
  EXPECT_EQ(1u, full.size());
}

TEST(VQarray, DumpNestsElementDumps) {
  VQarray<VQstring> a(0, 8);
  ASSERT_EQ(0, a.append(VQstring("x")));
  std::ostringstream os;
  // The depth must be back at its start value afterwards, or the caller's later dumps would be
  // indented wrongly.
  int depth = 0;
  a.dump(os, depth);
  EXPECT_EQ(0, depth);
  EXPECT_EQ(
      "VQarray: [@(#)vqtmplar\t1.54 07/18/96]::\n"
      "   _msize> 1 _mmaxsize> 8\n"
      "   _mincr> 8\n"
      "   _ChunkCount> 1\n"
      "  0   VQstring [$Workfile: vqstring $ $Revision: 21 $]:\n"
      "     Length = 1, Data = x\n"
      "\n"
      "End of Dump\n\n",
      os.str());
}

// The call through the base class must reach the array's own passivate: 8 bytes of header and 2
// for each of two strings make 12.
TEST(VQarray, StringInstanceIsAVQobject) {
  VQarray<VQstring> a = numbered(2);
  VQobject& o = a;
  std::ostringstream os;
  ASSERT_EQ(0, o.passivate(os));
  EXPECT_EQ(12u, os.str().size());
}

// The cursor treats null as one more position between the last element and the first. It starts
// there, so the first step forward gives "a"; stepping back from "a" gives null, and the next step
// back gives "b". cursorlast moves the cursor, cursorcurrent only reads it.
TEST(VQcursorarray, CursorWrapsThroughNull) {
  VQcursorarray<VQstring> a(0, 8);
  EXPECT_EQ(nullptr, a.cursornext());
  ASSERT_EQ(0, a.append(VQstring("a")));
  ASSERT_EQ(0, a.append(VQstring("b")));
  VQcursorarray<VQstring> c(0, 8);
  ASSERT_EQ(0, c.append(VQstring("a")));
  ASSERT_EQ(0, c.append(VQstring("b")));
  EXPECT_EQ(nullptr, c.cursorcurrent());
  EXPECT_EQ("a", str(*c.cursornext()));
  EXPECT_EQ("b", str(*c.cursornext()));
  EXPECT_EQ(nullptr, c.cursornext());
  EXPECT_EQ("a", str(*c.cursornext()));
  EXPECT_EQ(nullptr, c.cursorprevious());
  EXPECT_EQ("b", str(*c.cursorprevious()));
  EXPECT_EQ("a", str(*c.cursorprevious()));
  EXPECT_EQ("b", str(*c.cursorlast()));
  EXPECT_EQ("b", str(*c.cursorcurrent()));
  VQcursorarray<VQstring> empty;
  EXPECT_EQ(nullptr, empty.cursorlast());
  EXPECT_EQ(nullptr, empty.cursorprevious());
}

}  // namespace
