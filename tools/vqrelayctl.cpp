// vqrelayctl, the buffer utility: shows the headers of the shared ring
// buffers and of the buffer file, tells the buffer server to stop, and
// browses a buffer file record by record (optionally moving the file's read
// position to a chosen record).
//
// It attaches to the shared objects that vqrelay made, under their default
// names, and never creates the ring buffers. Reads standard input, writes
// standard output.
//
// No shared lock is held while output is written: standard output may be a
// paused terminal or a full pipe, and vqrelay and every buffered put on the
// machine wait for the same mutexes. Headers are copied under their lock and
// printed after it is released.
//
// Exit codes (8 bits): 0; 1 for bad usage and a browse that could not be
// set up; the open's result (-175, 81 in a shell) when the buffers cannot be
// opened.
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffering/vqapibuffer.h"
#include "buffering/vqbufcodes.h"
#include "buffering/vqbufsettings.h"
#include "buffering/vqbuftexts.h"
#include "buffering/vqfilebuf.h"
#include "buffering/vqfilestream.h"
#include "classes/vqtime.h"
#include "classes/vqvalue.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace {

// ---- output and input -------------------------------------------------------

void printline(const char* text) { std::printf("%s\n", text); }

// The browser's output (its prompts, records and failure lines) is made in
// this text, in order, and written in pieces of a block or more past the
// stream's buffer: before a read that may wait, and whenever a block has
// gathered. A record's text is then copied once.
std::string browseout;
constexpr size_t browseblock = 1 << 16;

void sendbrowseout() {
  std::fflush(stdout);  // what the stream holds comes first
  // A failed write loses the text, as a failed flush of the stream would.
  (void)vqplat::writestandardoutput(browseout.data(), browseout.size());
  browseout.clear();
}

// Standard output is flushed before a read of standard input that may wait,
// so that a prompt is out before the program waits for its answer (a pipe's
// output is fully buffered). Input already read ahead into the stream's
// buffer, as much as the read takes, needs no wait: the output then leaves
// with the next flush, in the same order, and a browse of input given in
// advance makes no write per command.
void flushbeforeread(size_t count, char stop) {
  if (vqplat::stdinreadahead(count, stop)) return;
  if (!browseout.empty()) sendbrowseout();
  std::fflush(stdout);
}

