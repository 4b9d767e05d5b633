// The server's version, as the server utilities ask for it, as every
// connection records it in its node, and as the families' version gates
// read it from the node.
#pragma once

#include <cstdint>

// The server's id and its name, version and build texts (each copied, cut to
// its length - 1, when its buffer is given and its length is above 0).
// 0; -411 a text was cut; 2 the reply claimed data that never came; a
// failure of the request or of reading the reply as it came.
[[nodiscard]] int32_t requestserverversion(int32_t* serverid, char* name, int32_t namelen, char* version,
                                           int32_t versionlen, char* build, int32_t buildlen);

// The server version from requestserverversion: major and minor from the
// version text's digit runs (-1 when it has none), the build text into
// build. -1000 or -991 (the server does not know the request) give major 2,
// minor 1 and build "1.00". The result is requestserverversion's; other
// failures leave the outputs untouched.
[[nodiscard]] int32_t parseserverversion(int32_t* major, int32_t* minor, char* build, int32_t buildlen);

// The current server's major version, fetched once per node (connecting
// first when there is no current node; 0 when that fails). minor and build
// (cut to size - 1) are copied out when given.
int32_t nodeserverversion(int32_t* minor = nullptr, char* build = nullptr, int32_t size = 0);
