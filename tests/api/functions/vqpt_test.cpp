// Point attribute functions against the loopback server and its point
// fixture (tests/server/point_fixture.json): the requests they send, the
// attributes they return, and their outputs after a failure; iteration by
// point source and by wildcard, state and unit texts, change notices,
// sign-ups, Hebrew texts and the record cache.
#include "api/functions/vqpt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/functions/vqut.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::Testserver;

using vqtest::getle32;
using vqtest::le16;
using vqtest::le32;

std::string fixture() {
  const std::string f = __FILE__;
  return f.substr(0, f.rfind("/tests/")) + "/tests/server/point_fixture.json";
}

// Long tags and 32-bit status records; 16-bit status records; 12-character
// tags with either status form.
constexpr const char* longnew = "00011008";
constexpr const char* longold = "00010008";
constexpr const char* shortnew = "00011004";
constexpr const char* shortold = "00010004";

struct Points : ::testing::Test {
  Testserver server{fixture()};
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
  }
  // Connects first, so that the requests recorded afterwards are the
  // function's own.
  void connect(const char* version = longnew) {
    server.set(std::string(R"({"version":")") + version + "\"}");
    ASSERT_EQ(vqut_connect("pttest"), 0);
    server.clear();
  }
  std::vector<std::string> sent(int code) {
    std::vector<std::string> out;
    for (const auto& r : server.received(code)) out.push_back(r.payload);
    return out;
  }
  void fault(const std::string& kind, int code, const std::string& extra = "") {
    server.fault(R"({"kind":")" + kind + R"(","count":1,"codes":[)" + std::to_string(code) + "]" + extra + "}");
  }
  void reply(int code, int status, const std::string& payload) {
    fault("reply", code, ",\"status\":" + std::to_string(status) + ",\"payload\":\"" + vqtest::hex(payload) + "\"");
  }
  void build(const char* text) {
    server.set(std::string(R"({"serverversion":{"id":7,"name":"testsrv","version":"V3.4.1","build":")") + text +
               "\"}}");
  }
};

// ---- Record readers ---------------------------------------------------------

