/*
 * Reads and changes single keys of ini files while keeping the other lines as they stand. A file
 * is parsed into lines that hold their own text and line ends; readers share parsed files through
 * a cache that is checked against the file's size, time and identity. A writer goes past the
 * cache: it locks the file, reads and edits the lines, writes them to a temporary file and renames
 * that over the original. The rename gives the path a new inode, which makes the cached copy
 * stale.
 */
#include "platform/profile.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/sysroot.h"

namespace vqplat {

namespace {

// One line of an ini file as it stands, with its line end.
struct iniline {
  enum kind { other, section, key };
  std::string text;  // without the line end
  std::string end;   // "\r\n", "\n" or "" for a last line without one
  kind type = other;
  std::string name;     // section or key name, trimmed
  size_t valuepos = 0;  // key lines: the offset just after '='
};

struct inifile {
  std::vector<iniline> lines;
};

struct stamp {
  // The default of -1 is no real file's size, so an unfilled stamp equals none taken from a file.
  int64_t size = -1;
  int64_t mtimens = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const stamp& o) const {
    return size == o.size && mtimens == o.mtimens && device == o.device && inode == o.inode;
  }
};

bool isblank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isblank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isblank(s.back())) s.remove_suffix(1);
  return s;
}

// Derives type, name and valuepos from the text, so it has to run again whenever the text changes.
void classify(iniline& l) {
  std::string_view t = trim(l.text);
  l.type = iniline::other;
  l.name.clear();
  if (t.empty() || t.front() == ';') return;
  if (t.front() == '[') {
    t.remove_prefix(1);
    size_t close = t.find(']');
    // A header without its closing bracket still counts, and what follows the bracket is ignored:
    // "[ a ] x" names the section "a".
    if (close != std::string_view::npos) t = t.substr(0, close);
    l.type = iniline::section;
    l.name.assign(trim(t));
    return;
  }
  size_t eq = l.text.find('=');
  if (eq == std::string::npos) return;
  l.type = iniline::key;
  l.name.assign(trim(std::string_view(l.text).substr(0, eq)));
  // The offset counts in the untrimmed text: in " k = v" the sign is at 3 and the value starts at
  // 4.
  l.valuepos = eq + 1;
}

inifile parse(const std::string& data) {
  inifile f;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    iniline l;
    if (nl == std::string::npos) {
      l.text = data.substr(pos);
      pos = data.size();
    } else {
      size_t stop = nl;
      // Only a carriage return right before the newline belongs to the line end; one elsewhere
      // stays in the text.
      if (stop > pos && data[stop - 1] == '\r') --stop;
      l.text = data.substr(pos, stop - pos);
      l.end = data.substr(stop, nl + 1 - stop);
      pos = nl + 1;
    }
    classify(l);
    f.lines.push_back(std::move(l));
  }
  return f;
}

// Undoes parse exactly: with no line changed, the bytes come out as they were read.
std::string serialise(const inifile& f) {
  std::string out;
  for (const iniline& l : f.lines) out += l.text + l.end;
  return out;
}

// Index of the first section header of that name, or -1.
long findsection(const inifile& f, std::string_view name) {
  // When a section name occurs twice only the first is found, so keys under the second are neither
  // read nor changed.
  for (size_t i = 0; i < f.lines.size(); ++i)
    if (f.lines[i].type == iniline::section && samefilename(f.lines[i].name, name)) return static_cast<long>(i);
  return -1;
}

// One past the last line of the section whose header is at `header`.
size_t sectionend(const inifile& f, size_t header) {
  size_t i = header + 1;
  while (i < f.lines.size() && f.lines[i].type != iniline::section) ++i;
  return i;
}

long findkey(const inifile& f, size_t header, std::string_view key) {
  size_t end = sectionend(f, header);
  for (size_t i = header + 1; i < end; ++i)
    if (f.lines[i].type == iniline::key && samefilename(f.lines[i].name, key)) return static_cast<long>(i);
  return -1;
}

std::string inipath(const char* file) {
  std::string_view f(file);
  bool bare = f.find('/') == std::string_view::npos && f.find('\\') == std::string_view::npos &&
              !(f.size() >= 2 && f[1] == ':');
  // A name without directory or drive, such as "app.ini", is looked for in the Windows directory,
  // not the current one.
  if (bare) return resolvepath(windowsdir() + "/" + std::string(f));
  return resolvepath(f);
}

