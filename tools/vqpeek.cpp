// vqpeek, the snapshot test program: connects to a historian server (the
// default server, or the one named by the first argument) and shows, for
// each point named on the command line or typed at its prompt, the point's
// tag, number, type and descriptor, its snapshot and the archive value
// before it. It uses vqapi32's exported functions only (include/vqapi32.h).
//
// Most output lines begin with a line break rather than end with one.
// Standard output is flushed before every read of standard input, so that a
// prompt is out before its answer is read from a pipe.
//
// Exit codes are the API's results taken to 8 bits: 0; 1 for the
// connection check, an oversized value and memory exhaustion; a failed
// connect's code otherwise (-1001 gives 23, -1 gives 255).
#include <vqapi32.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int32_t typeint16 = 6, typeint32 = 8, typedigital = 101, typeblob = 102, typetimestamp = 104,
                  typestring = 105;
constexpr int32_t valuetoolong = -15010;
// The snapshot buffer grows only up to values of this many bytes.
constexpr uint32_t snapshotlimit = 4096;

const char* typename_(int32_t code) {
  switch (code) {
    case 6: return "Integer-16";
    case 8: return "Integer-32";
    case 11: return "Real-16";
    case 12: return "Real-32";
    case 13: return "Real-64";
    case 14: return "VQ2";
    case 101: return "Digital";
    case 102: return "Blob";
    case 104: return "Timestamp";
    case 105: return "String";
    default: {
      static char number[16];
      std::snprintf(number, sizeof number, "%d", static_cast<int>(code));
      return number;
    }
  }
}

const char* const monthnames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// February is taken as 28 days whatever the year.
int daysinmonth(int month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 2: return 28;
    default: return month >= 1 && month <= 12 ? 31 : 28;
  }
}

// One part of the display: the snapshot or the archive value.
struct Valuepart {
  double dvalue = 0.0;
  int32_t ivalue = 0;
  char* bvalue = nullptr;  // the part's byte buffer (Blob, TimeStamp, String)
  uint32_t capacity = 0;   // its bytes
  uint32_t bsize = 0;      // the byte count given to and taken from the call
  int32_t status = 0;
  int16_t flags = 0;
  VQtimestruct time{};
};

struct Pointrecord {
  char tag[81] = "";
  int32_t point = 0;
  char descriptor[27] = "";
  char engunits[32] = "";
  char instrumenttag[33] = "";
  char pointtype = 0;
  int32_t type = 255;
  Valuepart snapshot;
  Valuepart archive;
  int32_t snapshoterror = 0;
};

void freebuffers(Pointrecord& p) {
  std::free(p.snapshot.bvalue);
  std::free(p.archive.bvalue);
  p.snapshot.bvalue = p.archive.bvalue = nullptr;
  p.snapshot.capacity = p.archive.capacity = 0;
}

[[noreturn]] void allocationfailure(Pointrecord& p) {
  std::printf("\nError allocating bval storage");
  freebuffers(p);
  vqut_disconnect();
  std::exit(1);
}

// Readies a part's byte buffer for a call: made with 1024 bytes on first
// need, the count raised to at least 1023 and count + 1 bytes cleared.
void preparebytes(Pointrecord& p, Valuepart& part) {
  if (part.bvalue == nullptr) {
    part.bvalue = static_cast<char*>(std::malloc(1024));
    if (part.bvalue == nullptr) allocationfailure(p);
    part.capacity = 1024;
  }
  if (part.bsize < 1023) part.bsize = 1023;
  if (part.bsize > part.capacity - 1) part.bsize = part.capacity - 1;
  std::memset(part.bvalue, 0, part.bsize + 1);
}

// A value longer than the buffer: grows it to the reported count plus one
// byte. The count comes from the server, so the size is computed in 64
// bits; a count beyond the limit (or one no int32 holds) ends the program.
void growbytes(Pointrecord& p, Valuepart& part, uint64_t limit) {
  const uint64_t reported = part.bsize;
  if (reported > limit || reported > static_cast<uint64_t>(INT32_MAX)) {
    std::printf("\nError %d; returned bsize= %d", static_cast<int>(valuetoolong),
                static_cast<int>(static_cast<int32_t>(part.bsize)));
    freebuffers(p);
    vqut_disconnect();
    std::exit(1);
  }
  const uint64_t size = reported + 1;
  if (size > part.capacity) {
    char* grown = static_cast<char*>(std::realloc(part.bvalue, static_cast<size_t>(size)));
    if (grown == nullptr) allocationfailure(p);
    part.bvalue = grown;
    part.capacity = static_cast<uint32_t>(size);
  }
  std::memset(part.bvalue, 0, static_cast<size_t>(size));
}

