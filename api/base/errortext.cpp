// The error texts of the library, behind vqut_strerror and vqut_errormsg.
//
// A code is explained from three tables: the family texts, chosen by the
// API family of the function that returned the code, the buffering texts
// and the class library's status table. Called again for the same code
// without a source name, errortext walks through every meaning the code
// has, family by family, then the buffer text, then the status table, and
// answers 100 when nothing is left.
//
// The walk's state is process-wide and unlocked, like the connections:
// calls from several threads interleave one walk.
#include "api/base/errortext.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "api/base/apicodes.h"
#include "classes/vqcodes.h"
#include "classes/vqstatus.h"
#include "classes/vqstring.h"

namespace {

constexpr int32_t kNoFamily = -1;
constexpr int32_t kLastFamily = 8;

// The family table's own memory: the code it was last asked for and whether a
// once-text has been given since. Asking for another code, or asking with a
// source name, makes the once-texts available again.
struct FamilyTableState {
  bool haslast = false;
  int32_t lastcode = 0;
  bool onceused = false;
};
FamilyTableState familystate;

// The walk: the last code answered, the current family and three flags.
struct WalkState {
  bool haslast = false;
  int32_t lastcode = 0;
  int32_t family = kNoFamily;
  bool exhausted = false;
  bool bufferasked = false;
  bool statusgiven = false;
};
WalkState walk;

bool contains(const char* name, const char* part) { return std::strstr(name, part) != nullptr; }

// The family of a source name is its third character.
int32_t familyofname(const char* name) {
  if (std::strlen(name) < 3) return kNoFamily;
  switch (name[2]) {
    case 'a': return 0;         // archive
    case 'b': return 1;         // batch
    case 'e': return 2;         // event log
    case 'l': return 3;         // login and connection
    case 'p': return 5;         // points
    case 's': return 6;         // snapshots and event manager
    case 't': return 7;         // time
    case 'u': return 8;         // utilities
    default: return kNoFamily;  // family 4 (message log) has no letter
  }
}

// The family table: the texts a code has in the API families of its own,
// row by row. A code's rows are tried in order and the first that fits the
// family and the source name gives the text. family: 0 to 8, or anyfamily
// (every family that has a letter, and the message log). part: the row
// fits only a name that contains it, or (ornoname) the walk's empty name
// too; null fits any name. once: a text that may be given only once per
// walk; the caller decides whether it still may be. doc/man/codespage.py
// reads these rows for the manual page of the codes: one row a line, in
// this form.
constexpr int8_t anyfamily = -2;
struct familyrow {
  int32_t code;
  int8_t family;
  const char* part;
  bool ornoname;
  bool once;
  const char* text;
};
constexpr familyrow familyrows[] = {
    {1, 1, nullptr, false, false, "No records found"},
    {1, 3, nullptr, false, false, "Passed end of selection list"},
    {1, 7, nullptr, false, false, "Success"},
    {2, anyfamily, nullptr, false, true, "Connection to server lost"},
    {22, 3, nullptr, false, false, "DLL already loaded"},
    {23, 3, nullptr, false, false, "Invalid VQ-API DLL registered"},
    {100, 0, nullptr, false, true, "No more values"},
    {100, 6, nullptr, false, true, "No more values"},
    {100, 8, nullptr, false, true, "No more values"},
    {0, 3, "vqlg_registera", true, false, "Not enough memory"},
    {-1, 0, nullptr, false, true, "Point not found"},
    {-1, 6, nullptr, false, true, "Point not found"},
    {-1, 1, "vqba_s", false, false, "No more batches found"},
    {-1, 1, nullptr, false, false, "Alias or unit not found"},
    {-1, 2, nullptr, false, false, "Invalid time"},
    {-1, 7, nullptr, false, false, "Invalid time"},
    {-1, 3, "vqlg_get", true, false, "GETNEXT issued without a previous GETFIRST or after ERR_NO_MORE (1) returned"},
    {-1, 3, nullptr, false, false, "Error opening log file"},
    {-1, 4, nullptr, false, false, "Error opening log file"},
    {-1, 8, "vqut_geta", false, false, "The buffer is not large enough"},
    {-1, 8, "vqut_setpa", false, false, "Not implemented (VQ 2.1.1 server)"},
    {-1, 8, nullptr, false, false, "Unable to connect to server"},
    {-2, 1, nullptr, false, false, "Search flag is non-zero without an initial search with 0"},
    {-2, 2, nullptr, false, false, "Invalid type"},
    {-2, 3, nullptr, false, false, "Already logged on"},
    {-2, 5, nullptr, false, false, "Instrument tag not defined"},
    {-3, 1, "vqba_s", false, false, "Search flag is non-zero without an initial search for this server"},
    {-3, 1, nullptr, false, false, "Unit not found"},
    {-3, 2, nullptr, false, false, "Invalid group"},
    {-3, 3, nullptr, false, false, "Unknown server"},
    {-4, 1, nullptr, false, false, "Alias not found"},
    {-4, 2, nullptr, false, false, "Invalid length"},
    {-4, 3, nullptr, false, false, "Allocation error"},
    {-5, 1, nullptr, false, false, "Index out of range"},
    {-5, 2, nullptr, false, false, "Invalid timeout"},
    {-5, 3, nullptr, false, false, "Server not connected"},
    {-6, 2, nullptr, false, false, "Invalid action"},
    {-6, 3, nullptr, false, false, "Invalid server"},
    {-7, 3, nullptr, false, false, "Invalid node ID"},
    {-8, 3, nullptr, false, false, "String truncated"},
    {-9, 3, nullptr, false, false, "Bad status"},
    {-10, 2, nullptr, false, false, "Input buffer error or unsupported action"},
    {-20, 2, nullptr, false, false, "No event found"},
    {-77, 6, nullptr, false, false, "Exception buffer overflowed"},
    {-80, 6, nullptr, false, false, "Server changed before exception buffer emptied. Buffered data lost"},
    {-100, 2, nullptr, false, false, "Add event timeout"},
    {-100, 3, nullptr, false, false, "Invalid DLL"},
    {-101, 3, nullptr, false, false, "Invalid window handle"},
    {-102, 3, nullptr, false, false, "Login cancelled"},
    {-103, 3, nullptr, false, false, "vqlg_registerapp not called"},
    {-104, 3, nullptr, false, false, "Login unsuccessful"},
    {-105, 3, nullptr, false, false, "User not found"},
    {-106, 3, nullptr, false, false, "Login initialization data not found"},
    {-107, 3, nullptr, false, false, "Define connection dialog cancelled"},
    {-108, 3, nullptr, false, false, "Can't write the login initialization data"},
    {-109, 3, nullptr, false, false, "VQPC initialization data not found"},
    {-110, 3, nullptr, false, false, "Can't find Windows directory"},
    {-111, 3, nullptr, false, false, "Can't find VQHOME or VQPCSHARE definition"},
    {-112, 3, nullptr, false, false, "Server already exists"},
    {-113, 3, nullptr, false, false, "Illegal server type"},
    {-120, 0, nullptr, false, false, "Invalid summary code for this server"},
    {-121, 0, nullptr, false, false, "Invalid count"},
    {-411, 5, nullptr, false, false, "Tagname is truncated"},
    {-411, anyfamily, nullptr, false, true, "Truncated value.  Buffer is too small"},
    {-1000, 8, nullptr, false, false, "Not implemented (VQ 2.1.1)"},
    {-1001, 8, nullptr, false, false, "Default host not found"},
    {-1002, 1, nullptr, false, false, "No batch subsystem present on server"},
};

// The text of the first row of the code that fits the family and the name;
// null when none does.
const char* familyrowtext(int32_t code, int32_t family, const char* name, bool* once) {
  *once = false;
  const bool noname = name[0] == '\0';
  for (const familyrow& r : familyrows) {
    if (r.code != code) continue;
    if (r.family == anyfamily ? family < 0 || family > kLastFamily : r.family != family) continue;
    if (r.part != nullptr && !(contains(name, r.part) || (r.ornoname && noname))) continue;
    *once = r.once;
    return r.text;
  }
  return nullptr;
}

// The family table's look-up with its once-rule.
const char* familytext(int32_t code, int32_t family, const char* name) {
  if (name[0] != '\0' || !familystate.haslast || familystate.lastcode != code) familystate.onceused = false;
  familystate.haslast = true;
  familystate.lastcode = code;
  bool once = false;
  const char* text = familyrowtext(code, family, name, &once);
  if (text == nullptr) return nullptr;
  if (once) {
    if (familystate.onceused) return nullptr;
    familystate.onceused = true;
  }
  return text;
}

// The texts of the buffering codes -150 to -185.
const char* buffertext(int32_t code) {
  static const char* const texts[] = {
      "APIBUFFER:  Unable to create shared memory under NT",  // -150
      "APIBUFFER:  Failure to open shared memory that should already have been created by the server. It was not "
      "found.",                                                                                      // -151
      "APIBUFFER:  When creating shared memory, a shared memory object was found already created.",  // -152
      "APIBUFFER:  Error obtaining a memory handle for a shared memory region.",                     // -153
      "APIBUFFER:  Error opening or creating a mutex",                                               // -154
      "APIBUFFER:  Error opening file",                                                              // -155
      "APIBUFFER:  String buffer to small to hold directory path",                                   // -156
      "APIBUFFER:  Directory name exceeds buffer length",                                            // -157
      "APIBUFFER:  Error writing to a file",                                                         // -158
      "APIBUFFER:  Error reading from a file",                                                       // -159
      "APIBUFFER:  Error transfering data from memory to file",                                      // -160
      "APIBUFFER:  Error creating a stream",                                                         // -161
      "APIBUFFER:  Error activating an object",                                                      // -162
      "APIBUFFER:  Error passivating an object",                                                     // -163
      "APIBUFFER:  Unrecognized event type",                                                         // -164
      "APIBUFFER:  Unable to obtain a value from an event",                                          // -165
      "APIBUFFER:  Server was disconnected",                                                         // -166
      "APIBUFFER:  Snapshot returned a system error",                                                // -167
      "APIBUFFER:  Snapshot returned a function error",                                              // -168
      "APIBUFFER:  Buffer is empty",                                                                 // -169
      "APIBUFFER:  Buffer is full",                                                                  // -170
      "APIBUFFER:  An invalid file location was found",                                              // -171
      "APIBUFFER:  An unrecognized buffer status was encountered",                                   // -172
      "APIBUFFER:  Problem reading vqclient.ini file",                                               // -173
      "APIBUFFER:  Error creating shared memory",                                                    // -174
      "APIBUFFER:  Error opening shared memory",                                                     // -175
      "APIBUFFER:  Insufficient space on disk to create a file of the maximum buffer size",          // -176
      "APIBUFFER:  Error creating a file",                                                           // -177
      "APIBUFFER:  VQPC.INI file was not found.  Windows NT",                                        // -178
      "APIBUFFER:  Attempt to add an event to a full event block",                                   // -179
      "APIBUFFER:  Out of memory",                                                                   // -180
      "APIBUFFER:  Error obtaining the VQHOME directory",                                            // -181
      "APIBUFFER:  Buffer file would exceeded its specified limit",                                  // -182
      "APIBUFFER:  Error setting a value in an object",                                              // -183
      "APIBUFFER:  The memory server is not running",                                                // -184
      "APIBUFFER:  An event was processed whose function source is not recognized",                  // -185
  };
  static_assert(sizeof(texts) / sizeof(texts[0]) == 36, "one text per code -150 to -185");
  if (code > -150 || code < -185) return nullptr;
  return texts[-150 - code];
}

std::string bracketed(int32_t code) {
  char head[24];
  std::snprintf(head, sizeof head, "[%d] ", code);
  return head;
}

std::string statusmessage(int32_t code) {
  VQstring m = VQstatus::message(code);
  return m.length() == 0 ? std::string() : std::string(m.text(), m.length());
}

// Whether a status-table message says no more than "unknown".
bool saysonlyunknown(const std::string& message, int32_t code) {
  const std::string head = bracketed(code);
  if (message.compare(0, head.size(), head) != 0) return false;
  const std::string rest = message.substr(head.size());
  auto textof = [](int32_t c) {
    VQstring t = VQstatus::text(c);
    return t.length() == 0 ? std::string() : std::string(t.text(), t.length());
  };
  return rest == textof(-29999) || rest == textof(-32768);
}

void forgetlast() { walk.haslast = false; }

}  // namespace

