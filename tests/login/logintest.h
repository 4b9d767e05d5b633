// Helpers of the vqlogin tests: the machine's ini files, the test API
// library's call record, registrations, and the registry as vqreg reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "include/vqlogin.h"
#include "include/vqreg.h"
#include "platform/paths.h"
#include "tests/support/vqtest.h"

namespace logintest {

inline char* t(const char* s) { return const_cast<char*>(s); }

// VQPC.INI with VQHOME C:\VQPC, and its dat directory.
inline void writehome() {
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQHOME=C:\\VQPC\r\n"));
  ASSERT_TRUE(vqtest::makedirs(vqtest::rootpath("drive_c/VQPC/dat")));
}

inline std::string inipath() { return vqtest::rootpath("drive_c/VQPC/dat/vqlogin.ini"); }

// VQPC.INI and VQHOME\dat\vqlogin.ini with the given text.
inline void writeini(const std::string& text) {
  writehome();
  ASSERT_TRUE(vqtest::writefile(inipath(), text));
}

// The file in whatever spelling it was created ("VQLOGIN.INI" by vqlogin).
inline std::string readini() { return vqtest::readfile(vqplat::resolvepath(inipath())); }

// The test API library's record of its calls, one line each.
inline std::string calllog() { return vqtest::rootpath("testapi.log"); }
inline std::vector<std::string> calls() {
  std::vector<std::string> out;
  const std::string text = vqtest::readfile(calllog());
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}
inline void clearcalls() { vqtest::writefile(calllog(), ""); }

// Registers the process with a library given by its path.
inline int32_t registerwith(const char* path) {
  std::string name(path);
  return vqlg_registerapp(&name[0]);
}

// Registers the process with the test API library (recording its calls).
inline int32_t registertestapi() {
  setenv("VQTESTAPI_LOG", calllog().c_str(), 1);
  return registerwith(VQTESTAPI_SO);
}

// The registry's record of a server (null when absent), read through vqreg.
struct registryview {
  vqregistry reg;
  registryview() {
    if (reg.Load() == 100) reg.Load();
  }
  ServerHandle* find(const char* name) { return reg.GetServerHandles()->Find(t(name)); }
};

}  // namespace logintest
