// The result codes of the class library, by name, for the units that return
// or test them. Every code the class library returns is named here once
// (their texts are rows of the status table, vqstatustable.cpp); the layers
// above name their own codes in their own headers and use these names for
// the codes they share with the class library. The numbers are part of the
// interface: applications see them and look them up in the text table, so a
// name never changes its number.
//
// Not codes, and so not here: the comparisons' answers (VQvalue::compare's,
// named beside it in vqvalue.h), the tokenizer's end marker
// (VQtokenizer::nomore), the classic statuses of values (the negated value
// status codes of vqvalue.h), and the -1 of the functions that answer with an
// offset, an index, a day number or a daylight state (-1 for none or
// unknown, as the C library's tm_isdst and string searches have it; each
// says so where it is declared).
#pragma once

#include <cstdint>

namespace vqcode {

// The generic error: a time, calendar or time text refused (VQtimestamp,
// VQtzinfo), a grid or column copied onto itself, a name table's case rule
// set once it holds names.
constexpr int32_t genericerror = -1;

constexpr int32_t nomemory = -10000;     // an allocation failed
constexpr int32_t newfailed = -10001;    // an object or array could not be allocated
constexpr int32_t noactivate = -10002;   // an object cannot be read from its stream form
constexpr int32_t impossible = -10004;   // an internal state that cannot occur
constexpr int32_t underrange = -10005;   // an index below the first
constexpr int32_t overrange = -10006;    // an index or field beyond the last
constexpr int32_t badpointer = -10007;   // a null (or unusable) pointer argument
constexpr int32_t unsupported = -10008;  // a call this build or server does not serve

constexpr int32_t ntfrozen = -12000;    // the name table is frozen
constexpr int32_t ntnoname = -12001;    // no entry of that name
constexpr int32_t ntnocode = -12002;    // no entry of that code
constexpr int32_t ntnameused = -12003;  // the name is in use
constexpr int32_t ntcodeused = -12004;  // the code is in use (or not above every code in use)
constexpr int32_t ntbadname = -12005;   // a name a table cannot hold
constexpr int32_t ntbadslot = -12006;   // no free slot and no room to extend
constexpr int32_t nttoolarge = -12010;  // more entries than a table may hold

constexpr int32_t gridcolinfo = -12100;  // a column's definition could not be set
constexpr int32_t gridnumrows = -12101;  // the row count could not be set
constexpr int32_t gridversion = -12102;  // a grid's stream form of another version
constexpr int32_t gridnumcols = -12103;  // the column count could not be set
constexpr int32_t gridnomemory = -280;   // a grid's allocation failed
constexpr int32_t gridrange = -281;      // an index or range of columns or rows out of bounds
constexpr int32_t gridundefined = -282;  // a column that is not defined
constexpr int32_t gridnosize = -283;     // a column whose data size is not set
constexpr int32_t gridbadtype = -284;    // a data type a column cannot take
constexpr int32_t gridbadsize = -285;    // a data size a column cannot take

constexpr int32_t readfailed = -15000;      // the input stream failed
constexpr int32_t writefailed = -15001;     // the output stream failed
constexpr int32_t outofbounds = -15002;     // an index or length out of bounds
constexpr int32_t toobig = -15010;          // a number too big for a value
constexpr int32_t notnumeric = -15011;      // a value that is not numeric
constexpr int32_t notfloat = -15013;        // a value or text that is not a float
constexpr int32_t notinteger = -15014;      // a value or text that is not an integer
constexpr int32_t baddigits = -15015;       // a digit or decimal count out of range
constexpr int32_t typenotallowed = -15017;  // a value type this call does not take
constexpr int32_t notblob = -15018;         // a value that is not a blob
constexpr int32_t badtype = -15019;         // a type number that is no value type
constexpr int32_t badversion = -15023;      // a stream form or marker of another version
constexpr int32_t toolong = -15026;         // a string or blob above the largest allowed

constexpr int32_t warning = -30000;       // the generic warning: some items failed
constexpr int32_t nothingfound = -30200;  // the generic "nothing found" warning

// An error (a system error number above 0 included), as opposed to success
// and the warnings (warning and below).
inline bool isfailure(int32_t code) { return code != 0 && code > warning; }

}  // namespace vqcode