TEST_F(Points, EveryAttributeOfTheRecordFromOneRequest) {
  connect();
  int32_t i = 0, a = 0, b = 0, c = 0;
  float f = 0, g = 0;
  char text[100], text2[100];
  EXPECT_EQ(vqpt_pointid(1, &i), 0);
  EXPECT_EQ(i, 1001);
  EXPECT_EQ(vqpt_descriptor(1, text, sizeof text), 0);
  EXPECT_STREQ(text, "Tank level                ");  // blank padding kept, 26 characters
  EXPECT_EQ(vqpt_exdesc(1, text, sizeof text), 0);
  EXPECT_EQ(std::string(text), "Level of the first tank" + std::string(57, ' '));
  EXPECT_EQ(vqpt_engunitstring(1, text, sizeof text), 0);
  EXPECT_STREQ(text, "m3          ");
  EXPECT_EQ(vqpt_tag(1, text, sizeof text), 0);
  EXPECT_STREQ(text, "TANK1       ");
  EXPECT_EQ(vqpt_taglong(1, text, sizeof text), 0);
  EXPECT_STREQ(text, "TANK1");
  EXPECT_EQ(vqpt_instrumenttag(1, text, sizeof text), 0);
  EXPECT_STREQ(text, "LT-101");
  char ch = 0;
  EXPECT_EQ(vqpt_pointsource(1, &ch), 0);
  EXPECT_EQ(ch, 'R');
  EXPECT_EQ(vqpt_pointtype(1, &ch), 0);
  EXPECT_EQ(ch, 'R');
  EXPECT_EQ(vqpt_pointtypex(1, &i), 0);
  EXPECT_EQ(i, 11);
  EXPECT_EQ(vqpt_rescode(1, &i), 0);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(vqpt_recordtype(1, &i), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(vqpt_scale(1, &f, &g), 0);
  EXPECT_EQ(f, -10.0f);
  EXPECT_EQ(g, 200.0f);
  EXPECT_EQ(vqpt_typicalvalue(1, &f), 0);
  EXPECT_EQ(f, 50.0f);
  EXPECT_EQ(vqpt_displaydigits(1, &i), 0);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(vqpt_squareroot(1, &i), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(vqpt_scan(1, &i), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(vqpt_inprocbits(1, &a, &b, &c), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 3);
  int32_t loc[5] = {};
  EXPECT_EQ(vqpt_location(1, loc), 0);
  EXPECT_EQ(std::vector<int32_t>(loc, loc + 5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(vqpt_userattribs(1, &a, &b, &f, &g), 0);
  EXPECT_EQ(a, 11);
  EXPECT_EQ(b, -12);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(g, -0.25f);
  EXPECT_EQ(vqpt_userattribs(1, nullptr, &b, nullptr, nullptr), 0);  // NULL outputs are skipped
  EXPECT_EQ(vqpt_totalspecs(1, &i, &f), 0);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(vqpt_sourcept(1, &i), 0);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(vqpt_dates(1, &a, text, sizeof text, &b, text2, sizeof text2), 0);
  EXPECT_EQ(a, 800000000);
  EXPECT_STREQ(text, "piadmin ");
  EXPECT_EQ(b, 810000000);
  EXPECT_STREQ(text2, "operator");
  EXPECT_EQ(vqpt_compspecs(1, &a, &b, &c), 0);
  EXPECT_EQ(a, 16384);
  EXPECT_EQ(b, 30);
  EXPECT_EQ(c, 28800);
  EXPECT_EQ(vqpt_digpointers(1, &a, &b), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  // Read twice and more: the record came with one request.
  ASSERT_EQ(sent(3).size(), 1u);
  EXPECT_EQ(sent(3)[0], le32(1));
}

TEST_F(Points, DeviationsInEngineeringUnitsByTypeAndRealFormat) {
  connect();
  struct Case {
    int32_t pt;
    bool compression;
    float dev;
    int32_t min, max;
  } cases[] = {
      // A real point without the F mark: span x percentage of 32767.
      {1, true, static_cast<float>(200.0 * (16384 * 100.0 / 32767.0) * 0.01), 30, 28800},
      {1, false, 0.0f, 10, 600},  // a negative raw deviation gives 0
      {2, true, 1.25f, 0, 0},     // F mark: the record's own deviation
      {2, false, 0.5f, 0, 0},
      {3, true, 4.0f, 0, 0},  // integer point: the record's own deviation
      {3, false, 3.0f, 0, 0},
      {4, true, 0.0f, 0, 0},  // digital point
  };
  for (const Case& c : cases) {
    float dev = -1;
    int32_t mn = -1, mx = -1;
    const int32_t rc = c.compression ? vqpt_compspecseng(c.pt, &dev, &mn, &mx) : vqpt_excspecseng(c.pt, &dev, &mn, &mx);
    EXPECT_EQ(rc, 0) << c.pt;
    EXPECT_FLOAT_EQ(dev, c.dev) << c.pt << " " << c.compression;
    EXPECT_EQ(mn, c.min);
    EXPECT_EQ(mx, c.max);
  }
  float dev = 0;
  int32_t mn, mx;
  ASSERT_EQ(vqpt_compspecseng(1, &dev, &mn, &mx), 0);
  EXPECT_NEAR(dev, 100.003, 0.001);
  // The percentage itself: clamped to 100, and a NaN or an unknown type is 0.
  EXPECT_EQ(deviationpercent('I', 20.0f, 50), 100.0);
  EXPECT_EQ(deviationpercent('I', 20.0f, 5), 25.0);
  EXPECT_EQ(deviationpercent('I', 0.0f, 0), 0.0);
  EXPECT_EQ(deviationpercent('I', 0.0f, 5), 100.0);
  EXPECT_EQ(deviationpercent('D', 0.0f, 70), 70.0);
  EXPECT_EQ(deviationpercent('R', 0.0f, -1), 0.0);
  EXPECT_EQ(deviationpercent('X', 10.0f, 5), 0.0);
}

TEST_F(Points, RecordTypeAndSourcePointFollowTheirValues) {
  connect();
  int32_t i = -7;
  EXPECT_EQ(vqpt_recordtype(2, &i), 0);  // resolution code 4
  EXPECT_EQ(i, 0);
  EXPECT_EQ(vqpt_sourcept(2, &i), -1);  // no source point
  EXPECT_EQ(i, 0);
  EXPECT_EQ(vqpt_recordtype(99, &i), -5);  // a failed read: its status, output 1
  EXPECT_EQ(i, 1);
}

// The value type code and the first state code differ by the status form.
struct ByServer : Points, ::testing::WithParamInterface<const char*> {};

TEST_P(ByServer, TypeCodeAndFirstStateByStatusForm) {
  const char* version = GetParam();
  const bool old = version[4] == '0';
  connect(version);
  struct Case {
    int32_t pt, oldtype, newtype;
  } cases[] = {{1, 11, 11}, {2, 12, 12}, {3, 6, 6}, {4, 101, 101}};
  for (const Case& c : cases) {
    int32_t t = 0;
    EXPECT_EQ(vqpt_pointtypex(c.pt, &t), 0);
    EXPECT_EQ(t, old ? c.oldtype : c.newtype) << c.pt;
  }
  int32_t t = 0;
  // A point of no known type on an old server; a new server's own code 0.
  server.command(R"(setpoint {"number":9,"type":"X"})");
  EXPECT_EQ(vqpt_pointtypex(9, &t), 0);
  EXPECT_EQ(t, old ? 255 : 0);
  int32_t first = 0, count = 0;
  EXPECT_EQ(vqpt_digpointers(4, &first, &count), 0);
  EXPECT_EQ(first, old ? 3 : 3 << 16);
  EXPECT_EQ(count, 2);
  server.command(R"(setpoint {"number":10,"attributes":{"digstart":-2}})");
  EXPECT_EQ(vqpt_digpointers(10, &first, &count), 0);
  EXPECT_EQ(first, old ? -2 : static_cast<int32_t>(0xFFFE0000u));
}

INSTANTIATE_TEST_SUITE_P(Versions, ByServer, ::testing::Values(longnew, longold, shortnew, shortold));

// Every reader after a failed read: its failure, and its outputs cleared.
void expectcleared(int32_t pt, int32_t want) {
  int32_t i = 77, a = 77, b = 77, c = 77;
  float f = 7.0f, g = 7.0f;
  char text[40], text2[40];
  auto fill = [&] {
    i = a = b = c = 77;
    f = g = 7.0f;
    std::strcpy(text, "stale");
    std::strcpy(text2, "stale");
  };
  struct Reader {
    const char* name;
    std::function<int32_t()> call;
    std::function<bool()> cleared;
  };
  std::vector<Reader> readers = {
      {"pointid", [&] { return vqpt_pointid(pt, &i); }, [&] { return i == 0; }},
      {"descriptor", [&] { return vqpt_descriptor(pt, text, 40); }, [&] { return text[0] == 0; }},
      {"exdesc", [&] { return vqpt_exdesc(pt, text, 40); }, [&] { return text[0] == 0; }},
      {"engunitstring", [&] { return vqpt_engunitstring(pt, text, 40); }, [&] { return text[0] == 0; }},
      {"tag", [&] { return vqpt_tag(pt, text, 40); }, [&] { return text[0] == 0; }},
      {"taglong", [&] { return vqpt_taglong(pt, text, 40); }, [&] { return text[0] == 0; }},
      {"instrumenttag", [&] { return vqpt_instrumenttag(pt, text, 40); }, [&] { return text[0] == 0; }},
      {"pointsource", [&] { return vqpt_pointsource(pt, text); }, [&] { return text[0] == ' '; }},
      {"pointtype", [&] { return vqpt_pointtype(pt, text); }, [&] { return text[0] == ' '; }},
      {"pointtypex", [&] { return vqpt_pointtypex(pt, &i); }, [&] { return i == 255; }},
      {"rescode", [&] { return vqpt_rescode(pt, &i); }, [&] { return i == 0; }},
      {"recordtype", [&] { return vqpt_recordtype(pt, &i); }, [&] { return i == 1; }},
      {"scale", [&] { return vqpt_scale(pt, &f, &g); }, [&] { return f == 0 && g == 0; }},
      {"typicalvalue", [&] { return vqpt_typicalvalue(pt, &f); }, [&] { return f == 0; }},
      {"displaydigits", [&] { return vqpt_displaydigits(pt, &i); }, [&] { return i == 0; }},
      {"squareroot", [&] { return vqpt_squareroot(pt, &i); }, [&] { return i == 0; }},
      {"scan", [&] { return vqpt_scan(pt, &i); }, [&] { return i == 0; }},
      {"inprocbits", [&] { return vqpt_inprocbits(pt, &a, &b, &c); }, [&] { return a == 0 && b == 0 && c == 0; }},
      {"location",
       [&] {
         int32_t l[5] = {7, 7, 7, 7, 7};
         int32_t r = vqpt_location(pt, l);
         i = l[0] | l[4];
         return r;
       },
       [&] { return i == 0; }},
      {"userattribs", [&] { return vqpt_userattribs(pt, &a, &b, &f, &g); },
       [&] { return a == 0 && b == 0 && f == 0 && g == 0; }},
      {"totalspecs", [&] { return vqpt_totalspecs(pt, &i, &f); }, [&] { return i == 0 && f == 0; }},
      {"sourcept", [&] { return vqpt_sourcept(pt, &i); }, [&] { return i == 0; }},
      {"dates", [&] { return vqpt_dates(pt, &a, text, 40, &b, text2, 40); },
       [&] { return a == 0 && b == 0 && text[0] == 0 && text2[0] == 0; }},
      {"compspecs", [&] { return vqpt_compspecs(pt, &a, &b, &c); }, [&] { return a == 0 && b == 0 && c == 0; }},
      {"compspecseng", [&] { return vqpt_compspecseng(pt, &f, &b, &c); }, [&] { return f == 0 && b == 0 && c == 0; }},
      {"excspecseng", [&] { return vqpt_excspecseng(pt, &f, &b, &c); }, [&] { return f == 0 && b == 0 && c == 0; }},
      {"digpointers", [&] { return vqpt_digpointers(pt, &a, &b); }, [&] { return a == 0 && b == 0; }},
  };
  for (const Reader& r : readers) {
    fill();
    EXPECT_EQ(r.call(), want) << r.name;
    EXPECT_TRUE(r.cleared()) << r.name;
  }
}

TEST_F(Points, AReadTheServerRefusesClearsEveryOutput) {
  connect();
  expectcleared(99, -5);  // unknown point: the server's -5 under reply code -1
  expectcleared(0, -1);   // no request for a point number below 1
  expectcleared(-3, -1);
}

TEST_F(Points, AShortOrMalformedRecordIsAFailedReadNotAStaleSuccess) {
  connect();
  char text[40];
  ASSERT_EQ(vqpt_descriptor(2, text, sizeof text), 0);  // another point's record in the cache
  // 509 of the 510 record bytes, then a record cut inside its descriptor.
  for (int length : {509, 40, 0}) {
    server.command(R"(fault {"kind":"cut","codes":[3],"length":)" + std::to_string(length) + "}");
    expectcleared(1, -992);
    server.command("nofaults");
  }
  // A reply code that reads as success carries no record either.
  for (int i = 0; i < 27; ++i) reply(3, 1, "");
  expectcleared(1, -992);
  for (int i = 0; i < 27; ++i) reply(3, -1, le32(1));
  expectcleared(1, -992);
  // Then the real record: nothing of the faults was kept.
  int32_t id = 0;
  EXPECT_EQ(vqpt_pointid(1, &id), 0);
  EXPECT_EQ(id, 1001);
}

TEST_F(Points, ALostConnectionClearsTheOutputsWithTwo) {
  connect();
  server.command(R"(fault {"kind":"closemid","codes":[3],"after":2})");
  expectcleared(1, 2);
}

TEST_F(Points, NullOutputsAreRefusedBeforeAnythingIsSent) {
  connect();
  char text[40] = "keep";
  int32_t i = 5;
  float f = 5;
  const int32_t results[] = {
      vqpt_pointid(1, nullptr),
      vqpt_descriptor(1, nullptr, 10),
      vqpt_exdesc(1, nullptr, 10),
      vqpt_engunitstring(1, nullptr, 10),
      vqpt_tag(1, nullptr, 10),
      vqpt_taglong(1, nullptr, 10),
      vqpt_instrumenttag(1, nullptr, 10),
      vqpt_pointsource(1, nullptr),
      vqpt_pointtype(1, nullptr),
      vqpt_pointtypex(1, nullptr),
      vqpt_rescode(1, nullptr),
      vqpt_recordtype(1, nullptr),
      vqpt_scale(1, &f, nullptr),
      vqpt_typicalvalue(1, nullptr),
      vqpt_displaydigits(1, nullptr),
      vqpt_squareroot(1, nullptr),
      vqpt_scan(1, nullptr),
      vqpt_inprocbits(1, &i, nullptr, &i),
      vqpt_location(1, nullptr),
      vqpt_totalspecs(1, nullptr, &f),
      vqpt_sourcept(1, nullptr),
      vqpt_dates(1, &i, text, 10, &i, nullptr, 10),
      vqpt_compspecs(1, &i, &i, nullptr),
      vqpt_compspecseng(1, nullptr, &i, &i),
      vqpt_excspecseng(1, &f, nullptr, &i),
      vqpt_digpointers(1, &i, nullptr),
      vqpt_findpoint(nullptr, &i),
      vqpt_findpoint(text, nullptr),
      vqpt_nextptwsource('R', nullptr),
      vqpt_digstate(3, nullptr, 10),
      vqpt_digcode(nullptr, text),
      vqpt_digcode(&i, nullptr),
      vqpt_digstates(3, 2, nullptr, 10),
      vqpt_digcodefortag(4, nullptr, text),
      vqpt_digcodefortag(4, &i, nullptr),
      vqpt_engunstring(1, nullptr, 10),
      vqpt_tagpreferred(1, nullptr, 10),
      vqpt_wildcardsearch(nullptr, 0, &i, text, 10, &i, &i),
      vqpt_wildcardsearch("*", 0, &i, text, 10, &i, nullptr),
      vqpt_wildcardsearch("*", 0, nullptr, text, 10, &i, &i),
      vqpt_updates(nullptr, text, 10, &i),
      vqpt_updates(&i, nullptr, 10, &i),
      vqpt_updates(&i, text, 10, nullptr),
  };
  for (size_t k = 0; k < sizeof results / sizeof results[0]; ++k) EXPECT_EQ(results[k], -10007) << k;
  EXPECT_EQ(server.received().size(), 0u);
  EXPECT_STREQ(text, "keep");  // nothing cleared either
  EXPECT_EQ(i, 5);
  EXPECT_EQ(f, 5);
}

TEST_F(Points, ATextLengthBelowOneWritesNothingAndSendsNothing) {
  connect();
  for (int32_t len : {0, -1, -100}) {
    char text[8] = "keep";
    int32_t i = 5, j = 6;
    const int32_t results[] = {
        vqpt_descriptor(1, text, len),
        vqpt_exdesc(1, text, len),
        vqpt_engunitstring(1, text, len),
        vqpt_tag(1, text, len),
        vqpt_taglong(1, text, len),
        vqpt_instrumenttag(1, text, len),
        vqpt_tagpreferred(1, text, len),
        vqpt_dates(1, &i, text, len, &j, text, 8),
        vqpt_dates(1, &i, text, 8, &j, text, len),
        vqpt_digstate(3, text, len),
        vqpt_digstates(3, 2, text, len),
        vqpt_engunstring(1, text, len),
        vqpt_wildcardsearch("*", 0, &i, text, len, &i, &j),
        vqpt_updates(&i, text, len, &j),
    };
    for (size_t k = 0; k < sizeof results / sizeof results[0]; ++k) EXPECT_EQ(results[k], -993) << len << " " << k;
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(i, 5);
    EXPECT_EQ(j, 6);
  }
  EXPECT_EQ(server.received().size(), 0u);
}

// ---- Tags -------------------------------------------------------------------------

TEST_F(Points, TagTextsAroundTheBufferSize) {
  connect();
  struct Case {
    const char* fn;
    int32_t pt, len, rc;
    std::string text;
  } cases[] = {
      {"tag", 1, 12, 0, "TANK1      "},  // 11 characters and a NUL
      {"tag", 1, 13, 0, "TANK1       "},
      {"tag", 1, 14, 0, "TANK1       "},
      {"tag", 1, 1, 0, ""},
      {"taglong", 1, 5, -411, "TANK"},  // a long tag of exactly len characters is cut
      {"taglong", 1, 6, 0, "TANK1"},
      {"taglong", 5, 12, -411, "BOILER_FEED"},
      {"taglong", 5, 13, -411, "BOILER_FEEDW"},
      {"taglong", 5, 14, -411, "BOILER_FEEDWA"},
      {"taglong", 5, 80, 0, "BOILER_FEEDWATER_PUMP_DISCHARGE_PRESSURE"},
      // A last byte that is not a blank: all 80 characters count.
      {"taglong", 7, 80, -411, std::string(79, 'F')},
      {"taglong", 7, 81, 0, std::string(79, 'F') + "Z"},
      {"taglong", 7, 82, 0, std::string(79, 'F') + "Z"},
      {"taglong", 8, 80, -411, "NulPadded"},  // NUL padded: cut, though nothing visible is lost
      {"taglong", 8, 81, 0, "NulPadded"},
      {"tagpreferred", 5, 14, -411, "BOILER_FEEDWA"},
      {"tagpreferred", 6, 13, 0, "NOLONG      "},  // blank long tag: the tag
      {"tagpreferred", 6, 12, 0, "NOLONG     "},
      {"instrumenttag", 1, 7, 0, "LT-101"},
      {"instrumenttag", 1, 6, -411, "LT-10"},
      {"instrumenttag", 7, 33, 0, std::string(32, 'I')},
      {"instrumenttag", 7, 10, -411, std::string(9, 'I')},
      {"instrumenttag", 6, 10, -2, ""},  // blank
      {"instrumenttag", 5, 10, 0, ""},   // begins with NUL: empty, nothing cut
      {"descriptor", 1, 11, 0, "Tank level"},
      {"descriptor", 1, 30, 0, "Tank level                "},
      {"engunitstring", 1, 3, 0, "m3"},
      {"exdesc", 1, 6, 0, "Level"},
  };
  for (const Case& c : cases) {
    char text[100];
    std::memset(text, 'x', sizeof text);
    const std::string fn = c.fn;
    int32_t rc = fn == "tag"             ? vqpt_tag(c.pt, text, c.len)
                 : fn == "taglong"       ? vqpt_taglong(c.pt, text, c.len)
                 : fn == "tagpreferred"  ? vqpt_tagpreferred(c.pt, text, c.len)
                 : fn == "instrumenttag" ? vqpt_instrumenttag(c.pt, text, c.len)
                 : fn == "descriptor"    ? vqpt_descriptor(c.pt, text, c.len)
                 : fn == "engunitstring" ? vqpt_engunitstring(c.pt, text, c.len)
                                         : vqpt_exdesc(c.pt, text, c.len);
    EXPECT_EQ(rc, c.rc) << c.fn << " " << c.pt << " " << c.len;
    EXPECT_EQ(std::string(text), c.text) << c.fn << " " << c.pt << " " << c.len;
    EXPECT_EQ(text[c.len], 'x') << "written beyond len: " << c.fn << " " << c.len;
  }
}

TEST_F(Points, ABlankLongTagLeavesTheBufferAsItWas) {
  connect();
  char text[20] = "untouched";
  EXPECT_EQ(vqpt_taglong(6, text, sizeof text), -1);
  EXPECT_STREQ(text, "untouched");
}

// ---- Finding points by tag ------------------------------------------------------

TEST_F(Points, FindPointSendsTheTagPaddedToTheServersLength) {
  connect();
  char tag[100] = "tank1";
  int32_t pt = 0;
  EXPECT_EQ(vqpt_findpoint(tag, &pt), 0);
  EXPECT_EQ(pt, 1);
  EXPECT_STREQ(tag, "TANK1");
  ASSERT_EQ(sent(7).size(), 1u);
  EXPECT_EQ(sent(7)[0], "tank1" + std::string(75, ' '));
}

TEST_F(Points, FindPointOnTwelveCharacterServers) {
  connect(shortnew);
  char tag[100] = "TANK1          ";  // trailing blanks do not count
  int32_t pt = 0;
  EXPECT_EQ(vqpt_findpoint(tag, &pt), 0);
  EXPECT_EQ(pt, 1);
  ASSERT_EQ(sent(7).size(), 1u);
  EXPECT_EQ(sent(7)[0], "TANK1       ");
  server.clear();
  std::strcpy(tag, "  ABCDEFGHIJK");  // leading blanks count: 13 characters
  EXPECT_EQ(vqpt_findpoint(tag, &pt), -5);
  EXPECT_EQ(pt, -5);
  EXPECT_STREQ(tag, "  ABCDEFGHIJK");
  std::strcpy(tag, "BOILER_FEEDWATER");
  EXPECT_EQ(vqpt_findpoint(tag, &pt), -5);
  EXPECT_EQ(server.received().size(), 0u);
}

TEST_F(Points, FindPointRewritesTheCallersText) {
  connect();
  struct Case {
    const char* asked;
    int32_t pt;
    std::string after;
  } cases[] = {
      // Trimmed and upper-cased in place behind the leading blanks.
      {"  tank1  ", 1, "  TANK1"},
      {"Tank2", 2, "TANK2"},
      // A long tag that differs: the 12-character tag, behind the leading
      // blanks where its 13 bytes fit the caller's text, else from the start.
      {"fic101", 9, "FIC101      "},
      {"  fic101      ", 9, "  FIC101      "},
      {"  fic101", 9, "FIC101      "},
      // A blank long tag: the tag from the first byte.
      {"  nolong", 6, "NOLONG      "},
  };
  for (const Case& c : cases) {
    char tag[32];
    std::memset(tag, 'x', sizeof tag);
    std::strcpy(tag, c.asked);
    int32_t pt = 0;
    EXPECT_EQ(vqpt_findpoint(tag, &pt), 0) << c.asked;
    EXPECT_EQ(pt, c.pt) << c.asked;
    EXPECT_EQ(std::string(tag), c.after) << c.asked;
    EXPECT_EQ(std::string(tag + std::max<size_t>(14, std::strlen(c.asked) + 1), 4), "xxxx") << c.asked;
  }
}

TEST_F(Points, FindPointFailures) {
  connect();
  char tag[32] = "nosuchtag";
  int32_t pt = 44;
  // Not found: the server's negative number is the result, the tag as it was.
  EXPECT_EQ(vqpt_findpoint(tag, &pt), -5);
  EXPECT_EQ(pt, -5);
  EXPECT_STREQ(tag, "nosuchtag");
  // A reply without a point number is a failed request; the caller's number
  // is never taken for the point found.
  pt = 44;
  reply(7, 0, "");
  EXPECT_EQ(vqpt_findpoint(tag, &pt), -992);
  EXPECT_EQ(pt, 0);
  EXPECT_STREQ(tag, "nosuchtag");
  // Point 0 from the server: result 0, point 0, an emptied text.
  reply(7, 0, le32(0));
  EXPECT_EQ(vqpt_findpoint(tag, &pt), 0);
  EXPECT_EQ(pt, 0);
  EXPECT_STREQ(tag, "");
  // A lost connection.
  std::strcpy(tag, "tank1");
  fault("closemid", 7, R"(,"after":2)");
  EXPECT_EQ(vqpt_findpoint(tag, &pt), 2);
  EXPECT_EQ(pt, 0);
}

TEST_F(Points, PointExistsWhenItsSnapshotCanBeRead) {
  connect();
  EXPECT_EQ(vqpt_ptexist(1), 1);
  EXPECT_EQ(vqpt_ptexist(99), 0);
}

// ---- Point source ---------------------------------------------------------------

TEST_F(Points, NextPointOfASourceIteratesNoneOneAndMany) {
  connect();
  struct Case {
    char source;
    std::vector<int32_t> points;
  } cases[] = {{'r', {1, 2, 5, 6, 7, 8, 9}}, {'Z', {4, 10}}, {'Q', {}}};
  for (const Case& c : cases) {
    std::vector<int32_t> got;
    int32_t pt = 0;
    int32_t rc;
    while ((rc = vqpt_nextptwsource(c.source, &pt)) == 0) got.push_back(pt);
    EXPECT_EQ(rc, 100) << c.source;  // the server's "no more"
    EXPECT_EQ(pt, -1);
    EXPECT_EQ(got, c.points) << c.source;
  }
  // The source goes out upper-cased, behind the point to start after.
  EXPECT_EQ(sent(4)[0], le32(0) + "R" + std::string(3, '\0'));
  EXPECT_EQ(sent(4)[1], le32(1) + "R" + std::string(3, '\0'));
}

TEST_F(Points, TheRecordOfTheNextPointIsKeptForItsReaders) {
  connect();
  int32_t pt = 3;
  ASSERT_EQ(vqpt_nextptwsource('Z', &pt), 0);
  ASSERT_EQ(pt, 4);
  char text[40];
  EXPECT_EQ(vqpt_descriptor(4, text, sizeof text), 0);
  EXPECT_STREQ(text, "Digital valve             ");
  EXPECT_EQ(server.received(3).size(), 0u);
}

TEST_F(Points, NextPointInterruptedByALostConnection) {
  connect();
  int32_t pt = 0;
  ASSERT_EQ(vqpt_nextptwsource('R', &pt), 0);
  fault("closemid", 4, R"(,"after":2)");
  EXPECT_EQ(vqpt_nextptwsource('R', &pt), 2);
  EXPECT_EQ(pt, -1);
}

// ---- Wildcard search ------------------------------------------------------------

struct Match {
  int32_t rc, more, pt, numfound;
  std::string tag;
};

Match search(const char* mask, int32_t next, int32_t len = 100) {
  Match m{};
  char tag[100];
  std::memset(tag, 'x', sizeof tag);
  m.rc = vqpt_wildcardsearch(mask, next, &m.more, tag, len, &m.pt, &m.numfound);
  m.tag = tag;
  return m;
}

void expectmatch(const Match& m, int32_t rc, int32_t more, int32_t pt, int32_t numfound, const std::string& tag) {
  EXPECT_EQ(m.rc, rc) << tag;
  EXPECT_EQ(m.more, more) << tag;
  EXPECT_EQ(m.pt, pt) << tag;
  EXPECT_EQ(m.numfound, numfound) << tag;
  EXPECT_EQ(m.tag, tag);
}

TEST_F(Points, WildcardSearchFindsNoneOneAndMany) {
  connect();
  expectmatch(search("TANK*", 0), 0, 1, 1, 2, "TANK1");
  expectmatch(search("TANK*", 1), 0, 0, 2, 2, "TANK2");
  expectmatch(search("valve", 0), 0, 0, 4, 1, "VALVE");
  expectmatch(search("NONE*", 0), 0, 0, 0, 0, "");
  // The 176-byte record: mask, next, and the first call's count on the
  // continuing call.
  auto r = sent(18);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].size(), 176u);
  EXPECT_EQ(r[0].substr(0, 80), "TANK*" + std::string(75, '\0'));
  EXPECT_EQ(getle32(r[0], 80), 0);
  EXPECT_EQ(getle32(r[0], 172), 0);
  EXPECT_EQ(getle32(r[1], 80), 1);
  EXPECT_EQ(getle32(r[1], 172), 2);
  EXPECT_EQ(getle32(r[2], 172), 0);  // a new search starts from 0
  // A tag that does not fit is cut, and said so.
  expectmatch(search("BOILER*", 0, 8), -411, 0, 5, 1, "BOILER_");
}

TEST_F(Points, WildcardSearchOnTwelveCharacterServers) {
  connect(shortnew);
  expectmatch(search("TANK*", 0), 0, 1, 1, 2, "TANK1");
  auto r = sent(18);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], "TANK*       " + le32(0) + std::string(20, '\0') + le32(0));
  server.clear();
  // A mask longer than 12 characters finds nothing, without a request.
  expectmatch(search("BOILER_FEEDWATER*", 0), 0, 0, 0, 0, "");
  EXPECT_EQ(server.received().size(), 0u);
}

TEST_F(Points, WildcardSearchInterruptedByALostConnection) {
  connect();
  expectmatch(search("*", 0), 0, 1, 1, 10, "TANK1");
  fault("closemid", 18, R"(,"after":2)");
  expectmatch(search("*", 1), 2, 0, 0, 0, "");
  server.clear();
  // The kept count went with the failure.
  search("*", 1);
  ASSERT_EQ(sent(18).size(), 1u);
  EXPECT_EQ(getle32(sent(18)[0], 172), 0);
}

// ---- Digital states and unit texts ------------------------------------------------

TEST_F(Points, DigitalStateTexts) {
  connect();
  struct Case {
    int32_t code, size, rc;
    std::string text;
  } cases[] = {
      {3, 20, 0, "OPEN"},
      {4, 20, 0, "CLOSED"},               // trailing blanks removed
      {4, 4, 0, "CLO"},                   // cut without a word
      {7, 100, 0, std::string(80, 'L')},  // 80 bytes without a terminator
      {6, 10, 0, "\xe0\xe1 7"},           // no reordering without Hebrew
      {999, 20, -11, ""},                 // no text: the server's code in the record
  };
  for (const Case& c : cases) {
    char text[100];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(vqpt_digstate(c.code, text, c.size), c.rc) << c.code;
    EXPECT_EQ(std::string(text), c.text) << c.code;
  }
  EXPECT_EQ(sent(17)[0], le32(1) + le32(1) + le32(0) + le32(3) + std::string(80, '\0'));
  // A refusal leaves the record as sent: an empty text and the code asked.
  fault("reply", 17, R"(,"status":-1,"payload":")" + vqtest::hex(le32(-10401)) + "\"");
  char text[20] = "stale";
  EXPECT_EQ(vqpt_digstate(3, text, sizeof text), 3);
  EXPECT_STREQ(text, "");
}

TEST_F(Points, DigitalCodeOfAText) {
  connect();
  char text[120] = "closed";
  int32_t code = 0;
  EXPECT_EQ(vqpt_digcode(&code, text), 0);
  EXPECT_EQ(code, 4);
  EXPECT_STREQ(text, "closed");
  EXPECT_EQ(sent(17)[0], le32(1) + le32(1) + le32(1) + le32(0) + "closed" + std::string(74, '\0'));
  // Not found: -12 and the text emptied.
  std::strcpy(text, "JAMMED");
  EXPECT_EQ(vqpt_digcode(&code, text), -12);
  EXPECT_STREQ(text, "");
  // At most 79 characters go out.
  server.clear();
  std::memset(text, 'A', 100);
  text[100] = '\0';
  vqpt_digcode(&code, text);
  EXPECT_EQ(sent(17)[0].substr(16), std::string(79, 'A') + '\0');
  // A negative code is stored and returned.
  std::strcpy(text, "OPEN");
  fault("reply", 17,
        R"(,"status":0,"payload":")" + vqtest::hex(le32(1) + le32(1) + le32(1) + le32(-7) + std::string(80, '\0')) +
            "\"");
  EXPECT_EQ(vqpt_digcode(&code, text), -7);
  EXPECT_EQ(code, -7);
}

