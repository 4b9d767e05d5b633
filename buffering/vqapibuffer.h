// VQapibuffer: the process's buffer manager, and its client half.
//
// Every process that contains the buffering code has exactly one, reached
// through getapibuffer(). Application processes use the client half
// (buffering/client/): the connection's hooks and the buffered puts that the
// exported put functions take instead of sending while buffering is active
// for the home node, as api/runtime/bufferhooks.h declares them. A buffered
// put only stores the event; the buffer server delivers it later. In the buffer server it is
// also the store that the drain (buffering/vqdrain.h) empties.
//
// Where an event goes follows the mode word kept equal in both ring headers:
// 0 Single (primary), 1 Dual Memory (secondary, once the primary was full),
// 2 Dual Memory and File (the secondary is moved into APIBUF.DAT when it is
// full). Only the buffer server lowers the mode again. Locks are always
// taken primary, then secondary, then the buffer file.
//
// A record leaves the secondary for the file only once the file holds it:
// the move reads records in place, appends them in one write where the
// records the file's header counts end, saves the header, and only then
// advances the secondary; a failure on the way cuts the file back and
// leaves the secondary as it was (a write that lands part of the block
// keeps the records it holds whole). So no record lives in one process's
// memory alone, and a put that returns 0 is in a buffer. A writer killed
// between the header's save and the secondary's advance leaves the block in
// both: it is delivered twice, never lost.
//
// Its jobs, one file each: vqapibuffer.cpp builds it, attaches to the
// segments and keeps the header words; vqbufput.cpp puts (the mode machine)
// and moves the secondary into the file; vqbufdrainstore.cpp is the drain's
// store; vqbuftakeover.cpp takes the segments over and mends the file at
// start-up; vqbufsaves.cpp saves the rings at a stop or at the exit of
// their last holder; the primary that a save cannot merge is kept in a file
// of its own (VQkeptfile, vqkeptfile.cpp) and delivered first.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

#include "buffering/vqbufrecord.h"
#include "buffering/vqbufsettings.h"
#include "buffering/vqbufstore.h"
#include "buffering/vqfilebuf.h"
#include "buffering/vqkeptfile.h"
#include "buffering/vqlogonce.h"
#include "buffering/vqmembuf.h"
#include "platform/shm.h"

class VQfilestream;
struct VQputwords;  // the texts of a put that name one event or several (vqbufput.cpp)

class VQapibuffer : public VQbufstore {
 public:
  VQapibuffer();
  ~VQapibuffer() override = default;
  VQapibuffer(const VQapibuffer&) = delete;
  VQapibuffer& operator=(const VQapibuffer&) = delete;

  // printf-style; one message-log line with the source "VQ-API".
  static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // Client attach to the three segments with the settings' names and sizes:
  // 0 or -175. Segments opened before a failure stay open.
  VQstatus open();
  bool isopen() const { return primary.isopen(); }
  // Unmaps the three segments, letting go of their names (a segment goes
  // with its last holder).
  void closesegments();

  // Inserts one event by the mode word, as putevents does one: 0, -170,
  // -172, -183 (a record that can never be stored: a Bad value or one too
  // long for the smaller ring), or the failure of a buffer or of the move to
  // the file.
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
  VQstatus moveblocktofile() override;

  // The time of a buffered snapshot corrected by the server/client zone
  // difference (source 0 to servers above major version 2 only). The
  // client half's (buffering/client/), as it asks the connection.
  int32_t tzdiff(int32_t time, int32_t point, int16_t source);

  // Header words, each under the primary lock but the shutdown word, which
  // isrunning reads without it: every buffered put asks this first, and
  // taking the primary lock for it would double the put's locking. The word
  // is only ever set and cleared whole, and a stop asked for just after a
  // locked read would be missed by the put all the same.
  bool isrunning() { return primary.isopen() && __atomic_load_n(&primary.header()->shutdown, __ATOMIC_RELAXED) == 0; }
  void setfilefull(int flag);
  bool isconnected();
  // The end of a buffer server's stop, which holds the three locks until
  // its thread ends: the marks that tell the next taker of each lock that
  // no process died holding it (the file's in the primary header, each
  // ring's in its own).
  void markstopheld();
  // The settings of the process's buffers (read by the client at attach
  // and by the buffer server at start).
  VQbufinisettings& buffersettings() override { return settings; }
  // The three segments themselves, for the buffer utility (vqrelayctl) that
  // shows their headers and clears their locks, and for tests that look at
  // them directly.
  VQmembuf& primaryring() { return primary; }
  VQmembuf& secondaryring() { return secondary; }
  VQfilebuf& bufferfile() { return filebuffer; }

