// vqrelayctl driven through its standard input: its options, the menu over
// real shared buffers (empty, full, wrapped, inconsistent), the stop request,
// and the browser over real buffer files (records, a bad header, a missing
// file, names outside the data directory, the live APIBUF.DAT).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <sstream>
#include <vector>

#include "buffering/vqapibuffer.h"
#include "buffering/vqmembuf.h"
#include "include/vqapi32.h"
#include "platform/shm.h"
#include "platform/clock.h"
#include "tests/buffering/bufevents.h"
#include "tests/buffering/bufsupport.h"
#include "tests/server/testserver.h"
#include "tests/tools/toolrun.h"

namespace {

const char* const relayctl = VQRELAYCTL_PATH;

tooltest::Result relayctlrun(const std::vector<std::string>& args, const std::string& input = "") {
  return tooltest::run(relayctl, args, input);
}

const std::string usage =
    "Usage: vqrelayctl [-k, -r, -u, -v, -?]\n\tOptional Arguments\n\t-k  (shutdown server)\n\t-r  (prompt without "
    "clearing page or showing menu)\n\t-u  (unlock buffers)\n\t-v  (version)\n\t-?  (show usage)\n";
const std::string badoption =
    "APIBUFFER: Unrecognized command line option.\nAPIBUFFER: Use  vqrelayctl -?  to see options.\n";
const std::string openfailure = "APIBUFFER: Unable to open shared memory buffers. Buffer server may not be running\n";
const std::string prompt = "\n\tEnter choice: ";
const std::string menu = std::string(24, '\n') +
                         "\nChoices 1,2,3 may take optional arguments  of [ #repeats #seconds]\n"
                         "( 1) Show Primary buffer header\n( 2) Show Secondary buffer header\n"
                         "( 3) Show file buffer header\n( 4) Kill server and quit\n( 5) Quit\n"
                         "( 6) Display this menu\n" +
                         prompt;
const std::string line = "-------------------------------------\n";

std::string modetext(int mode) {
  return mode == 0 ? "Single\n" : mode == 1 ? "Dual Memory\n" : mode == 2 ? "Dual Memory and File\n" : "";
}

std::string bufferheader(const char* name, const VQmembufheader& h, const std::string& server) {
  std::ostringstream o;
  o << "\n   " << name << " Buffer Header Data\n"
    << line << "  Version:               " << h.version << "\n"
    << "  Mode:                  " << modetext(h.mode) << "  Server status:         " << server << "\n"
    << line << "  Size:                  " << h.size << "\n"
    << "  Next write location:   " << h.writeloc << "\n"
    << "  Next read location:    " << h.readloc << "\n"
    << "  Write ptr before wrap: " << h.wraploc << "\n"
    << "  Unprocessed entries:   " << h.count << "\n"
    << line << "\n";
  return o.str();
}

std::string fileheader(int version, int count, int readpos) {
  std::ostringstream o;
  o << "\n      File Header Data\n"
    << line << "Version:               " << version << "\nCount  :               " << count
    << "\nCurrent read position: " << readpos << "\n";
  return o.str();
}

// The buffers as vqrelay makes them, held by this process.
class Buffers : public ::testing::Test {
 protected:
  void SetUp() override {
    home = buftest::makehome();
    ASSERT_EQ(buffers.create(), 0);
  }
  VQmembufheader primary() {
    VQseglock l(buffers.primaryring());
    return *buffers.primaryring().header();
  }
  VQmembufheader secondary() {
    VQseglock l(buffers.secondaryring());
    return *buffers.secondaryring().header();
  }
  std::string home;
  VQapibuffer buffers;
};

TEST(RelayctlOptions, TextsAndExitCodesWithoutBuffers) {
  buftest::makehome();
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int code;
  } cases[] = {
      {{"-v"}, "vqrelayctl Version: 1.0.5\n", 0},
      {{"/V"}, "vqrelayctl Version: 1.0.5\n", 0},
      {{"-?"}, usage, 0},
      {{"-k", "x", "y"}, usage, 1},
      {{"-x"}, badoption, 1},
      {{"-"}, badoption, 1},
      {{"-c"}, "", 1},
      {{"/Cfoo"}, "", 1},
      {{"-u"}, "", 0},
      {{"-f"}, "No file specified\n", 1},
      {{"-f", ""}, "No file specified\n", 1},
      // No buffer server: the open fails with -175.
      {{}, openfailure, 256 - 175},
      {{"-k"}, openfailure, 256 - 175},
      {{"-r"}, openfailure, 256 - 175},
      // A first argument that is no option: both lines, then as without one.
      {{"plain"}, badoption + openfailure, 256 - 175},
  };
  for (const Case& c : cases) {
    const tooltest::Result r = relayctlrun(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.code, c.code) << shown;
  }
}

