// The typed archive functions (names ending in x): archived values of every
// type with their classic status, value flags and a calendar time.
//
// New servers (major version 3 and later) answer them over the extended
// protocol; older ones are served by the classic archive functions. Every
// output pointer may be NULL and is then skipped. The iterating functions
// take 0 (start), 1 (next) or 2 (current again); 100 means no (more) items,
// and another code ends the iteration with -982.
#pragma once

#include <stdint.h>

#include "api/functions/vqtm.h"
#include "platform/export.h"

// Mode bits of the archive value lists.
enum : int32_t {
    VQAR_XTIMED = 4,      // values at the caller's times (start is an array of *count records)
    VQAR_XINTERP = 8,     // *count interpolated values from start to end
    VQAR_XMARK = 0x10,    // with a filter: values it removes are marked
    VQAR_XNOMARK = 0x20,  // with a filter: values it removes are left out
    VQAR_XCOMP = 0x40,    // the archived values from start to end
};

// The archived value at, before or after the time wanted by the retrieval
// mode (1 at or before, 2 at or after, 3 interpolated); time is in/out
// (NULL: now; out: the value's time). A byte buffer without a byte count is
// refused with -992 by a new server.
VQ_EXPORT int32_t vqar_getarcvaluex(int32_t point, int32_t mode, double* dvalue, int32_t* ivalue, void* bvalue,
                                    uint32_t* bsize, int32_t* status, int16_t* flags, VQtimestruct* time);

// The values of a list (mode bits above) one per call; the count receives
// the number of values of the list, the end record each value's time (so it
// must not be reused as a start). filter may be NULL or empty. -993 a NULL
// or negative count; -992 a byte buffer without a count; -983 none of the
// bits 4, 8, 0x40 on an old server.
VQ_EXPORT int32_t vqar_getarcvaluesfilterx(int32_t point, int32_t mode, int32_t* count, double* dvalue,
                                           int32_t* ivalue, void* bvalue, uint32_t* bsize, int32_t* status,
                                           int16_t* flags, VQtimestruct* start, VQtimestruct* end,
                                           const char* filter, int32_t code);

// vqar_getarcvaluesfilterx without a filter.
VQ_EXPORT int32_t vqar_getarcvaluesx(int32_t point, int32_t mode, int32_t* count, double* dvalue, int32_t* ivalue,
                                     void* bvalue, uint32_t* bsize, int32_t* status, int16_t* flags,
                                     VQtimestruct* start, VQtimestruct* end, int32_t code);