TEST_F(Points, DigitalStatesOfManyCodesOnOldServers) {
  connect(longold);
  std::vector<char> buf(40 * 8, 'x');
  EXPECT_EQ(vqpt_digstates(100, 33, buf.data(), 8), 0);
  auto r = sent(17);
  ASSERT_EQ(r.size(), 2u);  // 32 records and 1
  EXPECT_EQ(getle32(r[0], 0), 32);
  EXPECT_EQ(getle32(r[1], 0), 1);
  EXPECT_EQ(getle32(r[1], 12), 132);
  for (int k = 0; k < 33; ++k) EXPECT_EQ(std::string(&buf[size_t(k) * 8]), "S" + std::to_string(100 + k));
  EXPECT_EQ(buf[33 * 8], 'x');
  // A stride smaller than a text cuts it.
  EXPECT_EQ(vqpt_digstates(4, 1, buf.data(), 4), 0);
  EXPECT_STREQ(buf.data(), "CLO");
  // The first empty text ends it with the server's code; the texts before it
  // stay filled.
  std::fill(buf.begin(), buf.end(), 'x');
  EXPECT_EQ(vqpt_digstates(131, 4, buf.data(), 8), -11);
  EXPECT_STREQ(&buf[0], "S131");
  EXPECT_STREQ(&buf[8], "S132");
  EXPECT_EQ(buf[16], 'x');
  server.clear();
  EXPECT_EQ(vqpt_digstates(100, 0, buf.data(), 8), 0);
  EXPECT_EQ(vqpt_digstates(100, -4, buf.data(), 8), 0);
  EXPECT_EQ(server.received().size(), 0u);
}

