#include "platform/eventlog.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/file.h"
#include "platform/sysroot.h"

namespace {

const char* typeword(uint16_t type, char* number, size_t size) {
  switch (type) {
    case vqplat::EVENTLOG_ERROR: return "error";
    case vqplat::EVENTLOG_WARNING: return "warning";
    case vqplat::EVENTLOG_INFORMATION: return "information";
    case vqplat::EVENTLOG_AUDIT_SUCCESS: return "audit-success";
    default: std::snprintf(number, size, "%u", unsigned(type)); return number;
  }
}

void appendclean(std::string& line, const char* text) {
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    line += c < 0x20 || c == 0x7F ? ' ' : *p;
  }
}

}  // namespace

namespace vqplat {

int reportevent(const char* source, uint16_t type, uint32_t eventid, const char* text) {
  const std::string dir = sysroot() + "/eventlog";
  if (int e = makedirectories(dir)) return e;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char head[64], number[8];
  std::strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S ", &utc);
  std::string line = head;
  line += typeword(type, number, sizeof number);
  line += ' ';
  appendclean(line, source);
  std::snprintf(head, sizeof head, " 0x%08X ", unsigned(eventid));
  line += head;
  appendclean(line, text);
  line += '\n';
  vqfile f;
  if (int e = f.open(dir + "/Application.log", fileopen::append)) return e;
  if (int e = f.write(line.data(), line.size())) return e;
  return f.close();
}

}  // namespace vqplat
