#include "platform/shm.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "platform/crashpoint.h"
#include "platform/file.h"
#include "platform/sysroot.h"

namespace vqplat {

// The contents of a mutex's own segment.
struct mutexpage {
  uint32_t magic;
  uint32_t size;
  pthread_mutex_t mutex;
};

namespace {

constexpr uint32_t mutexmagic = 0x584d5156;  // "VQMX"

enum class attachhow { create, open, createoropen, adopt };

std::string encodename(std::string_view name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string roothash(const std::string& root) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : root) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  for (int i = 15; i >= 0; --i) {
    buf[i] = "0123456789abcdef"[h & 15];
    h >>= 4;
  }
  buf[16] = '\0';
  return buf;
}

// Test faults (see shmfaults). `armed` keeps the common path to one atomic
// load.
std::atomic<bool> faultsarmed{false};
std::mutex faultslock;
shmfaults faults;
int64_t createindex = 0, openindex = 0, lockindex = 0;

int injectedarmed(faultpoint shmfaults::*point, int64_t& index, std::string_view name) {
  std::lock_guard<std::mutex> g(faultslock);
  if (!faults.match.empty() && name.find(faults.match) == std::string_view::npos) return 0;
  return faultfires(faults.*point, index);
}

// Inline, so that every lock of a ring pays the one load and no call.
inline int injected(faultpoint shmfaults::*point, int64_t& index, std::string_view name) {
  return faultsarmed.load(std::memory_order_acquire) ? injectedarmed(point, index, name) : 0;
}

// Mutex pages this process has mapped, by object identity (device, inode);
// they stay mapped, so an identity is never reused while listed.
std::mutex pageslock;
std::map<std::pair<uint64_t, uint64_t>, std::pair<void*, size_t>> pages;

std::string holderdir() { return sysroot() + "/shm"; }

int openshared(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  // Other users' processes lock the same files.
  if (fd >= 0) (void)::fchmod(fd, 0666);
  return fd;
}

int lockfd(int fd, int op) {
  int r;
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// Holds the guard that serialises create, open and close of every name of
// the machine root.
class guard {
 public:
  guard() {
    std::string dir = holderdir();
    int made = ::mkdir(dir.c_str(), 0777);
    if (made != 0 && errno == ENOENT && makedirectories(sysroot()) == 0) made = ::mkdir(dir.c_str(), 0777);
    // Every user's processes keep their holder files here.
    if (made == 0) (void)::chmod(dir.c_str(), 01777);
    fd_ = openshared(dir + "/guard");
    error_ = fd_ < 0 ? errno : lockfd(fd_, LOCK_EX);
  }
  ~guard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

void setshmfaults(const shmfaults& f) {
  std::lock_guard<std::mutex> g(faultslock);
  faults = f;
  createindex = openindex = lockindex = 0;
  faultsarmed.store(true, std::memory_order_release);
}

void clearshmfaults() {
  std::lock_guard<std::mutex> g(faultslock);
  faultsarmed.store(false, std::memory_order_release);
  faults = shmfaults();
}

std::string sharedobjectname(std::string_view name) { return "/vq." + roothash(sysroot()) + "." + encodename(name); }

void removesharedobjects(const std::string& root) {
  // The objects of a root are the entries of /dev/shm named "vq.<hash>.".
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  const std::string prefix = "vq." + roothash(r) + ".";
  DIR* d = ::opendir("/dev/shm");
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) (void)::shm_unlink(e->d_name);
  }
  ::closedir(d);
}

// Attaches to the object of the name; `init` runs over a newly made one
// before anyone else can open it. For an opened object `size` is ignored.
// With `persistent` the mapping is one of the process's lasting mutex pages.
static int attach(std::string_view name, size_t size, attachhow how, void (*init)(void*, size_t), bool persistent,
                  void*& address, size_t& length, int& holder, std::string& host, std::string& holderpath) {
  if (name.empty()) return EINVAL;
  guard g;
  if (g.error() != 0) return g.error();
  host = sharedobjectname(name);
  holderpath = holderdir() + "/" + encodename(name) + ".holder";
  int h = openshared(holderpath);
  if (h < 0) return errno;
  int probe = lockfd(h, LOCK_EX | LOCK_NB);
  if (probe != 0 && probe != EWOULDBLOCK) {
    ::close(h);
    return probe;
  }
  const bool live = probe != 0;
  if (how == attachhow::create && live) {
    ::close(h);
    return EEXIST;
  }
  if (how == attachhow::open && !live) {
    ::close(h);
    return ENOENT;
  }

  // An adopted object is kept as it is, live or left by holders that died.
  const bool existing = live || how == attachhow::adopt;
  int fd;
  if (existing) {
    fd = ::shm_open(host.c_str(), O_RDWR | O_CLOEXEC, 0);
  } else {
    if (size == 0) {
      ::close(h);
      return EINVAL;
    }
    // No live holder: whatever is left under the name is stale.
    (void)::shm_unlink(host.c_str());
    fd = ::shm_open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    int e = errno;
    ::close(h);
    return e;
  }
  int err = 0;
  if (!existing) {
    (void)::fchmod(fd, 0666);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) err = errno;
  }
  struct stat st;
  if (err == 0 && ::fstat(fd, &st) != 0) err = errno;
  if (err == 0 && existing) {
    if (st.st_size <= 0)
      err = EINVAL;
    else
      size = static_cast<size_t>(st.st_size);
  }
  void* a = MAP_FAILED;
  bool reused = false;
  if (err == 0 && persistent) {
    std::lock_guard<std::mutex> l(pageslock);
    auto it = pages.find({st.st_dev, st.st_ino});
    if (it != pages.end() && it->second.second == size) {
      a = it->second.first;
      reused = true;
    }
  }
  if (err == 0 && !reused) {
    a = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (a == MAP_FAILED) {
      err = errno;
    } else if (persistent) {
      std::lock_guard<std::mutex> l(pageslock);
      pages[{st.st_dev, st.st_ino}] = {a, size};
    }
  }
  ::close(fd);
  if (err == 0) {
    if (!existing && init != nullptr) init(a, size);
    // From exclusive (new object) or no lock (opened) to a holder's share.
    // The guard keeps everyone else from probing in between.
    err = lockfd(h, LOCK_SH | LOCK_NB);
  }
  if (err != 0) {
    if (a != MAP_FAILED && !persistent) ::munmap(a, size);
    if (!existing) (void)::shm_unlink(host.c_str());
    ::close(h);
    return err;
  }
  address = a;
  length = size;
  holder = h;
  return 0;
}

