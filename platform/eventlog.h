// The Windows event log: one line per event appended to
// <root>/eventlog/<log>.log in a single write, so that lines of several
// processes never mix. A line is
//   <UTC yyyy-mm-dd hh:mm:ss> <type> <source> 0x<event id, 8 hex digits> <text>
// with the type as a word (error, warning, information, audit-success, or
// the number) and every control byte of the source and the text written as
// a blank.
#pragma once

#include <cstdint>

namespace vqplat {

enum : uint16_t {
  EVENTLOG_ERROR = 1,
  EVENTLOG_WARNING = 2,
  EVENTLOG_INFORMATION = 4,
  EVENTLOG_AUDIT_SUCCESS = 8,
};

// Writes one event to the Application log: 0, or the errno of the failure
// (the directory or the file cannot be made or written).
int reportevent(const char* source, uint16_t type, uint32_t eventid, const char* text);

}  // namespace vqplat