bool readall(vqfile& file, std::string& data) {
  data.clear();
  char buf[8192];
  for (;;) {
    int64_t n = file.read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    data.append(buf, static_cast<size_t>(n));
  }
}

stamp stampfrom(const fileinfo& info) {
  stamp s;
  s.size = info.size;
  s.mtimens = info.mtimens;
  s.device = info.device;
  s.inode = info.inode;
  return s;
}

// The open file's facts, not the path's: they describe what is read.
bool stampof(vqfile& file, stamp& s) {
  fileinfo info;
  if (file.info(info) != 0) return false;
  s = stampfrom(info);
  return true;
}

bool stampofpath(const std::string& host, stamp& s) {
  fileinfo info;
  if (statpath(host, info) != 0) return false;
  s = stampfrom(info);
  return true;
}

// Parsed files by host path, each valid while its stamp holds.
struct cached {
  stamp when;
  std::shared_ptr<const inifile> file;
};
// Guards the cache but is not held while a file is read. Two threads may thus parse the same file
// at once; the later one's entry replaces the other.
std::mutex cachelock;
std::map<std::string, cached> cache;

// The current contents of the ini file, or null when it cannot be read.
std::shared_ptr<const inifile> load(const std::string& host) {
  stamp now;
  if (!stampofpath(host, now)) {
    std::lock_guard<std::mutex> g(cachelock);
    cache.erase(host);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(cachelock);
    auto it = cache.find(host);
    // The caller shares ownership, so its parsed file stays valid when another thread replaces or
    // erases the entry.
    if (it != cache.end() && it->second.when == now) return it->second.file;
  }
  vqfile f;
  if (f.open(host, fileopen::read) != 0) return nullptr;
  stamp read;
  std::string data;
  // The stamp is taken before the data. If the file changes during the read, the entry carries the
  // earlier stamp, and the next load compares that with the newer facts.
  if (!stampof(f, read) || !readall(f, data)) return nullptr;
  auto parsed = std::make_shared<const inifile>(parse(data));
  std::lock_guard<std::mutex> g(cachelock);
  cache[host] = cached{read, parsed};
  return parsed;
}

// The value of a key, trimmed; false when the file, section or key is missing.
bool lookup(const char* section, const char* key, const char* file, std::string& value) {
  if (section == nullptr || key == nullptr || file == nullptr) return false;
  std::shared_ptr<const inifile> f = load(inipath(file));
  if (!f) return false;
  long s = findsection(*f, section);
  if (s < 0) return false;
  long k = findkey(*f, static_cast<size_t>(s), key);
  if (k < 0) return false;
  const iniline& l = f->lines[static_cast<size_t>(k)];
  std::string_view v = trim(std::string_view(l.text).substr(l.valuepos));
  // One pair of matching quotes is removed after the trimming, so blanks inside them survive. The
  // size check keeps a lone quote character as it is.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  value.assign(v);
  return true;
}

bool haslinebreak(const char* s) { return s != nullptr && std::strpbrk(s, "\r\n") != nullptr; }

// Applies the change; false when it changes nothing.
bool modify(inifile& f, const char* section, const char* key, const char* value) {
  long s = findsection(f, section);
  if (key == nullptr) {
    if (s < 0) return false;
    size_t end = sectionend(f, static_cast<size_t>(s));
    // The section goes from its header up to the next header, with the comments and blank lines
    // between them.
    f.lines.erase(f.lines.begin() + s, f.lines.begin() + static_cast<long>(end));
    return true;
  }
  // New lines take the first line end found in the file; a file without one gets CRLF.
  std::string eol = "\r\n";
  for (const iniline& l : f.lines)
    if (!l.end.empty()) {
      eol = l.end;
      break;
    }
  long k = s < 0 ? -1 : findkey(f, static_cast<size_t>(s), key);
  if (value == nullptr) {
    if (k < 0) return false;
    f.lines.erase(f.lines.begin() + k);
    return true;
  }
  if (k >= 0) {
    iniline& l = f.lines[static_cast<size_t>(k)];
    // The key keeps the file's spelling, but blanks around the sign are lost: "Key = 1" set to 2
    // becomes "Key=2". Setting it to 1 also counts as a change, since "Key=1" differs from the old
    // text.
    std::string text = l.name + "=" + value;
    if (text == l.text) return false;
    l.text = text;
    classify(l);
    return true;
  }
  iniline nl;
  nl.text = std::string(key) + "=" + value;
  nl.end = eol;
  classify(nl);
  if (s < 0) {
    // Without this the new header would run on at the end of an unfinished last line.
    if (!f.lines.empty() && f.lines.back().end.empty()) f.lines.back().end = eol;
    iniline h;
    h.text = "[" + std::string(section) + "]";
    h.end = eol;
    classify(h);
    f.lines.push_back(std::move(h));
    f.lines.push_back(std::move(nl));
    return true;
  }
  size_t at = static_cast<size_t>(s) + 1;
  size_t end = sectionend(f, static_cast<size_t>(s));
  // The new key goes after the section's last key, or right below the header when there is none,
  // so blank lines and comments before the next header stay behind it.
  for (size_t i = at; i < end; ++i)
    if (f.lines[i].type == iniline::key) at = i + 1;
  if (at > 0 && f.lines[at - 1].end.empty()) f.lines[at - 1].end = eol;
  f.lines.insert(f.lines.begin() + static_cast<long>(at), std::move(nl));
  return true;
}

