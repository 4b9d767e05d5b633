// The buffer server against a fake home server: the drain through primary,
// secondary and APIBUF.DAT, both stops, the buffer-file check, a full or
// unwritable disk, and starts after a crash. Each test counts what the fake
// server received: nothing lost, nothing twice, in the order of the puts.
#include "services/vqbufferserver.h"

#include <ftw.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "buffering/vqsendblock.h"
#include "platform/clock.h"
#include "platform/crashpoint.h"
#include "platform/file.h"
#include "tests/buffering/bufevents.h"
#include "tests/buffering/bufsupport.h"

namespace {

// The home server as the delivery calls see it. Snapshot puts travel in
// chunks of `chunk` items, each delivered whole or not at all; with
// `dropevery` the connection is closed at every n-th chunk, and that chunk
// and the rest of its call fail with a system error, as over a lost socket.
struct fakehome {
  bool up = true;     // connects succeed
  bool open = false;  // the connection is open
  int32_t chunk = 30;
  int32_t dropevery = 0;
  int32_t chunks = 0;
  int32_t disconnects = 0;
  int32_t refusals = 0;         // connects refused before `up` counts
  bool stopwhenidle = false;    // the idle probe stops the buffer server
  bool idleputs = false;        // puts were taken at that probe
  bool refusedrunning = false;  // a refused connect found puts accepted
  std::vector<int32_t> received;
  std::vector<int32_t> times;  // the time of each value received
};
fakehome home;

int32_t connect(const char*) {
  if (home.refusals > 0) {
    --home.refusals;
    home.refusedrunning = home.refusedrunning || getapibuffer().isrunning();
    return 10061;
  }
  if (!home.up) return 10061;
  home.open = true;
  return 0;
}
int32_t disconnect() {
  home.open = false;
  ++home.disconnects;
  return 0;
}
int32_t getsnapshot(int32_t, float*, int32_t*, int32_t*) {
  if (home.stopwhenidle) {
    home.stopwhenidle = false;
    home.idleputs = getapibuffer().isrunning();
    getbufferserver().requeststop();
    getapibuffer().requestshutdown();
  }
  return home.open ? 0 : 10054;
}
int32_t version() { return 2; }
int32_t putsnapshots(const int32_t* points, const float*, const int32_t*, int32_t* times, int32_t* errors,
                     int32_t count) {
  int32_t result = 0;
  for (int32_t i = 0; i < count; i += home.chunk) {
    const int32_t n = std::min(home.chunk, count - i);
    if (home.open && home.dropevery > 0 && ++home.chunks % home.dropevery == 0) home.open = false;
    if (!home.open) {
      std::fill(errors + i, errors + i + n, 10054);
      result = 10054;
      continue;
    }
    for (int32_t k = i; k < i + n; ++k) {
      home.received.push_back(points[k]);
      home.times.push_back(times[k]);
      errors[k] = 0;
    }
  }
  return result;
}

void installhome() {
  VQdeliveryapi api;
  api.connect = connect;
  api.disconnect = disconnect;
  api.getsnapshot = getsnapshot;
  api.putsnapshots = putsnapshots;
  api.serverversion = version;
  setdeliveryapi(api);
}

VQsrcptevent event(int32_t point) {
  VQvalue v;
  EXPECT_EQ(v.setvq2(static_cast<float>(point), 0), 0);
  return VQsrcptevent(v, VQtimestamp(1.0e9 + point), point, 0);
}

std::string recordbytes(int32_t point) {
  std::ostringstream os;
  EXPECT_EQ(writerecord(os, event(point)), 0);
  return os.str();
}

using buftest::emptyfileheader;
using buftest::fileheader;

std::string apibuf(int32_t first, int32_t last, int32_t count) {
  std::string s = fileheader(count);
  for (int32_t p = first; p <= last; ++p) s += recordbytes(p);
  return s;
}

std::vector<int32_t> range(int32_t first, int32_t last) {
  std::vector<int32_t> v;
  for (int32_t p = first; p <= last; ++p) v.push_back(p);
  return v;
}

std::vector<int32_t> concat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using vqtest::occurrences;

class BufferServer : public ::testing::Test, public buftest::bufferhome {
 protected:
  VQbufferserver& server = getbufferserver();
  VQapibuffer& b = getapibuffer();

  void SetUp() override { installhome(); }
  // Starts the buffer server with small rings and settles it into single
  // mode (the start's mode 2 drains the file and the secondary).
  void start(const std::string& settings = "BUF1SIZE=300\r\nBUF2SIZE=300\r\n", bool settle = true) {
    vqtest::writefile(dat + "/VQCLIENT.INI", "[APIBUFFER]\r\n" + settings);
    ASSERT_EQ(server.init(), 0);
    b.buffersettings().retryrate = 0;
    if (settle) {
      ASSERT_TRUE(drain());
    }
  }
  // The primary's words, its records counting those of APIKEEP.DAT.
  int32_t pending() {
    VQbufwords w;
    EXPECT_EQ(b.words(w), 0);
    return w.inblock + w.undelivered();
  }
  int32_t mode() {
    VQseglock p(VQapibufferprobe::primary(b));
    return VQapibufferprobe::primary(b).header()->mode;
  }
  // Send steps as the drain loop makes them until nothing is pending and
  // the mode is single; false when that does not happen.
  bool drain(int steps = 20000) {
    for (int i = 0; i < steps; ++i) {
      if (pending() == 0 && mode() == 0) return true;
      (void)server.sendstep();  // a step that fails is made again; what is pending tells
    }
    return false;
  }
  // The drain loop until, idle again, the service's stop ends it, its
  // sleeps passing at once; the file faults are cleared afterwards.
  void rununtilidle() {
    home.stopwhenidle = true;
    vqplat::clockdrive(true);
    EXPECT_EQ(server.run(), 0);
    vqplat::clockdrive(false);
    vqplat::clockrelease();
    vqplat::clearfilefaults();
  }
  // The server away: the drain's connection closed and the home server down.
  void away() {
    server.drain.disconnect();
    home.up = false;
  }
  // Buffered puts as an application makes them.
  void put(int32_t first, int32_t last) {
    for (int32_t p = first; p <= last; ++p) ASSERT_EQ(b.putevent(event(p)), 0) << p;
  }
  // The unread records of a buffer file, oldest first; every one must be
  // whole and the header must count them exactly.
  std::vector<int32_t> filepoints(const std::string& file) {
    std::istringstream is(vqtest::readfile(file));
    int32_t h[4] = {};
    is.read(reinterpret_cast<char*>(h), sizeof h);
    EXPECT_TRUE(is && h[0] == 1) << file;
    is.seekg(h[2]);
    std::vector<int32_t> out;
    VQsrcptevent e;
    while (is.peek() != EOF) {
      if (readrecord(is, e) != 0) {
        ADD_FAILURE() << "unreadable record in " << file;
        break;
      }
      out.push_back(e.point);
    }
    EXPECT_EQ(h[1], static_cast<int32_t>(out.size())) << file;
    return out;
  }
  // Fills block, primary, file and secondary, each with the next run of
  // points: a put made while the connection drops leaves a block; later
  // puts fill the primary, then the secondary (moved to the file when it
  // is full). The last point put.
  int32_t fillall() {
    put(1, 5);
    home.dropevery = 1;
    // The first chunk is refused: 1 to 5 stay in the block. The step's result
    // is the refill's; the loss shows in the block and the connection.
    (void)server.sendstep();
    EXPECT_EQ(server.drain.block().undelivered(), 5);
    EXPECT_FALSE(server.drain.connected());
    home.up = false;
    home.dropevery = 0;
    put(6, 60);
    EXPECT_EQ(mode(), 2);
    EXPECT_GT(VQapibufferprobe::secondary(b).header()->count, 0);
    EXPECT_GT(VQapibufferprobe::filebuffer(b).header()->count, 0);
    return 60;
  }
  // The points of a ring's records, oldest first, read in place.
  std::vector<int32_t> ringpoints(VQmembuf& ring) {
    VQseglock l(ring);
    std::vector<int32_t> out;
    VQringcursor c = ring.start();
    VQsrcptevent e;
    while (ring.peek(c, e) == 0) out.push_back(e.point);
    return out;
  }
  // The last line of a stop whose merge could not be made: whether it
  // wrote APIKEEP.DAT, and its numbers in their order. Written: events
  // written, of them the send block, moved into the file, left in the
  // secondary; not written: moved into the file, left in the primary, of
  // them the send block, left in the secondary.
  struct notmerged {
    bool written = false;
    std::vector<int32_t> numbers;
    bool operator==(const notmerged& o) const { return written == o.written && numbers == o.numbers; }
  };
  static notmerged lastnotmerged(const std::string& log) {
    notmerged n;
    const std::string lead = "Buffers not merged: ";
    const size_t at = log.rfind(lead);
    if (at == std::string::npos) return n;
    const std::string line = log.substr(at + lead.size(), log.find('\n', at) - at - lead.size());
    n.written = line.find(" written to APIKEEP.DAT ") != std::string::npos;
    for (size_t i = 0; i < line.size();) {
      if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
        ++i;
        continue;
      }
      size_t used = 0;
      n.numbers.push_back(std::stoi(line.substr(i), &used));
      i += used;
    }
    return n;
  }
  static notmerged keptline(int32_t moved, int32_t inprimary, int32_t inblock, int32_t insecondary) {
    return {false, {moved, inprimary, inblock, insecondary}};
  }
  static notmerged keepline(int32_t written, int32_t inblock, int32_t moved, int32_t insecondary) {
    return {true, {written, inblock, moved, insecondary}};
  }
  std::string keptfile() const { return dat + "/APIKEEP.DAT"; }
  // The buffer file's bytes and the rings' contents, for a stop that is to
  // save nothing (or only the primary, into APIKEEP.DAT) and keep the rest.
  struct heldstate {
    std::string file;
    int32_t inprimary, inblock, insecondary;
    std::vector<int32_t> primary;
  };
  heldstate held() {
    return {vqtest::readfile(path), VQapibufferprobe::primary(b).header()->count,
            VQapibufferprobe::primary(b).header()->inblock, VQapibufferprobe::secondary(b).header()->count,
            ringpoints(VQapibufferprobe::primary(b))};
  }
  // The file and the secondary are as they were, no temporary file is
  // left, and the stop logged where the primary is: in APIKEEP.DAT
  // (keptondisk), or with everything else in the rings.
  void expectheld(const heldstate& h, bool keptondisk) {
    EXPECT_EQ(vqtest::readfile(path), h.file);
    EXPECT_FALSE(vqplat::pathexists(dat + "/APITMP.DAT"));
    EXPECT_FALSE(vqplat::pathexists(dat + "/APIKTMP.DAT"));
    EXPECT_EQ(VQapibufferprobe::secondary(b).header()->count, h.insecondary);
    const std::string log = buftest::messagelog();
    if (keptondisk) {
      EXPECT_EQ(filepoints(keptfile()), h.primary);
      EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, 0);
      EXPECT_TRUE(lastnotmerged(log) == keepline(h.inprimary, h.inblock, 0, h.insecondary)) << log;
    } else {
      EXPECT_FALSE(vqplat::pathexists(keptfile()));
      EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, h.inprimary);
      EXPECT_TRUE(lastnotmerged(log) == keptline(0, h.inprimary, h.inblock, h.insecondary)) << log;
    }
  }
};

