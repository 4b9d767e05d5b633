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

#include "buffering/vqbufcodes.h"
#include "buffering/vqbufsettings.h"
#include "buffering/vqfilestream.h"
#include "buffering/vqsendblock.h"
#include "include/vqapi32.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/sysroot.h"
#include "platform/terminate.h"

namespace {

using namespace vqbufcode;

constexpr int32_t pterrorbuckets = 9973;

VQstatus initstatus = 0;

}  // namespace

VQbufferserver& getbufferserver() {
  static VQntbufferserver* s = new VQntbufferserver;
  return *s;
}

// ---- start --------------------------------------------------------------------

VQstatus VQbufferserver::init() {
  VQapibuffer::log("APIBUFFER: Starting buffer server.");
  if (const VQstatus r = buffer.buffersettings().read()) {
    VQapibuffer::log("APIBUFFER: Unable to read VQHOME\\dat\\vqclient.ini file");
    const std::string ini = vqplat::resolvepath(vqplat::windowsdir() + "/VQPC.INI");
    vqplat::fileinfo info;
    if (const int e = vqplat::statpath(ini, info))
      VQbufbase::notefailure("settings file", ini.c_str(), e);
    else
      VQbufbase::notefailure(
          "settings file", ini.c_str(),
          r == dirtoolong ? "[VQPC] VQHOME is too long for the buffer paths" : "[VQPC] VQHOME is not set");
    return noini;
  }
  if (!drain.makepointerrors(pterrorbuckets)) VQapibuffer::log("APIBUFFER: Unable to create point error hash table.");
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
  buffer.mendfile();
  buffer.loadkeptfile();
  initialised_ = true;

  if (drain.connect(VQdrain::reason::start) != 0)
    VQapibuffer::log("APIBUFFER: Unable to connect to server on start-up.");

  int32_t existed = 0;
  if (checkbufferfile(buffer.bufferfilepath(), existed) != 0) {
    VQapibuffer::log("APIBUFFER: Insufficient disk space or unable to create file");
    drain.disconnect();
    releasebuffers();
    return nofile;
  }
  return 0;
}

void VQbufferserver::releasebuffers() {
  // Rings taken over with records keep them for the next start.
  if (unsaved() > 0) buffer.keeprings();
  buffer.closesegments();
  initialised_ = false;
}

// ---- the drain loop ----------------------------------------------------------

VQstatus VQbufferserver::run() {
  for (;;) {
    if (vqplat::terminaterequested()) buffer.requestshutdown();
    VQbufwords w;
    if (const VQstatus r = buffer.words(w)) {
      // The primary's lock cannot be had: what the rings hold cannot be told,
      // and stays in them for the next start. Nothing delivers from here on,
      // so the server ends as after any other fatal buffer error.
      buffer.keeprings();
      notefatal(r);
      return r;
    }
    if (w.shutdown != 0) {
      const bool saved = shutdown();
      if (!saved && !stopping()) {
        holdstop();
        // Everything delivered: the stop asked for has nothing left to
        // save, and the buffers take puts again.
        if (!stopping() && undelivered() == 0) {
          VQapibuffer::log("APIBUFFER: Held stop ended: everything delivered, buffering resumed.");
          fatal_.store(0);
          buffer.clearshutdown();
        }
        continue;
      }
      if (const int32_t left = unsaved()) {
        // They stay in the rings, which outlive this process: applications
        // that hold them keep them for the next buffer server, and without
        // one they are left for it all the same.
        VQapibuffer::log("APIBUFFER: %d events left in the shared buffers at stop; the next start delivers them.",
                         int(left));
        buffer.keeprings();
      }
      buffer.markstopheld();
      buffer.clearshutdown();
      return 0;
    }
    // The send block's records are among the primary's count, or the kept
    // file's, until they are delivered: those two are what is pending.
    if (w.undelivered() != 0 || w.mode != 0) {
      const VQstatus r = sendstep();
      if (r == fileunopened || r == unreadable || r == unwritable) {
        notefatal(r);
        buffer.requestshutdown();
      }
      if (r == noconnection) sleep(1000);
      sleep(buffer.buffersettings().sendrate);
      continue;
    }
    drain.idle();
    sleep(buffer.buffersettings().pauserate * 1000);
  }
}

void VQbufferserver::notefatal(VQstatus r) {
  VQapibuffer::log("APIBUFFER: Buffer server fatal error %d", int(r));
  fatal_.store(r);
}

