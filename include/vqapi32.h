/* vqapi32.h: the C interface of the client library vqapi32.
 *
 * Plain C (C99 or later, and C++). Every function the library exports is
 * declared here, with every record that crosses the interface. Integers
 * keep the widths of the interface: what it calls a long is 32 bits
 * (int32_t). A record keeps its fields' order and integer widths; a pointer
 * field takes the platform's natural size, so allocate and step records by
 * sizeof.
 *
 * Times are VQ times: int32 seconds since 1970. Classic values are a float
 * value, an int32 status and an int32 VQ time. Results: 0 success; positive
 * codes are transport or system errors (2: the connection was lost);
 * negative codes are errors of the server or of the arguments (-10007 a
 * NULL pointer where an array or output is needed). vqut_strerror gives the
 * text of any code.
 *
 * Link with -lvqapi32 (pkg-config vqapi32; CMake: find_package(vq),
 * target vq::vqapi32).
 */
#ifndef VQAPI32_H
#define VQAPI32_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VQAPI32_API __attribute__((visibility("default")))
#else
#define VQAPI32_API
#endif

/* VQAPI32_STATIC_ASSERT(condition, name): a compile-time check of a record's
 * layout, in C99 as well as in C11 and C++. */
#if defined(__cplusplus)
#define VQAPI32_STATIC_ASSERT(c, name) static_assert(c, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VQAPI32_STATIC_ASSERT(c, name) _Static_assert(c, #name)
#else
#define VQAPI32_STATIC_ASSERT(c, name) typedef char vqapi32_assert_##name[(c) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ----------------------------------------------------------- */

/* One failed entry of a snapshot queue flush: the point and its error. */
typedef struct VQqueuepair {
  int32_t point;
  int32_t error;
} VQqueuepair;
VQAPI32_STATIC_ASSERT(offsetof(VQqueuepair, point) == 0, VQqueuepair_point);
VQAPI32_STATIC_ASSERT(offsetof(VQqueuepair, error) == 4, VQqueuepair_error);
VQAPI32_STATIC_ASSERT(sizeof(VQqueuepair) == 8, VQqueuepair_size);

/* The result record of the snapshot queue. The functions that return it
 * return the process's one record: it stays valid for the life of the
 * process and its contents change with the next queue call. pairs points to
 * the process's one array of 255 pairs. */
typedef struct VQqueueresult {
  int32_t status; /* 0, or the code of the failed send */
  int32_t count;  /* failed entries listed in pairs */
  VQqueuepair* pairs;
} VQqueueresult;
VQAPI32_STATIC_ASSERT(offsetof(VQqueueresult, status) == 0, VQqueueresult_status);
VQAPI32_STATIC_ASSERT(offsetof(VQqueueresult, count) == 4, VQqueueresult_count);
VQAPI32_STATIC_ASSERT(offsetof(VQqueueresult, pairs) == 8, VQqueueresult_pairs);
VQAPI32_STATIC_ASSERT(sizeof(VQqueueresult) == 8 + sizeof(void*), VQqueueresult_size);

/* The caller's per-point record of the structure forms of the exception
 * functions: new value, last reported value, last seen value, and the
 * exception limits. Times are VQ times; a new time of 0 means the server's
 * current time. */
typedef struct VQexcstruc {
  float newvalue;
  int32_t newstatus;
  int32_t newtime;
  float reportedvalue;
  int32_t reportedstatus;
  int32_t reportedtime;
  float seenvalue;
  int32_t seenstatus;
  int32_t seentime;
  float excdeviation; /* in the point's units */
  int32_t excmintime; /* seconds */
  int32_t excmaxtime; /* seconds */
} VQexcstruc;
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, newvalue) == 0, VQexcstruc_newvalue);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, newstatus) == 4, VQexcstruc_newstatus);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, newtime) == 8, VQexcstruc_newtime);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, reportedvalue) == 12, VQexcstruc_reportedvalue);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, reportedstatus) == 16, VQexcstruc_reportedstatus);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, reportedtime) == 20, VQexcstruc_reportedtime);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, seenvalue) == 24, VQexcstruc_seenvalue);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, seenstatus) == 28, VQexcstruc_seenstatus);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, seentime) == 32, VQexcstruc_seentime);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, excdeviation) == 36, VQexcstruc_excdeviation);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, excmintime) == 40, VQexcstruc_excmintime);
VQAPI32_STATIC_ASSERT(offsetof(VQexcstruc, excmaxtime) == 44, VQexcstruc_excmaxtime);
VQAPI32_STATIC_ASSERT(sizeof(VQexcstruc) == 48, VQexcstruc_size);

/* The caller's calendar record of the vqtm_ functions. A record whose
 * month, year, day, hour and minute are all 0 holds a UTC second count since
 * 1970 in `second` instead.
 *
 * Zone word: bits 0-1 daylight state (0 standard, 1 daylight, 2 unknown);
 * bits 2-12 the zone's standard offset UTC minus local in whole minutes
 * (magnitude); bit 13 set when that offset is negative (east of Greenwich);
 * bit 14 set when the zone observes daylight time; bit 15 always set;
 * bits 16-31 the number of 1-bits in bits 0-15, as a check. */
typedef struct VQtimestruct {
  int32_t month;
  int32_t year;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t zone;
  double second;
} VQtimestruct;
VQAPI32_STATIC_ASSERT(offsetof(VQtimestruct, month) == 0, VQtimestruct_month);
VQAPI32_STATIC_ASSERT(offsetof(VQtimestruct, year) == 4, VQtimestruct_year);
VQAPI32_STATIC_ASSERT(offsetof(VQtimestruct, day) == 8, VQtimestruct_day);
VQAPI32_STATIC_ASSERT(offsetof(VQtimestruct, hour) == 12, VQtimestruct_hour);
VQAPI32_STATIC_ASSERT(offsetof(VQtimestruct, minute) == 16, VQtimestruct_minute);
VQAPI32_STATIC_ASSERT(offsetof(VQtimestruct, zone) == 20, VQtimestruct_zone);
VQAPI32_STATIC_ASSERT(offsetof(VQtimestruct, second) == 24, VQtimestruct_second);
VQAPI32_STATIC_ASSERT(sizeof(VQtimestruct) == 32, VQtimestruct_size);

/* The caller's typed value record of the typed functions (names ending in
 * x): the value type code, the value as a double, as an integer, and as
 * bytes in the caller's buffer (bsize: in the buffer's size, out the bytes
 * delivered), the classic status, the value flags (1 annotated, 2
 * questionable, 4 substituted) and the calendar time. */
typedef struct VQxvaluerec {
  int32_t valuetype;
  double dvalue;
  int32_t ivalue;
  void* bvalue; /* may be NULL */
  uint32_t bsize;
  int32_t status;
  int16_t flags;
  VQtimestruct timestamp;
} VQxvaluerec;
VQAPI32_STATIC_ASSERT(offsetof(VQxvaluerec, valuetype) == 0, VQxvaluerec_valuetype);
VQAPI32_STATIC_ASSERT(offsetof(VQxvaluerec, dvalue) == 8, VQxvaluerec_dvalue);
VQAPI32_STATIC_ASSERT(offsetof(VQxvaluerec, ivalue) == 16, VQxvaluerec_ivalue);
VQAPI32_STATIC_ASSERT(offsetof(VQxvaluerec, bvalue) == 16 + sizeof(void*), VQxvaluerec_bvalue);
VQAPI32_STATIC_ASSERT(offsetof(VQxvaluerec, timestamp) == (sizeof(void*) == 8 ? 48 : 40), VQxvaluerec_timestamp);

/* The automation VARIANT of vqsn_evmexceptx: 16 bytes, a uint16 type tag,
 * three reserved uint16 and an 8-byte value (VT_I4 3, VT_R4 4, VT_R8 5,
 * VT_BSTR 8: a pointer to UTF-16 text with its 32-bit byte length in the 4
 * bytes before it). The library's VARIANT operations own it. */