// Together with the process id this keeps the temporary names of concurrent writers apart.
std::atomic<unsigned> tempcounter{0};

}  // namespace

uint32_t getprivateprofilestring(const char* section, const char* key, const char* defaultvalue, char* out,
                                 uint32_t size, const char* file) {
  if (out == nullptr || size == 0) return 0;
  std::string value;
  if (!lookup(section, key, file, value)) value = defaultvalue ? defaultvalue : "";
  // One byte is kept for the terminating zero: with a size of 4, "hello" is cut to "hel" and 3 is
  // returned.
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

int32_t getprivateprofileint(const char* section, const char* key, int32_t defaultvalue, const char* file) {
  std::string value;
  if (!lookup(section, key, file, value)) return defaultvalue;
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  int64_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + (value[i] - '0');
    // Capping after each digit keeps the next multiplication from overflowing. The cap is one
    // above INT32_MAX so that "-2147483648" comes out exactly; a positive value is lowered below.
    if (n > static_cast<int64_t>(INT32_MAX) + 1) n = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) n = INT32_MAX;
  return static_cast<int32_t>(n);
}

bool writeprivateprofilestring(const char* section, const char* key, const char* value, const char* file) {
  if (section == nullptr || file == nullptr) return false;
  // A line break in a part would split it into further lines, which the next parse could take for
  // other keys or headers.
  if (haslinebreak(section) || haslinebreak(key) || haslinebreak(value)) return false;
  const std::string host = inipath(file);
  const bool deleting = key == nullptr || value == nullptr;

  vqfile locked;
  for (;;) {
    // Deleting from a file that does not exist succeeds and does not create it.
    if (deleting && !pathexists(host)) return true;
    // A file made here is the machine root's, written by every account.
    if (locked.openshared(host, deleting ? fileopen::update : fileopen::openalways) != 0) {
      // The file vanished between the check and the open; the next round finds it missing and
      // reports success.
      if (deleting && locked.error() == ENOENT) continue;
      return false;
    }
    // The lock stays with this descriptor until the function returns, so it also covers the rename
    // at the end.
    if (locked.lock(true, true) != 0) return false;
    // A writer that renamed its file over this path while we waited has left
    // us holding the old file: start again on the new one.
    stamp mine, current;
    if (stampof(locked, mine) && stampofpath(host, current) && mine.inode == current.inode &&
        mine.device == current.device)
      break;
    (void)locked.close();  // nothing was written to it
  }

  std::string data;
  if (!readall(locked, data)) return false;
  inifile f = parse(data);
  if (!modify(f, section, key, value)) return true;
  std::string out = serialise(f);

  // The temporary file lies beside the original because a rename cannot cross file systems.
  std::string temp = host + ".vqtmp" + std::to_string(::getpid()) + "." + std::to_string(tempcounter++);
  vqfile t;
  if (t.open(temp, fileopen::createnew, 0600) != 0) return false;
  // The file that replaces the original keeps its permission bits.
  fileinfo original;
  bool ok = locked.info(original) == 0 && t.setpermissions(original.permissions) == 0;
  // The data is synced before the rename, so that after a crash the name does not stand for
  // contents that never reached the disk.
  ok = ok && t.write(out.data(), out.size()) == 0 && t.sync() == 0;
  // The close comes first in the condition so that it runs after an earlier failure too, and its
  // own error prevents the rename.
  ok = t.close() == 0 && ok;
  if (ok) ok = renamefile(temp, host) == 0;
  if (!ok) (void)removefile(temp);  // best effort: false tells
  return ok;
}

}  // namespace vqplat
