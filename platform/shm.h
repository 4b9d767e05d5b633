// Named shared segments and named mutexes with the Windows lifetime.
//
// Windows removes a named mapping or mutex when its last holder closes it
// and refuses to create a mapping that still exists; POSIX shared memory
// stays until it is unlinked, also after its creator died. The Windows rule
// is emulated with a holder file per name (below <root>/shm): every holder
// keeps a shared flock on it, which the system drops when the holder closes
// the object or dies.
// - create takes the holder file exclusively without waiting: when someone
//   holds it the name is live and create fails (EEXIST for a segment); a
//   stale object of that name is removed and made anew. A failed create
//   never touches a live object.
// - open fails with ENOENT when no live holder has the name.
// - The last holder to close removes the object. A process that exits
//   (without being killed) closes what it still holds, as Windows closes a
//   process's handles, so the last one to go removes the object then.
// Creating, opening and closing are serialised by a guard file, so an opener
// never sees an object that is still being set up.
//
// Names are case-sensitive, as Windows object names are, and hold any bytes:
// they are encoded into the host names, so no name can reach outside the
// store. Objects of machine roots that differ never meet: the host name is
// /vq.<hash of the root>.<encoded name>. Objects are made readable and
// writable for every user, since applications of other users attach to what
// the buffer server creates.
//
// A segment and a mutex share the namespace, as on Windows: a mutex cannot
// be opened under the name of a segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fault.h"

namespace vqplat {

class sharedsegment {
 public:
  sharedsegment() = default;
  ~sharedsegment() { close(); }
  sharedsegment(const sharedsegment&) = delete;
  sharedsegment& operator=(const sharedsegment&) = delete;

  // Makes a new segment of `size` bytes (zero-filled) and maps it: 0, EEXIST
  // when a live holder has the name, EINVAL for a size of 0, or the errno of
  // the failure.
  [[nodiscard]] int create(std::string_view name, size_t size);
  // Maps an existing segment, at its real size: 0, ENOENT when no live holder
  // has the name, or the errno of the failure. Nothing is resized.
  [[nodiscard]] int open(std::string_view name);
  // Maps the segment of the name as a holder whether live holders have it
  // or its holders all died, at its real size, without removing or
  // clearing it: 0, ENOENT when there is none, or the errno of the failure.
  // The buffer server takes over what ended processes left this way.
  [[nodiscard]] int adopt(std::string_view name);
  // Unmaps and lets go of the name (removing the object when this was the
  // last holder).
  void close();
  // From now on this holder's close (and its exit) never removes the
  // object, also as its last holder: what it holds is left for whoever
  // adopts the name next.
  void keep() { keep_ = true; }
  // A test of the contents, run when this holder lets go of the object and
  // has found that no other holder is left (so nobody can write into it any
  // more), before the object would be removed: true keeps it (as keep
  // does). Stays set across close and the next create, open or adopt.
  using keeptest = bool (*)(const void* address, size_t length);
  void keepwhen(keeptest test) { keepwhen_ = test; }
  // Sets whether a live holder of the name exists (probed without
  // attaching, so that it never makes a name live): 0 or an errno.
  [[nodiscard]] static int islive(std::string_view name, bool& live);

  bool isopen() const { return address_ != nullptr; }
  void* address() const { return address_; }
  size_t length() const { return length_; }

 private:
  friend struct mutexattacher;
  friend struct heldobjects;
  // Lets go of the name and removes the object when this was the last
  // holder; unmap false keeps the view mapped (at exit, where other threads
  // may still use it).
  void letgo(bool unmap);
  void* address_ = nullptr;
  size_t length_ = 0;
  int holder_ = -1;
  bool persistent_ = false;  // a mutex page: never unmapped (see namedmutex)
  bool keep_ = false;        // never removed by this holder (see keep)
  keeptest keepwhen_ = nullptr;
  std::string host_;
  std::string holderpath_;
};

enum class mutexwait {
  acquired,   // plain acquisition
  abandoned,  // the owner thread or process died holding it; now ours
  failed,     // not acquired
};

// A robust, process-shared mutex, recursive for the thread that owns it:
// another thread of the same process waits like another process. A waiter
// watches a held mutex for a short while (spinning, then giving up the
// processor) before it sleeps in the kernel, so that the short sections of
// the shared buffers change hands without system calls.
//
// A thread may end holding the mutex after its handle was closed; the
// system can only mark the mutex abandoned while its page is still mapped
// where the thread locked it. So a process keeps each mutex page it has seen
// mapped for its lifetime and maps it there again when the mutex is opened
// once more.
class namedmutex {
 public:
  namedmutex() = default;
  ~namedmutex() { close(); }
  namedmutex(const namedmutex&) = delete;
  namedmutex& operator=(const namedmutex&) = delete;

  // Opens the mutex of the name when a live holder has it, else makes a new
  // one, not owned (the Windows create-or-open): 0 or an errno.
  [[nodiscard]] int create(std::string_view name);
  // Opens an existing mutex: 0, ENOENT when no live holder has the name,
  // EINVAL when the name is not a mutex, or an errno.
  [[nodiscard]] int open(std::string_view name);
  void close();
  bool isopen() const { return page_ != nullptr; }

  // Waits without a time limit.
  [[nodiscard]] mutexwait lock();
  // 0, or EPERM when the calling thread does not own the mutex.
  [[nodiscard]] int unlock();

 private:
  struct mutexpage* page_ = nullptr;
  sharedsegment segment_;
  std::string name_;  // for the test faults
};

// Lets go of every object the process still holds, as its exit does (the
// last holder removes the object; views stay mapped, since other threads
// may still use them): for an exit that skips the exit handlers.
void releaseheldobjects();

// Fault injection for tests, in effect for the shared objects of this
// process until cleared. Counting starts when they are set; each kind of
// call is counted on its own. A failing call touches no object: a create
// or open reports the point's error, a lock reports mutexwait::failed.
struct shmfaults {
  // Only objects whose name contains this text ("" = every object).
  std::string match;
  faultpoint create;  // sharedsegment::create and namedmutex::create
  faultpoint open;    // sharedsegment::open and namedmutex::open
  faultpoint lock;    // namedmutex::lock
};
void setshmfaults(const shmfaults& faults);
void clearshmfaults();

// The host shared-memory name of an object name (for tests and tools).
std::string sharedobjectname(std::string_view name);

// Removes every shared object of the machine root `root`, live or not: POSIX
// shared memory outlives its processes, so whoever removes a machine root
// (a test or benchmark main, a scenario) removes its objects with it.
// Mappings that processes still hold stay valid until they are unmapped.
void removesharedobjects(const std::string& root);

}  // namespace vqplat