// The outputs a type reads: integers, doubles, bytes, or none (Digital: its
// state comes in the status).
struct Outputs {
  double* dvalue;
  int32_t* ivalue;
  void* bvalue;
  uint32_t* bsize;
};

bool usesbytes(int32_t type) { return type == typeblob || type == typetimestamp || type == typestring; }

Outputs outputsfor(int32_t type, Valuepart& part) {
  if (type == typeint16 || type == typeint32) return {nullptr, &part.ivalue, nullptr, nullptr};
  if (type == typedigital) return {nullptr, nullptr, nullptr, nullptr};
  if (usesbytes(type)) return {nullptr, nullptr, part.bvalue, &part.bsize};
  return {&part.dvalue, nullptr, nullptr, nullptr};
}

void setnow(VQtimestruct& time) { vqtm_setcurtime(&time, 0); }

// One minute before the time on the local calendar, its seconds cleared.
void minutebefore(VQtimestruct& t) {
  t.second = 0.0;
  if (t.minute > 0) {
    --t.minute;
    return;
  }
  t.minute = 59;
  if (t.hour > 0) {
    --t.hour;
    return;
  }
  t.hour = 23;
  if (t.day > 1) {
    --t.day;
    return;
  }
  if (t.month > 1) {
    --t.month;
  } else {
    t.month = 12;
    --t.year;
  }
  t.day = daysinmonth(t.month);
}

void readsnapshot(Pointrecord& p) {
  Valuepart& s = p.snapshot;
  const bool bytes = usesbytes(p.type);
  if (bytes) preparebytes(p, s);
  int32_t count = 1;
  Outputs o = outputsfor(p.type, s);
  int32_t r = vqsn_getsnapshotsx(&p.point, &count, o.dvalue, o.ivalue, o.bvalue, o.bsize, &s.status, &s.flags, &s.time,
                                 &p.snapshoterror, 0);
  if (bytes && r == valuetoolong) {
    growbytes(p, s, snapshotlimit);
    o = outputsfor(p.type, s);
    count = 1;
    r = vqsn_getsnapshotsx(&p.point, &count, o.dvalue, o.ivalue, o.bvalue, o.bsize, &s.status, &s.flags, &s.time,
                           &p.snapshoterror, 2);
  }
  if (r != 0) {
    std::printf("\nError:  vqsn_getsnapshotsx %ld", static_cast<long>(p.snapshoterror));
    s.status = -1;
    setnow(s.time);
  }
}

void readarchive(Pointrecord& p) {
  Valuepart& a = p.archive;
  VQtimestruct arctime = p.snapshot.time;
  minutebefore(arctime);
  int32_t r = vqar_getarcvaluex(p.point, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &arctime);
  if (r != 0) {
    std::printf("\nError:  vqar_getarcvaluex %ld", static_cast<long>(r));
    setnow(arctime);
  }
  a.time = arctime;
  VQtimestruct start = p.snapshot.time;
  const bool bytes = usesbytes(p.type);
  if (bytes) preparebytes(p, a);
  int32_t count = 2;
  Outputs o = outputsfor(p.type, a);
  r = vqar_getarcvaluesx(p.point, 0x40, &count, o.dvalue, o.ivalue, o.bvalue, o.bsize, &a.status, &a.flags, &start,
                         &a.time, 0);
  // The first item of the range is not the one shown.
  if (bytes && (r == 0 || r == valuetoolong)) preparebytes(p, a);
  o = outputsfor(p.type, a);
  r = vqar_getarcvaluesx(p.point, 0x40, &count, o.dvalue, o.ivalue, o.bvalue, o.bsize, &a.status, &a.flags, &start,
                         &a.time, 1);
  if (bytes && r == valuetoolong) {
    growbytes(p, a, UINT64_MAX);
    o = outputsfor(p.type, a);
    r = vqar_getarcvaluesx(p.point, 0x40, &count, o.dvalue, o.ivalue, o.bvalue, o.bsize, &a.status, &a.flags, &start,
                           &a.time, 2);
  }
  if (r != 0) {
    a.status = -1;
    std::printf("\nError:  vqar_getarcvaluesx %ld", static_cast<long>(r));
  }
}

