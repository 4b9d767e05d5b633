// Crash points: the armed point's n-th crossing ends the process by SIGKILL
// and says which point it was; no other crossing does anything.
#include "platform/crashpoint.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct ended {
  bool killed = false;  // by SIGKILL; otherwise it exited with 0
  std::string err;
};

// Runs body in a child process, with its standard error captured.
template <class F>
ended inchild(F body) {
  int err[2];
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    body();
    _exit(0);
  }
  close(err[1]);
  ended e;
  char buf[256];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) e.err.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  e.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  EXPECT_TRUE(e.killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  return e;
}

void cross(const char* name, int times) {
  for (int i = 0; i < times; ++i) vqplat::crashpoint(name);
}

TEST(Crashpoint, OnlyTheNthCrossingOfTheArmedPointKillsTheProcess) {
  const struct {
    const char* armed;
    int64_t n;
    const char* crossed;
    int crossings;
    bool dies;
  } cases[] = {
      {"ring.put", 1, "ring.put", 1, true},  {"ring.put", 3, "ring.put", 2, false},
      {"ring.put", 3, "ring.put", 4, true},  {"ring.put", 1, "ring.wrap", 5, false},
      {"ring", 1, "ring.put", 5, false},      // whole names only
      {"ring.put", 0, "ring.put", 5, false},  // 0 disarms
  };
  for (const auto& c : cases) {
    const ended e = inchild([&] {
      vqplat::armcrashpoint(c.armed, c.n);
      cross(c.crossed, c.crossings);
    });
    EXPECT_EQ(e.killed, c.dies) << c.armed << ":" << c.n << " crossing " << c.crossed << " " << c.crossings;
    EXPECT_EQ(e.err, c.dies ? std::string("crash point ") + c.crossed + "\n" : "") << c.armed;
  }
}

// The child of the test below: this binary run again with VQ_CRASHPOINT
// and VQ_CRASHPOINT_TEST_CHILD set crosses ring.put three times before any
// test runs, and ends. Google Test sets environments up only when a test is
// selected, so the child selects one; it never runs.
class crossesringputthreetimes : public testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("VQ_CRASHPOINT_TEST_CHILD") == nullptr) return;
    cross("ring.put", 3);
    _exit(0);
  }
};
testing::Environment* const child = testing::AddGlobalTestEnvironment(new crossesringputthreetimes);

TEST(Crashpoint, TheEnvironmentArmsAPointAtLoad) {
  const struct {
    const char* value;
    bool dies;
  } cases[] = {
      {"ring.put:3", true},  {"ring.put:4", false},  {"ring.put", false},
      {"ring.put:x", false}, {"ring.put:2x", false}, {"ring.wrap:1", false},
  };
  for (const auto& c : cases) {
    const ended e = inchild([&] {
      setenv("VQ_CRASHPOINT", c.value, 1);
      setenv("VQ_CRASHPOINT_TEST_CHILD", "1", 1);
      char self[] = "/proc/self/exe";
      char filter[] = "--gtest_filter=Crashpoint.OnlyTheNthCrossingOfTheArmedPointKillsTheProcess";
      char* argv[] = {self, filter, nullptr};
      // Its own standard output would mix into the test's.
      if (!freopen("/dev/null", "w", stdout)) _exit(3);
      execv(self, argv);
      _exit(2);
    });
    EXPECT_EQ(e.killed, c.dies) << c.value;
    EXPECT_EQ(e.err.find("crash point ring.put") != std::string::npos, c.dies) << c.value;
  }
}

}  // namespace
