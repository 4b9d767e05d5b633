// The status table: a fixed table from code to text (see vqstatus.h).
#pragma once

#include <cstdint>

struct VQstatusrow {
  int32_t code;
  const char* text;
};

// All rows, codes strictly descending from 0.
extern const VQstatusrow vqstatustable[];
extern const uint32_t vqstatustablesize;

// The table's text of a code, or null when the code has no row.
const char* vqstatuslookup(int32_t code);