// The objects this process holds open, closed for it when it exits. The set
// is never freed: static destructors that close objects run after the exit
// handler.
struct heldobjects {
  static std::mutex& lock() {
    static std::mutex* m = new std::mutex;
    return *m;
  }
  static std::set<sharedsegment*>& set() {
    static std::set<sharedsegment*>* s = new std::set<sharedsegment*>;
    return *s;
  }
  static void add(sharedsegment* seg) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(atprocessexit); });
    std::lock_guard<std::mutex> g(lock());
    set().insert(seg);
  }
  static void remove(sharedsegment* seg) {
    std::lock_guard<std::mutex> g(lock());
    set().erase(seg);
  }
  static void atprocessexit() {
    // A second caller (the exit handler beside releaseheldobjects on
    // another thread) waits until the first has let go of everything, so
    // that neither ends the process in the middle of it.
    static std::mutex* releasing = new std::mutex;
    std::lock_guard<std::mutex> r(*releasing);
    std::set<sharedsegment*> held;
    {
      std::lock_guard<std::mutex> g(lock());
      held.swap(set());
    }
    // A root that is gone already (removed by whoever ran this process)
    // holds nothing to let go, and must not be made again.
    if (!pathexists(holderdir())) return;
    for (sharedsegment* seg : held) seg->letgo(false);
  }
};

void releaseheldobjects() { heldobjects::atprocessexit(); }

int sharedsegment::create(std::string_view name, size_t size) {
  close();
  if (size == 0) return EINVAL;
  if (int e = injected(&shmfaults::create, createindex, name)) return e;
  persistent_ = false;
  const int e = attach(name, size, attachhow::create, nullptr, false, address_, length_, holder_, host_, holderpath_);
  if (e == 0) heldobjects::add(this);
  return e;
}

int sharedsegment::open(std::string_view name) {
  close();
  if (int e = injected(&shmfaults::open, openindex, name)) return e;
  persistent_ = false;
  const int e = attach(name, 0, attachhow::open, nullptr, false, address_, length_, holder_, host_, holderpath_);
  if (e == 0) heldobjects::add(this);
  return e;
}

int sharedsegment::adopt(std::string_view name) {
  close();
  persistent_ = false;
  const int e = attach(name, 0, attachhow::adopt, nullptr, false, address_, length_, holder_, host_, holderpath_);
  if (e == 0) heldobjects::add(this);
  return e;
}

int sharedsegment::islive(std::string_view name, bool& live) {
  live = false;
  if (name.empty()) return EINVAL;
  guard g;
  if (g.error() != 0) return g.error();
  int h;
  do {
    h = ::open((holderdir() + "/" + encodename(name) + ".holder").c_str(), O_RDWR | O_CLOEXEC);
  } while (h < 0 && errno == EINTR);
  if (h < 0) return errno == ENOENT ? 0 : errno;
  const int probe = lockfd(h, LOCK_EX | LOCK_NB);
  ::close(h);
  if (probe == EWOULDBLOCK) {
    live = true;
    return 0;
  }
  return probe;
}

void sharedsegment::close() {
  if (address_ == nullptr) return;
  heldobjects::remove(this);
  letgo(true);
}

