/*
 * Runs the tag search dialog, number 123, by text scripts and checks what it shows and what it
 * leaves behind. A test hands script() the clicks, keys and texts, then calls vqlg_tagsearchdlg,
 * which plays them; laststate() and transcript() give the controls as text afterwards. The script
 * must be set before the call. Rows and selection outlive the dialog in
 * CurrentRegistration()->tagsearch, where vqlg_getselectedtag finds them, so a second opening in
 * one test starts from the first one's results. The number parser behind the value filter is
 * tested apart, without a dialog.
 */
#include "tests/login/dialogtest.h"

#include "login/registration.h"
#include "platform/dialog.h"

namespace {

using vqtest::DialogTest;

void* console() { return reinterpret_cast<void*>(vqplat::consolewindow()); }

class TagSearch : public DialogTest {
 protected:
  // The tags of the result rows in the last state of the dialog.
  std::string found() {
    // The state text shows a backslash as two and a tab as a backslash and a t, so the patterns
    // below look for the escaped forms.
    std::string s = laststate(123), out;
    size_t at = 0;
    while ((at = s.find("\"\\\\\\\\127.0.0.1\\\\", at)) != std::string::npos) {
      // Skips the 16 characters of the match: the quote, four backslashes, the nine of the address
      // and two more backslashes. What follows is the tag, up to the escaped tab.
      at += 16;
      out += s.substr(at, s.find("\\t", at) - at) + " ";
    }
    // Tags come in row order, each followed by a space, as in "TANK1 TANK2 "; a list without rows
    // gives an empty string.
    return out;
  }
  std::string search(const std::string& mask, const std::string& source, const std::string& value,
                     const std::string& desc = "") {
    // All four criteria are typed in on every call, so no case depends on what an earlier one left
    // in the fields. OK (1) closes the dialog after the search (116).
    script("expect 123\ntext 102 " + mask + "\ntext 103 " + desc + "\ntext 1003 " + source + "\ntext 1004 " + value +
           "\nclick 116\nclick 1\n");
    EXPECT_EQ(vqlg_tagsearchdlg(console()), 0);
    return found();
  }
};

TEST_F(TagSearch, WithoutAConnectedServerTheComboIsEmptyAndSearchDisabled) {
  script("expect 123\nkey esc\n");
  EXPECT_EQ(vqlg_tagsearchdlg(console()), 0);
  std::string s = laststate(123);
  EXPECT_NE(s.find("115 combo current=-1"), std::string::npos) << s;
  EXPECT_NE(s.find("116 button \"&Search\" disabled"), std::string::npos);
  EXPECT_NE(s.find("154 button \"&Abort\" disabled"), std::string::npos);
}

// All cases run in one login. The expected tags end in a space because found() puts one after each
// tag.
TEST_F(TagSearch, SearchesByMaskAndFilters) {
  login();
  struct {
    const char *mask, *source, *value, *desc, *tags;
  } cases[] = {
      {"*", "*", "*", "", "TANK1 TANK2 COUNTER VALVE NEGINT "},  // the last match is tested too
      {"T*", "*", "*", "", "TANK1 TANK2 "},
      {"*", "l", "*", "", "COUNTER NEGINT "},  // point-source mode, upper-cased
      {"T*", "R", "*", "", "TANK1 TANK2 "},    // mask with a point-source filter
      {"*", "RR", "*", "", ""},                // two characters never match
      {"T*", "RR", "*", "", ""},
      {"*", "*", "*", "TANK", "TANK1 TANK2 "},  // descriptor anywhere, without case
      {"*", "*", "100.9", "", "TANK1 "},
      {"*", "*", "101.1", "", ""},
      {"*", "*", "0", "", "TANK2 "},
      {"*", "*", "open", "", "VALVE "},
      {"*", "*", "7", "", "COUNTER "},
      {"*", "*", "-5", "", "NEGINT "},
      {"*", "*", "1,00", "", ""},  // not a valid number
  };
  for (const auto& c : cases)
    EXPECT_EQ(search(c.mask, c.source, c.value, c.desc), c.tags) << c.mask << " " << c.source << " " << c.value;
  // The last case, "1,00", is refused as a number, so the count shown must be 0 and not that of an
  // earlier search.
  EXPECT_NE(laststate(123).find("113 static \"0\""), std::string::npos);
}

TEST_F(TagSearch, OkKeepsTheSelectionForGetSelectedTagAndCancelClearsIt) {
  login();
  // Row indices count from 0: of TANK1, TANK2, COUNTER, VALVE and NEGINT, 1 and 3 pick TANK2 and
  // VALVE.
  script("expect 123\nclick 116\nselect 158 1 3\nclick 1\n");
  vqlg_tagsearchdlg(console());
  EXPECT_NE(laststate(123).find("113 static \"5\""), std::string::npos) << transcript();
  EXPECT_NE(laststate(123).find("114 static \"100\""), std::string::npos);
  TagRecord rec;
  // A second argument of 0 starts at the first selected row and 1 moves on; after the two selected
  // rows the third call returns 1, the end.
  ASSERT_EQ(vqlg_getselectedtag(&rec, 0), 0);
  EXPECT_STREQ(rec.server, "127.0.0.1");
  EXPECT_STREQ(rec.tag, "TANK2");
  EXPECT_EQ(rec.pointNumber, 2);
  ASSERT_EQ(vqlg_getselectedtag(&rec, 1), 0);
  EXPECT_STREQ(rec.tag, "VALVE");
  EXPECT_EQ(vqlg_getselectedtag(&rec, 1), 1);
  // The next opening shows the rows again; Cancel keeps them but no selection.
  script("expect 123\nselect 158 0\nkey esc\n");
  vqlg_tagsearchdlg(console());
  EXPECT_NE(transcript().find("158 list rows=5"), std::string::npos);
  // Row 0 was selected in this opening, yet leaving with Esc drops it, so even the first call
  // reports the end.
  EXPECT_EQ(vqlg_getselectedtag(&rec, 0), 1);
  EXPECT_EQ(vqlogin::CurrentRegistration()->tagsearch.rows.size(), 5u);
}

TEST_F(TagSearch, AbortStopsTheSearchBetweenPointsAndKeepsTheRows) {
  login();
  // The third line clicks Abort (154) while the search is still running, and Esc then closes the
  // dialog.
  script("expect 123\nclick 116\npump 3 click 154\nkey esc\n");
  vqlg_tagsearchdlg(console());
  const std::string& t = transcript();
  EXPECT_NE(t.find("> pump 3 click 154"), std::string::npos) << t;
  size_t rows = vqlogin::CurrentRegistration()->tagsearch.rows.size();
  // Two of the five matches had been added when the search stopped; they stay in the list.
  EXPECT_EQ(rows, 2u);
  // Every control but Abort was disabled while the search ran.
  EXPECT_NE(t.find("116 button \"&Search\" disabled"), std::string::npos);
  EXPECT_NE(t.find("1 button \"OK\" disabled"), std::string::npos);
  // The last state is taken after the search, so Search must be enabled again there, though the
  // transcript holds a moment when it was not.
  EXPECT_EQ(laststate(123).find("116 button \"&Search\" disabled"), std::string::npos);
}

TEST_F(TagSearch, EnterAfterASearchRunsTheSearchAgainAndKeepsTheRows) {
  // Abort is disabled when the search ends; the focus goes back to where it
  // was (the Search button clicked, the mask field Enter was pressed in),
  // never to Reset, so the next Enter runs Search and the rows stay.
  login();
  // Rows are those left after the final Enter. In the aborted case the search stops early and
  // Enter must bring all 5 rows, which shows that it ran again.
  struct {
    const char* what;
    const char* script;
    size_t rows;
    const char* focused;
  } cases[] = {
      {"clicked", "expect 123\nclick 116\nkey enter\n", 5, "116 button \"&Search\""},
      {"enter in the mask", "expect 123\ntext 102 T*\nkey enter\nkey enter\n", 2, "102 edit \"T*\""},
      {"aborted", "expect 123\ntext 102 *\nclick 116\npump 3 click 154\nkey enter\n", 5, "116 button \"&Search\""},
  };
  for (const auto& c : cases) {
    // Esc is added here to close the dialog; the case scripts end with the Enter under test.
    script(std::string(c.script) + "key esc\n");
    vqlg_tagsearchdlg(console());
    EXPECT_EQ(vqlogin::CurrentRegistration()->tagsearch.rows.size(), c.rows) << c.what << "\n" << transcript();
    const std::string s = laststate(123);
    EXPECT_NE(s.find(std::string(c.focused) + " focus"), std::string::npos) << c.what << "\n" << s;
    EXPECT_EQ(s.find("153 button \"&Reset\" focus"), std::string::npos) << c.what;
  }
}

TEST_F(TagSearch, ResetClearsRowsAndCriteria) {
  login();
  // The mask T* finds rows first, so that Reset (153) has both rows and a changed mask to clear
  // before OK.
  script("expect 123\ntext 102 T*\nclick 116\nclick 153\nclick 1\n");
  vqlg_tagsearchdlg(console());
  std::string s = laststate(123);
  EXPECT_NE(s.find("102 edit \"*\""), std::string::npos) << s;
  EXPECT_NE(s.find("158 list rows=0"), std::string::npos);
  EXPECT_NE(s.find("156 button \"Se&lect All\" disabled"), std::string::npos);
  EXPECT_TRUE(vqlogin::CurrentRegistration()->tagsearch.rows.empty());
}

TEST_F(TagSearch, PointAttributesOpensForTheSelectedRows) {
  login();
  // No row is selected by the script: the single match of TANK1 is enough for button 157 to open
  // dialog 401. Esc closes that one and control returns to 123, which needs its own Esc.
  script("expect 123\ntext 102 TANK1\nclick 116\nclick 157\nexpect 401\nkey esc\nexpect 123\nkey esc\n");
  vqlg_tagsearchdlg(console());
  EXPECT_NE(laststate(401).find("\\\\\\\\127.0.0.1\\\\TANK1"), std::string::npos) << transcript();
  EXPECT_EQ(transcript().find("script:"), std::string::npos);
}

// Group separators must leave groups of three digits and stand before the decimal one: "1,234" is
// valid, "1,23" and "1.5,000" are not. A lone "-" and "--5" are accepted with the value 0, while
// an empty text is refused.
TEST(NormalizeNumber, FollowsTheLocaleSeparators) {
  struct {
    const char* text;
    int valid;
    double value;
  } cases[] = {
      {"1,234.5", 1, 1234.5},
      {"1,23", 0, 0},
      {"1,234,567", 1, 1234567},
      {"1.2.3", 0, 0},
      {"-5", 1, -5},
      {"5-", 0, 0},
      {"-", 1, 0},
      {"--5", 1, 0},
      {"-.", 1, 0},
      {".5", 1, 0.5},
      {"  7 ", 1, 7},
      {"", 0, 0},
      {"1,234", 1, 1234},
      {"1a", 0, 0},
      {",123", 0, 0},
      {"1.5,000", 0, 0},
  };
  for (const auto& c : cases) {
    // A value none of the cases expects, so an accepted text that should give 0 passes only if the
    // function really wrote it.
    double v = -99;
    EXPECT_EQ(vqlogin::NormalizeNumber(c.text, v, ".", ","), c.valid) << c.text;
    if (c.valid) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  double v = 0;
  // An empty separator never matches a character.
  EXPECT_EQ(vqlogin::NormalizeNumber("1,234", v, ".", ""), 0);
  // With the separators swapped, the point groups and the comma starts the fraction, giving 1234.5
  // again.
  EXPECT_EQ(vqlogin::NormalizeNumber("1.234,5", v, ",", "."), 1);
  EXPECT_DOUBLE_EQ(v, 1234.5);
}

}  // namespace