typedef struct VARIANT VARIANT;

/* ---- Snapshots and the event manager (vqsn_) --------------------------- */

/* For real points status 0 is a good value and a non-zero status a state;
 * integer points carry their value in the status; digital points their
 * state. */

/* The point's error from the reply (0 for a good read), or a failure code
 * (outputs then unchanged). */
VQAPI32_API int32_t vqsn_getsnapshot(int32_t point, float* value, int32_t* status, int32_t* time);

/* Reads count snapshots, 28 points per request. Each entry of errors gets
 * the point's error, or the failure code of its chunk. 0, or the code of the
 * last chunk that failed. */
VQAPI32_API int32_t vqsn_getsnapshots(const int32_t* points, float* values, int32_t* statuses, int32_t* times,
                                      int32_t* errors, int32_t count);

/* 0, the point's error, or a failure code; -9 for a status that does not
 * fit the 16 bits of an old-format server. While buffering is active for the
 * home server the value is buffered and the buffer's result returned. */
VQAPI32_API int32_t vqsn_putsnapshot(int32_t point, float value, int32_t status, int32_t time);

/* Writes count snapshots, 255 per request (36 to an old-format server,
 * which receives a status beyond 16 bits as -32768). errors gets each
 * point's error; a chunk refused with a positive code gets that code in
 * every entry, one refused with a negative code keeps its entries as they
 * were. 0, or the code of the last chunk that failed. When the values are
 * buffered, each time of 0 in times is replaced by the server-time
 * estimate (vqtm_fastservertime) that the value is stored with; sent to
 * the server, times is only read. */
VQAPI32_API int32_t vqsn_putsnapshots(const int32_t* points, const float* values, const int32_t* statuses,
                                      int32_t* times, int32_t* errors, int32_t count);

/* Queues one snapshot write; the queue is sent when it holds 255 entries
 * (36 for an old-format server). A queue filled while another server was
 * current is not sent there: its entries come back failed with -80. */
VQAPI32_API VQqueueresult* vqsn_putsnapshotq(int32_t point, float value, int32_t status, int32_t time);

/* Sends the queue. The record lists the failed entries, last queued first.
 * When the send itself fails the queue is dropped and the record holds the
 * failure with count 0: the entries are not listed. */
VQAPI32_API VQqueueresult* vqsn_flushputsnapq(void);

/* Adds the points to the server's event-manager list for this connection. */
VQAPI32_API int32_t vqsn_evmestablish(const int32_t* count, const int32_t* points);

/* Removes the points; count receives the number removed. -76 when some
 * points were not in the list. */
VQAPI32_API int32_t vqsn_evmdisestablish(int32_t* count, const int32_t* points);

/* Hands out up to *count queued exceptions; *count receives the number
 * handed out. -70 for a count below 1, -77 the server's queue overflowed,
 * -80 the current server changed while exceptions were kept (they are
 * lost). */
VQAPI32_API int32_t vqsn_evmexceptions(int32_t* count, int32_t* points, float* values, int32_t* statuses,
                                       int32_t* times);

/* The classic exception test and its puts for one point (type 'R', 'I',
 * 'D'). puts receives the number of values put (0, 1 or 2). The record's
 * last reported part changes only when the puts succeeded. */
VQAPI32_API int32_t vqsn_sendexcepstruc(int32_t point, char type, VQexcstruc* exc, int32_t* puts);

/* As vqsn_sendexcepstruc; with queued non-zero the puts go through the
 * snapshot queue. failed receives the failed count of the first queue send,
 * and pairs (when given) its pairs: pairs needs room for 255 entries. */
VQAPI32_API int32_t vqsn_sendexcepstrucq(int32_t point, char type, VQexcstruc* exc, int32_t* puts, uint8_t queued,
                                         int32_t* failed, VQqueuepair* pairs);

/* The exception test with its parts as separate arguments, statuses and the
 * minimum and maximum times in 16 bits. */
VQAPI32_API int32_t vqsn_sendexceptions(int32_t point, char type, float* reportedvalue, int16_t* reportedstatus,
                                        int32_t* reportedtime, float* seenvalue, int16_t* seenstatus, int32_t* seentime,
                                        float newvalue, int16_t newstatus, int32_t newtime, float deviation,
                                        int16_t mintime, int16_t maxtime, int32_t* puts);

/* As vqsn_sendexceptions, putting through the snapshot queue. */
VQAPI32_API VQqueueresult* vqsn_sendexceptionq(int32_t point, char type, float* reportedvalue, int16_t* reportedstatus,
                                               int32_t* reportedtime, float* seenvalue, int16_t* seenstatus,
                                               int32_t* seentime, float newvalue, int16_t newstatus, int32_t newtime,
                                               float deviation, int16_t mintime, int16_t maxtime, int32_t* puts);

/* ---- Point attributes (vqpt_) ------------------------------------------ */

/* Most functions read the point's record (one request, kept in the
 * process's one-entry record cache until another point, another server or
 * the next update request). -993 a text length, size or stride below 1
 * (nothing sent, nothing written); -992 a reply that did not carry what it
 * should; -411 a text was cut to the caller's buffer (the cut text is
 * delivered). After a failure other than -10007 and -993 the outputs are
 * cleared: numbers 0, reals 0.0, texts empty, characters a blank. len is the
 * size of the caller's text buffer, NUL included; every text is
 * NUL-terminated within it. These functions have no export ordinals. */

VQAPI32_API int32_t vqpt_pointid(int32_t pt, int32_t* id);
/* The 26-character descriptor, cut to len - 1, blank padding kept. */
VQAPI32_API int32_t vqpt_descriptor(int32_t pt, char* text, int32_t len);
/* The 80-character extended descriptor. */
VQAPI32_API int32_t vqpt_exdesc(int32_t pt, char* text, int32_t len);
/* The 12-character engineering-unit text of the point. */
VQAPI32_API int32_t vqpt_engunitstring(int32_t pt, char* text, int32_t len);
/* The 12-character tag. */
VQAPI32_API int32_t vqpt_tag(int32_t pt, char* text, int32_t len);
/* The long tag: trailing blanks cut when it is blank padded (-1 and the
 * buffer untouched when it is all blanks), else all 80 characters; -411 when
 * it does not fit len - 1 characters. */
VQAPI32_API int32_t vqpt_taglong(int32_t pt, char* text, int32_t len);
/* The instrument tag without its trailing blanks and NULs; -2 when blank,
 * -411 when cut. */
VQAPI32_API int32_t vqpt_instrumenttag(int32_t pt, char* text, int32_t len);
VQAPI32_API int32_t vqpt_pointsource(int32_t pt, char* source);
/* 'D' digital, 'I' integer, 'R' real. */
VQAPI32_API int32_t vqpt_pointtype(int32_t pt, char* type);
/* The value type code (101 digital, 6 integer, 11 or 12 real); 255 unknown. */
VQAPI32_API int32_t vqpt_pointtypex(int32_t pt, int32_t* type);
VQAPI32_API int32_t vqpt_rescode(int32_t pt, int32_t* rescode);
/* 0 for resolution code 4, else 1 (also when the record cannot be read). */
VQAPI32_API int32_t vqpt_recordtype(int32_t pt, int32_t* type);
VQAPI32_API int32_t vqpt_scale(int32_t pt, float* zero, float* span);
VQAPI32_API int32_t vqpt_typicalvalue(int32_t pt, float* typical);
VQAPI32_API int32_t vqpt_displaydigits(int32_t pt, int32_t* digits);
VQAPI32_API int32_t vqpt_squareroot(int32_t pt, int32_t* code);
VQAPI32_API int32_t vqpt_scan(int32_t pt, int32_t* scan);
/* Archiving and compressing flags as 1 or 0, and the filter code. */
VQAPI32_API int32_t vqpt_inprocbits(int32_t pt, int32_t* archiving, int32_t* compressing, int32_t* filter);
/* The five location codes. */
VQAPI32_API int32_t vqpt_location(int32_t pt, int32_t* codes);
/* User integers 1 and 2 and user reals 1 and 2; a NULL output is skipped. */
VQAPI32_API int32_t vqpt_userattribs(int32_t pt, int32_t* int1, int32_t* int2, float* real1, float* real2);
VQAPI32_API int32_t vqpt_totalspecs(int32_t pt, int32_t* code, float* factor);
/* The source point; the result is 0 when it is above 0, else -1. */
VQAPI32_API int32_t vqpt_sourcept(int32_t pt, int32_t* source);
/* Creation and change dates (VQ times) with the 8-character user names. */
VQAPI32_API int32_t vqpt_dates(int32_t pt, int32_t* created, char* creator, int32_t creatorlen, int32_t* changed,
                               char* changer, int32_t changerlen);
