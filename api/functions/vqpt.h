// Point attribute functions of the C interface: finding points by tag, by
// point source and by wildcard mask, reading the attributes of a point's
// record, digital state and engineering-unit texts, and the server's notices
// of created, edited and deleted points.
//
// Most functions read the point record of the point (one request, kept in
// the process's one-entry record cache until another point, another server
// or the next update request). Results: 0 success; 2 the connection was
// lost; negative codes are errors of the server or of the arguments:
// -10007 a NULL output (nothing sent, nothing cleared); -993 a text length,
// size or stride below 1 (nothing sent, nothing written); -992 a reply that
// did not carry what it should; -411 a text was cut to the caller's buffer
// (the cut text is delivered). After any other failure the outputs are
// cleared: numbers 0, reals 0.0, texts empty, characters a blank.
//
// len is the size of the caller's text buffer, NUL included; every text is
// NUL-terminated within it.
#pragma once

#include <stdint.h>

#include "platform/export.h"

// ---- Attributes of the point record -------------------------------------

VQ_EXPORT int32_t vqpt_pointid(int32_t pt, int32_t* id);
// The 26-character descriptor, at most len - 1 characters, blank padding kept.
VQ_EXPORT int32_t vqpt_descriptor(int32_t pt, char* text, int32_t len);
// The 80-character extended descriptor.
VQ_EXPORT int32_t vqpt_exdesc(int32_t pt, char* text, int32_t len);
// The 12-character engineering-unit text of the point.
VQ_EXPORT int32_t vqpt_engunitstring(int32_t pt, char* text, int32_t len);
// The 12-character tag.
VQ_EXPORT int32_t vqpt_tag(int32_t pt, char* text, int32_t len);
// The long tag: trailing blanks cut when it is blank padded (-1 and the
// buffer untouched when it is all blanks), else all 80 characters; -411 when
// it does not fit len - 1 characters.
VQ_EXPORT int32_t vqpt_taglong(int32_t pt, char* text, int32_t len);
// The instrument tag without its trailing blanks and NULs; -2 when blank,
// -411 when cut.
VQ_EXPORT int32_t vqpt_instrumenttag(int32_t pt, char* text, int32_t len);
VQ_EXPORT int32_t vqpt_pointsource(int32_t pt, char* source);
// 'D' digital, 'I' integer, 'R' real.
VQ_EXPORT int32_t vqpt_pointtype(int32_t pt, char* type);
// The value type code (101 digital, 6 integer, 11 or 12 real); 255 unknown.
VQ_EXPORT int32_t vqpt_pointtypex(int32_t pt, int32_t* type);
VQ_EXPORT int32_t vqpt_rescode(int32_t pt, int32_t* rescode);
// 0 for resolution code 4, else 1 (also when the record cannot be read).
VQ_EXPORT int32_t vqpt_recordtype(int32_t pt, int32_t* type);
VQ_EXPORT int32_t vqpt_scale(int32_t pt, float* zero, float* span);
VQ_EXPORT int32_t vqpt_typicalvalue(int32_t pt, float* typical);
VQ_EXPORT int32_t vqpt_displaydigits(int32_t pt, int32_t* digits);
VQ_EXPORT int32_t vqpt_squareroot(int32_t pt, int32_t* code);
VQ_EXPORT int32_t vqpt_scan(int32_t pt, int32_t* scan);
// Archiving and compressing flags as 1 or 0, and the filter code.
VQ_EXPORT int32_t vqpt_inprocbits(int32_t pt, int32_t* archiving, int32_t* compressing, int32_t* filter);
// The five location codes.
VQ_EXPORT int32_t vqpt_location(int32_t pt, int32_t* codes);
// User integers 1 and 2 and user reals 1 and 2; a NULL output is skipped.
VQ_EXPORT int32_t vqpt_userattribs(int32_t pt, int32_t* int1, int32_t* int2, float* real1, float* real2);
VQ_EXPORT int32_t vqpt_totalspecs(int32_t pt, int32_t* code, float* factor);
// The source point; the result is 0 when it is above 0, else -1.
VQ_EXPORT int32_t vqpt_sourcept(int32_t pt, int32_t* source);
// Creation and change dates (VQ times) with the 8-character user names.
VQ_EXPORT int32_t vqpt_dates(int32_t pt, int32_t* created, char* creator, int32_t creatorlen, int32_t* changed,
                             char* changer, int32_t changerlen);
