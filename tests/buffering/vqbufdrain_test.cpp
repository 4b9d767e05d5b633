// The buffer server's refill of the primary: from APIBUF.DAT in mode 2 and
// from the secondary in mode 1, oldest first, with nothing taken out of its
// buffer before the primary holds it, and bad records of the file moved
// aside without blocking the drain.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "buffering/vqapibuffer.h"
#include "platform/crashpoint.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "tests/buffering/bufevents.h"
#include "tests/buffering/bufsupport.h"

namespace {

VQsrcptevent vq2event(int32_t point) {
  VQvalue v;
  EXPECT_EQ(v.setvq2(static_cast<float>(point), 0), 0);
  return VQsrcptevent(v, VQtimestamp(1.0e9 + point), point, 0);
}

// A record that cannot be read, with bytes behind it.
std::string badrecord(int32_t point) { return buftest::badrecordbytes(vq2event(point)); }

using buftest::emptyfileheader;
using buftest::fileheader;

// APIBUF.DAT with the given records after a header of count records.
std::string apibuf(const std::vector<int32_t>& points, int32_t count) {
  std::string s = fileheader(count);
  for (int32_t p : points) s += buftest::recordbytes(vq2event(p));
  return s;
}

// The points of a ring buffer, taken out oldest first.
std::vector<int32_t> takeall(VQmembuf& ring) {
  std::vector<int32_t> out;
  VQsrcptevent e;
  while (ring.getevent(e) == 0) out.push_back(e.point);
  return out;
}

struct Drain : ::testing::Test, buftest::bufferhome {
  VQapibuffer& b = getapibuffer();

