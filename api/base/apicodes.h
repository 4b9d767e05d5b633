// The result codes of the API library, by name, for the units that return or
// test them. Every code the library returns is named once: the class
// library's in classes/vqcodes.h, the server link's in
// api/runtime/netresult.h, the buffering's in buffering/vqbufcodes.h, and
// every other one here. The numbers are part of the API: applications see
// them and look them up with vqut_strerror, so a name never changes its
// number. It is also the one header of the library's internals that the
// programs (services/, tools/, registry/) include beside the public header:
// it names codes and needs nothing linked.
//
// A code's text depends on the family of the function that returns it (the
// third character of its name, see errortext.h): where a family gives a code
// a text of its own, the family is said beside the name; the others have
// their text in the status table. Small codes mean different things in
// different families, so those are named per family.
//
// Not codes, and so not here: classic statuses of values (the negated state
// codes of the system's digital set, as -248 "no data"), and the transfer
// results 1 and 2 (netresult.h).
#pragma once

#include <stdint.h>

namespace vqapicode {

// Status-table codes.
constexpr int32_t blanklongtag = -1;     // points: no long tag given
constexpr int32_t blankinsttag = -2;     // points: no instrument tag (points family: "Instrument tag not defined")
constexpr int32_t nosourcepoint = -1;    // points: a point with no source point
constexpr int32_t tagnotfound = -5;      // a point number the server does not know
constexpr int32_t statustoowide = -9;    // a status an old-format server cannot carry
constexpr int32_t newserver = -11;       // points: a call only old-format servers serve
constexpr int32_t statenotfound = -12;   // no digital state of that text
constexpr int32_t nostatematches = -13;  // no digital state code of that point
constexpr int32_t notdigital = -25;      // a point that is not digital
constexpr int32_t nonotices = -61;       // no more point-change notices
constexpr int32_t notsignedup = -62;     // the server holds no sign-up for point updates
constexpr int32_t countbelowone = -70;   // a count of points below one
constexpr int32_t notalldropped = -76;   // some points of a list were not disestablished
constexpr int32_t nodata = -103;         // no data for the point at that time
constexpr int32_t badtimes = -105;       // a time of 0 or below, or an end not after the start
constexpr int32_t badtablecode = -982;   // an iteration code other than 0, 1 and 2
constexpr int32_t badmode = -983;        // a mode or event type the call does not take
constexpr int32_t badcount = -993;       // a count or length argument out of range (vqnet::badcount too)
constexpr int32_t badfunction = -991;    // the server does not know the request
constexpr int32_t needlogin = -999;      // the server wants a login first
constexpr int32_t filecreate = -10450;   // a file cannot be created
constexpr int32_t fileopen = -10451;     // a file cannot be opened
constexpr int32_t fileclose = -10452;    // a file cannot be closed
constexpr int32_t fileread = -10461;     // a file cannot be read
constexpr int32_t filewrite = -10462;    // a file cannot be written
constexpr int32_t badpoint = -10553;     // no points given

// The SQL functions' codes.
constexpr int32_t sqlnomemory = -251;       // no memory for a statement or its rows
constexpr int32_t sqlbadhandle = -253;      // a handle that is no (longer a) statement
constexpr int32_t sqlbadconversion = -258;  // a value that does not convert to the asked type
constexpr int32_t sqlbadindex = -261;       // a column index out of range
constexpr int32_t sqlnotselect = -262;      // a statement that gives no columns
constexpr int32_t sqltruncated = -272;      // a text cut to the caller's buffer

// Codes whose text is their family's own (errortext.cpp).
constexpr int32_t textcut = -411;          // a text cut to the caller's buffer ("Truncated value ...")
constexpr int32_t pointbelowone = -1;      // archive, snapshots: a point number below 1 ("Point not found")
constexpr int32_t badtextlength = -4;      // event log: a text longer than a record holds ("Invalid length")
constexpr int32_t overflowed = -77;        // snapshots: the exception buffer overflowed
constexpr int32_t serverchanged = -80;     // snapshots: the server changed before the buffer emptied
constexpr int32_t badsummary = -120;       // archive: a summary code this server does not serve
constexpr int32_t badarccount = -121;      // archive: a count of 0 or below
constexpr int32_t notimplemented = -1000;  // utilities: the server answers "not implemented"
constexpr int32_t nodefaulthost = -1001;   // utilities: no default host
constexpr int32_t basearchfirst = -2;      // batch: a next search without a first one
constexpr int32_t basearchserver = -3;     // batch: a next search on another server than the first
constexpr int32_t baindex = -5;            // batch: an index out of range
constexpr int32_t scaleorder = -2;         // axis scaling: min not below max (no family: status-table text)
constexpr int32_t scaleintervals = -3;     // axis scaling: fewer than two intervals
constexpr int32_t scalemode = -1;          // axis scaling: a mode other than 1 to 4
constexpr int32_t invalidtime = -1;        // time: a record, fields or text that give no time ("Invalid time")
constexpr int32_t banotfound = -1;         // batch: an empty list or no alias ("Alias or unit not found")
constexpr int32_t basearchend = -1;        // batch: a next search past the last batch ("No more batches found")
constexpr int32_t buffertoosmall = -1;     // utilities: a text buffer too small ("The buffer is not large enough")
constexpr int32_t lognotwritten = -1;      // vqlg_putlog: no log file opened or written ("Error opening log file")
constexpr int32_t homelognotsent = -1;     // vqlg_puthomelog: the server log request failed ("Error opening log file")

}  // namespace vqapicode
