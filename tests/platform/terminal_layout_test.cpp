// The terminal front end's rules without a terminal: where controls land,
// what the scroll brings into view with the focus, how a list scrolls
// sideways by field, and what a key means.
#include "platform/posix/terminal/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login/dialogs/templates.h"
#include "platform/posix/terminal/keys.h"
#include "platform/posix/terminal/view.h"

namespace {

using namespace vqplat;
using namespace vqplat::term;

std::string str(const cells& c) {
  return "{" + std::to_string(c.row) + "," + std::to_string(c.col) + "," + std::to_string(c.rows) + "," +
         std::to_string(c.cols) + "}";
}

// ---- layout

struct layoutcase {
  const char* name;
  dialogspec spec;
  std::vector<cells> expected;  // per control: row, col, rows, cols
  int rows, cols;               // the client area
};

const layoutcase klayouts[] = {
    // Middles 39 and 40: on rows 4 and 5 each by itself, one line together.
    {"LabelSharesTheRowOfAComboWhoseMiddleIsInTheNextRow",
     {1, "Point", 281, 253, {{404, ck_static, "Tag Name:", 8, 35, 50, 8, 0}, {438, ck_combo, "", 60, 34, 205, 183, 0}}},
     {{4, 2, 1, 13}, {4, 15, 1, 51}},
     32,
     70},
    {"LabelSharesTheRowOfItsFieldADialogUnitLower",
     {1,
      "Login",
      243,
      94,
      {{-1, ck_static, "&Name:", 4, 34, 45, 8, 0}, {105, ck_edit, "", 56, 33, 110, 13, cs_autohscroll}}},
     {{4, 1, 1, 11}, {4, 14, 1, 28}},
     12,
     61},
    // 18 letters in 17 cells: everything from the label's right end on
    // moves a cell right, the value and the dialog's edge with it.
    {"LabelLongerThanItsRoomWidensTheDialogFromItsRightEnd",
     {2,
      "Information",
      213,
      164,
      {{-1, ck_static, "Connection Status:", 12, 120, 67, 8, 0}, {1018, ck_static, "", 83, 120, 113, 8, 0}}},
     {{15, 3, 1, 18}, {15, 22, 1, 28}},
     21,
     54},
    {"OneLineControlOnTheCellsOfAnEarlierOneMovesDownARow",
     {3,
      "Buttons",
      100,
      40,
      {{1, ck_button, "OK", 10, 10, 50, 14, cs_default}, {2, ck_button, "Cancel", 10, 16, 50, 14, 0}}},
     {{2, 3, 1, 12}, {3, 3, 1, 12}},
     5,
     25},
    // The box's top border on the middle of its title, its bottom on the
    // cell of its last dialog unit; the list only on cells it covers whole.
    {"ListInsideAGroupBoxKeepsClearOfItsBorders",
     {4,
      "Results",
      180,
      260,
      {{-1, ck_group, "S&earch Results", 5, 125, 170, 125, 0},
       {158, ck_list, "", 7, 138, 166, 107, cs_extended | cs_tabstops}}},
     {{16, 1, 16, 43}, {18, 2, 12, 41}},
     33,
     45},
};

class TerminalLayout : public ::testing::TestWithParam<layoutcase> {};

TEST_P(TerminalLayout, ControlsLandOnTheirCells) {
  const layoutcase& c = GetParam();
  dialog d(c.spec, 0);
  layout l = layoutof(d.controls(), c.spec.w, c.spec.h);
  ASSERT_EQ(l.at.size(), c.expected.size());
  for (size_t i = 0; i < l.at.size(); ++i) EXPECT_EQ(str(l.at[i]), str(c.expected[i])) << "control " << i;
  EXPECT_EQ(l.rows, c.rows);
  EXPECT_EQ(l.cols, c.cols);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalLayout, ::testing::ValuesIn(klayouts),
                         [](const ::testing::TestParamInfo<layoutcase>& i) { return std::string(i.param.name); });

// Every text of the real dialogs, laid out, is whole on its cells: no two
// visible one-line controls share a cell.
TEST(TerminalLayoutOfTheDialogs, NoTwoOneLineControlsShareACell) {
  for (const dialogspec* spec :
       {&vqlogin::logintemplate, &vqlogin::connectionstemplate, &vqlogin::defineconnectiontemplate,
        &vqlogin::connectioninfotemplate, &vqlogin::tagsearchtemplate, &vqlogin::pointattributestemplate}) {
    dialog d(*spec, 0);
    const auto& cs = d.controls();
    layout l = layoutof(cs, spec->w, spec->h);
    auto oneline = [](const control& c) {
      return c.spec.kind != ck_group && c.spec.kind != ck_list && c.spec.kind != ck_icon;
    };
    for (size_t i = 0; i < cs.size(); ++i)
      for (size_t j = 0; j < i; ++j) {
        if (!oneline(cs[i]) || !oneline(cs[j])) continue;
        cells a = drawn(cs[i], l.at[i]), b = drawn(cs[j], l.at[j]);
        bool meet = a.row <= b.bottom() && b.row <= a.bottom() && a.col <= b.right() && b.col <= a.right();
        EXPECT_FALSE(meet) << spec->caption << ": " << withoutmnemonic(cs[i].text) << " " << str(a) << " and "
                           << withoutmnemonic(cs[j].text) << " " << str(b);
      }
  }
}

// ---- the dialog's scroll with the focus

struct scrollcase {
  const char* name;
  const dialogspec* spec;
  int cols, lines;
  bool scrolls;  // the dialog and its frame do not fit above the status line
};

// A note under a field, with the next control further down than a screen:
// only the field's focus can show it.
const dialogspec knoteunderfield{
    900,
    "Tall",
    200,
    416,
    {
        {10, ck_edit, "", 40, 4, 80, 12, 0},
        {11, ck_edit, "", 40, 160, 80, 12, 0},
        {-1, ck_static, "Under the field", 40, 180, 80, 8, 0},
        {1, ck_button, "OK", 40, 400, 50, 14, cs_default},
    },
};

const scrollcase kscrolls[] = {
    {"NoteUnderAFieldComesIntoViewWithIt", &knoteunderfield, 80, 24, true},
    {"TagSearchFits120x40", &vqlogin::tagsearchtemplate, 120, 40, false},
    {"PointAttributesFits120x40", &vqlogin::pointattributestemplate, 120, 40, false},
    {"ConnectionInformationFits80x24", &vqlogin::connectioninfotemplate, 80, 24, false},
    {"TagSearchIsTallerThan80x24", &vqlogin::tagsearchtemplate, 80, 24, true},
    {"PointAttributesIsTallerThan80x24", &vqlogin::pointattributestemplate, 80, 24, true},
    {"ConnectionsIsWiderThan80x24", &vqlogin::connectionstemplate, 80, 24, true},
    {"DefineConnectionIsLargerThan40x10", &vqlogin::defineconnectiontemplate, 40, 10, true},
};

// The dialog as the layer shows it: its values filled in (a value makes
// its label's line longer) and centred on the screen.
struct shown {
  dialog d;
  layout l;
  place p;
  explicit shown(const scrollcase& c) : d(*c.spec, 0) {
    for (control& k : d.controls())
      if (k.spec.kind == ck_static && k.spec.id != -1 && k.text.empty()) k.text = "0.000000";
    l = layoutof(d.controls(), c.spec->w, c.spec->h);
    int x = 0, y = 0;
    centeronscreen(c.cols * kcellx, c.lines * kcelly, c.spec->w * kcellx / 4, c.spec->h * kcelly / 8, x, y);
    p = clientplace(l, x, c.spec->w * kcellx / 4, y, c.lines, c.cols);
  }
  // Whether client cells (the frame on -1 and past the last) are all on the
  // screen above the status line under the offset.
  bool inview(const cells& b, const offset& o, const scrollcase& c) const {
    int top = p.row - o.rows + b.row, left = p.col - o.cols + b.col;
    return top >= 0 && top + b.rows - 1 <= c.lines - 2 && left >= 0 && left + b.cols - 1 <= c.cols - 1;
  }
};

class TerminalScroll : public ::testing::TestWithParam<scrollcase> {};

// Tabbing once round the controls shows the focused one each time and
// every text of the dialog whole on some screen: labels and values, group
// box borders, the caption's row and the frame's bottom and side edges.
TEST_P(TerminalScroll, TabbingRoundShowsEveryTextWhole) {
  const scrollcase& c = GetParam();
  shown s(c);
  const auto& cs = s.d.controls();
  std::vector<std::pair<std::string, cells>> texts;
  for (size_t i = 0; i < cs.size(); ++i) {
    const control& k = cs[i];
    if (!k.visible || k.spec.kind == ck_icon || takesfocus(k)) continue;
    if (k.spec.kind == ck_group) {
      cells edge = s.l.at[i];
      edge.rows = 1;
      texts.emplace_back(withoutmnemonic(k.text) + " top border", edge);
      edge.row = s.l.at[i].bottom();
      texts.emplace_back(withoutmnemonic(k.text) + " bottom border", edge);
    } else if (!k.text.empty()) {
      texts.emplace_back(withoutmnemonic(k.text), drawn(k, s.l.at[i]));
    }
  }
  cells caption{-1, -1, 1, static_cast<int>(s.d.caption().size()) + 4};
  texts.emplace_back("caption", caption);
  texts.emplace_back("bottom edge", cells{s.p.rows, 0, 1, 1});
  texts.emplace_back("left edge", cells{0, -1, 1, 1});
  texts.emplace_back("right edge", cells{0, s.p.cols, 1, 1});
  EXPECT_EQ(s.p.rows + 2 > c.lines - 1 || s.p.cols + 2 > c.cols, c.scrolls);

  std::vector<bool> seen(texts.size(), false);
  int focusable = 0;
  for (size_t i = 0; i < cs.size(); ++i) {
    if (!takesfocus(cs[i])) continue;
    ++focusable;
    offset o = scrollfor(cs, s.l, s.p, s.d.caption(), cs[i].spec.id, c.lines, c.cols);
    if (!c.scrolls) {
      EXPECT_TRUE(o.rows == 0 && o.cols == 0) << "focus " << cs[i].spec.id;
    }
    cells f = drawn(cs[i], s.l.at[i]);
    EXPECT_TRUE(s.inview(f, o, c)) << "focus " << cs[i].spec.id << " " << str(f) << " not in view";
    for (size_t t = 0; t < texts.size(); ++t) {
      cells b = texts[t].second;
      // An edge must be seen on its own axis only.
      if (texts[t].first == "bottom edge") b.col = f.col;
      if (texts[t].first == "left edge" || texts[t].first == "right edge") b.row = f.row;
      if (s.inview(b, o, c)) seen[t] = true;
    }
  }
  ASSERT_GT(focusable, 1);
  for (size_t t = 0; t < texts.size(); ++t) EXPECT_TRUE(seen[t]) << texts[t].first << " never whole in view";
}

// The least scroll: with the focus on the dialog's first control the
// caption's row is in view, and no focus scrolls so far that blank rows or
// columns show past the frame's bottom or right edge.
TEST_P(TerminalScroll, ScrollIsTheLeast) {
  const scrollcase& c = GetParam();
  shown s(c);
  const auto& cs = s.d.controls();
  bool first = true;
  for (size_t i = 0; i < cs.size(); ++i) {
    if (!takesfocus(cs[i])) continue;
    offset o = scrollfor(cs, s.l, s.p, s.d.caption(), cs[i].spec.id, c.lines, c.cols);
    if (first) {
      EXPECT_TRUE(s.inview(cells{-1, 0, 1, 1}, {o.rows, 0}, c)) << "scrolled " << o.rows << " rows";
    }
    first = false;
    if (o.rows > 0) {
      EXPECT_GE(s.p.row - o.rows + s.p.rows, c.lines - 2) << "focus " << cs[i].spec.id;
    }
    if (o.cols > 0) {
      EXPECT_GE(s.p.col - o.cols + s.p.cols, c.cols - 1) << "focus " << cs[i].spec.id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, TerminalScroll, ::testing::ValuesIn(kscrolls),
                         [](const ::testing::TestParamInfo<scrollcase>& i) { return std::string(i.param.name); });

// ---- a list's rows sideways

// The result list of the search: a tag wider than the list, and one that
// the server padded with blanks; tab stops and extent as the dialog sets
// them.
const char* const kfeed =
    "\\\\127.0.0.1\\FEED_PUMP_DISCHARGE_PRESSURE_TRANSMITTER_OF_THE_SECOND_REACTOR_LOOP_PV\tFeed pump pressure\t6";
const char* const ktemp = "\\\\127.0.0.1\\TEMP1                              \tReactor temperature\t12";

control resultlist(int extentcells) {
  control c;
  c.spec = {158, ck_list, "", 7, 138, 166, 107, cs_extended | cs_tabstops | cs_notify};
  c.items = {kfeed, ktemp};
  c.selected = {0, 0};
  c.tabstops = {32};
  c.extent = extentcells * kcellx;
  return c;
}

TEST(TerminalListRows, PaddedFieldShowsAsOneGapAndTabsGoToTheirStops) {
  control c = resultlist(312);
  std::vector<int> starts;
  EXPECT_EQ(expand(c, ktemp, &starts), "\\\\127.0.0.1\\TEMP1       Reactor temperature     12");
  EXPECT_EQ(starts, (std::vector<int>{0, 24, 48}));
  expand(c, kfeed, &starts);
  EXPECT_EQ(starts, (std::vector<int>{0, 88, 112}));
  // A stop further right than the text is used; trailing blanks are not a
  // field of their own.
  c.tabstops = {96};
  EXPECT_EQ(expand(c, "ab   \tcd   "), std::string(24, ' ').replace(0, 2, "ab") + "cd");
}

struct sidewayscase {
  const char* name;
  int caret;  // -1: none (the top row counts)
  int left;
  int key;
  int extentcells;
  int expected;
};

// The list takes 41 cells: 39 for text after the two marks, 37 a press.
// Rows: the long tag's row ends at column 113 (fields at 0, 88 and 112),
// the padded tag's at 50 (fields at 0, 24 and 48); so End stops at 74.
const sidewayscase ksideways[] = {
    {"RightGoesToTheNextFieldPastTheEdgeMark", 1, 0, key_right, 312, 23},
    {"RightAgainToTheThirdField", 1, 23, key_right, 312, 47},
    {"RightPastTheLastFieldStopsWhereTheLongestRowEnds", 1, 47, key_right, 312, 74},
    {"LeftGoesBackAField", 1, 47, key_left, 312, 23},
    {"LeftFromTheSecondFieldGoesToTheStart", 1, 23, key_left, 312, 0},
    {"RightInAFieldWiderThanTheListGoesAListAtATime", 0, 0, key_right, 312, 37},
    {"RightAgainStopsAtTheEndOfTheLongestRow", 0, 37, key_right, 312, 74},
    {"RightAtTheEndStaysThere", 0, 74, key_right, 312, 74},
    {"LeftInAWideFieldGoesAListAtATime", 0, 74, key_left, 312, 37},
    {"EndStopsWhereTheLongestRowEnds", 1, 0, key_end, 312, 74},
    {"EndStopsAtTheExtentWhenItIsNarrower", 1, 0, key_end, 50, 11},
    {"RightStopsAtTheExtent", 1, 0, key_right, 50, 11},
    {"NoExtentNoScroll", 1, 0, key_right, 0, 0},
    {"HomeGoesToTheStart", 0, 47, key_home, 312, 0},
    {"WithoutACaretTheTopRowsFieldsCount", -1, 0, key_right, 312, 37},
};

class TerminalListSideways : public ::testing::TestWithParam<sidewayscase> {};

TEST_P(TerminalListSideways, KeyLeavesTheFirstColumnShown) {
  const sidewayscase& c = GetParam();
  control f = resultlist(c.extentcells);
  f.current = c.caret;
  f.left = c.left;
  ASSERT_TRUE(listscroll(f, cells{0, 0, 12, 41}, c.key));
  EXPECT_EQ(f.left, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalListSideways, ::testing::ValuesIn(ksideways),
                         [](const ::testing::TestParamInfo<sidewayscase>& i) { return std::string(i.param.name); });

// ---- keys in the Tag Search dialog

struct keycase {
  const char* name;
  int focus;
  int key;
  bool event;
  inputevent::kind_t kind;
  int id;
};

const keycase kkeys[] = {
    {"TabMovesTheFocus", 102, '\t', true, inputevent::tab, 0},
    {"ShiftTabMovesItBack", 102, key_backtab, true, inputevent::backtab, 0},
    {"EnterIsTheDialogsEnter", 102, '\r', true, inputevent::enter, 0},
    {"EscCancels", 102, 27, true, inputevent::escape, 0},
    {"AltWithALabelsLetterFocusesTheFieldAfterIt", 115, key_alt + 't', true, inputevent::focus, 102},
    {"AltWithAGroupsLetterFocusesTheListInIt", 115, key_alt + 'e', true, inputevent::focus, 158},
    {"AltWithAButtonsLetterClicksIt", 102, key_alt + 'S', true, inputevent::click, 116},
    {"AltWithAnUnmarkedLetterIsNothing", 102, key_alt + 'z', false, inputevent::none, 0},
    {"TypingEditsTheFocusedEdit", 102, 'x', true, inputevent::settext, 102},
    {"SpacePressesTheFocusedButton", 116, ' ', true, inputevent::click, 116},
    {"F5OpensTheFocusedListsRow", 158, key_f5, true, inputevent::dblclick, 158},
    {"F5ElsewhereIsNothing", 102, key_f5, false, inputevent::none, 0},
    {"RightInTheListScrollsItWithoutAnEvent", 158, key_right, false, inputevent::none, 0},
    {"DownInTheListSelectsTheNextRowAlone", 158, key_down, true, inputevent::select, 158},
    {"AResizeOnlyRedraws", 158, key_resize, false, inputevent::none, 0},
};

class TerminalKeys : public ::testing::TestWithParam<keycase> {};

TEST_P(TerminalKeys, KeyGivesItsEvent) {
  const keycase& c = GetParam();
  dialog d(vqlogin::tagsearchtemplate, 0);
  control* list = d.find(158);
  *list = [&] {
    control r = resultlist(312);
    r.spec = list->spec;
    return r;
  }();
  list->current = 0;
  d.setfocus(c.focus);
  ASSERT_EQ(d.focus(), c.focus);
  keystate ks;
  inputevent ev;
  EXPECT_EQ(translate(d, c.key, ks, ev), c.event);
  EXPECT_EQ(ev.kind, c.kind);
  if (c.event) {
    EXPECT_EQ(ev.id, c.id);
  }
}

INSTANTIATE_TEST_SUITE_P(TagSearch, TerminalKeys, ::testing::ValuesIn(kkeys),
                         [](const ::testing::TestParamInfo<keycase>& i) { return std::string(i.param.name); });

// Shift+Down extends from where the selection started; the caret stays on
// the row the key moved it to once the layer has applied the selection.
TEST(TerminalListKeys, ShiftDownExtendsFromTheAnchorAndTheCaretStaysOnTheMovedRow) {
  dialog d(vqlogin::tagsearchtemplate, 0);
  control& list = *d.find(158);
  list.items = {"a", "b", "c", "d"};
  list.selected = {0, 0, 0, 0};
  list.current = 1;
  d.setfocus(158);
  keystate ks;
  inputevent ev;
  ASSERT_TRUE(translate(d, key_shiftdown, ks, ev));
  EXPECT_EQ(ev.kind, inputevent::select);
  EXPECT_EQ(ev.rows, (std::vector<int>{1, 2}));
  list.current = 2;  // the layer: the caret on the last row given
  ASSERT_TRUE(translate(d, key_shiftdown, ks, ev));
  EXPECT_EQ(ev.rows, (std::vector<int>{1, 2, 3}));
  // Ctrl+Space toggles the caret's row off; the layer puts its caret on the
  // last selected row, the key's caret stays where it was.
  list.current = 3;
  list.selected = {0, 1, 1, 1};
  ASSERT_TRUE(translate(d, 0, ks, ev));
  EXPECT_EQ(ev.rows, (std::vector<int>{1, 2}));
  list.current = 2;
  ks.settlecaret();
  EXPECT_EQ(list.current, 3);
}

// ---- the status line

// As many keys as the line holds less its last cell: one that does not fit
// is left out and a shorter one after it still goes in; a list's keys in
// fewer words where the full ones would not fit.
TEST(TerminalStatusLine, FocusedControlsKeysFirstAsManyAsTheLineHolds) {
  control list;
  list.spec = {158, ck_list, "", 0, 0, 10, 10, cs_extended | cs_notify};
  EXPECT_EQ(statusline(&list, false, 120),
            "Up/Down: select  Shift+Up/Down: extend  Space: toggle  Ctrl+A: all  Left/Right/Home/End: scroll  "
            "F5: open  Esc: cancel");
  EXPECT_EQ(statusline(&list, false, 80), "Up/Down Shift+Up/Down Space Ctrl+A: select  Left/Right/Home/End: scroll");
  control edit;
  edit.spec = {102, ck_edit, "", 0, 0, 10, 10, 0};
  EXPECT_EQ(statusline(&edit, false, 80),
            "Type: edit  Backspace: erase  Tab/Shift+Tab: move  Enter: default  Esc: cancel");
  EXPECT_EQ(statusline(&edit, false, 78),
            "Type: edit  Backspace: erase  Tab/Shift+Tab: move  Enter: default  F1: help");
  EXPECT_EQ(statusline(&edit, true, 80), "Working...");
  EXPECT_EQ(statusline(nullptr, false, 40), "Tab/Shift+Tab: move  Enter: default");
}

}  // namespace