  // Creates the shared objects as the buffer server does; a file written
  // before is the one found at the start.
  void create(int32_t size1 = 300, int32_t size2 = 300) {
    b.buffersettings().buf1size = size1;
    b.buffersettings().buf2size = size2;
    ASSERT_EQ(b.create(), 0);
    b.setmode(2);
  }
  // One refill step as the buffer server makes it, under the primary lock.
  VQstatus step() {
    VQseglock p(VQapibufferprobe::primary(b));
    const int32_t mode = VQapibufferprobe::primary(b).header()->mode;
    if (mode == 2) return b.moveblockfromfile();
    return mode == 1 ? b.refillprimary() : VQstatus(0);
  }
  int32_t mode() const { return VQapibufferprobe::primary(b).header()->mode; }
};

// The file comes back oldest first, as much as the primary takes per step;
// the header on disk follows each step, and the exhausted file is reset.
TEST_F(Drain, FileRefillsThePrimaryInOrderAndIsResetWhenExhausted) {
  std::vector<int32_t> points;
  for (int32_t i = 1; i <= 40; ++i) points.push_back(i);
  vqtest::writefile(path, apibuf(points, 40));
  create();
  std::vector<int32_t> delivered;
  for (int i = 0; i < 100 && mode() == 2; ++i) {
    ASSERT_EQ(step(), 0);
    std::string disk = vqtest::readfile(path);
    ASSERT_GE(disk.size(), 16u);
    EXPECT_EQ(disk.substr(0, 16),
              std::string(reinterpret_cast<const char*>(VQapibufferprobe::filebuffer(b).header()), 16));
    for (int32_t p : takeall(VQapibufferprobe::primary(b))) delivered.push_back(p);
  }
  EXPECT_EQ(delivered, points);
  EXPECT_EQ(mode(), 1);
  EXPECT_EQ(vqtest::readfile(path), emptyfileheader());
}

// A file whose header counts more records than it holds, or whose last
// record was cut by a crash, gives back what is whole and is reset, and the
// loss is logged with the records expected and found; so is a header whose
// read position lies past the end.
TEST_F(Drain, ShortFileGivesBackItsWholeRecordsAndLogsWhatIsMissing) {
  const std::string torn = buftest::recordbytes(vq2event(3));
  create(2000, 2000);
  const struct {
    std::string contents;
    std::vector<int32_t> whole;
    std::string logged;
  } cases[] = {
      {apibuf({1, 2}, 5), {1, 2}, "ends before its count: 5 records expected from offset 16, 2 found."},
      {apibuf({1, 2}, 3) + torn.substr(0, torn.size() / 2),
       {1, 2},
       "ends before its count: 3 records expected from offset 16, 2 found."},
      {fileheader(4, 5000), {}, "read position 5000 lies past its end (16 bytes): 4 records expected, 0 found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    vqtest::writefile(path, c.contents);
    ASSERT_EQ(VQapibufferprobe::filebuffer(b).loadheader(), 0);
    b.setmode(2);
    for (int i = 0; i < 5 && mode() == 2; ++i) EXPECT_EQ(step(), 0);
    EXPECT_EQ(takeall(VQapibufferprobe::primary(b)), c.whole);
    EXPECT_EQ(mode(), 1);
    EXPECT_EQ(vqtest::readfile(path), emptyfileheader());
    EXPECT_NE(buftest::messagelog().find("APIBUFFER: Buffer file " + c.logged), std::string::npos);
  }
}

// A bad record is logged and the file moved aside once: the records before
// it are delivered, the drain goes on with a fresh file, and the bad record
// is never read again.
TEST_F(Drain, BadRecordMovesTheFileAsideAndTheDrainGoesOn) {
  const std::string good = buftest::recordbytes(vq2event(1));
  const std::string contents = fileheader(3) + good + badrecord(2) + buftest::recordbytes(vq2event(3));
  vqtest::writefile(path, contents);
  create();
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(mode(), 1);
  EXPECT_EQ(takeall(VQapibufferprobe::primary(b)), (std::vector<int32_t>{1}));
  EXPECT_EQ(vqtest::readfile(path), emptyfileheader());
  vqplat::fileinfo info;  // the fresh file is writable by other users' applications
  ASSERT_EQ(vqplat::statpath(path, info), 0);
  EXPECT_EQ(info.permissions, 0664u);
  const std::string log = buftest::messagelog();
  EXPECT_NE(log.find("APIBUFFER: Problem activating event from file at offset " + std::to_string(16 + good.size())),
            std::string::npos);
  const size_t at = log.find("APIBUFFER: Bad buffer file, renamed to ");
  ASSERT_NE(at, std::string::npos);
  // The file kept aside holds every byte, its header pointing at the bad
  // record, for a replay by hand.
  const size_t end = log.find_first_of("\r\n", at);
  const std::string aside = log.substr(at + 39, end - at - 39);
  std::string expected = contents;
  expected.replace(0, 16, fileheader(2, static_cast<int32_t>(16 + good.size())));
  EXPECT_EQ(vqtest::readfile(vqplat::resolvepath(aside)), expected);

  EXPECT_EQ(step(), 0);  // the secondary is empty: single mode
  EXPECT_EQ(mode(), 0);
  EXPECT_EQ(buftest::messagelog().find("Problem activating", at + 1), std::string::npos);
}

// When the bad file cannot be moved aside it is kept whole (never reset
// over its unread records) and the mode stays 2.
TEST_F(Drain, BadFileThatCannotBeMovedIsKept) {
  const std::string contents = fileheader(2) + badrecord(1) + buftest::recordbytes(vq2event(2));
  vqtest::writefile(path, contents);
  create();
  // The message log stays where its first line went; the directory the
  // bad file would be moved to does not exist.
  VQapibuffer::log("APIBUFFER: Starting buffer server.");
  vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQHOME=" + vqtest::rootpath("gone") + "\r\n");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(vqtest::readfile(path), contents);
    EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, 0);
  }
  // Tried at every step, logged once.
  const std::string log = buftest::messagelog();
  ASSERT_NE(log.find("Problem activating"), std::string::npos);
  EXPECT_EQ(log.find("Problem activating"), log.rfind("Problem activating"));
  EXPECT_NE(log.find("; kept"), std::string::npos);
}

