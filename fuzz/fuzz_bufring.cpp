// Arbitrary bytes as a shared ring buffer's segment (header and records), as
// another process may have left them: every record read stays inside the
// segment, which is exactly as large as the input, whatever the header's
// offsets, count and the records' lengths hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffering/vqmembuf.h"
#include "fuzz/fuzzroot.h"
#include "platform/shm.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::make("vqfuzzring", false);
  // The ring's mutex is held for the whole run, so that every input's ring
  // opens the same one. A process maps each mutex it meets once and keeps
  // it mapped; one made anew for each of millions of inputs would use up
  // the process's mappings.
  static vqplat::namedmutex* held = new vqplat::namedmutex;
  if (held->create("FUZZRINGMUTEX") != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < size_t(VQMEMBUFHEADER) || size > 65536) return 0;
  VQmembuf ring;
  if (ring.create(static_cast<int32_t>(size), "FUZZRING", "FUZZRINGMUTEX") != 0) return 0;
  std::memcpy(ring.header(), data, size);
  // Each read takes a record or resets the buffer; the count bounds them.
  VQsrcptevent ev;
  for (int i = 0; i < 4096 && ring.getevent(ev) == 0; ++i) {
  }
  ring.closesegment();
  return 0;
}
