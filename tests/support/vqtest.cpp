#include "tests/support/vqtest.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace vqtest {

std::string sysroot() {
  const char* r = std::getenv("VQ_SYSROOT");
  return r ? r : "";
}

std::string rootpath(const std::string& relative) { return sysroot() + "/" + relative; }

bool makedirs(const std::string& path) {
  std::string cur;
  std::stringstream ss(path);
  std::string part;
  if (!path.empty() && path[0] == '/') cur = "/";
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    cur += part;
    if (mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
    cur += "/";
  }
  return true;
}

bool writefile(const std::string& path, const std::string& contents) {
  auto slash = path.rfind('/');
  if (slash != std::string::npos && !makedirs(path.substr(0, slash))) return false;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << contents;
  return bool(f);
}

std::string readfile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace vqtest
