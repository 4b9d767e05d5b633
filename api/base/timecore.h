// VQ time below the connection layer: the server time mode, the local
// offset cache, calendar arithmetic, the conversions between VQ time and
// calendar fields, and the time texts. The vqtm_ family, the connection and
// the message log all build on these.
//
// Every time here is a VQ time, int32 seconds since 1970. What such a
// second count means depends on the server's time mode (set at each
// handshake): in mode 1 it is UTC minus the client's current local offset,
// in mode 0 local wall-clock seconds by plain calendar arithmetic.
//
// Process-wide state (the time mode, the hourly offset cache) is kept
// without a lock, like the connections: one request at a time per process.
#pragma once

#include <stdint.h>
#include <time.h>

// The server time mode of the latest handshake or node switch: 1 when the
// server keeps UTC-based times.
void setservertimemode(int32_t mode);
int32_t servertimemode();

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

// The current local wall-clock seconds since 1970 (the clock of
// platform/clock.h); vqapicode::invalidtime (-1) when the local calendar
// cannot be had.
int32_t localvqtime();

// Calendar fields (month 1-12, day, four-digit year, hour, minute, second)
// to VQ time in the server's time mode; 0, also in *vqtime, when the fields
// are refused.
[[nodiscard]] int32_t fieldstovqtime(int32_t* vqtime, const int32_t fields[6]);

// VQ time to calendar fields (same order as fieldstovqtime).
void vqtimetofields(int32_t vqtime, int32_t fields[6]);

// "dd-Mmm-yy hh:mm:ss", cut to len - 1 characters and terminated; nothing
// is written when len is below 1.
void formatvqtime(int32_t vqtime, char* text, int32_t len);

// The word tables of the time texts.
enum vqtmtable { vqtm_months, vqtm_longmonths, vqtm_days, vqtm_longdays, vqtm_reldays, vqtm_timeunits };
// Index of the first entry (in index order) that begins with the text,
// without regard to case; -1 when none does. len < 0 takes strlen(text).
int32_t lookupnametable(vqtmtable table, const char* text, int32_t len = -1);

// A VQ time written after a letter pattern (M D Y H S runs, \x literal);
// 0, or -1 when characters had to be dropped.
[[nodiscard]] int32_t formattimepattern(int32_t vqtime, const char* pattern, char* out, int32_t outlen);
