#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/charset.h"
#include "platform/file.h"
#include "platform/posix/statinfo.h"
#include "platform/sysroot.h"

// On disk, a key is a directory:
//   v          the values file (below), replaced whole by rename
//   l          the lock file, flock-ed exclusively around every change
//   k<name>    one directory per subkey, named by the encoded name
//   t.* n.* d.* temporary files and directories of writers (a killed writer
//              may leave one behind; nothing reads them)
// The store is the machine root's, written by every account of its group:
// its directories are made with shareddirectorypermissions and its files
// with sharedpermissions, whatever the umask.
// The values file: "VQREGV1\n", then uint32 length and bytes of the key's
// spelling, uint32 count, and per value (sorted by folded name) uint32 name
// length, name, uint32 type, uint32 data length, data; host byte order, and
// nothing after the last value.

namespace vqplat {
namespace {

struct regvalue {
  std::string name, folded;
  uint32_t type = 0;
  std::string data;
};

// One values file as read: the key's spelling, its values, and the identity
// of the file they came from. Shared by every handle (and the enumeration)
// that read the same file, and never changed once made.
struct regvalues {
  std::string spelling;
  std::vector<regvalue> values;
  fileinfo state;
};

}  // namespace
}  // namespace vqplat

struct vqplat::regkey {
  bool predefined = false;
  vqplat::regroots root = vqplat::regroots::localmachine;
  std::string dir;  // host directory (computed on use for a predefined key)
  bool write = false;

  // Subkey names in enumeration order, and the directory state they came from.
  std::vector<std::string> subkeys;
  bool listed = false;
  vqplat::fileinfo liststate;

  // The key's directory (O_PATH), so that reads look up one component, and
  // a deleted key is told by its link count; -1 for a predefined key.
  int fd = -1;

  // The values as last read (null: none read yet, or a predefined key
  // without a values file).
  std::shared_ptr<const vqplat::regvalues> current;
};

namespace vqplat {

namespace {

constexpr char kMagic[8] = {'V', 'Q', 'R', 'E', 'G', 'V', '1', '\n'};
// Longer encodings are cut and end in a hash of the whole name, so that a
// directory name stays well inside the host's 255 bytes.
constexpr size_t kEncodedMax = 200;
constexpr size_t kEncodedKeep = 160;

regkey predefinedkey(regroots root) {
  regkey key;
  key.predefined = true;
  key.root = root;
  key.write = true;
  return key;
}

// Built on first use and never destroyed: the installation paths of the
// service programs read the registry from a static constructor, before this
// unit's own statics would be set up, and exit handlers may still read it.
regkey& predefined(regroots root) {
  static regkey* hklm = new regkey(predefinedkey(regroots::localmachine));
  static regkey* hkcu = new regkey(predefinedkey(regroots::currentuser));
  return root == regroots::localmachine ? *hklm : *hkcu;
}

std::atomic<unsigned> tempcounter{0};

std::string tempname(const char* prefix) {
  return std::string(prefix) + "." + std::to_string(::getpid()) + "." + std::to_string(tempcounter++);
}

int32_t winerror(int e) {
  switch (e) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR: return 2;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case ENAMETOOLONG: return 161;
    case ENOSPC: return 112;
    default: return 1016;
  }
}

std::string fold(std::string_view name) {
  const unsigned char* up = ansiuppertable();
  std::string out(name);
  for (char& c : out) c = static_cast<char>(up[static_cast<unsigned char>(c)]);
  return out;
}

// Case-insensitive order, the spelling deciding between equal foldings.
bool namebefore(const std::string& a, const std::string& b) {
  std::string fa = fold(a), fb = fold(b);
  if (fa != fb)
    return std::lexicographical_compare(fa.begin(), fa.end(), fb.begin(), fb.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  return a < b;
}

// The directory entry of a subkey: 'k', then the folded name with every
// byte but A-Z, 0-9, '-' and '_' written as %XX. Nothing of a name can
// become a separator or a dot component.
std::string encode(std::string_view name) {
  static const char hexdigits[] = "0123456789ABCDEF";
  const std::string folded = fold(name);
  std::string out = "k";
  for (char ch : folded) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hexdigits[c >> 4]);
      out.push_back(hexdigits[c & 15]);
    }
  }
  if (out.size() <= kEncodedMax) return out;
  size_t keep = kEncodedKeep;
  while (keep > 0 && (out[keep - 1] == '%' || (keep >= 2 && out[keep - 2] == '%'))) --keep;
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the folded name
  for (char c : folded) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  std::string tail = "~";
  for (int i = 15; i >= 0; --i) tail.push_back(hexdigits[(h >> (4 * i)) & 15]);
  return out.substr(0, keep) + tail;
}

