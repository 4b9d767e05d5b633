// What the connection needs of later families, behind interfaces of its own.
//
// - connserverversion: the server-version request made at every connection.
//   serverversion.cpp holds the exchange the connection uses (one extended
//   request without data, its reply collected from the message area); the
//   extended protocol's own request and reply receiver take it over when
//   they exist.
// - connerrortext: the text that the error-text function gives for a code of
//   the login function; until the error-text tables exist it is the
//   bracketed code alone.
// - connfastserverversion: the per-node cached version that the point
//   look-up asks for before its first request.
// - connformtime: a VQ time as "dd-Mon-yy hh:mm:ss"; the time functions'
//   formatter takes it over.
#pragma once

#include <cstdint>

// Server version into major, minor and build (cut to buildlen - 1). The
// request's result: 0 (or -411 when a text was cut) on success; -1000 or -991
// when the server does not know the request (major 2, minor 1, build "1.00");
// other failures leave the outputs untouched.
int32_t connserverversion(int32_t* major, int32_t* minor, char* build, int32_t buildlen);

// "[code] text" for a code returned by the named function, cut to size - 1.
void connerrortext(int32_t code, const char* function, char* out, int size);

// The current server's major version, fetched once per node (connecting
// first when there is no current node; 0 when that fails). minor and build
// (cut to size - 1) are copied out when given.
int32_t connfastserverversion(int32_t* minor = nullptr, char* build = nullptr, int32_t size = 0);

// At most len - 1 characters of the formatted time.
void connformtime(int32_t vqtime, char* text, int32_t len);
