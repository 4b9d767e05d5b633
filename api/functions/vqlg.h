// The message log vqpc.log, shared by every process of the machine.
//
// A record is a time stamp line, an optional program/source prefix and the
// text, ended by CR LF CR LF; each record is appended with one write, so
// records of several processes follow each other whole. The log is kept in
// size by CheckLog, which renames it to numbered generations (vqpc0000.log
// onwards) beside it.
#pragma once

#include "platform/export.h"

// Appends "time\r\ntext\r\n\r\n". Leading blanks, tabs, CR and LF of the text
// are left out. 0 written (or nothing to write), -1 the log cannot be opened.
VQ_EXPORT int vqlg_putlog(const char* text);

// Appends "time\r\nprogram>source> text\r\n\r\n", or without a source (NULL)
// "time\r\nprogram> text\r\n\r\n". Results as vqlg_putlog.
VQ_EXPORT int vqlg_formputlog(const char* text, const char* source);

// vqlg_putlog(text); the second argument is not used.
VQ_EXPORT int vqlg_putoutput(const char* text, int unused);

// Sends the text (cut to 78 bytes) to the current server's own log. 0 when
// the request succeeded, -1 otherwise.
VQ_EXPORT int vqlg_puthomelog(const char* text);

// Runs CheckLog: mode -1 initialises again, 0 rotates when the log exceeds
// MAXLOGSIZE, 1 rotates whenever the log exists. filename NULL (or empty)
// means the machine's vqpc.log. 0, or the C library's error number of a
// failed rename (2 the file vanished, 13 access refused).
VQ_EXPORT int vqlg_checklogfile(int mode, const char* filename);
