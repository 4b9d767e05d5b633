// The vqut_ family: error texts, server utilities and connection functions.
#pragma once

#include <stdint.h>

#include "platform/export.h"

// ---- Error texts ------------------------------------------------------------

// "[code] " and the text that explains code, chosen by the API family of the
// function named srcname (its third character); called again for the same
// code without a name it gives the next meaning the code has, and 100 when
// none is left. *msglen holds the buffer size on entry and the full message
// length on return. 0; -411 the message was cut to *msglen - 1 characters;
// 100 nothing (more) to say, nothing written; -10007 NULL msg; -993 NULL
// msglen or *msglen below 5.
VQ_EXPORT int32_t vqut_strerror(int32_t code, char* msg, uint32_t* msglen, const char* srcname);
// vqut_strerror without a source name.
VQ_EXPORT int32_t vqut_errormsg(int32_t code, char* msg, uint32_t* msglen);

// ---- Server utilities ---------------------------------------------------------

// The server's id and its name, version and build texts (each copied, cut to
// its length - 1, when its buffer is given and its length is above 0).
// 0; -411 a text was cut; 2 the reply claimed data that never came; a
// failure of the request or of reading the reply as it came.
VQ_EXPORT int32_t vqut_getserverversion(int32_t* serverid, char* name, int32_t namelen, char* version,
                                        int32_t versionlen, char* build, int32_t buildlen);
// Changes the user's password on the server; the reply's status.
VQ_EXPORT int32_t vqut_setpassword(const char* user, const char* oldpassword, const char* newpassword);
// Runs a command on the server; its output goes to the local file outfile
// (created or emptied first) and the server's int32 to *status. 0; -10007
// a NULL argument; -10450 the file cannot be created; -10462 or -10452 the
// output cannot be written or closed; -998 memory; a failure of the request
// or of the reply.
VQ_EXPORT int32_t vqut_syscommand(const char* command, const char* outfile, int32_t* status);
// Sends a local file to the server and copies its answer into reply (cut to
// replylen - 1). 0; -10451 the file cannot be opened; -10461 it cannot be
// read; -15026 it is longer than a string can hold; -998 memory; a failure
// of the request or of the reply.
VQ_EXPORT int32_t vqut_putfile(const char* path, char* reply, int32_t replylen);
// The current server's major version (fetched once per node), its minor
// version and build text.
VQ_EXPORT int32_t vqut_fastserverversion(int32_t* minor, char* build, int32_t buildlen);
// The server's maximum grid size (the extended protocol, api/runtime/vqxproto).
VQ_EXPORT int32_t vqut_setmaxgridsize(int32_t size);
