// The send block of the buffer server and its point-error table.
#include "buffering/vqsendblock.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "buffering/vqbufbase.h"
#include "buffering/vqbufcodes.h"

namespace {

using namespace vqbufcode;

VQdeliveryapi delivery;

}  // namespace

void setdeliveryapi(const VQdeliveryapi& api) { delivery = api; }
const VQdeliveryapi& deliveryapi() { return delivery; }

// ---- VQsendblock ------------------------------------------------------------

VQstatus VQsendblock::add(std::unique_ptr<VQsrcptevent> event, int32_t slot) {
  if (!event) return nomemory;
  if (slot < 0 || slot >= capacity || _slots[slot]) return slottaken;
  _slots[slot] = std::move(event);
  _done[slot] = false;
  _sent = 0;
  _count = std::max(_count, slot + 1);
  return 0;
}

VQstatus VQsendblock::add(const VQsrcptevent& event, int32_t slot) {
  std::unique_ptr<VQsrcptevent> copy(new (std::nothrow) VQsrcptevent(event));
  return add(std::move(copy), slot);
}

void VQsendblock::clear() {
  for (int32_t i = 0; i < capacity; ++i) {
    _slots[i].reset();
    _done[i] = false;
  }
  _count = 0;
  _sent = 1;
}

void VQsendblock::shift(int32_t n) {
  if (n <= 0) return;
  if (n >= _count) {
    clear();
    return;
  }
  for (int32_t i = 0; i < _count; ++i) {
    if (i < n) _slots[i].reset();
  }
  for (int32_t i = n; i < _count; ++i) {
    _slots[i - n] = std::move(_slots[i]);
    _done[i - n] = _done[i];
    _done[i] = false;
  }
  _count -= n;
}

void VQsendblock::remove(int32_t slot) {
  if (slot >= 0 && slot < capacity) _slots[slot].reset();
}

void VQsendblock::markdelivered(int32_t slot) {
  if (slot >= 0 && slot < capacity) _done[slot] = true;
}

bool VQsendblock::delivered(int32_t slot) const { return slot >= 0 && slot < capacity && _done[slot]; }

void VQsendblock::dropdelivered() {
  int32_t kept = 0;
  for (int32_t i = 0; i < _count; ++i) {
    if (_done[i] || !_slots[i]) {
      _slots[i].reset();
    } else {
      if (kept != i) _slots[kept] = std::move(_slots[i]);
      ++kept;
    }
    _done[i] = false;
  }
  _count = kept;
  if (_count == 0) _sent = 1;
}

VQsrcptevent* VQsendblock::at(int32_t slot) const {
  return slot >= 0 && slot < capacity ? _slots[slot].get() : nullptr;
}

// ---- pterror ----------------------------------------------------------------

pterror::pterror(int32_t buckets) {
  if (buckets <= 0) return;
  _buckets = new (std::nothrow) node*[buckets]();
  if (_buckets == nullptr) return;
  _n = buckets;
  _valid = true;
}

pterror::~pterror() {
  for (int32_t i = 0; i < _n; ++i) {
    node* p = _buckets[i];
    while (p != nullptr) {
      node* next = p->next;
      delete p;
      p = next;
    }
  }
  delete[] _buckets;
}

int16_t pterror::set(int32_t key, int16_t bits, bool on) {
  if (key < 0 || !_valid) return -1;
  node*& head = _buckets[key % _n];
  for (node* p = head; p != nullptr; p = p->next) {
    if (p->key == key) {
      const int16_t previous = p->flags;
      p->flags = static_cast<int16_t>(on ? (p->flags | bits) : (p->flags & ~bits));
      return previous;
    }
  }
  node* n = new (std::nothrow) node{key, static_cast<int16_t>(on ? bits : 0), head};
  if (n == nullptr) {
    VQbufbase::log("Memory allocation error in pterror:set");
    return -1;
  }
  head = n;
  return 0;
}

void pterror::dump() const {
  std::printf("\nDumping existing hash entries:\n");
  for (int32_t i = 0; i < _n; ++i) {
    for (node* p = _buckets[i]; p != nullptr; p = p->next) std::printf("key: %d, flag:%d\n", p->key, p->flags);
  }
}