VQstatus VQbufferserver::sendstep() {
  VQbufwords w;
  if (const VQstatus r = buffer.words(w)) return r;
  if (w.undelivered() != 0) {
    const VQstatus r = drain.sendcycle();
    if (r != 0) return r;
  }
  return buffer.refill();
}

// ---- stop ---------------------------------------------------------------------

int32_t VQbufferserver::unsaved() {
  // The send block's records are still in the primary until delivered;
  // those of the kept primary are in APIKEEP.DAT until delivered.
  VQbufwords w;
  (void)buffer.words(w);  // a failed lock leaves the words 0
  return w.count + buffer.secondarycount();
}

bool VQbufferserver::stopping() const { return stoprequested_ || vqplat::terminaterequested(); }

int32_t VQbufferserver::undelivered() {
  VQstorelock p(buffer);
  VQbufwords w;
  (void)buffer.words(w);  // held: the words cannot fail
  return unsaved() + w.kept + buffer.filecount();
}

void VQbufferserver::holdstop() {
  VQapibuffer::log("APIBUFFER: %d events cannot be saved: the stop waits until they are delivered.", int(unsaved()));
  buffer.releaseall();
  // The file's records are older than what is left in the secondary: the
  // hold ends once they are delivered too.
  while (!stopping() && undelivered() > 0) {
    const VQstatus r = sendstep();
    if (r == fileunopened || r == unreadable || r == unwritable) {
      notefatal(r);
      stoprequested_ = true;
      return;
    }
    if (r == noconnection) sleep(1000);
    sleep(buffer.buffersettings().sendrate);
  }
}

bool VQbufferserver::shutdown() {
  buffer.holdall();
  VQsendblock& block = drain.block();
  // The primary's records and the kept file's: the stop sends both while
  // it can.
  auto todeliver = [this] {
    VQbufwords w;
    (void)buffer.words(w);  // the stop holds the lock (holdall): words cannot fail
    return w.undelivered();
  };

  if (drain.connected()) {
    // Send until everything is out or a send fails.
    while (drain.connected() && (todeliver() > 0 || !block.sent())) {
      const int32_t before = todeliver() + block.undelivered();
      if (drain.sendcycle() != 0) break;
      if (todeliver() + block.undelivered() >= before) break;  // no progress
    }
    const bool allsent = drain.connected() && todeliver() == 0 && block.sent();
    // Bit 1 is cleared with the connection: nobody may take the server as
    // connected once it is gone.
    drain.disconnect();
    if (allsent) {
      if (!buffer.isfilefull()) (void)buffer.movesecondarytofile();
      // A full file (or a failed move) leaves the rest to the merge.
      if (buffer.secondarycount() > 0) savetofile();
      if (buffer.secondarycount() > 0)
        VQapibuffer::log("APIBUFFER: %d events of the second buffer left unsaved at shutdown.",
                         int(buffer.secondarycount()));
      return unsaved() == 0;
    }
    // A send failed: what is left is saved as in a stop without connection.
  }

  // A full buffer file refuses puts; what was accepted is kept all the
  // same (the merge may take the file beyond MAXFILESIZE).
  savetofile();
  return unsaved() == 0;
}

void VQbufferserver::savetofile() {
  const std::vector<VQsrcptevent> pending = drain.pending();
  // Kept on the disk only in APIKEEP.DAT, or not even there, the send block
  // stays in the primary, undelivered.
  if (buffer.mergetofile(pending) || buffer.keepprimary(pending)) drain.saved(pending.size());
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
  const int64_t maxsize = buffer.buffersettings().maxfilesize;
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
  if (const int e = f.openshared(path, vqplat::fileopen::createnew, VQFILEBUFPERMISSIONS)) {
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
  (void)server.run();  // run logs its failures; the service ends either way
  server.markended();
  server.buffer.close();
  VQapibuffer::log("APIBUFFER: Buffer server exiting.");
}

VQstatus bufferserverstatus() { return initstatus; }

void stopbufferserver() {
  VQbufferserver& server = getbufferserver();
  if (!server.initialised() || server.ended()) return;
  server.requeststop();
  server.buffer.requestshutdown();
  for (int i = 0; i < 1200; ++i) {
    vqplat::clocksleep(100);
    if (server.ended()) return;
    VQbufwords w;
    if (server.buffer.words(w) == 0 && w.shutdown == 0) return;
  }
  VQapibuffer::log("Timeout waiting for vqrelay to exit");
}

void bufferserverusage() {
  std::printf("\n\n");
  std::printf("      -v           Show the program version\n");
  std::printf("\n\n");
}