// A refill stopped by a full primary leaves the next record in the
// secondary: at every step each record is in exactly one ring.
TEST_F(Drain, RefillFromTheSecondaryTakesNothingThePrimaryCannotHold) {
  create(300, 2000);
  b.setmode(1);
  std::vector<int32_t> points;
  {
    VQseglock s(VQapibufferprobe::secondary(b));
    for (int32_t i = 1; i <= 40; ++i) {
      ASSERT_EQ(VQapibufferprobe::secondary(b).putevent(vq2event(i)), 0);
      points.push_back(i);
    }
  }
  std::vector<int32_t> delivered;
  for (int i = 0; i < 100 && mode() == 1; ++i) {
    const VQstatus r = step();
    EXPECT_TRUE(r == 0 || r == -170) << r;
    EXPECT_EQ(VQapibufferprobe::primary(b).header()->count + VQapibufferprobe::secondary(b).header()->count +
                  static_cast<int32_t>(delivered.size()),
              40);
    for (int32_t p : takeall(VQapibufferprobe::primary(b))) delivered.push_back(p);
  }
  EXPECT_EQ(delivered, points);
  EXPECT_EQ(mode(), 0);
  EXPECT_EQ(VQapibufferprobe::secondary(b).header()->mode, 0);
}

// The send block stays in the primary until it is delivered: records taken
// keep their place (a writer that wraps meanwhile never overwrites them),
// and each delivery lets go of exactly the records taken first, also when
// the ring wrapped between the takes or between take and delivery.
TEST_F(Drain, TakenRecordsStayInThePrimaryUntilDelivered) {
  create(300, 300);
  b.setmode(0);
  VQmembuf& ring = VQapibufferprobe::primary(b);
  std::vector<int32_t> got;
  int32_t next = 1;
  // Puts up to n records; how many fitted.
  auto put = [&](int32_t n) {
    VQseglock l(ring);
    int32_t i = 0;
    for (; i < n && ring.putevent(vq2event(next)) == 0; ++i) ++next;
    return i;
  };
  auto take = [&] {
    VQseglock l(ring);
    VQsrcptevent e;
    const VQstatus r = b.take(e);
    if (r == 0) got.push_back(e.point);
    return r;
  };
  ASSERT_EQ(put(4), 4);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(take(), 0);
  EXPECT_EQ(ring.header()->count, 4);  // taken, not yet out
  // The writer fills the ring; it cannot wrap over the records taken.
  put(1000);
  const int32_t full = next - 1;
  ASSERT_EQ(ring.header()->count, full);
  b.delivered(2);  // 1 and 2 leave, and the writer wraps into their room
  ASSERT_EQ(put(1000), 2);
  while (take() == 0) {
  }
  std::vector<int32_t> all;
  for (int32_t p = 1; p <= full + 2; ++p) all.push_back(p);
  EXPECT_EQ(got, all);
  b.delivered(3);  // 3 to 5
  EXPECT_EQ(ring.header()->count, full + 2 - 5);
  ASSERT_EQ(put(1), 1);
  b.delivered(-1);
  // What is left is exactly what was put after the last take.
  EXPECT_EQ(takeall(ring), (std::vector<int32_t>{full + 3}));
}