/* The raw compression deviation and the compression times in seconds. */
VQAPI32_API int32_t vqpt_compspecs(int32_t pt, int32_t* deviation, int32_t* mintime, int32_t* maxtime);
/* The compression and exception deviations in engineering units. */
VQAPI32_API int32_t vqpt_compspecseng(int32_t pt, float* deviation, int32_t* mintime, int32_t* maxtime);
VQAPI32_API int32_t vqpt_excspecseng(int32_t pt, float* deviation, int32_t* mintime, int32_t* maxtime);
/* The first digital state code (the state set in the high half on servers
 * with 32-bit status records) and the number of states after it. */
VQAPI32_API int32_t vqpt_digpointers(int32_t pt, int32_t* first, int32_t* count);

/* Finding points, state and unit texts, change notices. */

/* The point of a tag. The tag buffer (at least 13 bytes) is rewritten with
 * the point's tag in the server's case; -5 a tag too long for the server; a
 * negative point number from the server is the result. */
VQAPI32_API int32_t vqpt_findpoint(char* tag, int32_t* pt);
/* *pt in: the point after which to look; out: the next point of that point
 * source, or -1 with the request's failure (100: no more points). */
VQAPI32_API int32_t vqpt_nextptwsource(char source, int32_t* pt);
/* 1 when the point's snapshot can be read, else 0. */
VQAPI32_API int32_t vqpt_ptexist(int32_t pt);
/* The text of a digital state code (trailing blanks removed, cut to size - 1);
 * an empty reply gives the server's code for it. */
VQAPI32_API int32_t vqpt_digstate(int32_t code, char* text, int32_t size);
/* The code of a digital state text; -12 (text emptied) when not found. */
VQAPI32_API int32_t vqpt_digcode(int32_t* code, char* text);
/* The texts of n state codes from first on, the k-th at buf + k x stride;
 * only on servers with 16-bit status records (-11 otherwise). */
VQAPI32_API int32_t vqpt_digstates(int32_t first, int32_t n, char* buf, int32_t stride);
/* The code of a text among the point's own digital states; -13 none, -25
 * not a digital point. */
VQAPI32_API int32_t vqpt_digcodefortag(int32_t pt, int32_t* code, char* text);
/* The engineering-unit text of a units code. */
VQAPI32_API int32_t vqpt_engunstring(int32_t code, char* text, int32_t len);
/* The long tag, or the tag when the long tag cannot be given. */
VQAPI32_API int32_t vqpt_tagpreferred(int32_t pt, char* text, int32_t len);
/* One match of a tag mask per call: next 0 starts a search, another value
 * asks for the following match. -411 when the tag was cut. */
VQAPI32_API int32_t vqpt_wildcardsearch(const char* mask, int32_t next, int32_t* more, char* tag, int32_t len,
                                        int32_t* pt, int32_t* numfound);
/* Signs up for the server's point-change notices with the current node's
 * filter. */
VQAPI32_API int32_t vqpt_signupforupdates(void);
/* Signs up with a filter of point source and two values; -10008 when the
 * server's build is below 352. */
VQAPI32_API int32_t vqpt_signupforupdatesfil(char source, int32_t value, int32_t second);
/* The next point-change notice; -61 none; -411 a tag that does not fit 12
 * characters (the notice is delivered all the same). */
VQAPI32_API int32_t vqpt_updates(int32_t* pt, char* tag, int32_t len, int32_t* kind);

/* ---- Archive (vqar_) --------------------------------------------------- */

/* Counts are in/out: in, the size of the caller's arrays or the number
 * wanted; out, what the server returned. A time range is given in a time
 * array as its first entry (start) and its entry count - 1 (end).
 *
 * Results: 0 success; the server's status for the call; -1 a point number
 * of 0 or less; -105 a start time of 0 or less; -120 a summary code the
 * server cannot serve; -121 a count of 0 or less; -10007 a NULL argument;
 * -996 arguments of more than 1,024,000 bytes; 2 a lost connection; buffer
 * codes (-150 to -185) from a buffered vqar_putvalue. */

/* The archived value at, before or after *time by the retrieval mode; *time
 * becomes the value's own time. */
VQAPI32_API int32_t vqar_value(int32_t point, int32_t* time, int32_t mode, float* value, int32_t* status);

/* Archived (compressed) values between times[0] and times[*count - 1];
 * reverse not 0 asks for them newest first. */
VQAPI32_API int32_t vqar_compvalues(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                    int32_t reverse);

/* As vqar_compvalues, through the filter expression; filterflag selects how
 * the server treats values the filter removes. */
VQAPI32_API int32_t vqar_compvaluesfil(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                       const char* expression, int32_t reverse, int32_t filterflag);

/* *count values interpolated at even steps from times[0] to
 * times[*count - 1], without and with a filter expression. */
VQAPI32_API int32_t vqar_interpvalues(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses);
VQAPI32_API int32_t vqar_interpvaluesfil(int32_t point, int32_t* count, int32_t* times, float* values,
                                         int32_t* statuses, const char* expression);

/* Values at each of the *count times; flag not 0 selects the server's
 * second form of timed values. */
VQAPI32_API int32_t vqar_timedvalues(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                     int32_t flag);
VQAPI32_API int32_t vqar_timedvaluesfil(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                        const char* expression);

/* Values for plotting the range in the given number of intervals. */
VQAPI32_API int32_t vqar_plotvalues(int32_t point, int32_t intervals, int32_t* count, int32_t* times, float* values,
                                    int32_t* statuses);

/* Moves *time through the archive by *count values. */
VQAPI32_API int32_t vqar_panvalues(int32_t point, int32_t* count, int32_t* time);

/* A summary of the point between *start and *end: codes 0 to 6. */
VQAPI32_API int32_t vqar_summary(int32_t point, int32_t* start, int32_t* end, float* value, float* value2,
                                 int32_t code);

/* The expression calculated at *count times from times[0] to
 * times[*count - 1]. */
VQAPI32_API int32_t vqar_calculation(int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                     const char* expression);

/* How long the expression holds between start and end. */
VQAPI32_API int32_t vqar_timefilter(int32_t start, int32_t end, const char* expression, int32_t* result,
                                    int32_t* result2);

/* Puts one archive value (flag not 0: the server's put with its flag).
 * While buffering is active for the home server the value is buffered
 * instead. */
VQAPI32_API int32_t vqar_putvalue(int32_t point, float value, int32_t status, int32_t time, int32_t flag);

/* Replaces, and deletes, the archive value of the point at the time; these
 * always go to the server. */
VQAPI32_API int32_t vqar_replacevalue(int32_t point, int32_t time, float value, int32_t status);
VQAPI32_API int32_t vqar_deletevalue(int32_t point, int32_t time);

/* ---- Typed values (vqsn_ and vqar_ functions ending in x) -------------- */

