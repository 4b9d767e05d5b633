#include "services/vqbufferserver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/functions/vqut.h"
#include "buffering/vqbufcodes.h"
#include "buffering/vqfilestream.h"
#include "buffering/vqsendblock.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/sysroot.h"
#include "platform/terminate.h"

namespace {

using namespace vqbufcode;

constexpr int32_t pterrorbuckets = 9973;

VQstatus initstatus = 0;

int32_t nowseconds() { return static_cast<int32_t>(vqplat::clockseconds()); }

// The directory part of a stored path, up to and including its last
// separator ('\' or '/'); empty when it has none.
std::string directoryof(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Every record of a ring buffer, oldest first, without taking them out (the
// caller holds the lock, so nobody else changes the ring meanwhile). False
// when a record cannot be read; those read before it are in out.
bool peekring(VQmembuf& ring, std::vector<VQsrcptevent>& out) {
  VQringcursor cursor = ring.start();
  for (;;) {
    VQsrcptevent ev;
    const VQstatus r = ring.peek(cursor, ev);
    if (r == bufferempty) return true;
    if (r != 0) return false;
    out.push_back(ev);
  }
}

// Takes the first n records out of a ring (those already saved elsewhere).
void consumering(VQmembuf& ring, size_t n) {
  if (n >= static_cast<size_t>(std::max<int32_t>(ring.header()->count, 0))) {
    ring.reset();
    return;
  }
  VQsrcptevent ev;
  for (size_t i = 0; i < n; ++i) ring.getevent(ev);
}

// A crash can leave APIBUF.DAT ending in a record cut short, or holding
// whole records its header does not count (an append that died before the
// header was saved). Before anything is appended, the whole records from
// readpos on are counted and a cut record at the end is removed, so that
// the drain reads every whole record and appends land behind them. A record
// that cannot be read before the end is left to the drain, which moves the
// file aside.
void mendbufferfile(VQfilebuf& fb) {
  VQseglock l(fb);
  if (!l.ok()) return;
  VQfilebufheader* h = fb.header();
  VQfilestream f;
  if (f.open(fb.path(), vqplat::fileopen::update) != 0) return;
  const int64_t size = f.file().size();
  if (size < h->readpos) return;  // nothing to read: the drain resets it
  f.seekg(h->readpos);
  int32_t whole = 0;
  int64_t end = h->readpos;
  VQsrcptevent ev;
  while (end < size && fb.getevent(f, ev) == 0) {
    ++whole;
    end = f.buffer().position();
  }
  if (end < size && !f.eof()) return;
  if (whole == h->count && end == size) return;
  VQapibuffer::log("APIBUFFER: Buffer file mended: %d whole records (header %d), %lld bytes of a cut record removed.",
                   int(whole), int(h->count), static_cast<long long>(size - end));
  f.clear();
  if (end < size) f.file().truncate(end);
  f.close();
  h->count = whole;
  fb.saveheader();
}

}  // namespace

VQbufferserver& getbufferserver() {
  static VQntbufferserver* s = new VQntbufferserver;
  return *s;
}

// ---- start --------------------------------------------------------------------

VQstatus VQbufferserver::init() {
  VQapibuffer::log("APIBUFFER: Starting buffer server.");
  if (const VQstatus r = buffer.settings.read()) {
    VQapibuffer::log("APIBUFFER: Unable to read VQHOME\\dat\\vqclient.ini file");
    const std::string ini = vqplat::resolvepath(vqplat::windowsdir() + "/VQPC.INI");
    vqplat::fileinfo info;
    if (const int e = vqplat::statpath(ini, info))
      VQbufbase::notefailure("settings file", ini.c_str(), e);
    else
      VQbufbase::notefailure("settings file", ini.c_str(),
                             r == -157 ? "[VQPC] VQHOME is too long for the buffer paths"
                                       : "[VQPC] VQHOME is not set");
    return noini;
  }
  buffer.pterrors = new (std::nothrow) pterror(pterrorbuckets);
  if (buffer.pterrors == nullptr || !buffer.pterrors->valid()) {
    VQapibuffer::log("APIBUFFER: Unable to create point error hash table.");
    delete buffer.pterrors;
    buffer.pterrors = nullptr;
  }
  // The buffer server's own puts go straight to the server; switched off
  // before anything connects, so that its connection runs no buffering.
  vqut_setbuffering(0);
  const VQstatus created = buffer.create();
  if (created != 0) {
    VQapibuffer::log("APIBUFFER: Unable to create shared memory buffers.");
    return created;
  }
  // Dual memory and file from the start: applications that put before the
  // first send step go behind the records of the buffer file, which are
  // older.
  buffer.setmode(2);
  mendbufferfile(buffer.filebuffer);
  _initialised = true;

  if (connect() != 0) VQapibuffer::log("APIBUFFER: Unable to connect to server on start-up.");

  int32_t existed = 0;
  if (checkbufferfile(buffer.filebuffer.path(), existed) != 0) {
    VQapibuffer::log("APIBUFFER: Insufficient disk space or unable to create file");
    buffer.disconnect();
    releasebuffers();
    return nofile;
  }
  return 0;
}

void VQbufferserver::releasebuffers() {
  buffer.closesegments();
  _initialised = false;
}

VQstatus VQbufferserver::connect() {
  const VQdeliveryapi& api = deliveryapi();
  const int32_t r = api.connect ? api.connect("APIBUF") : noconnection;
  if (r == 0) buffer.loginifconfigured();
  buffer.connected = r == 0 ? 1 : 0;
  buffer.setconnected(r == 0 ? 1 : 0);
  buffer.lastconnectionattempt = nowseconds();
  buffer.timeconnectionlost = 0;
  buffer.dstshift = 0;
  return r;
}

void VQbufferserver::connectidle() {
  const int32_t now = nowseconds();
  if (now - buffer.lastconnectionattempt < buffer.settings.retryrate) return;
  const VQdeliveryapi& api = deliveryapi();
  if (api.connect && api.connect("APIBUF") == 0) {
    buffer.loginifconfigured();
    buffer.connected = 1;
    buffer.setconnected(1);
    // Nothing was pending: no buffered time needs the outage's start.
    buffer.timeconnectionlost = 0;
  }
  buffer.lastconnectionattempt = now;
}

// ---- the drain loop ----------------------------------------------------------

VQstatus VQbufferserver::run() {
  for (;;) {
    if (vqplat::terminaterequested()) buffer.requestshutdown();
    int32_t pending = 0;
    int32_t mode = 0;
    int16_t shutdownword = 0;
    {
      VQseglock p(buffer.primary);
      if (!p.ok()) return p.status();
      const VQmembufheader* h = buffer.primary.header();
      pending = h->inblock + h->count;
      shutdownword = h->shutdown;
      mode = h->mode;
    }
    if (shutdownword != 0) {
      shutdown();
      VQseglock p(buffer.primary);
      if (p.ok()) buffer.primary.header()->shutdown = 0;
      return 0;
    }
    if (pending != 0 || mode != 0) {
      const VQstatus r = sendstep();
      if (r == fileunopened || r == unreadable || r == unwritable) {
        VQapibuffer::log("APIBUFFER: Buffer server fatal error %d", int(r));
        buffer.requestshutdown();
      }
      if (r == noconnection) sleep(1000);
      sleep(buffer.settings.sendrate);
      continue;
    }
    if (buffer.connected)
      buffer.checkserver();
    else
      connectidle();
    if (buffer.dstshift != 0) {
      buffer.dstshift = 0;
      buffer.timeconnectionlost = 0;
    }
    sleep(buffer.settings.pauserate * 1000);
  }
}

VQstatus VQbufferserver::sendstep() {
  int32_t pending = 0;
  {
    VQseglock p(buffer.primary);
    if (!p.ok()) return p.status();
    pending = buffer.primary.header()->inblock + buffer.primary.header()->count;
  }
  if (pending != 0) {
    const VQstatus r = buffer.sendcycle();
    if (r != 0) return r;
  }
  VQseglock p(buffer.primary);
  if (!p.ok()) return p.status();
  const int32_t mode = buffer.primary.header()->mode;
  if (mode == 1) return buffer.refillprimary();
  if (mode == 2) return buffer.moveblockfromfile();
  return 0;
}

// ---- stop ---------------------------------------------------------------------

void VQbufferserver::shutdown() {
  // Held until the thread ends: applications waiting for them take them
  // over then, and put again once the loop has cleared the shutdown word.
  buffer.primary.lock();
  buffer.secondary.lock();
  buffer.filebuffer.lock();
  VQmembufheader* ph = buffer.primary.header();

  if (buffer.connected) {
    // Send until everything is out or a send fails.
    while (buffer.connected && (ph->count > 0 || !buffer.block.sent())) {
      const int32_t before = ph->count + buffer.block.undelivered();
      if (buffer.sendcycle() != 0) break;
      if (ph->count + buffer.block.undelivered() >= before) break;  // no progress
    }
    const bool allsent = buffer.connected && ph->count == 0 && buffer.block.sent();
    // Bit 1 is cleared with the connection: nobody may take the server as
    // connected once it is gone.
    buffer.disconnect();
    if (allsent) {
      if (!buffer.isfilefull()) {
        while (buffer.secondary.header()->count > 0) {
          if (buffer.moveblocktofile() != 0) {
            VQapibuffer::log("APIBUFFER: Problem moving data from second buffer to file during shutdown.");
            break;
          }
        }
      }
      if (buffer.secondary.header()->count > 0)
        VQapibuffer::log("APIBUFFER: %d events of the second buffer left unsaved at shutdown.",
                         int(buffer.secondary.header()->count));
      return;
    }
    // A send failed: what is left is saved as in a stop without connection.
  }

  if (buffer.isfilefull()) {
    const int32_t left = buffer.block.undelivered() + ph->count + buffer.secondary.header()->count;
    if (left > 0)
      VQapibuffer::log("APIBUFFER: %d events left unsaved at shutdown: the buffer file is full.", int(left));
    return;
  }
  if (!mergetofile()) appendtofile();
}

bool VQbufferserver::mergetofile() {
  VQfilebuf& fb = buffer.filebuffer;
  const std::string dir = directoryof(fb.path());
  if (dir.empty() || dir.size() + 10 > 254) return false;
  const std::string temp = dir + "APITMP.DAT";

  // Everything, in the order it is to be delivered, read without taking it
  // out: the buffers change only once the new file has replaced the old.
  std::vector<VQsrcptevent> events;
  for (int32_t i = 0; i < buffer.block.count(); ++i) {
    const VQsrcptevent* ev = buffer.block.at(i);
    if (ev != nullptr && !buffer.block.sent() && !buffer.block.delivered(i)) events.push_back(*ev);
  }
  if (!peekring(buffer.primary, events)) return false;
  {
    VQfilestream old;
    if (old.open(fb.path(), vqplat::fileopen::read) != 0) return false;
    VQfilebufheader live{};
    fb.loadheader();
    live = *fb.header();
    old.seekg(live.readpos);
    for (int32_t i = 0; i < live.count; ++i) {
      VQsrcptevent ev;
      if (fb.getevent(old, ev) != 0) {
        // A file that ends early (its last record cut by a crash, or a
        // count above what it holds) gives its whole records, as the drain
        // would; appending behind a cut record would hide all that follows.
        if (old.eof()) break;
        return false;
      }
      events.push_back(ev);
    }
  }
  if (!peekring(buffer.secondary, events)) return false;

  uint64_t bytes = VQFILEBUFHEADER;
  for (const VQsrcptevent& ev : events) bytes += recordlength(ev);
  const int64_t free = vqplat::freespace(dir);
  if (free >= 0 && static_cast<uint64_t>(free) < bytes) return false;

  VQfilestream out;
  if (out.open(temp.c_str(), vqplat::fileopen::truncate) != 0) return false;
  out.file().setpermissions(VQFILEBUFPERMISSIONS);  // it becomes APIBUF.DAT
  bool ok = VQfilebuf::writeheader(out, VQfilebufheader{1, 0, VQFILEBUFHEADER, 0}) == 0;
  for (size_t i = 0; ok && i < events.size(); ++i) ok = writerecord(out, events[i]) == 0;
  // The header is written last, with the records actually written.
  if (ok) {
    out.seekp(0);
    ok = VQfilebuf::writeheader(out, VQfilebufheader{1, static_cast<int32_t>(events.size()), VQFILEBUFHEADER, 0}) == 0;
  }
  if (ok) {
    out.flush();
    ok = out && out.file().sync() == 0;
  }
  if (out.close() != 0) ok = false;
  // One rename replaces the old file: a crash leaves the old or the new one.
  if (ok && vqplat::renamefile(temp, fb.path()) != 0) {
    VQapibuffer::log("APIBUFFER: Unable to rename temp buffer file.");
    ok = false;
  }
  if (!ok) {
    vqplat::removefile(temp);
    return false;
  }
  fb.loadheader();
  buffer.primary.reset();
  buffer.secondary.reset();
  buffer.block.clear();
  buffer.primary.header()->inblock = 0;
  return true;
}

void VQbufferserver::appendtofile() {
  VQfilebuf& fb = buffer.filebuffer;
  std::vector<VQsrcptevent> block;
  for (int32_t i = 0; i < buffer.block.count(); ++i) {
    const VQsrcptevent* ev = buffer.block.at(i);
    if (ev != nullptr && !buffer.block.sent() && !buffer.block.delivered(i)) block.push_back(*ev);
  }
  std::vector<VQsrcptevent> primary;
  std::vector<VQsrcptevent> secondary;
  peekring(buffer.primary, primary);
  peekring(buffer.secondary, secondary);

  fb.loadheader();
  VQfilestream out;
  size_t written = 0;
  const size_t total = block.size() + primary.size() + secondary.size();
  if (out.open(fb.path(), vqplat::fileopen::update) == 0) {
    out.seekp(0, std::ios::end);
    for (const std::vector<VQsrcptevent>* part : {&block, &primary, &secondary}) {
      size_t i = 0;
      for (; i < part->size(); ++i) {
        if (fb.putevent(out, (*part)[i]) != 0) break;
        ++fb.header()->count;
        ++written;
      }
      if (i < part->size()) break;
    }
    out.flush();
    out.close();
    fb.saveheader();
  } else {
    VQapibuffer::log("APIBUFFER: Problem opening buffer file.");
  }
  if (written < total) {
    VQapibuffer::log("APIBUFFER: Problem moving data from second buffer to file during shutdown.");
    VQapibuffer::log("APIBUFFER: %d events left unsaved at shutdown.", int(total - written));
  }
  // Only what the file now holds leaves the buffers.
  size_t n = written;
  const size_t fromblock = std::min(n, block.size());
  n -= fromblock;
  size_t marked = 0;
  for (int32_t i = 0; i < buffer.block.count() && marked < fromblock; ++i) {
    if (buffer.block.at(i) == nullptr || buffer.block.delivered(i)) continue;
    buffer.block.markdelivered(i);
    ++marked;
  }
  buffer.block.dropdelivered();
  const size_t fromprimary = std::min(n, primary.size());
  n -= fromprimary;
  consumering(buffer.primary, fromprimary);
  consumering(buffer.secondary, std::min(n, secondary.size()));
  buffer.primary.header()->inblock = buffer.block.undelivered();
}

// ---- disk space and the buffer file -----------------------------------------

void VQntbufferserver::sleep(int32_t milliseconds) {
  // In slices, so that a request to end the console program is seen soon.
  const int64_t end = vqplat::clockmonotonicms() + std::max<int32_t>(milliseconds, 0);
  while (!vqplat::terminaterequested()) {
    const int64_t now = vqplat::clockmonotonicms();
    if (now >= end) return;
    vqplat::clocksleep(static_cast<int32_t>(std::min<int64_t>(end - now, 100)));
  }
}

VQstatus VQntbufferserver::checkbufferfile(const char* path, int32_t& existed) {
  std::string dir = directoryof(path);
  if (dir.empty()) dir = ".";
  int64_t free = vqplat::freespace(dir);
  if (free < 0) {
    VQapibuffer::log("APIBUFFER: Unable to obtain disk free space.");
    free = 4294967295LL;
  }
  const int64_t maxsize = buffer.settings.maxfilesize;
  vqplat::vqfile f;
  if (f.open(path, vqplat::fileopen::update) == 0) {
    existed = 1;
    const int64_t size = f.size();
    if (size < 0) {
      VQapibuffer::log("APIBUFFER: Problem (%d) getting existing file size.", f.error());
    } else if (size > maxsize) {
      VQapibuffer::log("APIBUFFER: Buffer file on startup exceeds maximum specified.");
      VQapibuffer::log("APIBUFFER: Input will be prevented till file shrinks");
    } else if (maxsize - size > free) {
      VQapibuffer::log("APIBUFFER: Not enough free space to extend buffer file to maximum specified.");
      VQapibuffer::log("APIBUFFER: Lower maximum in vqclient.ini or free additional space.");
    }
    return 0;
  }
  existed = 0;
  if (free < maxsize) {
    VQapibuffer::log(
        "APIBUFFER: Not enough space on disk to support specified maximum file size.\r\n"
        "           Change size in vqclient.ini or free more space.");
    VQbufbase::notefailure("buffer file", f.hostname().c_str(), "not enough free space for MAXFILESIZE");
    return nospace;
  }
  if (const int e = f.open(path, vqplat::fileopen::createnew)) {
    VQapibuffer::log("APIBUFFER: Unable to create file %s for buffering.", path);
    VQbufbase::notefailure("buffer file", f.hostname().c_str(), e);
    return nofile;
  }
  return 0;
}

// ---- callbacks ----------------------------------------------------------------

void bufferserverthread() {
  VQbufferserver& server = getbufferserver();
  initstatus = server.init();
  if (initstatus != 0) {
    VQapibuffer::log("APIBUFFER: Buffer server failed to initialize.");
    return;
  }
  server.run();
  server.buffer.close();
  VQapibuffer::log("APIBUFFER: Buffer server exiting.");
}

VQstatus bufferserverstatus() { return initstatus; }

void stopbufferserver() {
  VQbufferserver& server = getbufferserver();
  if (!server.initialised()) return;
  server.buffer.requestshutdown();
  for (int i = 0; i < 1200; ++i) {
    vqplat::clocksleep(100);
    VQseglock p(server.buffer.primary);
    if (p.ok() && server.buffer.primary.header()->shutdown == 0) return;
  }
  VQapibuffer::log("Timeout waiting for vqrelay to exit");
}

void bufferserverusage() {
  std::printf("\n\n");
  std::printf("      -v           Show the program version\n");
  std::printf("\n\n");
}
