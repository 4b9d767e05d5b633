// The results of the server link's transfers and connects, by name.
//
// Two conventions stand side by side. Each is what the exported functions
// built on it hand to applications, so neither is turned into the other:
// - The classic frame. vqnetwrite, vqnetread, netarchive and the classic
//   builders that answer with the transfer result give transferred (1) on
//   success and linkfailed (2) when the connection failed (the node's
//   connection has then been closed). Success is odd: the message area's
//   transfer status and the snapshot holds test the low bit. The exported
//   functions turn transferred into 0.
// - The extended protocol. sendxrequest, receivexreply, sendgriddata and
//   the grid requests give done (0) on success. sendxrequest and
//   receivexreply report a failed first message as linkfailed;
//   sendgriddata reports it as firstunsent (-1), which the SQL functions
//   hand on as it stands.
// Exceptions of the classic builders, each stated where it is declared:
// the snapshot puts, netaddevent and netlogin answer done (0) or the
// server's code, netputarcvalue the value the server answers with.
// Any other result is an error: the server's reply code (sign-extended) or
// one of the local codes below.
#pragma once

#include "api/base/apicodes.h"

namespace vqnet {

constexpr int transferred = 1;
constexpr int linkfailed = 2;
constexpr int done = 0;

constexpr int firstunsent = -1;       // sendgriddata: the first message was not sent
constexpr int connectfailed = -1;     // vqconnect: the address, the socket or the connection failed
constexpr int connectheld = -1;       // vqconnect: held off for 60 seconds after a failed connect to the node
constexpr int badlength = -992;       // a reply of a length its request cannot have
using vqapicode::badcount;            // a count or length out of range; nothing was sent
constexpr int badversion = -994;      // the server speaks another major version, or lacks the request
constexpr int badsequence = -995;     // a continuation was not sent, or a reply piece is out of step
constexpr int toobig = -996;          // more data than one call may carry; nothing was sent
constexpr int nomemory = -998;        // no memory for a request or a reply block
constexpr int gridunwritten = -1000;  // a grid's stream form could not be written
constexpr int unfitreply = -10732;    // a reply whose counts, offsets or lengths do not fit

// A classic transfer result that reports success.
inline bool transferok(int r) { return (r & 1) != 0; }

}  // namespace vqnet
