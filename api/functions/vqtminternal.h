// Internal operations of the time functions on the caller's time record,
// used by the typed functions (zone words). The calendar arithmetic and the
// time texts below them are in api/base/timecore.h.
#pragma once

#include <stdint.h>

#include "api/base/timecore.h"
#include "api/functions/vqtm.h"

class VQtimestamp;

// The record as a timestamp: local fields, or the UTC seconds of a record
// whose date and clock fields are all 0.
[[nodiscard]] int32_t fromtimestruct(VQtimestamp& stamp, const VQtimestruct& ts);
// The timestamp's local calendar into the record (left as it was when the
// calendar cannot be had) and the zone word of its daylight state; returns
// the conversion's status.
[[nodiscard]] int32_t filltimestruct(VQtimestruct* ts, const VQtimestamp& stamp);

// Zone word of a daylight state (0, 1, anything else unknown); bits 2-15
// are fixed at the first call of the process.
int32_t makezoneword(int32_t daylightstate);
int32_t bitcount16(uint32_t bits);
