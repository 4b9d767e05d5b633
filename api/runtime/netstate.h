// State of the server link shared by its units: the process state and the
// node list (apicomm.cpp), the transport (nettransport.cpp) and connecting
// (netconnect.cpp). Process-wide and unguarded, like everything of the
// link: the caller runs one request at a time.
#pragma once

#include <cstddef>

#include "api/runtime/apicomm.h"

namespace netstate {

// Source unit name in the texts that name it.
extern const char* const unitname;

// The process name (processname()).
extern char procname[10];
// WIN.INI [intl] sLanguage "HEB", read at the first connect.
extern bool hebrew;
// DECnet mode, chosen at socket start-up.
extern bool decnet;
// No connect has run yet in this process.
extern bool firstcall;
// The socket layer was started by netstartup (cleared by disconnectall).
extern bool winsockstarted;

extern VQnode* first;
extern VQnode* current;
extern VQnode* defnode;

}  // namespace netstate

// Upper-cases a-z in place.
void netupper(char* s);
// Copies at most max characters of src and terminates.
void netcopycut(char* out, const char* src, size_t max);

// The 60-second connect hold after a node's last failure.
bool netheld(const VQnode* n);
void netstartfailure(VQnode* n);

// A new node record with the process's capability values; nullptr when
// memory runs out.
VQnode* netnewnode(const char* name);
