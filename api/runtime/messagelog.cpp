// The message log vqpc.log: its records and its rotation (CheckLog).
#include "api/runtime/messagelog.h"

#include "api/base/apicodes.h"
#include "api/base/timecore.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/hostinfo.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/sysroot.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Files go through the platform file layer (stored paths, fault injection).

// Opens a log file for appending, creating it when absent, writable by the
// machine root's group: every account's processes append to it. 0 or the
// error.
int logopen(vqplat::vqfile& f, const std::string& path) { return f.openshared(path, vqplat::fileopen::append); }

// Writes the record with one write and closes the file. 0 or the error.
int logwrite(vqplat::vqfile& f, const std::string& record) {
  int err = f.write(record.data(), record.size());
  int closeerr = f.close();
  return err ? err : closeerr;
}

bool logexists(const std::string& path) {
  vqplat::fileinfo info;
  return vqplat::statpath(path, info) == 0 && !info.isdirectory;
}

// Size in bytes, -1 when the file cannot be examined.
long long logsize(const std::string& path) {
  vqplat::fileinfo info;
  return vqplat::statpath(path, info) == 0 ? info.size : -1;
}

// Modification time at full resolution; false when it cannot be had.
bool logmtime(const std::string& path, long long* ns) {
  vqplat::fileinfo info;
  if (vqplat::statpath(path, info) != 0) return false;
  *ns = info.mtimens;
  return true;
}

// VQPC.INI [VQPC] key, at most size - 1 characters; def when absent.
std::string inistring(const char* key, const char* def, uint32_t size) {
  std::vector<char> buf(size);
  vqplat::getprivateprofilestring("VQPC", key, def, buf.data(), size, "VQPC.INI");
  return buf.data();
}

int iniint(const char* key, int def) { return vqplat::getprivateprofileint("VQPC", key, def, "VQPC.INI"); }

// The time field of a record: the current VQ time as "05-Jan-97 08:04:00".
void recordtime(char* out, int32_t size) { formatvqtime(localvqtime(), out, size); }

// ---------------------------------------------------------------------------

// Path texts are built with backslashes, as stored paths are; the file layer
// takes either separator.
constexpr size_t maxname = 255;  // log file and base names
constexpr size_t maxhome = 238;  // VQHOME as CheckLog reads it
constexpr size_t maxtime = 21;   // the record's time field

std::string cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

std::string envtext(const char* name) {
  std::string v;
  (void)vqplat::envvalue(name, v);  // unset reads as empty
  return v;
}

// Process-wide state. Built on first use and never destroyed, so that the
// load step and records written by other objects' destructors at exit find it.
struct LogState {
  std::mutex choicelock;
  bool chosen = false;
  std::string logpath;  // the file records go to

  std::mutex rotationlock;
  std::string rotfile;  // the file CheckLog examines
  std::string rotbase;  // generation base: base0000.log ...
  int maxlogs = 20;
  long long maxsize = 262144;
  bool nt = false;
  int index = -1;  // next generation to write; -1 not initialised
};

LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

const char* skipleading(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  return text;
}

// A process whose records miss the log they are meant for (another
// account's file it may not write, a full disk) is told so once on standard
// error; the writers' callers ignore their results.
std::atomic<bool> toldunwritten{false};

void tellunwritten(const std::string& path, int error, const std::string& instead) {
  if (toldunwritten.exchange(true)) return;
  if (instead.empty())
    std::fprintf(stderr, "%s: cannot write the message log %s (%s): its log lines are lost until it can\n",
                 vqlog::programname(), path.c_str(), std::strerror(error));
  else
    std::fprintf(stderr, "%s: cannot write the message log %s (%s): its log lines go to %s\n", vqlog::programname(),
                 path.c_str(), std::strerror(error), instead.c_str());
  std::fflush(stderr);
}

// Appends the record to the chosen log file, choosing it first: VQHOME\dat,
// then TEMP (or the root of the current drive), then the Windows directory.
// A file is taken when it can be opened for writing; when none can, nothing
// is kept and the next record tries again.
int writerecord(const std::string& record) {
  LogState& s = state();
  vqplat::vqfile f;
  {
    std::lock_guard<std::mutex> g(s.choicelock);
    if (!s.chosen) {
      std::string candidates[3];
      int n = 0;
      std::string home = inistring("VQHOME", "", maxname + 1);
      if (!home.empty()) candidates[n++] = home + "\\dat\\vqpc.log";
      candidates[n++] = envtext("TEMP") + "\\vqpc.log";
      candidates[n++] = vqplat::windowsdir() + "\\vqpc.log";
      // The file the records are meant for: the first candidate.
      std::string meant;
      int meanterror = 0;
      for (int i = 0; i < n && !s.chosen; ++i) {
        if (logopen(f, candidates[i]) == 0) {
          s.logpath = candidates[i];
          s.chosen = true;
        } else if (i == 0) {
          meant = f.hostname();
          meanterror = f.error();
        }
      }
      if (!home.empty() && s.chosen && s.logpath != candidates[0]) tellunwritten(meant, meanterror, f.hostname());
      if (!s.chosen) {
        tellunwritten(meant, meanterror, "");
        return vqapicode::lognotwritten;
      }
    } else if (logopen(f, s.logpath) != 0) {
      tellunwritten(f.hostname(), f.error(), "");
      return vqapicode::lognotwritten;
    }
  }
  const std::string path = f.hostname();
  if (const int e = logwrite(f, record)) {
    tellunwritten(path, e, "");
    return vqapicode::lognotwritten;
  }
  return 0;
}