void sharedsegment::letgo(bool unmap) {
  if (address_ == nullptr) return;
  guard g;
  ::close(holder_);
  holder_ = -1;
  // A holder that already has the object puts into it without the guard,
  // so its contents are read only once this holder knows it was the last:
  // then nobody else has them, and the guard keeps anyone from attaching
  // until the object is removed or kept.
  if (keepwhen_ != nullptr) crashpoint("ring.letgo");
  bool last = false;
  // A descriptor of our own, so that a forked child that shares ours still
  // counts as a holder.
  const int probe = g.error() == 0 && !keep_ ? ::open(holderpath_.c_str(), O_RDWR | O_CLOEXEC) : -1;
  if (probe >= 0) last = lockfd(probe, LOCK_EX | LOCK_NB) == 0;
  if (last && (keepwhen_ == nullptr || !keepwhen_(address_, length_))) (void)::shm_unlink(host_.c_str());
  if (probe >= 0) ::close(probe);
  if (unmap && !persistent_) ::munmap(address_, length_);
  address_ = nullptr;
  length_ = 0;
  keep_ = false;
}

namespace {

void initmutex(void* address, size_t size) {
  mutexpage* p = static_cast<mutexpage*>(address);
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&p->mutex, &a);
  pthread_mutexattr_destroy(&a);
  p->size = static_cast<uint32_t>(size);
  p->magic = mutexmagic;
}

}  // namespace

// sharedsegment's members are filled here for its namedmutex, which makes
// new mutex pages through create-or-open rather than create.
struct mutexattacher {
  static int run(sharedsegment& seg, std::string_view name, bool create, mutexpage*& page) {
    seg.close();
    seg.persistent_ = true;
    int e = attach(name, sizeof(mutexpage), create ? attachhow::createoropen : attachhow::open, initmutex, true,
                   seg.address_, seg.length_, seg.holder_, seg.host_, seg.holderpath_);
    if (e != 0) return e;
    heldobjects::add(&seg);
    mutexpage* p = static_cast<mutexpage*>(seg.address());
    if (seg.length() < sizeof(mutexpage) || p->magic != mutexmagic || p->size != seg.length()) {
      seg.close();
      return EINVAL;
    }
    page = p;
    return 0;
  }
};

int namedmutex::create(std::string_view name) {
  close();
  name_ = name;
  if (int e = injected(&shmfaults::create, createindex, name)) return e;
  return mutexattacher::run(segment_, name, true, page_);
}

int namedmutex::open(std::string_view name) {
  close();
  name_ = name;
  if (int e = injected(&shmfaults::open, openindex, name)) return e;
  return mutexattacher::run(segment_, name, false, page_);
}

void namedmutex::close() {
  page_ = nullptr;
  segment_.close();
}

namespace {

// How a waiter waits for a held mutex before it sleeps in the kernel. The
// sections the mutexes guard are a few hundred instructions: an owner that
// runs lets go within the first rounds, each a pause of the processor; an
// owner that was preempted needs the processor back, so the later rounds
// give it up (on a loaded machine the owner is often waiting for just that).
// A waiter that takes the mutex on the way saves its own sleep and the
// owner's wake-up call; only one that outlasts both sleeps on the futex.
constexpr int spinrounds = 50;
constexpr int yieldrounds = 50;

void cpurelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Whether the mutex has an owner that is alive, from its futex word (the
// owner's thread id, with the waiters and owner-died bits above it), read
// without taking the mutex.
bool looksheld(const pthread_mutex_t& m) {
  return (static_cast<unsigned>(__atomic_load_n(&m.__data.__lock, __ATOMIC_RELAXED)) & FUTEX_TID_MASK) != 0;
}

}  // namespace

mutexwait namedmutex::lock() {
  if (page_ == nullptr) return mutexwait::failed;
  if (injected(&shmfaults::lock, lockindex, name_) != 0) return mutexwait::failed;
  // A mutex that looks free is tried without a system call (the try also
  // takes one whose owner died). A held one is watched with plain reads,
  // which leave its cache line with the owner, and tried each time it looks
  // free, until the rounds are over; only then does the waiter sleep on the
  // mutex's futex. A thread that holds the mutex already (through another
  // object) waits out the rounds before the lock takes it once more.
  int r = looksheld(page_->mutex) ? EBUSY : pthread_mutex_trylock(&page_->mutex);
  for (int round = 0; r == EBUSY && round < spinrounds + yieldrounds; ++round) {
    if (round < spinrounds)
      cpurelax();
    else
      sched_yield();
    if (!looksheld(page_->mutex)) r = pthread_mutex_trylock(&page_->mutex);
  }
  if (r == EBUSY) r = pthread_mutex_lock(&page_->mutex);
  if (r == 0) return mutexwait::acquired;
  if (r == EOWNERDEAD) {
    pthread_mutex_consistent(&page_->mutex);
    return mutexwait::abandoned;
  }
  return mutexwait::failed;
}

int namedmutex::unlock() {
  if (page_ == nullptr) return EPERM;
  return pthread_mutex_unlock(&page_->mutex);
}

}  // namespace vqplat
