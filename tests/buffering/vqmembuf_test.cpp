#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "buffering/vqbufcodes.h"
#include "buffering/vqmembuf.h"
#include "platform/crashpoint.h"
#include "platform/file.h"
#include "tests/buffering/bufevents.h"
#include "tests/buffering/bufsupport.h"

using buftest::floatevent;
using buftest::recordbytes;
using buftest::sizedevent;

namespace {

const char* const seg = "VQAPINODEBUFFER1MEM";
const char* const mtx = "VQAPINODEBUF1MUTEX";

struct headerstate {
  int32_t writeloc, readloc, count, wraploc;
};

headerstate state(const VQmembuf& b) {
  const VQmembufheader* h = b.header();
  return {h->writeloc, h->readloc, h->count, h->wraploc};
}

void expectstate(const VQmembuf& b, headerstate s, const char* where) {
  headerstate t = state(b);
  EXPECT_EQ(t.writeloc, s.writeloc) << where;
  EXPECT_EQ(t.readloc, s.readloc) << where;
  EXPECT_EQ(t.count, s.count) << where;
  EXPECT_EQ(t.wraploc, s.wraploc) << where;
}

VQstatus put(VQmembuf& b, const VQsrcptevent& e) {
  VQseglock l(b);
  return b.putevent(e);
}

}  // namespace

TEST(VQmembuf, FreshHeader) {
  VQmembuf b;
  ASSERT_EQ(b.create(32768, seg, mtx).code(), 0);
  EXPECT_TRUE(b.isopen());
  const VQmembufheader* h = b.header();
  EXPECT_EQ(h->version, 1);
  EXPECT_EQ(h->mode, 0);
  EXPECT_EQ(h->size, 32768);
  EXPECT_EQ(h->writeloc, 36);
  EXPECT_EQ(h->readloc, 36);
  EXPECT_EQ(h->count, 0);
  EXPECT_EQ(h->wraploc, 0);
  EXPECT_EQ(h->shutdown, 0);
  EXPECT_EQ(h->flags, 0);
  EXPECT_EQ(h->inblock, 0);
  for (size_t i = 36; i < 32768; ++i) ASSERT_EQ(b.view()[i], 0) << i;
}

TEST(VQmembuf, OpenNeedsTheServerAndUsesItsSize) {
  VQmembuf app;
  EXPECT_EQ(app.open(32768, seg, mtx).code(), vqbufcode::shmmissing);
  EXPECT_FALSE(app.isopen());
  VQmembuf server;
  ASSERT_EQ(server.create(4096, seg, mtx).code(), 0);
  VQmembuf again;
  EXPECT_EQ(again.create(4096, seg, mtx).code(), vqbufcode::shmexists);
  EXPECT_FALSE(again.isopen());
  ASSERT_EQ(app.open(32768, seg, mtx).code(), 0);  // the default size, not the creator's
  EXPECT_EQ(app.segmentsize(), 4096);
  ASSERT_EQ(put(app, floatevent(7, 1.5f)).code(), 0);
  VQsrcptevent e;
  ASSERT_EQ(server.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 7);
  VQmembuf nomutex;
  EXPECT_EQ(nomutex.open(4096, seg, "NOSUCHMUTEX").code(), vqbufcode::nomutex);
  EXPECT_FALSE(nomutex.isopen());
  VQmembuf tiny;
  EXPECT_EQ(tiny.create(35, "TINY", "TINYMUTEX").code(), vqbufcode::noshm);
}

