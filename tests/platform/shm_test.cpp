#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/shm.h"

using vqplat::mutexwait;
using vqplat::namedmutex;
using vqplat::sharedsegment;

namespace {

// A child process that runs `body` and then waits until the parent writes a
// byte (or closes the pipe); the parent learns through `ready` when the body
// is done.
struct child {
  pid_t pid = -1;
  int go[2] = {-1, -1};
  int ready[2] = {-1, -1};

  template <class F>
  void start(F body) {
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char r = body() ? 'y' : 'n';
      (void)!write(ready[1], &r, 1);
      char c;
      (void)!read(go[0], &c, 1);
      _exit(0);
    }
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    ASSERT_EQ(r, 'y');
  }
  int finish() {
    char c = 'x';
    (void)!write(go[1], &c, 1);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
    return status;
  }
  void kill9() {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
  }
};

}  // namespace

TEST(PlatformShm, CreateRefusesALiveNameAndOpenSharesIt) {
  sharedsegment a, b, c;
  EXPECT_EQ(b.open("SEG"), ENOENT);
  EXPECT_FALSE(b.isopen());
  ASSERT_EQ(a.create("SEG", 5000), 0);
  EXPECT_EQ(a.length(), 5000u);
  EXPECT_EQ(c.create("SEG", 5000), EEXIST);
  EXPECT_FALSE(c.isopen());
  ASSERT_EQ(b.open("SEG"), 0);
  EXPECT_EQ(b.length(), 5000u);
  std::memcpy(a.address(), "shared", 7);
  EXPECT_STREQ(static_cast<char*>(b.address()), "shared");
  // The failed create left the live segment alone.
  EXPECT_STREQ(static_cast<char*>(a.address()), "shared");
  EXPECT_EQ(c.create("SEG", 1), EEXIST);
  EXPECT_EQ(c.create("seg", 16), 0);  // names are case-sensitive
  EXPECT_EQ(a.create("ZERO", 0), EINVAL);
}

TEST(PlatformShm, LastHolderTakesTheSegmentAway) {
  {
    sharedsegment a, b;
    ASSERT_EQ(a.create("SEG", 64), 0);
    ASSERT_EQ(b.open("SEG"), 0);
    std::memcpy(a.address(), "old", 4);
    a.close();
    sharedsegment c;
    EXPECT_EQ(c.create("SEG", 64), EEXIST);  // b still holds it
    EXPECT_EQ(c.open("SEG"), 0);
  }
  sharedsegment d;
  EXPECT_EQ(d.open("SEG"), ENOENT);
  ASSERT_EQ(d.create("SEG", 128), 0);
  EXPECT_EQ(d.length(), 128u);
  EXPECT_EQ(static_cast<char*>(d.address())[0], '\0');
}

TEST(PlatformShm, HolderInAnotherProcessKeepsItAliveUntilItDies) {
  sharedsegment a;
  ASSERT_EQ(a.create("SEG", 64), 0);
  std::memcpy(a.address(), "run 1", 6);
  child holder;
  holder.start([] {
    static sharedsegment s;
    return s.open("SEG") == 0 && std::strcmp(static_cast<char*>(s.address()), "run 1") == 0;
  });
  a.close();
  sharedsegment b;
  EXPECT_EQ(b.create("SEG", 64), EEXIST);
  ASSERT_EQ(b.open("SEG"), 0);
  EXPECT_STREQ(static_cast<char*>(b.address()), "run 1");
  b.close();
  // Killed without closing: nothing holds the name any more, the object
  // left behind is stale.
  holder.kill9();
  EXPECT_EQ(b.open("SEG"), ENOENT);
  ASSERT_EQ(b.create("SEG", 64), 0);
  EXPECT_EQ(static_cast<char*>(b.address())[0], '\0');
}

namespace {

int keeptests = 0;

// Keeps an object whose first byte is set.
bool keepmarked(const void* address, size_t) {
  ++keeptests;
  return static_cast<const char*>(address)[0] != '\0';
}

}  // namespace

