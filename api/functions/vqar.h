// The classic archive functions: past values of a point read from the
// server's archive (compressed, interpolated, timed, plot, single values,
// summaries, calculations and time filters), and single archive values put,
// replaced and deleted.
//
// Values are classic values: float value, int32 status, int32 VQ time.
// Counts are in/out: in, the size of the caller's arrays or the number
// wanted; out, what the server returned. A time range is given in a time
// array as its first entry (start) and its entry count - 1 (end).
//
// Results: 0 success; the server's status for the call; -1 a point number
// of 0 or less; -105 a start time of 0 or less; -120 a summary code the
// server cannot serve; -121 a count of 0 or less; -10007 a NULL argument;
// -996 arguments of more than 1,024,000 bytes; 2 a lost connection; buffer
// codes (-150 to -185) from a buffered vqar_putvalue.
#pragma once

#include <cstdint>

#include "platform/export.h"

// The archived value at, before or after *time by the retrieval mode; *time
// becomes the value's own time.
VQ_EXPORT int32_t vqar_value(int32_t point, int32_t* time, int32_t mode, float* value, int32_t* status);

// Archived (compressed) values between times[0] and times[*count - 1];
// reverse not 0 asks for them newest first.
VQ_EXPORT int32_t vqar_compvalues(int32_t point, int32_t* count, int32_t* times, float* values,
                                  int32_t* statuses, int32_t reverse);

// As vqar_compvalues, through the filter expression; filterflag selects how
// the server treats values the filter removes.
VQ_EXPORT int32_t vqar_compvaluesfil(int32_t point, int32_t* count, int32_t* times, float* values,
                                     int32_t* statuses, const char* expression, int32_t reverse,
                                     int32_t filterflag);

// *count values interpolated at even steps from times[0] to times[*count - 1].
VQ_EXPORT int32_t vqar_interpvalues(int32_t point, int32_t* count, int32_t* times, float* values,
                                    int32_t* statuses);
VQ_EXPORT int32_t vqar_interpvaluesfil(int32_t point, int32_t* count, int32_t* times, float* values,
                                       int32_t* statuses, const char* expression);

// Values at each of the *count times; flag not 0 selects the server's second
// form of timed values.
VQ_EXPORT int32_t vqar_timedvalues(int32_t point, int32_t* count, int32_t* times, float* values,
                                   int32_t* statuses, int32_t flag);
VQ_EXPORT int32_t vqar_timedvaluesfil(int32_t point, int32_t* count, int32_t* times, float* values,
                                      int32_t* statuses, const char* expression);

// Values for plotting the range in the given number of intervals.
VQ_EXPORT int32_t vqar_plotvalues(int32_t point, int32_t intervals, int32_t* count, int32_t* times,
                                  float* values, int32_t* statuses);

// Moves *time through the archive by *count values.
VQ_EXPORT int32_t vqar_panvalues(int32_t point, int32_t* count, int32_t* time);

// A summary of the point between *start and *end: codes 0 to 6.
VQ_EXPORT int32_t vqar_summary(int32_t point, int32_t* start, int32_t* end, float* value, float* value2,
                               int32_t code);

// The expression calculated at *count times from times[0] to times[*count - 1].
VQ_EXPORT int32_t vqar_calculation(int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                   const char* expression);

// How long the expression holds between start and end.
VQ_EXPORT int32_t vqar_timefilter(int32_t start, int32_t end, const char* expression, int32_t* result,
                                  int32_t* result2);

// Puts one archive value (flag not 0: the server's put with its flag). While
// buffering is active for the home node the value is buffered instead.
VQ_EXPORT int32_t vqar_putvalue(int32_t point, float value, int32_t status, int32_t time, int32_t flag);

// Replaces, and deletes, the archive value of the point at the time; these
// always go to the server.
VQ_EXPORT int32_t vqar_replacevalue(int32_t point, int32_t time, float value, int32_t status);
VQ_EXPORT int32_t vqar_deletevalue(int32_t point, int32_t time);
