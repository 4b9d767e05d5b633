/*
 * Finds the paths of loaded modules and of the executable, and loads shared libraries by
 * Windows-style names. Loading turns the name into a shared object's file name, opens it and files
 * the dlopen handle under a 32-bit token, which the lookup and release calls turn back into the
 * handle. The table's mutex covers the map and the counter, but not the dlopen, dlsym and dlclose
 * calls themselves.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/paths.h"

namespace vqplat {

bool modulepath(const void* address, std::string& path) {
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
    return false;
  // dladdr gives the name the module was loaded by; an executable may be
  // named relative to the directory it was started from.
  char full[PATH_MAX];
  if (realpath(info.dli_fname, full) != nullptr)
    path = full;
  else
    path = info.dli_fname;
  return true;
}

bool executablepath(std::string& path) {
  char full[PATH_MAX];
  // readlink adds no terminating zero, so one byte of the buffer is kept back for it.
  ssize_t n = readlink("/proc/self/exe", full, sizeof full - 1);
  if (n <= 0) return false;
  full[n] = '\0';
  path = full;
  return true;
}

namespace {

struct librarytable {
  std::mutex lock;
  std::unordered_map<uint32_t, void*> handles;
  uint32_t next = 0x00400000;
};

librarytable& libraries() {
  static librarytable* table = new librarytable;  // outlives every static destructor
  return *table;
}

bool endswithnocase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && strncasecmp(text.c_str() + text.size() - n, tail, n) == 0;
}

// The directory (with its separator, possibly empty) and the shared object's
// file name of a module name.
void sharedobjectname(const char* name, std::string& directory, std::string& file) {
  std::string stored(name);
  size_t cut = stored.find_last_of("\\/");
  // A drive prefix without a slash is cut after its colon: "C:foo.dll" gives the directory "C:"
  // and the name "foo.dll".
  if (cut == std::string::npos && stored.size() >= 2 && stored[1] == ':') cut = 1;
  if (cut != std::string::npos) {
    directory = stored.substr(0, cut + 1);
    stored.erase(0, cut + 1);
  }
  // A name that is already a shared object's keeps its case and gets no prefix, since host file
  // names are case-sensitive.
  if (endswithnocase(stored, ".so") || stored.find(".so.") != std::string::npos) {
    file = stored;
    return;
  }
  // From here "Foo.DLL" becomes "foo" and then "libfoo.so".
  if (endswithnocase(stored, ".dll")) stored.resize(stored.size() - 4);
  for (char& c : stored) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  file = "lib" + stored + ".so";
}

struct loadedsearch {
  const std::string* file;
  std::string path;
};

// The path of a loaded object named <file> or <file>.<version>.
int findloaded(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<loadedsearch*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  const char* base = std::strrchr(info->dlpi_name, '/');
  base = base ? base + 1 : info->dlpi_name;
  const std::string& file = *search->file;
  if (std::strncmp(base, file.c_str(), file.size()) != 0) return 0;
  // The match must stop at the end or at a dot: "libfoo.so" accepts "libfoo.so.1" but not
  // "libfoo.so1".
  if (base[file.size()] != '\0' && base[file.size()] != '.') return 0;
  search->path = info->dlpi_name;
  return 1;
}

}  // namespace

uint32_t loadlibrary(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  std::string directory, file;
  sharedobjectname(name, directory, file);
  void* handle = nullptr;
  if (!directory.empty()) {
    handle = dlopen(resolvepath(directory + file).c_str(), RTLD_NOW | RTLD_LOCAL);
  } else {
    loadedsearch search{&file, {}};
    // An object already in the process is opened again by its own path. That adds a reference, so
    // the dlclose in freelibrary gives back only this one.
    if (dl_iterate_phdr(findloaded, &search) != 0) handle = dlopen(search.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle == nullptr) return 0;
  librarytable& table = libraries();
  std::lock_guard<std::mutex> guard(table.lock);
  while (table.handles.count(table.next) != 0 || table.next < 0x00400000) {
    table.next += 0x10000;  // past one in use, or wrapped: never 0 or a small number
  }
  const uint32_t token = table.next;
  table.next += 0x10000;
  table.handles[token] = handle;
  return token;
}

void* libraryfunction(uint32_t token, const char* name) {
  if (name == nullptr) return nullptr;
  librarytable& table = libraries();
  void* handle;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.handles.find(token);
    if (it == table.handles.end()) return nullptr;
    handle = it->second;
  }
  // The lock is already released here, so the caller must not free the same token while this call
  // runs.
  return dlsym(handle, name);
}

bool freelibrary(uint32_t token) {
  librarytable& table = libraries();
  void* handle;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.handles.find(token);
    if (it == table.handles.end()) return false;
    handle = it->second;
    // The token goes before the library is closed, so a second call with it finds nothing and
    // returns false.
    table.handles.erase(it);
  }
  dlclose(handle);
  return true;
}

}  // namespace vqplat