TEST_F(Points, DigitalStatesAreRefusedOnNewServers) {
  connect(longnew);
  char buf[64] = "keep";
  EXPECT_EQ(vqpt_digstates(100, 2, buf, 8), -11);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(server.received().size(), 0u);
}

struct StatusForms : Points, ::testing::WithParamInterface<const char*> {};

TEST_P(StatusForms, DigitalCodeAmongThePointsOwnStates) {
  const bool old = GetParam()[4] == '0';
  connect(GetParam());
  char text[40] = "  closed  ";
  int32_t code = -9;
  EXPECT_EQ(vqpt_digcodefortag(4, &code, text), 0);
  EXPECT_EQ(code, old ? 4 : (3 << 16) + 1);
  EXPECT_STREQ(text, "  closed  ");
  server.clear();
  // No state of the point matches: each of its count + 1 codes was asked.
  std::strcpy(text, "JAMMED");
  EXPECT_EQ(vqpt_digcodefortag(4, &code, text), -13);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sent(17).size(), 3u);
  server.clear();
  EXPECT_EQ(vqpt_digcodefortag(10, &code, text), -13);  // a negative count
  EXPECT_EQ(vqpt_digcodefortag(1, &code, text), -25);   // a real point
  EXPECT_EQ(vqpt_digcodefortag(99, &code, text), -5);   // no such point
  EXPECT_EQ(sent(17).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, StatusForms, ::testing::Values(longnew, longold));