/* Values of every type with their classic status, value flags and a
 * calendar time. New servers (major version 3 and later) answer them over
 * the extended protocol; older ones are served by the classic functions,
 * with the same results where the two can agree. Every output pointer may
 * be NULL and is then skipped. A value that is not good writes only the
 * status, the flags and the time. The iterating functions take 0 (start),
 * 1 (next) or 2 (current again); 100 means no (more) items, and another
 * code ends the iteration with -982. -15010: bytes or text were cut to the
 * byte count (which then gives the full length of a blob or string), or a
 * number does not fit the integer. */

/* The point's snapshot. A byte buffer without a byte count is refused with
 * -992 by a new server. 0, the point's error, or a failure. */
VQAPI32_API int32_t vqsn_getsnapshotx(int32_t point, double* dvalue, int32_t* ivalue, void* bvalue, uint32_t* bsize,
                                      int32_t* status, int16_t* flags, VQtimestruct* time);

/* The snapshots of *count points, one per call: code 0 reads them all and
 * delivers the first. *count is the number of points at code 0 and receives
 * the point number of the item delivered, so a caller sets it again before
 * each code 0. error (may be NULL) gets the point's error. -993 a NULL or
 * negative count; -992 a byte buffer without a count; -995 a reply with
 * more items than points asked. */
VQAPI32_API int32_t vqsn_getsnapshotsx(const int32_t* points, int32_t* count, double* dvalue, int32_t* ivalue,
                                       void* bvalue, uint32_t* bsize, int32_t* status, int16_t* flags,
                                       VQtimestruct* time, int32_t* error, int32_t code);

/* The exceptions of the event-manager list, one per call into the record:
 * code 0 asks for up to *count and writes the number handed out to *count.
 * -993 a NULL count or a count below 1 at code 0; -10007 a NULL record or
 * point; -15010 a string longer than the record's buffer (bsize gives its
 * length: code 2 delivers it again). */
VQAPI32_API int32_t vqsn_evmexceptionsx(int32_t* count, int32_t* point, VQxvaluerec* value, int32_t code);

/* vqsn_evmexceptionsx with the value as a VARIANT (VT_I4 integers, VT_R4
 * Float16, Float32 and VQ2, VT_R8 Float64 and TimeStamp in seconds since
 * 1970 UTC, VT_BSTR blobs and strings as code page 1252, else empty); a
 * string longer than 80 bytes is fetched again whole. The VARIANT (may be
 * NULL) must have been initialised: it is cleared before the new value is
 * copied in, and filled only when the call returned 0. */
VQAPI32_API int32_t vqsn_evmexceptx(int32_t* count, int32_t* point, int32_t* valuetype, VARIANT* value, int32_t* status,
                                    int16_t* flags, VQtimestruct* time, int32_t code);

/* Mode bits of the archive value lists. */
enum {
  VQAR_XTIMED = 4,     /* values at the caller's times (start: an array of *count records) */
  VQAR_XINTERP = 8,    /* *count interpolated values from start to end */
  VQAR_XMARK = 0x10,   /* with a filter: values it removes are marked */
  VQAR_XNOMARK = 0x20, /* with a filter: values it removes are left out */
  VQAR_XCOMP = 0x40    /* the archived values from start to end */
};

/* The archived value at, before or after the time wanted by the retrieval
 * mode (1 at or before, 2 at or after, 3 interpolated); time is in/out
 * (NULL: now; out: the value's time). A byte buffer without a byte count is
 * refused with -992 by a new server. */
VQAPI32_API int32_t vqar_getarcvaluex(int32_t point, int32_t mode, double* dvalue, int32_t* ivalue, void* bvalue,
                                      uint32_t* bsize, int32_t* status, int16_t* flags, VQtimestruct* time);

/* The values of a list (mode bits above), one per call; the count receives
 * the number of values of the list, the end record each value's time (so it
 * must not be reused as a start). filter may be NULL or empty. -993 a NULL
 * or negative count; -992 a byte buffer without a count; -983 none of the
 * bits 4, 8, 0x40 on an old server. */
VQAPI32_API int32_t vqar_getarcvaluesfilterx(int32_t point, int32_t mode, int32_t* count, double* dvalue,
                                             int32_t* ivalue, void* bvalue, uint32_t* bsize, int32_t* status,
                                             int16_t* flags, VQtimestruct* start, VQtimestruct* end, const char* filter,
                                             int32_t code);

/* vqar_getarcvaluesfilterx without a filter. */
VQAPI32_API int32_t vqar_getarcvaluesx(int32_t point, int32_t mode, int32_t* count, double* dvalue, int32_t* ivalue,
                                       void* bvalue, uint32_t* bsize, int32_t* status, int16_t* flags,
                                       VQtimestruct* start, VQtimestruct* end, int32_t code);

/* ---- Typed writes and event sending ------------------------------------ */

/* A point event of vqut_sendevents: the library's own class, passed by
 * pointer only (C callers get arrays of it from the library's users). */
#ifdef __cplusplus
class VQptevent;
#else
typedef struct VQptevent VQptevent;
#endif

/* Writes count point events to the current server, each stored by the event
 * type: -1, 0, 1, 2 snapshot events; 3 to 8 the put modes "noreplace",
 * "append", "replace", "replacex", "remove", "appendx". statuses gets one
 * entry per event. While buffering is active for the home node the events
 * are buffered (types below -1 and above 8 are then refused with -983) and
 * every status is 0. 0; -30000 from a server below major version 3 when
 * some events failed (their statuses say which); -993 a negative count;
 * -10007 NULL events or statuses; -998 no memory or a request too large;
 * -983 a type the path cannot carry. A server's reply without a status for
 * an event gives that event -995. */
VQAPI32_API int32_t vqut_sendevents(int32_t count, int32_t type, const VQptevent* events, int32_t* statuses);

/* The typed puts: count items of points[], each value taken from the first
 * array given of: a non-zero classic status (a state, or every item when
 * only statuses are given), the byte pointers (a string of its byte count,
 * or of its strlen when the counts are NULL or the count is 0), the doubles
 * (Float64), the integers (Int32). flags (1 annotated, 2 questionable, 4
 * substituted) and times (NULL: now) may be NULL; errors (may be NULL) gets
 * each item's error. 0; -30000 when an item's error is not 0; -993 a count
 * below 1; -30200 an item without a value; or a failure. */
VQAPI32_API int32_t vqsn_putsnapshotsx(int32_t count, const int32_t* points, const double* dvalues,
                                       const int32_t* ivalues, char* const* bvalues, const uint32_t* bsizes,
                                       const int32_t* statuses, const int16_t* flags, const VQtimestruct* times,
                                       int32_t* errors);
/* One item of vqsn_putsnapshotsx: the item's error or the call's failure. */
VQAPI32_API int32_t vqsn_putsnapshotx(int32_t point, const double* dvalue, const int32_t* ivalue, char* bvalue,
                                      const uint32_t* bsize, const int32_t* status, const int16_t* flags,
                                      const VQtimestruct* time);
/* vqsn_putsnapshotsx into the archive with a put mode of 3 to 8 (the event
 * types above; -983 for any other). */
VQAPI32_API int32_t vqar_putarcvaluesx(int32_t count, int32_t mode, const int32_t* points, const double* dvalues,
                                       const int32_t* ivalues, char* const* bvalues, const uint32_t* bsizes,
                                       const int32_t* statuses, const int16_t* flags, const VQtimestruct* times,
                                       int32_t* errors);
VQAPI32_API int32_t vqar_putarcvaluex(int32_t point, int32_t mode, const double* dvalue, const int32_t* ivalue,
                                      char* bvalue, const uint32_t* bsize, const int32_t* status, const int16_t* flags,
                                      const VQtimestruct* time);

/* ---- Client-side exception reporting (typed) --------------------------- */

/* A point's records for the typed exception test: the new value, the last
 * value seen and the last value reported, the deviation (in the point's
 * units) and the minimum and maximum times (seconds). A NULL last seen or
 * last reported record is allocated at the first call (value 0, time 0,
 * no buffer) and stored here: the caller owns it from then on and frees it
 * with free(). */
