// The buffer manager's client half: buffered puts through the primary, the
// secondary and APIBUF.DAT, written by several processes while a helper in
// the test process plays the buffer server's part (it creates the shared
// buffers and reads everything back at the end).
#include "buffering/vqapibuffer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/base/connclock.h"
#include "api/functions/vqar.h"
#include "api/functions/vqarx.h"
#include "api/functions/vqsn.h"
#include "api/functions/vqsnx.h"
#include "api/functions/vqtm.h"
#include "api/functions/vqut.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/bufferhooks.h"
#include "buffering/vqfilestream.h"
#include "platform/crashpoint.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace {

using vqtest::Testserver;

constexpr int32_t T0 = 900000000;

std::string bytes(const VQsrcptevent& e) {
  std::ostringstream os;
  EXPECT_EQ(writerecord(os, e), 0);
  return os.str();
}

// The record a buffered archive put of (point, value, time) stores.
std::string expected(int32_t point, float value, int32_t time, int16_t source) {
  VQvalue v;
  EXPECT_EQ(v.setvq2(value, 0), 0);
  VQtimestamp t;
  EXPECT_EQ(t.setvqtime(time, 0.0, false), 0);
  return bytes(VQsrcptevent(v, t, point, source));
}

std::string logtext() { return vqtest::readfile(vqtest::rootpath("drive_c/VQPC/dat/vqpc.log")); }

// The test server's typed fixture, for a client that keeps UTC: a server
// set an hour off ("zoneoffset") gives a difference of an hour.
std::string typedfixtureinutc() {
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::string file = __FILE__;
  return file.substr(0, file.rfind("/tests/")) + "/tests/server/typed_fixture.json";
}

using vqtest::occurrences;

// The unread records of a buffer file, oldest first.
std::vector<std::string> filerecords(const std::string& path) {
  std::vector<std::string> out;
  VQfilestream in;
  if (in.open(path.c_str(), vqplat::fileopen::read) != 0) return out;
  VQfilebufheader h{};
  in.read(reinterpret_cast<char*>(&h), sizeof h);
  in.seekg(h.readpos);
  for (int32_t i = 0; i < h.count; ++i) {
    VQsrcptevent e;
    if (readrecord(in, e) != 0) {
      out.push_back("<unreadable>");
      break;
    }
    out.push_back(bytes(e));
  }
  return out;
}

// The buffer server's side: creates the three shared objects and reads
// back what the applications stored, oldest first.
struct Relay {
  VQmembuf primary, secondary;
  VQfilebuf file;
  bool ok = false;

  Relay(int32_t size1, int32_t size2, bool connected) {
    // The file buffer's segment is made before it has a name, so its first
    // attempt at the file fails; the name then opens it.
    (void)file.create(VQFILEBUFHEADER, "VQAPIFILEBUF", "VQAPINODEFILEMUTEX");
    ok = primary.create(size1, "VQAPINODEBUFFER1MEM", "VQAPINODEBUF1MUTEX") == 0 &&
         secondary.create(size2, "VQAPINODEBUFFER2MEM", "VQAPINODEBUF2MUTEX") == 0 && file.isopen() &&
         file.setfilename("APIBUF.DAT") == 0;
    if (ok && connected) primary.header()->flags |= 2;
  }

  std::vector<std::string> drain(VQmembuf& b) {
    std::vector<std::string> out;
    VQsrcptevent e;
    while (b.getevent(e) == 0) out.push_back(bytes(e));
    return out;
  }

  std::vector<std::string> filerecords() { return ::filerecords(file.path()); }

  // Everything stored, in delivery order: primary, file, secondary.
  std::vector<std::string> all() {
    std::vector<std::string> out = drain(primary);
    for (auto& r : filerecords()) out.push_back(r);
    for (auto& r : drain(secondary)) out.push_back(r);
    return out;
  }
};

// Every record the writers put (writer k putting point k + 1, value 0.5 * i at
// T0 + i) is in the buffers exactly once, in its writer's order, byte for byte.
void expecteachputonce(Relay& relay, int writers, int puts) {
  std::map<std::string, std::pair<int, int>> want;  // record -> (writer, index)
  for (int k = 0; k < writers; ++k)
    for (int i = 0; i < puts; ++i) want[expected(k + 1, 0.5f * i, T0 + i, 1)] = {k, i};
  auto got = relay.all();
  ASSERT_EQ(got.size(), size_t(writers * puts));
  std::vector<int> next(writers, 0);
  for (const auto& r : got) {
    auto it = want.find(r);
    ASSERT_NE(it, want.end()) << "a record no writer put";
    EXPECT_EQ(it->second.second, next[it->second.first]++) << "writer " << it->second.first;
    want.erase(it);
  }
  EXPECT_TRUE(want.empty());
}

void writebufferconfig(int port, const std::string& extra) {
  vqtest::writeclientconfig(port, 5, 3);
  vqtest::writefile(vqtest::rootpath("drive_c/VQPC/dat/vqclient.ini"), "[APIBUFFER]\r\nBUFFERING=1\r\n" + extra);
}

