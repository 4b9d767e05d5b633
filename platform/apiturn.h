// The process-wide lock of a library's exported calls.
//
// vqapi32 keeps one message buffer, one node list, one current node and the
// iteration cursors per process, and vqlogin its registrations and login
// cache: each serves one call at a time. Every exported function of theirs
// that touches that state holds an apiturn for its whole body (one line at
// its top), so that threads calling at once get exactly what callers taking
// turns get. The lock is recursive for the thread that holds it: exported
// functions that call each other, and a vqlogin dialog that calls back into
// the API library on the same thread, keep working. Another thread waits
// until the holder's outermost call returns. Functions that touch no process
// state (a delay, pure conversions and texts) take no turn, so that a thread
// waiting in them holds nobody up.
//
// The platform layer is compiled into each library with hidden names, so
// each library has a lock of its own. vqlogin calls into vqapi32 while it
// holds its own, and vqapi32 never calls vqlogin: the two are always taken
// in that order and cannot deadlock.
#pragma once

namespace vqplat {

class apiturn {
 public:
  // Waits for the lock (at once when this thread holds it already).
  apiturn();
  ~apiturn();
  apiturn(const apiturn&) = delete;
  apiturn& operator=(const apiturn&) = delete;
};

}  // namespace vqplat
