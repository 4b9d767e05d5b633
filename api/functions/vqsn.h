// Snapshot and event-manager functions of the C interface.
//
// Classic values: a float value, an int32 status and an int32 VQ time. For
// real points status 0 is a good value and a non-zero status a state; integer
// points carry their value in the status; digital points their state.
//
// Results: 0 success; positive codes are transport or system errors (2: the
// connection was lost); negative codes are errors of the server or of the
// arguments (-10007 a NULL pointer where an array or output is needed).
#pragma once

#include <stdint.h>

#include "platform/export.h"

// One failed entry of a queue flush: the point and its error.
struct VQqueuepair {
  int32_t point;
  int32_t error;
};

// The result record of the snapshot queue. The functions that return it
// return the process's one record: it stays valid for the life of the process
// and its contents change with the next queue call. pairs points to the
// process's one array of 255 pairs.
struct VQqueueresult {
  int32_t status;  // 0, or the code of the failed send
  int32_t count;   // failed entries listed in pairs
  VQqueuepair* pairs;
};

// The caller's per-point record of the structure forms of the exception
// functions: A the new value, B the last reported one, C the last seen one.
// Times are VQ times; A's time 0 means the server's current time.
struct VQexcstruc {
  float newvalue;
  int32_t newstatus;
  int32_t newtime;
  float reportedvalue;
  int32_t reportedstatus;
  int32_t reportedtime;
  float seenvalue;
  int32_t seenstatus;
  int32_t seentime;
  float excdeviation;  // in the point's units
  int32_t excmintime;  // seconds
  int32_t excmaxtime;  // seconds
};
static_assert(sizeof(VQexcstruc) == 48, "twelve 4-byte fields");

// The point's error from the reply (0 for a good read), or a failure code
// (outputs then unchanged).
VQ_EXPORT int32_t vqsn_getsnapshot(int32_t point, float* value, int32_t* status, int32_t* time);

// Reads count snapshots, 28 points per request. Each entry of errors gets the
// point's error, or the failure code of its chunk. 0, or the code of the last
// chunk that failed.
VQ_EXPORT int32_t vqsn_getsnapshots(const int32_t* points, float* values, int32_t* statuses, int32_t* times,
                                    int32_t* errors, int32_t count);

// 0, the point's error, or a failure code; -9 for a status that does not fit
// the 16 bits of an old-format server.
VQ_EXPORT int32_t vqsn_putsnapshot(int32_t point, float value, int32_t status, int32_t time);

// Writes count snapshots, 255 per request (36 to an old-format server, which
// receives a status beyond 16 bits as -32768). errors gets each point's
// error; a chunk refused with a positive code gets that code in every entry,
// one refused with a negative code keeps its entries as they were. 0, or the
// code of the last chunk that failed.
VQ_EXPORT int32_t vqsn_putsnapshots(const int32_t* points, const float* values, const int32_t* statuses,
                                    const int32_t* times, int32_t* errors, int32_t count);

// Queues one snapshot write; the queue is sent when it holds 255 entries (36
// for an old-format server). A queue filled while another server was current
// is not sent there: its entries come back failed with -80.
VQ_EXPORT VQqueueresult* vqsn_putsnapshotq(int32_t point, float value, int32_t status, int32_t time);

// Sends the queue. The record lists the failed entries, last queued first.
// When the send itself fails the queue is dropped and the record holds the
// failure with count 0: the entries are not listed.
VQ_EXPORT VQqueueresult* vqsn_flushputsnapq();

// Adds the points to the server's event-manager list for this connection.
VQ_EXPORT int32_t vqsn_evmestablish(const int32_t* count, const int32_t* points);

// Removes the points; count receives the number removed. -76 when some
// points were not in the list.
VQ_EXPORT int32_t vqsn_evmdisestablish(int32_t* count, const int32_t* points);

// Hands out up to *count queued exceptions; *count receives the number
// handed out. -70 for a count below 1, -77 the server's queue overflowed,
// -80 the current server changed while exceptions were kept (they are lost).
VQ_EXPORT int32_t vqsn_evmexceptions(int32_t* count, int32_t* points, float* values, int32_t* statuses,
                                     int32_t* times);

// The classic exception test and its puts for one point (type 'R', 'I',
// 'D'). puts receives the number of values put (0, 1 or 2). The record's
// last reported part changes only when the puts succeeded.
VQ_EXPORT int32_t vqsn_sendexcepstruc(int32_t point, char type, VQexcstruc* exc, int32_t* puts);

// As vqsn_sendexcepstruc; with queued non-zero the puts go through the
// snapshot queue. failed receives the failed count of the first queue send,
// and pairs (when given) its pairs: pairs needs room for 255 entries.
VQ_EXPORT int32_t vqsn_sendexcepstrucq(int32_t point, char type, VQexcstruc* exc, int32_t* puts, uint8_t queued,
                                       int32_t* failed, VQqueuepair* pairs);

// The exception test with its parts as separate arguments, statuses and the
// minimum and maximum times in 16 bits.
VQ_EXPORT int32_t vqsn_sendexceptions(int32_t point, char type, float* reportedvalue, int16_t* reportedstatus,
                                      int32_t* reportedtime, float* seenvalue, int16_t* seenstatus,
                                      int32_t* seentime, float newvalue, int16_t newstatus, int32_t newtime,
                                      float deviation, int16_t mintime, int16_t maxtime, int32_t* puts);

// As vqsn_sendexceptions, putting through the snapshot queue.
VQ_EXPORT VQqueueresult* vqsn_sendexceptionq(int32_t point, char type, float* reportedvalue,
                                             int16_t* reportedstatus, int32_t* reportedtime, float* seenvalue,
                                             int16_t* seenstatus, int32_t* seentime, float newvalue,
                                             int16_t newstatus, int32_t newtime, float deviation, int16_t mintime,
                                             int16_t maxtime, int32_t* puts);
