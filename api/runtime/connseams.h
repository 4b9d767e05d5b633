// What the connection needs of later families, behind interfaces of its own.
//
// - connerrortext: the text that the error-text function gives for a code of
//   the login function.
// - connfastserverversion: the per-node cached version that the point
//   look-up asks for before its first request.
// - connformtime: a VQ time as "dd-Mon-yy hh:mm:ss", the time functions'
//   formatter.
//
// The server-version request made at every connection is parseserverversion
// of the server utilities (api/functions/vqutinternal.h).
#pragma once

#include <cstdint>

// "[code] text" for a code returned by the named function, cut to size - 1.
void connerrortext(int32_t code, const char* function, char* out, int size);

// The current server's major version, fetched once per node (connecting
// first when there is no current node; 0 when that fails). minor and build
// (cut to size - 1) are copied out when given.
int32_t connfastserverversion(int32_t* minor = nullptr, char* build = nullptr, int32_t size = 0);

// At most len - 1 characters of the formatted time.
void connformtime(int32_t vqtime, char* text, int32_t len);
