#include "tests/login/dialogtest.h"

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
