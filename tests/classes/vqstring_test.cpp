/*
 * Checks the contents, comparisons and stream form of VQstring and its sibling VQblob. A string is
 * either without a block, when text() is null, or has a block that may have length 0, and several
 * tests depend on that difference. Lengths count embedded NULs, while find, case changes and the
 * output operator stop at the first one. The stream tests write with passivate and read back with
 * activate, and a failed read must leave the old contents in place.
 */
#include "classes/vqstring.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/classes/windowbuf.h"

namespace {

// Gives an empty result for both empty states, so a test that has to tell them apart looks at
// text() directly.
std::string bytes(const VQstring& s) { return s.text() ? std::string(s.text(), s.length()) : std::string(); }

// Uses EXPECT_EQ because the ASSERT macros return without a value and do not compile in a function
// that returns one.
std::string streamed(const VQstring& s) {
  std::ostringstream os;
  EXPECT_EQ(0, s.passivate(os));
  return os.str();
}

VQstatus readfrom(VQstring& s, const std::string& data) {
  std::istringstream is(data);
  return s.activate(is);
}

TEST(VQstring, TwoEmptyStatesDifferInFindAndOrder) {
  VQstring none;
  VQstring block("  \t ");
  // Trimming everything away leaves the block in place with length 0, which is how the second
  // empty state arises.
  block.trim();
  EXPECT_EQ(nullptr, none.text());
  ASSERT_NE(nullptr, block.text());
  EXPECT_EQ(0u, block.length());
  EXPECT_EQ(-1, none.find(""));
  EXPECT_EQ(0, block.find(""));
  // A string without a block sorts before an empty one that has a block.
  EXPECT_EQ(-1, vqstringcompare(none, block));
  EXPECT_EQ(0, vqstringcompare(none, VQstring()));
  // Both stream as the single byte 0.
  EXPECT_EQ(std::string(1, '\0'), streamed(none));
  EXPECT_EQ(std::string(1, '\0'), streamed(block));
  EXPECT_EQ(1u, none.streamsize());
  EXPECT_EQ(1u, block.streamsize());
}

// Null or empty input leaves the string without a block. A length of exactly VQSTRINGMAX is
// accepted; one more gives an empty string, not a shortened one.
TEST(VQstring, ConstructorsRefuseNullAndOverlongInput) {
  EXPECT_EQ(nullptr, VQstring(static_cast<const char*>(nullptr)).text());
  EXPECT_EQ(nullptr, VQstring("").text());
  EXPECT_EQ(0u, VQstring(nullptr, 5).length());
  EXPECT_EQ("xxx", bytes(VQstring('x', 3)));
  EXPECT_EQ(0u, VQstring('x', VQSTRINGMAX + 1).length());
  EXPECT_EQ(VQSTRINGMAX, VQstring('x', VQSTRINGMAX).length());
  VQstring withnul("a\0b", 3);
  EXPECT_EQ(3u, withnul.length());
  VQstring copy(withnul);
  EXPECT_EQ(std::string("a\0b", 3), bytes(copy));
  // The copy owns a block of its own, so changing one string cannot reach the other.
  EXPECT_NE(withnul.text(), copy.text());
}

TEST(VQstring, SetAcceptsBytesFromItsOwnBlock) {
  VQstring s("abcdef");
  // The source lies inside the block being replaced, so set must not release or overwrite that
  // block before the bytes are out of it.
  s.set(3, s.text() + 2);
  EXPECT_EQ("cde", bytes(s));
  s.set(6, "uvwxyz");
  s = s;  // self-assignment keeps the contents
  EXPECT_EQ("uvwxyz", bytes(s));
  // Length 0 drops the block even though the source pointer is valid.
  s.set(0, "abc");
  EXPECT_EQ(nullptr, s.text());
  s.settext(nullptr);
  EXPECT_EQ(0u, s.length());
}

TEST(VQstring, ConcatenationAndSubstrings) {
  VQstring a("ab");
  EXPECT_EQ("abcd", bytes(a + VQstring("cd")));
  EXPECT_EQ("abcd", bytes(a + "cd"));
  EXPECT_EQ("ab", bytes(a + static_cast<const char*>(nullptr)));
  EXPECT_EQ("cdab", bytes("cd" + a));
  EXPECT_EQ("abc", bytes(a + 'c'));
  EXPECT_EQ("cab", bytes('c' + a));
  // The appended bytes are the string's own: "ab" becomes "abab", so growing must not lose the
  // source.
  a += a;
  EXPECT_EQ("abab", bytes(a));
  a += 'x';
  a += "yz";
  EXPECT_EQ("ababxyz", bytes(a));
  EXPECT_EQ("bab", bytes(a.substr(1, 3)));
  // A count that runs past the end is cut to what is there; a start past the end gives the empty
  // string.
  EXPECT_EQ("xyz", bytes(a.substr(4, 100)));
  EXPECT_EQ(0u, a.substr(100, 2).length());
  // A result longer than the maximum is the empty string.
  VQstring big('x', VQSTRINGMAX);
  big += "y";
  EXPECT_EQ(0u, big.length());
  EXPECT_EQ(nullptr, big.text());
}

// The two directions are not mirror images. upper also maps high bytes, such as 0xE9 to 0xC9 and
// 0xFF to 0x9F, while 0xDF stays. lower leaves 0xC9 alone, and '[' shows that its range ends at
// 'Z'.
TEST(VQstring, CaseChangesStopAtFirstNul) {
  VQstring s("ab\0cd", 5);
  s.upper();
  EXPECT_EQ(std::string("AB\0cd", 5), bytes(s));
  VQstring hi("\xe9\xff\x9a\xdf");
  hi.upper();
  EXPECT_EQ("\xc9\x9f\x8a\xdf", bytes(hi));
  // lower changes only A-Z.
  VQstring lo("AZ\xc9[");
  lo.lower();
  EXPECT_EQ("az\xc9[", bytes(lo));
}

TEST(VQstring, TrimsWorkOnTheLength) {
  // Alert and backspace are trimmed as well, which isspace would not do. The NUL between 'a' and
  // 'b' stays, since trimming works inward from both ends.
  VQstring s(" \t\a\ba\0b\v\f\r\n ", 12);
  s.trim();
  EXPECT_EQ(std::string("a\0b", 3), bytes(s));
  VQstring t("  x  ");
  t.trimtrailing();
  EXPECT_EQ("  x", bytes(t));
  t.trimleading();
  EXPECT_EQ("x", bytes(t));
}

TEST(VQstring, FindStopsAtFirstNul) {
  VQstring s("abc\0def", 7);
  EXPECT_EQ(1, s.find("bc"));
  EXPECT_EQ(-1, s.find("de"));
  EXPECT_EQ(-1, s.find(nullptr));
  EXPECT_EQ(0, s.find(""));
}

// The result is the difference of the first unequal letters after folding to upper case: 'z'
// against 'a' gives 25. If one text ends first, the result is just 1 or -1, not the value of the
// remaining letter. Null sorts before the empty text.
TEST(VQstring, CaseInsensitiveComparisonGivesDifferences) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"abc", "ABD", -1},
      {"abc", "ab", 1},
      {"ab", "abc", -1},
      {"z", "a", 25},
      {"a", "Z", -25},
      {"MoN", "mon", 0},
      {nullptr, nullptr, 0},
      {nullptr, "", -1},
      {"", nullptr, 1},
      {"", "", 0},
      // Bytes from 0x80 are negative as signed characters: they sort first.
      {"\x80", "a", -128 - 'A'},
      {"\xe9", "\xc9", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, vqstricmp(c.a, c.b)) << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
  }
  EXPECT_EQ(0, vqchricmp('q', 'Q'));
  // vqstringcompare is strcmp order: 0x80 sorts after ASCII there.
  EXPECT_EQ(1, vqstringcompare(VQstring("\x80"), VQstring("a")));
  EXPECT_EQ(-1, vqstringcompare(VQstring("B"), VQstring("a")));
}

