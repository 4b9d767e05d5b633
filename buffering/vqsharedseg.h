// VQsharedseg: a named shared segment guarded by a named mutex, the base of
// the ring buffers and of the buffer file's live header.
//
// vqrelay creates the segments; every application process opens them. The
// lock is recursive for the thread that holds it: the depth belongs to the
// owning thread, and another thread of the same process (vqrelay's stop
// thread beside its worker) waits for the mutex like any other process.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "buffering/vqbufbase.h"
#include "platform/shm.h"

class VQsharedseg : public VQbufbase {
 public:
  VQsharedseg() = default;
  ~VQsharedseg() override;

  // Server side: a new segment of `size` bytes with a fresh header. 0, -150
  // (no mapping, or a size below the header), -152 (the name is live), -153
  // (no view), -154 (no mutex), or initexisting's result with the segment
  // set up. The mutex is made first and held while the header is written
  // and initexisting runs, so an application that opens the segment at once
  // waits for a complete header.
  VQstatus create(int32_t size, const char* name, const char* mutexname) override;
  // Client side: attaches to an existing segment at its real size (the
  // `size` argument is not trusted). 0, -150, -151 (not created), -153 (no
  // view, or smaller than the header), -154 (no mutex).
  VQstatus open(int32_t size, const char* name, const char* mutexname) override;
  // The buffer server's start over a segment that exists already: one that
  // applications hold, or one left by processes that all died (its records
  // not yet delivered). Attaches to it at its real size with its contents
  // as they are; the caller checks the header under the lock. 0; -151 when
  // there is no such segment (nothing is left open); -153, -154 as for
  // open.
  VQstatus adopt(const char* name, const char* mutexname);
  // The segment stays after this process lets go of it, also as its last
  // holder (a stop that leaves records in it for the next start).
  void keep() { mapping_.keep(); }
  // 0, or -154 when the mutex cannot be had (the segment is then left
  // alone). A mutex left by a dead owner is taken over and logged, and what
  // it guards is recovered (recover) before the lock is given to the caller.
  VQstatus lock() override;
  // Releases one level of this thread's lock; unlocking without one is
  // logged and changes nothing. 0, or -154.
  VQstatus unlock() override;
  void forceunlock(const char* name, int32_t size) override {
    (void)name;
    (void)size;
  }
  void release() override {}
  // Unmaps the segment and closes its mutex (a creator that gives up its
  // start releases the names at once).
  void closesegment() {
    if (open_) closeall();
  }

  // True when the calling thread holds the lock through this object.
  bool heldhere() const {
    return lockcount_ > 0 && owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  // The mapped view (the header at offset 0) and its real length.
  unsigned char* view() const { return static_cast<unsigned char*>(mapping_.address()); }
  size_t mappedlength() const { return mapping_.length(); }

 protected:
  // Run under the lock just taken over from an owner that ended holding it,
  // before recover: true when that owner was a buffer server's stop, which
  // marked the lock so (and the mark is taken). False by default.
  virtual bool leftbystop() { return false; }
  // Run under the lock just taken over from an owner that ended holding it:
  // one that died (stopped false) may have left the segment (and what it
  // guards) between two stores; puts it in a state every holder can work
  // on. Nothing by default.
  virtual void recover(bool stopped) { (void)stopped; }
  // The segment's name, for the log lines of a recovery.
  const char* segmentname() const { return segname_; }

  vqplat::sharedsegment mapping_;
  vqplat::namedmutex mutex_;
  // The thread that holds the lock through this object (none when
  // lockcount_ is 0).
  std::atomic<std::thread::id> owner_{};

 private:
  void closeall();
  void setsegmentname(const char* name);

  char segname_[64] = "";
};

// Holds a segment's lock for a scope; check ok() before touching the
// segment.
class VQseglock {
 public:
  explicit VQseglock(VQsharedseg& seg) : seg_(seg), status_(seg.lock()) {}
  ~VQseglock() {
    if (status_ == 0) (void)seg_.unlock();  // a destructor cannot report; unlock logs a lock not held
  }
  VQseglock(const VQseglock&) = delete;
  VQseglock& operator=(const VQseglock&) = delete;
  bool ok() const { return status_ == 0; }
  VQstatus status() const { return status_; }

 private:
  VQsharedseg& seg_;
  VQstatus status_;
};