// The raw compression deviation and the compression times in seconds.
VQ_EXPORT int32_t vqpt_compspecs(int32_t pt, int32_t* deviation, int32_t* mintime, int32_t* maxtime);
// The compression and exception deviations in engineering units.
VQ_EXPORT int32_t vqpt_compspecseng(int32_t pt, float* deviation, int32_t* mintime, int32_t* maxtime);
VQ_EXPORT int32_t vqpt_excspecseng(int32_t pt, float* deviation, int32_t* mintime, int32_t* maxtime);
// The first digital state code (the state set in the high half on servers
// with 32-bit status records) and the number of states after it.
VQ_EXPORT int32_t vqpt_digpointers(int32_t pt, int32_t* first, int32_t* count);

// ---- Requests -----------------------------------------------------------------

// The point of a tag. The tag buffer (at least 13 bytes) is rewritten with
// the point's tag in the server's case; -5 a tag too long for the server; a
// negative point number from the server is the result.
VQ_EXPORT int32_t vqpt_findpoint(char* tag, int32_t* pt);
// *pt in: the point after which to look; out: the next point of that point
// source, or -1 with the request's failure (100: no more points).
VQ_EXPORT int32_t vqpt_nextptwsource(char source, int32_t* pt);
// 1 when the point's snapshot can be read, else 0.
VQ_EXPORT int32_t vqpt_ptexist(int32_t pt);
// The text of a digital state code (trailing blanks removed, cut to size - 1);
// an empty reply gives the server's code for it.
VQ_EXPORT int32_t vqpt_digstate(int32_t code, char* text, int32_t size);
// The code of a digital state text; -12 (text emptied) when not found.
VQ_EXPORT int32_t vqpt_digcode(int32_t* code, char* text);
// The texts of n state codes from first on, the k-th at buf + k x stride;
// only on servers with 16-bit status records (-11 otherwise).
VQ_EXPORT int32_t vqpt_digstates(int32_t first, int32_t n, char* buf, int32_t stride);
// The code of a text among the point's own digital states; -13 none, -25
// not a digital point.
VQ_EXPORT int32_t vqpt_digcodefortag(int32_t pt, int32_t* code, char* text);
// The engineering-unit text of a units code.
VQ_EXPORT int32_t vqpt_engunstring(int32_t code, char* text, int32_t len);
// The long tag, or the tag when the long tag cannot be given.
VQ_EXPORT int32_t vqpt_tagpreferred(int32_t pt, char* text, int32_t len);
// One match of a tag mask per call: next 0 starts a search, another value
// asks for the following match. -411 when the tag was cut.
VQ_EXPORT int32_t vqpt_wildcardsearch(const char* mask, int32_t next, int32_t* more, char* tag, int32_t len,
                                      int32_t* pt, int32_t* numfound);
// Signs up for the server's point-change notices with the current node's
// filter.
VQ_EXPORT int32_t vqpt_signupforupdates();
// Signs up with a filter of point source and two values; -10008 when the
// server's build is below 352.
VQ_EXPORT int32_t vqpt_signupforupdatesfil(char source, int32_t value, int32_t second);
// The next point-change notice; -61 none; -411 a tag that does not fit 12
// characters (the notice is delivered all the same).
VQ_EXPORT int32_t vqpt_updates(int32_t* pt, char* tag, int32_t len, int32_t* kind);

// The percentage of a raw deviation (type 'R': of 32767, 'I': of the span,
// 'D': itself), clamped to 0 to 100; a NaN or an unknown type gives 0.
double deviationpercent(char type, float span, int16_t raw);
