// The typed snapshot and event-manager functions (names ending in x): values
// of every type with their classic status, value flags and a calendar time.
//
// New servers (major version 3 and later) answer them over the extended
// protocol; older ones are served by the classic functions, with the same
// results where the two can agree. Every output pointer may be NULL and is
// then skipped. Iterating functions take 0 (start), 1 (next) or 2 (current
// again); 100 means no (more) items, and another code ends the iteration
// with -982.
#pragma once

#include <stdint.h>

#include "api/functions/vqtm.h"
#include "api/functions/vqxvalue.h"
#include "platform/export.h"
#include "platform/variant.h"

// The point's snapshot. A byte buffer without a byte count is refused with
// -992 by a new server. 0, the point's error, or a failure; -15010 when
// bytes or text were cut (the count then gives the full length of a blob or
// string).
VQ_EXPORT int32_t vqsn_getsnapshotx(int32_t point, double* dvalue, int32_t* ivalue, void* bvalue, uint32_t* bsize,
                                    int32_t* status, int16_t* flags, VQtimestruct* time);

// The snapshots of *count points, one per call: code 0 reads them all and
// delivers the first. *count is the number of points at code 0 and receives
// the point number of the item delivered, so a caller sets it again before
// each code 0. error (may be NULL) gets the point's error. -993 a NULL or
// negative count; -992 a byte buffer without a count; -995 a reply with more
// items than points asked.
VQ_EXPORT int32_t vqsn_getsnapshotsx(const int32_t* points, int32_t* count, double* dvalue, int32_t* ivalue,
                                     void* bvalue, uint32_t* bsize, int32_t* status, int16_t* flags,
                                     VQtimestruct* time, int32_t* error, int32_t code);

// The exceptions of the event-manager list, one per call into the record:
// code 0 asks for up to *count and writes the number handed out to *count.
// -993 a NULL count or a count below 1 at code 0; -10007 a NULL record or
// point.
VQ_EXPORT int32_t vqsn_evmexceptionsx(int32_t* count, int32_t* point, VQxvaluerec* value, int32_t code);

// vqsn_evmexceptionsx with the value as a VARIANT (see valuetovariant); a
// string longer than 80 bytes is fetched again whole. The VARIANT (may be
// NULL) must have been initialised: it is cleared before the new value is
// copied in, and filled only when the call returned 0.
VQ_EXPORT int32_t vqsn_evmexceptx(int32_t* count, int32_t* point, int32_t* valuetype, VARIANT* value,
                                  int32_t* status, int16_t* flags, VQtimestruct* time, int32_t code);
