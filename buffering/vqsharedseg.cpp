#include "buffering/vqsharedseg.h"
#include "buffering/vqbufcodes.h"

#include <cerrno>
#include <climits>
#include <cstdio>

using namespace vqbufcode;

VQsharedseg::~VQsharedseg() {
  if (open_) closeall();
}

void VQsharedseg::setsegmentname(const char* name) { std::snprintf(segname_, sizeof segname_, "%s", name); }

void VQsharedseg::closeall() {
  mutex_.close();
  mapping_.close();
  open_ = 0;
}

VQstatus VQsharedseg::create(int32_t size, const char* name, const char* mutexname) {
  if (open_) closeall();
  if (name == nullptr || mutexname == nullptr || size < headersize()) return noshm;
  if (int e = mutex_.create(mutexname)) {
    notefailure("shared mutex", mutexname, e);
    return nomutex;
  }
  if (lock() != 0) {
    mutex_.close();
    return nomutex;
  }
  int e = mapping_.create(name, static_cast<size_t>(size));
  if (e != 0) {
    notefailure("shared segment", name, e);
    (void)unlock();  // the creation failure is returned
    mutex_.close();
    return e == EEXIST ? shmexists : e == ENOMEM ? shmhandle : noshm;
  }
  size_ = size;
  setsegmentname(name);
  (void)initheader();  // initheader cannot fail
  open_ = 1;
  VQstatus r = initexisting();
  (void)unlock();  // a failed unlock shows as nomutex at the next lock
  return r;
}

VQstatus VQsharedseg::open(int32_t size, const char* name, const char* mutexname) {
  (void)size;
  if (open_) closeall();
  if (name == nullptr || mutexname == nullptr) return noshm;
  int e = mapping_.open(name);
  if (e != 0) return e == ENOENT ? shmmissing : e == ENOMEM ? shmhandle : noshm;
  // The creator's size is the object's; a segment too small for its header
  // cannot be used.
  if (mapping_.length() < static_cast<size_t>(headersize()) || mapping_.length() > INT32_MAX) {
    mapping_.close();
    return shmhandle;
  }
  size_ = static_cast<int32_t>(mapping_.length());
  setsegmentname(name);
  if (mutex_.open(mutexname) != 0) {
    mapping_.close();
    return nomutex;
  }
  open_ = 1;
  return 0;
}

VQstatus VQsharedseg::adopt(const char* name, const char* mutexname) {
  if (open_) closeall();
  if (name == nullptr || mutexname == nullptr) return noshm;
  const int e = mapping_.adopt(name);
  if (e != 0) return e == ENOENT ? shmmissing : e == ENOMEM ? shmhandle : noshm;
  if (mapping_.length() < static_cast<size_t>(headersize()) || mapping_.length() > INT32_MAX) {
    mapping_.close();
    return shmhandle;
  }
  if (int m = mutex_.create(mutexname)) {
    notefailure("shared mutex", mutexname, m);
    mapping_.close();
    return nomutex;
  }
  size_ = static_cast<int32_t>(mapping_.length());
  setsegmentname(name);
  open_ = 1;
  return 0;
}

VQstatus VQsharedseg::lock() {
  // Only the owner thread writes the count, so it reads it after the owner.
  // No other thread can find its own id there, so relaxed loads suffice; the
  // mutex orders everything else.
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() && lockcount_ > 0) {
    ++lockcount_;
    return 0;
  }
  vqplat::mutexwait w = mutex_.lock();
  if (w == vqplat::mutexwait::failed) return nomutex;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  lockcount_ = 1;
  if (w == vqplat::mutexwait::abandoned) {
    // A buffer server's stop ends holding its locks on purpose, with what
    // they guard whole, and marks them so: only a lock without the mark was
    // left by a process that died.
    const bool stopped = open_ && leftbystop();
    log(stopped ? "APIBUFFER: Received mutex left held by a stopped buffer server."
                : "Received mutex from abandoned process.");
    if (open_) recover(stopped);
  }
  return 0;
}

VQstatus VQsharedseg::unlock() {
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id() || lockcount_ <= 0) {
    log("Attempt to unlock when no lock held");
    return 0;
  }
  if (--lockcount_ > 0) return 0;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  return mutex_.unlock() == 0 ? VQstatus(0) : VQstatus(nomutex);
}
