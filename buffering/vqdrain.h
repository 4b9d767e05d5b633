// VQdrain: the buffer server's draining side.
//
// It owns the buffer server's own connection to the home server (connected,
// the last connection attempt, the start of the current outage and the
// daylight-saving shift it gives), the send block of up to 160 events taken
// out of the primary, the point-error table and the flags of what has been
// logged. It reaches the buffers only through a VQbufstore, which also takes
// its log lines, and the server only through the delivery API
// (buffering/vqsendblock.h).
//
// A block is delivered in passes: classify() sorts its events into groups
// (archive writes one by one, one snapshot call for servers of major
// version 2 or less, one event call per source), deliver() makes one
// group's call by the kind of server, and judge() settles each event of the
// group by its result: delivered, a point's own failure (logged, not
// retried), or kept for the next cycle. Each form of delivery logs in its
// own words (VQsendwords, vqdrain.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "buffering/vqbufstore.h"
#include "buffering/vqlogonce.h"
#include "buffering/vqsendblock.h"

struct VQsendwords;  // the lines one form of delivery logs (vqdrain.cpp)

// One call's worth of a send block.
struct VQsendgroup {
  // refused: one event settled by the classification (its code in result)
  enum class kind { archive, snapshots, events, refused };
  kind what = kind::events;
  int32_t type = 0;            // events: the event type (the records' source)
  std::vector<int32_t> slots;  // the block slots, in call order
  // archive and snapshots: the classic items
  std::vector<int32_t> points;
  std::vector<float> values;
  std::vector<int32_t> statuses;
  std::vector<int32_t> times;
  // events: the point events
  std::vector<VQptevent> events;
  // What the call gave: its result, one entry per item, and whether the
  // call could be made at all.
  int32_t result = 0;
  std::vector<int32_t> errors;
  bool reached = false;

  // The point of item k.
  int32_t point(size_t k) const { return what == kind::events ? events[k].point : points[k]; }

  // Room for n items of the classic form (classic) or point events.
  void reserve(int32_t n, bool classic) {
    const size_t k = n > 0 ? static_cast<size_t>(n) : 0;
    slots.reserve(k);
    errors.reserve(k);
    if (!classic) {
      events.reserve(k);
      return;
    }
    points.reserve(k);
    values.reserve(k);
    statuses.reserve(k);
    times.reserve(k);
  }
};

class VQdrain {
 public:
  explicit VQdrain(VQbufstore& store);
  VQdrain(const VQdrain&) = delete;
  VQdrain& operator=(const VQdrain&) = delete;

  // Why a connection is made: at the start (always tried, the outage times
  // cleared), from the idle loop or for pending events (both at most once
  // per RETRYRATE seconds; pending events take the outage's DST shift).
  enum class reason { start, idle, pending };
  // 0, the connect's failure, or -166 when it is not yet time to try.
  VQstatus connect(reason why);
  // Ends the connection and clears the connected bit.
  void disconnect();
  // Idle probe: a system error reading point 1 marks the connection lost.
  void checkserver();
  // The idle step of the drain loop: the probe or a connection attempt;
  // with nothing pending a DST shift of the last outage has done its work.
  void idle();

  // One delivery cycle: 0, -166 (no connection) or a buffer failure.
  VQstatus sendcycle();
  // Delivers the undelivered events of the block: the status of the last
  // call (or of the last event refused on its own), or -166 when the
  // connection failed and the undelivered events stay in the block.
  VQstatus sendblock();

  // Thinning of repeated messages; true when the sender should disconnect.
  [[nodiscard]] bool throttle(int32_t code, const char* text, bool on);
  // The shift of buffered times after an outage that began at lost (UTC
  // seconds) and ends now, when the two lie in different daylight states.
  int32_t dstchange(int32_t lost);
  static int32_t dstadjust(const VQtimestamp& time, int32_t shift);
  // Logs in with LOGIN when one is configured (forgotten once accepted).
  void loginifconfigured();

  // The point-error table (vqrelay builds one at start): false when it
  // cannot be built, and per-point failures are then logged every time.
  [[nodiscard]] bool makepointerrors(int32_t buckets);

  bool connected() const { return connected_ != 0; }
  VQsendblock& block() { return block_; }
  // The undelivered events of the block, in order.
  std::vector<VQsrcptevent> pending() const;
  // The first n undelivered events of the block are saved elsewhere: they
  // leave it, and the primary's inblock follows.
  void saved(size_t n);

 private:
  void markconnectionlost();
  // Closes the home server's connection; the connected bit follows when
  // the send cycle marks the connection lost.
  void dropconnection();
  // One line to the store's log, printf-style.
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool pointflagged(int32_t point, bool failed);
  void publishinblock();
  // Drops the delivered events of the block; those taken first leave the
  // primary with them.
  void dropdelivered();
  // Fills the empty block with up to want events from the primary.
  VQstatus fillblock(int32_t want, int32_t& taken);

  std::vector<VQsendgroup> classify(int32_t major);
  // The VQ2 value of a snapshot for an old server or of an archive write:
  // 0, or the code that settles the event on its own (logged).
  VQstatus classicvalue(const VQsrcptevent& event, float& value, int32_t& status);
  void deliver(VQsendgroup& group);
  void deliverclassic(VQsendgroup& group);
  void deliverevents(VQsendgroup& group);
  // 0 when the group is settled, -166 when the connection failed.
  VQstatus judge(VQsendgroup& group);
  VQstatus judgearchive(VQsendgroup& group, const VQsendwords& words);
  VQstatus judgeitems(VQsendgroup& group, const VQsendwords& words);
  // Settles the items of a call that was made: the first one that failed
  // for a system reason (it and those after it of that kind stay), or -1;
  // toomany when an event call gave up past the 100th repeated failure.
  int32_t settleitems(VQsendgroup& group, const VQsendwords& words, bool& toomany);

  VQbufstore& store_;
  VQsendblock block_;
  std::unique_ptr<pterror> pterrors_;

  // The block has been compacted since it was filled: its slots are no
  // longer the records taken, in order.
  bool compacted_ = false;
  uint8_t connected_ = 0;
  int32_t timeconnectionlost_ = 0;
  int32_t lastconnectionattempt_ = 0;
  int32_t dstshift_ = 0;

  // Failures logged once until they clear (most with a "cleared" line).
  struct loggedonce {
    VQlogonce retrieve;  // a record taken from the primary
    VQlogonce addblock;  // a slot of the send block
    VQlogonce send;      // a delivery reported -167
    VQlogonce value;     // value of a snapshot event
    VQlogonce arcvalue;  // value of an archive event
    VQlogonce system;    // a delivery call's system error
  } logged_;
  // The throttle's code and how often it came in a row.
  int32_t lastcode_ = 0;
  int32_t counter_ = 0;
};
