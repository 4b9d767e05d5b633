// Where the server link finds its configuration, the default server and the
// ports of servers, and the estimate of each server's clock.
//
// vqlogin.ini and vqclient.ini are searched in fixed places (below); VQPC.INI
// is the machine-wide file of the Windows directory. Paths are stored paths
// (platform/paths.h). Names are texts of at most 63 characters plus a colon
// and a port of at most five digits.
#pragma once

#include <cstdint>

// Room for a name with its port: 63 characters, ':', 5 digits, NUL.
constexpr int VQNAMEWITHPORT = 63 + 1 + 5 + 1;
// Room for a stored path.
constexpr int VQPATHMAX = 1024;

// The directory two levels above the library's own file (the installation
// directory of a library in <dir>/bin); ".." when the path cannot be had.
void installdir(char* out, int size);

// vqlogin.ini: VQPCSHARE\dat, installdir\dat, the working directory,
// VQHOME\dat; the first whose [DEFAULTS] VQSERVER is not "NONAME". 1 with its
// path and server (server holds VQNAMEWITHPORT bytes); else 0 with the last
// place tried and "NONAME".
int findvqloginini(char* path, char* server);

// vqclient.ini: installdir\dat, VQHOME\dat; the first whose [VQSERVER]
// VQHOMENODE is not "NONAME". 1 with its path and name; else 0 with the last
// place tried and "NONAME".
int findvqclientini(char* path, char* server);

// The default server with its port, or "NONAME" (out: VQNAMEWITHPORT bytes).
void defaultservername(char* out);

// True when the current node's host is the default server's host (no case).
bool isdefaultnode();

// The port number at the start of text, which is moved past its digits: 1
// to 65535, else 0 (no digits, 0, or a number above 65535).
int32_t leadingport(const char*& text);

// What nodeport gives when entries name the host but none of them with a
// port from 1 to 65535.
constexpr int32_t VQPORTREFUSED = -1;

// The port of [VQNodeIdentifiers] VQ1..VQ100 whose first field equals host
// without regard to case; 0 when none gives one. An entry whose third field
// is not a number from 1 to 65535 is refused: it is logged (once per
// process) and passed over, and when no other entry gives the host a port
// the result is VQPORTREFUSED, never a port nobody wrote.
int32_t nodeport(const char* host, const char* path);

// The port a name receives when the entries refused its port: 0, which the
// connect never uses (netopensocket refuses a name's port outside 1 to
// 65535 without connecting).
constexpr int VQNOPORT = 0;

// The name with a port: unchanged when it holds a colon (or in DECnet mode),
// else "name:port" (out: VQNAMEWITHPORT bytes; the name is cut to 63); the
// port is VQNOPORT when the entries refused it.
void addport(const char* name, char* out);

// The DSTMISMATCH seconds of the current node (0 when none is configured).
int dstmismatch();

// The current server time estimated from the local clock and the node's
// offset, resynchronised as needed; 0 without a current node.
int fastservertime();

// VQPC.INI [VQPC] VQHOME, "C:\VQPC" when absent.
void vqhome(char* out, int size);
