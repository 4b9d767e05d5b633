// The buffered branch of the snapshot puts.
//
// While buffering is active and the current node is the home node, snapshot
// puts go to the write buffer instead of the server, and the caller gets the
// buffer's result. The buffer manager's client half plugs in here by
// installing its two entry points; until they are installed every put goes
// to the server.
#pragma once

#include <stdint.h>

struct VQsnapbufferhooks {
  // One value with its source (0 snapshot); 0 once the record is stored.
  int32_t (*putvalue)(int32_t point, float value, int32_t status, int32_t time, int32_t source);
  // count snapshots in one call. times is the library's own copy: the buffer
  // may write the server time over its zero entries. errors gets one entry
  // per item: 0 once it is stored, else the call's failure.
  int32_t (*putsnapshots)(int32_t count, const int32_t* points, const float* values, const int32_t* statuses,
                          int32_t* times, int32_t* errors);
};

// Installs (or with NULL removes) the buffer's entry points.
void setsnapbufferhooks(const VQsnapbufferhooks* hooks);