// Events put while the server is away, again and again closing the
// connection in the middle of a block, all arrive once and in order
// through primary, secondary and file, with more puts arriving during the
// drain.
TEST_F(BufferServer, DrainDeliversEverythingOnceAndInOrder) {
  for (int32_t dropevery : {0, 2, 3}) {
    SCOPED_TRACE(dropevery);
    if (!server.initialised()) start();
    home.received.clear();
    home.dropevery = dropevery;
    home.chunk = 4;  // several chunks per block
    server.drain.disconnect();
    put(1, 150);
    EXPECT_EQ(mode(), 2);
    for (int32_t p = 151; p <= 250; p += 10) {
      (void)server.sendstep();  // steps that fail are made again by the drain below
      put(p, p + 9);
    }
    ASSERT_TRUE(drain());
    EXPECT_EQ(home.received, range(1, 250));
    EXPECT_EQ(vqtest::readfile(path), emptyfileheader());
  }
}

// A stop without a connection saves the send block, the primary, the old
// file and the secondary, in that order, in a new APIBUF.DAT that replaced
// the old one at once; the rings are then empty.
TEST_F(BufferServer, StopWithoutConnectionMergesEverythingInOrder) {
  start();
  const int32_t last = fillall();
  server.shutdown();
  EXPECT_EQ(filepoints(path), range(1, last));
  EXPECT_FALSE(vqplat::pathexists(dat + "/APITMP.DAT"));
  // Other users' applications append to the new file as to the old one.
  vqplat::fileinfo info;
  ASSERT_EQ(vqplat::statpath(path, info), 0);
  EXPECT_EQ(info.permissions, 0664u);
  EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, 0);
  EXPECT_EQ(VQapibufferprobe::secondary(b).header()->count, 0);
  EXPECT_EQ(VQapibufferprobe::primary(b).header()->inblock, 0);
  EXPECT_EQ(VQapibufferprobe::filebuffer(b).header()->count, last);
  EXPECT_TRUE(home.received.empty());
}

// A stop with a connection sends the primary until it is empty, clears the
// connected bit and appends the secondary to the file.
TEST_F(BufferServer, StopWithConnectionSendsThePrimaryAndSavesTheSecondary) {
  start("BUF1SIZE=300\r\nBUF2SIZE=2000\r\n");
  put(1, 20);  // the primary full, then the secondary
  ASSERT_EQ(mode(), 1);
  const int32_t insecondary = VQapibufferprobe::secondary(b).header()->count;
  ASSERT_TRUE(server.drain.connected());
  server.shutdown();
  EXPECT_FALSE(server.drain.connected());
  EXPECT_FALSE(b.isconnected());
  EXPECT_FALSE(home.open);
  EXPECT_EQ(home.received, range(1, 20 - insecondary));
  EXPECT_EQ(filepoints(path), range(21 - insecondary, 20));
  EXPECT_EQ(VQapibufferprobe::secondary(b).header()->count, 0);
}

// When a send fails during a stop with a connection, what is left (the
// send block and the rest of the primary included) is merged as in a stop
// without connection.
TEST_F(BufferServer, StopWithConnectionWhoseSendFailsMergesTheRest) {
  start("BUF1SIZE=2000\r\nBUF2SIZE=300\r\n");
  put(1, 100);
  ASSERT_TRUE(server.drain.connected());
  home.dropevery = 2;
  server.shutdown();
  EXPECT_FALSE(server.drain.connected());
  EXPECT_FALSE(b.isconnected());
  const std::vector<int32_t> saved = filepoints(path);
  EXPECT_FALSE(saved.empty());
  EXPECT_EQ(concat(home.received, saved), range(1, 100));
  EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, 0);
  EXPECT_EQ(VQapibufferprobe::secondary(b).header()->count, 0);
}

// An old file cut in its last record by a crash: the stop's merge keeps its
// whole records and writes a file whose every record can be read.
TEST_F(BufferServer, StopWithoutConnectionOverAFileCutInARecord) {
  const std::string torn = recordbytes(4);
  vqtest::writefile(path, apibuf(1, 3, 4) + torn.substr(0, 9));
  start("BUF1SIZE=300\r\nBUF2SIZE=300\r\n", false);
  away();
  put(10, 14);  // into the secondary, which is not yet full
  server.shutdown();
  EXPECT_EQ(filepoints(path), concat(range(1, 3), range(10, 14)));
}

