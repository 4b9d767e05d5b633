// Connection functions of the C interface: connecting, choosing servers,
// logging in, the process name, and what the library knows of the network.
//
// Text outputs are cut to the caller's size minus one and NUL-terminated; a
// size below 1 writes nothing. A NULL text argument counts as empty.
#pragma once

#include <stdint.h>

#include "platform/export.h"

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

// Internal to the library.

// Removes the trailing blanks of text in place; returns text (NULL for NULL).
char* trimtrailing(char* text);