typedef struct VQxexcrec {
  VQxvaluerec* newvalue;
  VQxvaluerec* lastseen;
  VQxvaluerec* lastreported;
  double deviation;
  double mintime;
  double maxtime;
} VQxexcrec;
VQAPI32_STATIC_ASSERT(offsetof(VQxexcrec, deviation) == 3 * sizeof(void*), VQxexcrec_deviation);
VQAPI32_STATIC_ASSERT(offsetof(VQxexcrec, maxtime) == 3 * sizeof(void*) + 16, VQxexcrec_maxtime);

/* Reports each point's new value when it differs enough from the last one
 * reported (by its deviation, or a change of state or questionable flag,
 * after its minimum time; always after its maximum time), together with the
 * last seen value when that is newer than the last reported one; a value
 * older than the last seen one is sent at once. The records are brought up
 * to date: the last seen one always, the last reported one once the server
 * took the value. errors gets each point's error; *nevents the number of
 * events sent (or queued). 0; -30000 when some point's error is not 0;
 * -10553 no points; -993 no nevents or a count below 1; -10007 no records or
 * errors, or a point without a new value (its error); -10001 no memory. */
VQAPI32_API int32_t vqsn_sendexceptionsx(int32_t count, const int32_t* points, VQxexcrec** records, int32_t* errors,
                                         int32_t* nevents);

/* One point of vqsn_sendexceptionsx (NULL history records: no history).
 * With the queue flag the events go into the process's snapshot queue
 * (192 events on new servers, 36 on old ones, or 4052 bytes), which is
 * flushed when it is full: pairs (as many (point, error) pairs as the
 * limit) then receives the events refused, last queued first, and *failed
 * their number. 0, the point's error, or a failure. */
VQAPI32_API int32_t vqsn_sendexceptionqx(int32_t point, VQxvaluerec* lastreported, VQxvaluerec* lastseen,
                                         VQxvaluerec newvalue, double deviation, double mintime, double maxtime,
                                         int32_t* nevents, uint8_t queueflag, int32_t* failed, int32_t* pairs);

/* vqsn_sendexceptionqx with the values in VARIANTs of the value type (each
 * pointer may be NULL): the last reported, the last seen and the new value
 * with their statuses, flags and times. Integers go through VT_I4, reals
 * and timestamps through VT_R8, blobs and strings through VT_BSTR (the low
 * 8 bits of each unit). The last seen value, and the last reported one when
 * an event was sent, are written back. The point's result when it is not
 * 0, else the VARIANT operations' (HRESULT); a new value that does not
 * convert is returned before anything is sent. */
VQAPI32_API int32_t vqsn_sendexceptqx(int32_t point, int32_t valuetype, VARIANT* repvalue, int32_t* repstatus,
                                      int16_t* repflags, VQtimestruct* reptime, VARIANT* seenvalue, int32_t* seenstatus,
                                      int16_t* seenflags, VQtimestruct* seentime, VARIANT* newvalue, int32_t* newstatus,
                                      int16_t* newflags, VQtimestruct* newtime, double deviation, double mintime,
                                      double maxtime, int32_t* nevents, uint8_t queueflag, int32_t* failed,
                                      int32_t* pairs);

/* One typed snapshot, its value as for vqsn_putsnapshotx (each pointer may
 * be NULL; bytes a C string): sent at once, or with the queue flag queued
 * (a full queue is flushed, see vqsn_sendexceptionqx). A queue that is full
 * and has no pairs array to flush into takes nothing: -10007. 0, the
 * event's error, or a failure. */
VQAPI32_API int32_t vqsn_putsnapshotqx(int32_t point, const double* dvalue, const int32_t* ivalue, const char* bytes,
                                       const uint32_t* bsize, const int32_t* status, const int16_t* flags,
                                       const VQtimestruct* time, uint8_t queueflag, int32_t* failed, int32_t* pairs);

/* Sends the queued snapshots: the refused ones go to pairs (this array, or
 * that of the queued call in progress), last queued first, and their number
 * to *failed. -10007 without any pairs array. A failed send (a result other
 * than 0 and -30000) drops the queued events without naming them. After a
 * change of server the queued events are not sent: each comes back as a
 * pair with -80. */
VQAPI32_API int32_t vqsn_flushputsnapqx(int32_t* failed, int32_t* pairs);

/* ---- Time (vqtm_) ------------------------------------------------------ */

/* What a VQ time's second count means depends on the server's time mode
 * (set at each handshake): in mode 1 it is UTC minus the client's current
 * local offset, in mode 0 local wall-clock seconds by plain calendar
 * arithmetic. */

/* The current local wall-clock seconds since 1970; -1 when the local
 * calendar cannot be had. */
VQAPI32_API int32_t vqtm_systime(void);

/* Calendar fields (month 1-12, day, four-digit year, hour, minute, second)
 * to VQ time in the server's time mode; 0, also in *vqtime, when the fields
 * are refused. */
VQAPI32_API int32_t vqtm_intsec(int32_t* vqtime, int32_t fields[6]);

/* VQ time to calendar fields (same order as vqtm_intsec). */
VQAPI32_API void vqtm_secint(int32_t vqtime, int32_t fields[6]);

/* "dd-Mmm-yy hh:mm:ss", cut to len - 1 characters and terminated; nothing
 * is written when len is below 1. Returns 0. */
VQAPI32_API int32_t vqtm_formtime(int32_t vqtime, char* text, int32_t len);

/* Parses an absolute, relative (+/-, counted from reltime), "*" (now) or
 * day-word text. 0 when the parsed time is above 0, else -1; *vqtime is
 * written only when the text parsed. */
VQAPI32_API int32_t vqtm_parsetime(const char* text, int32_t reltime, int32_t* vqtime);

/* The record as VQ time (its sub-second fraction into *fraction when
 * given); -1 when the record cannot be converted. */
VQAPI32_API int32_t vqtm_getvqtime(VQtimestruct* ts, double* fraction);

/* The record as UTC seconds since 1970; 0.0 when it cannot be converted. */
VQAPI32_API double vqtm_getutctime(VQtimestruct* ts);

/* The current local time into the record; returns its zone word. */
VQAPI32_API int32_t vqtm_setcurtime(VQtimestruct* ts, int32_t withms);

/* Stores the local fields, normalises them and builds the zone word;
 * returns the conversion's status. */
VQAPI32_API int32_t vqtm_settime(VQtimestruct* ts, int32_t year, int32_t month, int32_t day, int32_t hour,
                                 int32_t minute, double second);

/* The record from a VQ time and a fraction (0 <= f < 1); returns the
 * status. */
VQAPI32_API int32_t vqtm_setvqtime(VQtimestruct* ts, int32_t vqtime, double fraction);

/* 1 daylight, 0 standard, -1 unknown or a zone word that fails its check. */
VQAPI32_API int32_t vqtm_isdst(VQtimestruct* ts);

/* Stores and returns the zone word of daylight state dst (0, 1, else
 * unknown). */
VQAPI32_API int32_t vqtm_setdst(VQtimestruct* ts, int32_t dst);

/* Waits the given milliseconds (a short wait for 0 or less). */
VQAPI32_API int32_t vqtm_delay(int32_t milliseconds);

/* Asks the current server for its time: 1 read (written to *servertime),
 * 2 lost connection or a reply of the wrong length, -999 login required,
 * another code otherwise. */
VQAPI32_API int32_t vqtm_servertime(int32_t* servertime);

/* Asks the server for its time and logs a changed system time; 0 or the
 * request's failure. */
VQAPI32_API int32_t vqtm_syncwithservertime(void);

/* The server's time estimated from the local clock and the node's offset. */
VQAPI32_API int32_t vqtm_fastservertime(void);

