/*
 * Drives the linked-list collections directly, through adding, lookup without regard to case,
 * replacement in place, removal and cursor walks. New records go to the front, so adding A, B, C
 * is walked as C, B, A. Reset and Next move one cursor kept in the list, so a walk changes state
 * that later checks look at.
 */
#include "include/vqreg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The list calls take char*, so literals need the cast; a callee that wrote through the pointer
// would write into a literal.
char* t(const char* s) { return const_cast<char*>(s); }

template <class L>
std::vector<std::string> walk(L& list) {
  std::vector<std::string> out;
  for (auto* n = list.Reset(); n != nullptr; n = list.Next()) out.emplace_back(n->key);
  return out;
}

}  // namespace

TEST(ServerHandles, AddFindUpdateAndWalk) {
  ServerHandles list;
  // Starts nonzero, so the 0 expected after the loop shows that Add sets it on success too.
  int32_t err = -1;
  for (const char* n : {"A", "B", "C"})
    ASSERT_NE(list.Add(t(n), t("path"), 5450, t("u"), 0, t("0"), t("VQ3"), 0, err, nullptr), nullptr);
  EXPECT_EQ(err, 0);
  std::vector<std::string> order;
  for (ServerHandle* h = list.Reset(); h != nullptr; h = list.Next()) order.emplace_back(h->name);
  EXPECT_EQ(order, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_STREQ(list.Reset()->name, "C");

  // The same name in other case updates the record in its place: 103.
  list.Next();
  ServerHandle* b = list.Find(t("b"));
  ASSERT_NE(b, nullptr);
  // Starting from null lets the later check tell a field left alone from one replaced by an empty
  // string.
  b->configString = nullptr;
  EXPECT_EQ(list.Add(t("b"), t("other"), 545, t("v"), 1, t("9"), t("VQ2"), 1, err, nullptr), nullptr);
  EXPECT_EQ(err, 103);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_STREQ(list.cursor->name, "B");  // neither the cursor nor the place moved
  EXPECT_EQ(list.Item(1), b);
  EXPECT_STREQ(b->name, "B");
  EXPECT_STREQ(b->path, "other");
  EXPECT_EQ(b->port, 545);
  EXPECT_STREQ(b->serverID, "9");
  EXPECT_EQ(b->confirmed, 1);
  EXPECT_EQ(b->configString, nullptr);  // null keeps it
  // An update from the record's own fields.
  EXPECT_EQ(list.Add(b->name, b->path, b->port, b->defaultUser, 1, b->serverID, b->serverType, 1, err, t("cfg")),
            nullptr);
  // The path passed in was the record's own pointer, so its text must survive the release of the
  // old value.
  EXPECT_STREQ(b->path, "other");
  EXPECT_STREQ(b->configString, "cfg");

  EXPECT_EQ(list.Item(-1), nullptr);
  EXPECT_EQ(list.Item(3), nullptr);
  EXPECT_STREQ(list.Item(2)->name, "A");
  EXPECT_EQ(list.Find(t("nothere")), nullptr);
  list.Next();
  EXPECT_EQ(list.Remove(t("nothere")), 0);
  // A Remove that finds nothing leaves the cursor on the head, so a walk in progress loses its
  // place.
  EXPECT_EQ(list.cursor, list.head);
  EXPECT_EQ(list.Remove(t("a")), 1);
  EXPECT_EQ(list.Count(), 2);
  list.RemoveAll();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.cursor, nullptr);
  EXPECT_EQ(list.Remove(t("B")), 0);
}

TEST(SimpleCollection, EveryInstanceAddsReplacesAndRemovesWithoutCase) {
  SimpleCollection<ServerAlias> aliases;
  SimpleCollection<PathAlias> paths;
  SimpleCollection<DefaultUser> users;
  SimpleCollection<ServerType> types;
  // Instantiated once for each collection type. The list must arrive empty, as the counts assume.
  auto check = [](auto& list) {
    for (const char* k : {"A", "B", "C"}) EXPECT_NE(list.Add(t(k), t("v")), nullptr);
    EXPECT_EQ(walk(list), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.Add(t("b"), t("new")), nullptr);
    EXPECT_EQ(list.count, 3);
    EXPECT_STREQ(list.Find(t("B"))->value, "new");
    // Replacing a value keeps the key as it was first spelled.
    EXPECT_STREQ(list.Find(t("b"))->key, "B");
    // Names with bytes of 0x80 and above fold by the ANSI table.
    EXPECT_NE(list.Add(t("\xE9"), t("e")), nullptr);
    // This is the upper-case form of the byte just added, so null reports a replacement and not a
    // new entry.
    EXPECT_EQ(list.Add(t("\xC9"), t("E")), nullptr);
    EXPECT_EQ(list.Remove(t("zz")), 0);
    EXPECT_EQ(list.cursor, list.head);
    EXPECT_EQ(list.Remove(t("c")), 1);
    EXPECT_EQ(list.Find(t("C")), nullptr);
    list.RemoveAll();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.Remove(t("A")), 0);
    EXPECT_EQ(list.Reset(), nullptr);
  };
  check(aliases);
  check(paths);
  check(users);
  check(types);
}
