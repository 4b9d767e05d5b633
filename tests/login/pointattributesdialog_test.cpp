#include "tests/login/dialogtest.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "login/registration.h"
#include "login/serverlist.h"
#include "platform/dialog.h"
#include "platform/profile.h"

namespace {

using vqtest::DialogTest;

void* console() { return reinterpret_cast<void*>(vqplat::consolewindow()); }

class PointAttributes : public DialogTest {
 protected:
  std::vector<TagRecord> records(std::initializer_list<std::pair<const char*, int32_t>> points,
                                 const char* server = "127.0.0.1") {
    std::vector<TagRecord> list(points.size());
    size_t i = 0;
    for (const auto& p : points) {
      std::memset(&list[i], 0, sizeof list[i]);
      std::strcpy(list[i].server, server);
      std::strcpy(list[i].tag, p.first);
      list[i].pointNumber = p.second;
      list[i].nodeId = 1;
      ++i;
    }
    for (size_t k = 0; k + 1 < list.size(); ++k) list[k].next = &list[k + 1];
    return list;
  }
  std::string field(const std::string& state, int id) {
    size_t at = state.find("\n  " + std::to_string(id) + " static \"");
    if (at == std::string::npos) return "?";
    at = state.find('"', at) + 1;
    return state.substr(at, state.find('"', at) - at);
  }
};

TEST_F(PointAttributes, ShowsEveryAttributeOfARealPoint) {
  login();
  auto list = records({{"TANK1", 1}, {"VALVE", 4}, {"", 5}});
  script("expect 401\nkey esc\n");
  EXPECT_EQ(vqlg_pointattdlg(console(), list.data()), 0);
  std::string s = laststate(401);
  EXPECT_EQ(field(s, 439), "127.0.0.1");
  EXPECT_EQ(field(s, 478), "Long Tag Name:");
  EXPECT_EQ(field(s, 479), "Tank one level");
  EXPECT_EQ(field(s, 440), "Tank level");
  EXPECT_EQ(field(s, 442), "R");
  EXPECT_EQ(field(s, 445), "0.00");
  EXPECT_EQ(field(s, 446), "2.000e+07");  // twenty million: exponent form
  EXPECT_EQ(field(s, 447), "1.50");
  EXPECT_EQ(field(s, 448), "100.00");
  EXPECT_EQ(field(s, 457), "30");
  EXPECT_EQ(field(s, 462), "ON");
  EXPECT_EQ(field(s, 463), "OFF");
  EXPECT_EQ(field(s, 465), "3");
  EXPECT_EQ(field(s, 455), "5");
  EXPECT_EQ(field(s, 467), "2.50");
  EXPECT_EQ(field(s, 468), "piadmin");
  EXPECT_EQ(field(s, 450), "m3");
  // The record with an empty tag is listed under its preferred tag.
  EXPECT_NE(s.find("\"\\\\\\\\127.0.0.1\\\\NEGINT\" data=5"), std::string::npos) << s;
  // The protocol version was read once into the record.
  EXPECT_EQ(servers().Find("127.0.0.1")->protocolversion, "00011008");
}

TEST_F(PointAttributes, DigitalIntegerAndShortTagPoints) {
  login();
  auto list = records({{"VALVE", 4}, {"NEGINT", 5}, {"TANK2", 2}});
  script("expect 401\nchoose 438 1\nchoose 438 2\nkey esc\n");
  vqlg_pointattdlg(console(), list.data());
  const std::string& t = transcript();
  size_t second = t.find("> choose 438 1"), third = t.find("> choose 438 2");
  ASSERT_NE(third, std::string::npos);
  std::string valve = t.substr(0, second), negint = t.substr(second, third - second), tank2 = t.substr(third);
  EXPECT_EQ(field(valve.substr(valve.rfind("state 401")), 445), "OPEN");  // first state's text as Zero
  EXPECT_EQ(field(valve.substr(valve.rfind("state 401")), 446), "3");     // the number of states as Span
  EXPECT_EQ(field(valve.substr(valve.rfind("state 401")), 448), "OPEN");
  EXPECT_EQ(field(negint, 448), "-5");
  // Long tag equal to the tag on a new-format server: "N/A".
  EXPECT_EQ(field(tank2, 478), "Short Tag Name:");
  EXPECT_EQ(field(tank2, 479), "N/A");
}

TEST_F(PointAttributes, DecimalCommaSwapsNumbersButNotStateTexts) {
  login();
  ASSERT_TRUE(vqplat::writeprivateprofilestring("intl", "sDecimal", ",", "WIN.INI"));
  auto list = records({{"TANK1", 1}});
  script("expect 401\nkey esc\n");
  vqlg_pointattdlg(console(), list.data());
  std::string s = laststate(401);
  EXPECT_EQ(field(s, 447), "1,50");
  EXPECT_EQ(field(s, 448), "100,00");
}

// Runs a step of the test just before the script's action at a given
// number of remaining actions is read.
class steppeddriver : public vqplat::scriptdriver {
 public:
  using vqplat::scriptdriver::scriptdriver;
  bool next(vqplat::dialog& d, vqplat::inputevent& ev, bool wait) override {
    auto it = steps.find(remaining());
    if (wait && it != steps.end()) {
      auto fn = it->second;
      steps.erase(it);
      fn();
    }
    return vqplat::scriptdriver::next(d, ev, wait);
  }
  std::map<size_t, std::function<void()>> steps;
};

TEST_F(PointAttributes, FieldsSwapOnlyWhenTheDecimalSeparatorChanges) {
  login();
  auto list = records({{"TANK1", 1}});
  steppeddriver d("expect 401\nsetting intl\nsetting intl\nkey esc\n");
  // The thousands separator alone changes: nothing is swapped.
  d.steps[3] = [] { EXPECT_TRUE(vqplat::writeprivateprofilestring("intl", "sThousand", ";", "WIN.INI")); };
  // Then the decimal separator becomes ',': swapped once.
  d.steps[2] = [] { EXPECT_TRUE(vqplat::writeprivateprofilestring("intl", "sDecimal", ",", "WIN.INI")); };
  vqplat::setfrontend(&d);
  vqlg_pointattdlg(console(), list.data());
  const std::string& t = d.transcript();
  size_t first = t.find("> setting intl"), second = t.find("> setting intl", first + 1);
  ASSERT_NE(second, std::string::npos) << t;
  EXPECT_EQ(t.substr(0, second).find("1,50"), std::string::npos) << t;
  EXPECT_NE(t.substr(second).find("447 static \"1,50\""), std::string::npos) << t;
  vqplat::setfrontend(nullptr);
}

TEST_F(PointAttributes, AServerWhoseLoginIsCancelledIsLeftOut) {
  auto list = records({{"TANK1", 1}});
  script("expect 401\nexpect 101\nkey esc\nexpect 401\nkey esc\n");
  EXPECT_EQ(vqlg_pointattdlg(console(), list.data()), 0);
  std::string s = laststate(401);
  EXPECT_NE(s.find("438 combo current=-1"), std::string::npos) << transcript();
  EXPECT_EQ(field(s, 440), "");
}

// Every value static of the dialog, in its place, for the fully described
// tank: each read of the point shows in its own fields and in no other.
TEST_F(PointAttributes, EveryFieldOfAFullyDescribedPoint) {
  login();
  auto list = records({{"TANK1", 1}});
  script("expect 401\nkey esc\n");
  vqlg_pointattdlg(console(), list.data());
  std::string s = laststate(401);
  struct {
    int id;
    const char* text;
  } fields[] = {
      {439, "127.0.0.1"},
      {478, "Long Tag Name:"},
      {479, "Tank one level"},
      {440, "Tank level"},
      {441, "Level of the first tank"},
      {442, "R"},
      {443, "2"},
      {444, "R"},
      {445, "0.00"},
      {446, "2.000e+07"},
      {447, "1.50"},
      {448, "100.00"},
      {449, "09-Jul-98 16:00:00"},
      {450, "m3"},
      {451, "1"},
      {452, "2"},
      {453, "3"},
      {454, "4"},
      {455, "5"},
      {456, "1234.50"},
      {457, "30"},
      {458, "28800"},
      {459, "5.000e-03"},
      {460, "10"},
      {461, "600"},
      {462, "ON"},
      {463, "OFF"},
      {464, "ON"},
      {465, "3"},
      {466, "1"},
      {467, "2.50"},
      {468, "piadmin"},
      {469, "09-May-95 06:13:20"},
      {470, "operator"},
      {471, "02-Sep-95 00:00:00"},
  };
  for (const auto& f : fields) EXPECT_EQ(field(s, f.id), f.text) << f.id << "\n" << s;
}

// A counter's status is its value; an older server's short tag is the
// point's tag, read when the long tag is the same.
TEST_F(PointAttributes, IntegerStatusAndAnOlderServersShortTag) {
  login();
  servers().Find("127.0.0.1")->protocolversion = "00010000";
  auto list = records({{"COUNTER", 3}, {"TANK2", 2}});
  script("expect 401\nchoose 438 1\nkey esc\n");
  vqlg_pointattdlg(console(), list.data());
  const std::string& t = transcript();
  size_t second = t.find("> choose 438 1");
  ASSERT_NE(second, std::string::npos) << t;
  std::string counter = t.substr(0, second), tank2 = t.substr(second);
  counter = counter.substr(counter.rfind("state 401"));
  EXPECT_EQ(field(counter, 442), "I");
  EXPECT_EQ(field(counter, 448), "7");
  EXPECT_EQ(field(counter, 444), "L");
  EXPECT_EQ(field(tank2, 478), "Short Tag Name:");
  EXPECT_EQ(field(tank2, 479), "TANK2");
  // The version already known is not asked again.
  EXPECT_EQ(servers().Find("127.0.0.1")->protocolversion, "00010000");
}

// A server lost between the filling of the list and its choice: the failure
// is said, and every field but the server's name is emptied.
TEST_F(PointAttributes, AChosenServerThatCannotBeSetEmptiesTheFields) {
  login();
  addserver("localhost");
  int32_t access = 0;
  ASSERT_EQ(vqlg_login(console(), const_cast<char*>("operator"), const_cast<char*>("localhost"),
                       const_cast<char*>("opsecret"), &access),
            0);
  auto list = records({{"TANK1", 1}});
  auto other = records({{"TANK2", 2}}, "localhost");
  list.back().next = other.data();
  struct {
    const char* name;
    std::function<void()> lose;  // what happens to localhost before its choice
    const char* script;
    const char* message;
  } cases[] = {
      {"removed", [this] { servers().RemoveServer("localhost"); }, "expect 401\nchoose 438 1\nkey esc\n",
       "Can't set server context"},
      {"disconnected", [] { EXPECT_EQ(vqlg_disconnectnode(const_cast<char*>("localhost")), 0); },
       "expect 401\nchoose 438 1\nexpect 101\nkey esc\nkey esc\n", "Login to VQ server localhost failed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (servers().Find("localhost") == nullptr) addserver("localhost");
    steppeddriver d(c.script);
    // Before the first action is read: the "expect 401" and the choice.
    std::string script = c.script;
    d.steps[std::count(script.begin(), script.end(), '\n')] = c.lose;
    vqplat::setfrontend(&d);
    vqlg_pointattdlg(console(), list.data());
    vqplat::setfrontend(nullptr);
    const std::string& t = d.transcript();
    size_t chosen = t.find("> choose 438 1");
    ASSERT_NE(chosen, std::string::npos) << t;
    std::string after = t.substr(chosen);
    EXPECT_NE(after.find(std::string("\"") + c.message + "\""), std::string::npos) << t;
    size_t st = after.rfind("state 401");
    ASSERT_NE(st, std::string::npos) << t;
    std::string s = after.substr(st);
    EXPECT_EQ(field(s, 439), "localhost");
    EXPECT_EQ(field(s, 478), "Long Tag Name:");
    for (int id : {479, 440, 441, 442, 445, 448, 449, 456, 462, 468, 471}) EXPECT_EQ(field(s, id), "") << id;
  }
}

TEST(FormatReal, WidthElevenTwoDecimals) {
  struct {
    double v;
    const char* text;
  } cases[] = {{0, "0.00"},     {1234.5, "1234.50"}, {2e7, "2.000e+07"},  {0.005, "5.000e-03"}, {9999998, "9999998.00"},
               {-1.5, "-1.50"}, {0.01, "0.01"},      {1e-30, "1.000e-30"}};
  for (const auto& c : cases) EXPECT_EQ(vqlogin::FormatReal(c.v, 11, 2), c.text) << c.v;
  // A float 0.01 lies just below 0.01.
  EXPECT_EQ(vqlogin::FormatReal(0.01f, 11, 2), "1.000e-02");
}

}  // namespace
