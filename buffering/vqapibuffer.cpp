// VQapibuffer built, attached to the segments and let go of them, and the
// words of the primary's header that its jobs share (the mode, the
// shutdown word, the file-full and connected bits).
#include "buffering/vqapibuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "buffering/vqbufcodes.h"
#include "buffering/vqbuftexts.h"
#include "platform/crashpoint.h"

namespace {

using namespace vqbufcode;

}  // namespace

VQapibuffer::VQapibuffer() {
  filebuffer.setfullhandler([this] { setfilefull(1); });
  filebuffer.setstopheldhandler([this] { return takestopheld(); });
}

void VQapibuffer::log(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  VQbufbase::log(text);
}

void VQapibuffer::logfailure(VQstatus r) { log("%s", VQbufbase::codetext(r).c_str()); }

VQstatus VQapibuffer::open() {
  if (primary.open(settings.buf1size, settings.buf1name, settings.buf1mutexname) != 0) {
    log("APIBUFFER: Unable to open primary shared memory buffer.");
    return cannotopen;
  }
  if (primary.initexisting() != 0) log("APIBUFFER: Problem with initexisting() of primary buffer");
  if (secondary.open(settings.buf2size, settings.buf2name, settings.buf2mutexname) != 0) {
    log("APIBUFFER: Unable to open second shared memory buffer.");
    return cannotopen;
  }
  if (secondary.initexisting() != 0) log("APIBUFFER: Problem with initexisting() of secondary buffer");
  filebuffer.setmaxfilesize(settings.maxfilesize);
  if (filebuffer.open(VQFILEBUFHEADER, settings.filebufname, settings.filemutexname) != 0) {
    log("%s", vqbuftext::fileobjectfailed);
    return cannotopen;
  }
  if (filebuffer.setfilename("APIBUF.DAT") != 0) log("%s", vqbuftext::fileinitfailed);
  // At exit (or when the library is unloaded), before the segments are let
  // go: this process may be their last holder.
  static const bool registered = std::atexit([] { getapibuffer().saveunserved(); }) == 0;
  (void)registered;
  return 0;
}

void VQapibuffer::closesegments() {
  serverlock_.close();
  primary.closesegment();
  secondary.closesegment();
  filebuffer.closesegment();
}

void VQapibuffer::close() {
  primary.release();
  secondary.release();
  filebuffer.release();
}

// ---- header words -----------------------------------------------------------

bool VQapibuffer::headerbit(int bit) {
  VQseglock p(primary);
  return p.ok() && (primary.header()->flags >> bit & 1) != 0;
}

void VQapibuffer::setheaderbit(int bit, int flag) {
  VQseglock p(primary);
  if (!p.ok()) return;
  const int16_t mask = vqringflag::mask(bit);
  VQmembufheader* h = primary.header();
  h->flags = static_cast<int16_t>(flag ? (h->flags | mask) : (h->flags & ~mask));
}

void VQapibuffer::requestshutdown() {
  VQseglock p(primary);
  if (p.ok()) primary.header()->shutdown = 1;
}

void VQapibuffer::clearshutdown() {
  VQseglock p(primary);
  if (p.ok()) primary.header()->shutdown = 0;
}

void VQapibuffer::setmode(int32_t mode) {
  VQseglock p(primary);
  VQseglock s(secondary);
  if (!p.ok() || !s.ok()) return;
  primary.header()->mode = mode;
  vqplat::crashpoint("mode.switch");
  secondary.header()->mode = mode;
}

void VQapibuffer::setfilefull(int flag) {
  setheaderbit(vqringflag::filefull, flag);
  log(flag ? "APIBUFFER: Buffer file has exceeded its maximum size.  Event refused."
           : "APIBUFFER: Full buffer file error cleared.");
}

bool VQapibuffer::isfilefull() { return headerbit(vqringflag::filefull); }
void VQapibuffer::setconnected(int flag) { setheaderbit(vqringflag::connected, flag); }
bool VQapibuffer::isconnected() { return headerbit(vqringflag::connected); }

void VQapibuffer::markstopheld() {
  setheaderbit(vqringflag::stopheld, 1);
  // Only a lock the stop holds is left held by it: a mark on another would
  // be read by the next locker after a real death.
  for (VQmembuf* ring : {&primary, &secondary})
    if (ring->heldhere()) ring->markstopheld();
}

bool VQapibuffer::takestopheld() {
  if (!primary.isopen()) return false;
  VQmembufheader* h = primary.header();
  // The server that set it is gone, and nobody else sets it: a read without
  // the lock sees it. It is cleared under the primary's lock, which the
  // taker of the file's lock holds (the locks are taken primary first);
  // vqrelay's take-over, which takes the file's lock alone, clears it once
  // it holds the primary's.
  const bool marked = (__atomic_load_n(&h->flags, __ATOMIC_RELAXED) >> vqringflag::stopheld & 1) != 0;
  if (marked && primary.heldhere()) setheaderbit(vqringflag::stopheld, 0);
  return marked;
}
