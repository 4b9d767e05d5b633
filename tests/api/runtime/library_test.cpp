#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#include "api/runtime/library.h"
#include "tests/support/vqtest.h"

namespace fs = std::filesystem;

#ifndef VQAPI32_SO
#error "VQAPI32_SO names the built shared library"
#endif

// Loading the shared library runs CheckLog(-1): on Windows other than NT an
// oversized log is rotated at once; on NT it never is at load.
TEST(LibraryLoad, LoadRotatesAnOversizedLogExceptOnNt) {
  for (bool nt : {false, true}) {
    std::string dir = vqtest::rootpath(nt ? "nt" : "w95");
    setenv("TEMP", dir.c_str(), 1);
    if (nt)
      setenv("OS", "Windows_NT", 1);
    else
      unsetenv("OS");
    ASSERT_TRUE(vqtest::writefile(dir + "/dat/vqpc.log", std::string(300000, 'a')));
    void* lib = dlopen(VQAPI32_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(fs::exists(dir + "/dat/vqpc0000.log"), !nt);
    auto wep = reinterpret_cast<int (*)(int)>(dlsym(lib, "WEP"));
    ASSERT_NE(wep, nullptr);
    EXPECT_EQ(wep(0), 1);
    dlclose(lib);
  }
}

TEST(LibraryLoad, InstanceIsKeptAtLoad) { EXPECT_NE(vqlibrary::instance(), nullptr); }
