// What the connection asks of the write buffering (the buffer manager's
// client half): whether puts to the home server are being buffered, and
// whether the buffer server currently has its own connection to it.
//
// The buffer manager's client half answers them (buffering/vqapibuffer.cpp).
#pragma once

// Reads the [APIBUFFER] settings of vqclient.ini once per process.
void readvqclient();

// True while the process's buffering switch is on and BUFFERING is not 0.
bool bufferingactive();

// Opens the shared buffers; non-zero when that fails.
int openbuffers();

// Sets the BUFFERING setting for this process (0 turns it off).
void setbufferingconfig(int on);

// Once the buffers are open: the snapshot functions put through the buffer
// manager from now on (while buffering stays active for the home node).
void installbufferedputs();

// True while the buffer server reports its own connection to the home server.
bool bufferserverconnected();

// Sets or clears the buffer server's connected mark in the primary header.
// The library itself never calls it: the buffer server keeps that mark.
void setbufferserverconnected(bool connected);