// Runs body in a child process; its exit status.
template <class F>
pid_t child(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int waitfor(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 255;
}

TEST(ApiBuffer, PutsOfSeveralProcessesGoThroughPrimarySecondaryAndFileWithNothingLost) {
  Testserver server;
  ASSERT_TRUE(server.started());
  writebufferconfig(server.port(), "BUF1SIZE=600\r\nBUF2SIZE=600\r\n");
  Relay relay(600, 600, true);
  ASSERT_TRUE(relay.ok);

  const int writers = 3, puts = 150;
  std::vector<pid_t> pids;
  for (int k = 0; k < writers; ++k) {
    pids.push_back(child([k] {
      int failures = 0;
      for (int i = 0; i < puts; ++i) failures += vqar_putvalue(k + 1, 0.5f * i, 0, T0 + i, 0) != 0;
      return failures;
    }));
  }
  for (pid_t p : pids) EXPECT_EQ(waitfor(p), 0);

  // Each buffer took its share: the primary filled and switched the mode,
  // the secondary filled and was moved into the file more than once.
  EXPECT_EQ(relay.primary.header()->mode, 2);
  EXPECT_EQ(relay.secondary.header()->mode, 2);
  EXPECT_GT(relay.primary.header()->count, 0);
  EXPECT_GT(relay.file.header()->count, relay.secondary.header()->count);

  expecteachputonce(relay, writers, puts);
  EXPECT_TRUE(server.received(20).empty());
}

// Eight threads of one process making their first buffered puts at once:
// the buffers are opened once, and every put is stored once, in each
// thread's order.
TEST(ApiBuffer, EightThreadsMakingTheirFirstPutsAtOnceStoreEveryPutOnce) {
  Testserver server;
  ASSERT_TRUE(server.started());
  writebufferconfig(server.port(), "");
  Relay relay(32768, 32768, true);
  ASSERT_TRUE(relay.ok);
  const int writers = 8, puts = 40;
  std::atomic<int> ready{0}, failures{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < writers; ++k) {
    threads.emplace_back([&, k] {
      ++ready;
      while (ready.load() < writers) std::this_thread::yield();
      for (int i = 0; i < puts; ++i) failures += vqar_putvalue(k + 1, 0.5f * i, 0, T0 + i, 0) != 0;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  expecteachputonce(relay, writers, puts);
  EXPECT_TRUE(server.received(20).empty());
}

// One put of each family that puts to the home node, of one record each but
// the snapshot list's two; errors (two items) and eventstatus (one) take the
// per-item results.
struct Homeput {
  const char* put;
  size_t records;
  std::function<int32_t()> call;
};

std::vector<Homeput> everyhomeput(int32_t* errors, int32_t* eventstatus) {
  static const int32_t points[2] = {1, 2}, statuses[2] = {0, 0};
  static int32_t times[2] = {T0, T0};
  static const float values[2] = {1.5f, 2.5f};
  static const double dvalue = 3.5;
  static const VQptevent events[1] = {VQptevent(VQvalue(1.0f, VQvaluestatus()), VQtimestamp(1.0e9), 1)};
  return {
      {"vqsn_putsnapshot", 1, [] { return vqsn_putsnapshot(1, 1.5f, 0, T0); }},
      {"vqsn_putsnapshots", 2, [=] { return vqsn_putsnapshots(points, values, statuses, times, errors, 2); }},
      {"vqar_putvalue", 1, [] { return vqar_putvalue(1, 1.5f, 0, T0, 0); }},
      {"vqut_sendevents", 1, [=] { return vqut_sendevents(1, 0, events, eventstatus); }},
      {"vqsn_putsnapshotx", 1,
       [] { return vqsn_putsnapshotx(1, &dvalue, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"vqar_putarcvaluex", 1,
       [] { return vqar_putarcvaluex(1, 4, &dvalue, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
  };
}

// Whether a put is buffered is known only after the process's first
// connection: each put, made as a fresh process's very first call, makes
// that connection itself, and its records go to the buffer (a put that
// asked too early would go to the server and leave the buffer empty).
TEST(ApiBuffer, EachPutAsAProcessFirstCallGoesToTheBuffer) {
  Testserver server;
  ASSERT_TRUE(server.started());
  writebufferconfig(server.port(), "");
  Relay relay(32768, 32768, true);
  ASSERT_TRUE(relay.ok);
  int32_t errors[2], eventstatus[1];
  for (const Homeput& p : everyhomeput(errors, eventstatus)) {
    EXPECT_EQ(waitfor(child([&] { return p.call() == 0 ? 0 : 1; })), 0) << p.put;
    EXPECT_EQ(relay.all().size(), p.records) << p.put;
  }
}

TEST(ApiBuffer, AFullFileRefusesThePutAndKeepsWhatWasStored) {
  Testserver server;
  ASSERT_TRUE(server.started());
  // A file of 1 KB takes a few dozen records; after that puts fail.
  writebufferconfig(server.port(), "BUF1SIZE=300\r\nBUF2SIZE=300\r\nMAXFILESIZE=1\r\n");
  Relay relay(300, 300, true);
  ASSERT_TRUE(relay.ok);
  int stored = 0, first = 0;
  for (int i = 0; i < 200 && first == 0; ++i) {
    int32_t r = vqar_putvalue(1, 1.0f * i, 0, T0 + i, 0);
    if (r == 0)
      ++stored;
    else
      first = r;
  }
  EXPECT_EQ(first, -182);
  auto got = relay.all();
  ASSERT_EQ(got.size(), size_t(stored));
  for (int i = 0; i < stored; ++i) EXPECT_EQ(got[i], expected(1, 1.0f * i, T0 + i, 1)) << i;
  EXPECT_TRUE(relay.primary.header()->flags & 1);  // the full bit
  EXPECT_EQ(occurrences(logtext(), "APIBUFFER: Buffer file has exceeded its maximum size.  Event refused."), 1u);
}

TEST(ApiBuffer, ABatchThatOverflowsTheFileMarksExactlyTheItemsNotStored) {
  Testserver server;
  ASSERT_TRUE(server.started());
  writebufferconfig(server.port(), "BUF1SIZE=300\r\nBUF2SIZE=300\r\nMAXFILESIZE=1\r\n");
  Relay relay(300, 300, true);
  ASSERT_TRUE(relay.ok);
  const int32_t n = 200;
  std::vector<int32_t> points(n), statuses(n, 0), times(n), errors(n, 12345);
  std::vector<float> values(n);
  for (int32_t i = 0; i < n; ++i) {
    points[i] = 1 + i % 3;
    values[i] = 1.0f * i;
    times[i] = T0 + i;
  }
  EXPECT_EQ(vqsn_putsnapshots(points.data(), values.data(), statuses.data(), times.data(), errors.data(), n), -182);
  // The stored items come first and are marked 0, every later one -182:
  // putting the marked ones again duplicates nothing.
  auto got = relay.all();
  ASSERT_GT(got.size(), 0u);
  ASSERT_LT(got.size(), size_t(n));
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(errors[i], i < int32_t(got.size()) ? 0 : -182) << i;
  for (size_t i = 0; i < got.size(); ++i) {
    VQvalue v;
    ASSERT_EQ(v.setvq2(values[i], 0), 0);
    VQtimestamp t;
    ASSERT_EQ(t.setvqtime(times[i], 0.0, false), 0);
    EXPECT_EQ(got[i], bytes(VQsrcptevent(v, t, points[i], 0))) << i;
  }
}

// A put whose record the buffer file fails to take, once both rings are
// full, returns that failure, never 0; every record that was stored is in
// a buffer exactly once (a record leaves the secondary only once the file
// holds it); a write failure asks the buffer server to stop.
struct Unstorable {
  const char* what;
  vqplat::filefaults faults;  // on APIBUF.DAT, from the first put on
  bool failheader;            // the header write after the first move's block of records fails
  bool unopenable;            // a directory where the file should be
  int32_t expect;
  int32_t infile;  // records the file holds afterwards
};

struct ApiBufferFileFails : ::testing::TestWithParam<Unstorable> {};

TEST_P(ApiBufferFileFails, ThePutFailsAndEveryStoredRecordIsThereOnce) {
  const Unstorable& c = GetParam();
  writebufferconfig(1, "");
  Relay relay(300, 300, true);
  ASSERT_TRUE(relay.ok);
  VQapibuffer& b = getapibuffer();
  ASSERT_EQ(b.open(), 0);
  const std::string path = vqplat::resolvepath(relay.file.path());
  if (c.unopenable) {
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_TRUE(vqtest::makedirs(path));
  }
  vqplat::filefaults faults = c.faults;
  faults.match = "APIBUF.DAT";
  // A move writes the secondary's records in one write, then the header.
  if (c.failheader) faults.write = {1};
  vqplat::setfilefaults(faults);
  int stored = 0;
  int32_t first = 0;
  for (int i = 0; i < 100 && first == 0; ++i) {
    const int32_t r = bufputvalue(1, 1.0f * i, 0, T0 + i, 1);
    if (r == 0)
      ++stored;
    else
      first = r;
  }
  vqplat::clearfilefaults();
  EXPECT_EQ(first, c.expect);
  EXPECT_EQ(relay.file.header()->count, c.infile);
  auto got = relay.all();
  ASSERT_EQ(got.size(), size_t(stored));
  for (int i = 0; i < stored; ++i) EXPECT_EQ(got[i], expected(1, 1.0f * i, T0 + i, 1)) << i;
  EXPECT_EQ(relay.primary.header()->shutdown, c.expect == -163 ? 1 : 0);
  // A file that cannot be opened is logged once (then every 1000th time).
  if (c.expect == -155) {
    EXPECT_EQ(occurrences(logtext(), "APIBUFFER: Problem opening buffer file."), 1u);
  }
  if (c.unopenable) {
    // Nothing was moved aside: the path is as it was.
    EXPECT_FALSE(vqtest::writefile(path, "x"));
  } else {
    // Cut back to its header and the records it counts: no torn record
    // is left where the next move appends.
    EXPECT_EQ(vqtest::readfile(path).size(), VQFILEBUFHEADER + c.infile * expected(1, 0.0f, T0, 1).size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ApiBufferFileFails,
    ::testing::Values(
        Unstorable{"EveryWriteFails", vqtest::filefault(&vqplat::filefaults::write, {0, true}), false, false, -163, 0},
        // A full 300-byte secondary holds 9 of these 28-byte records: a
        // write that lands half the block keeps the 4 it holds whole.
        Unstorable{"HalfABlockLands", vqtest::filefault(&vqplat::filefaults::shortwrite, {0, false, ENOSPC}), false,
                   false, -163, 4},
        Unstorable{"SecondBlockFails", vqtest::filefault(&vqplat::filefaults::write, {2}), false, false, -163, 9},
        Unstorable{"DiskFillsInTheMove", vqtest::diskfull(100), false, false, -163, 0},
        Unstorable{"HeaderCannotBeSaved", {}, true, false, -163, 0},
        Unstorable{"FileCannotBeOpened", {}, false, true, -155, 0},
        Unstorable{"FileOpenRefused", vqtest::filefault(&vqplat::filefaults::open, {0, true, EACCES}), false, false,
                   -155, 0}),
    [](const ::testing::TestParamInfo<Unstorable>& i) { return std::string(i.param.what); });

// The buffer server may put another file in APIBUF.DAT's place between two
// moves of the secondary (as its merge does) and read records of it: the
// next move appends to the file now at the path and counts on from that
// file's own header, not from the file the last move wrote.
TEST(ApiBuffer, AMoveAppendsToTheFileNowAtThePathAndCountsOnFromItsHeader) {
  writebufferconfig(1, "");
  Relay relay(300, 300, true);
  ASSERT_TRUE(relay.ok);
  VQapibuffer& b = getapibuffer();
  ASSERT_EQ(b.open(), 0);
  const std::string path = vqplat::resolvepath(relay.file.path());
  int puts = 0;
  auto putuntil = [&](int32_t count) {
    for (int i = 0; i < 100 && relay.file.header()->count < count; ++i, ++puts)
      if (bufputvalue(1, 1.0f * puts, 0, T0 + puts, 1) != 0) return false;
    return relay.file.header()->count >= count;
  };
  ASSERT_TRUE(putuntil(1));
  const int32_t first = relay.file.header()->count;
  const std::string record = expected(1, 0.0f, T0, 1);
  ASSERT_EQ(vqtest::readfile(path).size(), VQFILEBUFHEADER + first * record.size());

  // The replacement: the same records, the first of them read back.
  std::string bytes = vqtest::readfile(path);
  VQfilebufheader words{1, first - 1, static_cast<int32_t>(VQFILEBUFHEADER + record.size()), 0};
  std::memcpy(bytes.data(), &words, sizeof words);
  ASSERT_TRUE(vqtest::writefile(path + ".new", bytes));
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);

  // The next move: the live header still counts the old file's records.
  ASSERT_TRUE(putuntil(first + 1));
  const int32_t moved = relay.file.header()->count - (first - 1);
  ASSERT_GT(moved, 0);
  VQfilebufheader ondisk{};
  std::memcpy(&ondisk, vqtest::readfile(path).data(), sizeof ondisk);
  EXPECT_EQ(ondisk.count, first - 1 + moved);
  EXPECT_EQ(ondisk.readpos, words.readpos);
  EXPECT_EQ(vqtest::readfile(path).size(), VQFILEBUFHEADER + (first + moved) * record.size());
  // From the read position on: the records not yet read, then the moved
  // ones, in the order they were put (the primary, never drained, holds the
  // first puts; the file the ones after them).
  const int32_t primary = relay.primary.header()->count;
  auto got = relay.filerecords();
  ASSERT_EQ(got.size(), size_t(first - 1 + moved));
  for (size_t i = 0; i < got.size(); ++i) {
    const int n = primary + 1 + static_cast<int>(i);
    EXPECT_EQ(got[i], expected(1, 1.0f * n, T0 + n, 1)) << i;
  }
}

// A writer process that puts point's values from 0 on (value i at T0 + i)
// until it has made `puts` puts or is killed at the armed crash point (none
// when point is null): the puts that returned 0, and whether it was killed.
struct Writer {
  std::vector<int32_t> acked;
  bool killed = false;
};

Writer runwriter(int32_t point, int32_t puts, const char* crash = nullptr, int64_t n = 1) {
  int acks[2];
  EXPECT_EQ(pipe(acks), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(acks[0]);
    if (getapibuffer().open() != 0) _exit(2);
    if (crash) vqplat::armcrashpoint(crash, n);
    for (int32_t i = 0; i < puts; ++i) {
      if (bufputvalue(point, 1.0f * i, 0, T0 + i, 1) != 0) continue;
      if (write(acks[1], &i, sizeof i) != sizeof i) _exit(3);
    }
    _exit(0);
  }
  close(acks[1]);
  Writer w;
  for (int32_t i; read(acks[0], &i, sizeof i) == sizeof i;) w.acked.push_back(i);
  close(acks[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  w.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  EXPECT_TRUE(w.killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  return w;
}

// Checks the stored records of one writer's point: every acknowledged put
// is there, in the order of the puts; a record found again is allowed only
// as part of a whole block found twice (`resends`), and nothing else is.
void expectstored(const std::vector<std::string>& got, int32_t point, const std::vector<int32_t>& acked, bool resends) {
  std::map<std::string, int32_t> index;
  for (int32_t i : acked) index[expected(point, 1.0f * i, T0 + i, 1)] = i;
  std::vector<int32_t> first;  // the first finding of each, in order
  std::map<int32_t, int> seen;
  for (const std::string& r : got) {
    auto it = index.find(r);
    if (it == index.end()) continue;  // another writer's
    if (seen[it->second]++ == 0) first.push_back(it->second);
  }
  EXPECT_EQ(first, acked) << "point " << point;
  int twice = 0;
  for (const auto& [i, n] : seen) twice += n > 1;
  if (!resends) {
    EXPECT_EQ(twice, 0) << "point " << point;
  }
}

// A writer killed while it moves the secondary into APIBUF.DAT, holding the
// locks: the next writer takes the abandoned locks over, the file is cut
// back to the records its header counts, and the next move appends behind
// them. Every put that returned 0 is stored in order; only a block whose
// header was saved before the kill is found twice.
struct Killedmove {
  const char* point;
  int64_t n;
  bool resends;
  const char* logged;
};

struct ApiBufferKilledInAMove : ::testing::TestWithParam<Killedmove> {};

TEST_P(ApiBufferKilledInAMove, TheNextWriterAppendsBehindWhatTheHeaderCounts) {
  const Killedmove& c = GetParam();
  writebufferconfig(1, "BUF1SIZE=300\r\nBUF2SIZE=300\r\n");
  Relay relay(300, 300, true);
  ASSERT_TRUE(relay.ok);
  const Writer killed = runwriter(1, 200, c.point, c.n);
  ASSERT_TRUE(killed.killed);
  ASSERT_FALSE(killed.acked.empty());
  const Writer next = runwriter(2, 60);
  ASSERT_EQ(next.acked.size(), 60u);
  const std::string log = logtext();
  EXPECT_NE(log.find("Received mutex from abandoned process."), std::string::npos);
  EXPECT_EQ(log.find("left held by a stopped buffer server"), std::string::npos) << log;
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  const auto got = relay.all();
  expectstored(got, 1, killed.acked, c.resends);
  expectstored(got, 2, next.acked, false);
}

INSTANTIATE_TEST_SUITE_P(
    Points, ApiBufferKilledInAMove,
    ::testing::Values(
        // The block written, the header not: its bytes are cut off.
        Killedmove{"move.appended", 1, false, "Buffer file mended after a process died holding its lock"},
        Killedmove{"move.appended", 2, false, "Buffer file mended after a process died holding its lock"},
        // The header saved, the secondary not advanced: the block twice.
        Killedmove{"move.saved", 1, true, "Buffer file checked after a process died holding its lock"},
        // The primary's mode raised, the secondary's not yet.
        Killedmove{"mode.switch", 1, false, "recovered from a process that died holding it"},
        Killedmove{"ring.wrap", 1, false, "recovered from a process that died holding it"}),
    [](const ::testing::TestParamInfo<Killedmove>& i) {
      std::string name = i.param.point;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name + "_" + std::to_string(i.param.n);
    });

// A block written only in part whose torn bytes cannot be cut off (the
// file layer's short write and failing truncate): the header does not
// count them, and the next move writes over them, so the file holds
// exactly the records its header counts.
TEST(ApiBuffer, TornBytesThatCannotBeCutAreWrittenOverByTheNextMove) {
  writebufferconfig(1, "");
  Relay relay(300, 300, true);
  ASSERT_TRUE(relay.ok);
  VQapibuffer& b = getapibuffer();
  ASSERT_EQ(b.open(), 0);
  const std::string path = vqplat::resolvepath(relay.file.path());
  const size_t record = expected(1, 0.0f, T0, 1).size();
  vqplat::filefaults faults = vqtest::filefault(&vqplat::filefaults::shortwrite, {0, false, ENOSPC}, "APIBUF.DAT");
  faults.truncate = {0, true};
  vqplat::setfilefaults(faults);
  std::vector<int32_t> acked;
  int32_t i = 0;
  for (; i < 100; ++i) {
    const int32_t r = bufputvalue(1, 1.0f * i, 0, T0 + i, 1);
    if (r != 0) {
      EXPECT_EQ(r, -163);
      break;
    }
    acked.push_back(i);
  }
  vqplat::clearfilefaults();
  ASSERT_GT(vqtest::readfile(path).size(), VQFILEBUFHEADER + relay.file.header()->count * record);
  relay.primary.header()->shutdown = 0;
  for (++i; i < 100; ++i) {
    ASSERT_EQ(bufputvalue(1, 1.0f * i, 0, T0 + i, 1), 0) << i;
    acked.push_back(i);
  }
  EXPECT_EQ(vqtest::readfile(path).size(), VQFILEBUFHEADER + relay.file.header()->count * record);
  expectstored(relay.all(), 1, acked, false);
}

// The rings' last holder, once their creator is gone: a process that lets
// go of them while a buffer server's lock is held (a server that is being
// killed this instant) cannot tell whether they will be drained, so it
// keeps them and says so; one killed in its save of them (no server runs)
// leaves them as they were; one that cannot merge them into a new file
// moves only the secondary behind the file's records and writes the
// primary, which is older than the file, into APIKEEP.DAT, or keeps it in
// its ring when that cannot be written either; one that cannot take the
// primary's lock saves nothing and keeps them all. Either way the next
// buffer server finds every record there, in the order of delivery:
// APIKEEP.DAT, the primary, the file, the secondary. Over an APIKEEP.DAT
// that a stop left, with the primary empty (puts after a stop go behind
// the file), the save leaves that file as it is and says that the events
// went into the buffer file.
TEST(ApiBuffer, TheRingsOutliveTheirLastHolderWhenItCannotSaveThem) {
  const struct {
    const char* name;
    bool serverlockheld;
    const char* crash;   // the point the last holder is killed at, or null
    const char* logged;  // the line the last holder logs, or null
    int32_t puts;
    const char* unwritable;  // the files whose writes fail, or null
    bool lockfails;          // the primary's lock cannot be taken
    bool keptondisk;         // APIKEEP.DAT holds the primary
    int32_t keptbefore;      // records in APIKEEP.DAT before, of point 2
    bool behindfile;         // the puts go behind the file (mode 2)
  } cases[] = {
      {"a server's lock held", true, nullptr,
       "APIBUFFER: 30 buffered events left in the shared buffers for the buffer server at exit.", 30, nullptr, false,
       false, 0, false},
      {"killed in the save", false, "save.unserved", nullptr, 30, nullptr, false, false, 0, false},
      // The primary, the file and the secondary all hold records.
      {"merge refused", false, nullptr, " written to APIKEEP.DAT (", 60, "APITMP", false, true, 0, false},
      {"killed with APIKEEP.DAT written", false, "save.written", nullptr, 60, "APITMP", false, false, 0, false},
      {"killed with APIKEEP.DAT in place", false, "stop.keep", nullptr, 60, "APITMP", false, true, 0, false},
      {"merge and APIKEEP.DAT refused", false, nullptr, "APIBUFFER: Buffers not merged: ", 60, "TMP", false, false, 0,
       false},
      {"primary lock refused", false, nullptr, nullptr, 60, nullptr, true, false, 0, false},
      {"after a stop, the primary empty", false, nullptr,
       "No buffer server runs: 20 buffered events appended to the buffer file, 0 left", 60, "APITMP", false, true, 3,
       true},
  };
  writebufferconfig(1, "BUF1SIZE=600\r\nBUF2SIZE=600\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vqplat::sharedsegment serverlock;
    if (c.serverlockheld) {
      ASSERT_EQ(serverlock.create("VQAPINODEBUFFER1MEMSERVER", 16), 0);
    }
    const std::string keep = vqtest::rootpath("drive_c/VQPC/dat/APIKEEP.DAT");
    std::vector<std::string> want;
    if (c.keptbefore > 0) {
      const int32_t header[4] = {1, c.keptbefore, VQFILEBUFHEADER, 0};
      std::string kept(reinterpret_cast<const char*>(header), sizeof header);
      for (int32_t i = 0; i < c.keptbefore; ++i) {
        want.push_back(expected(2, 1.0f * i, T0 + i, 1));
        kept += want.back();
      }
      ASSERT_TRUE(vqtest::writefile(keep, kept));
    }
    int ready[2], go[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    char ch;
    // The rings' creator: killed before the writer lets go.
    const pid_t relay = fork();
    ASSERT_GE(relay, 0);
    if (relay == 0) {
      Relay r(600, 600, true);
      if (!r.ok) _exit(2);
      if (c.behindfile) {
        r.primary.header()->mode = 2;
        r.secondary.header()->mode = 2;
      }
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    ASSERT_EQ(read(ready[0], &ch, 1), 1);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      if (getapibuffer().open() != 0) _exit(2);
      for (int32_t i = 0; i < c.puts; ++i)
        if (bufputvalue(1, 1.0f * i, 0, T0 + i, 1) != 0) _exit(3);
      (void)!write(done[1], "x", 1);
      (void)!read(go[0], &ch, 1);
      if (c.crash) vqplat::armcrashpoint(c.crash, 1);
      if (c.unwritable) vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::write, {0, true}, c.unwritable));
      if (c.lockfails) vqplat::setshmfaults({"VQAPINODEBUF1MUTEX", {}, {}, {0, true, EIO}});
      exit(0);  // the exit handlers: this process is the rings' last holder
    }
    ASSERT_EQ(read(done[0], &ch, 1), 1);
    kill(relay, SIGKILL);
    EXPECT_EQ(waitfor(relay), 255);
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(WIFSIGNALED(status), c.crash != nullptr);
    serverlock.close();
    for (int fd : {ready[0], ready[1], go[0], go[1], done[0], done[1]}) close(fd);
    if (c.logged) {
      EXPECT_NE(logtext().find(c.logged), std::string::npos) << logtext();
    }
    // A ring emptied by the save went with its last holder.
    VQmembuf primary, secondary;
    const VQstatus hasprimary = primary.adopt("VQAPINODEBUFFER1MEM", "VQAPINODEBUF1MUTEX");
    const VQstatus hassecondary = secondary.adopt("VQAPINODEBUFFER2MEM", "VQAPINODEBUF2MUTEX");
    ASSERT_TRUE(hasprimary == 0 || hasprimary == -151) << hasprimary;
    ASSERT_TRUE(hassecondary == 0 || hassecondary == -151) << hassecondary;
    std::vector<std::string> got = filerecords(keep);
    EXPECT_EQ(!got.empty(), c.keptondisk);
    // Killed between APIKEEP.DAT's rename and the primary's reset, the
    // process leaves the primary in both: delivered twice, never lost.
    const bool twice = c.crash != nullptr && std::string(c.crash) == "stop.keep";
    VQsrcptevent e;
    while (hasprimary == 0 && primary.getevent(e) == 0) {
      if (!twice) got.push_back(bytes(e));
    }
    const std::vector<std::string> infile = filerecords(vqtest::rootpath("drive_c/VQPC/dat/APIBUF.DAT"));
    got.insert(got.end(), infile.begin(), infile.end());
    while (hassecondary == 0 && secondary.getevent(e) == 0) got.push_back(bytes(e));
    for (int32_t i = 0; i < c.puts; ++i) want.push_back(expected(1, 1.0f * i, T0 + i, 1));
    EXPECT_EQ(got, want);
    if (c.unwritable) {
      EXPECT_GT(infile.size(), 0u);
      EXPECT_LT(infile.size(), want.size());
    }
    EXPECT_FALSE(vqplat::pathexists(vqtest::rootpath("drive_c/VQPC/dat/APIKTMP.DAT")) && c.crash == nullptr);
    (void)vqplat::removefile(keep);
    (void)vqplat::removefile(vqtest::rootpath("drive_c/VQPC/dat/APIKTMP.DAT"));
    (void)vqplat::removefile(vqtest::rootpath("drive_c/VQPC/dat/APIBUF.DAT"));
  }
}

TEST(ApiBuffer, WithoutABufferServerTheProcessStaysUnbufferedForItsLifetime) {
  Testserver server;
  ASSERT_TRUE(server.started());
  writebufferconfig(server.port(), "");
  EXPECT_EQ(vqar_putvalue(1, 2.5f, 0, T0, 0), 0);
  EXPECT_EQ(server.received(20).size(), 1u);
  EXPECT_FALSE(bufferingactive());
  // The buffer server starting later changes nothing for this process.
  Relay relay(32768, 32768, true);
  ASSERT_TRUE(relay.ok);
  EXPECT_EQ(vqar_putvalue(1, 3.5f, 0, T0 + 1, 0), 0);
  EXPECT_EQ(server.received(20).size(), 2u);
  EXPECT_EQ(vqsn_putsnapshot(1, 4.5f, 0, T0 + 2), 0);
  EXPECT_EQ(server.received(5).size(), 1u);
  EXPECT_EQ(relay.primary.header()->count, 0);
  EXPECT_EQ(occurrences(logtext(), "APIBUFFER: Unable to open shared memory buffers.Buffer server may not be running."),
            1u);
}

// Buffering is decided at the first connection: with the process's switch
// off then, the buffers are never opened. Turned on later, the switch makes
// buffering active again, and every put to the home node, of each family,
// takes the buffered branch alike: without open buffers that is the buffer
// service not running (-184), never a send to the server.
TEST(ApiBuffer, ASwitchTurnedOnAfterAnUnbufferedFirstConnectionFailsEveryHomePutAlike) {
  Testserver server;
  ASSERT_TRUE(server.started());
  writebufferconfig(server.port(), "");
  Relay relay(32768, 32768, true);
  ASSERT_TRUE(relay.ok);
  EXPECT_EQ(vqut_setbuffering(0), 0);
  EXPECT_EQ(vqar_putvalue(1, 2.5f, 0, T0, 0), 0);
  ASSERT_EQ(server.received(20).size(), 1u);
  EXPECT_EQ(vqut_setbuffering(1), 1);
  ASSERT_TRUE(bufferingactive());
  ASSERT_TRUE(ishomenode());

  int32_t errors[2] = {7, 7}, eventstatus[1] = {7};
  for (const Homeput& p : everyhomeput(errors, eventstatus)) EXPECT_EQ(p.call(), -184) << p.put;
  EXPECT_EQ(errors[0], -184);
  EXPECT_EQ(errors[1], -184);
  EXPECT_EQ(server.received(5).size(), 0u);
  EXPECT_EQ(server.received(20).size(), 1u);
  EXPECT_EQ(server.received(25).size(), 0u);
  EXPECT_EQ(relay.primary.header()->count, 0);
  EXPECT_GE(occurrences(logtext(), "Buffer service is not running."), 1u);

  // Switched off again, the puts go to the server.
  EXPECT_EQ(vqut_setbuffering(0), 0);
  EXPECT_EQ(vqsn_putsnapshot(1, 4.5f, 0, T0 + 2), 0);
  EXPECT_EQ(server.received(5).size(), 1u);
}

TEST(ApiBuffer, WhileTheBufferServerHasNoConnectionHomeRequestsFailAtOnce) {
  Testserver home, other;
  ASSERT_TRUE(home.started() && other.started());
  writebufferconfig(home.port(), "");
  Relay relay(32768, 32768, false);
  ASSERT_TRUE(relay.ok);

  // Puts are buffered without any connection; reads of the home node get 2.
  EXPECT_EQ(vqar_putvalue(1, 4.5f, 0, T0, 1), 0);
  int32_t count = 2, times[2] = {T0, T0 + 10}, statuses[2];
  float values[2];
  EXPECT_EQ(vqar_compvalues(1, &count, times, values, statuses, 0), 2);
  EXPECT_EQ(vqar_replacevalue(1, T0, 1.0f, 0), 2);
  // Snapshot puts take the buffer too.
  EXPECT_EQ(vqsn_putsnapshot(2, 6.5f, 0, T0 + 2), 0);
  const int32_t points[2] = {3, 4}, sts[2] = {0, 0};
  int32_t ts[2] = {T0 + 3, T0 + 3};
  const float vals[2] = {7.5f, 8.5f};
  int32_t errors[2] = {-1, -1};
  EXPECT_EQ(vqsn_putsnapshots(points, vals, sts, ts, errors, 2), 0);
  EXPECT_EQ(errors[0], 0);
  EXPECT_EQ(home.command("connections"), "0");
  auto got = relay.all();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], expected(1, 4.5f, T0, 1));  // the flag is not kept
  EXPECT_EQ(got[1], expected(2, 6.5f, T0 + 2, 0));
  EXPECT_EQ(got[2], expected(3, 7.5f, T0 + 3, 0));
  EXPECT_EQ(got[3], expected(4, 8.5f, T0 + 3, 0));

  // Another node is not affected.
  ASSERT_EQ(setservernode(("localhost:" + std::to_string(other.port())).c_str()), 0);
  EXPECT_FALSE(ishomenode());
  EXPECT_EQ(vqar_putvalue(1, 5.5f, 0, T0 + 1, 0), 0);
  EXPECT_EQ(other.received(20).size(), 1u);

  // Once the buffer server reports its connection, home requests go out.
  setbufferserverconnected(true);
  EXPECT_EQ(relay.primary.header()->flags & 2, 2);
  ASSERT_EQ(setservernode(("127.0.0.1:" + std::to_string(home.port())).c_str()), 0);
  count = 2;
  EXPECT_EQ(vqar_compvalues(1, &count, times, values, statuses, 0), -103);
  EXPECT_EQ(home.received(15).size(), 1u);
  // Cleared again, they fail at once.
  setbufferserverconnected(false);
  EXPECT_EQ(relay.primary.header()->flags & 2, 0);
  count = 2;
  EXPECT_EQ(vqar_compvalues(1, &count, times, values, statuses, 0), 2);
  EXPECT_EQ(home.received(15).size(), 1u);
}

TEST(ApiBuffer, RecordsThatCouldNeverBeStoredAreRefusedAtThePut) {
  writebufferconfig(1, "");
  Relay relay(300, 400, true);
  ASSERT_TRUE(relay.ok);
  VQapibuffer& b = getapibuffer();
  ASSERT_EQ(b.open(), 0);
  // A Bad value, as a reader makes it from its one-byte form.
  VQvalue bad;
  std::istringstream badform(std::string(1, '\xff'));
  ASSERT_EQ(bad.activate(badform), -15017);
  ASSERT_EQ(bad.type(), VQ_BAD);
  VQptevent events[2] = {VQptevent(VQvalue(1.0f, VQvaluestatus()), VQtimestamp(1.0e9), 1),
                         VQptevent(bad, VQtimestamp(1.0e9), 2)};
  EXPECT_EQ(bufsendevents(events, 2, 2), -183);
  // Longer than the smaller ring's data area.
  VQsrcptevent big(VQvalue(VQstring(std::string(300, 'x').c_str()), VQvaluestatus()), VQtimestamp(1.0e9), 3, 2);
  EXPECT_EQ(b.putevent(big), -183);
  EXPECT_EQ(relay.primary.header()->count, 0);
  EXPECT_EQ(relay.primary.header()->mode, 0);
  EXPECT_EQ(bufsendevents(events, 2, 1), 0);
  EXPECT_EQ(relay.primary.header()->count, 1);
}

// A put that finds the primary full and then the secondary full as well
// (mode 0 over a secondary that still holds records) moves the secondary
// into the file and stores its event: the put of one event as the put of
// several.
TEST(ApiBuffer, APutThatFindsBothRingsFullMovesTheSecondaryIntoTheFile) {
  const struct {
    const char* name;
    std::function<VQstatus(VQsrcptevent&)> put;
  } puts[] = {
      {"putevent", [](VQsrcptevent& e) { return getapibuffer().putevent(e); }},
      {"putevents",
       [](VQsrcptevent& e) {
         VQsrcptevent* one[] = {&e};
         return getapibuffer().putevents(one, 1, nullptr);
       }},
  };
  writebufferconfig(1, "");
  Relay relay(300, 300, true);
  ASSERT_TRUE(relay.ok);
  ASSERT_EQ(getapibuffer().open(), 0);
  for (const auto& p : puts) {
    for (VQmembuf* ring : {&relay.primary, &relay.secondary}) {
      VQseglock l(*ring);
      while (ring->putevent(VQsrcptevent(VQvalue(1.0f, VQvaluestatus()), VQtimestamp(1.0e9), 1, 1)) == 0) {
      }
      ring->header()->mode = 0;
    }
    const int32_t insecondary = relay.secondary.header()->count;
    const int32_t infile = relay.file.header()->count;
    VQsrcptevent e(VQvalue(2.0f, VQvaluestatus()), VQtimestamp(1.0e9), 2, 1);
    EXPECT_EQ(p.put(e), 0) << p.name;
    EXPECT_EQ(relay.file.header()->count, infile + insecondary) << p.name;
    EXPECT_EQ(relay.secondary.header()->count, 1) << p.name;
    EXPECT_EQ(relay.primary.header()->mode, 2) << p.name;
  }
}

TEST(ApiBuffer, APutWhileTheBufferServerStopsFailsAndIsLoggedOnce) {
  writebufferconfig(1, "");
  Relay relay(32768, 32768, true);
  ASSERT_TRUE(relay.ok);
  ASSERT_EQ(getapibuffer().open(), 0);
  relay.primary.header()->shutdown = 1;
  EXPECT_EQ(bufputvalue(1, 1.0f, 0, T0, 1), -184);
  EXPECT_EQ(bufputvalue(1, 1.0f, 0, T0, 1), -184);
  relay.primary.header()->shutdown = 0;
  EXPECT_EQ(bufputvalue(1, 1.0f, 0, T0, 1), 0);
  relay.primary.header()->shutdown = 1;
  EXPECT_EQ(bufputvalue(1, 1.0f, 0, T0, 1), -184);
  EXPECT_EQ(occurrences(logtext(), "Buffer service is not running."), 2u);
}

TEST(ApiBuffer, SwitchLooksAtTheLowByteOnly) {
  EXPECT_EQ(vqut_isbuffered(), 1);
  EXPECT_EQ(vqut_setbuffering(256), 0);
  EXPECT_EQ(vqut_isbuffered(), 0);
  EXPECT_EQ(vqut_setbuffering(0x101), 1);
  EXPECT_EQ(vqut_setbuffering(0), 0);
}

// The zone-difference refresh: fed by a fake of the typed snapshot read.
int32_t nextdiff = 0, nextstatus = 0;
VQstatus fakerefresh(int32_t, int32_t* d) {
  *d = nextdiff;
  return nextstatus;
}

TEST(ApiBuffer, ZoneDifferenceTakesTheFirstGoodRefreshAndAcceptsDaylightSteps) {
  Testserver server;  // major version 3
  ASSERT_TRUE(server.started());
  vqtest::writeclientconfig(server.port(), 5, 3);
  ASSERT_EQ(vqconnect("tz"), 0);
  VQapibuffer& b = getapibuffer();
  b.buffersettings().dstmismatch = 3600;
  settzrefresh(fakerefresh);

  // A failed first refresh leaves the difference unknown: no correction.
  nextstatus = 2;
  EXPECT_EQ(b.tzdiff(T0, 1, 0), T0);
  EXPECT_EQ(b.tzdiff(T0, 1, 1), T0);  // archive values are never corrected
  // The first good refresh is taken as it is.
  connclock_advancefortest(601);
  nextstatus = 0;
  nextdiff = 7200;
  EXPECT_EQ(b.tzdiff(T0, 1, 0), T0 + 7200);
  // Within 600 s nothing is refreshed.
  nextdiff = 0;
  EXPECT_EQ(b.tzdiff(T0, 1, 0), T0 + 7200);
  // A step of DSTMISMATCH is accepted, a larger one refused and logged.
  connclock_advancefortest(601);
  nextdiff = 10800;
  EXPECT_EQ(b.tzdiff(T0, 1, 0), T0 + 10800);
  b.buffersettings().dstmismatch = 0;
  connclock_advancefortest(601);
  nextdiff = 14400;
  EXPECT_EQ(b.tzdiff(T0, 1, 0), T0 + 10800);
  connclock_advancefortest(601);
  EXPECT_EQ(b.tzdiff(T0, 1, 0), T0 + 10800);
  const std::string log = logtext();
  EXPECT_EQ(
      occurrences(log, "APIBUFFER: getsnapshot error 2 initializing tz_diff between server and client. Set to 0."), 1u);
  EXPECT_EQ(occurrences(log, "APIBUFFER: Step change in tz_diff 10800 to 14400 not changed."), 2u);
}

// The refresh reads the point's snapshot time twice, classic and typed: a
// server whose zone is an hour off the client's gives a difference of an
// hour, and the buffered snapshot carries the corrected time.
TEST(ApiBuffer, ABufferedSnapshotGetsTheZoneDifferenceOfTheTypedRead) {
  Testserver server(typedfixtureinutc());
  ASSERT_TRUE(server.started());
  server.set(R"({"zoneoffset": 3600})");
  writebufferconfig(server.port(), "");
  Relay relay(4096, 4096, true);
  ASSERT_TRUE(relay.ok);
  EXPECT_EQ(vqsn_putsnapshot(1, 2.5f, 0, T0), 0);
  auto got = relay.all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], expected(1, 2.5f, T0 + 3600, 0));
  // One classic and one typed read of the point, nothing put to the server.
  EXPECT_EQ(server.received(8).size(), 1u);
  EXPECT_EQ(server.received(25).size(), 1u);
  EXPECT_TRUE(server.received(5).empty());
  EXPECT_EQ(logtext().find("tz_diff"), std::string::npos);
}

// A process whose open of the buffers fails part-way (the file's segment
// cannot be opened, -175) holds the rings it opened and runs unbuffered;
// when it lets go of them last, at its exit, the records they hold stay
// for the next buffer server.
TEST(ApiBuffer, AProcessWhoseOpenFailsPartWayLeavesTheRingsItHolds) {
  writebufferconfig(1, "BUF1SIZE=600\r\nBUF2SIZE=600\r\n");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  char ch;
  const pid_t relay = child([&] {
    Relay r(600, 600, true);
    if (!r.ok) return 2;
    (void)!write(ready[1], "x", 1);
    pause();
    return 0;
  });
  ASSERT_EQ(read(ready[0], &ch, 1), 1);
  const pid_t writer = child([&] {
    if (getapibuffer().open() != 0) return 2;
    for (int32_t i = 0; i < 12; ++i)
      if (bufputvalue(1, 1.0f * i, 0, T0 + i, 1) != 0) return 3;
    (void)!write(ready[1], "x", 1);
    pause();
    return 0;
  });
  ASSERT_EQ(read(ready[0], &ch, 1), 1);
  const pid_t late = child([&] {
    vqplat::setshmfaults({"VQAPIFILEBUF", {}, {0, true}, {}});
    if (getapibuffer().open() != -175) return 2;
    vqplat::clearshmfaults();
    (void)!write(ready[1], "x", 1);
    (void)!read(go[0], &ch, 1);
    exit(0);  // the exit handlers: this process is the rings' last holder
  });
  ASSERT_EQ(read(ready[0], &ch, 1), 1);
  for (pid_t p : {writer, relay}) {
    kill(p, SIGKILL);
    EXPECT_EQ(waitfor(p), 255);
  }
  ASSERT_EQ(write(go[1], "x", 1), 1);
  EXPECT_EQ(waitfor(late), 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  VQmembuf primary;
  ASSERT_EQ(primary.adopt("VQAPINODEBUFFER1MEM", "VQAPINODEBUF1MUTEX"), 0);
  std::vector<std::string> got, want;
  VQsrcptevent e;
  while (primary.getevent(e) == 0) got.push_back(bytes(e));
  for (int32_t i = 0; i < 12; ++i) want.push_back(expected(1, 1.0f * i, T0 + i, 1));
  EXPECT_EQ(got, want);
}

}  // namespace

// A process that started while the buffer server had no connection has
// never reached its server: it knows neither the server's version nor its
// zone, and its puts carry no correction. Its first put after the outage
// asks for the version and refreshes the difference from its point; a time
// 0 later in a many-point put is the server-time estimate, corrected alike
// and written back into the caller's array.
TEST(ApiBuffer, AProcessStartedInAnOutageCorrectsItsFirstPutAfterIt) {
  Testserver server(typedfixtureinutc());
  ASSERT_TRUE(server.started());
  server.set(R"({"zoneoffset": 3600})");
  writebufferconfig(server.port(), "");
  Relay relay(4096, 4096, false);
  ASSERT_TRUE(relay.ok);
  EXPECT_EQ(vqsn_putsnapshot(1, 1.0f, 0, T0), 0);
  EXPECT_EQ(server.command("connections"), "0");

  setbufferserverconnected(true);
  EXPECT_EQ(vqsn_putsnapshot(1, 2.0f, 0, T0 + 1), 0);
  const int32_t points[3] = {1, 2, 1}, statuses[3] = {0, 0, 0};
  const float values[3] = {3.0f, 4.0f, 5.0f};
  int32_t times[3] = {T0 + 2, 0, 0}, errors[3] = {-1, -1, -1};
  EXPECT_EQ(vqsn_putsnapshots(points, values, statuses, times, errors, 3), 0);
  EXPECT_EQ(times[0], T0 + 2);
  // The estimate of a server whose clock is the client's own.
  const int32_t now = vqtm_systime();
  EXPECT_LE(std::abs(times[1] - now), 2);
  EXPECT_LE(std::abs(times[2] - now), 2);
  auto got = relay.all();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], expected(1, 1.0f, T0, 0));
  EXPECT_EQ(got[1], expected(1, 2.0f, T0 + 1 + 3600, 0));
  EXPECT_EQ(got[2], expected(1, 3.0f, T0 + 2 + 3600, 0));
  EXPECT_EQ(got[3], expected(2, 4.0f, times[1] + 3600, 0));
  EXPECT_EQ(got[4], expected(1, 5.0f, times[2] + 3600, 0));
  const std::string log = logtext();
  EXPECT_EQ(log.find("tz_diff"), std::string::npos) << log;
}

// A difference taken as 0 because nothing could be read yet (a many-point
// put whose first point is not one) is no measured one: the first refresh
// that succeeds is taken as it is, not refused as a step.
TEST(ApiBuffer, AnUninitializedZoneDifferenceGivesWayToTheFirstRefresh) {
  Testserver server;  // major version 3
  ASSERT_TRUE(server.started());
  vqtest::writeclientconfig(server.port(), 5, 3);
  ASSERT_EQ(vqconnect("tz"), 0);
  VQapibuffer& b = getapibuffer();
  b.buffersettings().dstmismatch = 0;
  settzrefresh(fakerefresh);
  EXPECT_EQ(b.tzdiff(T0, 0, 0), T0);
  nextstatus = 0;
  nextdiff = 21600;
  EXPECT_EQ(b.tzdiff(T0, 1, 0), T0);  // within 600 s of that: no refresh
  connclock_advancefortest(601);
  EXPECT_EQ(b.tzdiff(T0, 1, 0), T0 + 21600);
  const std::string log = logtext();
  EXPECT_EQ(occurrences(log, "APIBUFFER: Uninitialized tz_diff between server and client set to 0"), 1u);
  EXPECT_EQ(log.find("Step change"), std::string::npos) << log;
}
