// The result codes of the login library, by name, for the units that return
// or test them. Every code vqlogin returns of its own is named here once;
// codes that come from the registered API library are handed on as they
// stand. The texts are the login family's (the family of the names vqlg_...,
// see api/base/errortext.h): what vqut_strerror answers for them.
#pragma once

#include <stdint.h>

namespace vqlogincode {

constexpr int32_t nofirst = -1;            // a next item without a first (or after the last)
constexpr int32_t apifailed = -1;          // a call of an API library that is not loaded
constexpr int32_t loggedon = -2;           // the server holds a login already
constexpr int32_t unknownserver = -3;      // a server not in the server list
constexpr int32_t noalloc = -4;            // a login entry cannot be allocated
constexpr int32_t notconnected = -5;       // a server with no login to drop
constexpr int32_t invalidserver = -6;      // a server not in the server list (disconnect, node id)
constexpr int32_t badnodeid = -7;          // a node id no server has
constexpr int32_t truncated = -8;          // a user or password longer than its output
constexpr int32_t badstatus = -9;          // an access level that allows nothing
constexpr int32_t invaliddll = -100;       // no API library registered, or one registered already
constexpr int32_t badwindow = -101;        // an owner that is not a window
constexpr int32_t cancelled = -102;        // the login dialog was cancelled
constexpr int32_t notregistered = -103;    // vqlg_registerapp was not called
constexpr int32_t unsuccessful = -104;     // the login failed
constexpr int32_t nouser = -105;           // no user known for the server
constexpr int32_t noini = -106;            // vqlogin.ini is missing
constexpr int32_t definecancelled = -107;  // the Define Connection dialog was cancelled
constexpr int32_t iniunwritable = -108;    // vqlogin.ini cannot be written
constexpr int32_t novqpcini = -109;        // VQPC.INI is missing
constexpr int32_t nowindir = -110;         // no Windows directory
constexpr int32_t nohome = -111;           // neither VQHOME nor VQPCSHARE is set
constexpr int32_t serverexists = -112;     // the server is in the list already
constexpr int32_t badservertype = -113;    // a server type other than 1000

// Not a code: the snapshot status with which an integer point reports a
// negative value (the value is then in the real; any other negative status
// is a digital state).
constexpr int32_t negativeintstatus = -251;

}  // namespace vqlogincode