// Random puts (single and batched, records of random sizes) and gets against
// a plain queue: every record read is the model's, byte for byte, and the
// header invariants hold after every step.
TEST(VQmembuf, ModelOfRandomPutsAndGets) {
  buftest::makehome();
  VQmembuf b;
  const int32_t size = 700;
  ASSERT_EQ(b.create(size, seg, mtx).code(), 0);
  std::deque<std::string> model;
  std::mt19937 rng(12345);
  int wraps = 0, fulls = 0, exactfits = 0, resets = 0, refused = 0;
  for (int step = 0; step < 20000; ++step) {
    const VQmembufheader* h = b.header();
    int r = static_cast<int>(rng() % 100);
    if (r < 55) {
      int32_t len = 30 + static_cast<int32_t>(rng() % 120);
      if (rng() % 200 == 0) len = size;  // can never fit
      std::vector<VQsrcptevent> evs;
      int n = r < 45 ? 1 : 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) evs.push_back(sizedevent(step * 10 + i, len + 7 * i, static_cast<int16_t>(i)));
      std::vector<VQsrcptevent*> ptrs;
      for (auto& e : evs) ptrs.push_back(&e);
      headerstate before = state(b);
      bool wasempty = before.count == 0;
      VQseglock l(b);
      VQstatus s;
      int written;
      if (n == 1) {
        s = b.putevent(evs[0]);
        written = s == 0 ? 1 : 0;
      } else {
        VQsrcptevent* const* p = ptrs.data();
        int32_t remaining = n;
        s = b.putevents(p, remaining);
        written = n - remaining;
        ASSERT_EQ(p, ptrs.data() + written);
      }
      for (int i = 0; i < written; ++i) model.push_back(recordbytes(evs[i]));
      if (s == 0) {
        ASSERT_EQ(written, n);
      } else {
        ASSERT_EQ(s.code(), vqbufcode::bufferfull);
        ++fulls;
        // A record that does not fit before the end of an unwrapped buffer
        // must have had no room there.
        if (written == 0 && before.wraploc == 0) {
          ASSERT_LT(size - before.writeloc, static_cast<int32_t>(recordlength(evs[0])));
        }
        if (static_cast<int32_t>(recordlength(evs[written])) > size - 36) {
          ++refused;
          if (written == 0) expectstate(b, before, "never-fitting record");
        }
        if (wasempty) {
          ASSERT_GT(static_cast<int32_t>(recordlength(evs[0])), size - 36);
        }
      }
      if (h->writeloc == size) ++exactfits;
      if (before.wraploc == 0 && h->wraploc != 0) ++wraps;
    } else {
      VQsrcptevent e;
      VQstatus s = b.getevent(e);
      if (model.empty()) {
        ASSERT_EQ(s.code(), vqbufcode::bufferempty);
      } else {
        ASSERT_EQ(s.code(), 0) << step;
        ASSERT_EQ(recordbytes(e), model.front()) << step;
        model.pop_front();
        if (model.empty()) ++resets;
      }
    }
    ASSERT_EQ(h->count, static_cast<int32_t>(model.size()));
    ASSERT_GE(h->readloc, 36);
    ASSERT_GE(h->writeloc, 36);
    ASSERT_LE(h->readloc, size);
    ASSERT_LE(h->writeloc, size);
    if (h->wraploc == 0) {
      ASSERT_LE(h->readloc, h->writeloc);
    } else {
      ASSERT_LE(h->writeloc, h->readloc);
      ASSERT_LE(h->readloc, h->wraploc);
      ASSERT_LE(h->wraploc, size);
    }
    if (model.empty() && h->wraploc == 0) {
      ASSERT_EQ(h->readloc, 36);
      ASSERT_EQ(h->writeloc, 36);
    }
  }
  EXPECT_GT(wraps, 50);
  EXPECT_GT(fulls, 50);
  EXPECT_GT(exactfits, 0);
  EXPECT_GT(resets, 50);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(buftest::messagelog().find("inconsistent"), std::string::npos);
}

TEST(VQmembuf, ExactFitThenWrapWhenNothingWasRead) {
  VQmembuf b;
  const int32_t size = 36 + 3 * 100;
  ASSERT_EQ(b.create(size, seg, mtx).code(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(put(b, sizedevent(i, 100)).code(), 0);
  expectstate(b, {size, 36, 3, 0}, "filled to its last byte");
  // Nothing read yet: the writer wraps, finds no room and stays wrapped.
  EXPECT_EQ(put(b, sizedevent(9, 30)).code(), vqbufcode::bufferfull);
  expectstate(b, {36, 36, 3, size}, "wrapped full");
  VQsrcptevent e;
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 0);
  // Room in front of the reader now.
  ASSERT_EQ(put(b, sizedevent(10, 100)).code(), 0);
  expectstate(b, {136, 136, 3, size}, "wrapped, written up to the reader");
  EXPECT_EQ(put(b, sizedevent(11, 30)).code(), vqbufcode::bufferfull);
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 1);
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 2);
  expectstate(b, {136, 36, 1, 0}, "unwrapped at wraploc");
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 10);
  expectstate(b, {36, 36, 0, 0}, "reset by the last read");
  EXPECT_EQ(b.getevent(e).code(), vqbufcode::bufferempty);
}

