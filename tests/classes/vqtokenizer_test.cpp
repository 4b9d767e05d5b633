/*
 * Checks how VQtokenizer cuts a text into tokens, at one delimiter with next or at any of a set
 * with nextany. One tokenizer is read from front to back by successive calls, each going on where
 * the last one stopped, and null marks the end. The tests therefore depend on the order of their
 * calls, above all where next, nextbool and rest are mixed.
 */
#include "classes/vqtokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The guard turns a tokenizer that does not reach its end into a test failure, where a plain loop
// would hang.
std::vector<std::string> tokens(const char* text, char delimiter) {
  VQtokenizer t{VQstring(text)};
  std::vector<std::string> out;
  for (int guard = 0; guard < 50; ++guard) {
    const VQstring* tok = t.next(delimiter);
    if (tok == nullptr) return out;
    out.push_back(std::string(tok->c_str(), tok->length()));
  }
  ADD_FAILURE() << "no end";
  return out;
}

using V = std::vector<std::string>;

// Blanks around a token are trimmed. A delimiter at the end still announces one more, empty token,
// and an empty text has one empty token too.
TEST(VQtokenizer, SplitsAtDelimiter) {
  EXPECT_EQ((V{"a", "b c", "d"}), tokens("a , b c ,  d  ", ','));
  EXPECT_EQ((V{"a", ""}), tokens("a,", ','));
  EXPECT_EQ((V{"", "b"}), tokens(",b", ','));
  EXPECT_EQ((V{""}), tokens("", ','));
}

// Inside quotes the delimiter is plain text. A quote character is kept by doubling it or by a
// backslash before it.
TEST(VQtokenizer, QuotedTokens) {
  EXPECT_EQ((V{"a,b", "c"}), tokens("\"a,b\",c", ','));
  EXPECT_EQ((V{"say \"hi\"", "x"}), tokens("\"say \"\"hi\"\"\",x", ','));
  EXPECT_EQ((V{"it's", "y"}), tokens("'it\\'s',y", ','));
  // An apostrophe does not end a double-quoted token.
  EXPECT_EQ((V{"don't", "z"}), tokens("\"don't\",z", ','));
  // Text after the closing quote is dropped.
  EXPECT_EQ((V{"q", "r"}), tokens("'q' junk,r", ','));
  // Unclosed: the token runs to the end of the text.
  EXPECT_EQ((V{"open,still"}), tokens("\"open,still", ','));
}

// The blank between "=" and ";" ends the first run, so the second call finds an empty token. In
// "a;;=b" the three members touch and come back as one run.
TEST(VQtokenizer, NextAnyHandsBackTheDelimiterRun) {
  VQtokenizer t{VQstring("key = ; value;rest")};
  VQstring set("=;");
  VQstring delims;
  const VQstring* tok = t.nextany(set, delims);
  ASSERT_NE(nullptr, tok);
  EXPECT_STREQ("key", tok->c_str());
  EXPECT_STREQ("=", delims.c_str());
  tok = t.nextany(set, delims);
  ASSERT_NE(nullptr, tok);
  EXPECT_STREQ("", tok->c_str());
  EXPECT_STREQ(";", delims.c_str());
  tok = t.nextany(set, delims);
  EXPECT_STREQ("value", tok->c_str());
  tok = t.nextany(set, delims);
  EXPECT_STREQ("rest", tok->c_str());
  EXPECT_EQ(0u, delims.length());
  EXPECT_EQ(nullptr, t.nextany(set, delims));

  VQtokenizer run{VQstring("a;;=b  ")};
  tok = run.nextany(set, delims);
  EXPECT_STREQ("a", tok->c_str());
  EXPECT_STREQ(";;=", delims.c_str());
  tok = run.nextany(set, delims);
  EXPECT_STREQ("b  ", tok->c_str());  // no member ended it: not trimmed
}

// Words and numbers both convert: "yes" is 1, "0x10" is 16 and an unknown word is 0. Past the end
// nextbool gives -99999999, which keeps the end apart from false.
TEST(VQtokenizer, NextBoolAndRest) {
  VQtokenizer t{VQstring("yes, 0x10, what, 'quoted' tail")};
  EXPECT_EQ(1, t.nextbool(','));
  EXPECT_EQ(16, t.nextbool(','));
  EXPECT_EQ(0, t.nextbool(','));
  const VQstring* r = t.rest();
  EXPECT_STREQ("quoted", r->c_str());
  r = t.next(',');
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0u, r->length());
  EXPECT_EQ(nullptr, t.next(','));
  EXPECT_EQ(-99999999, t.nextbool(','));

  VQtokenizer plain{VQstring("x y  ")};
  EXPECT_STREQ("x y", plain.rest()->c_str());
}

// advance returns the new position and stays at the text's length, 2, once there; peek then gives
// a zero character.
TEST(VQtokenizer, PeekAndAdvanceWalkTheRest) {
  VQtokenizer t{VQstring("ab")};
  EXPECT_EQ('a', t.peek());
  EXPECT_EQ(1u, t.advance());
  EXPECT_EQ('b', t.peek());
  EXPECT_EQ(2u, t.advance());
  EXPECT_EQ('\0', t.peek());
  EXPECT_EQ(2u, t.advance());
}

}  // namespace
