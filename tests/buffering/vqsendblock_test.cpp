#include "buffering/vqsendblock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "tests/buffering/bufevents.h"

namespace {

using buftest::floatevent;

// The points of the block's events in slot order.
std::vector<int32_t> points(const VQsendblock& b) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < b.count(); ++i) out.push_back(b.at(i) ? b.at(i)->point : -1);
  return out;
}

TEST(VQsendblock, AddRefusesATakenOrOutOfRangeSlotAndCountsTheRest) {
  VQsendblock b;
  EXPECT_TRUE(b.sent());
  EXPECT_EQ(b.undelivered(), 0);
  EXPECT_EQ(b.add(floatevent(1, 1.0f), 0), 0);
  EXPECT_FALSE(b.sent());
  EXPECT_EQ(b.add(floatevent(2, 2.0f), 0), -179);
  EXPECT_EQ(b.add(floatevent(2, 2.0f), VQsendblock::capacity), -179);
  EXPECT_EQ(b.add(floatevent(2, 2.0f), -1), -179);
  EXPECT_EQ(b.add(std::unique_ptr<VQsrcptevent>(), 1), -180);
  EXPECT_EQ(b.add(floatevent(2, 2.0f), 1), 0);
  EXPECT_EQ(b.count(), 2);
  EXPECT_EQ(b.undelivered(), 2);
  b.clear();
  EXPECT_TRUE(b.sent());
  EXPECT_EQ(b.count(), 0);
  EXPECT_EQ(b.add(floatevent(3, 3.0f), 0), 0);  // a cleared slot is free again
}

TEST(VQsendblock, ShiftDiscardsTheFrontAndKeepsTheOrderOfTheRest) {
  VQsendblock b;
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(b.add(floatevent(10 + i, 0.0f), i), 0);
  b.shift(2);
  EXPECT_EQ(points(b), (std::vector<int32_t>{12, 13, 14}));
  b.shift(3);
  EXPECT_EQ(b.count(), 0);
  EXPECT_TRUE(b.sent());
}

// After a failed call only what the server took leaves the block, wherever
// it sits; the rest keeps its order for the resend.
TEST(VQsendblock, DropDeliveredKeepsExactlyTheUndeliveredInOrder) {
  VQsendblock b;
  for (int32_t i = 0; i < VQsendblock::capacity; ++i) ASSERT_EQ(b.add(floatevent(i, 0.0f), i), 0);
  for (int32_t i = 0; i < VQsendblock::capacity; i += 3) b.markdelivered(i);
  b.dropdelivered();
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < VQsendblock::capacity; ++i)
    if (i % 3 != 0) expected.push_back(i);
  EXPECT_EQ(points(b), expected);
  for (int32_t i = 0; i < b.count(); ++i) EXPECT_FALSE(b.delivered(i));
  for (int32_t i = 0; i < b.count(); ++i) b.markdelivered(i);
  b.dropdelivered();
  EXPECT_TRUE(b.sent());
  EXPECT_EQ(b.count(), 0);
}

TEST(pterror, SetReturnsThePreviousFlagsPerKey) {
  pterror t(7);
  ASSERT_TRUE(t.valid());
  EXPECT_EQ(t.set(5, 1, true), 0);   // new key
  EXPECT_EQ(t.set(5, 1, true), 1);   // flagged already
  EXPECT_EQ(t.set(12, 1, true), 0);  // same bucket, its own node
  EXPECT_EQ(t.set(5, 1, false), 1);  // cleared, was set
  EXPECT_EQ(t.set(5, 1, false), 0);
  EXPECT_EQ(t.set(12, 2, true), 1);  // bits are kept apart
  EXPECT_EQ(t.set(12, 1, false), 3);
  EXPECT_EQ(t.set(99, 1, false), 0);  // a new key cleared starts at 0
  EXPECT_EQ(t.set(99, 1, true), 0);
  EXPECT_EQ(t.set(-3, 1, true), -1);  // negative keys are refused
}

TEST(pterror, DumpListsEveryNode) {
  pterror t(3);
  t.set(1, 1, true);
  t.set(4, 1, false);
  testing::internal::CaptureStdout();
  t.dump();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("\nDumping existing hash entries:\n", 0), 0u);
  EXPECT_NE(out.find("key: 1, flag:1\n"), std::string::npos);
  EXPECT_NE(out.find("key: 4, flag:0\n"), std::string::npos);
}

}  // namespace
