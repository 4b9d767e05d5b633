// Internal operations of the time functions, used by the connection layer
// (server time mode, the VQ clock) and by the typed functions (zone words).
#pragma once

#include <stdint.h>
#include <time.h>

#include "api/functions/vqtm.h"

class VQtimestamp;

// The hourly cache of the local offset (UTC minus local wall clock) and the
// daylight state of now, kept apart from the time classes' own cache.
void refreshlocaloffset();
int32_t cachedlocaloffset();
int32_t cacheddaylightflag();

// Broken-down local time of UTC seconds through the process time-zone table
// (the C library's local time when the table cannot convert). The record is
// one static object shared by all callers; NULL when nothing can convert.
struct tm* localtimetz(const int32_t* utcseconds);

// Day number with every fourth year a leap year, 1970-01-01 = 719606;
// -1 for a month outside 1-12 or a day outside 1-31.
int32_t daynumber(int32_t month, int32_t day, int32_t year);
bool isleapyear(int32_t year);
int32_t monthlength(int32_t month, int32_t year);
// "Jan" to "Dec", "***" outside 1-12; out holds at least 4 bytes.
void monthabbrev(int32_t month, char* out);

// The record as a timestamp: local fields, or the UTC seconds of a record
// whose date and clock fields are all 0.
int32_t fromtimestruct(VQtimestamp& stamp, const VQtimestruct& ts);
// The timestamp's local calendar into the record (left as it was when the
// calendar cannot be had) and the zone word of its daylight state; returns
// the conversion's status.
int32_t filltimestruct(VQtimestruct* ts, const VQtimestamp& stamp);

// Zone word of a daylight state (0, 1, anything else unknown); bits 2-15
// are fixed at the first call of the process.
int32_t makezoneword(int32_t daylightstate);
int32_t bitcount16(uint32_t bits);

// The word tables of the C interface.
enum vqtmtable { vqtm_months, vqtm_longmonths, vqtm_days, vqtm_longdays, vqtm_reldays, vqtm_timeunits };
// Index of the first entry (in index order) that begins with the text,
// without regard to case; -1 when none does. len < 0 takes strlen(text).
int32_t lookupnametable(vqtmtable table, const char* text, int32_t len = -1);

// A VQ time written after a letter pattern (M D Y H S runs, \x literal);
// 0, or -1 when characters had to be dropped.
int32_t formattimepattern(int32_t vqtime, const char* pattern, char* out, int32_t outlen);