TEST(VQmembuf, RecordThatCanNeverFitIsRefusedWithoutWedging) {
  VQmembuf b;
  ASSERT_EQ(b.create(400, seg, mtx).code(), 0);
  EXPECT_EQ(put(b, sizedevent(1, 400 - 36 + 1)).code(), vqbufcode::bufferfull);
  expectstate(b, {36, 36, 0, 0}, "refused into an empty buffer");
  ASSERT_EQ(put(b, sizedevent(2, 400 - 36)).code(), 0);  // the largest that fits
  VQsrcptevent e;
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 2);
  ASSERT_EQ(put(b, floatevent(3, 2.0f)).code(), 0);
  std::vector<VQsrcptevent> evs = {sizedevent(4, 1000), floatevent(5, 1.0f)};
  VQsrcptevent* ptrs[] = {&evs[0], &evs[1]};
  VQsrcptevent* const* p = ptrs;
  int32_t remaining = 2;
  VQseglock l(b);
  EXPECT_EQ(b.putevents(p, remaining).code(), vqbufcode::bufferfull);
  EXPECT_EQ(remaining, 2);
  expectstate(b, {36 + static_cast<int32_t>(recordlength(floatevent(3, 2.0f))), 36, 1, 0}, "batch refused");
}

TEST(VQmembuf, PutEventsWithNothingToDo) {
  VQmembuf b;
  ASSERT_EQ(b.create(400, seg, mtx).code(), 0);
  VQsrcptevent e = floatevent(1, 1.0f);
  VQsrcptevent* ptrs[] = {&e};
  for (int32_t n : {0, -1}) {
    VQsrcptevent* const* p = ptrs;
    int32_t remaining = n;
    EXPECT_EQ(b.putevents(p, remaining).code(), 0);
    EXPECT_EQ(remaining, n);
  }
  VQsrcptevent* const* none = nullptr;
  int32_t remaining = 3;
  EXPECT_EQ(b.putevents(none, remaining).code(), 0);
  expectstate(b, {36, 36, 0, 0}, "nothing written");
}

// Headers that a crashed or hostile process could leave: each is logged,
// the buffer reset, and the read reports an empty buffer.
TEST(VQmembuf, InconsistentHeadersAreResetNeverFollowed) {
  buftest::makehome();
  struct Case {
    const char* name;
    headerstate h;
    int32_t size;
    const char* logged;
  } cases[] = {
      {"count over no bytes",
       {100, 100, 1, 0},
       1000,
       "APIBUFFER: inconsistent header: count 1, wraploc 0, readloc 64,writeloc 64; membuf reset"},
      {"reader ahead of writer", {100, 200, 1, 0}, 1000, "readloc c8,writeloc 64; membuf reset"},
      {"readloc past the end", {100, 5000, 2, 0}, 1000, "inconsistent header: count 2, wraploc 0, readloc 1388"},
      {"writeloc inside the header", {10, 36, 1, 0}, 1000, "writeloc a, size 3e8"},
      {"size beyond the mapping", {100, 36, 1, 0}, 1 << 20, "size 100000; membuf reset"},
      {"wraploc past the end", {36, 100, 1, 5000}, 1000, "wraploc 1388"},
      {"negative count", {100, 36, -4, 0}, 1000, "count -4"},
      {"wrapped writer past the reader", {300, 100, 2, 500}, 1000, "count 2, wraploc 1f4, readloc 64,writeloc 12c"},
  };
  for (const Case& k : cases) {
    VQmembuf b;
    ASSERT_EQ(b.create(1000, seg, mtx).code(), 0);
    VQmembufheader* h = b.header();
    h->writeloc = k.h.writeloc;
    h->readloc = k.h.readloc;
    h->count = k.h.count;
    h->wraploc = k.h.wraploc;
    h->size = k.size;
    h->mode = 2;
    VQsrcptevent e;
    EXPECT_EQ(b.getevent(e).code(), vqbufcode::bufferempty) << k.name;
    expectstate(b, {36, 36, 0, 0}, k.name);
    EXPECT_EQ(h->size, 1000) << k.name;
    EXPECT_EQ(h->mode, 2) << k.name;
    EXPECT_NE(buftest::messagelog().find(k.logged), std::string::npos) << k.name << "\n" << buftest::messagelog();
    // A put over a bad header starts from the reset buffer too.
    h->readloc = 5000;
    ASSERT_EQ(put(b, floatevent(1, 1.0f)).code(), 0) << k.name;
    EXPECT_EQ(h->readloc, 36) << k.name;
    EXPECT_EQ(h->count, 1) << k.name;
  }
}

