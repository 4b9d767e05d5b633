// The error texts of the library: what vqut_strerror and vqut_errormsg
// answer, and the one-line form that log lines embed.
#pragma once

#include <stdint.h>

// "[code] " and the text that explains code, chosen by the API family of the
// function named srcname (its third character); called again for the same
// code without a name it gives the next meaning the code has, and 100 when
// none is left. *msglen holds the buffer size on entry and the full message
// length on return. 0; -411 the message was cut to *msglen - 1 characters;
// 100 nothing (more) to say, nothing written; -10007 NULL msg; -993 NULL
// msglen or *msglen below 5.
[[nodiscard]] int32_t errortext(int32_t code, char* msg, uint32_t* msglen, const char* srcname);

// "[code] text" for a code returned by the named function, without the line
// break of a system text, cut to size - 1.
void errorline(int32_t code, const char* function, char* out, int size);