int32_t errortext(int32_t code, char* msg, uint32_t* msglen, const char* srcname) {
  if (msg == nullptr) return vqcode::badpointer;
  if (msglen == nullptr || *msglen < 5) return vqapicode::badcount;

  std::string message = bracketed(code);
  const char* text = nullptr;
  const bool repeated = walk.haslast && walk.lastcode == code;

  if (srcname != nullptr && srcname[0] != '\0') {
    walk.exhausted = walk.bufferasked = walk.statusgiven = false;
    forgetlast();
    walk.family = familyofname(srcname);
    text = familytext(code, walk.family, srcname);
    if (text == nullptr) text = buffertext(code);
  } else {
    bool walkfamilies = true;
    if (!repeated) {
      walk.exhausted = walk.bufferasked = walk.statusgiven = false;
      walk.family = kNoFamily;
    } else if (walk.statusgiven && walk.bufferasked && walk.exhausted) {
      forgetlast();
      walk.family = kNoFamily;
      return 100;
    } else if (walk.exhausted) {
      walkfamilies = false;
    }
    if (walkfamilies) {
      while (text == nullptr && walk.family <= kLastFamily) {
        ++walk.family;
        text = familytext(code, walk.family, "");
      }
      if (walk.family > kLastFamily) walk.exhausted = true;
    }
    if (text == nullptr && !walk.bufferasked) {
      text = buffertext(code);
      walk.bufferasked = true;
    }
  }

  if (text != nullptr) {
    message += text;
  } else {
    const bool named = srcname != nullptr && srcname[0] != '\0';
    if (!named) walk.statusgiven = true;
    message = statusmessage(code);
    if (repeated && !named && saysonlyunknown(message, code)) {
      forgetlast();
      return 100;
    }
  }

  int32_t result = 0;
  const size_t room = *msglen - 1;
  size_t n = message.size();
  if (n > room) {
    n = room;
    forgetlast();
    result = vqapicode::textcut;
  } else {
    walk.haslast = true;
    walk.lastcode = code;
  }
  std::memcpy(msg, message.data(), n);
  msg[n] = '\0';
  *msglen = static_cast<uint32_t>(message.size());
  return result;
}

void errorline(int32_t code, const char* function, char* out, int size) {
  if (out == nullptr || size < 1) return;
  out[0] = '\0';
  // The error-text function wants room for at least "[n] ".
  char text[256];
  uint32_t len = sizeof text;
  const int32_t rc = errortext(code, text, &len, function);
  if (rc != 0 && rc != vqapicode::textcut) return;
  // A system text ends in its line break, which a log line does not keep.
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
  const size_t room = static_cast<size_t>(size - 1);
  if (n > room) n = room;
  std::memcpy(out, text, n);
  out[n] = '\0';
}