TEST(VQstring, OutputOperatorWritesCString) {
  std::ostringstream os;
  os << VQstring("ab\0c", 4) << "|" << VQstring() << "|";
  EXPECT_EQ("ab||", os.str());
}

// Up to 63 the length is a single byte. Up to 16127 it takes two, with 0x80 added to the high one:
// 16127 is 0x3EFF and becomes BE FF. 16128 is 0x3F00 and would start with BF, but BF announces the
// form with four length bytes, so the longer prefix begins there.
TEST(VQstring, StreamFormTakesShortestPrefix) {
  struct Case {
    uint32_t length;
    std::string prefix;
  } cases[] = {
      {1, std::string("\x01", 1)},
      {63, std::string("\x3f", 1)},
      {64, std::string("\x80\x40", 2)},
      {16127, std::string("\xbe\xff", 2)},
      {16128, std::string("\xbf\x00\x00\x3f\x00", 5)},
      {100000, std::string("\xbf\x00\x01\x86\xa0", 5)},
  };
  for (const Case& c : cases) {
    std::string text(c.length, 'q');
    text[0] = '\0';  // the stream form carries every byte
    VQstring s(text.data(), c.length);
    std::string out = streamed(s);
    ASSERT_EQ(c.prefix.size() + c.length, out.size()) << c.length;
    EXPECT_EQ(c.prefix, out.substr(0, c.prefix.size())) << c.length;
    EXPECT_EQ(out.size(), s.streamsize());
    // Starts with contents, so the read has to replace them and not merely fill an empty string.
    VQstring back("old");
    EXPECT_EQ(0, readfrom(back, out));
    EXPECT_EQ(bytes(s), bytes(back));
  }
}