TEST_F(Points, EngineeringUnitTextsOfACode) {
  connect();
  struct Case {
    int32_t code, len, rc;
    std::string text;
  } cases[] = {
      {1, 20, 0, "DEGC"},
      {2, 20, 0, "kg/h   "},  // blanks kept
      {3, 100, 0, std::string(80, 'U')},
      {3, 10, 0, std::string(9, 'U')},  // cut, without -411
      {6, 10, 0, "\xe4\xe5"},
      {99, 20, -11, ""},
  };
  for (const Case& c : cases) {
    char text[100];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(vqpt_engunstring(c.code, text, c.len), c.rc) << c.code;
    EXPECT_EQ(std::string(text), c.text) << c.code;
  }
  EXPECT_EQ(sent(17)[0], le32(1) + le32(0) + le32(0) + le32(1) + std::string(80, '\0'));
}

TEST_F(Points, HebrewTextsAreReorderedWhereTheProcessFoundHebrew) {
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("windows/WIN.INI"), "[intl]\r\nsLanguage=HEB\r\n"));
  connect();
  char text[40];
  ASSERT_EQ(vqpt_descriptor(6, text, 7), 0);
  EXPECT_STREQ(text, "12 \xe2\xe1\xe0");
  ASSERT_EQ(vqpt_engunitstring(6, text, sizeof text), 0);
  EXPECT_EQ(std::string(text), std::string(10, ' ') + "\xe5\xe4");
  ASSERT_EQ(vqpt_digstate(6, text, sizeof text), 0);
  EXPECT_STREQ(text, "7 \xe1\xe0");
  // The unit text of a code stays as it is.
  ASSERT_EQ(vqpt_engunstring(6, text, sizeof text), 0);
  EXPECT_STREQ(text, "\xe4\xe5");
}

