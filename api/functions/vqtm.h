// The vqtm_ family: the time functions of the C interface.
//
// Every time that crosses the classic interface is a VQ time, int32 seconds
// since 1970. What such a second count means depends on the server's time
// mode (set at each handshake): in mode 1 it is UTC minus the client's
// current local offset, in mode 0 local wall-clock seconds by plain
// calendar arithmetic.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/export.h"

// The caller's calendar record. A record whose month, year, day, hour and
// minute are all 0 holds a UTC second count since 1970 in `second` instead.
//
// Zone word: bits 0-1 daylight state (0 standard, 1 daylight, 2 unknown);
// bits 2-12 the zone's standard offset UTC minus local in whole minutes
// (magnitude); bit 13 set when that offset is negative (east of Greenwich);
// bit 14 set when the zone observes daylight time; bit 15 always set;
// bits 16-31 the number of 1-bits in bits 0-15, as a check.
typedef struct VQtimestruct {
    int32_t month;
    int32_t year;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t zone;
    double second;
} VQtimestruct;

#ifdef __cplusplus
static_assert(offsetof(VQtimestruct, month) == 0, "VQtimestruct layout");
static_assert(offsetof(VQtimestruct, year) == 4, "VQtimestruct layout");
static_assert(offsetof(VQtimestruct, day) == 8, "VQtimestruct layout");
static_assert(offsetof(VQtimestruct, hour) == 12, "VQtimestruct layout");
static_assert(offsetof(VQtimestruct, minute) == 16, "VQtimestruct layout");
static_assert(offsetof(VQtimestruct, zone) == 20, "VQtimestruct layout");
static_assert(offsetof(VQtimestruct, second) == 24, "VQtimestruct layout");
static_assert(sizeof(VQtimestruct) == 32, "VQtimestruct layout");
#endif

// The current local wall-clock seconds since 1970; -1 when the local
// calendar cannot be had.
VQ_EXPORT int32_t vqtm_systime(void);

// Calendar fields (month 1-12, day, four-digit year, hour, minute, second)
// to VQ time in the server's time mode; 0, also in *vqtime, when the fields
// are refused.
VQ_EXPORT int32_t vqtm_intsec(int32_t* vqtime, int32_t fields[6]);

// VQ time to calendar fields (same order as vqtm_intsec).
VQ_EXPORT void vqtm_secint(int32_t vqtime, int32_t fields[6]);

// "dd-Mmm-yy hh:mm:ss", cut to len - 1 characters and terminated; nothing
// is written when len is below 1. Returns 0.
VQ_EXPORT int32_t vqtm_formtime(int32_t vqtime, char* text, int32_t len);

// Parses an absolute, relative (+/-, counted from reltime), "*" (now) or
// day-word text. 0 when the parsed time is above 0, else -1; *vqtime is
// written only when the text parsed.
VQ_EXPORT int32_t vqtm_parsetime(const char* text, int32_t reltime, int32_t* vqtime);

// The record as VQ time (its sub-second fraction into *fraction when given);
// -1 when the record cannot be converted.
VQ_EXPORT int32_t vqtm_getvqtime(VQtimestruct* ts, double* fraction);

// The record as UTC seconds since 1970; 0.0 when it cannot be converted.
VQ_EXPORT double vqtm_getutctime(VQtimestruct* ts);

// The current local time into the record; returns its zone word.
VQ_EXPORT int32_t vqtm_setcurtime(VQtimestruct* ts, int32_t withms);

// Stores the local fields, normalises them through the time classes and
// builds the zone word; returns the conversion's status.
VQ_EXPORT int32_t vqtm_settime(VQtimestruct* ts, int32_t year, int32_t month, int32_t day, int32_t hour,
                               int32_t minute, double second);

// The record from a VQ time and a fraction (0 <= f < 1); returns the status.
VQ_EXPORT int32_t vqtm_setvqtime(VQtimestruct* ts, int32_t vqtime, double fraction);

// 1 daylight, 0 standard, -1 unknown or a zone word that fails its check.
VQ_EXPORT int32_t vqtm_isdst(VQtimestruct* ts);

// Stores and returns the zone word of daylight state dst (0, 1, else unknown).
VQ_EXPORT int32_t vqtm_setdst(VQtimestruct* ts, int32_t dst);

// Waits the given milliseconds (a short wait for 0 or less).
VQ_EXPORT int32_t vqtm_delay(int32_t milliseconds);

// Asks the current server for its time: 1 read (written to *servertime),
// 2 lost connection or a reply of the wrong length, -999 login required,
// another code otherwise.
VQ_EXPORT int32_t vqtm_servertime(int32_t* servertime);

// Asks the server for its time and logs a changed system time; 0 or the
// request's failure.
VQ_EXPORT int32_t vqtm_syncwithservertime(void);

// The server's time estimated from the local clock and the node's offset.
VQ_EXPORT int32_t vqtm_fastservertime(void);
