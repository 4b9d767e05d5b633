// What the library asks of its buffering, defined by buffering/client/, and
// the one thing the buffering asks of the library beyond its exported
// functions (include/vqapi32.h), the buffering switch.
//
// The connection code reads the buffering settings and opens the shared
// buffers at the first connection of the process, and asks whether the
// buffer server has its own connection to the home server. The exported
// puts hand their records to the buffered puts instead of the server by one
// rule, putsbuffered().
#pragma once

#include <stdint.h>

#include "api/runtime/apicomm.h"
#include "classes/vqstatus.h"

// ---- the connection's hooks ---------------------------------------------------

// Reads the [APIBUFFER] settings of vqclient.ini once per process.
void readvqclient();

// True while the process's buffering switch is on and BUFFERING is not 0.
bool bufferingactive();

// Opens the shared buffers; non-zero when that fails.
[[nodiscard]] int openbuffers();

// Sets the BUFFERING setting for this process (0 turns it off).
void setbufferingconfig(int on);

// True while the buffer server reports its own connection to the home server.
bool bufferserverconnected();

// Sets or clears the buffer server's connected mark in the primary header.
// The library itself never calls it: the buffer server keeps that mark.
void setbufferserverconnected(bool connected);

// ---- what the buffering asks of the library ----------------------------------

// The buffering switch of vqut_setbuffering, read without taking a turn;
// defined with that function.
bool bufferswitchon();

// ---- the buffered puts --------------------------------------------------------
//
// Each returns 0 once every record is stored, -184 while the buffer server is
// stopping or the buffers are not open, -183 for a value that cannot be
// buffered, -180 out of memory, or the insertion's failure.

// One value (source 0 snapshot, 1 archive value); a time of 0 is the server
// time estimate.
VQstatus bufputvalue(int32_t point, float value, int32_t status, int32_t time, int16_t source);
// count snapshots; times of 0 in the caller's array are replaced by the
// server time estimate there. With errors, each item's entry is 0 once it is
// stored and the result for every item that was not, so a caller can tell
// which to put again.
VQstatus bufputsnapshots(const int32_t* points, const float* values, const int32_t* statuses, int32_t* times,
                         int16_t source, int32_t count, int32_t* errors = nullptr);
// count point events with the given source, values and times as they are.
VQstatus bufsendevents(const VQptevent* events, int16_t source, int32_t count);

// The one rule of every exported put: while buffering is active and the
// current node is the home node, the put goes to the buffer, not the server.
//
// Right only after the process's first connection: that connection reads
// the buffering settings, opens the buffers and marks the home node, and
// before it no node is current, so the rule would send the put to the
// server. Every put therefore calls firstconnection() (apicomm.h) before it
// asks, whatever it asks of the server next.
inline bool putsbuffered() { return bufferingactive() && ishomenode(); }
