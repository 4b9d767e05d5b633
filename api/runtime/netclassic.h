// The classic requests: one builder per function code. Each writes its
// request into the message area, sends it, reads the reply and unpacks it.
// Payload offsets count from the first byte after the 4-byte header; integers
// are little-endian, reals VAX F-floating.
//
// Results: 1 success (the exported functions turn it into 0), 2 transport
// failure, negative errors. "RC": reply code 0 is success, -1 means the error
// is the int32 at payload offset 0, any other code is itself the error.
#pragma once

#include <cstdint>

#include "include/vqapi32.h"
#include "platform/export.h"

// The point record of one point as callers read it: 510 bytes, aligned
// fields, IEEE reals (unpacked from the 534-byte wire form).
constexpr int VQPOINTRECSIZE = 510;
constexpr int VQPOINTRECWIRE = 534;

// Code 0: the text (cut to 78 bytes) to the server's own log.
int netputhomelog(const char* text);

// Code 1: signs up for point updates; each non-NULL argument first goes into
// the current node's update filter.
int netsignupupdates(const char* pointsource, const int32_t* value, const int32_t* value2);

// Code 2: at most 25 updated points, 20 bytes each, into records.
int netupdates(int32_t* count, unsigned char* records);

// Code 4: the record of the next point of a point source.
int netnextptwsource(int32_t point, char source, unsigned char* record);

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
int netputsnapshots(int32_t count, VQsnaprec* recs);
int netputsnapshots32(int32_t count, VQsnaprec* recs);

// Code 6: the handshake with its version decoding (see apicomm).
int netprotocolvers(const char* procname, int32_t constant, char* version);

// Code 7: the point number of a tag (-5 for a tag too long for the server).
int netfindpoint(const char* tag, int32_t* point);

// Code 8: snapshots of one or 1 to 28 points.
int netgetsnapshot(int32_t point, float* value, int32_t* status, int32_t* time, int32_t* error);
int netgetsnapshots(const int32_t* points, float* values, int32_t* statuses, int32_t* times, int32_t* errors,
                    int32_t count);

// Code 9: the disconnect notice; no reply is read.
int netdisconnect();

// Code 11 (no caller in the system).
int netrequest11(const char* text, int32_t* a, int32_t* b, int32_t* c);

// Codes 12 and 13: event-manager lists.
int netevmestablish(int32_t count, const int32_t* points);
int netevmdisestablish(int32_t* count, const int32_t* points);

// Code 14: at most 36 exceptions into the four arrays.
int netevmexceptions(int32_t* count, int32_t* points, float* values, int32_t* statuses, int32_t* times);

// Code 17: digital-state or engineering-unit texts; records of 84 bytes
// (int32 code, 80-character text), at most 48.
int netdigstates(int32_t count, int32_t table, int32_t direction, unsigned char* records);

// Code 18: the 176-byte wildcard search record.
int netwildcardsearch(unsigned char* record);

// Code 19: the server's VQ time.
int netservertime(int32_t* servertime);
int netsyncservertime();

// Code 20: the 20-byte archive value record (action, point, IEEE value,
// status, time).
int netputarcvalue(const unsigned char* record);

// Code 21: the 4092-byte event-log record.
int netaddevent(unsigned char* record);

// Code 22: login; the access flags come back also with a non-zero code.
int netlogin(const char* user, const char* password, int32_t* flags);

// Code 23 (no caller in the system).
int netrequest23(const char* a, const char* b, const char* c, int32_t* out);
