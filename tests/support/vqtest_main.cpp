// Main of every test binary.
//
// The library keeps process-wide state and reads its machine root from
// VQ_SYSROOT, possibly while static objects are built. So the first process
// only creates a fresh temporary root, runs itself again inside it, waits,
// removes the root and passes the exit status on. The re-run process sees
// VQ_TEST_SYSROOT_OWNED and runs the tests.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/shm.h"

namespace {

int removeentry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VQ_TEST_SYSROOT_OWNED") == nullptr) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vqtest.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) {
      setenv("VQ_SYSROOT", tmpl.c_str(), 1);
      setenv("VQ_TEST_SYSROOT_OWNED", "1", 1);
      unsetenv("VQ_WINDIR");
      // The message log falls back to TEMP or TMP: keep it inside the root.
      unsetenv("TEMP");
      unsetenv("TMP");
      execv("/proc/self/exe", argv);
      std::perror("execv");
      _exit(2);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (std::getenv("VQ_TEST_KEEP_SYSROOT") == nullptr) {
      nftw(tmpl.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
      vqplat::removesharedobjects(tmpl);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "test process ended by signal %d\n", WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
