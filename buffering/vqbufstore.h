// VQbufstore: the buffers as the buffer server's draining side sees them.
//
// The drain takes records out of the primary into its send block, reads and
// writes the header words that the applications read (mode, shutdown,
// connected bit, inblock), asks for the moves that refill the primary from
// the secondary and the buffer file, and on a stop saves what it could not
// deliver; its log lines go through the store too. It never touches a ring
// or the file itself: VQapibuffer is the store of the process, and tests may
// give the drain another.
//
// Locks: lock() takes the primary's, which orders every other (primary,
// then secondary, then the buffer file); holdall() takes all three for a
// stop and keeps them until the process ends.
#pragma once

#include <cstdint>
#include <vector>

#include "buffering/vqbufrecord.h"
#include "buffering/vqbufsettings.h"
#include "classes/vqstatus.h"

// The primary's header words, read under its lock.
struct VQbufwords {
  int32_t count = 0;     // records in the primary
  int32_t kept = 0;      // records of the kept primary's file (on disk) still to deliver
  int32_t inblock = 0;   // records in the send block
  int32_t mode = 0;      // 0 Single, 1 Dual Memory, 2 Dual Memory and File
  int16_t shutdown = 0;  // 1: the buffer server is asked to stop
  // What the drain still takes and delivers: the kept file's first.
  int32_t undelivered() const { return count + kept; }
};

class VQbufstore {
 public:
  virtual ~VQbufstore() = default;

  virtual VQbufinisettings& buffersettings() = 0;
  // One line of the drain's to the message log, as the store's own lines go.
  virtual void logline(const char* text) = 0;
  // The buffer file's path as stored (APIBUF.DAT in VQHOME\dat).
  virtual const char* bufferfilepath() = 0;

  // The primary's lock (recursive within the process): 0 or a lock failure.
  virtual VQstatus lock() = 0;
  virtual void unlock() = 0;
  // Takes the three locks for a stop; releaseall gives them back when the
  // stop has to wait.
  virtual void holdall() = 0;
  virtual void releaseall() = 0;

  // The header words under the primary lock: 0 or a lock failure.
  virtual VQstatus words(VQbufwords& out) = 0;
  // Under the primary lock held by the caller: reads the primary's oldest
  // record not yet taken. It stays in the primary (so that a crash of the
  // buffer server loses nothing) until delivered() lets it go. 0, -169
  // nothing more, or a read failure (-162: the primary has been dumped
  // beside the buffer file).
  virtual VQstatus take(VQsrcptevent& event) = 0;
  // The first n records taken leave the primary (n < 0: all of them).
  virtual void delivered(int32_t n) = 0;
  // Under the primary lock held by the caller: the send block's undelivered
  // count as the other processes see it.
  virtual void publishinblock(int32_t count) = 0;
  // Under the primary lock held by the caller: the secondary's record count.
  virtual int32_t secondarycount() = 0;

  virtual void setmode(int32_t mode) = 0;
  virtual void setconnected(int flag) = 0;
  virtual bool isfilefull() = 0;
  virtual void requestshutdown() = 0;
  virtual void clearshutdown() = 0;

  // One refill step by the mode, under the primary lock: mode 1 the
  // secondary into the primary, mode 2 the buffer file into the primary.
  virtual VQstatus refill() = 0;
  // Appends the whole secondary to the buffer file (see moveblocktofile).
  virtual VQstatus moveblocktofile() = 0;
  // Writes pending (the send block's undelivered events), the primary's
  // records not taken, the old file's unread records and the secondary, in
  // that order, into APITMP.DAT and renames it over APIBUF.DAT; the rings
  // are then empty. False when nothing was replaced (the buffers and the
  // old file are then as they were). MAXFILESIZE limits what puts may add,
  // not what is kept: the merge may exceed it.
  [[nodiscard]] virtual bool mergetofile(const std::vector<VQsrcptevent>& pending) = 0;
  // The fallback when the merge cannot be made, under the three locks:
  // pending (the send block's undelivered events) and the primary's
  // records, older than the buffer file, are written into a file of their
  // own, APIKEEP.DAT, which the next buffer server delivers first, and the
  // primary is emptied; only when that file cannot be written do they stay
  // in the primary ring (see keeprings), which the next buffer server also
  // delivers before the buffer file. Then only the secondary is moved into
  // APIBUF.DAT, behind the file's records, as far as the file takes it.
  // What is put from then on goes behind the file. Logs what was kept
  // where. True when pending was written to the disk.
  virtual bool keepprimary(const std::vector<VQsrcptevent>& pending) = 0;
  // What a stop could not save stays in the rings, which outlive this
  // process also as their last holder: the next buffer server takes them
  // over and delivers them.
  virtual void keeprings() = 0;
};

// The primary lock of a store for one scope.
class VQstorelock {
 public:
  explicit VQstorelock(VQbufstore& store) : store_(store), status_(store.lock()) {}
  ~VQstorelock() {
    if (status_ == 0) store_.unlock();
  }
  VQstorelock(const VQstorelock&) = delete;
  VQstorelock& operator=(const VQstorelock&) = delete;
  bool ok() const { return status_ == 0; }
  VQstatus status() const { return status_; }

 private:
  VQbufstore& store_;
  VQstatus status_;
};
