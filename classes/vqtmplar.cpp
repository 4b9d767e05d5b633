/*
 * Puts the bad index and the array size into one text and ends through vqfatalerror.
 */
#include "classes/vqtmplar.h"

#include <cstdio>

void vqarrayoutofbounds(uint32_t index, uint32_t size) {
  char text[96];
  std::snprintf(text, sizeof text, "Fatal Error, VQarray out of bounds, Index: %u, Array Size: %u", index, size);
  vqfatalerror(text);
}
