// The Application event log: <root>/eventlog/Application.log.
//
// Each event is one line, appended with one write so that the events of
// several processes never interleave:
//   <UTC date> <UTC time> <type> <source> <event id in hex> <text>
// with the type "Error", "Warning", "Information", "Audit Success",
// "Audit Failure" or "Type <n>". Control bytes of the source and the text
// become blanks.
#pragma once

#include <cstdint>
#include <string>

namespace vqplat {

enum : uint16_t {
  event_error = 1,
  event_warning = 2,
  event_information = 4,
  event_auditsuccess = 8,
  event_auditfailure = 16,
};

// Registers an event source: a non-zero handle, or 0 for an empty name (87
// as the service layer's last error).
intptr_t registereventsource(const std::string& source);

// Writes one event: 0, or a Windows error number (6 for handle 0, 5 when
// the log cannot be written).
[[nodiscard]] uint32_t reportevent(intptr_t source, uint16_t type, uint32_t eventid, const std::string& text);

void deregistereventsource(intptr_t source);

}  // namespace vqplat