// ---- Change notices and sign-ups ----------------------------------------------------

struct Notice {
  int32_t rc, pt, kind;
  std::string tag;
};

Notice nextnotice(int32_t len = 40) {
  Notice n{};
  char tag[40];
  std::memset(tag, 'x', sizeof tag);
  n.pt = n.kind = 77;
  n.rc = vqpt_updates(&n.pt, tag, len, &n.kind);
  n.tag = tag;
  return n;
}

TEST_F(Points, UpdatesSignUpWhenTheServerAsksAndThenHandOutNotices) {
  connect();
  // Not signed up: the request signs up again and the list stays empty.
  Notice n = nextnotice();
  EXPECT_EQ(n.rc, -61);
  EXPECT_EQ(n.pt, 0);
  EXPECT_EQ(n.kind, 0);
  EXPECT_EQ(n.tag, "");
  EXPECT_EQ(server.received(1).size(), 1u);
  server.command("notices [[1, 1], [5, 2], [9, 3]]");
  n = nextnotice();
  EXPECT_EQ(n.rc, 0);
  EXPECT_EQ(n.pt, 1);
  EXPECT_EQ(n.kind, 1);
  EXPECT_EQ(n.tag, "TANK1");
  // A tag that does not fit 12 characters: delivered, and said so.
  n = nextnotice();
  EXPECT_EQ(n.rc, -411);
  EXPECT_EQ(n.pt, 5);
  EXPECT_EQ(n.tag, "BOILER_FEED?");
  n = nextnotice(4);
  EXPECT_EQ(n.rc, 0);
  EXPECT_EQ(n.tag, "FIC");
  EXPECT_EQ(sent(2).size(), 2u);
  // Past the last entry the server is asked again.
  EXPECT_EQ(nextnotice().rc, -61);
  EXPECT_EQ(sent(2).size(), 3u);
}