int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The spelling back from a short encoding (upper case), for a key whose
// values file cannot be read.
std::string decode(std::string_view entry) {
  std::string out;
  for (size_t i = 1; i < entry.size(); ++i) {
    if (entry[i] == '%' && i + 2 < entry.size() && hexvalue(entry[i + 1]) >= 0 && hexvalue(entry[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexvalue(entry[i + 1]) * 16 + hexvalue(entry[i + 2])));
      i += 2;
    } else {
      out.push_back(entry[i]);
    }
  }
  return out;
}

std::string keydir(const regkey* key) {
  if (!key->predefined) return key->dir;
  return sysroot() + (key->root == regroots::localmachine ? "/registry/HKLM" : "/registry/HKCU");
}

// The store's paths are host paths already, spelled as the store made them:
// a plain stat, without the case-insensitive resolution of stored paths.
int hoststat(const std::string& path, fileinfo& info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  fillinfo(st, info);
  return 0;
}

// A file of the key's directory: through its descriptor where it has one.
int statin(int dirfd, const std::string& dir, const char* name, fileinfo& info) {
  struct stat st;
  const int r = dirfd >= 0 ? ::fstatat(dirfd, name, &st, 0) : ::stat((dir + "/" + name).c_str(), &st);
  if (r != 0) return errno;
  fillinfo(st, info);
  return 0;
}