  // A process that lets go of the rings while no buffer server runs may be
  // their last holder, and the segments would go with it: it moves what
  // they hold into APIBUF.DAT first (run at exit by every process that
  // opened the buffers).
  void saveunserved();

  // ---- the buffer server's: its start (vqbuftakeover.cpp) and the store its
  // drain works on (vqbufdrainstore.cpp; the saves, vqbufsaves.cpp) ----
  // Takes the lock that marks "a buffer server runs", then the three
  // segments (vqrelay): those that exist already, held by applications or
  // left by processes that all died, are taken over with what they hold
  // (their headers and records checked); the others are created. 0 or -174
  // (another buffer server runs, or a segment cannot be had), with nothing
  // left open.
  VQstatus create();
  void close();
  // Before anything is appended at start-up: counts the buffer file's whole
  // records from readpos on and cuts a record left short by a crash.
  void mendfile();
  // At the start, under the primary lock: the primary that a stop could not
  // merge, kept in APIKEEP.DAT beside the buffer file, is read to be
  // delivered before anything else (take gives its records first; they
  // leave the file as they are delivered).
  void loadkeptfile();
  // Whether a buffer server holds the buffers (when it cannot be told: yes).
  bool bufferserverruns() { return serverruns(); }
  // Under the primary lock: mode 1, secondary -> primary; mode 2, buffer
  // file -> primary.
  VQstatus refillprimary();
  VQstatus moveblockfromfile();

  const char* bufferfilepath() override { return filebuffer.path(); }
  void logline(const char* text) override;
  VQstatus lock() override { return primary.lock(); }
  // The interface's unlock has no result: a release that failed shows at the next lock.
  void unlock() override { (void)primary.unlock(); }
  void holdall() override;
  void releaseall() override;
  VQstatus words(VQbufwords& out) override;
  VQstatus take(VQsrcptevent& event) override;
  void delivered(int32_t n) override;
  void keeprings() override;
  void publishinblock(int32_t count) override {
    assert(primary.heldhere());
    primary.header()->inblock = count;
  }
  int32_t secondarycount() override;
  void setmode(int32_t mode) override;
  void setconnected(int flag) override;
  bool isfilefull() override;
  void requestshutdown() override;
  void clearshutdown() override;
  VQstatus refill() override;
  [[nodiscard]] bool mergetofile(const std::vector<VQsrcptevent>& pending) override;
  bool keepprimary(const std::vector<VQsrcptevent>& pending) override;
  // Under the primary lock: moves the whole secondary into APIBUF.DAT
  // behind the file's records, as far as the file takes it (a failure is
  // logged), and sets mode 2 once the file holds records. True when the
  // secondary is empty.
  bool movesecondarytofile();
  // Under the primary lock: the unread records that the buffer file's live
  // header counts.
  int32_t filecount();

 private:
  // The file's lock was taken over: true when markstopheld marked it, and
  // the mark cleared where this thread holds the primary's lock.
  bool takestopheld();
  // The mode machine of both puts, under the primary lock: places the
  // events from *next on, advancing next and left past those stored.
  VQstatus place(VQsrcptevent* const*& next, int32_t& left, const VQputwords& words, VQlogonce& primaryfailure);
  // The steps of moveblocktofile, under the secondary's and the file's lock.
  VQstatus openformove(VQfilestream& out, int64_t& start);
  VQstatus gatherblock(int64_t start);
  size_t writeblock(VQfilestream& out, int64_t start, VQstatus& r);
  [[nodiscard]] bool commitblock(VQfilestream& out, int64_t start, size_t whole);

  // A failure logged with its code's text ("[-158] APIBUFFER:  Error
  // writing to a file").
  static void logfailure(VQstatus r);