// Standard output is fully buffered, also on a terminal, in one large buffer:
// every wait (a read of standard input that may wait, the sleep between
// repeats) flushes it first, so nothing shown is held back while the program
// waits, and a long browse writes in few large pieces.
void bufferoutput() {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// One line of at most size - 2 characters (the rest of a longer line is left
// for the next read); false at the end of input.
bool readline(char* buffer, int size) {
  flushbeforeread(static_cast<size_t>(size - 1), '\n');
  return std::fgets(buffer, size, stdin) != nullptr;
}

// One character; EOF at the end of input.
int readchar() {
  flushbeforeread(1, '\n');
  return std::getchar();
}

// Numbers typed by hand are clamped so that a long digit run cannot overflow.
constexpr long numberlimit = 999999999L;

long clampnumber(long v) { return v > numberlimit ? numberlimit : v < -numberlimit ? -numberlimit : v; }

// ---- the menu ---------------------------------------------------------------

bool quitflag = false;
bool noclear = false;

void showusage() {
  std::printf(
      "Usage: vqrelayctl [-k, -r, -u, -v, -?]\n\tOptional Arguments\n\t-k  (shutdown server)\n\t-r  (prompt without "
      "clearing page or showing menu)\n\t-u  (unlock buffers)\n\t-v  (version)\n\t-?  (show usage)\n");
}

void badoption() {
  printline("APIBUFFER: Unrecognized command line option.");
  printline("APIBUFFER: Use  vqrelayctl -?  to see options.");
}

void clearscreen() {
  for (int i = 0; i < 24; ++i) std::printf("\n");
}

// Read once per run: the buffering switch of vqclient.ini.
const char* bufferingtext() {
  static bool read = false;
  static const char* text = "";
  if (!read) {
    read = true;
    VQbufinisettings s;
    (void)s.read();  // an unreadable ini leaves the defaults
    text = s.buffering != 0 ? "" : "[Buffering OFF]";
  }
  return text;
}

void showbufferheader(VQmembuf& buffer, const char* name) {
  const bool connected = getapibuffer().isconnected();
  VQmembufheader h;
  {
    VQseglock l(buffer);
    if (!l.ok()) return;
    h = *buffer.header();
  }
  std::printf("\n   %s Buffer Header Data\n", name);
  std::printf("-------------------------------------\n");
  std::printf("  Version:               %d\n", h.version);
  std::printf("  Mode:                  ");
  switch (h.mode) {
    case 0: std::printf("Single\n"); break;
    case 1: std::printf("Dual Memory\n"); break;
    case 2: std::printf("Dual Memory and File\n"); break;
    default: break;
  }
  std::printf("  Server status:         ");
  std::printf(connected ? "Connected %s\n" : "Disconnected %s\n", bufferingtext());
  std::printf("-------------------------------------\n");
  std::printf("  Size:                  %d\n", h.size);
  std::printf("  Next write location:   %d\n", h.writeloc);
  std::printf("  Next read location:    %d\n", h.readloc);
  std::printf("  Write ptr before wrap: %d\n", h.wraploc);
  // The records of the send block stay in the primary until they are
  // delivered: count holds them already, and inblock is not added.
  std::printf("  Unprocessed entries:   %d\n", h.count);
  std::printf("-------------------------------------\n");
  std::printf("\n");
}

void showprimary() { showbufferheader(getapibuffer().primaryring(), "Primary"); }
void showsecondary() { showbufferheader(getapibuffer().secondaryring(), "Secondary"); }

// A copy of the live header of a buffer file, taken under its lock.
bool copyfileheader(VQfilebuf& file, VQfilebufheader& h) {
  VQseglock l(file);
  if (!l.ok()) return false;
  h = *file.header();
  return true;
}

void showfileheader() {
  VQfilebufheader h;
  if (!copyfileheader(getapibuffer().bufferfile(), h)) return;
  std::printf("\n      File Header Data\n");
  std::printf("-------------------------------------\n");
  std::printf("Version:               %d\n", h.version);
  std::printf("Count  :               %d\n", h.count);
  std::printf("Current read position: %d\n", h.readpos);
}

void tellservertoexit() { getapibuffer().requestshutdown(); }

void killserver() {
  std::printf("Are you sure? (Y/N): ");
  const int c = readchar();
  if (c == 'y' || c == 'Y') {
    tellservertoexit();
    quitflag = true;
    printline("Server told to exit");
  }
}

void menuquit() {}

void showmenu();

struct Menurow {
  int16_t number;
  const char* text;
  void (*operation)();
};

const Menurow menu[6] = {
    {1, "Show Primary buffer header", showprimary},
    {2, "Show Secondary buffer header", showsecondary},
    {3, "Show file buffer header", showfileheader},
    {4, "Kill server and quit", killserver},
    {5, "Quit", menuquit},
    {6, "Display this menu", showmenu},
};

void showmenu() {
  std::printf("\nChoices 1,2,3 may take optional arguments  of [ #repeats #seconds]\n");
  for (const Menurow& row : menu) std::printf("(%2d) %s\n", row.number, row.text);
}

// The choice, its repeat count and the seconds between repeats; -1 at the
// end of input. Numbers are runs of digits; anything else separates them.
long readchoice(long& repeats, long& seconds) {
  repeats = 1;
  seconds = 5;
  char line[79];
  if (!readline(line, sizeof line)) return -1;
  long numbers[3] = {0, 0, 0};
  int found = 0;
  for (const char* p = line; *p != '\0' && found < 3;) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v >= numberlimit ? numberlimit : v * 10 + (*p - '0');
    numbers[found++] = clampnumber(v);
  }
  if (found >= 2) repeats = numbers[1] < 1 ? 1 : numbers[1];
  if (found >= 3) seconds = numbers[2] < 1 ? 5 : numbers[2];
  return numbers[0];
}

