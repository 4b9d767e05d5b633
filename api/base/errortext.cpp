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

// The rows of the family table. `once` is set for a text that may be given only once
// per walk; the caller decides whether it still may be.
const char* familyrow(int32_t code, int32_t family, const char* name, bool* once) {
  *once = false;
  const bool noname = name[0] == '\0';
  switch (code) {
    case 1:
      if (family == 1) return "No records found";
      if (family == 3) return "Passed end of selection list";
      if (family == 7) return "Success";
      return nullptr;
    case 2:
      if (family >= 0 && family <= kLastFamily) {
        *once = true;
        return "Connection to server lost";
      }
      return nullptr;
    case 22: return family == 3 ? "DLL already loaded" : nullptr;
    case 23: return family == 3 ? "Invalid VQ-API DLL registered" : nullptr;
    case 100:
      if (family == 0 || family == 6 || family == 8) {
        *once = true;
        return "No more values";
      }
      return nullptr;
    case 0:
      if (family == 3 && (noname || contains(name, "vqlg_registera"))) return "Not enough memory";
      return nullptr;
    case -1:
      switch (family) {
        case 0:
        case 6: *once = true; return "Point not found";
        case 1: return contains(name, "vqba_s") ? "No more batches found" : "Alias or unit not found";
        case 2:
        case 7: return "Invalid time";
        case 3:
          if (noname || contains(name, "vqlg_get"))
            return "GETNEXT issued without a previous GETFIRST or after ERR_NO_MORE (1) returned";
          return "Error opening log file";
        case 4: return "Error opening log file";
        case 8:
          if (contains(name, "vqut_geta")) return "The buffer is not large enough";
          if (contains(name, "vqut_setpa")) return "Not implemented (VQ 2.1.1 server)";
          return "Unable to connect to server";
        default: return nullptr;
      }
    case -2:
      switch (family) {
        case 1: return "Search flag is non-zero without an initial search with 0";
        case 2: return "Invalid type";
        case 3: return "Already logged on";
        case 5: return "Instrument tag not defined";
        default: return nullptr;
      }
    case -3:
      switch (family) {
        case 1:
          return contains(name, "vqba_s") ? "Search flag is non-zero without an initial search for this server"
                                          : "Unit not found";
        case 2: return "Invalid group";
        case 3: return "Unknown server";
        default: return nullptr;
      }
    case -4:
      switch (family) {
        case 1: return "Alias not found";
        case 2: return "Invalid length";
        case 3: return "Allocation error";
        default: return nullptr;
      }
    case -5:
      switch (family) {
        case 1: return "Index out of range";
        case 2: return "Invalid timeout";
        case 3: return "Server not connected";
        default: return nullptr;
      }
    case -6:
      if (family == 2) return "Invalid action";
      if (family == 3) return "Invalid server";
      return nullptr;
    case -7: return family == 3 ? "Invalid node ID" : nullptr;
    case -8: return family == 3 ? "String truncated" : nullptr;
    case -9: return family == 3 ? "Bad status" : nullptr;
    case -10: return family == 2 ? "Input buffer error or unsupported action" : nullptr;
    case -20: return family == 2 ? "No event found" : nullptr;
    case -77: return family == 6 ? "Exception buffer overflowed" : nullptr;
    case -80: return family == 6 ? "Server changed before exception buffer emptied. Buffered data lost" : nullptr;
    case -100:
      if (family == 2) return "Add event timeout";
      if (family == 3) return "Invalid DLL";
      return nullptr;
    case -101: return family == 3 ? "Invalid window handle" : nullptr;
    case -102: return family == 3 ? "Login cancelled" : nullptr;
    case -103: return family == 3 ? "vqlg_registerapp not called" : nullptr;
    case -104: return family == 3 ? "Login unsuccessful" : nullptr;
    case -105: return family == 3 ? "User not found" : nullptr;
    case -106: return family == 3 ? "Login initialization data not found" : nullptr;
    case -107: return family == 3 ? "Define connection dialog cancelled" : nullptr;
    case -108: return family == 3 ? "Can't write the login initialization data" : nullptr;
    case -109: return family == 3 ? "VQPC initialization data not found" : nullptr;
    case -110: return family == 3 ? "Can't find Windows directory" : nullptr;
    case -111: return family == 3 ? "Can't find VQHOME or VQPCSHARE definition" : nullptr;
    case -112: return family == 3 ? "Server already exists" : nullptr;
    case -113: return family == 3 ? "Illegal server type" : nullptr;
    case -120: return family == 0 ? "Invalid summary code for this server" : nullptr;
    case -121: return family == 0 ? "Invalid count" : nullptr;
    case -411:
      if (family == 5) return "Tagname is truncated";
      if (family >= 0 && family <= kLastFamily) {
        *once = true;
        return "Truncated value.  Buffer is too small";
      }
      return nullptr;
    case -1000: return family == 8 ? "Not implemented (VQ 2.1.1)" : nullptr;
    case -1001: return family == 8 ? "Default host not found" : nullptr;
    case -1002: return family == 1 ? "No batch subsystem present on server" : nullptr;
    default: return nullptr;
  }
}

// The family table's look-up with its once-rule.
const char* familytext(int32_t code, int32_t family, const char* name) {
  if (name[0] != '\0' || !familystate.haslast || familystate.lastcode != code) familystate.onceused = false;
  familystate.haslast = true;
  familystate.lastcode = code;
  bool once = false;
  const char* text = familyrow(code, family, name, &once);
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
