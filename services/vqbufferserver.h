// The buffer server vqrelay: it owns the shared buffers, drains what the
// application processes have buffered to the home server, and on stop saves
// whatever is still undelivered into APIBUF.DAT.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>

#include "buffering/vqapibuffer.h"
#include "buffering/vqdrain.h"
#include "classes/vqstatus.h"

class VQbufferserver {
 public:
  VQbufferserver() : buffer(getapibuffer()), drain(buffer) {}
  virtual ~VQbufferserver() {}
  VQbufferserver(const VQbufferserver&) = delete;
  VQbufferserver& operator=(const VQbufferserver&) = delete;

  virtual void sleep(int32_t milliseconds) = 0;
  // Checks the disk space for the buffer file at path and creates it when
  // it is missing: 0, -176 (not enough space for a new file), -177 (it
  // cannot be created). existed receives 1 when the file was there.
  virtual VQstatus checkbufferfile(const char* path, int32_t& existed) = 0;

  // Settings, shared objects, connection, buffer file: 0, -173, -174, -177.
  VQstatus init();
  // The drain loop; returns after the shutdown.
  VQstatus run();
  VQstatus sendstep();
  // One stop: sends what it can while connected, then saves the rest into
  // the buffer file. True when nothing is left that only memory holds.
  bool shutdown();
  // Asks the loop to stop for good (the service's stop): a stop that cannot
  // save everything then dumps the rest instead of waiting to deliver it.
  void requeststop() { stoprequested_ = true; }

  // True once init has created the buffers.
  bool initialised() const { return initialised_; }
  // True once the loop has returned: its shutdown is over, and nothing is
  // left to stop.
  bool ended() const { return ended_; }
  void markended() { ended_ = true; }
  // The fatal buffer error (-155, -162, -163) that asked for the stop the
  // loop is in or ended with, 0 when none did (a held stop that delivered
  // everything and took puts again forgets it).
  VQstatus fatalerror() const { return fatal_; }

  // The process's buffers, and the drain that empties them.
  VQapibuffer& buffer;
  VQdrain drain;

 private:
  // Saves what is undelivered (send block, primary, old file, secondary)
  // into the buffer file on a stop.
  void savetofile();
  void releasebuffers();
  // Events held in memory alone: the send block, the primary, the secondary.
  int32_t unsaved();
  // Events not yet delivered: those and the buffer file's.
  int32_t undelivered();
  bool stopping() const;
  // A stop that could not save everything and need not end at once: the
  // buffers are kept and drained, puts stay refused, until nothing is left
  // undelivered, in memory or in the buffer file (the loop then goes on as
  // before the stop), or the stop can wait no longer.
  void holdstop();
  // Logs the fatal error and keeps it for fatalerror().
  void notefatal(VQstatus r);
  std::atomic<bool> stoprequested_{false};
  std::atomic<bool> ended_{false};
  std::atomic<VQstatus> fatal_{0};
  bool initialised_ = false;
};

class VQntbufferserver : public VQbufferserver {
 public:
  void sleep(int32_t milliseconds) override;
  VQstatus checkbufferfile(const char* path, int32_t& existed) override;
};

VQbufferserver& getbufferserver();

// The run callback: init, the loop, close. Its init result is kept for
// the console start (bufferserverstatus).
void bufferserverthread();
VQstatus bufferserverstatus();
// The stop callback: asks for the shutdown and waits up to 1200 x 100 ms
// for it to finish; returns at once when the loop has ended already.
void stopbufferserver();
void bufferserverusage();