/* ---- Error texts (vqut_) ----------------------------------------------- */

/* "[code] " and the text that explains code, chosen by the API family of
 * the function named srcname (its third character); called again for the
 * same code without a name it gives the next meaning the code has, and 100
 * when none is left. *msglen holds the buffer size on entry and the full
 * message length on return. 0; -411 the message was cut to *msglen - 1
 * characters; 100 nothing (more) to say, nothing written; -10007 NULL msg;
 * -993 NULL msglen or *msglen below 5. */
VQAPI32_API int32_t vqut_strerror(int32_t code, char* msg, uint32_t* msglen, const char* srcname);

/* vqut_strerror without a source name. */
VQAPI32_API int32_t vqut_errormsg(int32_t code, char* msg, uint32_t* msglen);

/* ---- Connections (vqut_) ----------------------------------------------- */

/* Text outputs are cut to the caller's size minus one and NUL-terminated; a
 * size below 1 writes nothing. A NULL text argument counts as empty. */

/* Connects the current node (creating it from the default server first);
 * the process name becomes the name's first 9 characters (NULL keeps it).
 * 0, or the connect's failure (-1, -994, -1001, ...). */
VQAPI32_API int32_t vqut_connect(const char* procname);

/* Sends the disconnect notice to every connected server and closes them
 * all; every node but the first is forgotten. The result of the last
 * close. */
VQAPI32_API int32_t vqut_disconnect(void);

/* Disconnects the server of that name (port added when missing). */
VQAPI32_API int32_t vqut_disconnectnode(const char* name);

/* Makes the server current, connecting it when needed; a blank name selects
 * the default server. */
VQAPI32_API int32_t vqut_setservernode(const char* name);

/* As vqut_setservernode, and records the server as the default in
 * vqlogin.ini and vqclient.ini where those were found. */
VQAPI32_API int32_t vqut_setdefaultservernode(const char* name);

/* The process name becomes exactly 8 characters (cut, or padded with
 * blanks); returns 8. */
VQAPI32_API int32_t vqut_setprocname(const char* name);

/* Logs in on the current server. level (required) receives 0 (no access),
 * 1 or 2; a server without logins (-991) gives level 1 and the result 0. */
VQAPI32_API int32_t vqut_login(const char* user, const char* password, int32_t* level);

/* The current server's logged-in user, "" without one. The text is a copy
 * kept by the library until the next call; it stays readable after the
 * server is disconnected. */
VQAPI32_API const char* vqut_getloginuser(void);

/* At most 8 characters of the current server's protocol version,
 * "00000000" without a current server. Returns text. */
VQAPI32_API char* vqut_getprotocolvers(char* text, int32_t size);

/* "1.3.4"; -1 when size is below 9 (text unchanged). */
VQAPI32_API int32_t vqut_getapiversion(char* text, int32_t size);

/* The local host's name and first address, and the network text. 0; 1 in
 * DECnet mode; a failed socket start-up's result. */
VQAPI32_API int32_t vqut_netinfo(char* host, int32_t hostsize, char* address, int32_t addresssize, char* network,
                                 int32_t networksize);

/* The default server (without its port), its address and whether it is
 * connected. Without any configured server the name is "NONAME". */
VQAPI32_API int32_t vqut_netserverinfo(char* name, int32_t namesize, char* address, int32_t addresssize,
                                       int32_t* connected);

/* The address of a server and whether a node of that host is connected.
 * The second argument is not used. 0. */
VQAPI32_API int32_t vqut_netnodeinfo(const char* name, int32_t unused, char* address, int32_t addresssize,
                                     int32_t* connected);

/* Always 0. */
VQAPI32_API int32_t vqut_ishome(void);

/* Event counters of old clients: they do nothing. */
VQAPI32_API void vqut_inceventcounter(int32_t counter, int32_t count);
VQAPI32_API void vqut_zeroeventcounter(int32_t counter);

/* The server's maximum grid size (extended protocol): -994 when the server
 * has no grid support, else the transport failure or the reply code. */
VQAPI32_API int32_t vqut_setmaxgridsize(int32_t size);

/* ---- Server utilities (vqut_) ------------------------------------------ */

/* The server's id and its name, version and build texts (each copied, cut
 * to its length - 1, when its buffer is given and its length is above 0).
 * 0; -411 a text was cut; 2 the reply claimed data that never came; a
 * failure of the request or of reading the reply as it came. */
VQAPI32_API int32_t vqut_getserverversion(int32_t* serverid, char* name, int32_t namelen, char* version,
                                          int32_t versionlen, char* build, int32_t buildlen);

/* Changes the user's password on the server; the reply's status. */
VQAPI32_API int32_t vqut_setpassword(const char* user, const char* oldpassword, const char* newpassword);

/* Runs a command on the server; its output goes to the local file outfile
 * (created or emptied first) and the server's int32 to *status. 0; -10007
 * a NULL argument; -10450 the file cannot be created; -10462 or -10452 the
 * output cannot be written or closed; -998 memory; a failure of the request
 * or of the reply. */
VQAPI32_API int32_t vqut_syscommand(const char* command, const char* outfile, int32_t* status);

/* Sends a local file to the server and copies its answer into reply (cut
 * to replylen - 1). 0; -10451 the file cannot be opened; -10461 it cannot
 * be read; -15026 it is longer than a string can hold; -998 memory; a
 * failure of the request or of the reply. */
VQAPI32_API int32_t vqut_putfile(const char* path, char* reply, int32_t replylen);

/* The current server's major version (fetched once per server), its minor
 * version and build text. */
VQAPI32_API int32_t vqut_fastserverversion(int32_t* minor, char* build, int32_t buildlen);

/* ---- Buffering switch (vqut_) ------------------------------------------ */

/* Sets the process's buffering switch from the low byte of flag (non-zero:
 * on) and returns the new state, 1 or 0. The switch starts on; buffering
 * also needs [APIBUFFER] BUFFERING=1 in vqclient.ini and the buffers opened
 * at the first connection. */
VQAPI32_API uint8_t vqut_setbuffering(int32_t flag);

/* The switch: 1 or 0. */
VQAPI32_API uint8_t vqut_isbuffered(void);

/* ---- SQL on the server (vqsql_) ---------------------------------------- */

/* SQL data types: 1 string (any size, NUL included), 2 integer (1, 2 or 4
 * bytes), 3 real (4 single, 8 double), 4 time (4: int32 VQ time; 8: a
 * double), 5 int32 that reads a relative time from text ("+2h" is 7200).
 *
 * A time of 8 bytes means two things: in a grid cell (a result column, or
 * a VQgrid of vqsql_grid2sqlda) it is UTC seconds; converted into a
 * caller's item of type 4 and size 8 from any other type it is a VQ time
 * with its fraction. A time column of 8 bytes fetched into a type-4 item of
 * 8 bytes is copied as it is, so it stays UTC seconds.
 *
 * Results: 0 success; 100 no (more) rows; -253 a bad statement handle (NULL,
 * freed, never made) or a statement whose prepare failed; -251 no memory;
 * -261 an index outside the columns or parameters, or too few items; -262
 * no result columns; -258 a type or size the conversion does not handle, or
 * an unreadable time text; -272 a value or text that did not fit (what fits
 * is stored); -281 a position outside the result; server and transport
 * failures as they come (2: the connection was lost). */

/* One item of a descriptor area: 48 bytes. The data buffer's address is kept
 * unaligned in `data`: its first sizeof(void*) bytes hold the pointer, so
 * read and write it with memcpy. */
