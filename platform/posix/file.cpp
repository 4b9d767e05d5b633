#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/paths.h"
#include "platform/posix/statinfo.h"

namespace vqplat {

namespace {

// Fault injection state. `armed` keeps the common path to one atomic load.
std::atomic<bool> armed{false};
std::mutex faultlock;
filefaults faults;
// Each kind's count of calls since the faults were set.
struct faultcounts {
  int64_t open = 0, write = 0, shortwrite = 0, sync = 0, truncate = 0, rename = 0, remove = 0, freespace = 0;
};
faultcounts counts;
int64_t bytesleft = 0;

bool matches(const std::string& host) { return faults.match.empty() || host.find(faults.match) != std::string::npos; }

// The errno that a call of the kind `point` on `host` is to fail with, or 0.
int injected(faultpoint filefaults::*point, int64_t faultcounts::*count, const std::string& host) {
  if (!armed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> g(faultlock);
  if (!matches(host)) return 0;
  return faultfires(faults.*point, counts.*count);
}

// How many of n bytes a write to `host` may land, and the errno it then
// reports (0 for a plain write of everything).
size_t writelimit(const std::string& host, size_t n, int& err) {
  err = 0;
  if (!armed.load(std::memory_order_acquire)) return n;
  std::lock_guard<std::mutex> g(faultlock);
  if (!matches(host)) return n;
  // Both kinds count every write.
  const int failed = faultfires(faults.write, counts.write);
  const int cut = faultfires(faults.shortwrite, counts.shortwrite);
  if (failed != 0) {
    err = failed;
    return 0;
  }
  size_t allowed = n;
  if (cut != 0) {
    allowed = n / 2;
    err = cut;
  }
  if (faults.fullat >= 0) {
    if (static_cast<int64_t>(allowed) > bytesleft) {
      allowed = static_cast<size_t>(bytesleft);
      err = ENOSPC;
    }
    bytesleft -= static_cast<int64_t>(allowed);
  }
  return allowed;
}

// The free bytes a fault lets freespace report (INT64_MAX: no such fault).
int64_t reportedfree() {
  if (!armed.load(std::memory_order_acquire)) return INT64_MAX;
  std::lock_guard<std::mutex> g(faultlock);
  return faults.freebytes < 0 ? INT64_MAX : faults.freebytes;
}

int openflags(fileopen mode) {
  switch (mode) {
    case fileopen::read: return O_RDONLY;
    case fileopen::update: return O_RDWR;
    case fileopen::openalways: return O_RDWR | O_CREAT;
    case fileopen::createnew: return O_RDWR | O_CREAT | O_EXCL;
    case fileopen::truncate: return O_RDWR | O_CREAT | O_TRUNC;
    case fileopen::append: return O_WRONLY | O_CREAT | O_APPEND;
  }
  return O_RDONLY;
}

// A new file at `host` with exactly `permissions`: made without a name in
// its directory, given its bits, then linked under the name, which fails
// with EEXIST when another process made the file meanwhile. `append` opens
// it for appending, else for reading and writing. The descriptor, or -errno.
int createexact(const std::string& host, bool append, mode_t permissions) {
  const size_t slash = host.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  const int access = append ? O_WRONLY : O_RDWR;
  int e = 0;
  int fd = ::open(dir.c_str(), O_TMPFILE | access | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::fchmod(fd, permissions) != 0 || (append && ::fcntl(fd, F_SETFL, O_APPEND) != 0) ||
        ::linkat(AT_FDCWD, self, AT_FDCWD, host.c_str(), AT_SYMLINK_FOLLOW) != 0)
      e = errno;
    if (e == 0) return fd;
    ::close(fd);
    // Without /proc the nameless file cannot be linked: a named one is.
    if (e != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return -e;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    // EOPNOTSUPP: a file system without nameless files; EISDIR, EINVAL: a
    // kernel without them.
    return -errno;
  }
  static std::atomic<unsigned> counter{0};
  const std::string temp = host + ".vqnew" + std::to_string(::getpid()) + "." + std::to_string(counter++);
  fd = ::open(temp.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | (append ? O_APPEND : 0), 0600);
  if (fd < 0) return -errno;
  e = ::fchmod(fd, permissions) != 0 ? errno : ::link(temp.c_str(), host.c_str()) != 0 ? errno : 0;
  (void)::unlink(temp.c_str());  // the file now has its own name, or is not kept
  if (e == 0) return fd;
  ::close(fd);
  return -e;
}

// Renames the host path `from` to `to` unless `to` exists: 0, EEXIST, or
// the errno (EINVAL or ENOSYS where the file system or the kernel has no
// such rename).
int renamehostnoreplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0) return 0;
  return errno;
#else
  return ENOSYS;
#endif
}

// A new directory at `host` with exactly shareddirectorypermissions: made
// under a hidden name beside it, given its bits, then renamed under its
// name, which fails with EEXIST when the name exists meanwhile.
int makeshareddirectory(const std::string& host) {
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) return EEXIST;
  const size_t slash = host.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : host.substr(0, slash);
  static std::atomic<unsigned> counter{0};
  const std::string temp = dir + "/.vqnew" + std::to_string(::getpid()) + "." + std::to_string(counter++);
  if (::mkdir(temp.c_str(), 0700) != 0) return errno;
  const int e = ::chmod(temp.c_str(), shareddirectorypermissions) != 0 ? errno : renamehostnoreplace(temp, host);
  if (e == 0) return 0;
  ::rmdir(temp.c_str());  // the hidden directory is not kept: e tells
  if (e != EINVAL && e != ENOSYS) return e;
  // Without the no-replace rename the directory is made under its name and
  // given its bits at once.
  if (::mkdir(host.c_str(), 0700) != 0) return errno;
  return ::chmod(host.c_str(), shareddirectorypermissions) != 0 ? errno : 0;
}

