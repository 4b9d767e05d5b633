#include "buffering/vqsharedseg.h"
#include "buffering/vqbufcodes.h"


#include <cerrno>
#include <climits>

using namespace vqbufcode;

VQsharedseg::~VQsharedseg() {
  if (_open) closeall();
}

void VQsharedseg::closeall() {
  _mutex.close();
  _mapping.close();
  _open = 0;
}

VQstatus VQsharedseg::create(int32_t size, const char* name, const char* mutexname) {
  if (_open) closeall();
  if (name == nullptr || mutexname == nullptr || size < headersize()) return noshm;
  if (int e = _mutex.create(mutexname)) {
    notefailure("shared mutex", mutexname, e);
    return nomutex;
  }
  if (lock() != 0) {
    _mutex.close();
    return nomutex;
  }
  int e = _mapping.create(name, static_cast<size_t>(size));
  if (e != 0) {
    notefailure("shared segment", name, e);
    unlock();
    _mutex.close();
    return e == EEXIST ? shmexists : e == ENOMEM ? shmhandle : noshm;
  }
  _size = size;
  initheader();
  _open = 1;
  VQstatus r = initexisting();
  unlock();
  return r;
}

VQstatus VQsharedseg::open(int32_t size, const char* name, const char* mutexname) {
  (void)size;
  if (_open) closeall();
  if (name == nullptr || mutexname == nullptr) return noshm;
  int e = _mapping.open(name);
  if (e != 0) return e == ENOENT ? shmmissing : e == ENOMEM ? shmhandle : noshm;
  // The creator's size is the object's; a segment too small for its header
  // cannot be used.
  if (_mapping.length() < static_cast<size_t>(headersize()) || _mapping.length() > INT32_MAX) {
    _mapping.close();
    return shmhandle;
  }
  _size = static_cast<int32_t>(_mapping.length());
  if (_mutex.open(mutexname) != 0) {
    _mapping.close();
    return nomutex;
  }
  _open = 1;
  return 0;
}

VQstatus VQsharedseg::lock() {
  // Only the owner thread writes the count, so it reads it after the owner.
  // No other thread can find its own id there, so relaxed loads suffice; the
  // mutex orders everything else.
  if (_owner.load(std::memory_order_relaxed) == std::this_thread::get_id() && _lockcount > 0) {
    ++_lockcount;
    return 0;
  }
  vqplat::mutexwait w = _mutex.lock();
  if (w == vqplat::mutexwait::failed) return nomutex;
  if (w == vqplat::mutexwait::abandoned) log("Received mutex from abandoned process.");
  _owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  _lockcount = 1;
  return 0;
}

VQstatus VQsharedseg::unlock() {
  if (_owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || _lockcount <= 0) {
    log("Attempt to unlock when no lock held");
    return 0;
  }
  if (--_lockcount > 0) return 0;
  _owner.store(std::thread::id(), std::memory_order_relaxed);
  return _mutex.unlock() == 0 ? VQstatus(0) : VQstatus(nomutex);
}