  // Take-over at start-up (vqbuftakeover.cpp). A bad file is moved to a
  // free name of its own beside the buffer file (asidename: empty when
  // there is none).
  [[nodiscard]] bool movebadfile(bool quiet) { return movebadfile(filebuffer.path(), quiet); }
  [[nodiscard]] static bool movebadfile(const char* path, bool quiet);
  static std::string asidename(bool quiet);
  // The name of the lock that marks "a buffer server runs".
  std::string serverlockname() const;
  bool serverruns();
  // Takes over an existing ring: false when there is none.
  bool adoptring(VQmembuf& ring, int32_t size, const char* name, const char* mutexname, VQstatus& failure);
  // The server's lock and the two rings: nullptr, or the line that says
  // which could not be had.
  const char* takerings(bool& washeld, bool& adopted1, bool& adopted2);
  const char* takefile();
  void logtakeover(bool washeld, bool adopted1, bool adopted2);
  // Checks a ring taken over (header, then every record); the records it
  // holds afterwards.
  int32_t checkadopted(VQmembuf& ring, const char* name);
  void beginanew(VQmembuf& ring, const char* name);
  // One pass over a ring's records: false when it cut a damaged record off.
  bool checkpass(VQmembuf& ring, const char* name, bool& dumped, int32_t& found);

  // The drain's refill from the file (vqbufdrainstore.cpp): the records
  // read into the primary, and what became of the file.
  enum class fileread { stopped, exhausted, bad };
  fileread readfileblock(VQfilestream& in);
  void logshortfile(int64_t size, int32_t initialcount, int32_t initialreadpos);
  // A bad record read: the file is moved aside; true when it was.
  bool setasidebadfile();

  // The saves (vqbufsaves.cpp). Under the ring locks: mode 2 in both
  // headers, after records went into the file.
  void behindfile();
  // The primary's records from the first not yet taken on.
  [[nodiscard]] bool peekprimary(std::vector<VQsrcptevent>& out);
  // What a stop's merge writes, in the order of delivery: false when a part
  // cannot be read.
  [[nodiscard]] bool mergedevents(const std::vector<VQsrcptevent>& pending, std::vector<VQsrcptevent>& events);
  // Writes events into temp, flushed to the disk, and renames it to
  // target: false when target was not replaced (temp is then removed).
  [[nodiscard]] static bool writebufferfile(const std::string& temp, const std::string& target,
                                            const std::vector<VQsrcptevent>& events, const VQfilebufheader& words);

  // The kept primary's file uses the saves' writer and the bad files' name.
  friend class VQkeptfile;

  VQstatus checkrecord(const VQsrcptevent& event);
  bool headerbit(int bit);
  void setheaderbit(int bit, int flag);

  VQbufinisettings settings;
  VQmembuf primary;
  VQmembuf secondary;
  VQfilebuf filebuffer;

  VQlogonce primaryfailed_;     // putevent's primary failure
  VQlogonce primaryfailedn_;    // putevents' primary failure
  VQlogonce openfailed_{1000};  // the move's opens of the file
  VQlogonce keptbad_;           // a bad file that could not be moved aside, at its readpos
  // moveblocktofile's block of records and, for each record in it, where it
  // ends in the block and the secondary's cursor after it; kept between
  // moves so that a move allocates nothing once they have grown.
  struct blockrecord {
    int64_t end;
    VQringcursor cursor;
  };
  std::vector<unsigned char> block_;
  std::vector<blockrecord> moved_;
  // The buffer server's send block stays in the primary until it is
  // delivered: for each record taken, the primary's read position after it
  // and whether that lies past the ring's wrap.
  struct takenrecord {
    int32_t readloc;
    bool passed;
  };
  std::vector<takenrecord> taken_;
  VQkeptfile kept_{filebuffer};
  vqplat::sharedsegment serverlock_;
};

// The process's buffer manager, built on first use and never destroyed:
// static objects of other units (and the exit handlers of the buffer server)
// may still put afterwards. Inline, as every buffered put asks for it.
inline VQapibuffer& getapibuffer() {
  static VQapibuffer* b = new VQapibuffer;
  return *b;
}

// The refresh of the server/client zone difference reads a point's snapshot
// time twice, classic (VQ time) and typed (calendar record): it gives the
// difference (typed minus classic) or a failure. The client half reads both
// through the snapshot functions; tests may put another reader in its place
// (NULL: every refresh fails and no correction is applied).
using VQtzrefresh = VQstatus (*)(int32_t point, int32_t* difference);
void settzrefresh(VQtzrefresh refresh);