// Makes every missing directory of the host path with `make` (0, EEXIST for
// an existing one, or the errno); 0 when the path is a directory at the end.
template <class Make>
int makepath(const std::string& host, Make make) {
  if (host.empty()) return ENOENT;
  for (size_t i = 1; i <= host.size(); ++i) {
    if (i < host.size() && host[i] != '/') continue;
    const int e = make(host.substr(0, i));
    if (e != 0 && e != EEXIST) return e;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

void setfilefaults(const filefaults& f) {
  std::lock_guard<std::mutex> g(faultlock);
  faults = f;
  counts = faultcounts();
  bytesleft = f.fullat;
  armed.store(true, std::memory_order_release);
}

void clearfilefaults() {
  std::lock_guard<std::mutex> g(faultlock);
  armed.store(false, std::memory_order_release);
  faults = filefaults();
}

vqfile::~vqfile() { (void)close(); }  // its error is lost here, as the header says

vqfile::vqfile(vqfile&& other) noexcept : fd_(other.fd_), error_(other.error_), host_(std::move(other.host_)) {
  other.fd_ = -1;
}

vqfile& vqfile::operator=(vqfile&& other) noexcept {
  if (this != &other) {
    (void)close();  // as the destructor
    fd_ = other.fd_;
    error_ = other.error_;
    host_ = std::move(other.host_);
    other.fd_ = -1;
  }
  return *this;
}

int vqfile::open(std::string_view path, fileopen mode, uint32_t permissions) {
  (void)close();  // as the destructor
  host_ = resolvepath(path);
  if (int e = injected(&filefaults::open, &faultcounts::open, host_)) return error_ = e;
  int fd;
  do {
    fd = ::open(host_.c_str(), openflags(mode) | O_CLOEXEC, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  error_ = fd < 0 ? errno : 0;
  fd_ = fd;
  return error_;
}

int vqfile::openshared(std::string_view path, fileopen mode, uint32_t permissions) {
  if (mode == fileopen::read || mode == fileopen::update) return open(path, mode, permissions);
  (void)close();  // as the destructor
  host_ = resolvepath(path);
  if (int e = injected(&filefaults::open, &faultcounts::open, host_)) return error_ = e;
  const int existing = (openflags(mode) & ~(O_CREAT | O_EXCL)) | O_CLOEXEC;
  // A file made by another process between the two steps is opened as it
  // stands; a few rounds, since it may vanish again in between (a rotation).
  for (int round = 0;; ++round) {
    int fd = -1;
    if (mode != fileopen::createnew) {
      do {
        fd = ::open(host_.c_str(), existing);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno != ENOENT) return error_ = errno;
    }
    if (fd < 0) fd = createexact(host_, mode == fileopen::append, static_cast<mode_t>(permissions));
    if (fd >= 0) {
      fd_ = fd;
      return error_ = 0;
    }
    if (-fd != EEXIST || mode == fileopen::createnew || round == 8) return error_ = -fd;
  }
}

int vqfile::close() {
  if (fd_ < 0) return 0;
  int r = ::close(fd_);
  fd_ = -1;
  // A close interrupted by a signal has still released the descriptor.
  error_ = (r != 0 && errno != EINTR) ? errno : 0;
  return error_;
}

int64_t vqfile::read(void* buffer, size_t n) {
  ssize_t r;
  do {
    r = ::read(fd_, buffer, n);
  } while (r < 0 && errno == EINTR);
  error_ = r < 0 ? errno : 0;
  return r;
}

int64_t vqfile::readat(void* buffer, size_t n, int64_t offset) {
  ssize_t r;
  do {
    r = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  error_ = r < 0 ? errno : 0;
  return r;
}

int vqfile::write(const void* buffer, size_t n, size_t* done) { return writeat(buffer, n, -1, done); }

// offset < 0: at the current position.
int vqfile::writeat(const void* buffer, size_t n, int64_t offset, size_t* done) {
  if (done) *done = 0;
  if (fd_ < 0) return error_ = EBADF;
  int fault = 0;
  size_t allowed = writelimit(host_, n, fault);
  const char* p = static_cast<const char*>(buffer);
  size_t landed = 0;
  error_ = 0;
  while (landed < allowed) {
    ssize_t r = offset < 0 ? ::write(fd_, p + landed, allowed - landed)
                           : ::pwrite(fd_, p + landed, allowed - landed, static_cast<off_t>(offset) + landed);
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    if (r == 0) {
      error_ = ENOSPC;
      break;
    }
    landed += static_cast<size_t>(r);
  }
  if (done) *done = landed;
  if (error_ == 0 && landed < n) error_ = fault ? fault : ENOSPC;
  return error_;
}

int64_t vqfile::seek(int64_t offset, fileseek whence) {
  int w = whence == fileseek::begin ? SEEK_SET : whence == fileseek::current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), w);
  error_ = r < 0 ? errno : 0;
  return r;
}

int64_t vqfile::size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    error_ = errno;
    return -1;
  }
  error_ = 0;
  return st.st_size;
}

int vqfile::info(fileinfo& out) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return error_ = errno;
  fillinfo(st, out);
  return error_ = 0;
}

