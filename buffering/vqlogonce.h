// VQlogonce: when a failure that repeats is logged. A site logs its failure
// line when fails() says so and its "cleared" line (where it has one) when
// clears() says so, so that a failure met at every put or every turn of a
// loop leaves one line, not one per call.
#pragma once

#include <cstdint>

class VQlogonce {
 public:
  // every 0: the first failure since the last clear is logged; every n: the
  // first and then every nth one after it as well.
  explicit VQlogonce(int32_t every = 0) : every_(every) {}

  // A failure; at tells failures apart: one at another place than the last
  // one is new and logged again (a bad record at another offset). True when
  // this one is to be logged.
  bool fails(int64_t at = 0) {
    if (failures_ > 0 && at != at_) failures_ = 0;
    at_ = at;
    const bool log = failures_ == 0 || (every_ > 0 && failures_ % every_ == 0);
    ++failures_;
    return log;
  }
  // The failure is over. True when one was logged since the last clear: the
  // site logs its "cleared" line then.
  bool clears() {
    const bool was = failures_ > 0;
    failures_ = 0;
    return was;
  }
  bool failing() const { return failures_ > 0; }

 private:
  int32_t every_;
  int64_t failures_ = 0;  // since the last clear
  int64_t at_ = 0;
};
