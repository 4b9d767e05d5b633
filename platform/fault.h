// Fault injection for tests: the shape of one injected fault, shared by the
// components that take them (the file layer, file.h; the shared objects,
// shm.h). Each component counts the calls of a kind that match its faults
// from the moment they are set.
#pragma once

#include <cerrno>
#include <cstdint>

namespace vqplat {

// The call of its kind with index `at` (0 = the next one) fails with
// `error` (not 0) before it touches anything; with `persist` every later
// one fails too. `at` -1: no call of the kind fails.
struct faultpoint {
  int64_t at = -1;
  bool persist = false;
  int error = EIO;
};

// Counts one call against the point: the errno it is to fail with, or 0.
// `index` is the component's count of the point's calls.
[[nodiscard]] inline int faultfires(const faultpoint& point, int64_t& index) {
  const int64_t i = index++;
  if (point.at < 0 || i < point.at || (i > point.at && !point.persist)) return 0;
  return point.error;
}

}  // namespace vqplat