// The stop callback, on a thread of its own, returns once the worker has
// saved everything and ended: the shutdown holds the buffer locks until
// its thread ends, and the stop thread reads the shutdown word under the
// primary lock.
TEST_F(BufferServer, StopCallbackReturnsOnceTheWorkerHasSaved) {
  vqtest::writefile(dat + "/VQCLIENT.INI",
                    "[APIBUFFER]\r\nBUF1SIZE=300\r\nBUF2SIZE=300\r\nSENDRATE=10\r\nPAUSERATE=0\r\n");
  home.up = false;
  std::thread worker(bufferserverthread);
  while (!server.initialised()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  put(1, 30);
  stopbufferserver();
  EXPECT_EQ(filepoints(path), range(1, 30));
  const std::string log = buftest::messagelog();
  EXPECT_NE(log.find("APIBUFFER: Buffer server exiting."), std::string::npos);
  EXPECT_EQ(log.find("Timeout waiting for vqrelay to exit"), std::string::npos);
  worker.join();
}

// With the file-full bit set a stop still keeps everything it accepted: the
// merge takes the file beyond MAXFILESIZE, which limits what puts may add.
TEST_F(BufferServer, StopWithAFullFileKeepsEverythingBeyondTheMaximum) {
  start();
  const int32_t last = fillall();
  VQapibufferprobe::filebuffer(b).setmaxfilesize(static_cast<int32_t>(vqtest::readfile(path).size()));
  b.setfilefull(1);
  server.shutdown();
  EXPECT_EQ(filepoints(path), range(1, last));
  EXPECT_EQ(buftest::messagelog().find("left unsaved"), std::string::npos);
}

// When the merge cannot be made, only the secondary joins APIBUF.DAT,
// behind the file's records, which are older; the send block and the rest
// of the primary, older than the file, go into APIKEEP.DAT, or, when even
// that cannot be written (its temporary file unwritable too, or too little
// space for it), stay in the primary ring. What is put afterwards goes
// behind the file. Delivered, everything arrives once
// and in the order of the puts. The merge fails by a write, or by too
// little free space for it (the move of the secondary fits); the move may
// end part-way, at MAXFILESIZE or at a write that lands only half of it,
// and what it did not move stays in the secondary, after the file.
struct Unmerged {
  const char* what;
  vqplat::filefaults faults;
  // The free space the disk reports: the buffer file's size (the merge
  // needs more), or -1 for what the system tells.
  bool freeasthefile;
  // Records of the secondary the file may still take (-1: no limit).
  int32_t room;
  // The records of the secondary that go into the file: all, as many as
  // the room, or the half that a short write lands.
  enum { all, asroom, half } moved;
};

// The case with APIKEEP.DAT unwritable as well: the temporary files of
// both fail alike, and a disk too full for the merge is too full for it.
vqplat::filefaults keepfails(vqplat::filefaults f) {
  if (f.match == "APITMP") f.match = "TMP";
  return f;
}

class BufferServerUnmerged : public BufferServer, public ::testing::WithParamInterface<std::tuple<Unmerged, bool>> {};

TEST_P(BufferServerUnmerged, StopMovesOnlyTheSecondaryAndKeepsThePrimaryInFront) {
  const Unmerged& c = std::get<0>(GetParam());
  const bool keepwritten = std::get<1>(GetParam());
  start();
  const int32_t last = fillall();
  const int32_t inprimary = VQapibufferprobe::primary(b).header()->count;
  const int32_t inblock = VQapibufferprobe::primary(b).header()->inblock;
  const std::vector<int32_t> primary = ringpoints(VQapibufferprobe::primary(b));
  const std::vector<int32_t> old = filepoints(path);
  const std::vector<int32_t> insecondary = ringpoints(VQapibufferprobe::secondary(b));
  ASSERT_EQ(inblock, 5);
  ASSERT_GT(insecondary.size(), 2u);
  const int64_t size = static_cast<int64_t>(vqtest::readfile(path).size());
  const int32_t record = static_cast<int32_t>(recordbytes(1).size());
  if (c.room >= 0) VQapibufferprobe::filebuffer(b).setmaxfilesize(static_cast<int32_t>(size) + c.room * record);
  vqplat::filefaults faults = keepwritten ? c.faults : keepfails(c.faults);
  if (c.freeasthefile) faults.freebytes = keepwritten ? size : VQFILEBUFHEADER;
  vqplat::setfilefaults(faults);
  const size_t moved = c.moved == Unmerged::all      ? insecondary.size()
                       : c.moved == Unmerged::asroom ? static_cast<size_t>(c.room)
                                                     : insecondary.size() / 2;
  const std::vector<int32_t> left(insecondary.begin() + static_cast<std::ptrdiff_t>(moved), insecondary.end());
  // Saved whole only with the primary on the disk and the secondary moved.
  EXPECT_EQ(server.shutdown(), keepwritten && left.empty());
  vqplat::clearfilefaults();
  EXPECT_EQ(
      filepoints(path),
      concat(old, std::vector<int32_t>(insecondary.begin(), insecondary.begin() + static_cast<std::ptrdiff_t>(moved))));
  EXPECT_EQ(ringpoints(VQapibufferprobe::secondary(b)), left);
  EXPECT_EQ(mode(), 2);
  EXPECT_FALSE(vqplat::pathexists(dat + "/APITMP.DAT"));
  EXPECT_FALSE(vqplat::pathexists(dat + "/APIKTMP.DAT"));
  const std::string log = buftest::messagelog();
  if (keepwritten) {
    EXPECT_EQ(filepoints(keptfile()), primary);
    EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, 0);
    EXPECT_EQ(VQapibufferprobe::primary(b).header()->inblock, 0);
    EXPECT_TRUE(lastnotmerged(log) ==
                keepline(inprimary, inblock, static_cast<int32_t>(moved), static_cast<int32_t>(left.size())))
        << log;
  } else {
    EXPECT_FALSE(vqplat::pathexists(keptfile()));
    EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, inprimary);
    EXPECT_EQ(VQapibufferprobe::primary(b).header()->inblock, inblock);
    EXPECT_TRUE(lastnotmerged(log) ==
                keptline(static_cast<int32_t>(moved), inprimary, inblock, static_cast<int32_t>(left.size())))
        << log;
  }
  EXPECT_EQ(log.find("APIBUFFER: Problem moving data from second buffer to file during shutdown.") == std::string::npos,
            left.empty());
  // Applications go on putting: behind the file, and behind what the
  // secondary kept.
  VQapibufferprobe::filebuffer(b).setmaxfilesize(1 << 30);
  put(last + 1, last + 30);
  b.releaseall();
  home.up = true;
  ASSERT_TRUE(drain());
  EXPECT_EQ(home.received, range(1, last + 30));
  // Delivered, the kept records leave APIKEEP.DAT, and the file goes.
  EXPECT_FALSE(vqplat::pathexists(keptfile()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BufferServerUnmerged,
    ::testing::Combine(
        ::testing::Values(
            Unmerged{"TempFileUnwritable", vqtest::filefault(&vqplat::filefaults::write, {0, true}, "APITMP"), false,
                     -1, Unmerged::all},
            Unmerged{"FreeSpaceBelowTheMerge", {}, true, -1, Unmerged::all},
            // The file is full: the secondary stays as it is, behind the file.
            Unmerged{"FileFull", vqtest::filefault(&vqplat::filefaults::write, {0, true}, "APITMP"), false, 0,
                     Unmerged::asroom},
            Unmerged{"FileFullPartWay", vqtest::filefault(&vqplat::filefaults::write, {0, true}, "APITMP"), false, 3,
                     Unmerged::asroom},
            // The merge is refused for its space; the move's one write lands
            // half of the secondary.
            Unmerged{"MoveWriteLandsHalf",
                     vqtest::filefault(&vqplat::filefaults::shortwrite, {0, false, ENOSPC}, "APIBUF.DAT"), true, -1,
                     Unmerged::half}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Unmerged, bool>>& i) {
      return std::string(std::get<0>(i.param).what) + (std::get<1>(i.param) ? "KeptOnDisk" : "KeptInMemory");
    });

// The same stop in a process that must end (the service's stop), in each
// mode the buffers can be in, also after a send that failed during the
// stop: the send block and the primary go into APIKEEP.DAT, or, when that
// cannot be written either, stay in the rings, which outlive the process;
// the process's last puts go where the mode sends them, and the next start
// takes them over and delivers the kept primary, the file and the
// secondary: everything once, in the order of the puts.
struct Unmergedstop {
  const char* what;
  bool connected;  // the stop begins connected; its send fails part-way
  int32_t last;    // the points put before the stop
  int32_t mode;    // the mode they leave
};

class BufferServerUnmergedStop : public BufferServer,
                                 public ::testing::WithParamInterface<std::tuple<Unmergedstop, bool>> {};

TEST_P(BufferServerUnmergedStop, NextStartDeliversThePrimaryFirst) {
  const Unmergedstop& c = std::get<0>(GetParam());
  const bool keepwritten = std::get<1>(GetParam());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    start();
    if (c.connected) {
      home.chunk = 4;
      put(1, c.last);
      home.dropevery = 2;  // the stop's send: one chunk delivered, the next fails
    } else {
      put(1, 5);
      home.dropevery = 1;
      (void)server.sendstep();  // 1 to 5 stay in the send block
      home.up = false;
      home.dropevery = 0;
      put(6, c.last);
    }
    if (mode() != c.mode) _exit(2);
    vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::write, {0, true}, keepwritten ? "APITMP" : "TMP"));
    server.requeststop();
    b.requestshutdown();
    if (server.run() != 0) _exit(3);
    vqplat::clearfilefaults();
    const std::string log = buftest::messagelog();
    if (log.find("APIBUFFER: Buffers not merged: ") == std::string::npos ||
        (log.find(" written to APIKEEP.DAT (") != std::string::npos) != keepwritten ||
        (!keepwritten &&
         log.find("events left in the shared buffers at stop; the next start delivers them.") == std::string::npos))
      _exit(4);
    const int32_t delivered = static_cast<int32_t>(home.received.size());
    if (home.received != range(1, delivered)) _exit(5);
    // The process's last puts, after the stop.
    put(c.last + 1, c.last + 12);
    vqtest::writefile(dat + "/STORED", std::to_string(delivered) + " " + std::to_string(c.last + 12));
    std::exit(HasFailure() ? 6 : 0);  // the process lets go of the rings as their last holder
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::istringstream stored(vqtest::readfile(dat + "/STORED"));
  int32_t delivered = 0, last = 0;
  stored >> delivered >> last;
  start("BUF1SIZE=300\r\nBUF2SIZE=300\r\n", false);
  const std::string log = buftest::messagelog();
  EXPECT_NE(log.find("left in the shared buffers by ended processes"), std::string::npos);
  EXPECT_EQ(log.find("kept at a stop found in APIKEEP.DAT: they are delivered first.") != std::string::npos,
            keepwritten)
      << log;
  ASSERT_TRUE(drain());
  EXPECT_EQ(home.received, range(delivered + 1, last));
  EXPECT_FALSE(vqplat::pathexists(keptfile()));
}