// Whether the key behind a descriptor still exists (a removed directory has
// no links).
bool alive(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

bool isdir(const std::string& path) {
  fileinfo info;
  return hoststat(path, info) == 0 && info.isdirectory;
}

// Whether an open key still exists: a handle's directory may have been
// deleted (and another key made under its name) since it was opened.
bool keyexists(const regkey* key, const std::string& dir) { return key->fd >= 0 ? alive(key->fd) : isdir(dir); }

bool samefile(const fileinfo& a, const fileinfo& b) {
  return a.inode == b.inode && a.device == b.device && a.size == b.size && a.mtimens == b.mtimens;
}

// Write access to a key: the owner write bit of its directory.
int32_t writable(const std::string& dir) {
  fileinfo info;
  int e = hoststat(dir, info);
  if (e != 0) return winerror(e);
  return (info.permissions & 0200) ? 0 : 5;
}

// The components of a name argument; 161 for an empty or overlong one.
int32_t splitname(std::string_view name, regname how, std::vector<std::string_view>& out) {
  out.clear();
  if (how == regname::literal) {
    if (name.empty() || name.size() > regmaxname) return 161;
    out.push_back(name);
    return 0;
  }
  if (name.empty()) return 0;
  size_t start = 0;
  while (true) {
    size_t bs = name.find('\\', start);
    std::string_view part = name.substr(start, bs == std::string_view::npos ? std::string_view::npos : bs - start);
    if (part.empty() || part.size() > regmaxname) return 161;
    out.push_back(part);
    if (bs == std::string_view::npos) return 0;
    start = bs + 1;
  }
}

void putu32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

bool getu32(const std::string& in, size_t& at, uint32_t& v) {
  if (in.size() - at < 4) return false;
  std::memcpy(&v, in.data() + at, 4);
  at += 4;
  return true;
}

bool getbytes(const std::string& in, size_t& at, uint32_t n, std::string& out) {
  if (in.size() - at < n) return false;
  out.assign(in, at, n);
  at += n;
  return true;
}

std::string serialize(const std::string& spelling, const std::vector<regvalue>& values) {
  std::string out(kMagic, sizeof kMagic);
  putu32(out, static_cast<uint32_t>(spelling.size()));
  out += spelling;
  putu32(out, static_cast<uint32_t>(values.size()));
  for (const regvalue& v : values) {
    putu32(out, static_cast<uint32_t>(v.name.size()));
    out += v.name;
    putu32(out, v.type);
    putu32(out, static_cast<uint32_t>(v.data.size()));
    out += v.data;
  }
  return out;
}

bool parse(const std::string& in, std::string& spelling, std::vector<regvalue>& values) {
  values.clear();
  if (in.size() < sizeof kMagic || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0) return false;
  size_t at = sizeof kMagic;
  uint32_t n = 0, count = 0;
  if (!getu32(in, at, n) || n > regmaxname || !getbytes(in, at, n, spelling)) return false;
  if (!getu32(in, at, count) || count > (in.size() - at) / 12) return false;
  values.resize(count);
  for (regvalue& v : values) {
    if (!getu32(in, at, n) || n > regmaxname || !getbytes(in, at, n, v.name)) return false;
    if (!getu32(in, at, v.type) || !getu32(in, at, n) || !getbytes(in, at, n, v.data)) return false;
    v.folded = fold(v.name);
  }
  return at == in.size();
}

// Reads the values file (through the key's descriptor where given) whole,
// with the facts of what was read; 0 or an errno.
int readwhole(int dirfd, const std::string& path, std::string& out, fileinfo& info) {
  int fd;
  do {
    fd = dirfd >= 0 ? ::openat(dirfd, "v", O_RDONLY | O_CLOEXEC) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st;
  int e = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (e == 0) {
    fillinfo(st, info);
    out.resize(static_cast<size_t>(st.st_size));
    size_t at = 0;
    while (true) {
      if (at == out.size()) out.resize(out.size() + 4096);
      const ssize_t n = ::read(fd, &out[at], out.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        e = errno;
        break;
      }
      if (n == 0) break;
      at += static_cast<size_t>(n);
    }
    out.resize(at);
  }
  ::close(fd);
  return e;
}

// Writes `data` to a temporary file of the directory and renames it over
// `name`: the file holds the old or the new bytes, whole, whatever happens,
// and has the store's bits whatever the bits of the file it replaces.
//
// Readers know a values file by its inode, size and modification time. A
// freed inode number may come back at once, and the clock that stamps files
// is coarse, so the new file's time is made later than the old file's:
// within one key the identity of the values file never repeats.
int replacewhole(const std::string& dir, const char* name, const std::string& data) {
  const std::string temp = dir + "/" + tempname("t");
  vqfile f;
  if (f.openshared(temp, fileopen::createnew) != 0) return f.error();
  int e = f.write(data.data(), data.size());
  fileinfo old, made;
  if (e == 0 && hoststat(dir + "/" + name, old) == 0 && f.info(made) == 0 && made.mtimens <= old.mtimens) {
    const int64_t t = old.mtimens + 1;
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)}};
    if (::futimens(f.descriptor(), times) != 0) e = errno;
  }
  if (e == 0) e = f.close();
  if (e == 0) e = renamefile(temp, dir + "/" + name);
  if (e != 0) {
    // Best effort: e tells.
    (void)f.close();
    (void)removefile(temp);
  }
  return e;
}

// The exclusive lock of a key directory, held for the object's lifetime.
class keylock {
 public:
  explicit keylock(const std::string& dir) {
    if (file_.openshared(dir + "/l", fileopen::openalways) != 0) {
      error_ = file_.error();
      return;
    }
    error_ = file_.lock(true, true);
  }
  int error() const { return error_; }

 private:
  vqfile file_;
  int error_ = 0;
};

// Values files read by this process, by path. Bounded: when it grows past
// the limit it starts again empty.
constexpr size_t kCacheMax = 8192;
std::mutex cachelock;
std::unordered_map<std::string, std::shared_ptr<const regvalues>>& valuecachemap() {
  static auto* cache = new std::unordered_map<std::string, std::shared_ptr<const regvalues>>;
  return *cache;
}