TEST_F(Buffers, EmptyHeadersShownByteForByte) {
  const tooltest::Result r = relayctlrun({}, "1\n\n2\n\n3\n\n6\n\n5\n");
  EXPECT_EQ(r.code, 0);
  const std::string server = "Disconnected [Buffering OFF]";
  EXPECT_EQ(r.out, menu + bufferheader("Primary", primary(), server) + menu +
                       bufferheader("Secondary", secondary(), server) + menu + fileheader(1, 0, 16) + menu +
                       menu.substr(24, menu.size() - 24 - prompt.size()) + menu);
  EXPECT_EQ(primary().writeloc, 36);
  EXPECT_EQ(primary().size, 32768);
}

TEST_F(Buffers, FullWrappedAndInconsistentHeaders) {
  // Buffering on and connected: "Connected " keeps its trailing blank.
  vqtest::writefile(home + "/dat/vqclient.ini", "[APIBUFFER]\r\nBUFFERING=1\r\n");
  buffers.setconnected(1);
  {
    // The primary filled to the last record that fits, 7 of them in the
    // send block: those are among the count, which is shown alone.
    VQseglock l(buffers.primaryring());
    for (int i = 0; buffers.primaryring().putevent(buftest::floatevent(1 + i % 5, 1.0f * i)) == 0; ++i) {
    }
    buffers.primaryring().header()->inblock = 7;
  }
  {
    // The secondary wrapped: records taken from its start, more written.
    VQseglock l(buffers.secondaryring());
    while (buffers.secondaryring().putevent(buftest::sizedevent(2, 40)) == 0) {
    }
    VQsrcptevent e;
    for (int i = 0; i < 300; ++i) ASSERT_EQ(buffers.secondaryring().getevent(e), 0);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(buffers.secondaryring().putevent(buftest::sizedevent(2, 40)), 0);
  }
  ASSERT_GT(secondary().wraploc, 0);
  ASSERT_LT(secondary().writeloc, secondary().readloc);
  const tooltest::Result full = relayctlrun({"-r"}, "1\n2\n");
  EXPECT_EQ(full.code, 0);
  EXPECT_EQ(full.out, prompt + bufferheader("Primary", primary(), "Connected ") + prompt +
                          bufferheader("Secondary", secondary(), "Connected ") + prompt);
  EXPECT_GT(primary().count, 1000);

  // A mode outside 0 to 2 prints nothing after "Mode:"; offsets that no
  // sound header has are shown as they are.
  {
    VQseglock l(buffers.primaryring());
    buffers.primaryring().header()->mode = 7;
    buffers.primaryring().header()->readloc = 99999;
  }
  const tooltest::Result odd = relayctlrun({"-r"}, "1\n");
  EXPECT_NE(odd.out.find("  Mode:                    Server status:         Connected \n"), std::string::npos)
      << odd.out;
  EXPECT_EQ(odd.out, prompt + bufferheader("Primary", primary(), "Connected ") + prompt);
}

TEST_F(Buffers, RepeatedChoiceShowsHeaderAgainAndStopsClearing) {
  // 7 and a line without digits prompt again without clearing; "2 3 1"
  // shows the secondary three times, a second apart, and from then on the
  // screen is not cleared.
  const tooltest::Result r = relayctlrun({}, "7\nno digits\n2 3 1\n2\n");
  EXPECT_EQ(r.code, 0);
  const std::string h = bufferheader("Secondary", secondary(), "Disconnected [Buffering OFF]");
  EXPECT_EQ(r.out, menu + prompt + prompt + h + h + h + prompt + h + prompt);
}

TEST_F(Buffers, KillAsksAndSetsTheShutdownWord) {
  const tooltest::Result r = relayctlrun({}, "4\nn\n4\ny\n");
  EXPECT_EQ(r.code, 0);
  const std::string ask = "Are you sure? (Y/N): ";
  EXPECT_EQ(r.out, menu + ask + menu + ask + "Server told to exit\n");
  EXPECT_EQ(primary().shutdown, 1);
}

// Through pipes, answered only once the tool's output is read: every prompt,
// and what is shown before the wait for Enter, is out before the tool waits.
TEST_F(Buffers, EveryPromptIsOutBeforeTheToolWaits) {
  const std::string h = bufferheader("Primary", primary(), "Disconnected [Buffering OFF]");
  const std::string ask = "Are you sure? (Y/N): ";
  tooltest::Dialogue d(relayctl, {});
  ASSERT_TRUE(d.expect(menu)) << d.seen();
  d.send("1\n");
  ASSERT_TRUE(d.expect(h)) << d.seen();
  d.send("\n");
  ASSERT_TRUE(d.expect(menu)) << d.seen();
  d.send("4\n");
  ASSERT_TRUE(d.expect(ask)) << d.seen();
  d.send("n\n");
  ASSERT_TRUE(d.expect(menu)) << d.seen();
  d.send("1 2 1\n");
  ASSERT_TRUE(d.expect(h + h + prompt)) << d.seen();
  d.send("5\n");
  EXPECT_EQ(d.finish(), 0);
  EXPECT_EQ(d.seen(), menu + h + menu + ask + menu + h + h + prompt);
}