INSTANTIATE_TEST_SUITE_P(Modes, BufferServerUnmergedStop,
                         ::testing::Combine(::testing::Values(Unmergedstop{"PrimaryOnly", false, 8, 0},
                                                              Unmergedstop{"PrimaryAndSecondary", false, 16, 1},
                                                              Unmergedstop{"PrimaryFileAndSecondary", false, 60, 2},
                                                              Unmergedstop{"SendFailedInTheStop", true, 16, 1}),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Unmergedstop, bool>>& i) {
                           return std::string(std::get<0>(i.param).what) +
                                  (std::get<1>(i.param) ? "KeptOnDisk" : "KeptInMemory");
                         });

// A full disk during the stop: nothing can be written (neither the merge
// nor APIKEEP.DAT), the failure is logged with the number of events left,
// and the old file and the rings are as they were.
TEST_F(BufferServer, DiskFullAtStopLeavesTheOldFileAndTheRings) {
  start();
  fillall();
  const heldstate before = held();
  vqplat::setfilefaults(vqtest::diskfull(0, ".DAT"));  // the buffer files, not the log
  server.shutdown();
  vqplat::clearfilefaults();
  expectheld(before, false);
}

// A stop that cannot load the buffer file's header (the header it holds
// may be stale), or cannot take the file's lock, neither merges nor
// appends: the file and the secondary stay as they were, the primary,
// older than the file, goes into APIKEEP.DAT, which needs neither, the
// failure is logged with its code's text, and once the fault is gone
// everything is delivered, once and in order.
struct Unloadable {
  const char* what;
  vqplat::filefaults files;
  vqplat::shmfaults objects;
  const char* logged;
};

class BufferServerStop : public BufferServer, public ::testing::WithParamInterface<Unloadable> {};

TEST_P(BufferServerStop, WhenTheHeaderCannotBeLoadedOnlyThePrimaryIsKeptAndNothingLost) {
  const Unloadable& c = GetParam();
  start();
  const int32_t last = fillall();
  const heldstate before = held();
  vqplat::setfilefaults(c.files);
  vqplat::setshmfaults(c.objects);
  EXPECT_FALSE(server.shutdown());
  vqplat::clearfilefaults();
  vqplat::clearshmfaults();
  expectheld(before, true);
  const std::string log = buftest::messagelog();
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  b.releaseall();
  home.up = true;
  ASSERT_TRUE(drain());
  EXPECT_EQ(home.received, range(1, last));
}

INSTANTIATE_TEST_SUITE_P(Faults, BufferServerStop,
                         ::testing::Values(
                             // The merge's read of the old file opens it first; its header load
                             // and the append's are the opens after that.
                             Unloadable{"HeaderLoadFails",
                                        vqtest::filefault(&vqplat::filefaults::open, {1, true}, "APIBUF.DAT"),
                                        {},
                                        "[-155] APIBUFFER:  Error opening file"},
                             Unloadable{"FileLockFails",
                                        {},
                                        {"VQAPINODEFILEMUTEX", {}, {}, {0, true, EIO}},
                                        "[-154] APIBUFFER:  Error opening or creating a mutex"}),
                         [](const ::testing::TestParamInfo<Unloadable>& i) { return std::string(i.param.what); });

// The stop's merge when a call it depends on fails. A merge that is not
// known to be on the disk (its sync or its rename failed) does not replace
// APIBUF.DAT: the secondary is moved into the old file instead, and the
// primary written into APIKEEP.DAT. A temporary file that cannot be removed is left for the
// next merge to cut; a free space that cannot be told does not stop the
// merge, whose writes then tell. Whatever the stop saves or keeps, nothing
// accepted is lost, nothing is delivered twice, and all in the order of the
// puts.
struct Mergefault {
  const char* what;
  vqplat::filefaults faults;
  enum { merged, secondarymoved, kept } outcome;
  bool leftover;       // APITMP.DAT stays behind
  const char* logged;  // a line the stop logs ("" = none checked)
};

vqplat::filefaults withfreespacefailing(vqplat::filefaults f) {
  f.freespace = {0, true};
  return f;
}

vqplat::filefaults withremovefailing(vqplat::filefaults f) {
  f.remove = {0, true};
  return f;
}

class BufferServerMerge : public BufferServer, public ::testing::WithParamInterface<Mergefault> {};