int vqfile::truncate(int64_t length) {
  if (int e = injected(&filefaults::truncate, &faultcounts::truncate, host_)) return error_ = e;
  int r;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return error_ = r != 0 ? errno : 0;
}

int vqfile::sync() {
  if (int e = injected(&filefaults::sync, &faultcounts::sync, host_)) return error_ = e;
  return error_ = ::fsync(fd_) != 0 ? errno : 0;
}

int vqfile::setpermissions(uint32_t permissions) {
  return error_ = ::fchmod(fd_, static_cast<mode_t>(permissions)) != 0 ? errno : 0;
}

int vqfile::lock(bool exclusive, bool wait) {
  int op = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int r;
  do {
    r = ::flock(fd_, op);
  } while (r != 0 && errno == EINTR);
  return error_ = r != 0 ? errno : 0;
}

int vqfile::unlock() { return error_ = ::flock(fd_, LOCK_UN) != 0 ? errno : 0; }

int statpath(std::string_view path, fileinfo& info) {
  std::string host = resolvepath(path);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return errno;
  fillinfo(st, info);
  return 0;
}

bool pathexists(std::string_view path) {
  std::string host = resolvepath(path);
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0;
}

int removefile(std::string_view path) {
  std::string host = resolvepath(path);
  if (int e = injected(&filefaults::remove, &faultcounts::remove, host)) return e;
  return ::unlink(host.c_str()) != 0 ? errno : 0;
}

int renamefile(std::string_view from, std::string_view to) {
  std::string a = resolvepath(from), b = resolvepath(to);
  if (int e = injected(&filefaults::rename, &faultcounts::rename, a)) return e;
  return ::rename(a.c_str(), b.c_str()) != 0 ? errno : 0;
}

int renamenoreplace(std::string_view from, std::string_view to) {
  std::string a = resolvepath(from), b = resolvepath(to);
  if (int e = injected(&filefaults::rename, &faultcounts::rename, a)) return e;
  const int e = renamehostnoreplace(a, b);
  if (e != EINVAL && e != ENOSYS) return e;
  // File systems without the no-replace rename: a hard link fails when the
  // target exists, and the old name is removed only once the new one holds.
  if (::link(a.c_str(), b.c_str()) != 0) return errno;
  if (::unlink(a.c_str()) != 0) return errno;
  return 0;
}

int syncdirectory(std::string_view path) {
  std::string host = resolvepath(path);
  if (int e = injected(&filefaults::sync, &faultcounts::sync, host)) return e;
  int fd;
  do {
    fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  const int r = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  return r;
}

int makedirectories(std::string_view path, uint32_t permissions) {
  return makepath(resolvepath(path), [permissions](const std::string& prefix) {
    return ::mkdir(prefix.c_str(), static_cast<mode_t>(permissions)) != 0 ? errno : 0;
  });
}

int makeshareddirectories(std::string_view path) { return makepath(resolvepath(path), makeshareddirectory); }

int64_t freespace(std::string_view path) {
  std::string host = resolvepath(path);
  if (injected(&filefaults::freespace, &faultcounts::freespace, host) != 0) return -1;
  struct statvfs s;
  if (::statvfs(host.c_str(), &s) != 0) return -1;
  const int64_t free = static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
  return std::min(free, reportedfree());
}

std::string tempdirectory() {
  const char* t = std::getenv("TMPDIR");
  std::string d = (t != nullptr && *t != '\0') ? std::string(t) : std::string("/tmp");
  if (d.back() != '/') d.push_back('/');
  return d;
}

}  // namespace vqplat

bool vqplat::stdinreadahead(size_t count, char stop) {
#ifdef __GLIBC__
  // glibc has no call for the bytes a read stream holds: its buffer
  // pointers are read directly.
  const char* next = stdin->_IO_read_ptr;
  const char* end = stdin->_IO_read_end;
  if (next == nullptr || next >= end) return false;
  const size_t held = static_cast<size_t>(end - next);
  return held >= count || std::memchr(next, stop, held) != nullptr;
#else
  (void)count;
  (void)stop;
  return false;
#endif
}

int vqplat::writestandardoutput(const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    const ssize_t r = ::write(STDOUT_FILENO, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}