// Runs body in a child process armed at the crash point: true when the
// child was killed there.
template <class F>
bool killedat(const char* point, int64_t n, F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    vqplat::armcrashpoint(point, n);
    body();
    _exit(0);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// vqrelay killed in a delivery, between the header's stores (also one that
// passes the wrap): the next locker mends the header, and what is read
// afterwards is exactly what was not yet delivered.
TEST_F(Drain, AServerKilledInADeliveryLeavesEveryUndeliveredRecord) {
  const struct {
    const char* name;
    bool wrapped;
  } cases[] = {{"within a part", false}, {"passing the wrap", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    create(300, 300);
    b.setmode(0);
    VQmembuf& ring = VQapibufferprobe::primary(b);
    int32_t next = 1;
    auto put = [&](int32_t n) {
      VQseglock l(ring);
      for (int32_t i = 0; i < n && ring.putevent(vq2event(next)) == 0; ++i) ++next;
    };
    std::vector<int32_t> undelivered;
    put(1000);
    if (c.wrapped) {
      // Half of them gone; the writer wraps into their room.
      VQsrcptevent e;
      for (int32_t i = 0; i < (next - 1) / 2; ++i) ASSERT_EQ(ring.getevent(e), 0);
      put(3);
      ASSERT_NE(ring.header()->wraploc, 0);
    }
    const int32_t total = ring.header()->count, first = next - total;
    // The child takes all but the last two and delivers what it took.
    ASSERT_TRUE(killedat("drain.delivered", 1, [&] {
      VQseglock l(ring);
      VQsrcptevent e;
      for (int32_t i = 0; i < total - 2; ++i)
        if (b.take(e) != 0) _exit(2);
      b.delivered(-1);
    }));
    EXPECT_EQ(takeall(ring), (std::vector<int32_t>{next - 2, next - 1})) << "first " << first;
    EXPECT_NE(buftest::messagelog().find("Received mutex from abandoned process."), std::string::npos);
    b.close();
    b.closesegments();
  }
}

// vqrelay killed in a refill from the file, after records went into the
// primary and before the file's header was saved: the next locker reloads
// the file's header, so those records come again (twice, whole and in
// order) and none is lost.
TEST_F(Drain, AServerKilledInARefillFromTheFileLosesNothing) {
  std::vector<int32_t> points;
  for (int32_t i = 1; i <= 40; ++i) points.push_back(i);
  vqtest::writefile(path, apibuf(points, 40));
  create();
  ASSERT_TRUE(killedat("file.refill", 1, [&] { (void)step(); }));
  std::vector<int32_t> twice = takeall(VQapibufferprobe::primary(b));
  ASSERT_FALSE(twice.empty());
  std::vector<int32_t> delivered;
  for (int i = 0; i < 100 && mode() == 2; ++i) {
    ASSERT_EQ(step(), 0);
    for (int32_t p : takeall(VQapibufferprobe::primary(b))) delivered.push_back(p);
  }
  EXPECT_EQ(delivered, points);
  EXPECT_EQ(std::vector<int32_t>(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(twice.size())), twice);
  EXPECT_NE(buftest::messagelog().find("after a process died holding its lock: 40 records kept"), std::string::npos)
      << buftest::messagelog();
}

// vqrelay killed resetting the exhausted file, after the fresh header and
// before the cut: the file counts nothing, and the next locker cuts it back
// to its header.
TEST_F(Drain, AServerKilledInTheFilesResetLeavesAnEmptyFile) {
  vqtest::writefile(path, apibuf({1, 2, 3}, 3));
  create();
  ASSERT_TRUE(killedat("file.reset", 1, [&] {
    for (int i = 0; i < 5; ++i) (void)step();
  }));
  {
    VQseglock f(VQapibufferprobe::filebuffer(b));
    ASSERT_TRUE(f.ok());
  }
  EXPECT_EQ(vqtest::readfile(path), buftest::fileheader(0, VQFILEBUFHEADER, 1, VQFILEBUFHEADER));
  EXPECT_NE(buftest::messagelog().find("Buffer file mended after a process died holding its lock"), std::string::npos);
}

}  // namespace

// A bad file that the platform will not rename is kept whole at every step
// (logged once); the first step after the rename works again moves it aside
// and the drain goes on with a fresh file.
TEST_F(Drain, BadFileIsMovedAsideOnceTheRenameWorksAgain) {
  const std::string contents = fileheader(2) + badrecord(1) + buftest::recordbytes(vq2event(2));
  vqtest::writefile(path, contents);
  create();
  vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::rename, {0, true}, "APIBUF.DAT"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(vqtest::readfile(path), contents);
  }
  vqplat::clearfilefaults();
  EXPECT_EQ(vqtest::occurrences(buftest::messagelog(), "; kept"), 1u);
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(mode(), 1);
  EXPECT_EQ(vqtest::readfile(path), emptyfileheader());
  EXPECT_EQ(vqtest::occurrences(buftest::messagelog(), "APIBUFFER: Bad buffer file, renamed to "), 1u);
}

