/*
 * Holds one process-wide flag that starts on.
 */
#include "api/runtime/bufferswitch.h"

namespace {
unsigned char bufferswitch = 1;
}

VQ_EXPORT unsigned char vqut_setbuffering(int32_t flag) {
  // Only the low byte counts: 256 stores 0.
  bufferswitch = (flag & 0xFF) != 0 ? 1 : 0;
  return bufferswitch;
}

VQ_EXPORT unsigned char vqut_isbuffered() { return bufferswitch; }
