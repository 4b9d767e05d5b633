// VQapibuffer: the process's buffer manager, and its client half.
//
// Every process that contains the buffering code has exactly one, reached
// through getapibuffer(). Application processes use the client half: the
// connection's buffering hooks (api/runtime/bufferhooks.h), and the buffered
// puts that the exported put functions take instead of sending while
// buffering is active for the home node. A buffered put only stores the
// event; the buffer server delivers it later.
//
// Where an event goes follows the mode word kept equal in both ring headers:
// 0 Single (primary), 1 Dual Memory (secondary, once the primary was full),
// 2 Dual Memory and File (the secondary is moved into APIBUF.DAT when it is
// full). Only the buffer server lowers the mode again. Locks are always
// taken primary, then secondary, then the buffer file.
//
// A record leaves the secondary for the file only once the file holds it:
// the move reads records in place, appends them in one write, saves the
// file's header, and only then advances the secondary; a failure on the way
// cuts the file back and leaves the secondary as it was (a write that lands
// part of the block keeps the records it holds whole). So no record lives
// in one process's memory alone, and a put that returns 0 is in a buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "buffering/vqsendblock.h"
#include "buffering/vqbufrecord.h"
#include "buffering/vqbufsettings.h"
#include "buffering/vqfilebuf.h"
#include "buffering/vqmembuf.h"

class VQapibuffer {
 public:
  VQapibuffer();
  ~VQapibuffer() = default;
  VQapibuffer(const VQapibuffer&) = delete;
  VQapibuffer& operator=(const VQapibuffer&) = delete;

  // printf-style; one message-log line with the source "VQ-API".
  static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // Client attach to the three segments with the settings' names and sizes:
  // 0 or -175. Segments opened before a failure stay open.
  VQstatus open();
  // Unmaps the three segments, letting go of their names (a segment goes
  // with its last holder).
  void closesegments();

  // Inserts one event by the mode word: 0, -170, -172, -183 (a record that
  // can never be stored: a Bad value or one too long for the smaller ring),
  // or the failure of a buffer or of the move to the file.
  VQstatus putevent(const VQsrcptevent& event);
  // Inserts count events in order, moving the secondary to the file as
  // often as needed. remaining (may be null) receives the number of events
  // not stored: on failure these are the last ones of the array.
  VQstatus putevents(VQsrcptevent* const* events, int32_t count, int32_t* remaining);
  // Appends the whole secondary ring buffer to APIBUF.DAT: 0; -155 the file
  // cannot be opened (it is left alone); -182 the file is full; -163 a
  // record or the file's header cannot be written (the file is cut back);
  // -162 a record of the secondary cannot be read (the secondary is
  // dumped). Records appended before a -182 or -162 stay in the file.
  VQstatus moveblocktofile();

  // The time of a buffered snapshot corrected by the server/client zone
  // difference (source 0 to servers above major version 2 only).
  int32_t tzdiff(int32_t time, int32_t point, int16_t source);

  // Header words, each under the primary lock.
  void requestshutdown();
  bool isrunning();
  void setmode(int32_t mode);
  void setfilefull(int flag);
  bool isfilefull();
  void setconnected(int flag);
  bool isconnected();

  // ---- the buffer server's half (buffering/vqapibufsrv.cpp) ----
  // Creates the three segments (vqrelay): 0 or -174, with nothing left open.
  VQstatus create();
  void close();
  // Ends the buffer server's connection and clears its connected bit.
  void disconnect();
  // Idle probe: a system error reading point 1 marks the connection lost.
  void checkserver();
  // One delivery cycle: 0, -166 (no connection) or a buffer failure.
  VQstatus sendcycle();
  VQstatus sendblock();
  // Under the primary lock: mode 1, secondary -> primary; mode 2, buffer
  // file -> primary.
  VQstatus refillprimary();
  VQstatus moveblockfromfile();
  // Thinning of repeated messages; true when the sender should disconnect.
  bool throttle(int32_t code, const char* text, bool on);
  int32_t dstchange(int32_t lost);
  static int32_t dstadjust(const VQtimestamp& time, int32_t shift);
  // Logs in with LOGIN when one is configured (forgotten once accepted).
  void loginifconfigured();
  VQsendblock block;
  pterror* pterrors = nullptr;

  VQbufinisettings settings;
  VQmembuf primary;
  VQmembuf secondary;
  VQfilebuf filebuffer;
  // The buffer server's own connection state and times (its half).
  uint8_t connected = 0;
  int32_t timeconnectionlost = 0;
  int32_t lastconnectionattempt = 0;
  int32_t dstshift = 0;

 private:
  void markconnectionlost();
  bool pointflagged(int32_t point, bool failed);
  void publishinblock();
  bool movebadfile(bool quiet);
  VQstatus checkrecord(const VQsrcptevent& event);
  bool headerbit(int bit);
  void setheaderbit(int bit, int flag);

  bool primaryfailed_ = false;   // putevent's primary failure logged
  bool primaryfailedn_ = false;  // putevents' primary failure logged
  int32_t openfailures_ = 0;     // failed opens of the file since the last success
  int32_t keptbadat_ = -1;       // readpos of a bad file that could not be moved aside
  // moveblocktofile's block of records and, for each record in it, where it
  // ends in the block and the secondary's cursor after it; kept between
  // moves so that a move allocates nothing once they have grown.
  struct blockrecord {
    int64_t end;
    VQringcursor cursor;
  };
  std::vector<unsigned char> block_;
  std::vector<blockrecord> moved_;
};

// The process's buffer manager.
VQapibuffer& getapibuffer();

// The buffered puts. Each returns 0 once every record is stored, -184 while
// the buffer server is stopping, -183 for a value that cannot be buffered,
// -180 out of memory, or the insertion's failure.
//
// One value (source 0 snapshot, 1 archive value); a time of 0 is the server
// time estimate.
VQstatus bufputvalue(int32_t point, float value, int32_t status, int32_t time, int16_t source);
// count snapshots; times of 0 in the caller's array are replaced by the
// server time estimate there. With errors, each item's entry is 0 once it is
// stored and the result for every item that was not, so a caller can tell
// which to put again.
VQstatus bufputsnapshots(const int32_t* points, const float* values, const int32_t* statuses, int32_t* times,
                         int16_t source, int32_t count, int32_t* errors = nullptr);
// count point events with the given source, values and times as they are.
VQstatus bufsendevents(const VQptevent* events, int16_t source, int32_t count);

// The refresh of the server/client zone difference reads a point's snapshot
// time twice, classic (VQ time) and typed (calendar record): it gives the
// difference (typed minus classic) or a failure. The client half reads both
// through the snapshot functions; tests may put another reader in its place
// (NULL: every refresh fails and no correction is applied).
using VQtzrefresh = VQstatus (*)(int32_t point, int32_t* difference);
void settzrefresh(VQtzrefresh refresh);
