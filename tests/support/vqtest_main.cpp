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
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/shm.h"

namespace {

int removeentry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// POSIX shared memory outlives the processes that made it, while the test's
// root goes: remove the shared objects of that root too (their names start
// with the root's prefix), or every test run leaves them behind.
void removesharedobjects(const std::string& root) {
  setenv("VQ_SYSROOT", root.c_str(), 1);
  std::string prefix = vqplat::sharedobjectname("x");
  unsetenv("VQ_SYSROOT");
  prefix = prefix.substr(1, prefix.size() - 2);  // "vq.<hash>."
  DIR* d = opendir("/dev/shm");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) (void)unlink(("/dev/shm/" + std::string(e->d_name)).c_str());
  }
  closedir(d);
}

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
      removesharedobjects(tmpl);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "test process ended by signal %d\n", WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