typedef struct SQLVAR {
  int16_t type;          /* SQL data type */
  int16_t size;          /* data size in bytes */
  unsigned char data[8]; /* the data buffer's address (a void*, by memcpy) */
  int16_t namelength;
  int16_t unused;
  char name[32]; /* NUL-terminated, at most 31 characters */
} SQLVAR;
VQAPI32_STATIC_ASSERT(offsetof(SQLVAR, type) == 0, SQLVAR_type);
VQAPI32_STATIC_ASSERT(offsetof(SQLVAR, size) == 2, SQLVAR_size);
VQAPI32_STATIC_ASSERT(offsetof(SQLVAR, data) == 4, SQLVAR_data);
VQAPI32_STATIC_ASSERT(offsetof(SQLVAR, namelength) == 12, SQLVAR_namelength);
VQAPI32_STATIC_ASSERT(offsetof(SQLVAR, name) == 16, SQLVAR_name);
VQAPI32_STATIC_ASSERT(sizeof(SQLVAR) == 48, SQLVAR_sizeof);
VQAPI32_STATIC_ASSERT(sizeof(void*) <= 8, SQLVAR_pointer);

/* A descriptor area (SQLDA): one block of 16 + 48 x allocated bytes from
 * vqsql_new_sqlda, whose items follow the header (item[0] to
 * item[allocated - 1]). Readers look at no more than min(used, allocated)
 * items. */
typedef struct SQLDA {
  char ident[8];      /* "SQLDA10" */
  int32_t size;       /* bytes of the block */
  uint16_t allocated; /* items allocated */
  uint16_t used;      /* items used */
  SQLVAR item[1];
} SQLDA;
VQAPI32_STATIC_ASSERT(offsetof(SQLDA, size) == 8, SQLDA_size);
VQAPI32_STATIC_ASSERT(offsetof(SQLDA, allocated) == 12, SQLDA_allocated);
VQAPI32_STATIC_ASSERT(offsetof(SQLDA, used) == 14, SQLDA_used);
VQAPI32_STATIC_ASSERT(offsetof(SQLDA, item) == 16, SQLDA_item);

/* A statement (opaque): made by vqsql_new_stmt, valid until
 * vqsql_free_stmt. One thread at a time may use a statement. */
typedef struct VQsqlstmt VQsqlstmt;

/* The grid class of the library (C++); C callers only pass it through. */
#ifdef __cplusplus
class VQgrid;
#else
typedef struct VQgrid VQgrid;
#endif

/* A new statement on the current server (the argument passes to the server
 * unchanged); NULL on failure, whose code vqsql_get_info(NULL, ...)
 * returns. */
VQAPI32_API VQsqlstmt* vqsql_new_stmt(int32_t argument);

/* Destroys the statement whatever the server answered; the server's answer. */
VQAPI32_API int32_t vqsql_free_stmt(VQsqlstmt* stmt);

/* Sends the text exactly as written (in rows of 256 characters): values go
 * as parameters, never into the text. The result becomes the statement's
 * last status; -10007 for a NULL text. */
VQAPI32_API int32_t vqsql_prepare(VQsqlstmt* stmt, const char* text);

/* Executes with the parameters of the SQLDA (NULL: the bound parameters).
 * -253 while the last status is negative: a failed prepare, and also a
 * failed time-step or time-out call. Before executing again, call
 * vqsql_clear_data: until then a fetch hands out the rows already held. */
VQAPI32_API int32_t vqsql_execute(VQsqlstmt* stmt, SQLDA* params);

/* The next row into the buffers of the SQLDA (NULL: the bound columns);
 * items without a data pointer are skipped; an item whose conversion gives
 * -258 gets type 0. The first failing conversion's result is returned. 100
 * after the last row (a fetch then starts again at the first row of the
 * block held). A failed block request is returned and asked for again by
 * the next fetch. */
VQAPI32_API int32_t vqsql_fetch(VQsqlstmt* stmt, SQLDA* columns);

/* Positions the next fetch at row `row` of the result; a negative row
 * returns the current row counter. 0, or -281 outside the result. */
VQAPI32_API int32_t vqsql_reset(VQsqlstmt* stmt, int32_t row);

/* The statement's row counter; 0 for a bad handle. */
VQAPI32_API int32_t vqsql_outgrid(VQsqlstmt* stmt);

/* A column of the last fetched row converted into data (type, size as for
 * vqsql_da_convert); 100 when no row has been fetched, -10007 for a NULL
 * data. */
VQAPI32_API int32_t vqsql_getdata(VQsqlstmt* stmt, int32_t column, int16_t type, int16_t size, void* data);

/* Forgets the rows of the result (server and client); the server's answer. */
VQAPI32_API int32_t vqsql_clear_data(VQsqlstmt* stmt);

/* Forgets the statement's text, result, parameters and bindings, so that it
 * can be prepared again; the server's answer. */
VQAPI32_API int32_t vqsql_clear_stmt(VQsqlstmt* stmt);

/* Statement information; each output may be NULL. total: the number of
 * result rows. With a NULL statement: the last result of vqsql_new_stmt. */
VQAPI32_API int32_t vqsql_get_info(VQsqlstmt* stmt, int32_t* info16, int32_t* info17, int32_t* total, int32_t* info19,
                                   int32_t* info20, int32_t counters[16], int32_t* info21);

/* The statement's error text cut to len - 1 characters ("Network error" or
 * "Grid error" when it cannot be had, "Invalid VQ-SQL statement pointer" for
 * a bad handle); nothing is written for a len below 1. Returns buf. */
VQAPI32_API char* vqsql_error(VQsqlstmt* stmt, char* buf, int32_t len);

/* Statement options, time step and time-out (seconds), passed to the server
 * as they are. A time-out above the library's reply time-out minus 5 raises
 * that for the whole process to time-out + 5 (logged); a negative one sends
 * the reply time-out minus 5. The get functions return -10007 for a NULL
 * output. */
VQAPI32_API int32_t vqsql_set_options(VQsqlstmt* stmt, int32_t options);
VQAPI32_API int32_t vqsql_get_timestep(VQsqlstmt* stmt, int32_t* step);
VQAPI32_API int32_t vqsql_set_timestep(VQsqlstmt* stmt, int32_t step);
VQAPI32_API int32_t vqsql_get_timeout(VQsqlstmt* stmt, int32_t* timeout);
VQAPI32_API int32_t vqsql_set_timeout(VQsqlstmt* stmt, int32_t timeout);
VQAPI32_API int32_t vqsql_get_tagsize(VQsqlstmt* stmt, int32_t* size);

/* A zero-filled SQLDA of n items (the low 16 bits of n count); NULL for 0
 * items or no memory. */
VQAPI32_API SQLDA* vqsql_new_sqlda(int32_t n);
/* Releases an SQLDA of vqsql_new_sqlda or vqsql_grid2sqlda; NULL is allowed. */
VQAPI32_API void vqsql_free_sqlda(SQLDA* da);

/* The result columns (type, size, name cut to 31 characters) into the items;
 * used becomes the number of columns, and -261 says that fewer items were
 * allocated (only those are filled). -10007 for a NULL da. */
VQAPI32_API int32_t vqsql_describe_list(VQsqlstmt* stmt, SQLDA* da);
/* The parameters (type and size, empty names) likewise; a NULL da only has
 * them described (-261). */
VQAPI32_API int32_t vqsql_describe_params(VQsqlstmt* stmt, SQLDA* da);

/* One result column's or parameter's name (cut to len - 1, -272 when cut),
 * type and size; each output may be NULL. */
VQAPI32_API int32_t vqsql_get_list_info(VQsqlstmt* stmt, int32_t index, char* name, uint32_t len, int32_t* type,
                                        int32_t* size);
VQAPI32_API int32_t vqsql_get_param_info(VQsqlstmt* stmt, int32_t index, char* name, uint32_t len, int32_t* type,
                                         int32_t* size);

/* Binds a caller's buffer to a result column or a parameter (index from 0):
 * later fetches and executions with a NULL SQLDA use the bindings. */
VQAPI32_API int32_t vqsql_bind_list(VQsqlstmt* stmt, int32_t index, int16_t type, int16_t size, void* data);
VQAPI32_API int32_t vqsql_bind_param(VQsqlstmt* stmt, int32_t index, int16_t type, int16_t size, void* data);

