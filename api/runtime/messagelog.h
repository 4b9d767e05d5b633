// The message log vqpc.log, shared by every process of the machine.
//
// A record is a time stamp line, an optional program/source prefix and the
// text, ended by CR LF CR LF; each record is appended with one write, so
// records of several processes follow each other whole. The log is kept in
// size by CheckLog, which renames it to numbered generations (vqpc0000.log
// onwards) beside it. The vqlg_ family exports these. A process whose
// records cannot reach the file they are meant for (its account may not
// write it, the disk is full) is told so once on standard error, with
// where they go instead.
#pragma once

namespace vqlog {

// Appends "time\r\ntext\r\n\r\n". Leading blanks, tabs, CR and LF of the text
// are left out. 0 written (or nothing to write), vqapicode::lognotwritten
// (-1) when no log file can be opened or written.
[[nodiscard]] int putlog(const char* text);

// Appends "time\r\nprogram>source> text\r\n\r\n", or without a source (NULL)
// "time\r\nprogram> text\r\n\r\n". Results as putlog.
[[nodiscard]] int formputlog(const char* text, const char* source);

// While on, every record the process writes is also written to standard
// error as one line (its time stamp, a blank, the rest), whether or not the
// log itself could be written: a program run by hand shows what it logs.
void setconsoleecho(bool on);

// The file name of the process's executable, found once per process;
// "UNKNOWN_APP>" when it cannot be had. The text lives as long as the process.
const char* programname();

// CheckLog: mode -1 initialises again, 0 rotates when the log exceeds
// MAXLOGSIZE, 1 rotates whenever the log exists. filename NULL (or empty)
// means the machine's vqpc.log. 0, or the C library's error number of a
// failed rename (2 the file vanished, 13 access refused).
[[nodiscard]] int checklog(int mode, const char* filename);

// Longest record, terminators included; longer texts are cut.
constexpr int maxrecord = 1023;

}  // namespace vqlog
