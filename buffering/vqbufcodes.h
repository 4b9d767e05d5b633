// The status codes of the buffering, by name, for the units that return or
// test them (their texts are in the error-text table of the API library).
// Every code the buffering returns is named here once, and every unit
// returns and tests them by these names. The numbers are part of the API:
// applications see them from the buffered puts and look them up in the text
// table, so a name never changes its number.
//
// Exceptions to "negative is a failure":
// - nohomedir (-181) is not a failure: VQdirhelper::gethomedir gives it with
//   the temporary directory in place of the unset VQHOME, and its callers
//   build their paths from that directory.
// - bufferempty (-169) is the normal end of a read from a ring.
// Codes of the text table that the buffering never returns have no name:
// -159, -160, -161, -168, -171 and -185. badfile (-186) has no text of its
// own (vqut_strerror answers it from the status table). Helpers that report
// a system error number instead (VQfilebuf::renamebadfile) say so where they
// are declared; their callers turn it into one of these codes.
#pragma once

#include <stdint.h>

namespace vqbufcode {

constexpr int32_t noshm = -150;            // a shared segment cannot be made or mapped
constexpr int32_t shmmissing = -151;       // a segment the buffer server should have made
constexpr int32_t shmexists = -152;        // a segment to be created exists already
constexpr int32_t shmhandle = -153;        // a segment cannot be sized or mapped
constexpr int32_t nomutex = -154;          // a mutex cannot be made, opened or taken
constexpr int32_t fileunopened = -155;     // the buffer file cannot be opened
constexpr int32_t pathtoosmall = -156;     // a path does not fit its buffer
constexpr int32_t dirtoolong = -157;       // a directory name is too long
constexpr int32_t headerunwritten = -158;  // a write to a file failed
constexpr int32_t unreadable = -162;       // a record cannot be read
constexpr int32_t unwritable = -163;       // a record cannot be written
constexpr int32_t notvq2 = -164;           // an event of an unknown kind
constexpr int32_t novalue = -165;          // no value can be had from an event
constexpr int32_t noconnection = -166;     // the server was disconnected
constexpr int32_t senderror = -167;        // a snapshot put failed as a whole
constexpr int32_t bufferempty = -169;      // nothing to read
constexpr int32_t bufferfull = -170;       // a record does not fit
constexpr int32_t modeunknown = -172;      // the mode word holds no known mode
constexpr int32_t noini = -173;            // vqclient.ini cannot be read
constexpr int32_t cannotcreate = -174;     // the shared buffers cannot be made
constexpr int32_t cannotopen = -175;       // the shared buffers cannot be opened
constexpr int32_t nospace = -176;          // too little disk for the buffer file
constexpr int32_t nofile = -177;           // the buffer file cannot be made
constexpr int32_t novqpcini = -178;        // VQPC.INI names no VQHOME
constexpr int32_t slottaken = -179;        // the send block is full
constexpr int32_t nomemory = -180;         // an allocation failed
constexpr int32_t nohomedir = -181;        // VQHOME is not set: the temporary directory stands in
constexpr int32_t filelimit = -182;        // the buffer file would pass MAXFILESIZE
constexpr int32_t badvalue = -183;         // a record that could never be stored
constexpr int32_t notrunning = -184;       // the buffer server is stopping
constexpr int32_t badfile = -186;          // a buffer file that is not one (renamed away)
constexpr int32_t nocurrent = -199;        // browsing: no current event, or a negative position (no text)

// Codes of the library and the server that the drain tests in the results of
// its deliveries. The buffering core does not see the library's headers
// (api/runtime/netresult.h names nomemory as vqnet::nomemory), so they are
// named here for it.
constexpr int32_t apinomemory = -998;      // the library had no memory for the request
constexpr int32_t nowriteaccess = -10401;  // the server refuses the write: no write access
constexpr int32_t noaccess = -10407;       // the server refuses the write: no access

}  // namespace vqbufcode
