// Two processes using vqlogin at once: each adds servers to the one
// vqlogin.ini and logs in; no entry is lost and each keeps its own list.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "login/loginapp.h"
#include "tests/login/logintest.h"

using namespace logintest;

namespace {

constexpr int kPerProcess = 8;

// The work of one process, after the start signal: its exit status tells
// what failed (0 nothing).
int addservers(int process, int startfd) {
  char go = 0;
  if (read(startfd, &go, 1) != 1) return 10;
  if (registertestapi() == 23) return 11;
  for (int k = 0; k < kPerProcess; ++k) {
    std::string name = "p" + std::to_string(process) + "s" + std::to_string(k);
    if (vqlg_addnewserver(&name[0], 1000, t("bob"), 5450 + k) <= 0) return 12;
  }
  // Its own list holds the first server and its own additions.
  if (vqlogin::theApp().servers.size() < 1 + kPerProcess) return 13;
  if (vqlg_login(nullptr, t("bob"), t("Alpha"), t("secret"), nullptr) != 0) return 14;
  return vqlg_unregisterapp() == 1 ? 0 : 15;
}

}  // namespace

TEST(VqLoginTwoProcesses, ConcurrentAdditionsAreAllKept) {
  writeini("[DEFAULTS]\r\nVQSERVER=Alpha\r\n[VQNodeIdentifiers]\r\nVQ1=Alpha,7,5450\r\n");
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      close(start[1]);
      _exit(addservers(p, start[0]));
    }
  }
  close(start[0]);
  ASSERT_EQ(write(start[1], "go", 2), 2);
  close(start[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  vqlogin::ServerList& list = vqlogin::theApp().servers;
  EXPECT_EQ(list.size(), 1u + 2 * kPerProcess) << readini();
  EXPECT_EQ(list.highestindex(), 1 + 2 * kPerProcess);
  registryview view;
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < kPerProcess; ++k) {
      const std::string name = "p" + std::to_string(p) + "s" + std::to_string(k);
      EXPECT_NE(list.Find(name), nullptr) << name;
      EXPECT_NE(view.find(name.c_str()), nullptr) << name;
    }
}