// The form is the same, and a read takes exactly its bytes, whether the
// stream's buffer holds all of it, part of it or none at a time.
TEST(VQstring, StreamFormIsTheSameWhateverTheBufferHolds) {
  for (uint32_t length : {1u, 12u, 63u, 64u, 300u, 16128u}) {
    std::string text(length, 'q');
    text[length / 2] = '\0';
    const VQstring s(text.data(), length);
    const std::string form = streamed(s);
    for (size_t window : {size_t{0}, size_t{1}, size_t{5}, size_t{64}, size_t{40000}}) {
      SCOPED_TRACE(std::to_string(length) + " " + std::to_string(window));
      windowbuf out(window);
      std::ostream os(&out);
      ASSERT_EQ(0, s.passivate(os));
      // EXPECT_TRUE on the comparison keeps a failure from printing thousands of bytes.
      EXPECT_TRUE(out.written() == form);
      // Into a string with a block too short and into one with room to spare.
      windowbuf in(window, form + form + "\x01z");
      std::istream is(&in);
      VQstring shorter("k"), longer(std::string(20000, 'k').c_str()), last;
      ASSERT_EQ(0, shorter.activate(is));
      ASSERT_EQ(0, longer.activate(is));
      ASSERT_EQ(0, last.activate(is));
      EXPECT_TRUE(bytes(shorter) == text);
      EXPECT_TRUE(bytes(longer) == text);
      // This string held 'k' at that position, so the reader must write a terminator of its own
      // when it leaves spare room behind it.
      EXPECT_EQ('\0', longer.text()[length]);
      EXPECT_EQ("z", bytes(last));
    }
  }
}

// The writer would spend one byte on length 5, but the reader does not insist on the shortest
// form. Length 0 drops the block that held "xyz".
TEST(VQstring, ReaderAcceptsLongerPrefixForms) {
  VQstring s;
  EXPECT_EQ(0, readfrom(s, std::string("\x80\x05hello", 7)));
  EXPECT_EQ("hello", bytes(s));
  EXPECT_EQ(0, readfrom(s, std::string("\xbf\x00\x00\x00\x03xyz", 8)));
  EXPECT_EQ("xyz", bytes(s));
  EXPECT_EQ(0, readfrom(s, std::string("\x00", 1)));
  EXPECT_EQ(nullptr, s.text());
}