TEST(VQmembuf, UnreadableRecordStaysWhereItIs) {
  buftest::makehome();
  VQmembuf b;
  const int32_t size = 36 + 200;
  ASSERT_EQ(b.create(size, seg, mtx).code(), 0);
  ASSERT_EQ(put(b, sizedevent(1, 100)).code(), 0);
  ASSERT_EQ(put(b, sizedevent(2, 100)).code(), 0);
  // Second record's value type byte (record offset 14) made invalid.
  b.view()[136 + 14] = 200;
  VQsrcptevent e;
  ASSERT_EQ(b.getevent(e).code(), 0);
  headerstate before = state(b);
  EXPECT_EQ(b.getevent(e).code(), vqbufcode::unreadable);
  EXPECT_EQ(b.getevent(e).code(), vqbufcode::unreadable);
  expectstate(b, before, "unreadable record in place");
  EXPECT_NE(buftest::messagelog().find("APIBUFFER: Problem activating event from memory ["), std::string::npos);

  // The same after the unwrap: the record in front of 36 stays too.
  b.header()->count = 0;
  ASSERT_EQ(b.reset().code(), 0);
  ASSERT_EQ(put(b, sizedevent(3, 100)).code(), 0);
  ASSERT_EQ(put(b, sizedevent(4, 100)).code(), 0);
  ASSERT_EQ(b.getevent(e).code(), 0);
  ASSERT_EQ(put(b, sizedevent(5, 100)).code(), 0);  // wraps into [36, 136)
  expectstate(b, {136, 136, 2, size}, "wrapped");
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 4);
  b.view()[36 + 14] = 200;
  // Unwrapped at wraploc already; the bad record is at 36.
  EXPECT_EQ(b.getevent(e).code(), vqbufcode::unreadable);
  expectstate(b, {136, 36, 1, 0}, "unreadable after unwrap");
  b.view()[36 + 14] = static_cast<unsigned char>(VQ_STRING);
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 5);
}

TEST(VQmembuf, UnwrapOnReadingAtWraploc) {
  // Wrapped with readloc already at wraploc (a reader that stopped between
  // the read and the unwrap): the next read unwraps first.
  VQmembuf b;
  ASSERT_EQ(b.create(36 + 200, seg, mtx).code(), 0);
  ASSERT_EQ(put(b, sizedevent(1, 100)).code(), 0);
  VQmembufheader* h = b.header();
  std::memcpy(b.view() + 36, b.view() + 36, 100);
  h->wraploc = 136;
  h->readloc = 136;
  h->writeloc = 136;
  h->count = 1;
  VQsrcptevent e;
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 1);
  expectstate(b, {36, 36, 0, 0}, "read and reset");
  h->wraploc = 136;
  h->readloc = 136;
  h->writeloc = 36;
  h->count = 1;
  EXPECT_EQ(b.getevent(e).code(), vqbufcode::bufferempty);
  expectstate(b, {36, 36, 0, 0}, "nothing in front of 36");
}