void cut(char* buffer, int length, const char* text, size_t textlength) {
  const size_t n = std::min(textlength, static_cast<size_t>(length - 1));
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// The value text; the status text is left in buffer (length bytes).
std::string valuetext(char* buffer, int length, int& textlength, const Pointrecord& p, const Valuepart& part) {
  std::string text;
  if (part.status == -1) {
    cut(buffer, length, "ERROR", 5);
    textlength = 5;
    return "ERROR";
  }
  if (part.status != 0) {
    int32_t code = part.status;
    int32_t first = 0, states = 0;
    if (p.type == typedigital && vqpt_digpointers(p.point, &first, &states) == 0 && part.status >= 0 &&
        part.status <= states)
      code = first + part.status;
    char state[81] = "";
    if (vqpt_digstate(code, state, sizeof state) != 0) std::snprintf(state, sizeof state, "-----");
    cut(buffer, length, state, std::strlen(state));
    textlength = static_cast<int>(std::strlen(buffer));
    return buffer;
  }
  cut(buffer, length, "Good", 4);
  char line[160];
  if (p.type == typeint16 || p.type == typeint32) {
    std::snprintf(line, sizeof line, "%11ld %s", static_cast<long>(part.ivalue), p.engunits);
    text = line;
  } else if (p.type == typeblob) {
    std::snprintf(line, sizeof line, "N/A   Size = %d", static_cast<int>(part.bsize));
    text = line;
  } else if (p.type == typetimestamp || p.type == typestring) {
    text.assign(part.bvalue != nullptr ? part.bvalue : "", part.bvalue != nullptr ? part.bsize : 0);
  } else {
    std::snprintf(line, sizeof line, "%.2f %s", part.dvalue, p.engunits);
    text = line;
  }
  if (text.size() > static_cast<size_t>(length - 1)) text.resize(static_cast<size_t>(length - 1));
  textlength = static_cast<int>(text.size());
  return text;
}

std::string timetext(int32_t status, const VQtimestruct& t) {
  if (status == -1) return "ERROR";
  char month[16];
  if (t.month >= 1 && t.month <= 12)
    std::snprintf(month, sizeof month, "%s", monthnames[t.month - 1]);
  else
    std::snprintf(month, sizeof month, "%d", static_cast<int>(t.month));
  const int year = t.year >= 2000 ? t.year - 2000 : t.year - 1900;
  const double whole = std::floor(t.second);
  char text[96];
  std::snprintf(text, sizeof text, "%02d-%s-%02d %02d:%02d:%02d", static_cast<int>(t.day), month, year,
                static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(whole));
  std::string out = text;
  const double fraction = t.second - whole;
  if (fraction > 0.00001) {
    std::snprintf(text, sizeof text, ".%05d", static_cast<int>(fraction * 100000));
    out += text;
  }
  return out;
}

void printpart(const Pointrecord& p, const Valuepart& part, bool archive) {
  char buffer[80];
  int length = 0;
  const std::string value = valuetext(buffer, sizeof buffer, length, p, part);
  std::printf("\n  Value = %s", value.c_str());
  const std::string time = timetext(part.status, part.time);
  std::printf(length >= 50 ? "\n  Time = %s" : "\t%s", time.c_str());
  if (p.type != typedigital) std::printf("\n  Status = %s", buffer);
  if (part.flags > 0) {
    std::string flags;
    if (part.flags & 1) flags += " Annotated";
    if (part.flags & 2) flags += " Questionable";
    if (part.flags & 4) flags += " Substituted";
    std::printf(archive ? "\n  Flags =%s\n" : "\n  Flags =%s", flags.c_str());
  } else if (archive) {
    std::printf("\n");
  }
}

void printtag(const Pointrecord& p) {
  std::printf("\n\n  Tag = %s   Point Number = %ld   Type = %s", p.tag, static_cast<long>(p.point), typename_(p.type));
  std::printf("\n  %s", p.descriptor);
  std::printf("\n\n                Snapshot value");
  printpart(p, p.snapshot, false);
  std::printf("\n\n              Latest archive value");
  printpart(p, p.archive, true);
}

void readattributes(Pointrecord& p) {
  int32_t r;
  if ((r = vqpt_tagpreferred(p.point, p.tag, sizeof p.tag)) != 0) std::printf("\nvqpt_tag %ld", static_cast<long>(r));
  if ((r = vqpt_descriptor(p.point, p.descriptor, sizeof p.descriptor)) != 0) {
    std::printf("\nvqpt_descriptor %ld", static_cast<long>(r));
    p.descriptor[0] = '\0';
  }
  if ((r = vqpt_engunitstring(p.point, p.engunits, sizeof p.engunits)) != 0) {
    std::printf("\nvqpt_engunitstring %ld", static_cast<long>(r));
    p.engunits[0] = '\0';
  }
  if ((r = vqpt_pointtype(p.point, &p.pointtype)) != 0) {
    std::printf("\nvqpt_pointtype %ld", static_cast<long>(r));
    p.pointtype = 0;
  }
  if ((r = vqpt_pointtypex(p.point, &p.type)) != 0) {
    std::printf("\nvqpt_pointtypex %ld", static_cast<long>(r));
    p.type = 255;
  }
  vqpt_instrumenttag(p.point, p.instrumenttag, sizeof p.instrumenttag);
}

// One typed line of at most 80 characters (the rest of a longer line is
// dropped); false at the end of input.
bool readtag(char* tag, size_t size) {
  std::fflush(stdout);
  std::string line;
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  cut(tag, static_cast<int>(size), line.c_str(), line.size());
  return true;
}

// Shows one tag, or with an empty text prompts for tags until an empty
// line: 0, or -1 after a failed point look-up (the connection is closed).
int showtag(const char* tagtext) {
  Pointrecord p;
  char text[81];
  cut(text, sizeof text, tagtext, std::strlen(tagtext));
  const bool prompting = text[0] == '\0';
  for (;;) {
    if (text[0] != '\0') {
      p.snapshot.status = p.archive.status = 0;
      p.snapshot.flags = p.archive.flags = 0;
      p.snapshot.dvalue = p.archive.dvalue = 0.0;
      p.snapshot.ivalue = p.archive.ivalue = 0;
      bool found = true;
      if (text[0] == '\\') {
        p.point = static_cast<int32_t>(std::strtol(text + 1, nullptr, 10));
        std::snprintf(p.tag, sizeof p.tag, "%s", text);
      } else {
        std::snprintf(p.tag, sizeof p.tag, "%s", text);
        const int32_t r = vqpt_findpoint(p.tag, &p.point);
        if (r == -5 || r == -2) {
          std::printf("\nTag %s does not exist", text);
          found = false;
        } else if (r != 0) {
          std::printf("\nvqpt_findpoint error %ld, tag %s", static_cast<long>(r), text);
          vqut_disconnect();
          freebuffers(p);
          return -1;
        }
      }
      if (found) {
        readattributes(p);
        readsnapshot(p);
        readarchive(p);
        printtag(p);
      }
    }
    if (!prompting) break;
    std::printf("\n\nEnter tagname:  ");
    if (!readtag(text, sizeof text) || text[0] == '\0') break;
  }
  freebuffers(p);
  return 0;
}

// Connects to the server named by the argument (or the default server): 0,
// or the exit code with which the program ends.
int connectserver(const char* server, bool& connected) {
  connected = false;
  int32_t r;
  if (server != nullptr) {
    vqut_setprocname("snap");
    std::printf("\n Attempting connection to %s", server);
    if ((r = vqut_setservernode(server)) != 0) {
      std::printf("\n Error %d, connecting to %s", static_cast<int>(r), server);
      return r;
    }
  } else {
    std::printf("\n Attempting connection to Default homenode");
    if ((r = vqut_connect("snap")) != 0) {
      std::printf("\n Error %d, connecting to Default homenode", static_cast<int>(r));
      return r;
    }
  }
  // The node just connected is checked: the default server's for a
  // default connection, the named server's otherwise.
  char name[32] = "", address[32] = "";
  int32_t isconnected = 0;
  int32_t info;
  if (server != nullptr) {
    info = vqut_netnodeinfo(server, 0, address, sizeof address, &isconnected);
    std::snprintf(name, sizeof name, "%s", server);
  } else {
    info = vqut_netserverinfo(name, sizeof name, address, sizeof address, &isconnected);
  }
  if (info != 0) {
    std::printf("\nConnected to DEFAULT vqhome node");
  } else {
    std::printf("\nConnected to %s (%s)", name, address);
    if (isconnected == 0) {
      std::printf("\nError %ld connecting to VQ Server node", static_cast<long>(r));
      return 1;
    }
  }
  connected = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char version[32];
  if (vqut_getapiversion(version, sizeof version) == 0) std::printf("\nVQ-API version %s", version);
  const char* server = argc > 1 ? argv[1] : nullptr;
  for (;;) {
    bool connected = false;
    const int r = connectserver(server, connected);
    if (!connected) {
      std::fflush(stdout);
      return r;
    }
    if (argc > 2) {
      for (int i = 2; i < argc; ++i) {
        char tag[81];
        cut(tag, sizeof tag, argv[i], std::strlen(argv[i]));
        if (showtag(tag) != 0) {
          std::printf("\nConnection lost attempting reconnection");
          break;
        }
      }
      vqut_disconnect();
      return 0;
    }
    if (showtag("") == 0) {
      vqut_disconnect();
      return 0;
    }
    std::printf("\nConnection lost attempting reconnection");
  }
}
