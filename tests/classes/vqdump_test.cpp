/*
 * Checks the dump helpers, whose caller-owned depth counter goes up with an intro and down with an
 * end, and the base object's dump, write and read results.
 */
#include "classes/vqdump.h"

#include <gtest/gtest.h>

#include <sstream>

#include "classes/vqobject.h"

namespace {

TEST(VQdump, NestedDumpsIndentAndEndOnce) {
  std::ostringstream os;
  int depth = 0;
  vqdumpintro(os, "Outer", depth);
  EXPECT_EQ(1, depth);
  vqdumpintro(os, "Inner", depth);
  vqdumpindent(os, depth);
  os << "field\n";
  // Brings depth from 2 to 1 and prints nothing: the trailer comes only from the end that reaches
  // 0.
  vqdumpend(os, depth);
  EXPECT_EQ(1, depth);
  vqdumpend(os, depth);
  EXPECT_EQ(0, depth);
  EXPECT_EQ("Outer:\n  Inner:\n    field\nEnd of Dump\n\n", os.str());
}

TEST(VQdump, UnmatchedEndWarns) {
  std::ostringstream os;
  int depth = 0;
  vqdumpend(os, depth);
  EXPECT_EQ(0, depth);
  EXPECT_EQ("VQobject::dumpend called without a matching VQobject::dumpintro\n", os.str());
}

TEST(VQobject, BaseOperations) {
  VQobject o;
  std::ostringstream os;
  int depth = 0;
  o.dump(os, depth);
  EXPECT_EQ("VQobject:\nEnd of Dump\n\n", os.str());
  EXPECT_EQ(0, o.passivate(os));
  os.setstate(std::ios::failbit);
  EXPECT_EQ(-15001, o.passivate(os));
  std::istringstream is("x");
  EXPECT_EQ(0, o.activate(is));
  is.setstate(std::ios::badbit);
  EXPECT_EQ(-15000, o.activate(is));
}

}  // namespace