// The values file at `path` through the cache: 0, EBADMSG when the file
// cannot be read as a values file, or the errno of the failure.
int readvalues(int dirfd, const std::string& dir, std::shared_ptr<const regvalues>& out) {
  const std::string path = dir + "/v";
  fileinfo now;
  if (int e = statin(dirfd, dir, "v", now)) return e;
  {
    std::lock_guard<std::mutex> g(cachelock);
    auto& valuecache = valuecachemap();
    auto it = valuecache.find(path);
    if (it != valuecache.end() && samefile(it->second->state, now)) {
      out = it->second;
      return 0;
    }
  }
  std::string data;
  auto parsed = std::make_shared<regvalues>();
  if (int e = readwhole(dirfd, path, data, parsed->state)) return e;
  if (!parse(data, parsed->spelling, parsed->values)) return EBADMSG;
  out = parsed;
  std::lock_guard<std::mutex> g(cachelock);
  auto& valuecache = valuecachemap();
  if (valuecache.size() >= kCacheMax) valuecache.clear();
  valuecache[path] = out;
  return 0;
}

// The key's values as the file holds them now.
int32_t loadvalues(regkey* key) {
  const std::string dir = keydir(key);
  int e = readvalues(key->fd, dir, key->current);
  if (e == ENOENT) {
    key->current.reset();
    if (key->predefined) return 0;
    if (!alive(key->fd)) return 1018;
    // A predefined key has no values file until a value is set on it.
    return key->predefined ? 0 : 1009;
  }
  if (e == EBADMSG) {
    key->current.reset();
    return 1009;
  }
  return winerror(e);
}

const std::vector<regvalue>& valuesof(const regkey* key) {
  static const std::vector<regvalue> none;
  return key->current ? key->current->values : none;
}

const regvalue* findvalue(const regkey* key, const char* name) {
  const std::string folded = fold(name ? name : "");
  for (const regvalue& v : valuesof(key))
    if (v.folded == folded) return &v;
  return nullptr;
}

int32_t copyname(const std::string& name, char* out, uint32_t* size) {
  if (size == nullptr) return 87;
  if (out == nullptr || *size < name.size() + 1) {
    *size = static_cast<uint32_t>(name.size());
    return 234;
  }
  std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  *size = static_cast<uint32_t>(name.size());
  return 0;
}

int32_t copydata(const regvalue& v, uint32_t* type, void* data, uint32_t* size) {
  if (type) *type = v.type;
  if (data == nullptr) {
    if (size) *size = static_cast<uint32_t>(v.data.size());
    return 0;
  }
  if (size == nullptr) return 87;
  if (*size < v.data.size()) {
    *size = static_cast<uint32_t>(v.data.size());
    return 234;
  }
  std::memcpy(data, v.data.data(), v.data.size());
  *size = static_cast<uint32_t>(v.data.size());
  return 0;
}

// Makes the subkey directory `child` of `dir`, named `spelling`, unless it
// exists. The caller holds the parent's lock.
int32_t makekey(const std::string& dir, const std::string& child, std::string_view spelling, bool& made) {
  made = false;
  if (isdir(child)) return 0;
  const std::string temp = dir + "/" + tempname("n");
  if (int e = makeshareddirectories(temp)) return winerror(e);
  int e = replacewhole(temp, "v", serialize(std::string(spelling), {}));
  if (e == 0 && ::rename(temp.c_str(), child.c_str()) != 0) e = errno;
  if (e != 0) {
    (void)removefile(temp + "/v");  // best effort, as the rmdir: e tells
    ::rmdir(temp.c_str());
    return winerror(e);
  }
  made = true;
  return 0;
}

int32_t checkhandle(const regkey* key) { return key == nullptr ? 6 : 0; }

// A new handle on the open directory descriptor (closed on failure).
int32_t makehandle(const std::string& dir, int fd, bool write, regkey** out) {
  if (write) {
    if (int32_t r = writable(dir)) {
      ::close(fd);
      return r;
    }
  }
  regkey* key = new (std::nothrow) regkey;
  if (key == nullptr) {
    ::close(fd);
    return 14;
  }
  key->dir = dir;
  key->fd = fd;
  key->write = write;
  *out = key;
  return 0;
}

}  // namespace

regkey* regroot(regroots which) { return &predefined(which); }