// A file the platform will not open is -155 for the step and stays as it
// is, in mode 2; the next step that can open it gives its records back.
TEST_F(Drain, FileThatCannotBeOpenedWaitsForTheNextStep) {
  vqtest::writefile(path, apibuf({1, 2}, 2));
  create();
  vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::open, {0, true, EACCES}, "APIBUF.DAT"));
  EXPECT_EQ(step().code(), -155);
  vqplat::clearfilefaults();
  EXPECT_EQ(mode(), 2);
  EXPECT_EQ(vqtest::readfile(path), apibuf({1, 2}, 2));
  EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, 0);
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(mode(), 1);
  EXPECT_EQ(takeall(VQapibufferprobe::primary(b)), (std::vector<int32_t>{1, 2}));
}

// The buffer server's start fails with -174 and its text when any of the
// shared objects cannot be made, and lets go of those it made, so that a
// start right after succeeds; an application's attach fails with -175 and
// its text when any cannot be opened.
TEST_F(Drain, SharedObjectsThatCannotBeMadeOrOpenedFailTheStartOrTheAttach) {
  const vqplat::faultpoint refused{0, false, EACCES};
  const vqplat::faultpoint none;
  struct Case {
    const char* name;
    bool create;
    vqplat::shmfaults faults;
    const char* logged;
  } cases[] = {
      {"primary",
       true,
       {"VQAPINODEBUFFER1MEM", refused, none, none},
       "APIBUFFER: Unable to create primary shared memory buffer."},
      {"secondary's mutex",
       true,
       {"VQAPINODEBUF2MUTEX", refused, none, none},
       "APIBUFFER: Unable to create second shared memory buffer."},
      {"file header",
       true,
       {"VQAPIFILEBUF", refused, none, none},
       "APIBUFFER: Unable to create shared file memory object."},
      {"file mutex, not taken",
       true,
       {"VQAPINODEFILEMUTEX", none, none, {0, false, EIO}},
       "APIBUFFER: Unable to create shared file memory object."},
      {"primary opened",
       false,
       {"VQAPINODEBUFFER1MEM", none, refused, none},
       "APIBUFFER: Unable to open primary shared memory buffer."},
      {"secondary's mutex opened",
       false,
       {"VQAPINODEBUF2MUTEX", none, refused, none},
       "APIBUFFER: Unable to open second shared memory buffer."},
      {"file header opened",
       false,
       {"VQAPIFILEBUF", none, refused, none},
       "APIBUFFER: Unable to open shared file memory object."},
  };
  for (const Case& k : cases) {
    if (!k.create) {
      ASSERT_EQ(b.create(), 0) << k.name;
    }
    VQapibuffer app;
    const size_t logged = vqtest::occurrences(buftest::messagelog(), k.logged);
    vqplat::setshmfaults(k.faults);
    EXPECT_EQ((k.create ? b.create() : app.open()).code(), k.create ? -174 : -175) << k.name;
    vqplat::clearshmfaults();
    EXPECT_EQ(vqtest::occurrences(buftest::messagelog(), k.logged), logged + 1) << k.name;
    if (k.create) {
      EXPECT_FALSE(b.isopen()) << k.name;
      EXPECT_EQ(b.create(), 0) << k.name;
    } else {
      EXPECT_EQ(app.open(), 0) << k.name;
    }
    b.closesegments();
  }
}