std::atomic<bool> consoleecho{false};

// The record on standard error as one line: its time stamp, a blank and the
// rest, its inner line ends as newlines and its terminators left out.
void echorecord(const std::string& record) {
  std::string line;
  size_t end = record.size();
  while (end > 0 && (record[end - 1] == '\r' || record[end - 1] == '\n')) --end;
  bool stamped = false;
  for (size_t i = 0; i < end; ++i) {
    if (record[i] == '\r') continue;
    if (record[i] == '\n' && !stamped) {
      line += ' ';
      stamped = true;
    } else {
      line += record[i];
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// head + text + "\r\n\r\n", at most maxrecord characters: the text is cut
// (and the head too when it alone is too long) so that the record keeps its
// terminators and the next record starts on its own line.
int putrecord(std::string head, const char* text) {
  static const char tail[] = "\r\n\r\n";
  constexpr size_t taillen = sizeof tail - 1;
  constexpr size_t room = vqlog::maxrecord - taillen;
  if (head.size() > room) head.resize(room);
  std::string record = std::move(head);
  record.append(text, strnlen(text, room - record.size()));
  record += tail;
  if (consoleecho.load(std::memory_order_relaxed)) echorecord(record);
  return writerecord(record);
}

std::string timeline() {
  char t[maxtime + 1];
  recordtime(t, sizeof t);
  return std::string(t) + "\r\n";
}

std::string generation(const std::string& base, int index) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d.log", index);
  return base + digits;
}

// The base of a file name: cut at its last dot, when that dot is within the
// last path component.
std::string stripextension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("\\/");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name;
  return name.substr(0, dot);
}

void initrotation(LogState& s, const char* filename) {
  s.nt = vqplat::windowsnt();
  s.maxlogs = iniint("MAXVQPCLOGS", 20);
  if (s.maxlogs < 1 || s.maxlogs > 10000) s.maxlogs = 20;
  s.maxsize = iniint("MAXLOGSIZE", 262144);
  if (s.maxsize < 4096 || s.maxsize > 4096000) s.maxsize = 262144;
  if (filename && *filename) {
    s.rotfile = cut(filename, maxname);
    s.rotbase = cut(stripextension(s.rotfile), maxname);
  } else {
    std::string temp = envtext("TEMP"), tmp = envtext("TMP");
    std::string def = temp.size() >= 3 ? temp : tmp.size() >= 3 ? tmp : "\\";
    std::string dir = inistring("VQHOME", def.c_str(), maxhome + 1);
    s.rotbase = cut(dir + "\\dat\\vqpc", maxname);
    s.rotfile = cut(dir + "\\dat\\vqpc.log", maxname);
  }
  // The ring continues after the last generation that is not older than its
  // predecessor (equal times count as not older).
  int i = 0;
  long long previous = 0;
  while (i < s.maxlogs) {
    long long t = 0;
    std::string g = generation(s.rotbase, i);
    if (!logexists(g) || !logmtime(g, &t)) break;
    if (i > 0 && t < previous) break;
    previous = t;
    ++i;
  }
  s.index = i;
}

}  // namespace

namespace vqlog {

const char* programname() {
  static std::once_flag once;
  static const std::string* name = nullptr;
  std::call_once(once, [] {
    std::string path;
    if (!vqplat::executablepath(path)) path.clear();
    size_t sep = path.find_last_of("\\/");
    std::string file = sep == std::string::npos ? path : path.substr(sep + 1);
    name = new std::string(path.empty() ? "UNKNOWN_APP>" : file);
  });
  return name->c_str();
}

int checklog(int mode, const char* filename) {
  LogState& s = state();
  std::string from, to;
  {
    std::lock_guard<std::mutex> g(s.rotationlock);
    if (mode == -1 || s.index == -1) {
      initrotation(s, filename);
      if (s.nt) return 0;  // the attach of a process on NT never rotates
    }
    if (!logexists(s.rotfile)) return 0;
    if (mode != 1 && logsize(s.rotfile) <= s.maxsize) return 0;
    if (s.index >= s.maxlogs) s.index = 0;
    from = s.rotfile;
    to = generation(s.rotbase, s.index);
    (void)vqplat::removefile(to);  // often not there; the rename tells
    int err = vqplat::renamefile(from, to);
    if (err != 0) {
      char text[maxname * 2 + 256];
      std::snprintf(text, sizeof text, "[%d] %s\r\n   Shifting %s to %s", err, std::strerror(err), from.c_str(),
                    to.c_str());
      (void)formputlog(text, "CheckLog");  // the log is what failed: the result tells
      return err;
    }
    ++s.index;
  }
  std::string text = "Shifted " + from + " to " + to;
  (void)formputlog(text.c_str(), "CheckLog");  // a note only: the rotation was made
  return 0;
}

void setconsoleecho(bool on) { consoleecho.store(on, std::memory_order_relaxed); }

int putlog(const char* text) {
  // A NULL text counts as empty.
  if (text == nullptr || *text == '\0') return 0;
  return putrecord(timeline(), skipleading(text));
}

int formputlog(const char* text, const char* source) {
  if (text == nullptr || *text == '\0') return 0;
  std::string head = timeline() + programname();
  if (source) {
    head += '>';
    head += source;
  }
  head += "> ";
  return putrecord(std::move(head), skipleading(text));
}

}  // namespace vqlog
