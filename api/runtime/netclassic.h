// The classic requests: one builder per function code. Each writes its
// request into the message area, sends it, reads the reply and unpacks it.
// Payload offsets count from the first byte after the 4-byte header; integers
// are little-endian, reals VAX F-floating.
//
// Results (netresult.h): the transfer result, vqnet::transferred (the
// exported functions turn it into 0) or vqnet::linkfailed, unless a builder
// says otherwise below; the snapshot puts, netaddevent and netlogin answer
// vqnet::done (0) on success. Negative results are errors. "RC": reply code
// 0 gives vqnet::transferred, -1 means the error is the int32 at payload
// offset 0, any other code is itself the error.
#pragma once

#include <cstdint>

#include "api/runtime/netresult.h"
#include "include/vqapi32.h"
#include "platform/export.h"

// The point record of one point as callers read it: 510 bytes, aligned
// fields, IEEE reals (unpacked from the 534-byte wire form).
constexpr int VQPOINTRECSIZE = 510;
constexpr int VQPOINTRECWIRE = 534;

// How many items one classic request or reply carries at the most. The
// builders below refuse a count above them; the snapshot functions cut
// longer arrays into chunks of these sizes.
constexpr int32_t netsnapshotsperget = 28;     // points of a code-8 request
constexpr int32_t netsnapshotsperputold = 36;  // records of a code-5 request to an old-format server
constexpr int32_t netsnapshotsperput = 255;    // records of a code-5 request to any other
constexpr int32_t netexceptionsperreply = 36;  // exceptions of a code-14 reply

// Code 0: the text (cut to 78 bytes) to the server's own log.
[[nodiscard]] int netputhomelog(const char* text);

// Code 1: signs up for point updates; each non-NULL argument first goes into
// the current node's update filter.
[[nodiscard]] int netsignupupdates(const char* pointsource, const int32_t* value, const int32_t* value2);

// Code 2: at most 25 updated points, 20 bytes each, into records. RC;
// badcount for a count outside 0 to 25.
[[nodiscard]] int netupdates(int32_t* count, unsigned char* records);

// Code 3: the point record of a point (VQPOINTRECSIZE bytes into record),
// from a one-entry cache when it holds that point of the current server. RC;
// -1 for a point number below 1; 0 for a reply too short to hold a record.
[[nodiscard]] int netpointrec(int32_t point, unsigned char* record);

// Code 4: the record of the next point of a point source. A non-zero reply
// code as it stands (badlength for a code of 1); linkfailed for a reply too
// short for a record.
[[nodiscard]] int netnextptwsource(int32_t point, char source, unsigned char* record);

// One snapshot record of code 5: point number (replaced by the server's
// answer), IEEE value, status (int16 for old-format servers), time.
struct VQsnaprec {
  int32_t point;
  float value;
  int32_t status;
  int32_t time;
};

// Code 5: puts count snapshots; old-format layout (14-byte records, 1 to 36)
// and the 32-bit layout (16 bytes, 1 to 255; 1 to 36 on old-format servers).
// vqnet::done with the server's point numbers in recs; badcount (nothing
// sent); a transport failure; a non-zero reply code as it stands; linkfailed
// for a reply too short for the point numbers.
[[nodiscard]] int netputsnapshots(int32_t count, VQsnaprec* recs);
[[nodiscard]] int netputsnapshots32(int32_t count, VQsnaprec* recs);

// Code 6: the handshake with its version decoding (see apicomm):
// transferred, linkfailed, or badversion for a server of another major
// protocol version.
[[nodiscard]] int netprotocolvers(const char* procname, int32_t constant, char* version);

// Code 7: the point number of a tag (-5 for a tag too long for the server);
// badlength for a reply that is not one int32.
[[nodiscard]] int netfindpoint(const char* tag, int32_t* point);

// Code 8: snapshots of one or 1 to 28 points (badcount for another count).
// A reply of the wrong length is linkfailed, and a failed transfer is
// answered again without sending for 60 seconds.
[[nodiscard]] int netgetsnapshot(int32_t point, float* value, int32_t* status, int32_t* time, int32_t* error);
[[nodiscard]] int netgetsnapshots(const int32_t* points, float* values, int32_t* statuses, int32_t* times,
                                  int32_t* errors, int32_t count);

// Code 9: the disconnect notice; no reply is read.
[[nodiscard]] int netdisconnect();

// Code 11 (no caller in the system): badlength for a reply of another
// length; a refusal gives the int32 of its payload, an odd one as
// transferred.
[[nodiscard]] int netrequest11(const char* text, int32_t* a, int32_t* b, int32_t* c);

// Codes 12 and 13: event-manager lists. -70 for a negative count;
// vqnet::done for a count of 0 (nothing sent); else the transfer result,
// the first refusal's reply code, or -76 when the server removed only part
// of a list.
[[nodiscard]] int netevmestablish(int32_t count, const int32_t* points);
[[nodiscard]] int netevmdisestablish(int32_t* count, const int32_t* points);

// Code 14: at most 36 exceptions into the four arrays. RC; unfitreply for a
// count or length that does not fit.
[[nodiscard]] int netevmexceptions(int32_t* count, int32_t* points, float* values, int32_t* statuses, int32_t* times);

// Code 17: digital-state or engineering-unit texts; records of 84 bytes
// (int32 code, 80-character text), at most 48.
[[nodiscard]] int netdigstates(int32_t count, int32_t table, int32_t direction, unsigned char* records);

// Code 18: the 176-byte wildcard search record. A non-zero reply code as it
// stands; linkfailed for a reply too short for the record.
[[nodiscard]] int netwildcardsearch(unsigned char* record);

// Code 19: the server's VQ time; -999 when the server asks for a login.
// A reply of another length is linkfailed.
[[nodiscard]] int netservertime(int32_t* servertime);
[[nodiscard]] int netsyncservertime();

// Code 20: the 20-byte archive value record (action, point, IEEE value,
// status, time). -1 for a point number below 1; a non-zero reply code; else
// the int32 the server answers with (linkfailed when it is missing), not
// the transfer result.
[[nodiscard]] int netputarcvalue(const unsigned char* record);

// Code 21: the 4092-byte event-log record. -4 for a text longer than 4060
// bytes; a non-zero reply code; the int32 of a 4-byte reply; else
// vqnet::done with the reply copied over the record.
[[nodiscard]] int netaddevent(unsigned char* record);

// Code 22: login; the access flags come back also with a non-zero code.
// The reply code (vqnet::done on success), not the transfer result;
// badcount when the texts do not fit one message.
[[nodiscard]] int netlogin(const char* user, const char* password, int32_t* flags);

// Code 23 (no caller in the system): the reply code.
[[nodiscard]] int netrequest23(const char* a, const char* b, const char* c, int32_t* out);