/* The SQLDA's used items as the columns of the grid, their data as row 0;
 * the first failing grid operation's result. */
VQAPI32_API int32_t vqsql_sqlda2grid(SQLDA* da, VQgrid* grid);
/* A new SQLDA describing the grid's columns, each item pointing at row 0's
 * cell (valid while the grid is neither grown nor cleared); NULL for a grid
 * without columns. */
VQAPI32_API SQLDA* vqsql_grid2sqlda(VQgrid* grid);

/* Converts one value between the SQL data types; the buffers hold their
 * sizes (a string destination its NUL too). 0, -258, -272 (what fits is
 * stored), -10007 for a NULL buffer. */
VQAPI32_API int32_t vqsql_da_convert(void* dst, int16_t dstsize, int16_t dsttype, const void* src, int16_t srcsize,
                                     int16_t srctype);

/* Seconds as a relative time text ("90m", "2h", "1d", "59s"; the sign is
 * dropped); NULL when it would not fit len bytes. */
VQAPI32_API char* vqsql_del2string(int32_t seconds, char* text, int32_t len);

/* ---- Message log (vqlg_) ----------------------------------------------- */

/* The message log vqpc.log is shared by every process of the machine; each
 * record is a time stamp line, an optional program/source prefix and the
 * text, ended by CR LF CR LF. */

/* Appends "time\r\ntext\r\n\r\n". Leading blanks, tabs, CR and LF of the
 * text are left out. 0 written (or nothing to write), -1 the log cannot be
 * opened. */
VQAPI32_API int32_t vqlg_putlog(const char* text);

/* Appends "time\r\nprogram>source> text\r\n\r\n", or without a source
 * (NULL) "time\r\nprogram> text\r\n\r\n". Results as vqlg_putlog. */
VQAPI32_API int32_t vqlg_formputlog(const char* text, const char* source);

/* vqlg_putlog(text); the second argument is not used. */
VQAPI32_API int32_t vqlg_putoutput(const char* text, int32_t unused);

/* Sends the text (cut to 78 bytes) to the current server's own log. 0 when
 * the request succeeded, -1 otherwise. */
VQAPI32_API int32_t vqlg_puthomelog(const char* text);

/* Keeps the log in size: mode -1 initialises again, 0 renames the log to
 * the next numbered generation (vqpc0000.log onwards) when it exceeds
 * MAXLOGSIZE, 1 whenever it exists. filename NULL (or empty) means the
 * machine's vqpc.log. 0, or the C library's error number of a failed rename
 * (2 the file vanished, 13 access refused). */
VQAPI32_API int32_t vqlg_checklogfile(int32_t mode, const char* filename);

/* On (not 0): every record this process writes to the message log is also
 * written to standard error, as one line: its time stamp, a blank and the
 * rest. Off (0) by default; vqrelay turns it on when run from a console. */
VQAPI32_API void vqlg_echotostderr(int32_t on);

/* ---- Batch records (vqba_) --------------------------------------------- */

/* Texts come back cut to len - 1 characters, NUL-terminated, with trailing
 * blanks removed; a buffer that is NULL or shorter than 1 byte is left
 * untouched. The unit and alias lists are kept per process: the unit list
 * for an hour per server, the alias lists until another alias or unit is
 * asked for or the current server changes. Results: 0; -1 no rows (or no
 * alias); -5 index below 0 or at least *count; a failure of the request or
 * of the reply grid. */

/* The point of a batch alias on a unit and its tag. *pt and the tag are
 * emptied first. 0; the server's code (-3 unit, -4 alias not found); the
 * grid's -281 for a reply without the point. */
VQAPI32_API int32_t vqba_findaliaspoint(const char* alias, const char* unit, int32_t* pt, char* tag, int32_t len);

/* Unit number index of the server's unit list, and the number of units. */
VQAPI32_API int32_t vqba_getunit(char* buf, int32_t len, int32_t index, int32_t* count);

/* Unit number index of the units that have the alias (compared without
 * case), and their number. -1 for a NULL or empty alias. */
VQAPI32_API int32_t vqba_getunitswalias(const char* alias, char* buf, int32_t len, int32_t index, int32_t* count);

/* Alias number index of the aliases of the unit, and their number. -1 for a
 * NULL or empty unit. */
VQAPI32_API int32_t vqba_getaliaswunit(const char* unit, char* buf, int32_t len, int32_t index, int32_t* count);

/* One batch per call. next 0 starts a search with the three texts (masks of
 * at most len1, len2 and len3 bytes), *time1, *time2 and value; next 1
 * gives the following batch (the server is asked again after every 20).
 * Each call puts the batch's three texts into text1 to text3 (cut to their
 * lengths - 1) and its two VQ times into *time1 and *time2. 0 a batch; 1
 * the search found nothing; -1 no more batches; -2 next 1 without a search;
 * -3 next 1 on another server than the search's; -285 a search with a
 * length below 1 or above 1024; a failure of the request. */
VQAPI32_API int32_t vqba_search(char* text1, int32_t len1, char* text2, int32_t len2, char* text3, int32_t len3,
                                int32_t* time1, int32_t* time2, int32_t next, int32_t value);

/* ---- Server event log (vqel_) ------------------------------------------ */

/* Results: 0; the server's reply code when it is not 0; the int32 of a
 * 4-byte reply; 2 the connection was lost; -4 a text or length below 0 or
 * above 4060 (nothing is sent). */

/* Adds an entry: *number (the server's meaning), value3, value4, value6 and
 * the text (NULL: empty). Afterwards, whatever the result, *number and
 * *second hold the record's two numbers as the server left them. */
VQAPI32_API int32_t vqel_addevnt(int32_t* number, int32_t* second, int32_t value3, int32_t value4, const char* text,
                                 int32_t value6);

/* Runs an event-log action on the four numbers (copied back afterwards,
 * whatever the result). Action 6 sends the text in buf; any other action
 * asks for up to len characters of text, which come back in buf with a NUL
 * behind them: buf holds len + 1 bytes. */
VQAPI32_API int32_t vqel_evntactn(int32_t* number1, int32_t* number2, int32_t* number3, int32_t* number4, int32_t len,
                                  char* buf, int32_t action, int32_t value);

/* ---- Plot-axis auto-scaling -------------------------------------------- */

/* Axis end points for data from *min to *max in about *intervals intervals
 * of a round step (1, 2 or 5 times a power of ten). *mode 1: exactly
 * *intervals intervals around the data (not crossing zero where the data
 * does not); 2: the step nearest the wanted one, ends outside the data; 3:
 * at most *intervals intervals, ends outside the data; 4: ends on the
 * outermost grid points inside the data (the count can be 0, or -1 when no
 * grid point lies inside). 0 with *low, *high and *count written; -2 a min
 * that is not below max or is not finite (or a max that is not); -3 fewer
 * than 2 intervals; -1 another mode (checked last). Ends beyond the float
 * range come back infinite. */
VQAPI32_API int32_t VQDatAutoScl(const float* min, const float* max, const int32_t* mode, const int32_t* intervals,
                                 float* low, float* high, int32_t* count);

/* ---- Compatibility entry points ---------------------------------------- */

/* The old 16-bit exit entry: returns 1 and does nothing else. */
VQAPI32_API int32_t WEP(int32_t unused);

/* The blocking hook of old clients; does nothing and returns 0. */
VQAPI32_API int32_t VQBlockingHook(void);

/* The classic point record of a point, 510 bytes into record, from a
 * one-entry cache when it holds that point of the current server. 1 read;
 * 0 a reply too short to hold a record; -1 a point number below 1; else the
 * request's failure. */
VQAPI32_API int32_t netgetpointrec(int32_t point, unsigned char* record);

#ifdef __cplusplus
}
#endif

#endif /* VQAPI32_H */