TEST(VQmembuf, LockIsRecursivePerThreadAndUnlockWithoutLockIsLogged) {
  buftest::makehome();
  VQmembuf b;
  ASSERT_EQ(b.create(1000, seg, mtx).code(), 0);
  EXPECT_EQ(b.unlock().code(), 0);
  EXPECT_NE(buftest::messagelog().find("Attempt to unlock when no lock held"), std::string::npos);
  ASSERT_EQ(b.lock().code(), 0);
  ASSERT_EQ(b.lock().code(), 0);
  std::atomic<int> step{0}, seen{-1};
  std::thread other([&] {
    // The same object, another thread: it waits like another process.
    if (b.lock() == 0) {
      seen = step.load();
      EXPECT_EQ(b.unlock(), 0);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  step = 1;
  ASSERT_EQ(b.unlock().code(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  step = 2;
  ASSERT_EQ(b.unlock().code(), 0);
  other.join();
  EXPECT_EQ(seen.load(), 2);
}

TEST(VQmembuf, DumpWritesTheSegmentBesideThePath) {
  std::string home = buftest::makehome();
  VQmembuf b;
  ASSERT_EQ(b.create(500, seg, mtx).code(), 0);
  const std::string path = home + "\\DAT\\APIBUF.DAT";
  ASSERT_EQ(b.dump(path.c_str(), seg).code(), 0);
  std::string d = vqtest::readfile(home + "/dat/VQAPINODEBUFFER1MEM.DAT");
  ASSERT_EQ(d.size(), 36u);
  EXPECT_EQ(std::memcmp(d.data(), b.view(), 36), 0);
  ASSERT_EQ(put(b, floatevent(1, 1.0f)).code(), 0);
  const std::string slashed = home + "/dat/APIBUF.DAT";
  ASSERT_EQ(b.dump(slashed.c_str(), seg).code(), 0);
  d = vqtest::readfile(home + "/dat/VQAPINODEBUFFER1MEM.DAT");
  ASSERT_EQ(d.size(), 500u);
  EXPECT_EQ(std::memcmp(d.data(), b.view(), 500), 0);
  EXPECT_EQ(b.dump((home + "/nosuchdir/x.dat").c_str(), seg).code(), vqbufcode::fileunopened);
  EXPECT_NE(buftest::messagelog().find("APIBUFFER: Problem opening memory buffer dump file"), std::string::npos);
  vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::write, {0, true}));
  EXPECT_EQ(b.dump(path.c_str(), seg).code(), vqbufcode::headerunwritten);
  vqplat::clearfilefaults();
}

// Writer processes put records while this process reads: every record
// arrives once and whole.
TEST(VQmembuf, ForkedWritersAndAReaderLoseNothing) {
  VQmembuf b;
  ASSERT_EQ(b.create(2048, seg, mtx).code(), 0);
  const int writers = 3, perwriter = 400;
  std::vector<pid_t> kids;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      VQmembuf mine;
      if (mine.open(32768, seg, mtx) != 0) _exit(2);
      for (int i = 0; i < perwriter;) {
        VQsrcptevent e = sizedevent(w * 100000 + i, 30 + (i * 7) % 90, static_cast<int16_t>(w));
        VQstatus s;
        {
          VQseglock l(mine);
          s = mine.putevent(e);
        }
        if (s == 0)
          ++i;
        else
          usleep(200);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  std::set<int32_t> seen;
  int got = 0;
  while (got < writers * perwriter) {
    VQsrcptevent e;
    VQstatus s = b.getevent(e);
    if (s == vqbufcode::bufferempty) {
      usleep(100);
      continue;
    }
    ASSERT_EQ(s.code(), 0);
    int w = e.point / 100000, i = e.point % 100000;
    ASSERT_EQ(e.source, w);
    ASSERT_EQ(recordbytes(e), recordbytes(sizedevent(e.point, 30 + (i * 7) % 90, static_cast<int16_t>(w))));
    ASSERT_TRUE(seen.insert(e.point).second) << "twice: " << e.point;
    ++got;
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  VQsrcptevent e;
  EXPECT_EQ(b.getevent(e).code(), vqbufcode::bufferempty);
}

TEST(VQmembuf, OwnerKilledWhileHoldingTheLockLeavesTheContentsReadable) {
  buftest::makehome();
  VQmembuf b;
  ASSERT_EQ(b.create(1000, seg, mtx).code(), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    VQmembuf app;
    if (app.open(32768, seg, mtx) != 0 || app.lock() != 0) _exit(2);
    if (app.putevent(floatevent(42, 4.25f)) != 0) _exit(3);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  VQsrcptevent e;
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 42);
  EXPECT_EQ(recordbytes(e), recordbytes(floatevent(42, 4.25f)));
  EXPECT_NE(buftest::messagelog().find("Received mutex from abandoned process."), std::string::npos);
  ASSERT_EQ(put(b, floatevent(43, 1.0f)).code(), 0);
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 43);
}

// vqrelay cannot create its segments again while an application still
// holds those of its previous run; once the last holder is gone it can.
TEST(VQmembuf, CreateFailsWhileAnApplicationHoldsTheOldSegments) {
  auto server = std::make_unique<VQmembuf>();
  ASSERT_EQ(server->create(1000, seg, mtx).code(), 0);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    VQmembuf app;
    if (app.open(32768, seg, mtx) != 0) _exit(2);
    (void)!write(ready[1], "x", 1);
    char c;
    (void)!read(go[0], &c, 1);
    // The old server is gone; the application keeps buffering.
    VQseglock l(app);
    _exit(app.putevent(floatevent(5, 5.0f)) == 0 ? 0 : 3);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  server.reset();
  VQmembuf next;
  EXPECT_EQ(next.create(1000, seg, mtx).code(), vqbufcode::shmexists);
  EXPECT_FALSE(next.isopen());
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(next.create(1000, seg, mtx).code(), 0);
  expectstate(next, {36, 36, 0, 0}, "a fresh segment");
}

// What the platform refuses while a segment is made or opened gives the
// code of the step that failed, and nothing stays open or made: the name
// can be created (or opened) again at once.
TEST(VQmembuf, PlatformFailuresOfCreateAndOpenGiveTheStepsCodeAndLeaveNothing) {
  auto fails = [](int error) { return vqplat::faultpoint{0, false, error}; };
  const vqplat::faultpoint none;
  struct Case {
    const char* name;
    bool create;
    vqplat::shmfaults faults;
    int32_t code;
  } cases[] = {
      {"segment not made", true, {seg, fails(EACCES), none, none}, vqbufcode::noshm},
      {"segment made by another meanwhile", true, {seg, fails(EEXIST), none, none}, vqbufcode::shmexists},
      {"segment not mapped", true, {seg, fails(ENOMEM), none, none}, vqbufcode::shmhandle},
      {"mutex not made", true, {mtx, fails(EACCES), none, none}, vqbufcode::nomutex},
      {"mutex not taken for the header", true, {mtx, none, none, fails(EIO)}, vqbufcode::nomutex},
      {"segment not opened", false, {seg, none, fails(EACCES), none}, vqbufcode::noshm},
      {"segment gone meanwhile", false, {seg, none, fails(ENOENT), none}, vqbufcode::shmmissing},
      {"segment not mapped at open", false, {seg, none, fails(ENOMEM), none}, vqbufcode::shmhandle},
      {"mutex not opened", false, {mtx, none, fails(EACCES), none}, vqbufcode::nomutex},
  };
  for (const Case& k : cases) {
    VQmembuf server;
    if (!k.create) {
      ASSERT_EQ(server.create(1000, seg, mtx).code(), 0) << k.name;
    }
    VQmembuf b;
    vqplat::setshmfaults(k.faults);
    EXPECT_EQ((k.create ? b.create(1000, seg, mtx) : b.open(32768, seg, mtx)).code(), k.code) << k.name;
    vqplat::clearshmfaults();
    EXPECT_FALSE(b.isopen()) << k.name;
    EXPECT_EQ((k.create ? b.create(1000, seg, mtx) : b.open(32768, seg, mtx)).code(), 0) << k.name;
    expectstate(b, {36, 36, 0, 0}, k.name);
  }
}

// A lock the platform refuses is nomutex to whoever asked, and the segment is
// left as it was: no record is put or taken without the lock.
TEST(VQmembuf, ARefusedLockIsReportedAndNothingIsTouched) {
  buftest::makehome();
  VQmembuf b;
  ASSERT_EQ(b.create(1000, seg, mtx).code(), 0);
  ASSERT_EQ(put(b, floatevent(1, 1.0f)).code(), 0);
  const std::string before(reinterpret_cast<const char*>(b.view()), 1000);
  vqplat::setshmfaults({mtx, {}, {}, {0, true, EIO}});
  {
    VQseglock l(b);  // as every put path takes it
    EXPECT_FALSE(l.ok());
    EXPECT_EQ(l.status().code(), vqbufcode::nomutex);
  }
  VQsrcptevent e;
  EXPECT_EQ(b.getevent(e).code(), vqbufcode::nomutex);
  EXPECT_EQ(b.reset().code(), vqbufcode::nomutex);
  EXPECT_EQ(b.dump((vqtest::rootpath("home") + "\\DAT\\APIBUF.DAT").c_str(), seg).code(), vqbufcode::nomutex);
  EXPECT_EQ(b.unlock().code(), 0);  // nothing held, nothing released
  vqplat::clearshmfaults();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.view()), 1000), before);
  EXPECT_FALSE(vqplat::pathexists(vqtest::rootpath("home/dat/VQAPINODEBUFFER1MEM.DAT")));
  ASSERT_EQ(b.getevent(e).code(), 0);
  EXPECT_EQ(e.point, 1);
}

namespace {

// A ring of 1000 bytes whose reader stands part-way: points 0 to 19 put,
// 0 to 9 read back, so that a writer filling it wraps.
void readerpartway(VQmembuf& b) {
  for (int32_t i = 0; i < 20; ++i) ASSERT_EQ(put(b, floatevent(i, 0.5f * i)).code(), 0);
  VQsrcptevent e;
  for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(b.getevent(e).code(), 0);
}

// Reads the ring empty: the points in the order read.
std::vector<int32_t> readall(VQmembuf& b) {
  std::vector<int32_t> points;
  VQsrcptevent e;
  while (b.getevent(e) == 0) points.push_back(e.point);
  return points;
}

std::vector<int32_t> range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

}  // namespace

// A header change cut short by a crash leaves one of two states that no
// whole change leaves; the next reader mends it and reads every record,
// rather than resetting the ring that holds them.
TEST(VQmembuf, AHeaderLeftBetweenTwoStoresIsMendedNotReset) {
  buftest::makehome();
  const int32_t length = static_cast<int32_t>(recordlength(floatevent(0, 0.0f)));
  const struct {
    const char* name;
    void (*cut)(VQmembufheader& h, int32_t length);
    std::vector<int32_t> left;  // the points read afterwards
  } cases[] = {
      // A wrap stores wraploc, then moves writeloc back to the start.
      {"wrap cut short", [](VQmembufheader& h, int32_t) { h.wraploc = h.writeloc; }, range(10, 20)},
      // A read that passes the wrap stores readloc, then wraploc, then the
      // count: here the first part and one record of the second part were
      // read, and only readloc was stored.
      {"read past the wrap cut short",
       [](VQmembufheader& h, int32_t length) { h.readloc = VQMEMBUFHEADER + length; },
       {}},  // filled in below: the second part but its first record
  };
  for (const auto& c : cases) {
    VQmembuf b;
    ASSERT_EQ(b.create(1000, seg, mtx).code(), 0);
    readerpartway(b);
    std::vector<int32_t> left = c.left;
    if (left.empty()) {
      // Wrapped, with three records in the second part.
      int32_t next = 20;
      while (b.header()->wraploc == 0) ASSERT_EQ(put(b, floatevent(next++, 1.0f)).code(), 0);
      ASSERT_EQ(put(b, floatevent(next++, 1.0f)).code(), 0);
      ASSERT_EQ(put(b, floatevent(next++, 1.0f)).code(), 0);
      left = range(next - 2, next);
    }
    c.cut(*b.header(), length);
    EXPECT_EQ(readall(b), left) << c.name;
    EXPECT_NE(buftest::messagelog().find("header of a change cut short mended"), std::string::npos) << c.name;
    // And it takes puts again.
    ASSERT_EQ(put(b, floatevent(500, 1.0f)).code(), 0) << c.name;
    EXPECT_EQ(readall(b), std::vector<int32_t>{500}) << c.name;
  }
}

// A writer killed at a step of a put or of a wrap, holding the lock: the
// next locker recovers the ring and reads every record whose put returned
// 0, in order, and the recovery is logged.
TEST(VQmembuf, AWriterKilledInAPutOrAWrapLosesNoStoredRecord) {
  buftest::makehome();
  const struct {
    const char* point;
    int64_t n;
  } cases[] = {{"ring.put", 1}, {"ring.put", 18}, {"ring.wrap", 1}};
  for (const auto& c : cases) {
    VQmembuf b;
    ASSERT_EQ(b.create(1000, seg, mtx).code(), 0);
    readerpartway(b);
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(acks[0]);
      VQmembuf app;
      if (app.open(1000, seg, mtx) != 0) _exit(2);
      vqplat::armcrashpoint(c.point, c.n);
      for (int32_t i = 20; i < 200; ++i) {
        VQseglock l(app);
        if (app.putevent(floatevent(i, 1.0f)) != 0) break;
        if (write(acks[1], &i, sizeof i) != sizeof i) _exit(3);
      }
      _exit(0);
    }
    close(acks[1]);
    std::vector<int32_t> acked;
    for (int32_t i; read(acks[0], &i, sizeof i) == sizeof i;) acked.push_back(i);
    close(acks[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.point << ":" << c.n;
    std::vector<int32_t> want = range(10, 20);
    want.insert(want.end(), acked.begin(), acked.end());
    EXPECT_EQ(readall(b), want) << c.point << ":" << c.n;
    EXPECT_NE(buftest::messagelog().find("recovered from a process that died holding it"), std::string::npos)
        << c.point;
  }
}

// A ring goes with its last holder only when its header shows it empty: one
// that counts records, or whose header is not a ring's (its version or its
// size overwritten), is kept for the next buffer server to take over, also
// when the holder lets go at its exit.
TEST(VQmembuf, TheLastHolderRemovesARingOnlyWhenItsHeaderShowsItEmpty) {
  const struct {
    const char* name;
    void (*change)(VQmembuf&);
    bool kept;
  } cases[] = {
      {"empty", [](VQmembuf&) {}, false},
      {"emptied",
       [](VQmembuf& b) {
         ASSERT_EQ(put(b, floatevent(1, 1.0f)).code(), 0);
         VQsrcptevent e;
         ASSERT_EQ(b.getevent(e).code(), 0);
       },
       false},
      {"one record", [](VQmembuf& b) { ASSERT_EQ(put(b, floatevent(1, 1.0f)).code(), 0); }, true},
      {"bad version", [](VQmembuf& b) { b.header()->version = 7; }, true},
      {"bad size", [](VQmembuf& b) { b.header()->size = 100; }, true},
      {"negative count", [](VQmembuf& b) { b.header()->count = -1; }, true},
  };
  for (const auto& c : cases) {
    for (bool atexit : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (atexit ? ", at exit" : ""));
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        VQmembuf b;
        if (b.create(4096, seg, mtx) != 0) _exit(2);
        c.change(b);
        if (::testing::Test::HasFailure()) _exit(3);
        if (!atexit) b.closesegment();
        exit(0);  // the exit lets go of what is still held
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      VQmembuf next;
      EXPECT_EQ(next.adopt(seg, mtx).code(), c.kept ? 0 : vqbufcode::shmmissing);
      if (next.isopen()) {
        // Emptied, it goes now.
        VQmembufheader* h = next.header();
        h->version = 1;
        h->size = 4096;
        h->count = 0;
      }
      next.closesegment();
      VQmembuf gone;
      EXPECT_EQ(gone.adopt(seg, mtx).code(), vqbufcode::shmmissing);
    }
  }
}
