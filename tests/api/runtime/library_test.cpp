#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "api/runtime/library.h"
#include "tests/support/vqtest.h"

namespace fs = std::filesystem;

#ifndef VQAPI32_SO
#error "VQAPI32_SO names the built shared library"
#endif

// Loading the shared library runs CheckLog(-1): on Windows other than NT an
// oversized log is rotated at once; on NT it never is at load. Each load is
// made in a child of its own, which keeps the library loaded until it exits:
// the library's process-wide state stays reachable, so the leak check at the
// child's exit still sees every real leak.
TEST(LibraryLoad, LoadRotatesAnOversizedLogExceptOnNt) {
  for (bool nt : {false, true}) {
    std::string dir = vqtest::rootpath(nt ? "nt" : "w95");
    ASSERT_TRUE(vqtest::writefile(dir + "/dat/vqpc.log", std::string(300000, 'a')));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("TEMP", dir.c_str(), 1);
      if (nt)
        setenv("OS", "Windows_NT", 1);
      else
        unsetenv("OS");
      void* lib = dlopen(VQAPI32_SO, RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) std::exit(2);
      if (fs::exists(dir + "/dat/vqpc0000.log") == nt) std::exit(3);
      auto wep = reinterpret_cast<int (*)(int)>(dlsym(lib, "WEP"));
      if (wep == nullptr) std::exit(4);
      std::exit(wep(0) == 1 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 2 no load, 3 the log rotated when it should not or not when it should,
    // 4 no WEP, 5 WEP did not give 1; any other code is the leak check's.
    EXPECT_EQ(WEXITSTATUS(status), 0) << (nt ? "NT" : "not NT");
  }
}

TEST(LibraryLoad, InstanceIsKeptAtLoad) { EXPECT_NE(vqlibrary::instance(), nullptr); }
