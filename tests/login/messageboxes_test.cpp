/*
 * Checks what the message box functions hand to the dialog layer for each kind of text, caption
 * and owner. The fixture registers a table whose functions are record and active; every box then
 * lands in boxes and gets answer as its result. The test makes eight calls and compares boxes with
 * wants row by row, so the two must stay in the same order. The shared state is at namespace level
 * because the table takes plain functions, and SetUp empties boxes before a test.
 */
#include "login/messageboxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login/dialogseam.h"
#include "login/logintext.h"

namespace {

// A dialog layer of the test that records every message box and answers
// with the button it is told to.
struct shown {
  void* owner;
  std::string text;
  std::string caption;
  uint32_t style;
};
std::vector<shown> boxes;
// Only its address counts: it stands for the active window.
int activewin = 0;
int answer = 1;

int record(void* owner, const std::string& text, const std::string& caption, uint32_t style) {
  boxes.push_back({owner, text, caption, style});
  return answer;
}
void* active() { return &activewin; }

class VqLoginMessageBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.messagebox = record;
    table_.activewindow = active;
    vqlogin::registerdialogs(&table_);
    boxes.clear();
  }
  void TearDown() override { vqlogin::registerdialogs(nullptr); }
  vqlogin::DialogTable table_ = {};
};

}  // namespace

TEST_F(VqLoginMessageBoxes, TextsIdsOwnersAndButtons) {
  int owner = 0;
  const uint32_t yesno = 0x4 | vqlogin::kMbIconWarning;
  const std::string help = vqlogin::logintext(vqlogin::kTextNoHelp);
  const std::string services = vqlogin::logintext(vqlogin::kTextServices);
  // 6 differs from the 1 used later, so a fixed return value could not pass both halves.
  answer = 6;
  EXPECT_EQ(vqlogin::ShowMessageBox(&owner, vqlogin::kTextNoHelp, vqlogin::kTextServices, yesno), 6);
  EXPECT_EQ(vqlogin::ShowMessageBox(&owner, "Delete it?", "Servers", yesno), 6);
  // A null owner is the application's box: its own caption, not the one given.
  EXPECT_EQ(vqlogin::ShowMessageBox(nullptr, "Delete it?", "Servers", yesno), 6);
  EXPECT_EQ(vqlogin::ShowActiveMessageBox(vqlogin::kTextNoHelp, vqlogin::kTextServices, yesno), 6);
  EXPECT_EQ(vqlogin::ShowActiveMessageBox("Delete it?", nullptr, yesno), 6);
  answer = 1;
  EXPECT_EQ(vqlogin::ShowOkMessageBox(&owner, vqlogin::kTextNoHelp, vqlogin::kTextServices), 1);
  EXPECT_EQ(vqlogin::ShowOkMessageBox(nullptr, "Done", "Servers"), 1);
  // The warning takes no owner or caption: it goes to the active window with an empty caption.
  EXPECT_EQ(vqlogin::ShowWarningText(vqlogin::kTextNoHelp), 1);

  struct want {
    void* owner;
    std::string text, caption;
    uint32_t style;
  } wants[] = {
      {&owner, help, services, yesno},       {&owner, "Delete it?", "Servers", yesno},
      {nullptr, "Delete it?", "", yesno},    {&activewin, help, services, yesno},
      {&activewin, "Delete it?", "", yesno}, {&owner, help, services, vqlogin::kMbOk},
      {nullptr, "Done", "", vqlogin::kMbOk}, {&activewin, help, "", vqlogin::kMbOk | vqlogin::kMbIconWarning},
  };
  // Stops here on a wrong count, since the loop indexes wants by the size of boxes.
  ASSERT_EQ(boxes.size(), std::size(wants));
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(boxes[i].owner, wants[i].owner);
    EXPECT_EQ(boxes[i].text, wants[i].text);
    EXPECT_EQ(boxes[i].caption, wants[i].caption);
    EXPECT_EQ(boxes[i].style, wants[i].style);
  }
}
