/*
 * Runs a sample dialog under scripted input and checks what the dialog layer makes of it. A
 * fixture test passes a script to use(), which installs a scriptdriver as the front end; domodal()
 * then takes the script's actions, turns them into control changes and handler calls, and returns
 * the id that ended the dialog. The tests afterwards read the dialog's members, its list state and
 * the driver's transcript. The front end is process-wide, so it has to be set before domodal() and
 * taken out before its driver is destroyed.
 */
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dialogscript.h"
#include "tests/support/vqtest.h"

namespace {

using namespace vqplat;

// Scripts address controls by these ids and the dialog by its number 900. The order of the entries
// is also the Tab order that the focus test relies on: 10, then 11, then 12.
const dialogspec kspec{
    900,
    "Sample",
    200,
    100,
    {
        {10, ck_edit, "", 10, 10, 80, 12, cs_autohscroll},
        {11, ck_edit, "", 10, 30, 80, 12, cs_password},
        {12, ck_list, "", 10, 50, 80, 40, cs_sorted | cs_extended | cs_notify},
        {13, ck_combo, "", 100, 50, 80, 40, 0},
        {idok, ck_button, "OK", 150, 10, 40, 14, cs_default},
        {idcancel, ck_button, "Cancel", 150, 30, 40, 14, 0},
        {20, ck_button, "&Go", 150, 50, 40, 14, 0},
        {21, ck_button, "&Abort", 150, 70, 40, 14, 0},
        {-1, ck_static, "&Name:", 0, 10, 10, 8, 0},
    },
};

class sample : public dialog {
 public:
  explicit sample(hwnd parent = 0) : dialog(kspec, parent) {
    // Go runs whatever the test put into ongo, so a test can execute code from inside the modal
    // loop while this dialog is open.
    on(20, nf_clicked, [this] { go(); });
    on(21, nf_clicked, [this] { aborted = true; });
    on(12, nf_selchange, [this] { ++selchanges; });
    on(12, nf_dblclk, [this] { ++dblclicks; });
  }
  // Closing with OK copies the two edits into the members, which is why tests can read name and
  // password after domodal() returns.
  void exchange(dataexchange& dx) override {
    dx.text(10, name);
    dx.text(11, password);
  }
  // Appends instead of overwriting, so that a second delivery shows: "intl" received twice reads
  // "intl;intl;".
  void onsettingchange(const std::string& section) override { sections += section + ";"; }

  std::function<void(sample&)> ongo;
  void go() {
    if (ongo) ongo(*this);
  }

