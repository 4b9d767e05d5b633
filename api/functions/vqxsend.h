// The sending engine of vqut_sendevents and of the typed puts; internal to
// the library (the exports are in the files of their families).
//
// Event types (int32): -1, 0, 1 and 2 plain snapshot events, 3 to 8 the put
// modes "noreplace", "append", "replace", "replacex", "remove", "appendx".
// A server of major version 3 or above takes them in one extended request;
// an older one through classic snapshot and archive puts. While buffering is
// active for the home node the events go to the write buffer with a source
// from their type.
#pragma once

#include <stdint.h>

#include "classes/vqevent.h"
#include "include/vqapi32.h"

namespace vqx {

// The buffered source of an event type; -983 for a type the buffer refuses.
int32_t bufferedsource(int32_t type);

// Sends count events of the event type: to the buffer while puts are
// buffered, else in one extended request (extended) or through the classic
// puts. statuses gets one entry per event. 0 or the call's failure (-30000
// from the classic puts when some event failed).
[[nodiscard]] int32_t sendevents(int32_t count, int32_t type, const VQptevent* events, int32_t* statuses,
                                 bool extended);

// The value of one typed item, its status word's flags from *flags (each
// pointer may be NULL): a VQ2 of 0.0 carrying a non-zero classic status (or
// the status of every item of a status-only call), else the bytes as a
// String of *bsize bytes (of their strlen when bsize is NULL or 0), else
// the double as Float64, else the integer as Int32; -30200 without any.
[[nodiscard]] int32_t itemvalue(VQvalue& v, bool statusonly, const double* dvalue, const int32_t* ivalue,
                                const char* bytes, const uint32_t* bsize, const int32_t* status, const int16_t* flags);

// The typed puts: count items of the event type from the caller's arrays
// (each may be NULL but points); errors (may be NULL) gets one entry each.
[[nodiscard]] int32_t putvalues(int32_t count, int32_t type, const int32_t* points, const double* dvalues,
                                const int32_t* ivalues, char* const* bvalues, const uint32_t* bsizes,
                                const int32_t* statuses, const int16_t* flags, const VQtimestruct* times,
                                int32_t* errors);

// The result of a one-item typed put: the item's error when the call got as
// far as the item (r 0 or -30000), else r.
[[nodiscard]] int32_t oneitem(int32_t r, int32_t error);

}  // namespace vqx
