// The vqut_ family: error texts, the buffering switch, connection functions
// and server utilities.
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

// ---- The buffering switch ----------------------------------------------------

// The process's buffering switch, exported so that programs which compile
// the buffering code in (the buffer server, the buffer utility) ask the
// library's switch and not a copy of their own.
// Sets the switch from the low byte of flag (non-zero: on) and returns the
// new state, 1 or 0. The switch starts on; buffering also needs [APIBUFFER]
// BUFFERING and the buffers opened at the first connection.
VQ_EXPORT unsigned char vqut_setbuffering(int32_t flag);

// The switch: 1 or 0.
VQ_EXPORT unsigned char vqut_isbuffered();

// ---- Connection functions -------------------------------------------------

// Text outputs are cut to the caller's size minus one and NUL-terminated; a
// size below 1 writes nothing. A NULL text argument counts as empty.

// Connects the current node (creating it from the default server first); the
// process name becomes the name's first 9 characters (NULL keeps it). 0, or
// the connect's failure (-1, -994, -1001, ...).
VQ_EXPORT int32_t vqut_connect(const char* procname);

// Sends the disconnect notice to every connected server and closes them all;
// every node but the first is forgotten. The result of the last close.
VQ_EXPORT int32_t vqut_disconnect();

// Disconnects the server of that name (port added when missing).
VQ_EXPORT int32_t vqut_disconnectnode(const char* name);

// Makes the server current, connecting it when needed; a blank name selects
// the default server.
VQ_EXPORT int32_t vqut_setservernode(const char* name);

// Also records the server as the default in vqlogin.ini and vqclient.ini
// where those were found.
VQ_EXPORT int32_t vqut_setdefaultservernode(const char* name);

// The process name becomes exactly 8 characters (cut, or padded with
// blanks); returns 8.
VQ_EXPORT int32_t vqut_setprocname(const char* name);

// Logs in on the current server. level (required) receives 0 (no access),
// 1 or 2; a server without logins (-991) gives level 1 and the result 0.
VQ_EXPORT int32_t vqut_login(const char* user, const char* password, int32_t* level);

// The current server's logged-in user, "" without one. The text is a copy
// kept by the library until the next call; it stays readable after the
// server is disconnected.
VQ_EXPORT const char* vqut_getloginuser();

// At most 8 characters of the current server's protocol version, "00000000"
// without a current server. Returns text.
VQ_EXPORT char* vqut_getprotocolvers(char* text, int32_t size);

// "1.3.4"; -1 when size is below 9 (text unchanged).
VQ_EXPORT int32_t vqut_getapiversion(char* text, int32_t size);

// The local host's name and first address, and the network text. 0; 1 in
// DECnet mode; a failed socket start-up's result.
VQ_EXPORT int32_t vqut_netinfo(char* host, int32_t hostsize, char* address, int32_t addresssize, char* network,
                               int32_t networksize);

// The default server (without its port), its address and whether it is
// connected. Without any configured server the name is "NONAME".
VQ_EXPORT int32_t vqut_netserverinfo(char* name, int32_t namesize, char* address, int32_t addresssize,
                                     int32_t* connected);

// The address of a server and whether a node of that host is connected. The
// second argument is not used. 0.
VQ_EXPORT int32_t vqut_netnodeinfo(const char* name, int32_t unused, char* address, int32_t addresssize,
                                   int32_t* connected);

// Always 0.
VQ_EXPORT int32_t vqut_ishome();

// Event counters of old clients: they do nothing.
VQ_EXPORT void vqut_inceventcounter(int32_t, int32_t);
VQ_EXPORT void vqut_zeroeventcounter(int32_t);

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
// Sets the server's maximum grid size (code 26 of the extended protocol):
// -994 when the server has no grid support, else the transport failure or
// the reply code.
VQ_EXPORT int32_t vqut_setmaxgridsize(int32_t size);

// Internal to the library.

// Removes the trailing blanks of text in place; returns text (NULL for NULL).
char* trimtrailing(char* text);