  std::string name, password, sections;
  bool aborted = false;
  int selchanges = 0, dblclicks = 0;
};

struct DialogLayer : ::testing::Test {
  // May be called again within a test. The transcript belongs to the driver, so check it before
  // the next call replaces that driver.
  void use(const std::string& script) {
    driver = std::make_unique<scriptdriver>(script);
    setfrontend(driver.get());
  }
  // Google Test calls this before it destroys the fixture's members, so the layer lets go of the
  // pointer while the driver still exists.
  void TearDown() override { setfrontend(nullptr); }
  std::unique_ptr<scriptdriver> driver;
};

TEST_F(DialogLayer, DataExchangeAndEnterClickTheDefaultButtonOnlyWhileEnabled) {
  use("text 10 alice\ntext 11 secret\nkey enter\n");
  sample d;
  d.name = "x";
  EXPECT_EQ(d.domodal(), idok);
  EXPECT_EQ(d.name, "alice");
  EXPECT_EQ(d.password, "secret");
  // The password never reaches the transcript.
  EXPECT_EQ(driver->transcript().find("secret"), std::string::npos);
  // The password is masked both where the action is echoed and where the control's state is
  // printed.
  EXPECT_NE(driver->transcript().find("> text 11 ******"), std::string::npos);
  EXPECT_NE(driver->transcript().find("11 edit \"******\""), std::string::npos);

  use("key enter\nclick 1\nkey esc\n");
  sample e;
  e.ongo = nullptr;
  struct disabler : sample {
    bool oninitdialog() override {
      sample::oninitdialog();
      // Disabled before the first script action is taken, so Enter and "click 1" find no usable OK
      // button and only Esc is left to end the dialog.
      enable(idok, false);
      return true;
    }
  } f;
  EXPECT_EQ(f.domodal(), idcancel);  // Enter and the click did nothing while OK was disabled
}

TEST_F(DialogLayer, FocusGoesToTheFirstControlThatTakesItAndTabMovesIt) {
  // No action closes the dialog; the script runs out after the Back Tab, and that cancels it.
  use("key tab\nkey tab\nkey backtab\n");
  sample d;
  EXPECT_EQ(d.domodal(), idcancel);
  const std::string& t = driver->transcript();
  EXPECT_NE(t.find("10 edit \"\" focus"), std::string::npos);
  EXPECT_NE(t.find("11 edit \"\" focus"), std::string::npos);
  EXPECT_NE(t.find("12 list rows=0 sel=- focus"), std::string::npos);
}

TEST_F(DialogLayer, NestedDialogsTakeTheActionsThatFollowTheirOpening) {
  // "click 20" opens the nested dialog from the outer one's handler. The next three lines then go
  // to the nested dialog, up to its "click 1", and the rest to the outer one. Both have number
  // 900, so it is the texts "inner" and "outer" that show which dialog got which lines.
  use("click 20\nexpect 900\ntext 10 inner\nclick 1\nexpect 900\ntext 10 outer\nkey enter\n");
  sample outer;
  std::string inner;
  hwnd innerparent = 0;
  outer.ongo = [&](sample& self) {
    sample nested(self.handle());
    // Constructing a dialog does not activate it: the outer one is still active until domodal()
    // and is active again afterwards.
    EXPECT_EQ(activewindow(), self.handle());
    EXPECT_EQ(nested.domodal(), idok);
    inner = nested.name;
    innerparent = nested.parent();
    EXPECT_EQ(activewindow(), self.handle());
  };
  EXPECT_EQ(outer.domodal(), idok);
  EXPECT_EQ(inner, "inner");
  EXPECT_EQ(outer.name, "outer");
  EXPECT_NE(innerparent, 0u);
  EXPECT_FALSE(iswindow(innerparent));  // closed with its dialog
  // The driver notes a failed expect on a line with "script:", so its absence shows that both
  // expects matched.
  EXPECT_EQ(driver->transcript().find("script:"), std::string::npos) << driver->transcript();
}

TEST_F(DialogLayer, ListBoxSortsWithoutCaseSelectsAndNotifies) {
  // The rows sort to Alpha, ALPHA, beta, gamma. Each of the two selects notifies once, even the
  // one naming the missing row 9, and the double click adds no selection change: selchanges is 2
  // and dblclicks 1.
  use("select 12 0 2\ndblclick 12\nselect 12 9\nkey esc\n");
  sample d;
  struct filler : sample {
    bool oninitdialog() override {
      sample::oninitdialog();
      lbadd(12, "beta");
      lbadd(12, "Alpha");
      lbadd(12, "gamma");
      lbadd(12, "ALPHA");
      return true;
    }
  } f;
  EXPECT_EQ(f.domodal(), idcancel);
  EXPECT_EQ(f.lbcount(12), 4);
  std::string s;
  ASSERT_TRUE(f.lbtext(12, 0, s));
  EXPECT_EQ(s, "Alpha");
  ASSERT_TRUE(f.lbtext(12, 1, s));
  EXPECT_EQ(s, "ALPHA");  // equal without case: after the earlier one
  EXPECT_EQ(f.selchanges, 2);
  EXPECT_EQ(f.dblclicks, 1);
  EXPECT_TRUE(f.lbselected(12).empty());  // row 9 does not exist: the selection is empty
  EXPECT_NE(driver->transcript().find("    0* \"Alpha\""), std::string::npos);
}

TEST_F(DialogLayer, ListBoxCapacityIsRefusedAndInsertDeleteKeepSelection) {
  sample d;
  // The list works without the dialog being shown. Index -1 appends, and once listcapacity rows
  // are in, the next add is refused.
  for (int i = 0; i < listcapacity; ++i) ASSERT_GE(d.lbinsert(12, -1, "r"), 0);
  EXPECT_EQ(d.lbadd(12, "over"), lb_errspace);
  d.lbreset(12);
  d.lbinsert(12, -1, "a");
  d.lbinsert(12, -1, "c");
  d.lbselect(12, 1, true);
  // Inserting at 1 pushes the selected "c" from row 1 to row 2, and the selection moves with it.
  // Deleting row 0 returns the 2 rows left and brings "c" back to row 1.
  d.lbinsert(12, 1, "b");
  EXPECT_EQ(d.lbselected(12), std::vector<int>{2});
  EXPECT_EQ(d.lbdelete(12, 0), 2);
  EXPECT_EQ(d.lbselected(12), std::vector<int>{1});
  EXPECT_EQ(d.lbdelete(12, 5), lb_err);
  EXPECT_EQ(d.lbinsert(12, 7, "x"), lb_err);
}

TEST_F(DialogLayer, ComboFindsExactlyAndChooseNotifies) {
  use("choosetext 13 Two\nkey esc\n");
  int changes = 0;
  struct combo : sample {
    bool oninitdialog() override {
      sample::oninitdialog();
      cbadd(13, "one");
      cbadd(13, "Two");
      cbsetdata(13, 1, 42);
      return true;
    }
  } c;
  // A choice made by the script notifies like a user's; the cbadd and cbsetdata calls do not, so
  // the count is 1.
  c.on(13, nf_selchange, [&] { ++changes; });
  EXPECT_EQ(c.domodal(), idcancel);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(c.cbcurrent(13), 1);
  EXPECT_EQ(c.cbdata(13, 1), 42);
  // The exact search heeds case, so "two" does not find "Two".
  EXPECT_EQ(c.cbfindexact(13, "two"), lb_err);
  EXPECT_EQ(c.text(13), "Two");
}

TEST_F(DialogLayer, PumpGivesInputToEnabledControlsAndEscapeAbortsWithoutEndingTheDialog) {
  use("click 20\npump 3 key esc\npump 1 click 1\nclick 1\n");
  sample d;
  // While the handler pumps, Esc clicks button 21 instead of cancelling the dialog.
  d.setpumpabort(21);
  int pumps = 0;
  d.ongo = [&](sample& self) {
    // Button 21 is left out of both lists: it has to stay enabled to receive the abort.
    for (int id : {10, 11, 12, 13, idok, idcancel, 20}) self.enable(id, false);
    // Esc arrives at the third pump, made with pumps at 2; the increment gives 3 and aborted ends
    // the loop. The limit of 10 keeps the test from hanging if no abort comes.
    for (pumps = 0; pumps < 10 && !self.aborted; ++pumps) self.pump();
    for (int id : {10, 11, 12, 13, idok, idcancel, 20}) self.enable(id, true);
  };
  EXPECT_EQ(d.domodal(), idok);
  EXPECT_TRUE(d.aborted);
  EXPECT_EQ(pumps, 3);
  // The OK click given at the pump reached a disabled button: nothing; the
  // modal loop's click then closed it.
  EXPECT_NE(driver->transcript().find("> pump 1 click 1"), std::string::npos);
}

TEST_F(DialogLayer, SettingChangeIsBroadcastAndPostedOnlyToLayerWindows) {
  use("click 20\nsetting intl\nkey esc\nkey esc\n");
  sample outer;
  sample* innerp = nullptr;
  outer.ongo = [&](sample& self) {
    sample inner(self.handle());
    innerp = &inner;
    inner.on(20, nf_clicked, [] {});
    struct poster : sample {
      using sample::sample;
      void onsettingchange(const std::string& s) override {
        sample::onsettingchange(s);
        // The nested dialog passes the change on to its parent, so the outer dialog hears of it
        // once by the broadcast and once by this post.
        postsettingchange(parent(), s);
      }
    } p(self.handle());
    EXPECT_EQ(p.domodal(), idcancel);
    innerp = nullptr;
  };
  EXPECT_EQ(outer.domodal(), idcancel);
  // Broadcast once, then the post of the nested dialog.
  EXPECT_EQ(outer.sections, "intl;intl;");
  postsettingchange(consolewindow(), "intl");  // not a dialog: dropped
  postsettingchange(0, "intl");
  EXPECT_TRUE(iswindow(consolewindow()));
  EXPECT_FALSE(iswindow(0));
}

TEST_F(DialogLayer, ScriptThatRunsOutCancelsEveryOpenDialog) {
  use("click 20\n");
  sample outer;
  int inner = 0;
  outer.ongo = [&](sample& self) {
    sample nested(self.handle());
    inner = nested.domodal();
  };
  EXPECT_EQ(outer.domodal(), idcancel);
  EXPECT_EQ(inner, idcancel);
  // A dialog whose cancel keeps it open still ends.
  use("");
  struct stubborn : sample {
    // An empty oncancel() would normally keep the dialog open, so the layer has to end it itself
    // once no input is left, or domodal() would never return.
    void oncancel() override {}
  } s;
  EXPECT_EQ(s.domodal(), idcancel);
}

TEST_F(DialogLayer, ScriptMismatchEndsTheInput) {
  // "click 1" must not be carried out after the mismatch; if it were, the result would be idok.
  use("expect 101\nclick 1\n");
  sample d;
  EXPECT_EQ(d.domodal(), idcancel);
  EXPECT_NE(driver->transcript().find("script: expected dialog 101, the top dialog is 900"), std::string::npos);
}

TEST_F(DialogLayer, MessageBoxesAreAnsweredFromTheScriptOrByDefault) {
  // The first Go takes "answer 2". The second is followed by "key esc", which is no answer, so the
  // box gives its default and Esc remains for the dialog.
  use("click 20\nanswer 2\nclick 20\nkey esc\n");
  sample d;
  std::vector<int> answers;
  d.ongo = [&](sample& self) { answers.push_back(self.messagebox("Careful")); };
  EXPECT_EQ(d.domodal(), idcancel);
  EXPECT_EQ(answers, (std::vector<int>{2, answer_ok}));
  EXPECT_NE(driver->transcript().find("message \"Error\" \"Careful\" warning owner=900 -> 2"), std::string::npos);
}

TEST(DialogLayerWithoutFrontEnd, DialogCannotBeShownAndMessageBoxGivesTheDefault) {
  setfrontend(nullptr);
  sample d;
  EXPECT_EQ(d.domodal(), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(messagebox(0, "No front end", nullptr, mb_ok | mb_iconwarning), answer_ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: No front end\n");
}

// What the layer made of VQ_DIALOGS: the reports it gave (standard error
// and the installed report function alike).
std::vector<std::string> g_reports;
void capturereport(const std::string& text) { g_reports.push_back(text); }

struct FrontEndCase {
  const char* name;
  const char* value;  // "<root>" stands for the machine root
  const char* said;   // the report after "VQ_DIALOGS=<value>", "" for none
  bool frontend;      // the value gives a front end
};

class FrontEndFromEnvironment : public ::testing::TestWithParam<FrontEndCase> {};

// Searches from the start on each pass, so it ends only if the machine root's own path does not
// contain "<root>".
std::string rooted(std::string text) {
  for (size_t at; (at = text.find("<root>")) != std::string::npos;) text.replace(at, 6, vqtest::sysroot());
  return text;
}

// A value that gives no front end is said once, on standard error and to the
// report function, with the value and what is accepted or why the script
// cannot be read; the dialog then cannot be shown, as without a front end.
TEST_P(FrontEndFromEnvironment, IsSaidOnceWhenItGivesNone) {
  const FrontEndCase& c = GetParam();
  // Its one Esc closes the first dialog; the second finds the script used up and is cancelled, so
  // both return idcancel.
  vqtest::writefile(vqtest::rootpath("script.txt"), "key esc\n");
  const std::string value = rooted(c.value);
  setenv("VQ_DIALOGS", value.c_str(), 1);
  setenv("VQ_DIALOGS_TRANSCRIPT", vqtest::rootpath("transcript.txt").c_str(), 1);
  // With no front end installed, currentfrontend() turns to VQ_DIALOGS.
  setfrontend(nullptr);
  setdialogreport(&capturereport);
  testing::internal::CaptureStderr();
  frontend* fe = currentfrontend();
  EXPECT_EQ(currentfrontend(), fe);
  sample d;
  const int result = d.domodal();
  sample again;
  const int second = again.domodal();
  const std::string err = testing::internal::GetCapturedStderr();
  setdialogreport(nullptr);
  unsetenv("VQ_DIALOGS");
  EXPECT_EQ(fe != nullptr, c.frontend);
  EXPECT_EQ(result, c.frontend ? idcancel : -1);
  EXPECT_EQ(second, result);
  if (*c.said == '\0') {
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(err, "");
    return;
  }
  // For "bogus" this gives "VQ_DIALOGS=bogus names no front end" and so on. One entry after two
  // lookups and two dialogs shows that the report is not repeated.
  const std::string said = "VQ_DIALOGS=" + value + rooted(c.said);
  EXPECT_EQ(g_reports, std::vector<std::string>{said});
  EXPECT_EQ(err, said + "\n");
}

const char* const kaccepted = " names no front end (accepted: terminal, script:<file>); no dialog is shown.";

INSTANTIATE_TEST_SUITE_P(
    DialogLayer, FrontEndFromEnvironment,
    ::testing::Values(
        FrontEndCase{"Misspelt", "termnial", kaccepted, false}, FrontEndCase{"Unknown", "bogus", kaccepted, false},
        FrontEndCase{"CaseDiffers", "Terminal", kaccepted, false},
        FrontEndCase{"ScriptWithoutItsColon", "script", kaccepted, false},
        FrontEndCase{"MissingScript", "script:<root>/none",
                     ": the dialog script <root>/none cannot be read (No such file or directory); no dialog is shown.",
                     false},
        FrontEndCase{"ScriptIsADirectory", "script:<root>",
                     ": the dialog script <root> cannot be read (Is a directory); no dialog is shown.", false},
        FrontEndCase{"ReadableScript", "script:<root>/script.txt", "", true},
        FrontEndCase{"EmptyIsNotSet", "", "", false}),
    [](const ::testing::TestParamInfo<FrontEndCase>& i) { return std::string(i.param.name); });

uint32_t g_helpid = 0;
void hook(uint32_t id, unsigned) { g_helpid = id; }

TEST_F(DialogLayer, F1AsksTheHelpHookForTheTemplateAlsoWithHelpHidden) {
  sethelphook(&hook);
  use("key f1\nkey esc\n");
  sample d;
  EXPECT_EQ(d.domodal(), idcancel);
  EXPECT_EQ(g_helpid, 0x20000u + 900u);
  // This call leaves the only entry in helpcalls(): the F1 press went to the hook and added none.
  winhelp(0, "x.hlp", help_context, 0x20066);
  ASSERT_EQ(helpcalls().size(), 1u);
  EXPECT_EQ(helpcalls()[0].data, 0x20066u);
  sethelphook(nullptr);
}

TEST(DialogCenter, CentresAndClampsAtZero) {
  int x = -1, y = -1;
  // (1024 - 400) / 2 is 312 and (768 - 200) / 2 is 284. In the second call 300 - 401 is negative
  // and becomes 0; in the third a difference of 1 halves to 0.
  centeronscreen(1024, 768, 400, 200, x, y);
  EXPECT_EQ(x, 312);
  EXPECT_EQ(y, 284);
  centeronscreen(300, 100, 401, 200, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  centeronscreen(401, 201, 400, 200, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST(DialogMnemonic, AmpersandsAreRemoved) {
  EXPECT_EQ(withoutmnemonic("&Help"), "Help");
  EXPECT_EQ(withoutmnemonic("A&&B"), "A&B");
}

}  // namespace