TEST_P(BufferServerMerge, FailingCallLosesNothingAndNeverPassesForAMerge) {
  const Mergefault& c = GetParam();
  start();
  const int32_t last = fillall();
  const heldstate before = held();
  const std::vector<int32_t> old = filepoints(path);
  const std::vector<int32_t> insecondary = ringpoints(VQapibufferprobe::secondary(b));
  vqplat::setfilefaults(c.faults);
  EXPECT_EQ(server.shutdown(), c.outcome != Mergefault::kept);
  vqplat::clearfilefaults();
  const std::string log = buftest::messagelog();
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  EXPECT_EQ(vqplat::pathexists(dat + "/APITMP.DAT"), c.leftover);
  switch (c.outcome) {
    case Mergefault::merged: EXPECT_EQ(filepoints(path), range(1, last)); break;
    case Mergefault::secondarymoved:
      // The old records, then the secondary; the primary is in APIKEEP.DAT.
      EXPECT_EQ(filepoints(path), concat(old, insecondary));
      EXPECT_EQ(filepoints(keptfile()), before.primary);
      EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, 0);
      break;
    case Mergefault::kept: expectheld(before, false); break;
  }
  if (c.outcome != Mergefault::kept) {
    EXPECT_EQ(VQapibufferprobe::secondary(b).header()->count, 0);
  }
  if (c.outcome == Mergefault::merged) {
    EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, 0);
  }
  b.releaseall();
  home.up = true;
  ASSERT_TRUE(drain());
  EXPECT_EQ(home.received, range(1, last));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BufferServerMerge,
    ::testing::Values(Mergefault{"SyncFails", vqtest::filefault(&vqplat::filefaults::sync, {0, true}, "APITMP"),
                                 Mergefault::secondarymoved, false, ""},
                      Mergefault{"RenameFails", vqtest::filefault(&vqplat::filefaults::rename, {0, true}, "APITMP"),
                                 Mergefault::secondarymoved, false, "APIBUFFER: Unable to rename temp buffer file."},
                      // Half of the temporary file's first write lands, and the file
                      // cannot be removed.
                      Mergefault{"TempFileCannotBeRemoved",
                                 withremovefailing(vqtest::filefault(&vqplat::filefaults::shortwrite,
                                                                     {0, false, ENOSPC}, "APITMP")),
                                 Mergefault::secondarymoved, true, ""},
                      Mergefault{"FreeSpaceUnknown", vqtest::filefault(&vqplat::filefaults::freespace, {0, true}),
                                 Mergefault::merged, false, ""},
                      // The buffer files cannot grow: neither the merge nor the move of
                      // the secondary can save anything.
                      Mergefault{"FreeSpaceUnknownOnAFullDisk", withfreespacefailing(vqtest::diskfull(0, ".DAT")),
                                 Mergefault::kept, false, ""}),
    [](const ::testing::TestParamInfo<Mergefault>& i) { return std::string(i.param.what); });

// After the merge's rename the live header is the one the merge wrote, not
// one loaded back: a load that would fail then cannot leave the old file's
// count and read position over the new file.
TEST_F(BufferServer, MergeSetsTheLiveHeaderFromTheFileItWrote) {
  start();
  const int32_t last = fillall();
  // The opens of APIBUF.DAT from the merge's read of the old file on: that
  // read and the header load succeed, every later one fails.
  vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::open, {2, true}, "APIBUF.DAT"));
  EXPECT_TRUE(server.shutdown());
  vqplat::clearfilefaults();
  const std::string disk = vqtest::readfile(path);
  ASSERT_GE(disk.size(), size_t(VQFILEBUFHEADER));
  const std::string header = fileheader(last, VQFILEBUFHEADER, 1, static_cast<int32_t>(disk.size()));
  EXPECT_EQ(disk.substr(0, VQFILEBUFHEADER), header);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(VQapibufferprobe::filebuffer(b).header()), VQFILEBUFHEADER),
            header);
  EXPECT_EQ(filepoints(path), range(1, last));
  b.releaseall();
  home.up = true;
  ASSERT_TRUE(drain());
  EXPECT_EQ(home.received, range(1, last));
}

// A put that must move the secondary to a file on a full disk fails; what
// was stored before stays whole and is delivered once the disk has room.
TEST_F(BufferServer, DiskFullRefusesThePutAndKeepsWhatWasStored) {
  start();
  away();
  put(1, 25);  // primary and secondary full, the first move done
  ASSERT_EQ(mode(), 2);
  const std::vector<int32_t> infile = filepoints(path);
  int32_t p = 26;
  vqplat::setfilefaults(vqtest::diskfull(0, "APIBUF"));
  VQstatus r = 0;
  for (; p < 200 && (r = b.putevent(event(p))) == 0; ++p) {
  }
  vqplat::clearfilefaults();
  EXPECT_EQ(r, -163);
  EXPECT_EQ(filepoints(path), infile);
  EXPECT_NE(buftest::messagelog().find("APIBUFFER: Passivation error in moveblocktofile."), std::string::npos);
  EXPECT_FALSE(b.isrunning());  // the buffer server is asked to stop
  {
    VQseglock l(VQapibufferprobe::primary(b));
    VQapibufferprobe::primary(b).header()->shutdown = 0;
  }
  home.up = true;
  ASSERT_TRUE(drain());
  EXPECT_EQ(home.received, range(1, p - 1));
}

// A full disk while the server is away: the put that needs the file fails
// and asks for the stop, which cannot save the rings. The stop keeps them,
// puts stay refused, and once the server is back everything is delivered,
// in order, and the buffer server goes on taking puts.
TEST_F(BufferServer, StopThatCannotSaveWaitsToDeliverEverything) {
  start();
  away();
  put(1, 25);
  ASSERT_EQ(mode(), 2);
  vqplat::setfilefaults(vqtest::diskfull(0, ".DAT"));
  int32_t p = 26;
  VQstatus r = 0;
  for (; p < 200 && (r = b.putevent(event(p))) == 0; ++p) {
  }
  ASSERT_EQ(r, -163);
  ASSERT_FALSE(b.isrunning());
  home.up = true;
  home.refusals = 3;  // back after three more attempts
  rununtilidle();
  EXPECT_EQ(home.refusals, 0);
  EXPECT_FALSE(home.refusedrunning);
  EXPECT_TRUE(home.idleputs);
  EXPECT_EQ(home.received, range(1, p - 1));
  const std::string log = buftest::messagelog();
  EXPECT_NE(log.find("events cannot be saved: the stop waits until they are delivered."), std::string::npos);
  EXPECT_NE(log.find("Held stop ended: everything delivered, buffering resumed."), std::string::npos);
  EXPECT_EQ(log.find("left unsaved at stop"), std::string::npos);
}

// A connected stop that sends the primary and then moves the secondary
// into the file only part-way (the file reaches MAXFILESIZE, after a write
// that landed half of a block or not), and cannot merge what is left: the
// file holds the older part of the secondary. The stop holds and drains
// the file before the rest of the secondary, and ends the hold only once
// the file is delivered too: everything in the order of the puts.
struct Heldpart {
  const char* what;
  vqplat::filefaults faults;
  int32_t retried;  // records the retry of the move after the merge takes
};

vqplat::filefaults withrenamefailing(vqplat::filefaults f) {
  f.rename = {0, true};
  return f;
}

class BufferServerHeld : public BufferServer, public ::testing::WithParamInterface<Heldpart> {};

TEST_P(BufferServerHeld, HeldStopDeliversTheFileBeforeTheRestOfTheSecondary) {
  start("BUF1SIZE=300\r\nBUF2SIZE=2000\r\n");
  put(1, 40);  // the primary full, the rest in the secondary
  ASSERT_EQ(mode(), 1);
  ASSERT_TRUE(server.drain.connected());
  const int32_t record = static_cast<int32_t>(recordbytes(1).size());
  VQapibufferprobe::filebuffer(b).setmaxfilesize(VQFILEBUFHEADER + 8 * record);
  vqplat::setfilefaults(GetParam().faults);
  b.requestshutdown();
  rununtilidle();
  EXPECT_EQ(home.received, range(1, 40));
  EXPECT_EQ(vqtest::readfile(path), emptyfileheader());
  const std::string log = buftest::messagelog();
  EXPECT_NE(log.find("events cannot be saved: the stop waits until they are delivered."), std::string::npos) << log;
  EXPECT_NE(log.find("Held stop ended: everything delivered, buffering resumed."), std::string::npos);
  // The file took 8 records of the secondary; 23 stay there.
  EXPECT_TRUE(lastnotmerged(log) == keptline(GetParam().retried, 0, 0, 23)) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BufferServerHeld,
    ::testing::Values(
        Heldpart{"FileFull", vqtest::filefault(&vqplat::filefaults::rename, {0, true}, "APITMP"), 0},
        // The move's first write lands half of its block.
        Heldpart{"WriteLandsHalf",
                 withrenamefailing(vqtest::filefault(&vqplat::filefaults::shortwrite, {0, false, ENOSPC}, "/API")), 4}),
    [](const ::testing::TestParamInfo<Heldpart>& i) { return std::string(i.param.what); });