void sleepseconds(long seconds) {
  std::fflush(stdout);
  for (; seconds > 0; --seconds) vqplat::clocksleep(1000);
}

int menuloop() {
  for (;;) {
    if (!noclear) {
      clearscreen();
      showmenu();
    }
    long choice, repeats, seconds;
    do {
      std::printf("\n\tEnter choice: ");
      choice = readchoice(repeats, seconds);
      if (choice < 0) return 0;
    } while (choice < 1 || choice > 6);
    if (choice == 5) return 0;
    const Menurow& row = menu[choice - 1];
    row.operation();
    if (quitflag) return 0;
    for (; repeats > 1; --repeats) {
      noclear = true;
      sleepseconds(seconds);
      row.operation();
    }
    if (noclear) continue;
    if (readchar() == EOF) return 0;
  }
}

// ---- the buffer file browser -------------------------------------------------

// true for a record that the buffer server could deliver: sources 1 to 8
// (source 0 is refused), a point above 0, a time from 1970 to ten minutes
// ahead, and a value type the buffers take.
bool validevent(const VQsrcptevent& event) {
  if (event.source < 1 || event.source > 8) return false;
  if (event.point <= 0) return false;
  double utc = 0;
  if (event.time.getutc(utc) != 0) return false;
  if (utc < 0 || utc >= static_cast<double>(vqplat::clockseconds() + 600)) return false;
  switch (event.value.type()) {
    case 6:
    case 8:
    case 11:
    case 12:
    case 13:
    case 14:
    case 101:
    case 102:
    case 104:
    case 105: return true;
    default: return false;
  }
}

// The browse commands: 1 p, 2 c, 3 n, 4 u, 5 q (also at the end of input),
// 0 anything else.
int readbrowsecommand(int32_t& offset, int32_t& number) {
  char line[80];
  if (!readline(line, sizeof line)) return 5;
  const long n = clampnumber(std::strtol(line[0] != '\0' ? line + 1 : line, nullptr, 10));
  switch (line[0]) {
    case 'p':
      offset = static_cast<int32_t>(n);
      number = 0;
      return 1;
    case 'c':
      number = static_cast<int32_t>(n);
      offset = 0;
      return 2;
    case 'n': return 3;
    case 'u': return 4;
    case 'q': return 5;
    default: return 0;
  }
}

char* putnumber(char* p, int32_t v) { return std::to_chars(p, p + 11, v).ptr; }

