// Helpers of the vqreg tests: the last-error text, the store read and
// written directly, and a store made read-only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "include/vqreg.h"
#include "tests/support/vqtest.h"

namespace vqregtest {

inline char* t(const char* s) { return const_cast<char*>(s); }

inline std::string lasterror() {
  char buf[300];
  int len = sizeof buf;
  if (VQRegGetLastErrorMessage(buf, &len) != 0) return "<none>";
  return std::string(buf, static_cast<size_t>(len));
}

constexpr const char* kHKLM10 = "SOFTWARE\\DARovodi\\VE-VEV\\1.0";
constexpr const char* kHKCUUsers = "SOFTWARE\\DARovodi\\VE-VEV\\1.0\\DefaultUsers";

// A text value of a key below HKLM ...\1.0 ("ServerHandles" and the subkey
// name taken literally), "<none>" when it cannot be read.
inline std::string storetext(const std::string& collection, const std::string& name, const char* value,
                             vqplat::regroots root = vqplat::regroots::localmachine) {
  vqplat::regkey* parent = nullptr;
  const std::string path =
      root == vqplat::regroots::localmachine ? std::string(kHKLM10) + "\\" + collection : std::string(kHKCUUsers);
  if (vqplat::regopenkey(vqplat::regroot(root), path, false, &parent) != 0) return "<none>";
  vqplat::regkey* key = nullptr;
  std::string out = "<none>";
  if (vqplat::regopenkey(parent, name, false, &key, vqplat::regname::literal) == 0) {
    char buf[2048] = {};
    uint32_t size = sizeof buf - 1;
    if (vqplat::regqueryvalue(key, value, nullptr, buf, &size) == 0) out = buf;
    vqplat::regclosekey(key);
  }
  vqplat::regclosekey(parent);
  return out;
}

// Sets text values of a server handle's subkey directly (creating it).
inline void writehandle(const std::string& name, std::initializer_list<std::pair<const char*, std::string>> values) {
  vqplat::regkey* key = nullptr;
  ASSERT_EQ(vqplat::regcreatekey(vqplat::regroot(vqplat::regroots::localmachine),
                                 std::string(kHKLM10) + "\\ServerHandles", true, &key),
            0);
  vqplat::regkey* sub = nullptr;
  ASSERT_EQ(vqplat::regcreatekey(key, name, true, &sub, nullptr, vqplat::regname::literal), 0);
  for (const auto& v : values)
    ASSERT_EQ(
        vqplat::regsetvalue(sub, v.first, vqplat::regsz, v.second.c_str(), static_cast<uint32_t>(v.second.size() + 1)),
        0);
  vqplat::regclosekey(sub);
  vqplat::regclosekey(key);
}

// Every key directory of a hive ("HKLM", "HKCU") loses its write bits.
inline void makereadonly(const char* hive) {
  const std::string root = vqtest::rootpath(std::string("registry/") + hive);
  ::chmod(root.c_str(), 0555);
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_directory()) ::chmod(e.path().c_str(), 0555);
}

// A store with its key tree (the first Load creates it, the second reads).
inline void loaded(vqregistry& reg) {
  reg.Load();
  ASSERT_EQ(reg.Load(), 0);
}

}  // namespace vqregtest
