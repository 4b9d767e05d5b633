// Internal operations of the server utilities.
#pragma once

#include <stdint.h>

// The server version from vqut_getserverversion: major and minor from the
// version text's digit runs (-1 when it has none), the build text into
// build. -1000 or -991 (the server does not know the request) give major 2,
// minor 1 and build "1.00". The result is vqut_getserverversion's; other
// failures leave the outputs untouched.
int32_t parseserverversion(int32_t* major, int32_t* minor, char* build, int32_t buildlen);