int32_t regopenkey(regkey* parent, std::string_view name, bool write, regkey** out, regname how) {
  if (out == nullptr) return 87;
  *out = nullptr;
  if (int32_t r = checkhandle(parent)) return r;
  std::vector<std::string_view> parts;
  if (int32_t r = splitname(name, how, parts)) return r;
  std::string dir = keydir(parent);
  std::string rel = ".";
  for (std::string_view part : parts) rel += "/" + encode(part);
  dir += rel.substr(1);
  int fd;
  do {
    fd = parent->fd >= 0 ? ::openat(parent->fd, rel.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                         : ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    if (parent->fd >= 0 && !alive(parent->fd)) return 1018;
    return e == ENOENT || e == ENOTDIR ? 2 : winerror(e);
  }
  return makehandle(dir, fd, write, out);
}

int32_t regcreatekey(regkey* parent, std::string_view name, bool write, regkey** out, bool* created, regname how) {
  if (out == nullptr) return 87;
  *out = nullptr;
  if (created) *created = false;
  if (int32_t r = checkhandle(parent)) return r;
  std::vector<std::string_view> parts;
  if (int32_t r = splitname(name, how, parts)) return r;
  std::string dir = keydir(parent);
  if (parent->predefined) {
    if (int e = makeshareddirectories(dir)) return winerror(e);
  } else if (!keyexists(parent, dir)) {
    return 1018;
  }
  bool made = false;
  for (std::string_view part : parts) {
    const std::string child = dir + "/" + encode(part);
    made = false;
    if (!isdir(child)) {
      if (int32_t r = writable(dir)) return r;
      keylock lock(dir);
      if (lock.error() != 0) return winerror(lock.error());
      if (!isdir(dir)) return 1018;
      if (int32_t r = makekey(dir, child, part, made)) return r;
    }
    dir = child;
  }
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return winerror(errno);
  if (int32_t r = makehandle(dir, fd, write, out)) return r;
  if (created) *created = made;
  return 0;
}

int32_t regclosekey(regkey* key) {
  if (key == nullptr || key->predefined) return 0;
  if (key->fd >= 0) ::close(key->fd);
  delete key;
  return 0;
}

int32_t regdeletekey(regkey* parent, std::string_view name, regname how) {
  if (int32_t r = checkhandle(parent)) return r;
  if (!parent->write) return 5;
  std::vector<std::string_view> parts;
  if (int32_t r = splitname(name, how, parts)) return r;
  if (parts.empty()) return 161;
  std::string dir = keydir(parent);
  for (size_t i = 0; i + 1 < parts.size(); ++i) dir += "/" + encode(parts[i]);
  const std::string child = dir + "/" + encode(parts.back());
  if (parts.size() == 1 ? !keyexists(parent, dir) : !isdir(dir)) return parent->predefined ? 2 : 1018;
  if (int32_t r = writable(dir)) return r;
  keylock lock(dir);
  if (lock.error() != 0) return winerror(lock.error());
  if (!isdir(child)) return 2;
  keylock childlock(child);
  if (childlock.error() != 0) return winerror(childlock.error());
  std::vector<std::string> files;
  DIR* d = ::opendir(child.c_str());
  if (d == nullptr) return winerror(errno);
  bool hassubkeys = false;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (n[0] == 'k') hassubkeys = true;
    files.push_back(n);
  }
  ::closedir(d);
  if (hassubkeys) return 5;
  // Renamed away first, so that the key is gone at once and whole.
  const std::string gone = dir + "/" + tempname("d");
  if (::rename(child.c_str(), gone.c_str()) != 0) return winerror(errno);
  for (const std::string& f : files) {
    const std::string p = gone + "/" + f;
    if (::unlink(p.c_str()) != 0) ::rmdir(p.c_str());
  }
  ::rmdir(gone.c_str());
  return 0;
}

int32_t regqueryvalue(regkey* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  if (int32_t r = checkhandle(key)) return r;
  if (data != nullptr && size == nullptr) return 87;
  if (int32_t r = loadvalues(key)) return r;
  const regvalue* v = findvalue(key, name);
  if (v == nullptr) return 2;
  return copydata(*v, type, data, size);
}