// The same stop when it must end (the service's stop) with the server
// still away: what cannot be saved stays in the rings, which outlive the
// process also as their last holder; the next start takes them over and
// delivers everything, in order.
TEST_F(BufferServer, StopThatMustEndLeavesWhatItCannotSaveToTheNextStart) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    start();
    away();
    put(1, 25);
    vqplat::setfilefaults(vqtest::diskfull(0, "/API"));  // the buffer file and APITMP.DAT
    int32_t p = 26;
    while (p < 200 && b.putevent(event(p)) == 0) ++p;
    if (b.isrunning()) _exit(2);
    const int32_t left = VQapibufferprobe::primary(b).header()->count + VQapibufferprobe::secondary(b).header()->count;
    server.requeststop();
    if (server.run() != 0 || !home.received.empty()) _exit(3);
    vqplat::clearfilefaults();
    if (buftest::messagelog().find("APIBUFFER: " + std::to_string(left) +
                                   " events left in the shared buffers at stop; the next start delivers them.") ==
        std::string::npos)
      _exit(4);
    vqtest::writefile(dat + "/STORED", std::to_string(p - 1));
    std::exit(0);  // the process lets go of the rings as their last holder
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const int32_t stored = std::stoi(vqtest::readfile(dat + "/STORED"));
  start("BUF1SIZE=300\r\nBUF2SIZE=300\r\n", false);
  EXPECT_NE(buftest::messagelog().find("left in the shared buffers by ended processes"), std::string::npos);
  ASSERT_TRUE(drain());
  EXPECT_EQ(home.received, range(1, stored));
}

// A stop that cannot merge writes the primary into APIKEEP.DAT; a kill at
// each step of it, or while the next start delivers that file, loses
// nothing: killed before the file's rename the primary is still the ring's
// alone; killed after it, before the ring is emptied, the primary is in
// both and is delivered twice, whole; killed after a delivery from the
// file, before its header moved past it, the next start sends the file's
// records again. Everything arrives, in the order of the puts.
struct Keepkill {
  const char* point;
  bool inthestop;  // killed in the stop, else in the next start's delivery
  bool primarytwice;
};

class BufferServerKeepKilled : public BufferServer, public ::testing::WithParamInterface<Keepkill> {};

TEST_P(BufferServerKeepKilled, NothingIsLostAndOnlyWholeBlocksArriveTwice) {
  const Keepkill& c = GetParam();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    start();
    const int32_t last = fillall();
    vqtest::writefile(dat + "/STORED",
                      std::to_string(last) + " " + std::to_string(VQapibufferprobe::primary(b).header()->count));
    vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::write, {0, true}, "APITMP"));
    if (c.inthestop) vqplat::armcrashpoint(c.point, 1);
    server.requeststop();
    b.requestshutdown();
    (void)server.run();
    std::exit(c.inthestop ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (c.inthestop) {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  } else {
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(vqplat::pathexists(keptfile()));
    // The next start delivers the first block from APIKEEP.DAT and dies.
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      vqplat::armcrashpoint(c.point, 1);
      start("BUF1SIZE=300\r\nBUF2SIZE=300\r\n", false);
      (void)drain();
      std::exit(2);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  std::istringstream stored(vqtest::readfile(dat + "/STORED"));
  int32_t last = 0, inprimary = 0;
  stored >> last >> inprimary;
  start("BUF1SIZE=300\r\nBUF2SIZE=300\r\n", false);
  ASSERT_TRUE(drain());
  EXPECT_EQ(home.received, c.primarytwice ? concat(range(1, inprimary), range(1, last)) : range(1, last));
  EXPECT_FALSE(vqplat::pathexists(keptfile()));
  EXPECT_FALSE(vqplat::pathexists(dat + "/APIKTMP.DAT"));
}

INSTANTIATE_TEST_SUITE_P(Points, BufferServerKeepKilled,
                         ::testing::Values(Keepkill{"save.written", true, false}, Keepkill{"stop.keep", true, true},
                                           Keepkill{"keep.delivered", false, false}),
                         [](const ::testing::TestParamInfo<Keepkill>& i) {
                           std::string name = i.param.point;
                           name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                           return name;
                         });

// A start that takes over a ring holding records and cannot make its
// mutex gives up its start, and leaves the ring with its records: the next
// start takes it over and delivers them.
TEST_F(BufferServer, ATakeOverThatCannotMakeAMutexLeavesTheRingItFound) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    start();
    away();
    put(1, 8);
    kill(getpid(), SIGKILL);  // the rings stay as a crash leaves them
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  vqtest::writefile(dat + "/VQCLIENT.INI", "[APIBUFFER]\r\nBUF1SIZE=300\r\nBUF2SIZE=300\r\n");
  vqplat::setshmfaults({"VQAPINODEBUF1MUTEX", {0, true}, {}, {}});
  EXPECT_EQ(server.init(), -174);
  vqplat::clearshmfaults();
  start("BUF1SIZE=300\r\nBUF2SIZE=300\r\n", false);
  EXPECT_NE(buftest::messagelog().find("APIBUFFER: Recovered 8 events"), std::string::npos) << buftest::messagelog();
  ASSERT_TRUE(drain());
  EXPECT_EQ(home.received, range(1, 8));
}

// The drain loop that cannot take the primary's lock can no longer tell
// what the rings hold: it ends as after a fatal buffer error (so that the
// program ends with its failure code) and keeps the rings for the next start.
TEST_F(BufferServer, ALockThatCannotBeTakenEndsTheDrainAsAFatalError) {
  start();
  away();
  put(1, 8);
  vqplat::setshmfaults({"VQAPINODEBUF1MUTEX", {}, {}, {0, true}});
  const VQstatus r = server.run();
  vqplat::clearshmfaults();
  EXPECT_NE(r, 0);
  EXPECT_EQ(server.fatalerror(), r);
  const std::string log = buftest::messagelog();
  EXPECT_NE(log.find("APIBUFFER: Buffer server fatal error " + std::to_string(int(r))), std::string::npos) << log;
  EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, 8);
}

