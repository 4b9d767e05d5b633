// vqpeek against the loopback test server: points of every value type from
// the command line and at its prompt, a point that does not exist, a point
// by number, string values that outgrow the buffer, a named server that is
// not the default one, and no server at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "include/vqapi32.h"
#include "tests/server/testserver.h"
#include "tests/tools/toolrun.h"

namespace {

const char* const peek = VQPEEK_PATH;

const std::string head = "\nVQ-API version 1.3.4";
const std::string connected = head + "\n Attempting connection to 127.0.0.1\nConnected to 127.0.0.1 (127.0.0.1)";
// The times of the fixture's snapshots, 900000000 in UTC.
const std::string snaptime = "09-Jul-98 16:00:00";
const std::string noarchive = "\nError:  vqar_getarcvaluex -103\nError:  vqar_getarcvaluesx 100";
const std::string errorarchive = "\n\n              Latest archive value\n  Value = ERROR\tERROR\n  Status = ERROR\n";

class Peek : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
  }
  tooltest::Result run(const std::vector<std::string>& args, const std::string& input = "") {
    return tooltest::run(peek, args, input);
  }
  vqtest::Testserver server{PEEK_FIXTURE};
};

std::string block(const std::string& tag, int point, const std::string& type, const std::string& descriptor,
                  const std::string& snapshot) {
  return "\n\n  Tag = " + tag + "   Point Number = " + std::to_string(point) + "   Type = " + type + "\n  " +
         descriptor + "\n\n                Snapshot value" + snapshot;
}

TEST_F(Peek, EveryValueTypeFromTheCommandLine) {
  struct Case {
    std::string tag;
    int point;
    std::string type, descriptor, snapshot;
  } cases[] = {
      {"SHORTINT", 2, "Integer-16", "Small counter",
       "\n  Value =         -42 PCS\t" + snaptime + "\n  Status = Good\n  Flags = Questionable"},
      {"LONGINT", 3, "Integer-32", "Big counter", "\n  Value =      123456 PCS\t" + snaptime + "\n  Status = Good"},
      {"HALF", 4, "Real-16", "Half real", "\n  Value = 0.50 BAR\t" + snaptime + "\n  Status = Good"},
      {"DOUBLE", 5, "Real-64", "Double real", "\n  Value = 12345.68 KW\t" + snaptime + "\n  Status = Good"},
      {"PAIR", 6, "VQ2", "Value pair", "\n  Value = 2.50 \t" + snaptime + "\n  Status = Good"},
      {"BLOB", 8, "Blob", "Raw bytes", "\n  Value = N/A   Size = 6\t" + snaptime + "\n  Status = Good"},
      {"STAMP", 9, "Timestamp", "Batch start",
       "\n  Value = 2-Jan-00 03:04:05.50000\t" + snaptime + "\n  Status = Good"},
      {"TEXT", 10, "String", "Operator note", "\n  Value = hello, typed world\t" + snaptime + "\n  Status = Good"},
  };
  for (const Case& c : cases) {
    const tooltest::Result r = run({"127.0.0.1", c.tag});
    EXPECT_EQ(r.code, 0) << c.tag;
    EXPECT_EQ(r.out, connected + noarchive + block(c.tag, c.point, c.type, c.descriptor, c.snapshot) + errorarchive)
        << c.tag;
  }
}

