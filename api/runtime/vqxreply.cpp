// The paged reply cursor of the extended protocol.
#include "api/runtime/vqxreply.h"

#include <limits>

#include "classes/vqcodes.h"

namespace {

// A big-endian int32 of the block; false, with the source failed, when
// fewer than 4 bytes are left.
bool getint32(vqmemsource& in, int32_t& v) {
  // On failure v keeps its old value.
  char b[4];
  if (!in.get(b, 4)) return false;
  v = static_cast<int32_t>(vqgetbe32(b));
  return true;
}

}  // namespace

// ---- VQxreply -----------------------------------------------------------

VQxreply::VQxreply(int32_t type) : type_(type) {}

VQxreply::~VQxreply() { clear(); }

void VQxreply::clear() {
  // source_ reads from block_'s bytes, so it is detached before they are freed. The counters stay,
  // which lets next() change pages through here.
  source_ = vqmemsource(nullptr, 0);
  block_.reset();
}

// With all counts at 0, a following next() returns 100. type_ stays, so the cursor can take
// another request.
void VQxreply::reset() {
  total_ = pageitems_ = itemsread_ = pageread_ = page_ = 0;
  clear();
}

int VQxreply::openblock() {
  const std::vector<uint8_t>& bytes = vqx::blockbytes(block_);
  source_ = vqmemsource(bytes.data(), bytes.size());
  return vqnet::done;
}

int VQxreply::request(int32_t argument, const void* data, int32_t length, int32_t* total, VQptevent* item,
                      int32_t* statuses, int32_t capacity) {
  if (total == nullptr) return vqnet::badcount;
  reset();
  // Type 29 goes out without a data part; data and length are ignored.
  int r = type_ == 29 ? sendxrequest(vqx::kCodeRequest, type_, argument, 0, nullptr, 0)
                      : sendxrequest(vqx::kCodeTransact, type_, argument, 0, data, length);
  if (r != vqnet::done) return r;
  int32_t bytes = 0;
  r = receivexreply(nullptr, &block_, &bytes);
  if (r != vqnet::done) return r;
  if (openblock() != vqnet::done) {
    clear();
    return vqnet::nomemory;
  }
  int32_t t = 0;
  // An empty reply means no items, while 1 to 3 bytes are a broken one and give readfailed.
  if (!getint32(source_, t)) {
    // A reply without data holds no items.
    if (!block_ || block_->empty()) {
      reset();
      *total = 0;
      return 100;
    }
    reset();
    return vqcode::readfailed;
  }
  if (t < 0) {
    // The smallest int32 has no positive counterpart, so negating it would overflow.
    if (t == std::numeric_limits<int32_t>::min()) {
      reset();
      return vqnet::badsequence;
    }
    t = -t;
    // Each status is 4 bytes: a count the block cannot hold is refused
    // before anything is read.
    const size_t left = block_->size() - 4;
    // A 16-byte block leaves 12 after the total, room for 3 statuses; a total of -4 is refused.
    if (static_cast<size_t>(t) > left / 4) {
      reset();
      return vqnet::badsequence;
    }
    // Surplus statuses must be read too, to bring the source to the page's item count.
    for (int32_t i = 0; i < t; ++i) {
      int32_t s = 0;
      getint32(source_, s);
      if (statuses != nullptr && i < capacity) statuses[i] = s;
    }
  }
  total_ = t;
  *total = t;
  if (!getint32(source_, pageitems_)) {
    reset();
    return vqcode::readfailed;
  }
  // Zero passes: next() then asks for page 1, or returns 100 if the total is 0 as well.
  if (pageitems_ < 0) {
    reset();
    return vqnet::badsequence;
  }
  return next(item);
}

int VQxreply::next(VQptevent* item) {
  // Tested before the page count, so the end of the last page asks for nothing more. With 5 items
  // in pages of 3 and 2, the fourth read requests page 1 and a sixth call returns 100.
  if (itemsread_ >= total_) {
    reset();
    return 100;
  }
  if (pageread_ >= pageitems_) {
    // Not reset(): total_ and itemsread_ must outlast the page.
    clear();
    ++page_;
    pageread_ = pageitems_ = 0;
    int r = sendxrequest(vqx::kCodeRequest, type_, 0, page_, nullptr, 0);
    if (r == vqnet::done) {
      int32_t bytes = 0;
      r = receivexreply(nullptr, &block_, &bytes);
    }
    if (r != vqnet::done) {
      reset();
      return r;
    }
    if (openblock() != vqnet::done) {
      reset();
      return vqnet::nomemory;
    }
    if (!getint32(source_, pageitems_)) {
      reset();
      return vqcode::readfailed;
    }
    // A page without items while items remain would ask for pages
    // forever.
    if (pageitems_ <= 0) {
      reset();
      return vqnet::badsequence;
    }
  }
  // Without an item the cursor still advances, reading into a scratch event.
  if (item != nullptr) return readitem(item);
  VQptevent scratch;
  return readitem(&scratch);
}

int VQxreply::readitem(VQptevent* into) {
  int32_t result;
  if (type_ == 29) {
    result = into->activatefrom(source_);
  } else {
    // Only the VQevent part is read, so point is zeroed lest a reused item keep an old number.
    result = static_cast<VQevent*>(into)->activatefrom(source_);
    into->point = 0;
  }
  // A failure empties the cursor, so a later next() returns 100 and does not repeat the error.
  if (vqcode::isfailure(result)) {
    reset();
    return result;
  }
  ++itemsread_;
  ++pageread_;
  return 0;
}