TEST_F(Points, AFullListOfNoticesIsReadBeforeTheServerIsAskedAgain) {
  connect();
  ASSERT_EQ(vqpt_signupforupdates(), 0);
  std::string items;
  for (int i = 0; i < 30; ++i)
    items += std::string(i ? "," : "") + "[" + std::to_string(1 + i % 4) + "," + std::to_string(i) + "]";
  server.command("notices [" + items + "]");
  for (int i = 0; i < 25; ++i) ASSERT_EQ(nextnotice().kind, i);
  EXPECT_EQ(sent(2).size(), 1u);
  EXPECT_EQ(nextnotice().kind, 25);
  EXPECT_EQ(sent(2).size(), 2u);
}

TEST_F(Points, AQuestionMarkInANoticeIsNoCutOnOldServers) {
  connect(longold);
  ASSERT_EQ(vqpt_signupforupdates(), 0);
  EXPECT_EQ(sent(1)[0], "");  // old servers sign up without a filter
  server.command("notices [[5, 2]]");
  Notice n = nextnotice();
  EXPECT_EQ(n.rc, 0);
  EXPECT_EQ(n.tag, "BOILER_FEED?");
}

TEST_F(Points, UpdatesThatFailClearTheOutputs) {
  connect();
  ASSERT_EQ(vqpt_signupforupdates(), 0);
  fault("closemid", 2, R"(,"after":2)");
  Notice n = nextnotice();
  EXPECT_EQ(n.rc, 2);
  EXPECT_EQ(n.pt, 0);
  EXPECT_EQ(n.tag, "");
  // A count the list cannot hold.
  fault("reply", 2, R"(,"status":0,"payload":")" + vqtest::hex(le32(26) + std::string(26 * 20, '\0')) + "\"");
  EXPECT_EQ(nextnotice().rc, -993);
}