TEST_F(Peek, SnapshotAndArchiveValueWithFlags) {
  // The archive value a minute before the snapshot, its range read from the
  // snapshot's time back to it: the second value of the range is shown.
  const tooltest::Result r = run({"127.0.0.1", "FLOW"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            connected +
                block("FLOW", 1, "Real-32", "Feed flow",
                      "\n  Value = 42.50 M3/H\t" + snaptime + "\n  Status = Good\n  Flags = Annotated Substituted") +
                "\n\n              Latest archive value\n  Value = 20.25 M3/H\t09-Jul-98 15:59:00\n"
                "  Status = Good\n");
}

// The server archives the values written to a point, by the classic put
// (code 5) and as typed snapshot events: vqpeek shows the last as the
// snapshot and the one written before it as the archive value (the range
// from the snapshot's time back begins with the snapshot's own entry).
TEST_F(Peek, WrittenValuesAreArchived) {
  const int32_t t = static_cast<int32_t>(vqtest::utcof(2026, 12, 17, 9, 0, 0));
  ASSERT_EQ(vqsn_putsnapshot(1, 50.5f, 0, t), 0);
  const double typed = 60.25;
  const VQtimestruct later = {0, 0, 0, 0, 0, 0, static_cast<double>(t + 120)};  // UTC seconds
  ASSERT_EQ(vqsn_putsnapshotx(1, &typed, nullptr, nullptr, nullptr, nullptr, nullptr, &later), 0);
  const tooltest::Result r = run({"127.0.0.1", "FLOW"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(
      r.out,
      connected +
          block("FLOW", 1, "Real-32", "Feed flow", "\n  Value = 60.25 M3/H\t17-Dec-26 09:02:00\n  Status = Good") +
          "\n\n              Latest archive value\n  Value = 50.50 M3/H\t17-Dec-26 09:00:00\n  Status = Good\n");
}

// The test server's setpoint replaces a point's archive also once its
// archive is in use (the main job gives its points their history so).
TEST_F(Peek, SetpointReplacesTheArchiveInUse) {
  ASSERT_EQ(run({"127.0.0.1", "FLOW"}).code, 0);
  server.command(R"(setpoint {"number": 1, "archive": [[899999000, 5.5, 0], [900000000, 42.5, 0]]})");
  const tooltest::Result r = run({"127.0.0.1", "FLOW"});
  EXPECT_NE(r.out.find("Latest archive value\n  Value = 5.50 M3/H\t09-Jul-98 15:43:20\n"), std::string::npos) << r.out;
}

TEST_F(Peek, DigitalPointShowsItsStateWithoutStatusLine) {
  // In a state the value is the state's text ("-----" when the server has
  // none for it); a good value is 0.00 and the units; never a status line.
  tooltest::Result r = run({"127.0.0.1", "VALVE"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, connected + noarchive +
                       block("VALVE", 7, "Digital", "Inlet valve", "\n  Value = -----\t" + snaptime) +
                       "\n\n              Latest archive value\n  Value = ERROR\tERROR\n");
  server.command(R"(setpoint {"number": 7, "snapshot": {"value": 0.0, "status": 0, "time": 900000000}})");
  r = run({"127.0.0.1", "VALVE"});
  EXPECT_NE(r.out.find(block("VALVE", 7, "Digital", "Inlet valve", "\n  Value = 0.00 \t" + snaptime + "\n\n")),
            std::string::npos)
      << r.out;
}

// The archive value is looked for before the minute ahead of the snapshot,
// stepped back on the calendar: from 1 January to 31 December of the year
// before; from 1 March to 28 February, also in a leap year, where a value
// of 29 February alone is not found.
TEST_F(Peek, ArchiveSearchStepsBackOverMonthAndYearEnds) {
  struct Case {
    int point;
    std::string tag;
    long long snapshot, archived;
    std::string errors, archive;
  } cases[] = {
      {21, "NEWYEAR", 1704067200, 1704024000, "", "\n  Value = 1.00 \t31-Dec-23 12:00:00\n  Status = Good\n"},
      {22, "MARCH", 1677628800, 1677585600, "", "\n  Value = 1.00 \t28-Feb-23 12:00:00\n  Status = Good\n"},
      {23, "LEAPMARCH", 1709251200, 1709208000, "\nError:  vqar_getarcvaluex -103\nError:  vqar_getarcvaluesx 100",
       "\n  Value = ERROR\tERROR\n  Status = ERROR\n"},
  };
  for (const Case& c : cases) {
    const std::string t = std::to_string(c.snapshot), a = std::to_string(c.archived);
    server.command("setpoint {\"number\": " + std::to_string(c.point) + ", \"tag\": \"" + c.tag +
                   "\", \"type\": \"R\", \"source\": \"L\", \"attributes\": {\"descriptor\": \"Step\", "
                   "\"engunits\": \"\", \"typecode\": 12}, \"snapshot\": {\"value\": 3.0, \"status\": 0, "
                   "\"time\": " +
                   t + "}, \"archive\": [[" + a + ", 1.0, 0], [" + t + ", 3.0, 0]]}");
  }
  for (const Case& c : cases) {
    const tooltest::Result r = run({"127.0.0.1", c.tag});
    EXPECT_EQ(r.code, 0) << c.tag;
    const std::string day = c.tag == "NEWYEAR" ? "01-Jan-24" : c.tag == "MARCH" ? "01-Mar-23" : "01-Mar-24";
    EXPECT_EQ(r.out,
              connected + c.errors +
                  block(c.tag, c.point, "Real-32", "Step", "\n  Value = 3.00 \t" + day + " 00:00:00\n  Status = Good") +
                  "\n\n              Latest archive value" + c.archive)
        << c.tag;
  }
}

TEST_F(Peek, MissingTagIsSkippedAndPointNumbersNeedNoLookUp) {
  const tooltest::Result r = run({"127.0.0.1", "NOPE", "\\3"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, connected + "\nTag NOPE does not exist" + noarchive +
                       block("LONGINT", 3, "Integer-32", "Big counter",
                             "\n  Value =      123456 PCS\t" + snaptime + "\n  Status = Good") +
                       errorarchive);
}

TEST_F(Peek, PromptModeUntilAnEmptyLineOrTheEndOfInput) {
  const std::string prompt = "\n\nEnter tagname:  ";
  const std::string longint = noarchive +
                              block("LONGINT", 3, "Integer-32", "Big counter",
                                    "\n  Value =      123456 PCS\t" + snaptime + "\n  Status = Good") +
                              errorarchive;
  const std::string start = head + "\n Attempting connection to Default homenode\nConnected to 127.0.0.1 (127.0.0.1)";
  for (const char* input : {"LONGINT\nNOPE\n\nTEXT\n", "LONGINT\nNOPE\n"}) {
    const tooltest::Result r = run({}, input);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, start + prompt + longint + prompt + "\nTag NOPE does not exist" + prompt);
  }
  // The server alone, then tags at the prompt.
  const tooltest::Result r = run({"127.0.0.1"}, "longint\r\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, connected + prompt + longint + prompt);
}

// Through pipes, each tag typed only once the prompt has been read.
TEST_F(Peek, PromptIsOutBeforeTheProgramWaits) {
  const std::string prompt = "\n\nEnter tagname:  ";
  tooltest::Dialogue d(peek, {});
  ASSERT_TRUE(d.expect("Connected to 127.0.0.1 (127.0.0.1)" + prompt)) << d.seen();
  d.send("NOPE\n");
  ASSERT_TRUE(d.expect("\nTag NOPE does not exist" + prompt)) << d.seen();
  d.send("LONGINT\n");
  ASSERT_TRUE(d.expect(errorarchive + prompt)) << d.seen();
  d.send("\n");
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(Peek, FailedLookUpAtThePromptConnectsAgain) {
  // The look-up's connection is cut: the program says so, connects again
  // and prompts again.
  server.fault(R"({"kind": "closemid", "codes": [7], "after": 0, "count": 1})");
  const tooltest::Result r = run({}, "LONGINT\nLONGINT\n");
  EXPECT_EQ(r.code, 0);
  const std::string start = "\n Attempting connection to Default homenode\nConnected to 127.0.0.1 (127.0.0.1)";
  const size_t lost = r.out.find("\nConnection lost attempting reconnection" + start + "\n\nEnter tagname:  ");
  ASSERT_NE(lost, std::string::npos) << r.out;
  EXPECT_NE(r.out.rfind("\nvqpt_findpoint error ", lost), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Tag = LONGINT", lost), std::string::npos) << r.out;
}

TEST_F(Peek, LongStringsGrowTheBufferAndHugeOnesEnd) {
  const std::string text(1500, 'x');
  server.command(R"(setpoint {"number": 11, "typed": {"kind": "str", "value": ")" + text + R"("}})");
  tooltest::Result r = run({"127.0.0.1", "LONGTEXT"});
  EXPECT_EQ(r.code, 0);
  // The value text is cut to 79 characters, so the time has a line of its own.
  EXPECT_NE(r.out.find("\n  Value = " + std::string(79, 'x') + "\n  Time = " + snaptime + "\n  Status = Good"),
            std::string::npos)
      << r.out;

  server.command(R"(setpoint {"number": 12, "typed": {"kind": "str", "value": ")" + std::string(5000, 'y') + R"("}})");
  r = run({"127.0.0.1", "HUGETEXT", "TEXT"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, connected + "\nError -15010; returned bsize= 5000");
}

TEST_F(Peek, TimeHasItsOwnLineFromAValueTextOf50Characters) {
  for (const size_t length : {49, 50}) {
    const std::string text(length, 'w');
    server.command(R"(setpoint {"number": 10, "typed": {"kind": "str", "value": ")" + text + R"("}})");
    const tooltest::Result r = run({"127.0.0.1", "TEXT"});
    EXPECT_EQ(r.code, 0);
    const std::string separator = length >= 50 ? "\n  Time = " : "\t";
    EXPECT_NE(r.out.find("\n  Value = " + text + separator + snaptime + "\n  Status = Good"), std::string::npos)
        << r.out;
  }
}

TEST_F(Peek, NamedServerIsCheckedRatherThanTheDefault) {
  // The default server is another one, not connected: the named server's
  // own connection is what counts.
  vqtest::writefile(vqtest::rootpath("drive_c/VQPC/dat/vqlogin.ini"),
                    "[DEFAULTS]\r\nVQSERVER=elsewhere.invalid\r\n[VQNodeIdentifiers]\r\nVQ1=elsewhere.invalid,1,1\r\n"
                    "VQ2=127.0.0.1,2," +
                        std::to_string(server.port()) + "\r\n[NETWORK]\r\nTIMEOUT=5\r\n");
  const tooltest::Result r = run({"127.0.0.1", "LONGINT"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, connected.size()), connected);
}

TEST_F(Peek, ServerDownEndsWithTheConnectCode) {
  server.stop();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"127.0.0.1", "FLOW"}}) {
    const tooltest::Result r = run(args);
    const std::string who = args.empty() ? "Default homenode" : "127.0.0.1";
    const std::string prefix = head + "\n Attempting connection to " + who + "\n Error ";
    ASSERT_EQ(r.out.substr(0, prefix.size()), prefix) << r.out;
    const std::string rest = r.out.substr(prefix.size());
    const int code = std::atoi(rest.c_str());
    EXPECT_LT(code, 0);
    EXPECT_EQ(rest, std::to_string(code) + ", connecting to " + who);
    EXPECT_EQ(r.code, (256 + code % 256) % 256);
  }
}

}  // namespace
