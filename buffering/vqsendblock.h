// The buffer server's half of the buffer manager: the send block, the
// point-error table, and the API calls through which the buffer server
// delivers buffered events.
//
// Only the buffer server (vqrelay) runs this half; it is compiled into
// vqapi32 too, where nothing calls it.
#pragma once

#include <cstdint>
#include <memory>

#include "buffering/vqbufrecord.h"
#include "classes/vqevent.h"
#include "classes/vqstatus.h"

// Up to 160 events taken out of the primary ring buffer and being
// delivered. A slot whose delivery succeeded (or whose failure was one of
// the point's own, which is logged and not retried) is marked delivered;
// after a failed call only the delivered slots leave the block, so nothing
// is resent that the server took and nothing is dropped that it did not.
class VQsendblock {
 public:
  static constexpr int32_t capacity = 160;

  VQsendblock() = default;
  VQsendblock(const VQsendblock&) = delete;
  VQsendblock& operator=(const VQsendblock&) = delete;

  // Stores the event in the slot (taking ownership), clears the sent flag
  // and counts the slot in: 0, -179 (the slot is taken or out of range),
  // -180 (no event).
  VQstatus add(std::unique_ptr<VQsrcptevent> event, int32_t slot);
  // A copy of the event into the slot: 0, -179 or -180.
  VQstatus add(const VQsrcptevent& event, int32_t slot);
  // An event to fill and add: one the block has discarded, kept for reuse
  // so that a warm drain allocates nothing per event, or else a new one;
  // none when memory is short.
  std::unique_ptr<VQsrcptevent> spare();
  // Discards every event: count 0, sent flag set.
  void clear();
  // Discards the first n events and moves the rest to the front.
  void shift(int32_t n);
  // Discards one event (the slot becomes empty; count is not changed).
  void remove(int32_t slot);

  // Marks a slot as delivered.
  void markdelivered(int32_t slot);
  bool delivered(int32_t slot) const;
  // Discards the delivered events, keeping the others in their order at
  // the front; the sent flag is set when none is left.
  void dropdelivered();

  VQsrcptevent* at(int32_t slot) const;
  int32_t count() const { return count_; }
  bool sent() const { return sent_ != 0; }
  // Events not yet delivered (0 when the sent flag is set).
  int32_t undelivered() const { return sent_ ? 0 : count_; }

 private:
  // Empties a slot; its event is kept for spare() while there is room.
  void discard(std::unique_ptr<VQsrcptevent>& slot);

  std::unique_ptr<VQsrcptevent> slots_[capacity];
  std::unique_ptr<VQsrcptevent> spares_[capacity];
  int32_t nspares_ = 0;
  bool done_[capacity] = {};
  uint8_t sent_ = 1;
  int32_t count_ = 0;
};

// The point-error table: for each point a word of flags; the send code uses
// the flag 1, "a failure of this point has been logged".
class pterror {
 public:
  explicit pterror(int32_t buckets);
  ~pterror();
  pterror(const pterror&) = delete;
  pterror& operator=(const pterror&) = delete;

  // Sets (on) or clears the bits of the key's flags: the previous flags (0
  // for a new key), or a negative result that callers take like a set flag:
  // vqbufcode::nomemory when a node cannot be allocated, -1 for a negative
  // key or a table without buckets.
  int16_t set(int32_t key, int16_t bits, bool on);
  // Every node, bucket by bucket, to standard output.
  void dump() const;
  // False when the bucket array could not be allocated.
  bool valid() const { return valid_; }

 private:
  struct node {
    int32_t key;
    int16_t flags;
    node* next;
  };
  node** buckets_ = nullptr;
  int32_t n_ = 0;
  bool valid_ = false;
};

// The API functions through which the buffer server connects and delivers.
// The buffer server binds them to vqapi32's exported functions; tests bind
// their own. Any entry left null makes the operations that need it fail as
// if the server were unreachable.
struct VQdeliveryapi {
  int32_t (*connect)(const char* procname) = nullptr;
  int32_t (*disconnect)() = nullptr;
  int32_t (*login)(const char* user, const char* password, int32_t* level) = nullptr;
  int32_t (*getsnapshot)(int32_t point, float* value, int32_t* status, int32_t* time) = nullptr;
  int32_t (*putsnapshots)(const int32_t* points, const float* values, const int32_t* statuses, int32_t* times,
                          int32_t* errors, int32_t count) = nullptr;
  int32_t (*putvalue)(int32_t point, float value, int32_t status, int32_t time, int32_t flag) = nullptr;
  int32_t (*sendevents)(int32_t count, int32_t type, const VQptevent* events, int32_t* statuses) = nullptr;
  // The home server's major version.
  int32_t (*serverversion)() = nullptr;
};

void setdeliveryapi(const VQdeliveryapi& api);
const VQdeliveryapi& deliveryapi();