TEST_F(Buffers, KillOptionStopsAtOnce) {
  EXPECT_EQ(primary().shutdown, 0);
  const tooltest::Result r = relayctlrun({"-k"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(primary().shutdown, 1);
}

TEST_F(Buffers, NoLockIsHeldWhileOutputBlocks) {
  // Standard output is a pipe that nobody reads: once it is full the tool
  // blocks in a write, and the primary's lock must still be free.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "1\n";
  vqtest::writefile(vqtest::rootpath("block.in"), input);
  const pid_t pid = fork();
  if (pid == 0) {
    int i = open(vqtest::rootpath("block.in").c_str(), O_RDONLY);
    dup2(i, 0);
    dup2(fds[1], 1);
    close(fds[0]);
    execl(relayctl, relayctl, "-r", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int pending = 0;
  for (int i = 0; i < 1000 && pending < 40000; ++i) {
    vqplat::clocksleep(10);
    ioctl(fds[0], FIONREAD, &pending);
  }
  EXPECT_GE(pending, 40000);
  auto locked = std::async(std::launch::async, [&] {
    VQseglock l(buffers.primaryring());
    return l.ok();
  });
  const bool free = locked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(free);
  if (free) {
    EXPECT_TRUE(locked.get());
  }
}

// ---- the browser -------------------------------------------------------------

std::string int32bytes(int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  return std::string(b, 4);
}

std::string filebytes(int32_t count, int32_t readpos, const std::vector<VQsrcptevent>& events) {
  std::string s = int32bytes(1) + int32bytes(count) + int32bytes(readpos) + int32bytes(0);
  for (const VQsrcptevent& e : events) s += buftest::recordbytes(e);
  return s;
}

// Five records: sources 0 (a snapshot put) and 1 to 4, times a day apart.
std::vector<VQsrcptevent> fiverecords() {
  std::vector<VQsrcptevent> v;
  for (int i = 0; i < 5; ++i)
    v.emplace_back(VQvalue(2.5f * i, VQvaluestatus()), VQtimestamp(1.6e9 + 86400.0 * i), 10 + i,
                   static_cast<int16_t>(i));
  return v;
}

std::vector<int32_t> offsetsof(const std::vector<VQsrcptevent>& v) {
  std::vector<int32_t> o;
  int32_t at = 16;
  for (const VQsrcptevent& e : v) {
    o.push_back(at);
    at += static_cast<int32_t>(recordlength(e));
  }
  return o;
}

const std::string choices =
    "\n    (p #) Print event at pointer location (#)\n    (c #) Print event at count (#) from start of the file\n"
    "    (n)   Print next event\n    (u)   Update file header to point to current event\n    (q)   Quit\n"
    "    Choice ? ";

// A record as the browser shows it: its value is the one line of dumpvalue,
// not the value's whole dump, and nothing after it (the menu's line break
// that follows ends the line).
std::string shown(const VQsrcptevent& e, int32_t offset, int32_t number) {
  std::ostringstream o;
  o << "--- File pointer: " << offset << " Count: " << number << " ---\nsrc: " << e.source << ", ptnum: " << e.point
    << ", Type: " << vqvaluetypename(e.value.type()).c_str() << "\n"
    << e.time.totext().c_str() << "\n";
  e.value.dumpvalue(o);
  return o.str();
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override { home = buftest::makehome(); }
  std::string dat(const std::string& name) { return home + "/dat/" + name; }
  std::string home;
};

TEST_F(Browser, ShowsRecordsByNextNumberAndOffset) {
  const std::vector<VQsrcptevent> v = fiverecords();
  const std::vector<int32_t> at = offsetsof(v);
  vqtest::writefile(dat("TEST.DAT"), filebytes(5, 16, v));
  // n, n, c 4, p inside record 3, p 0 (the next), c 9 (past the end), an
  // unknown command, upper case, then the end of input (as q).
  const tooltest::Result r =
      relayctlrun({"-f", "TEST.DAT"}, "n\nn\nc 4\np " + std::to_string(at[2] + 3) + "\np 0\nc 9\nx\nN\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fileheader(1, 5, 16) + choices + shown(v[1], at[1], 2) + choices + shown(v[2], at[2], 3) + choices +
                       shown(v[3], at[3], 4) + choices + shown(v[2], at[2], 3) + choices + shown(v[3], at[3], 4) +
                       choices + "Error -162 getting event\n" + choices + choices + choices);
  // The browse changed nothing.
  EXPECT_EQ(vqtest::readfile(dat("TEST.DAT")), filebytes(5, 16, v));
}

TEST_F(Browser, ValueIsShownAsItsOneDumpLine) {
  const VQtimestamp t(1.6e9);
  std::vector<VQsrcptevent> v;
  v.emplace_back(VQvalue(10.5, VQvaluestatus()), t, 7, static_cast<int16_t>(1));
  v.emplace_back(VQvalue(int32_t(-3), VQvaluestatus(5, 2, true, false, true)), t, 8, static_cast<int16_t>(2));
  v.emplace_back(VQvalue(VQstring("a\tb"), VQvaluestatus()), t, 9, static_cast<int16_t>(3));
  vqtest::writefile(dat("TEST.DAT"), filebytes(3, 16, v));
  const tooltest::Result r = relayctlrun({"-f", "TEST.DAT"}, "c 1\nn\nn\nq\n");
  EXPECT_EQ(r.code, 0);
  const std::string time = std::string(t.totext().c_str()) + "\n";
  EXPECT_EQ(
      r.out,
      fileheader(1, 3, 16) + choices + "--- File pointer: 16 Count: 1 ---\nsrc: 1, ptnum: 7, Type: Float64\n" + time +
          "S,O,A,S,Q [0,0,0,0,0]: 10.5, 10.5" + choices + "--- File pointer: " + std::to_string(offsetsof(v)[1]) +
          " Count: 2 ---\nsrc: 2, ptnum: 8, Type: Int32\n" + time + "S,O,A,S,Q [2,5,1,1,0]: -3" + choices +
          "--- File pointer: " + std::to_string(offsetsof(v)[2]) + " Count: 3 ---\nsrc: 3, ptnum: 9, Type: String\n" +
          time + "S,O,A,S,Q [0,0,0,0,0]: Value = a\tb, a\tb" + choices);
}

// Records of every value type the buffers take, some in one minute, across
// the change to and from daylight time and back in time, shown with n one
// after the other: every byte as the browser has always written it.
TEST_F(Browser, RecordsInSequenceAreShownByteForByte) {
  const double spring = static_cast<double>(vqtest::utcof(2007, 3, 11, 6, 59, 58));  // 01:59:58 EST
  const double fall = static_cast<double>(vqtest::utcof(2007, 11, 4, 5, 59, 59));    // 01:59:59 EDT
  VQvalue vq2;
  ASSERT_EQ(0, vq2.setvq2(-2.75f, 0).code());
  const char blobbytes[] = "b\0l\tob-bytes-beyond-the-fortieth-are-not-shown";
  const std::string blob(blobbytes, sizeof blobbytes - 1);
  const std::string text = "a\tstring of sixty characters, every one of which is shown..";
  const struct {
    VQvalue value;
    double time;
  } records[] = {
      {VQvalue(int16_t(7), VQvaluestatus()), spring},
      {VQvalue(int32_t(-40000), VQvaluestatus(5, 2, true, false, true)), spring + 0.5},
      {VQvalue(-0.1f, VQvaluestatus()), spring + 1},
      {VQvalue(1e-7, VQvaluestatus()), spring + 2},
      {vq2, spring + 2 + 1 / 65536.0},
      {VQvalue(VQvaluestatus(7, 2, false, true)), spring + 61},
      {VQvalue(blob.data(), static_cast<uint32_t>(blob.size()), VQvaluestatus()), spring + 61},
      {VQvalue(VQtimestamp(spring + 3600), VQvaluestatus()), spring - 86400 * 200},
      {VQvalue(VQstring(text.c_str()), VQvaluestatus()), fall},
      {VQvalue(123456.5f, VQvaluestatus()), fall + 1},
  };
  std::vector<VQsrcptevent> v;
  for (size_t i = 0; i < std::size(records); ++i)
    v.emplace_back(records[i].value, VQtimestamp(records[i].time), static_cast<int32_t>(100 + i),
                   static_cast<int16_t>(1 + i % 8));
  vqtest::writefile(dat("SEQ.DAT"), filebytes(10, 16, v));
  // The tool's zone, for this run alone.
  const char* const tz = std::getenv("TZ");
  const std::string oldtz = tz != nullptr ? tz : "";
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  const tooltest::Result r = relayctlrun({"-f", "SEQ.DAT"}, "c 1\nn\nn\nn\nn\nn\nn\nn\nn\nn\nn\nq\n");
  if (tz != nullptr) {
    setenv("TZ", oldtz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  EXPECT_EQ(r.code, 0);
  const char* const shownrecords[] = {
      "--- File pointer: 16 Count: 1 ---\nsrc: 1, ptnum: 100, Type: Int16\n11-Mar-07 01:59:58\n"
      "S,O,A,S,Q [0,0,0,0,0]: 7",
      "--- File pointer: 41 Count: 2 ---\nsrc: 2, ptnum: 101, Type: Int32\n11-Mar-07 01:59:58.50000\n"
      "S,O,A,S,Q [2,5,1,1,0]: -40000",
      "--- File pointer: 64 Count: 3 ---\nsrc: 3, ptnum: 102, Type: Float32\n11-Mar-07 01:59:59\n"
      "S,O,A,S,Q [0,0,0,0,0]: -0.1, bdcccccd",
      "--- File pointer: 87 Count: 4 ---\nsrc: 4, ptnum: 103, Type: Float64\n11-Mar-07 03:00:00\n"
      "S,O,A,S,Q [0,0,0,0,0]: 1e-07, 1e-07",
      "--- File pointer: 114 Count: 5 ---\nsrc: 5, ptnum: 104, Type: VQ2\n11-Mar-07 03:00:00.00002\n"
      "S,O,A,S,Q [0,0,0,0,0]: -2.75, 0",
      "--- File pointer: 141 Count: 6 ---\nsrc: 6, ptnum: 105, Type: Digital\n11-Mar-07 03:00:59\n"
      "S,O,A,S,Q [2,7,0,0,1]: ",
      nullptr,  // the Blob, whose bytes hold a zero byte
      "--- File pointer: 229 Count: 8 ---\nsrc: 8, ptnum: 107, Type: TimeStamp\n23-Aug-06 02:59:58\n"
      "S,O,A,S,Q [0,0,0,0,0]: 11-Mar-07 03:59:58",
      "--- File pointer: 256 Count: 9 ---\nsrc: 1, ptnum: 108, Type: String\n4-Nov-07 01:59:59\n"
      "S,O,A,S,Q [0,0,0,0,0]: Value = a\tstring of sixty characters, every one of which is shown.., "
      "a\tstring of sixty characters, every one ",
      "--- File pointer: 338 Count: 10 ---\nsrc: 2, ptnum: 109, Type: Float32\n4-Nov-07 01:00:00\n"
      "S,O,A,S,Q [0,0,0,0,0]: 123456, 47f12040",
  };
  std::string expected = fileheader(1, 10, 16);
  for (const char* shownrecord : shownrecords) {
    expected += choices;
    expected += shownrecord != nullptr ? std::string(shownrecord)
                                       : "--- File pointer: 160 Count: 7 ---\nsrc: 7, ptnum: 106, Type: Blob\n"
                                         "11-Mar-07 03:00:59\nS,O,A,S,Q [0,0,0,0,0]: " +
                                             blob.substr(0, 40);
  }
  expected += choices + "Error -162 getting event\n" + choices;
  EXPECT_EQ(r.out, expected);
}

// A browse whose output runs to many blocks: all of it, in order, with a
// refused update in the middle.
TEST_F(Browser, LongBrowseIsShownWholeAndInOrder) {
  std::vector<VQsrcptevent> v;
  for (int i = 0; i < 150; ++i)
    v.emplace_back(VQvalue(VQstring(std::string(1000, static_cast<char>('a' + i % 26)).c_str()), VQvaluestatus()),
                   VQtimestamp(1.6e9 + 7.5 * i), 1 + i, static_cast<int16_t>(i == 75 ? 0 : 1));
  const std::vector<int32_t> at = offsetsof(v);
  vqtest::writefile(dat("LONG.DAT"), filebytes(150, 16, v));
  std::string input = "c 1\n", expected = fileheader(1, 150, 16) + choices + shown(v[0], at[0], 1);
  for (int i = 1; i < 150; ++i) {
    input += "n\n";
    expected += choices + shown(v[i], at[i], i + 1);
    if (i == 75) {
      input += "u\n";
      expected += choices + "Current event is invalid.  Header not updated\n";
    }
  }
  expected += choices;
  const tooltest::Result r = relayctlrun({"-f", "LONG.DAT"}, input + "q\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_GT(r.out.size(), 150000u);
  EXPECT_TRUE(r.out == expected) << "the output differs from byte "
                                 << std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end()).first -
                                        r.out.begin();
}

TEST_F(Browser, EveryPromptIsOutBeforeTheToolWaits) {
  const std::vector<VQsrcptevent> v = fiverecords();
  const std::vector<int32_t> at = offsetsof(v);
  vqtest::writefile(dat("TEST.DAT"), filebytes(5, 16, v));
  tooltest::Dialogue d(relayctl, {"-f", "TEST.DAT"});
  ASSERT_TRUE(d.expect(fileheader(1, 5, 16) + choices)) << d.seen();
  d.send("n\n");
  ASSERT_TRUE(d.expect(shown(v[1], at[1], 2) + choices)) << d.seen();
  // A command and the start of the next in one piece: all is out while the
  // tool waits for the rest of that line.
  d.send("n\nc");
  ASSERT_TRUE(d.expect(shown(v[2], at[2], 3) + choices)) << d.seen();
  d.send(" 9\n");
  ASSERT_TRUE(d.expect("Error -162 getting event\n" + choices)) << d.seen();
  d.send("q\n");
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(Browser, UpdateMovesTheReadPositionAndLowersTheCount) {
  const std::vector<VQsrcptevent> v = fiverecords();
  const std::vector<int32_t> at = offsetsof(v);
  vqtest::writefile(dat("TEST.DAT"), filebytes(5, 16, v));
  // Record 4 (source 3) is three records after the read position.
  const tooltest::Result r = relayctlrun({"-f", "TEST.DAT"}, "c 4\nu\nq\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fileheader(1, 5, 16) + choices + shown(v[3], at[3], 4) + choices + choices);
  EXPECT_EQ(vqtest::readfile(dat("TEST.DAT")), filebytes(2, at[3], v));
}

TEST_F(Browser, UpdateRefusesASnapshotRecord) {
  const std::vector<VQsrcptevent> v = fiverecords();
  vqtest::writefile(dat("TEST.DAT"), filebytes(5, 16, v));
  // The first record has source 0.
  const tooltest::Result r = relayctlrun({"-f", "TEST.DAT"}, "c 1\nu\nq\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find(choices + "Current event is invalid.  Header not updated\n" + choices), std::string::npos)
      << r.out;
  EXPECT_EQ(vqtest::readfile(dat("TEST.DAT")), filebytes(5, 16, v));
}

// A file partly read back (read position at record 4, two records left):
// u moves the read position to the current event and the count with it,
// backwards too; u before any p, c or n acts on the first record.
TEST_F(Browser, UpdateFromEveryCurrentEvent) {
  std::vector<VQsrcptevent> v = fiverecords();
  v[0].source = 1;  // record 1 deliverable, record 2 (source 0) not
  v[1].source = 0;
  const std::vector<int32_t> at = offsetsof(v);
  const std::string before = filebytes(2, at[3], v);
  struct Case {
    std::string input;
    int32_t count, readpos;
    bool refused;
  } cases[] = {
      {"u\n", 5, 16, false},           // record 1: back to the start
      {"c 3\nu\n", 3, at[2], false},   // one record back
      {"n\nn\nu\n", 3, at[2], false},  // n re-reads record 1, shows 2, then 3
      {"c 5\nu\n", 1, at[4], false},   // one record on
      {"p " + std::to_string(at[4] + 5) + "\nu\n", 1, at[4], false},
      {"c 9\nu\n", 1, at[4], false},  // past the end: record 5 stays current
      {"c 4\nu\n", 2, at[3], false},  // already the read position
      {"c 2\nu\n", 2, at[3], true},   // source 0
  };
  for (const Case& c : cases) {
    vqtest::writefile(dat("PART.DAT"), before);
    const tooltest::Result r = relayctlrun({"-f", "PART.DAT"}, c.input + "q\n");
    EXPECT_EQ(r.code, 0) << c.input;
    EXPECT_EQ(r.out.substr(0, fileheader(1, 2, at[3]).size()), fileheader(1, 2, at[3])) << c.input;
    EXPECT_EQ(r.out.find("Current event is invalid.  Header not updated\n") != std::string::npos, c.refused) << c.input;
    EXPECT_EQ(vqtest::readfile(dat("PART.DAT")), filebytes(c.count, c.readpos, v)) << c.input;
  }
}

// Damaged records: the browse stops at them with -162 and shows the others.
TEST_F(Browser, DamagedRecordIsReportedAndSkippedByOffset) {
  const std::vector<VQsrcptevent> v = fiverecords();
  const std::vector<int32_t> at = offsetsof(v);
  std::string bytes = filebytes(5, 16, v);
  // Record 3's value type byte (after source, point and time) is no type.
  bytes[at[2] + 2 + 4 + 8] = '\x7f';
  vqtest::writefile(dat("DAMAGED.DAT"), bytes);
  const tooltest::Result r = relayctlrun({"-f", "DAMAGED.DAT"}, "n\nn\nc 4\np " + std::to_string(at[1]) + "\nq\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fileheader(1, 5, 16) + choices + shown(v[1], at[1], 2) + choices + "Error -162 getting event\n" +
                       choices + "Error -162 getting event\n" + choices + shown(v[1], at[1], 2) + choices);
  EXPECT_EQ(vqtest::readfile(dat("DAMAGED.DAT")), bytes);
}

TEST_F(Browser, BadFileIsMovedAsideAndMissingFileMade) {
  vqtest::writefile(dat("BAD.DAT"), "not a buffer file");
  tooltest::Result r = relayctlrun({"-f", "BAD.DAT"}, "n\nq\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fileheader(1, 0, 16) + choices + "Error -162 getting event\n" + choices);
  EXPECT_EQ(vqtest::readfile(dat("BAD.001")), "not a buffer file");
  // A fresh file: no records, which end where the header does.
  const std::string fresh = int32bytes(1) + int32bytes(0) + int32bytes(16) + int32bytes(16);
  EXPECT_EQ(vqtest::readfile(dat("BAD.DAT")), fresh);

  r = relayctlrun({"-f", "NEW.DAT"}, "q\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fileheader(1, 0, 16) + choices);
  EXPECT_EQ(vqtest::readfile(dat("NEW.DAT")), fresh);
}

TEST_F(Browser, NamesOutsideTheDataDirectoryAreRefused) {
  vqtest::writefile(home + "/OUTSIDE.DAT", "keep");
  for (const char* name : {"../OUTSIDE.DAT", "..\\OUTSIDE.DAT", "sub/X.DAT", "/tmp/X.DAT", "..", "C:\\X\\Y.DAT"}) {
    const tooltest::Result r = relayctlrun({"-f", name}, "q\n");
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_EQ(r.out, "APIBUFFER: Problem with initexisting() of file buffer\n") << name;
  }
  EXPECT_EQ(vqtest::readfile(home + "/OUTSIDE.DAT"), "keep");
  EXPECT_FALSE(vqtest::readfile(home + "/OUTSIDE.001") != "");
}

TEST_F(Browser, LiveBufferFileIsNeitherRepairedNorUpdated) {
  VQapibuffer buffers;
  ASSERT_EQ(buffers.create(), 0);
  const std::vector<VQsrcptevent> v = fiverecords();
  vqtest::writefile(dat("APIBUF.DAT"), filebytes(5, 16, v));
  tooltest::Result r = relayctlrun({"-f", "APIBUF.DAT"}, "c 4\nu\nq\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("APIBUFFER: The buffer server is using this file.  Header not updated\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(vqtest::readfile(dat("APIBUF.DAT")), filebytes(5, 16, v));

  // A bad live file is vqrelay's to move aside.
  vqtest::writefile(dat("APIBUF.DAT"), "bad");
  r = relayctlrun({"-f", "apibuf.dat"}, "q\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(vqtest::readfile(dat("APIBUF.DAT")), "bad");
  EXPECT_EQ(vqtest::readfile(dat("APIBUF.001")), "");
}

// APIKEEP.DAT, the primary a stop kept, is browsed as any buffer file; its
// header is not updated while a buffer server runs (it delivers from the
// file), and a missing or bad one is neither made nor moved aside.
TEST_F(Browser, KeptPrimaryIsBrowsedAndNeverMadeOrReplaced) {
  const std::vector<VQsrcptevent> v = fiverecords();
  const std::vector<int32_t> at = offsetsof(v);
  vqtest::writefile(dat("APIKEEP.DAT"), filebytes(5, 16, v));
  tooltest::Result r = relayctlrun({"-f", "APIKEEP.DAT"}, "c 2\nn\nq\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, fileheader(1, 5, 16) + choices + shown(v[1], at[1], 2) + choices + shown(v[2], at[2], 3) + choices);
  {
    VQapibuffer buffers;
    ASSERT_EQ(buffers.create(), 0);
    r = relayctlrun({"-f", "APIKEEP.DAT"}, "c 4\nu\nq\n");
    EXPECT_NE(r.out.find("APIBUFFER: The buffer server is using this file.  Header not updated\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(vqtest::readfile(dat("APIKEEP.DAT")), filebytes(5, 16, v));
    buffers.closesegments();
  }
  vqtest::writefile(dat("APIKEEP.DAT"), "bad");
  r = relayctlrun({"-f", "apikeep.dat"}, "q\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "APIBUFFER: Problem with initexisting() of file buffer\n");
  EXPECT_EQ(vqtest::readfile(dat("APIKEEP.DAT")), "bad");
  EXPECT_FALSE(vqplat::pathexists(dat("APIKEEP.001")));
  ASSERT_EQ(vqplat::removefile(dat("APIKEEP.DAT")), 0);
  r = relayctlrun({"-f", "APIKEEP.DAT"}, "q\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(vqplat::pathexists(dat("APIKEEP.DAT")));
}

// ---- with vqrelay running --------------------------------------------------------

const char* const relay = VQRELAY_PATH;

// vqrelay against the loopback test server (major version 2: snapshots go
// with the classic put), with the puts of an application made by a child
// process of the test, and the tool run beside them.
class Relayed : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);  // VQ times are then UTC seconds, and the times shown UTC
    ASSERT_TRUE(server.started());
    server.set(R"({"serverversion": null})");
    vqtest::writeclientconfig(server.port(), 60, 3);
    vqtest::writefile(vqtest::rootpath("drive_c/VQPC/dat/vqclient.ini"),
                      "[APIBUFFER]\r\nBUFFERING=1\r\nSENDRATE=1\r\nPAUSERATE=1\r\nRETRYRATE=1\r\n");
  }
  void TearDown() override {
    if (relaypid > 0) stoprelay();
  }

  // Starts vqrelay and waits until its shared buffers are live (nobody
  // else holds them in these tests).
  void startrelay() {
    relaypid = fork();
    if (relaypid == 0) tooltest::exectool(relay, {}, open("/dev/null", O_RDONLY), open("/dev/null", O_WRONLY));
    ASSERT_GT(relaypid, 0);
    VQbufinisettings names;  // the default names
    ASSERT_TRUE(waitfor([&] {
      bool a = false, b = false, c = false;
      return vqplat::sharedsegment::islive(names.buf1name, a) == 0 && a &&
             vqplat::sharedsegment::islive(names.buf2name, b) == 0 && b &&
             vqplat::sharedsegment::islive(names.filebufname, c) == 0 && c;
    })) << "vqrelay's buffers did not appear";
  }
  // SIGTERM, the normal stop: vqrelay's exit code, -1 when it did not exit.
  int stoprelay() {
    kill(relaypid, SIGTERM);
    int status = 0;
    const bool done = waitpid(relaypid, &status, 0) == relaypid;
    relaypid = -1;
    return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs the puts in a child process, an application of its own; true when
  // every put returned 0.
  bool inapplication(bool (*puts)()) {
    const pid_t pid = fork();
    if (pid == 0) _exit(puts() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Checks every 50 ms, for at most 60 s (the buffer server's connect and
  // retry pace decide, not a time the test asserts).
  template <typename F>
  static bool waitfor(F ready) {
    for (int i = 0; i < 1200; ++i) {
      if (ready()) return true;
      vqplat::clocksleep(50);
    }
    return ready();
  }

  // The primary's header and the connected state, as a client of the
  // buffers sees them.
  bool primary(VQmembufheader& h, bool& connected) {
    VQapibuffer client;
    if (client.open() != 0) return false;
    connected = client.isconnected();
    VQseglock l(client.primaryring());
    if (!l.ok()) return false;
    h = *client.primaryring().header();
    return true;
  }

  static std::string relaylog() { return vqtest::readfile(vqtest::rootpath("drive_c/VQPC/dat/vqpc.log")); }

  vqtest::Testserver server;
  pid_t relaypid = -1;
};

// The buffer file as vqrelay writes it at a stop while the server is away
// (the rings merged into APIBUF.DAT), browsed with p, c and n: every byte.
TEST_F(Relayed, BufferFileMadeByVqrelayIsShownByteForByte) {
  server.command("refuse");
  startrelay();
  // Classic puts are buffered as VQ2 values: the float and the status.
  ASSERT_TRUE(inapplication([] {
    const int32_t t = static_cast<int32_t>(vqtest::utcof(2026, 12, 17, 8, 30, 0));
    return vqsn_putsnapshot(2, 1.5f, 0, t) == 0 && vqsn_putsnapshot(1, -42.25f, 0, t + 1) == 0 &&
           vqar_putvalue(2, 7.0f, 0, t + 61, 0) == 0 && vqsn_putsnapshot(3, 0.0f, -2, t + 3600) == 0;
  }));
  EXPECT_EQ(stoprelay(), 0);
  // c 1, n to the end and past it, p inside the second record, c 1.
  const tooltest::Result r = relayctlrun({"-f", "APIBUF.DAT"}, "c 1\nn\nn\nn\nn\np 50\nc 1\nq\n");
  EXPECT_EQ(r.code, 0);
  const std::string first =
      "--- File pointer: 16 Count: 1 ---\nsrc: 0, ptnum: 2, Type: VQ2\n17-Dec-26 08:30:00\n"
      "S,O,A,S,Q [0,0,0,0,0]: 1.5, 0";
  const std::string second =
      "--- File pointer: 43 Count: 2 ---\nsrc: 0, ptnum: 1, Type: VQ2\n17-Dec-26 08:30:01\n"
      "S,O,A,S,Q [0,0,0,0,0]: -42.25, 0";
  EXPECT_EQ(r.out, fileheader(1, 4, 16) + choices + first + choices + second + choices +
                       "--- File pointer: 70 Count: 3 ---\nsrc: 1, ptnum: 2, Type: VQ2\n17-Dec-26 08:31:01\n"
                       "S,O,A,S,Q [0,0,0,0,0]: 7, 0" +
                       choices +
                       "--- File pointer: 97 Count: 4 ---\nsrc: 0, ptnum: 3, Type: VQ2\n17-Dec-26 09:30:00\n"
                       "S,O,A,S,Q [0,0,0,0,0]: 0, -2" +
                       choices + "Error -162 getting event\n" + choices + second + choices + first + choices);
}

// "Unprocessed entries:" while vqrelay holds a send block the server took
// and never answered (its records are both in the primary's count and in
// inblock), and once everything was delivered.
TEST_F(Relayed, HeaderCountsAHeldSendBlockOnce) {
  // The first put request is taken and never answered: nothing is
  // delivered, and the block stays in flight while the puts go on.
  server.fault(R"({"kind": "noanswer", "codes": [5], "count": 1})");
  startrelay();
  VQmembufheader h{};
  bool connected = false;
  ASSERT_TRUE(waitfor([&] { return primary(h, connected) && connected; })) << relaylog();
  ASSERT_TRUE(inapplication([] {
    for (int i = 1; i <= 300; ++i)
      if (vqsn_putsnapshot(2, static_cast<float>(i), 0, 0) != 0) return false;
    return true;
  }));
  ASSERT_TRUE(waitfor([&] { return primary(h, connected) && h.inblock > 0 && server.received(5).size() == 1; }))
      << "no send block held; vqpc.log:\n"
      << relaylog();
  ASSERT_EQ(h.count, 300);
  ASSERT_TRUE(connected);
  tooltest::Result r = relayctlrun({"-r"}, "1\n");
  EXPECT_EQ(r.out, prompt + bufferheader("Primary", h, "Connected ") + prompt);
  EXPECT_NE(r.out.find("  Unprocessed entries:   300\n"), std::string::npos) << r.out;

  // The connection closed under the unanswered put: vqrelay connects again,
  // sends the block again and the rest after it.
  server.command("closeall");
  ASSERT_TRUE(waitfor([&] {
    return primary(h, connected) && connected && h.count == 0 &&
           server.command("point 2").find("\"value\": 300.0") != std::string::npos;
  })) << server.command("point 2")
      << "\nvqpc.log:\n"
      << relaylog();
  EXPECT_EQ(h.inblock, 0);
  r = relayctlrun({"-r"}, "1\n");
  EXPECT_EQ(r.out, prompt + bufferheader("Primary", h, "Connected ") + prompt);
  EXPECT_NE(r.out.find("  Unprocessed entries:   0\n"), std::string::npos) << r.out;
  EXPECT_EQ(stoprelay(), 0);
}

}  // namespace