// A holder that already has the object writes into it without asking
// anyone, so the keep test reads the contents only once no other holder is
// left: what a holder wrote before it died is seen then and kept, and a
// let-go that leaves another holder reads nothing it could act on.
TEST(PlatformShm, TheKeepTestRunsOnlyOnceNoOtherHolderIsLeft) {
  for (bool writes : {false, true}) {
    SCOPED_TRACE(writes ? "the other holder wrote" : "the other holder wrote nothing");
    keeptests = 0;
    sharedsegment a;
    ASSERT_EQ(a.create("SEG", 64), 0);
    a.keepwhen(&keepmarked);
    child other;
    if (writes)
      other.start([] {
        static sharedsegment s;
        if (s.open("SEG") != 0) return false;
        static_cast<char*>(s.address())[0] = 'x';
        return true;
      });
    else
      other.start([] {
        static sharedsegment s;
        return s.open("SEG") == 0;
      });
    // Let go of and attached again while the other holder is there.
    a.close();
    EXPECT_EQ(keeptests, 0);
    ASSERT_EQ(a.open("SEG"), 0);
    // The other holder dies; the one left lets go as the last.
    other.kill9();
    a.close();
    EXPECT_EQ(keeptests, 1);
    sharedsegment next;
    EXPECT_EQ(next.adopt("SEG"), writes ? 0 : ENOENT);
  }
}

