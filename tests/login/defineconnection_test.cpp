/*
 * Feeds node, user and port values to the Define Connection dialog (103), opened through
 * vqlg_addnewserver, and checks which are accepted. Each table row becomes one run of the
 * parameterised test: the values go into a script, and the return code, the transcript and the
 * server list are compared with the row. A refused row must leave the list as it was, an accepted
 * one adds a server.
 */
#include "tests/login/dialogtest.h"

#include "platform/dialog.h"

namespace {

using vqtest::DialogTest;

char* cs(const char* s) { return const_cast<char*>(s); }

// The name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct defcase {
  const char* name;
  std::string node, user, port;
  const char* message;  // nullptr: accepted
  int32_t storedport;
};

class DefineConnection : public DialogTest, public ::testing::WithParamInterface<defcase> {};

TEST_P(DefineConnection, ChecksNodeUserAndPortInOrder) {
  const defcase& c = GetParam();
  // The final esc serves the refused rows: the dialog stays open after its warning, and closing it
  // gives -107. For an accepted row the dialog has already ended.
  script("expect 103\ntext 1006 " + c.node + "\ntext 1005 " + c.user + "\ntext 1008 " + c.port +
         "\nclick 1\nkey esc\n");
  int32_t r = vqlg_addnewserver(cs(""), 1000, cs(""), 0);
  const std::string& t = transcript();
  // Opened by vqlg_addnewserver: the Help button is hidden.
  EXPECT_NE(t.find("57670 button \"&Help\" hidden"), std::string::npos);
  if (c.message != nullptr) {
    EXPECT_NE(t.find(std::string("\"") + c.message + "\" warning owner=103"), std::string::npos) << t;
    EXPECT_EQ(r, -107);
    EXPECT_EQ(servers().size(), 1u);
  } else {
    EXPECT_EQ(t.find("message"), std::string::npos) << t;
    EXPECT_GT(r, 0);
    ASSERT_EQ(servers().size(), 2u);
    // Only accepted rows come here, and each has a character that is not a blank; for an all-blank
    // name substr would throw.
    std::string stripped = c.node.substr(c.node.find_first_not_of(' '));
    stripped = stripped.substr(0, stripped.find_last_not_of(' ') + 1);
    vqlogin::ServerRecord* rec = servers().Find(stripped);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->port, c.storedport);
  }
}

// The length is taken before blanks are stripped: 2 + 28 + 1 = 31 characters are refused although
// 28 would remain, while 2 + 27 + 1 = 30 pass. The port is read up to the first character that is
// no digit, so "545abc" is stored as 545.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefineConnection,
    ::testing::Values(
        defcase{"Thirty", std::string(30, 'n'), "", "5450", nullptr, 5450},
        defcase{"ThirtyOne", std::string(31, 'n'), "", "5450", "Server name length must be less than   30", 0},
        defcase{"LongBeforeStripping", "  " + std::string(28, 'n') + " ", "", "5450",
                "Server name length must be less than   30", 0},
        defcase{"Stripped", "  " + std::string(27, 'n') + " ", "", "5450", nullptr, 5450},
        defcase{"Empty", "", "", "5450", "Node Name Required", 0},
        defcase{"BlanksOnly", "   ", "", "5450", "Node Name Required", 0},
        defcase{"InnerBlank", "a b", "", "5450", "Spaces in server name not allowed", 0},
        defcase{"Comma", "x,7,99", "", "5450", "Commas and control characters in server name not allowed", 0},
        defcase{"LongUser", "n1", std::string(31, 'u'), "5450", "User name length must be less than  30", 0},
        defcase{"UserBlank", "n1", "a b", "5450", "Spaces in user name not allowed", 0},
        defcase{"PortTrailingText", "n1", "", "545abc", nullptr, 545},
        defcase{"PortZero", "n1", "", "0", "Illegal Port Number", 0},
        defcase{"PortText", "n1", "", "abc", "Illegal Port Number", 0},
        defcase{"PortAbove16Bits", "n1", "", "70000", "Illegal Port Number", 0},
        defcase{"PortNegative", "n1", "", "-1", nullptr, -1}),
    [](const ::testing::TestParamInfo<defcase>& i) { return std::string(i.param.name); });

TEST_F(DialogTest, DefineConnectionWithHelpHiddenStillAnswersF1) {
  script("expect 103\nkey f1\nkey esc\n");
  EXPECT_EQ(vqlg_addnewserver(cs(""), 1000, cs(""), 0), -107);
  // This must end the test when no help was called, because back() needs at least one entry.
  ASSERT_FALSE(vqplat::helpcalls().empty());
  EXPECT_EQ(vqplat::helpcalls().back().data, 0x20067u);
}

}  // namespace