namespace {

// Changes the values of an open key under its lock: `change` edits a copy of
// the values as they are now (returning 0 or a result); the copy replaces
// the values file whole.
template <class F>
int32_t changevalues(regkey* key, F change) {
  if (int32_t r = checkhandle(key)) return r;
  if (!key->write) return 5;
  const std::string dir = keydir(key);
  if (!keyexists(key, dir)) return key->predefined ? 2 : 1018;
  if (int32_t r = writable(dir)) return r;
  keylock lock(dir);
  if (lock.error() != 0) return winerror(lock.error());
  if (int32_t r = loadvalues(key)) return r;
  std::vector<regvalue> values = valuesof(key);
  if (int32_t r = change(values)) return r;
  const int e = replacewhole(dir, "v", serialize(key->current ? key->current->spelling : std::string(), values));
  key->current.reset();
  if (e == ENOENT) return 1018;
  return winerror(e);
}

}  // namespace

int32_t regsetvalue(regkey* key, const char* name, uint32_t type, const void* data, uint32_t size) {
  if (data == nullptr && size != 0) return 87;
  regvalue v;
  v.name = name ? name : "";
  if (v.name.size() > regmaxname) return 87;
  v.folded = fold(v.name);
  v.type = type;
  v.data.assign(static_cast<const char*>(data), size);
  return changevalues(key, [&](std::vector<regvalue>& values) -> int32_t {
    auto at = std::find_if(values.begin(), values.end(), [&](const regvalue& x) { return x.folded == v.folded; });
    if (at != values.end()) {
      v.name = at->name;  // the value keeps the spelling it was created with
      *at = std::move(v);
    } else {
      values.insert(std::lower_bound(values.begin(), values.end(), v,
                                     [](const regvalue& a, const regvalue& b) { return namebefore(a.name, b.name); }),
                    std::move(v));
    }
    return 0;
  });
}

int32_t regdeletevalue(regkey* key, const char* name) {
  const std::string folded = fold(name ? name : "");
  return changevalues(key, [&](std::vector<regvalue>& values) -> int32_t {
    auto at = std::find_if(values.begin(), values.end(), [&](const regvalue& x) { return x.folded == folded; });
    if (at == values.end()) return 2;
    values.erase(at);
    return 0;
  });
}

int32_t regenumkey(regkey* key, uint32_t index, char* name, uint32_t* namesize) {
  if (int32_t r = checkhandle(key)) return r;
  if (namesize == nullptr) return 87;
  const std::string dir = keydir(key);
  fileinfo now;
  struct stat st;
  int e = 0;
  if (key->fd < 0) {
    e = hoststat(dir, now);
  } else if (::fstat(key->fd, &st) != 0 || st.st_nlink == 0) {
    e = ENOENT;
  } else {
    fillinfo(st, now);
  }
  if (e != 0) {
    if (key->predefined && e == ENOENT) return 259;
    return e == ENOENT ? 1018 : winerror(e);
  }
  const bool same = key->listed && now.inode == key->liststate.inode && now.mtimens == key->liststate.mtimens &&
                    now.device == key->liststate.device;
  if (index == 0 || !same) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return winerror(errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != 'k') continue;
      const std::string entry = e->d_name;
      std::shared_ptr<const regvalues> child;
      if (readvalues(-1, dir + "/" + entry, child) == 0) {
        names.push_back(child->spelling);
      } else if (entry.find('~') == std::string::npos && isdir(dir + "/" + entry)) {
        names.push_back(decode(entry));
      }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), namebefore);
    key->subkeys = std::move(names);
    key->liststate = now;
    key->listed = true;
  }
  if (index >= key->subkeys.size()) return 259;
  return copyname(key->subkeys[index], name, namesize);
}

int32_t regenumvalue(regkey* key, uint32_t index, char* name, uint32_t* namesize, uint32_t* type, void* data,
                     uint32_t* size) {
  if (int32_t r = checkhandle(key)) return r;
  if (int32_t r = loadvalues(key)) return r;
  const std::vector<regvalue>& values = valuesof(key);
  if (index >= values.size()) return 259;
  const regvalue& v = values[index];
  if (namesize != nullptr || name != nullptr) {
    if (int32_t r = copyname(v.name, name, namesize)) return r;
  }
  return copydata(v, type, data, size);
}

}  // namespace vqplat