namespace {

// Whether the host has the shared object of the name.
bool hostobject(const char* name) { return access(("/dev/shm" + vqplat::sharedobjectname(name)).c_str(), F_OK) == 0; }

// A child process that makes a segment and a mutex and exits without
// closing them, as a program ends; its status.
int exitholding() {
  pid_t pid = fork();
  if (pid == 0) {
    static sharedsegment s;
    static namedmutex m;
    if (s.create("SEG", 64) != 0 && s.open("SEG") != 0) _exit(2);
    if (m.create("MTX") != 0) _exit(2);
    std::exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(PlatformShm, AProcessThatExitsLetsGoAndTheLastRemovesTheObjects) {
  if (access("/dev/shm", F_OK) != 0) GTEST_SKIP() << "no /dev/shm to look into";
  // Another holder is still there: the objects stay.
  {
    sharedsegment s;
    namedmutex m;
    ASSERT_EQ(s.create("SEG", 64), 0);
    ASSERT_EQ(m.create("MTX"), 0);
    ASSERT_EQ(exitholding(), 0);
    EXPECT_TRUE(hostobject("SEG"));
    EXPECT_TRUE(hostobject("MTX"));
  }
  // Closed here: gone.
  EXPECT_FALSE(hostobject("SEG"));
  EXPECT_FALSE(hostobject("MTX"));
  // The exiting process was the last holder: it removed them.
  ASSERT_EQ(exitholding(), 0);
  EXPECT_FALSE(hostobject("SEG"));
  EXPECT_FALSE(hostobject("MTX"));
}

TEST(PlatformShm, ForkedChildClosingItsCopyLeavesTheParentHolding) {
  sharedsegment a;
  ASSERT_EQ(a.create("SEG", 64), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    a.close();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  sharedsegment b;
  EXPECT_EQ(b.open("SEG"), 0);
  EXPECT_EQ(b.create("X", 8), 0);
  EXPECT_EQ(b.open("SEG"), 0);
}

TEST(PlatformShm, NamesStayInsideTheStore) {
  for (const char* name : {"../x", "a/b", "..", "C:\\X", "sp ace"}) {
    std::string host = vqplat::sharedobjectname(name);
    EXPECT_EQ(host.find('/', 1), std::string::npos) << name;
    sharedsegment s;
    EXPECT_EQ(s.create(name, 32), 0) << name;
  }
  EXPECT_NE(vqplat::sharedobjectname("a/b"), vqplat::sharedobjectname("a%2Fb"));
}

TEST(PlatformShm, RemovingARootsObjectsLeavesOtherRootsAndLiveMappings) {
  const std::string root = std::getenv("VQ_SYSROOT");
  const std::string other = root + "/other";
  auto exists = [](const std::string& host) { return access(("/dev/shm" + host).c_str(), F_OK) == 0; };
  sharedsegment mine, theirs;
  ASSERT_EQ(mine.create("SEG", 64), 0);
  namedmutex mutex;
  ASSERT_EQ(mutex.create("MTX"), 0);
  const std::string minehost = vqplat::sharedobjectname("SEG"), mutexhost = vqplat::sharedobjectname("MTX");
  setenv("VQ_SYSROOT", other.c_str(), 1);
  ASSERT_EQ(theirs.create("SEG", 64), 0);
  const std::string theirhost = vqplat::sharedobjectname("SEG");
  setenv("VQ_SYSROOT", root.c_str(), 1);
  ASSERT_TRUE(exists(minehost) && exists(mutexhost) && exists(theirhost));

  vqplat::removesharedobjects(root + "/");
  EXPECT_FALSE(exists(minehost));
  EXPECT_FALSE(exists(mutexhost));
  EXPECT_TRUE(exists(theirhost));
  std::memcpy(mine.address(), "still mapped", 13);
  EXPECT_STREQ(static_cast<char*>(mine.address()), "still mapped");
  vqplat::removesharedobjects(other);
  EXPECT_FALSE(exists(theirhost));
}

TEST(PlatformMutex, RecursionBelongsToTheOwningThread) {
  namedmutex m;
  ASSERT_EQ(m.create("MTX"), 0);
  ASSERT_EQ(m.lock(), mutexwait::acquired);
  ASSERT_EQ(m.lock(), mutexwait::acquired);  // same thread: no wait
  std::atomic<int> step{0};
  std::atomic<int> seen{-1};
  std::thread other([&] {
    namedmutex n;
    if (n.open("MTX") != 0) return;
    EXPECT_EQ(n.unlock(), EPERM);  // not its owner
    if (n.lock() == mutexwait::acquired) seen = step.load();
    ASSERT_EQ(n.unlock(), 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  step = 1;
  EXPECT_EQ(m.unlock(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  step = 2;
  EXPECT_EQ(m.unlock(), 0);
  other.join();
  EXPECT_EQ(seen.load(), 2);
  EXPECT_EQ(m.unlock(), EPERM);
}

TEST(PlatformMutex, OwnerProcessKilledLeavesItAbandoned) {
  namedmutex m;
  ASSERT_EQ(m.create("MTX"), 0);
  child owner;
  owner.start([] {
    static namedmutex n;
    return n.open("MTX") == 0 && n.lock() == mutexwait::acquired && n.lock() == mutexwait::acquired;
  });
  owner.kill9();
  EXPECT_EQ(m.lock(), mutexwait::abandoned);
  EXPECT_EQ(m.lock(), mutexwait::acquired);  // ours now, recursively
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.lock(), mutexwait::acquired);
  EXPECT_EQ(m.unlock(), 0);
}

TEST(PlatformMutex, OwnerThreadEndedLeavesItAbandoned) {
  namedmutex m;
  ASSERT_EQ(m.create("MTX"), 0);
  std::thread([] {
    namedmutex n;
    ASSERT_EQ(n.open("MTX"), 0);
    ASSERT_EQ(n.lock(), mutexwait::acquired);
    // The thread ends holding it; the mapping stays (m holds the name).
  }).join();
  EXPECT_EQ(m.lock(), mutexwait::abandoned);
  EXPECT_EQ(m.unlock(), 0);
}

TEST(PlatformMutex, CreateOpensALiveMutexAndOpenNeedsOne) {
  namedmutex a, b, c;
  EXPECT_EQ(b.open("MTX"), ENOENT);
  ASSERT_EQ(a.create("MTX"), 0);
  ASSERT_EQ(a.lock(), mutexwait::acquired);
  ASSERT_EQ(b.create("MTX"), 0);  // the same mutex, not a new one
  EXPECT_EQ(b.unlock(), 0);       // this thread owns it through a
  EXPECT_EQ(a.unlock(), EPERM);
  sharedsegment s;
  ASSERT_EQ(s.create("SEG", 4096), 0);
  EXPECT_EQ(c.open("SEG"), EINVAL);
  EXPECT_EQ(c.create("SEG"), EINVAL);
  EXPECT_EQ(s.create("MTX", 64), EEXIST);
}

// Processes that take turns at a shared counter, each adding to it with a
// plain read and write under the mutex: any two inside at once lose an
// increment. Sections short enough for a waiter to catch the mutex while it
// looks at it, and sections that outlast its look so that it sleeps.
TEST(PlatformMutex, ProcessesTakingTurnsNeverOverlap) {
  struct shape {
    const char* what;
    int rounds;
    int holdspins;  // work inside the section
  };
  for (const shape& s : {shape{"short sections", 20000, 0}, shape{"long sections", 300, 200000}}) {
    SCOPED_TRACE(s.what);
    sharedsegment seg;
    namedmutex m;
    ASSERT_EQ(seg.create("COUNTER", 64), 0);
    ASSERT_EQ(m.create("COUNTERMTX"), 0);
    volatile int64_t* counter = static_cast<volatile int64_t*>(seg.address());
    constexpr int workers = 3;
    pid_t kids[workers];
    for (pid_t& k : kids) {
      k = fork();
      ASSERT_GE(k, 0);
      if (k == 0) {
        namedmutex n;
        if (n.open("COUNTERMTX") != 0) _exit(2);
        for (int i = 0; i < s.rounds; ++i) {
          if (n.lock() != mutexwait::acquired) _exit(3);
          const int64_t v = *counter;
          for (volatile int spin = 0; spin < s.holdspins; ++spin) {
          }
          *counter = v + 1;
          if (n.unlock() != 0) _exit(4);
        }
        _exit(0);
      }
    }
    for (pid_t k : kids) {
      int status = -1;
      ASSERT_EQ(waitpid(k, &status, 0), k);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(*counter, int64_t(workers) * s.rounds);
  }
}

// A waiter already waiting (looking at the mutex, or asleep on it) when
// its owner dies gets it as abandoned.
TEST(PlatformMutex, WaiterGetsItAbandonedWhenTheOwnerDiesMeanwhile) {
  namedmutex m;
  ASSERT_EQ(m.create("MTX"), 0);
  child owner;
  owner.start([] {
    static namedmutex n;
    return n.open("MTX") == 0 && n.lock() == mutexwait::acquired;
  });
  std::atomic<int> got{-1};
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    namedmutex n;
    if (n.open("MTX") != 0) return;
    waiting = true;
    got = static_cast<int>(n.lock());
    EXPECT_EQ(n.unlock(), 0);
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  owner.kill9();
  waiter.join();
  EXPECT_EQ(got.load(), static_cast<int>(mutexwait::abandoned));
  EXPECT_EQ(m.lock(), mutexwait::acquired);
  EXPECT_EQ(m.unlock(), 0);
}

// Injected faults of the shared objects: the call fails with its error and
// makes, opens or takes nothing; other names and other kinds are not
// counted.
TEST(PlatformShmFaults, CreateOpenAndLockFailAndTouchNothing) {
  auto fails = [](int64_t at, bool persist, int error) { return vqplat::faultpoint{at, persist, error}; };
  sharedsegment live;
  namedmutex livemutex;
  ASSERT_EQ(live.create("LIVESEG", 64), 0);
  ASSERT_EQ(livemutex.create("LIVEMTX"), 0);

  vqplat::setshmfaults({"SEG", fails(0, false, EACCES), {}, {}});
  sharedsegment s;
  EXPECT_EQ(s.create("NEWSEG", 64), EACCES);
  EXPECT_FALSE(s.isopen());
  sharedsegment probe;
  EXPECT_EQ(probe.open("NEWSEG"), ENOENT);  // nothing was made
  EXPECT_EQ(s.create("NEWSEG", 64), 0);     // only the first create fails

  vqplat::setshmfaults({"SEG", {}, fails(0, true, ENOMEM), {}});
  sharedsegment o;
  EXPECT_EQ(o.open("LIVESEG"), ENOMEM);
  EXPECT_EQ(o.open("NEWSEG"), ENOMEM);
  EXPECT_FALSE(o.isopen());
  namedmutex m;
  EXPECT_EQ(m.open("LIVEMTX"), 0);  // not a name that matches
  EXPECT_EQ(m.lock(), mutexwait::acquired);
  EXPECT_EQ(m.unlock(), 0);

  vqplat::setshmfaults({"MTX", fails(0, false, EACCES), fails(0, false, EIO), fails(1, false, EIO)});
  namedmutex c, d;
  EXPECT_EQ(c.create("NEWMTX"), EACCES);
  EXPECT_FALSE(c.isopen());
  EXPECT_EQ(d.open("LIVEMTX"), EIO);
  ASSERT_EQ(d.open("LIVEMTX"), 0);
  EXPECT_EQ(d.lock(), mutexwait::acquired);
  EXPECT_EQ(d.unlock(), 0);
  EXPECT_EQ(d.lock(), mutexwait::failed);
  EXPECT_EQ(d.unlock(), EPERM);  // nothing was taken
  // Another thread can take it: the failed lock left it free.
  std::thread([&] {
    namedmutex e;
    ASSERT_EQ(e.open("LIVEMTX"), 0);
    EXPECT_EQ(e.lock(), mutexwait::acquired);
    EXPECT_EQ(e.unlock(), 0);
  }).join();
  vqplat::clearshmfaults();
  EXPECT_EQ(d.lock(), mutexwait::acquired);
  EXPECT_EQ(d.unlock(), 0);
}
