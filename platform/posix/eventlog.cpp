/*
 * Appends event records as text lines to one log file. Registering a source keeps its name in a
 * process-wide table and returns a number for it, which a report uses to find the name again. The
 * mutex guards only that table: the file is opened, written and closed for each report outside the
 * lock.
 */
#include "platform/eventlog.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/file.h"
#include "platform/sysroot.h"

namespace vqplat {

namespace {

std::mutex sourceslock;

std::vector<std::string>& sources() {
  static std::vector<std::string>* s = new std::vector<std::string>;  // lives as long as the process
  return *s;
}

std::string typename_(uint16_t type) {
  switch (type) {
    case event_error: return "Error";
    case event_warning: return "Warning";
    case event_information: return "Information";
    case event_auditsuccess: return "Audit Success";
    case event_auditfailure: return "Audit Failure";
    default: return "Type " + std::to_string(type);
  }
}

}  // namespace

intptr_t registereventsource(const std::string& source) {
  if (source.empty()) return 0;
  std::lock_guard<std::mutex> g(sourceslock);
  sources().push_back(source);
  // Handles count from one, because 0 tells of failure: the first source gets 1 and sits at index
  // 0.
  return static_cast<intptr_t>(sources().size());
}

uint32_t reportevent(intptr_t source, uint16_t type, uint32_t eventid, const std::string& text) {
  std::string name;
  {
    std::lock_guard<std::mutex> g(sourceslock);
    if (source <= 0 || static_cast<size_t>(source) > sources().size() || sources()[source - 1].empty()) return 6;
    name = sources()[source - 1];
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char head[96];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", eventid);
  // Control bytes would break the line or forge another: they become blanks.
  std::string line = head + typename_(type) + " ";
  for (unsigned char c : name) line += c < 0x20 ? ' ' : static_cast<char>(c);
  line += std::string(" ") + id + " ";
  for (unsigned char c : text) line += c < 0x20 ? ' ' : static_cast<char>(c);
  line += '\n';

  // The log is the machine root's: every account of its group appends to it.
  const std::string dir = sysroot() + "/eventlog";
  vqfile log;
  if (makeshareddirectories(dir) != 0 || log.openshared(dir + "/Application.log", fileopen::append) != 0) return 5;
  // The record is built whole and handed over in a single call, in append mode, so it goes to the
  // end of the file.
  const bool written = log.write(line.data(), line.size()) == 0;
  // The close stands first in the condition so that it runs after a failed write too.
  return log.close() == 0 && written ? 0 : 5;
}

void deregistereventsource(intptr_t source) {
  std::lock_guard<std::mutex> g(sourceslock);
  // The slot is emptied, not erased: erasing would shift the later names under other handles.
  if (source > 0 && static_cast<size_t>(source) <= sources().size()) sources()[source - 1].clear();
}

}  // namespace vqplat
