/*
 * Turns stored paths, which may have drive letters and backslashes, into host paths, and finds
 * entries whose names differ only in ASCII case. The conversion is first done on the text alone;
 * if the result does not exist as spelled, it is walked part by part and matched against the
 * directories on disk.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "platform/sysroot.h"

namespace vqplat {

namespace {

char asciilower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool entryexists(const std::string& p) {
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as an entry.
  return ::lstat(p.c_str(), &st) == 0;
}

// Appends `rest` (separators '\' or '/') to `out` with '/' separators and no
// runs of them.
void appendcomponents(std::string& out, std::string_view rest) {
  for (char c : rest) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
}

// The entry of `dir` that equals `name` without regard to case; the first in
// byte order when several do, "" when none does.
std::string findnocase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    // readdir promises no order, so taking the smallest name keeps the choice the same from call
    // to call.
    if (samefilename(n, name) && (best.empty() || n < best)) best.assign(n);
  }
  ::closedir(d);
  return best;
}

}  // namespace

bool samefilename(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciilower(a[i]) != asciilower(b[i])) return false;
  return true;
}

std::string hostpath(std::string_view stored) {
  std::string out;
  if (stored.size() >= 2 && isletter(stored[0]) && stored[1] == ':') {
    out = drivedir(stored[0]) + "/";
    // Only the letter and colon go, so "C:foo" and "C:\foo" both end up directly under the drive's
    // directory.
    stored.remove_prefix(2);
  } else if (!stored.empty() && stored[0] == '\\') {
    out = drivedir('c') + "/";
  }
  appendcomponents(out, stored);
  return out;
}

std::string resolvepath(std::string_view stored) {
  std::string host = hostpath(stored);
  if (host.empty() || entryexists(host)) return host;

  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is inclusive so that a trailing slash yields an empty last part and survives the
  // rebuild.
  while (start <= host.size()) {
    size_t slash = host.find('/', start);
    if (slash == std::string::npos) slash = host.size();
    parts.emplace_back(host, start, slash - start);
    start = slash + 1;
  }
  std::string out;
  bool missing = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (i > 0) out.push_back('/');
    // After the first missing part the rest is copied as given, so a path to be created keeps its
    // spelling.
    if (part.empty() || part == "." || part == ".." || missing) {
      out += part;
      continue;
    }
    std::string exact = out + part;
    if (entryexists(exact)) {
      out = exact;
      continue;
    }
    std::string dir = out;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string found = findnocase(dir, part);
    if (found.empty()) {
      missing = true;
      out += part;
    } else {
      out += found;
    }
  }
  return out;
}

}  // namespace vqplat