// The buffer file unwritable, then its directory: a put that needs the
// file fails and is logged, and the stop, which cannot make APITMP.DAT,
// moves the secondary into APIBUF.DAT and keeps the primary; all of it is
// delivered in the order of the puts. Run as an unprivileged user (a root
// test process gives its machine root away first), so that permissions
// hold.
TEST_F(BufferServer, UnwritableFileAndReadOnlyDirectory) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0) {
      nftw(
          vqtest::sysroot().c_str(),
          [](const char* f, const struct stat*, int, struct FTW*) { return lchown(f, 65534, 65534); }, 16, FTW_PHYS);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      // A machine root below a directory closed to other users cannot be
      // given away: the parent reports the test as skipped.
      if (access(vqtest::sysroot().c_str(), W_OK | X_OK) != 0) _exit(3);
    }
    start();
    away();
    put(1, 25);  // the primary, the secondary and the file
    chmod(path.c_str(), 0444);
    VQstatus r = 0;
    int32_t p = 26;
    for (; p < 100 && (r = b.putevent(event(p))) == 0; ++p) {
    }
    EXPECT_EQ(r, -155);
    EXPECT_NE(buftest::messagelog().find("APIBUFFER: Problem opening buffer file."), std::string::npos);
    chmod(path.c_str(), 0664);
    chmod(dat.c_str(), 0555);
    const std::vector<int32_t> old = filepoints(path);
    const std::vector<int32_t> insecondary = ringpoints(VQapibufferprobe::secondary(b));
    server.shutdown();
    EXPECT_EQ(filepoints(path), concat(old, insecondary));
    EXPECT_FALSE(vqplat::pathexists(dat + "/APITMP.DAT"));
    chmod(dat.c_str(), 0775);
    b.releaseall();
    home.up = true;
    EXPECT_TRUE(drain());
    EXPECT_EQ(home.received, range(1, p - 1));
    _exit(HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "the machine root cannot be given to another user";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The buffer-file check: a missing file is made, an existing one is
// reported, a file above MAXFILESIZE is logged; none of them fails.
TEST_F(BufferServer, CheckBufferFile) {
  vqtest::writefile(dat + "/VQCLIENT.INI", "[APIBUFFER]\r\nMAXFILESIZE=1\r\n");
  ASSERT_EQ(b.buffersettings().read(), 0);
  struct testcase {
    const char* contents;  // nullptr: no file
    int32_t existed;
    bool toolarge;
  };
  const std::string big(1500, 'x');
  for (const testcase& c :
       {testcase{nullptr, 0, false}, testcase{"0123456789abcdef", 1, false}, testcase{big.c_str(), 1, true}}) {
    const std::string file = dat + "/CHECK.DAT";
    (void)vqplat::removefile(file);  // not there for the first case
    if (c.contents) vqtest::writefile(file, c.contents);
    const size_t logged = occurrences(buftest::messagelog(), "exceeds maximum specified.");
    int32_t existed = -1;
    EXPECT_EQ(server.checkbufferfile(file.c_str(), existed), 0);
    EXPECT_EQ(existed, c.existed);
    EXPECT_TRUE(vqplat::pathexists(file));
    EXPECT_EQ(occurrences(buftest::messagelog(), "APIBUFFER: Buffer file on startup exceeds maximum specified."),
              logged + (c.toolarge ? 1 : 0));
  }
  EXPECT_EQ(occurrences(buftest::messagelog(), "APIBUFFER: Input will be prevented till file shrinks"), 1u);
  EXPECT_EQ(buftest::messagelog().find("Not enough"), std::string::npos);
}

// Starts after a crash: whatever the dead server left, the start is not
// blocked and every whole record that the header of APIBUF.DAT counts is
// delivered, in order.
TEST_F(BufferServer, StartAfterACrashDeliversWhatIsWhole) {
  const std::string torn = recordbytes(4);
  struct testcase {
    const char* what;
    std::string apibuf;
    std::string apitmp;  // "" none
    std::vector<int32_t> delivered;
  };
  const std::vector<testcase> cases{
      {"stale APITMP.DAT", apibuf(1, 3, 3), apibuf(7, 9, 3).substr(0, 30), range(1, 3)},
      {"cut in a record", apibuf(1, 3, 4) + torn.substr(0, 9), "", range(1, 3)},
      {"count above the records", apibuf(1, 3, 10), "", range(1, 3)},
      // Records behind those the header counts are not the file's: a
      // process that died before counting them left them in its ring too.
      {"records the header does not count", apibuf(1, 3, 1), "", range(1, 1)},
      {"uncounted records and a cut one", apibuf(1, 3, 2) + torn.substr(0, 20), "", range(1, 2)},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      vqtest::writefile(path, c.apibuf);
      if (!c.apitmp.empty()) vqtest::writefile(dat + "/APITMP.DAT", c.apitmp);
      start("BUF1SIZE=300\r\nBUF2SIZE=300\r\n", false);
      // Puts before the first send step go through the secondary into the
      // file, behind what the crash left there.
      put(100, 140);
      const bool drained = drain();
      _exit(!HasFailure() && drained && home.received == concat(c.delivered, range(100, 140)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A buffer server killed with its rings full and every lock held leaves
// nothing that blocks the next start, and loses nothing: the next start
// takes over the segments nobody holds any more, with their records, and
// delivers the primary, the file and the secondary in the order of the
// puts.
TEST_F(BufferServer, StartAfterAServerKilledHoldingItsLocks) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    start();
    away();
    put(1, 25);  // primary, secondary and some in the file
    if (VQapibufferprobe::primary(b).lock() != 0 || VQapibufferprobe::secondary(b).lock() != 0 ||
        VQapibufferprobe::filebuffer(b).lock() != 0)
      _exit(2);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(filepoints(path).empty());
  start("BUF1SIZE=300\r\nBUF2SIZE=300\r\n", false);
  EXPECT_NE(buftest::messagelog().find("left in the shared buffers by ended processes"), std::string::npos);
  ASSERT_TRUE(drain());
  EXPECT_EQ(home.received, range(1, 25));
}

// A record in the primary that cannot be read (the segment overwritten):
// the records before it go into the send block, the ring is dumped whole
// next to the buffer file, and the send step fails with -162, which ends
// the buffer server; its stop delivers the send block, and the dump keeps
// the unreadable record and those behind it.
TEST_F(BufferServer, UnreadableRecordInThePrimaryIsDumpedAndTheRestSaved) {
  start("BUF1SIZE=600\r\nBUF2SIZE=300\r\n");
  put(1, 6);
  ASSERT_EQ(VQapibufferprobe::primary(b).header()->count, 6);
  const int32_t size = static_cast<int32_t>(recordbytes(1).size());
  char* base = reinterpret_cast<char*>(VQapibufferprobe::primary(b).header());
  std::memset(base + VQapibufferprobe::primary(b).header()->readloc + 3 * size, 0xff, size);
  EXPECT_EQ(server.sendstep(), -162);
  EXPECT_NE(buftest::messagelog().find("APIBUFFER: Problem activating event from memory"), std::string::npos);
  const std::string dump = vqtest::readfile(dat + "/VQAPINODEBUFFER1MEM.DAT");
  ASSERT_EQ(dump.size(), 600u);
  EXPECT_EQ(dump.substr(36 + 4 * size, size), recordbytes(5));
  EXPECT_EQ(dump.substr(36 + 5 * size, size), recordbytes(6));
  // The stop delivers the block; what lies behind the unreadable record
  // is kept by the dump (for replay by hand), never delivered out of order.
  server.shutdown();
  EXPECT_EQ(home.received, range(1, 3));
  for (int32_t p : filepoints(path)) EXPECT_GT(p, 4);
}

// ---- the kept file's end and damage ------------------------------------------

// The values the home server received are the expected ones, each once and
// in this order, each with the time it was put with.
void expectarrived(const std::vector<int32_t>& expected) {
  EXPECT_EQ(home.received, expected);
  ASSERT_EQ(home.times.size(), home.received.size());
  for (size_t i = 0; i < home.received.size(); ++i)
    EXPECT_EQ(home.times[i], 1000000000 + home.received[i]) << home.received[i];
}

std::string records(int32_t first, int32_t last) {
  std::string r;
  for (int32_t p = first; p <= last; ++p) r += recordbytes(p);
  return r;
}

// Runs body in a child process, as a buffer server's life that ends there;
// the child's failures fail the test.
template <typename Body>
void inchild(Body body) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::exit(::testing::Test::HasFailure() ? 6 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The stop of a buffer server that cannot merge (its temporary file
// unwritable) or can; the faults are cleared after it.
void stopserver(bool canmerge) {
  if (!canmerge) vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::write, {0, true}, "APITMP"));
  getbufferserver().requeststop();
  getapibuffer().requestshutdown();
  EXPECT_EQ(getbufferserver().run(), 0);
  vqplat::clearfilefaults();
}

const char bigrings[] = "BUF1SIZE=20000\r\nBUF2SIZE=20000\r\n";

// APIKEEP.DAT delivered to its last record, whose removal is refused: its
// header then counts nothing, so that the next start delivers nothing of it
// again, behind values that arrived after it. A later stop of the same
// buffer server that merges removes it, or, refused again, leaves it
// counting nothing all the same.
class BufferServerKeptEnd : public BufferServer, public ::testing::WithParamInterface<bool> {};

TEST_P(BufferServerKeptEnd, AKeptFileThatCannotBeRemovedDeliversNothingAgain) {
  const bool refusedagain = GetParam();
  inchild([&] {
    vqtest::writefile(keptfile(), fileheader(20) + records(1, 20));
    vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::remove, {0, true}, "APIKEEP"));
    start(bigrings);
    if (!refusedagain) vqplat::clearfilefaults();
    expectarrived(range(1, 20));
    EXPECT_TRUE(vqplat::pathexists(keptfile()));
    EXPECT_EQ(vqtest::readfile(keptfile()).substr(0, 16), emptyfileheader());
    EXPECT_NE(buftest::messagelog().find("Problem removing APIKEEP.DAT: its header counts no events"),
              std::string::npos);
    away();
    put(21, 30);
    if (refusedagain) vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::remove, {0, true}, "APIKEEP"));
    stopserver(true);
    EXPECT_EQ(vqplat::pathexists(keptfile()), refusedagain);
    EXPECT_EQ(filepoints(path), range(21, 30));
  });
  home = fakehome();
  start(bigrings, false);
  ASSERT_TRUE(drain());
  expectarrived(range(21, 30));
  EXPECT_FALSE(vqplat::pathexists(keptfile()));
}

