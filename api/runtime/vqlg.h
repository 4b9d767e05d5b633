// The message log vqpc.log, shared by every process of the machine.
//
// A record is a time stamp line, an optional program/source prefix and the
// text, ended by CR LF CR LF; each record is appended with one write, so
// records of several processes follow each other whole. The log is kept in
// size by CheckLog, which renames it to numbered generations (vqpc0000.log
// onwards) beside it.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"

// Internal to the library.
namespace vqlog {

// The file name of the process's executable, found once per process;
// "UNKNOWN_APP>" when it cannot be had. The text lives as long as the process.
const char* programname();

// CheckLog(mode, file name) as vqlg_checklogfile describes it.
int checklog(int mode, const char* filename);

// Longest record, terminators included; longer texts are cut.
constexpr int maxrecord = 1023;

}  // namespace vqlog