TEST_F(Points, FilteredSignUpByTheServersBuild) {
  connect();
  ASSERT_EQ(vqpt_signupforupdatesfil('R', 5, 0x12345), 0);
  ASSERT_EQ(sent(1).size(), 1u);
  EXPECT_EQ(sent(1)[0], le32(5) + "R" + le16(0x2345) + std::string(1, '\0'));
  // The build is read in base 10 from its leading digits.
  build("0352");
  EXPECT_EQ(vqpt_signupforupdatesfil('L', -1, 0), 0);
  EXPECT_EQ(sent(1).size(), 2u);
  // The plain sign-up sends the filter kept last.
  EXPECT_EQ(vqpt_signupforupdates(), 0);
  EXPECT_EQ(sent(1)[2], le32(-1) + "L" + std::string(3, '\0'));
  server.clear();
  build("351");
  EXPECT_EQ(vqpt_signupforupdatesfil('R', 5, 0), -10008);
  build("35x");
  EXPECT_EQ(vqpt_signupforupdatesfil('R', 5, 0), -10008);
  // A build text too long for the 8-byte buffer: the cut is returned.
  build("353.0001");
  EXPECT_EQ(vqpt_signupforupdatesfil('R', 5, 0), -411);
  EXPECT_EQ(server.received(1).size(), 0u);
}

// ---- The record cache -------------------------------------------------------------

TEST_F(Points, APointChangedOnTheServerIsSeenWhenTheCacheLetsGo) {
  connect();
  char text[40];
  ASSERT_EQ(vqpt_exdesc(1, text, sizeof text), 0);
  server.command(R"(setpoint {"number":1,"attributes":{"exdesc":"changed"}})");
  ASSERT_EQ(vqpt_exdesc(1, text, 8), 0);
  EXPECT_STREQ(text, "Level o");  // the kept record
  EXPECT_EQ(sent(3).size(), 1u);
  // Another point's record replaces it.
  ASSERT_EQ(vqpt_exdesc(2, text, 8), 0);
  ASSERT_EQ(vqpt_exdesc(1, text, 8), 0);
  EXPECT_STREQ(text, "changed");
  EXPECT_EQ(sent(3).size(), 3u);
  // The update request empties it.
  server.command(R"(setpoint {"number":1,"attributes":{"exdesc":"again"}})");
  int32_t pt, kind;
  vqpt_updates(&pt, text, sizeof text, &kind);
  ASSERT_EQ(vqpt_exdesc(1, text, 6), 0);
  EXPECT_STREQ(text, "again");
}

}  // namespace