// Lead bytes 0x40 and 0xC5 belong to none of the written forms. The literal "\x05" stands apart
// from "abc" because a, b and c are hexadecimal digits and would join the escape. An overlong
// length gives -15026 although no text follows, so the length is judged before any text is read.
TEST(VQstring, ReaderRefusesBadInputAndKeepsContents) {
  struct Case {
    std::string data;
    int32_t status;
  } cases[] = {
      {"", -15000},
      {std::string("\x40", 1), -15000},
      {std::string("\xc5", 1), -15000},
      {std::string("\x80", 1), -15000},
      {std::string("\xbf\x00\x00", 3), -15000},
      {std::string("\x05"
                   "abc",
                   4),
       -15000},
      {std::string("\xbf\x00\x4c\x4b\x41", 5), -15026},  // 5,000,001
      {std::string("\xbf\xff\xff\xff\xff", 5), -15026},
  };
  for (const Case& c : cases) {
    VQstring s("keep");
    EXPECT_EQ(c.status, readfrom(s, c.data)) << c.data.size();
    EXPECT_EQ("keep", bytes(s));
  }
}

// A long string read into one whose block has the room reuses that block;
// a read that comes up short still leaves the old contents.
TEST(VQstring, LongReadIntoALongerStringKeepsItWhole) {
  VQstring s(std::string(1000, 'k').c_str());
  const std::string three(300, 't');
  EXPECT_EQ(0, readfrom(s, streamed(VQstring(three.c_str()))));
  EXPECT_EQ(three, bytes(s));
  EXPECT_EQ('\0', s.text()[300]);
  // The prefix takes 2 bytes, so 500 of the 600 announced bytes are left. They would fit the
  // block, yet the 300 old ones must survive the failure.
  const std::string cut = streamed(VQstring(std::string(600, 'c').c_str())).substr(0, 502);
  EXPECT_EQ(-15000, readfrom(s, cut));
  EXPECT_EQ(three, bytes(s));
}

TEST(VQstring, WriterReportsFailedStream) {
  std::ostringstream os;
  os.setstate(std::ios::badbit);
  EXPECT_EQ(-15001, VQstring("abc").passivate(os));
  // The empty string's single byte is a write like any other.
  EXPECT_EQ(-15001, VQstring().passivate(os));
}

TEST(VQstring, DumpWritesLengthAndText) {
  std::ostringstream os;
  int depth = 0;
  VQstring("hi").dump(os, depth);
  EXPECT_EQ(0, depth);
  EXPECT_EQ("VQstring [$Workfile: vqstring $ $Revision: 21 $]:\n   Length = 2, Data = hi\nEnd of Dump\n\n", os.str());
}

// Each byte is followed by a blank and a line break comes before bytes 0 and 20, so "End of Dump"
// follows the last byte on the same line.
TEST(VQblob, DumpBreaksLinesBeforeEachTwentyBytes) {
  std::string data;
  for (int i = 0; i < 21; ++i) data += static_cast<char>('A' + i);
  VQblob b(data.data(), 21);
  std::ostringstream os;
  int depth = 0;
  b.dump(os, depth);
  EXPECT_EQ(
      "VQblob [$Workfile: vqstring $ $Revision: 21 $]:\n   Length = 21\nA B C D E F G H I J K L M N O P Q R S T \nU "
      "End of Dump\n\n",
      os.str());
}

TEST(VQblob, StreamsLikeAString) {
  // The temporary std::string is gone after this statement, so the blob must hold its own copy of
  // the bytes.
  VQblob b(std::string("\x00\x01\xff", 3).data(), 3);
  std::ostringstream os;
  ASSERT_EQ(0, b.passivate(os));
  EXPECT_EQ(std::string("\x03\x00\x01\xff", 4), os.str());
  VQblob back;
  std::istringstream is(os.str());
  ASSERT_EQ(0, back.activate(is));
  EXPECT_EQ(std::string("\x00\x01\xff", 3), bytes(back));
  VQblob fromstring(VQstring("a\0b", 3));
  EXPECT_EQ(std::string("a\0b", 3), bytes(fromstring));
}

}  // namespace