INSTANTIATE_TEST_SUITE_P(Removal, BufferServerKeptEnd, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
  return std::string(i.param ? "RefusedAgainAtTheStop" : "RemovedAtTheStop");
});

// A buffer server started on a damaged APIKEEP.DAT (a record that cannot be
// read, a header count above what it holds) or an unreadable one (its
// header): the whole records are delivered first. The primary of a stop
// with such a file still reaches the disk: merged with the file's whole
// records into APIBUF.DAT, the damaged file moved aside, or, when the merge
// cannot be made, written with them into a new APIKEEP.DAT, the damaged
// one copied aside. The next start delivers everything once and in order.
struct Keptdamage {
  const char* what;
  std::string file;            // APIKEEP.DAT as found at the start
  std::vector<int32_t> whole;  // what of it can be delivered
  const char* found;           // the start's line
};

class BufferServerKeptDamage : public BufferServer,
                               public ::testing::WithParamInterface<std::tuple<Keptdamage, bool>> {};

TEST_P(BufferServerKeptDamage, TheStopsPrimaryReachesTheDiskAndEverythingArrivesOnce) {
  const Keptdamage& c = std::get<0>(GetParam());
  const bool canmerge = std::get<1>(GetParam());
  inchild([&] {
    vqtest::writefile(keptfile(), c.file);
    home.up = false;
    start(bigrings, false);
    EXPECT_NE(buftest::messagelog().find(c.found), std::string::npos) << buftest::messagelog();
    b.setmode(0);  // puts go to the primary, behind the kept records
    put(101, 130);
    ASSERT_EQ(VQapibufferprobe::primary(b).header()->count, 30);
    stopserver(canmerge);
    const std::string log = buftest::messagelog();
    EXPECT_EQ(VQapibufferprobe::primary(b).header()->count, 0) << log;
    if (canmerge) {
      EXPECT_EQ(filepoints(path), concat(c.whole, range(101, 130)));
      EXPECT_FALSE(vqplat::pathexists(keptfile()));
    } else {
      EXPECT_EQ(filepoints(keptfile()), concat(c.whole, range(101, 130)));
      EXPECT_TRUE(lastnotmerged(log).written) << log;
    }
    // What could not be read is kept for a look, under a name of its own.
    const bool damaged = !c.whole.empty();
    EXPECT_NE(log.find(damaged && !canmerge ? "Bad APIKEEP.DAT copied to" : "Bad buffer file, renamed to"),
              std::string::npos)
        << log;
  });
  home = fakehome();
  start(bigrings, false);
  ASSERT_TRUE(drain());
  expectarrived(concat(c.whole, range(101, 130)));
  EXPECT_FALSE(vqplat::pathexists(keptfile()));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, BufferServerKeptDamage,
    ::testing::Combine(::testing::Values(Keptdamage{"UnreadableRecord",
                                                    fileheader(20) + records(1, 10) +
                                                        buftest::badrecordbytes(event(11)) + records(12, 20),
                                                    range(1, 10), "APIKEEP.DAT is damaged after 10 whole events"},
                                         Keptdamage{"CountTooHigh", fileheader(25) + records(1, 20), range(1, 20),
                                                    "APIKEEP.DAT is damaged after 20 whole events"},
                                         Keptdamage{"UnreadableHeader",
                                                    fileheader(20, VQFILEBUFHEADER, 2) + records(1, 20),
                                                    {},
                                                    "APIKEEP.DAT cannot be read: nothing of it is delivered."}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Keptdamage, bool>>& i) {
      return std::string(std::get<0>(i.param).what) + (std::get<1>(i.param) ? "Merged" : "Kept");
    });

// A header update of APIKEEP.DAT that fails after a delivery: the next
// update writes it, or, when the server is stopped first, the stop writes
// the file anew from what is left, also with an empty primary. Everything
// arrives once, in order, across the next start.
class BufferServerKeptHeader : public BufferServer, public ::testing::WithParamInterface<bool> {};

TEST_P(BufferServerKeptHeader, AFailedHeaderUpdateResendsNothing) {
  const bool stopped = GetParam();
  inchild([&] {
    vqtest::writefile(keptfile(), fileheader(400) + records(1, 400));
    // The first write into APIKEEP.DAT is the header update after the
    // first block.
    vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::write, {0}, "APIKEEP"));
    if (stopped) home.dropevery = 7;  // the first block (six chunks) arrives, the next fails
    start(bigrings, false);
    if (stopped) {
      (void)server.sendstep();
      EXPECT_FALSE(server.drain.connected());
      vqplat::clearfilefaults();
      home.up = false;
      stopserver(false);
      const std::string log = buftest::messagelog();
      EXPECT_NE(log.find("Problem updating the header of APIKEEP.DAT."), std::string::npos) << log;
      EXPECT_EQ(filepoints(keptfile()), range(161, 400));
      EXPECT_TRUE(lastnotmerged(log) == (notmerged{true, {0, 0, 240, 0, 0}})) << log;
    } else {
      ASSERT_TRUE(drain());
      vqplat::clearfilefaults();
      EXPECT_FALSE(vqplat::pathexists(keptfile()));
    }
    vqtest::writefile(dat + "/STORED", std::to_string(home.received.size()));
    expectarrived(range(1, static_cast<int32_t>(home.received.size())));
  });
  const int32_t delivered = std::stoi(vqtest::readfile(dat + "/STORED"));
  EXPECT_EQ(delivered, stopped ? 160 : 400);
  home = fakehome();
  start(bigrings, false);
  ASSERT_TRUE(drain());
  expectarrived(range(delivered + 1, 400));
  EXPECT_FALSE(vqplat::pathexists(keptfile()));
}

INSTANTIATE_TEST_SUITE_P(Update, BufferServerKeptHeader, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "ThenStopped" : "ThenDelivered");
                         });

// A second stop that cannot merge, over an APIKEEP.DAT that still holds
// records (part of it delivered, the send block's front taken from it):
// the new primary goes into the file behind them, and the stop's line
// counts the file's records apart from the primary's. The next start
// delivers everything once and in order.
TEST_F(BufferServer, ASecondUnmergedStopKeepsThePrimaryBehindTheKeptRecords) {
  inchild([&] {
    vqtest::writefile(keptfile(), fileheader(400) + records(1, 400));
    home.dropevery = 7;  // the first block arrives, the next fails
    start(bigrings, false);
    (void)server.sendstep();
    EXPECT_FALSE(server.drain.connected());
    home.up = false;
    b.setmode(0);
    put(1001, 1030);
    stopserver(false);
    const std::string log = buftest::messagelog();
    EXPECT_EQ(filepoints(keptfile()), concat(range(161, 400), range(1001, 1030)));
    // 30 written (none of them in the send block, which holds the file's
    // records) behind the 240 it held; nothing in the second buffer.
    EXPECT_TRUE(lastnotmerged(log) == (notmerged{true, {30, 0, 240, 0, 0}})) << log;
    expectarrived(range(1, 160));
  });
  home = fakehome();
  start(bigrings, false);
  ASSERT_TRUE(drain());
  expectarrived(concat(range(161, 400), range(1001, 1030)));
  EXPECT_FALSE(vqplat::pathexists(keptfile()));
}

}  // namespace