template <size_t N>
char* putliteral(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

void showevent(const VQsrcptevent& event, int32_t offset, int32_t number) {
  char head[128];
  char* p = putliteral(head, "--- File pointer: ");
  p = putnumber(p, offset);
  p = putliteral(p, " Count: ");
  p = putnumber(p, number);
  p = putliteral(p, " ---\nsrc: ");
  p = putnumber(p, event.source);
  p = putliteral(p, ", ptnum: ");
  p = putnumber(p, event.point);
  p = putliteral(p, ", Type: ");
  browseout.append(head, static_cast<size_t>(p - head));
  browseout += vqvaluetypetext(event.value.type());
  browseout += '\n';
  event.time.totext(browseout);
  browseout += '\n';
  // A string value's bytes go out as they are, a zero byte included. The
  // value's line is ended by what follows it: the menu begins with a line
  // break.
  event.value.dumpvalue(browseout);
}

void browseline(const char* text) {
  browseout += text;
  browseout += '\n';
}

void reportbrowsefailure(VQstatus r) {
  char b[64];
  char* p = putliteral(b, "Error ");
  p = putnumber(p, static_cast<int32_t>(r));
  p = putliteral(p, " getting event\n");
  browseout.append(b, static_cast<size_t>(p - b));
}

// A name is browsed only inside the data directory: no path separator and
// no "..".
bool plainfilename(const char* name) {
  return std::strpbrk(name, "/\\") == nullptr && std::strstr(name, "..") == nullptr;
}

// APIKEEP.DAT, the primary a stop that could not merge kept on the disk:
// the buffer server reads it at its start and delivers it first.
bool iskeptprimary(const char* name) { return vqplat::samefilename(name, VQkeptfile::name); }

// The file is one a running buffer server reads and rewrites.
bool isliveapibuf(const char* name) {
  if (iskeptprimary(name)) return getapibuffer().bufferserverruns();
  if (!vqplat::samefilename(name, "APIBUF.DAT")) return false;
  VQfilebuf live;
  VQbufsettings& s = getapibuffer().buffersettings();
  return live.open(VQFILEBUFHEADER, s.filebufname, s.filemutexname) == 0;
}

// The file's own header is sound (readable, version 1, offsets in range).
bool soundfileheader(VQfilebuf& file) {
  VQfilestream s;
  if (s.open(file.path(), vqplat::fileopen::read) != 0) return false;
  const bool sound = file.readheader(s) == 0;
  (void)s.close();  // read only
  return sound;
}

// The browsed file and the stream it is read through: kept open for the
// whole browse, except for the APIBUF.DAT of a running buffer server, which
// vqrelay may move aside and make anew, so it is opened for each command.
struct Browsed {
  VQfilebuf file;
  VQfilestream reader;
  bool kept = false;
  VQstatus browse(VQsrcptevent& event, int32_t& offset, int32_t& number) {
    return kept ? file.browse(reader, event, offset, number) : file.browse(event, offset, number);
  }
};

// u: moves the file's read position to the current event, with the count
// following it, once the event is one the buffer server could deliver.
void updatefileheader(Browsed& browsed, int32_t& curoffset, int32_t& curnumber) {
  VQfilebuf& file = browsed.file;
  if (isliveapibuf(file.name())) {
    // vqrelay reads and rewrites this header under its own lock, and its
    // live copy would overwrite what is saved here.
    browseline("APIBUFFER: The buffer server is using this file.  Header not updated");
    return;
  }
  bool invalid = false;
  VQstatus failure = 0;
  {
    VQseglock l(file);
    if (!l.ok()) return;
    VQsrcptevent event;
    int32_t offset = curoffset, number = 0;
    VQstatus r = browsed.browse(event, offset, number);
    curoffset = offset;
    curnumber = number;
    if (r != 0) {
      failure = r;
    } else if (!validevent(event)) {
      invalid = true;
    } else {
      const int32_t savedoffset = offset, savednumber = number;
      VQsrcptevent atread;
      int32_t readoffset = file.header()->readpos, readnumber = 0;
      r = browsed.browse(atread, readoffset, readnumber);
      curoffset = readoffset;
      curnumber = readnumber;
      if (r == 0 && readoffset != savedoffset) {
        VQfilebufheader* h = file.header();
        h->count = static_cast<int32_t>(static_cast<uint32_t>(h->count) + static_cast<uint32_t>(readnumber) -
                                        static_cast<uint32_t>(savednumber));
        h->readpos = savedoffset;
        (void)file.saveheader();  // the live header holds the change; the buffer server saves it
      }
    }
  }
  if (failure != 0) reportbrowsefailure(failure);
  if (invalid) browseline("Current event is invalid.  Header not updated");
}

int browsefile(const char* argument) {
  char name[255];
  std::snprintf(name, sizeof name, "%s", argument);
  Browsed browsed;
  VQfilebuf& file = browsed.file;
  if (!plainfilename(name)) {
    printline(vqbuftext::fileinitfailed);
    return 1;
  }
  // The segment is made without a file name, so that its setup touches no
  // file; the file is opened (and made, or replaced when bad) afterwards.
  VQstatus r = file.create(VQFILEBUFHEADER, "TESTFILEBUF", "TESTFILEMUTEX");
  if (!file.isopen()) {
    printline(r == vqbufcode::shmhandle ? vqbuftext::fileobjectfailed : vqbuftext::filecreatefailed);
    return 1;
  }
  file.setname(name);
  const bool live = isliveapibuf(name);
  if ((live || iskeptprimary(name)) && (file.buildpath() != 0 || !soundfileheader(file))) {
    // A missing or bad APIBUF.DAT is vqrelay's to make or move aside; an
    // APIKEEP.DAT is only ever written by a stop, and a bad one is moved
    // aside by the next start.
    if (live) printline("APIBUFFER: The buffer server is using this file.  It is not replaced.");
    printline(vqbuftext::fileinitfailed);
    return 1;
  }
  if (file.initexisting() != 0) {
    printline(vqbuftext::fileinitfailed);
    return 1;
  }
  browsed.kept = !live && browsed.reader.open(file.path(), vqplat::fileopen::read) == 0;
  VQfilebufheader h;
  if (!copyfileheader(file, h)) {
    printline(vqbuftext::fileinitfailed);
    return 1;
  }
  std::printf("\n      File Header Data\n");
  std::printf("-------------------------------------\n");
  std::printf("Version:               %d", h.version);
  std::printf("\nCount  :               %d", h.count);
  std::printf("\nCurrent read position: %d", h.readpos);
  std::printf("\n");

  // The current event as the file buffer's browser keeps it.
  int32_t curoffset = VQFILEBUFHEADER, curnumber = 1;
  static const char choices[] =
      "\n    (p #) Print event at pointer location (#)\n"
      "    (c #) Print event at count (#) from start of the file\n"
      "    (n)   Print next event\n"
      "    (u)   Update file header to point to current event\n"
      "    (q)   Quit\n"
      "    Choice ? ";
  for (;;) {
    if (browseout.size() >= browseblock) sendbrowseout();
    browseout.append(choices, sizeof choices - 1);
    int32_t offset = 0, number = 0;
    const int command = readbrowsecommand(offset, number);
    if (command == 5) break;
    if (command == 4) {
      updatefileheader(browsed, curoffset, curnumber);
      continue;
    }
    if (command < 1 || command > 3) continue;
    if (command == 3) offset = number = 0;
    VQsrcptevent event;
    {
      VQseglock l(file);
      if (!l.ok()) continue;
      r = browsed.browse(event, offset, number);
    }
    curoffset = offset;
    curnumber = number;
    if (r != 0) {
      reportbrowsefailure(r);
      continue;
    }
    showevent(event, offset, number);
  }
  sendbrowseout();
  return 0;
}

int openbuffers() {
  VQstatus r = getapibuffer().open();
  if (r != 0) {
    printline("APIBUFFER: Unable to open shared memory buffers. Buffer server may not be running");
    return r;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bufferoutput();
  if (argc > 3) {
    showusage();
    return 1;
  }
  bool kill = false;
  if (argc > 1) {
    const char* a = argv[1];
    if (a[0] == '-' || a[0] == '/') {
      switch (a[1]) {
        case '?': showusage(); return 0;
        case 'v':
        case 'V': std::printf("vqrelayctl Version: %s\n", "1.0.5"); return 0;
        case 'f':
        case 'F':
          if (argc < 3 || argv[2][0] == '\0') {
            printline("No file specified");
            return 1;
          }
          return browsefile(argv[2]);
        case 'k':
        case 'K': kill = true; break;
        case 'r':
        case 'R': noclear = true; break;
        case 'u':
        case 'U': {
          VQapibuffer& b = getapibuffer();
          VQbufsettings& s = b.buffersettings();
          b.primaryring().forceunlock(s.buf1name, 32768);
          b.secondaryring().forceunlock(s.buf2name, 32768);
          b.bufferfile().forceunlock(s.filebufname, VQFILEBUFHEADER);
          return 0;
        }
        case 'c':
        case 'C': return 1;
        default: badoption(); return 1;
      }
    } else {
      badoption();
    }
  }
  if (int r = openbuffers()) return r;
  if (kill) {
    tellservertoexit();
    return 0;
  }
  return menuloop();
}
