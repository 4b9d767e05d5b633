// The send block of the buffer server and its point-error table.
#include "buffering/vqsendblock.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "buffering/vqbufbase.h"
#include "buffering/vqbufcodes.h"

namespace {

using namespace vqbufcode;

// Every entry is null until setdeliveryapi copies a table in. deliveryapi returns a reference to
// this one object, so a later binding shows through references already held.
VQdeliveryapi delivery;

}  // namespace

void setdeliveryapi(const VQdeliveryapi& api) { delivery = api; }
const VQdeliveryapi& deliveryapi() { return delivery; }

// ---- VQsendblock ------------------------------------------------------------

VQstatus VQsendblock::add(std::unique_ptr<VQsrcptevent> event, int32_t slot) {
  // The event was passed by value, so a refused add destroys it.
  if (!event) return nomemory;
  if (slot < 0 || slot >= capacity || slots_[slot]) return slottaken;
  slots_[slot] = std::move(event);
  done_[slot] = false;
  sent_ = 0;
  // The count is the highest slot filled plus one, not the number of events: slot 4 added to an
  // empty block gives 5, with slots 0 to 3 empty.
  count_ = std::max(count_, slot + 1);
  return 0;
}

VQstatus VQsendblock::add(const VQsrcptevent& event, int32_t slot) {
  std::unique_ptr<VQsrcptevent> copy(new (std::nothrow) VQsrcptevent(event));
  return add(std::move(copy), slot);
}

std::unique_ptr<VQsrcptevent> VQsendblock::spare() {
  // A reused event still holds its old contents, so the caller must overwrite them.
  if (nspares_ > 0) return std::move(spares_[--nspares_]);
  return std::unique_ptr<VQsrcptevent>(new (std::nothrow) VQsrcptevent);
}

void VQsendblock::discard(std::unique_ptr<VQsrcptevent>& slot) {
  if (!slot) return;
  if (nspares_ < capacity)
    spares_[nspares_++] = std::move(slot);
  else
    slot.reset();
}

void VQsendblock::clear() {
  for (int32_t i = 0; i < capacity; ++i) {
    discard(slots_[i]);
    done_[i] = false;
  }
  count_ = 0;
  sent_ = 1;
}

void VQsendblock::shift(int32_t n) {
  if (n <= 0) return;
  if (n >= count_) {
    clear();
    return;
  }
  for (int32_t i = 0; i < n; ++i) discard(slots_[i]);
  // Going upwards, each target slot has already been emptied: with n 2 and count 5, slots 2, 3, 4
  // move to 0, 1, 2 and the count becomes 3.
  for (int32_t i = n; i < count_; ++i) {
    slots_[i - n] = std::move(slots_[i]);
    done_[i - n] = done_[i];
    done_[i] = false;
  }
  count_ -= n;
}

void VQsendblock::remove(int32_t slot) {
  if (slot >= 0 && slot < capacity) discard(slots_[slot]);
}

void VQsendblock::markdelivered(int32_t slot) {
  if (slot >= 0 && slot < capacity) done_[slot] = true;
}

bool VQsendblock::delivered(int32_t slot) const { return slot >= 0 && slot < capacity && done_[slot]; }

void VQsendblock::dropdelivered() {
  int32_t kept = 0;
  for (int32_t i = 0; i < count_; ++i) {
    // A slot emptied by remove is closed up like a delivered one: delivered, B, empty, C becomes
    // B, C with count 2.
    if (done_[i] || !slots_[i]) {
      discard(slots_[i]);
    } else {
      if (kept != i) slots_[kept] = std::move(slots_[i]);
      ++kept;
    }
    done_[i] = false;
  }
  count_ = kept;
  if (count_ == 0) sent_ = 1;
}

VQsrcptevent* VQsendblock::at(int32_t slot) const {
  return slot >= 0 && slot < capacity ? slots_[slot].get() : nullptr;
}

// ---- pterror ----------------------------------------------------------------

pterror::pterror(int32_t buckets) {
  if (buckets <= 0) return;
  // The trailing parentheses null every bucket head, which set, dump and the destructor rely on to
  // end their walks. If allocation fails, n_ stays 0 and their loops do nothing.
  buckets_ = new (std::nothrow) node*[buckets]();
  if (buckets_ == nullptr) return;
  n_ = buckets;
  valid_ = true;
}

pterror::~pterror() {
  for (int32_t i = 0; i < n_; ++i) {
    node* p = buckets_[i];
    while (p != nullptr) {
      node* next = p->next;
      delete p;
      p = next;
    }
  }
  delete[] buckets_;
}

int16_t pterror::set(int32_t key, int16_t bits, bool on) {
  if (key < 0 || !valid_) return -1;
  // A reference, so that storing the new node in head below updates the bucket itself. With 10
  // buckets, keys 7 and 17 share bucket 7.
  node*& head = buckets_[key % n_];
  for (node* p = head; p != nullptr; p = p->next) {
    if (p->key == key) {
      // The flags before the change let a caller act once: setting bit 1 twice on a new key
      // returns 0, then 1.
      const int16_t previous = p->flags;
      p->flags = static_cast<int16_t>(on ? (p->flags | bits) : (p->flags & ~bits));
      return previous;
    }
  }
  node* n = new (std::nothrow) node{key, static_cast<int16_t>(on ? bits : 0), head};
  if (n == nullptr) {
    VQbufbase::log("Memory allocation error in pterror:set");
    return nomemory;
  }
  head = n;
  return 0;
}

void pterror::dump() const {
  std::printf("\nDumping existing hash entries:\n");
  for (int32_t i = 0; i < n_; ++i) {
    for (node* p = buckets_[i]; p != nullptr; p = p->next) std::printf("key: %d, flag:%d\n", p->key, p->flags);
  }
}
