// The extended protocol against the loopback server: request framing, long
// data both ways, replies of one, two and many messages, and the paged reply
// cursor with the damaged replies it must refuse.
#include "api/runtime/vqxproto.h"
#include "api/runtime/vqxgrid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/functions/vqut.h"
#include "api/runtime/apicomm.h"
#include "tests/api/runtime/xprototest.h"
#include "tests/server/testserver.h"

namespace {

using vqtest::Testserver;
using xprototest::le32;

// The test server's transport-only request type (see handlers/extended.py).
constexpr int32_t kEcho = 999;

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

struct Xproto : xprototest::Xproto {
  // Sends data with the echo type and reads it back.
  int echo(const std::vector<uint8_t>& data, int32_t extra, vqx::Block* block, int32_t* total, int32_t* extraout) {
    int r = sendxrequest(vqx::kCodeTransact, kEcho, 5, extra, data.data(), static_cast<int32_t>(data.size()));
    if (r != 0) return r;
    return receivexreply(extraout, block, total);
  }
};

TEST(XprotoArithmetic, FirstMessagesAndContinuations) {
  EXPECT_EQ(vqx::firstpayload(vqx::kCodeRequest, 0), 12);
  EXPECT_EQ(vqx::firstpayload(vqx::kCodeRequest, 500), 12);
  EXPECT_EQ(vqx::firstpayload(vqx::kCodeTransact, 0), 16);
  EXPECT_EQ(vqx::firstpayload(vqx::kCodeTransact, 4076), 4092);
  EXPECT_EQ(vqx::firstpayload(vqx::kCodeCommand, 4077), 4092);
  EXPECT_EQ(vqx::continuations(4076, 4076), 0);
  EXPECT_EQ(vqx::continuations(4077, 4076), 1);
  EXPECT_EQ(vqx::continuations(4076 + 4092, 4076), 1);
  EXPECT_EQ(vqx::continuations(4076 + 4093, 4076), 2);
  EXPECT_EQ(vqx::firstgriddata(4076), 4076);
  EXPECT_EQ(vqx::firstgriddata(4077), 4060);
  EXPECT_EQ(vqx::continuations(4077, 4060), 1);
}

TEST_F(Xproto, RequestsSplitIntoContinuationsAtTheirLimit) {
  struct Case {
    size_t length;
    std::vector<int> pieces;  // payload lengths: first message, then code 28s
  } cases[] = {
      {0, {16}},
      {4076, {4092}},
      {4077, {4092, 1}},
      {4076 + 4092, {4092, 4092}},
      {4076 + 4092 * 2 + 100, {4092, 4092, 4092, 100}},
      // A request of a hundred and fifty continuations.
      {4076 + 4092 * 150 + 7,
       [] {
         std::vector<int> p(151, 4092);
         p.push_back(7);
         return p;
       }()},
  };
  for (const Case& c : cases) {
    server.clear();
    const std::vector<uint8_t> data = pattern(c.length);
    vqx::Block block;
    int32_t total = -1, extra = 0;
    ASSERT_EQ(echo(data, 77, &block, &total, &extra), 0) << c.length;
    EXPECT_EQ(total, static_cast<int32_t>(c.length));
    EXPECT_EQ(extra, 77);
    // The reply brings the same bytes back, through as many messages.
    if (c.length == 0) {
      EXPECT_FALSE(block.has_value());
    } else {
      ASSERT_TRUE(block.has_value());
      EXPECT_EQ(*block, data);
    }
    auto r = server.received();
    ASSERT_EQ(r.size(), c.pieces.size()) << c.length;
    std::string sent;
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].code, i == 0 ? 25 : 28);
      EXPECT_EQ(static_cast<int>(r[i].payload.size()), c.pieces[i]) << c.length << " piece " << i;
      sent += i == 0 ? r[i].payload.substr(16) : r[i].payload;
    }
    EXPECT_EQ(r[0].payload.substr(0, 16), le32(kEcho) + le32(5) + le32(static_cast<int32_t>(c.length)) + le32(77));
    EXPECT_EQ(sent, std::string(data.begin(), data.end()));
  }
}

TEST_F(Xproto, ARequestCutAfterItsFirstMessageFailsInItsContinuations) {
  // Far more than the socket buffers hold, so that the client is still
  // sending continuations when the server's close resets the connection.
  const std::vector<uint8_t> data = pattern(size_t{16} << 20);
  struct Case {
    const char* name;
    int16_t code;
    size_t first;  // payload of the first message
    int (*send)(int16_t code, const std::vector<uint8_t>& data);
  } cases[] = {
      {"sendxrequest", vqx::kCodeTransact, 4092,
       [](int16_t code, const std::vector<uint8_t>& d) {
         return sendxrequest(code, kEcho, 5, 0, d.data(), static_cast<int32_t>(d.size()));
       }},
      {"sendgriddata", vqx::kCodeCommand, 4076,
       [](int16_t code, const std::vector<uint8_t>& d) { return sendgriddata(code, kEcho, 5, d, 0); }},
  };
  for (const Case& c : cases) {
    server.clear();
    server.fault(R"({"kind": "hangup", "codes": [)" + std::to_string(c.code) + R"(], "count": 1})");
    EXPECT_EQ(c.send(c.code, data), vqnet::badsequence) << c.name;
    // The first message arrived whole; nothing after it was read.
    auto r = server.received();
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(r[0].code, c.code) << c.name;
    EXPECT_EQ(r[0].payload.size(), c.first) << c.name;
    // The failed send gave the connection up: the next request connects
    // afresh and goes through whole.
    const std::vector<uint8_t> small = pattern(9000);
    vqx::Block block;
    int32_t total = -1, extra = 0;
    ASSERT_EQ(echo(small, 1, &block, &total, &extra), 0) << c.name;
    ASSERT_TRUE(block.has_value()) << c.name;
    EXPECT_EQ(*block, small) << c.name;
  }
}

TEST_F(Xproto, CodeTwentyFourCarriesNoData) {
  const std::vector<uint8_t> data = pattern(10);
  ASSERT_EQ(sendxrequest(vqx::kCodeRequest, kEcho, 4, 9, data.data(), 10), 0);
  vqx::Block block;
  int32_t total = -1;
  int32_t extra = 0;
  // A reply of payload length 8: no block, result 0.
  ASSERT_EQ(receivexreply(&extra, &block, &total), 0);
  EXPECT_FALSE(block.has_value());
  EXPECT_EQ(total, 0);
  EXPECT_EQ(extra, 4);
  auto r = server.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 24);
  EXPECT_EQ(r[0].payload, le32(kEcho) + le32(4) + le32(9));
}

TEST_F(Xproto, RepliesOfOneTwoAndManyMessages) {
  for (int size : {1, 4084, 4085, 4084 + 4092, 50000}) {
    server.set("{\"echosize\": " + std::to_string(size) + "}");
    ASSERT_EQ(sendxrequest(vqx::kCodeRequest, kEcho, 0, 0, nullptr, 0), 0);
    vqx::Block block;
    int32_t total = 0;
    ASSERT_EQ(receivexreply(nullptr, &block, &total), 0) << size;
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(static_cast<int>(block->size()), size);
    EXPECT_EQ(total, size);
    for (int i = 0; i < size; ++i) ASSERT_EQ((*block)[i], i % 251) << i;
  }
}

TEST_F(Xproto, DamagedReplies) {
  vqx::Block block;
  int32_t total = 0;
  // A reply code other than 0 and 28 is returned as it comes.
  ASSERT_EQ(sendxrequest(vqx::kCodeTransact, 12345, 0, 0, "ab", 2), 0);
  EXPECT_EQ(receivexreply(nullptr, &block, &total), -1000);

  // A negative total is refused.
  server.fault(R"({"kind": "reply", "codes": [25], "count": 1, "status": 0, "payload": "fbffffff00000000aa"})");
  ASSERT_EQ(sendxrequest(vqx::kCodeTransact, kEcho, 0, 0, "ab", 2), 0);
  EXPECT_EQ(receivexreply(nullptr, &block, &total), -995);
  EXPECT_FALSE(block.has_value());

  // A first message shorter than its 8-byte head.
  server.fault(R"({"kind": "reply", "codes": [25], "count": 1, "status": 0, "payload": "0500"})");
  ASSERT_EQ(sendxrequest(vqx::kCodeTransact, kEcho, 0, 0, "ab", 2), 0);
  EXPECT_EQ(receivexreply(nullptr, &block, &total), -995);

  // A total far beyond what arrives costs no memory: the piece after a
  // full first message has code 0, which ends the reply with -995.
  std::string raw = vqtest::hex(std::string("\x00\x00\xfc\x0f", 4) + le32(0x7fffffff) + le32(0)) +
                    std::string(4084 * 2, 'a') + "00000000";
  server.fault(R"({"kind": "reply", "codes": [25], "count": 1, "raw": ")" + raw + "\"}");
  ASSERT_EQ(sendxrequest(vqx::kCodeTransact, kEcho, 0, 0, "ab", 2), 0);
  EXPECT_EQ(receivexreply(nullptr, &block, &total), -995);
  EXPECT_FALSE(block.has_value());
}

TEST_F(Xproto, AReplyCutShortIsATransportFailure) {
  server.set(R"({"echosize": 9000})");
  server.fault(R"({"kind": "closemid", "codes": [24], "count": 1, "after": 5000})");
  ASSERT_EQ(sendxrequest(vqx::kCodeRequest, kEcho, 0, 0, nullptr, 0), 0);
  vqx::Block block;
  int32_t total = 0;
  EXPECT_EQ(receivexreply(nullptr, &block, &total), 2);
  EXPECT_FALSE(block.has_value());
}

TEST_F(Xproto, GridDataGoesWholeOrWithSixteenBytesLess) {
  struct Case {
    size_t size;
    std::vector<int> pieces;
  } cases[] = {
      {0, {16}},
      {4076, {4092}},
      {4077, {4076, 17}},
      {4060 + 4092 + 5, {4076, 4092, 5}},
  };
  for (const Case& c : cases) {
    server.clear();
    const std::vector<uint8_t> data = pattern(c.size);
    ASSERT_EQ(sendgriddata(vqx::kCodeCommand, kEcho, 3, data, 8), 0);
    ASSERT_EQ(vqnetread(), 1);
    // The echo type answers a code-27 request with the data length.
    EXPECT_EQ(xreplycode(), static_cast<int32_t>(c.size));
    auto r = server.received();
    ASSERT_EQ(r.size(), c.pieces.size()) << c.size;
    std::string sent;
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(static_cast<int>(r[i].payload.size()), c.pieces[i]) << c.size << " piece " << i;
      sent += i == 0 ? r[i].payload.substr(16) : r[i].payload;
    }
    EXPECT_EQ(r[0].payload.substr(0, 16), le32(kEcho) + le32(3) + le32(static_cast<int32_t>(c.size)) + le32(8));
    EXPECT_EQ(sent, std::string(data.begin(), data.end()));
  }
}

TEST_F(Xproto, GridReplyIsCollectedFromTheFirstMessageOn) {
  const std::vector<uint8_t> data = pattern(9000);
  ASSERT_EQ(sendgriddata(vqx::kCodeTransact, kEcho, 0, data, 31), 0);
  ASSERT_EQ(vqnetread(), 1);
  ASSERT_EQ(xreplycode(), 0);
  int32_t total = 0, extra = 0;
  vqx::Block block = receivegridreply(&total, &extra);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(*block, data);
  EXPECT_EQ(total, 9000);
  EXPECT_EQ(extra, 31);

  // No data still gives a block (of no bytes).
  ASSERT_EQ(sendgriddata(vqx::kCodeTransact, kEcho, 0, {}, 0), 0);
  ASSERT_EQ(vqnetread(), 1);
  block = receivegridreply(&total, nullptr);
  ASSERT_TRUE(block.has_value());
  EXPECT_TRUE(block->empty());

  // A failure is left as the message area's reply code.
  server.fault(R"({"kind": "reply", "codes": [25], "count": 1, "status": 0, "payload": "f6ffffff00000000"})");
  ASSERT_EQ(sendgriddata(vqx::kCodeTransact, kEcho, 0, data, 0), 0);
  ASSERT_EQ(vqnetread(), 1);
  block = receivegridreply(&total, nullptr);
  EXPECT_FALSE(block.has_value());
  EXPECT_EQ(xreplycode(), -995);
}

// The test server's grid type: it reads the grid, answers it with its rows
// reversed and a column "cells" telling what it read (handlers/extended.py).
constexpr int32_t kGridEcho = 998;

TEST_F(Xproto, GridRequestsCarryTheGridsStreamFormBothWays) {
  VQgrid in;
  ASSERT_EQ(in.setcolinfo(0, "id", 2, 4), 0);
  ASSERT_EQ(in.setcolinfo(1, "name", 1, 40), 0);
  ASSERT_EQ(in.setcolinfo(2, "v", 3, 8), 0);
  // 300 rows of 52 bytes: the grid needs continuations.
  for (int32_t r = 0; r < 300; ++r) {
    ASSERT_LE(in.putint(r, 0, r - 1), 2);
    ASSERT_LE(in.putstring(r, 1, ("row" + std::to_string(r)).c_str(), 0), 2);
    ASSERT_LE(in.putdouble(r, 2, r * 0.5), 2);
  }
  VQgrid out;
  int32_t extra = 0;
  ASSERT_EQ(gridtransact(kGridEcho, 2, in, &out, 41, &extra), 0);
  EXPECT_EQ(extra, 41);
  auto r = server.received();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0].payload.size(), 4076u);  // a grid that does not fit goes 16 bytes short
  ASSERT_EQ(out.numcols(), 4);
  ASSERT_EQ(out.numrows(), 300);
  EXPECT_STREQ(out.colname(1), "name");
  int32_t v = 0, status = 0;
  ASSERT_EQ(out.getint(0, 0, v, status), 0);
  EXPECT_EQ(v, 298);
  char text[41];
  ASSERT_EQ(out.getstring(0, 1, text, 0, status), 0);
  EXPECT_STREQ(text, "row299");
  char seen[1025];
  ASSERT_EQ(out.getstring(0, 3, seen, 0, status), 0);
  EXPECT_EQ(std::string(seen).substr(0, 20), "id=-1,0,1,2,3,4,5,6,");

  EXPECT_EQ(gridcommand(kGridEcho, 0, in), 300);

  // A version-0 grid goes with the bytes its writer produced.
  VQgrid old;
  ASSERT_EQ(old.setcolinfo(0, "t", 4, 8), 0);
  ASSERT_EQ(old.setcolinfo(1, "s", 1, 300), 0);
  ASSERT_EQ(old.putdouble(0, 0, 86400.0), 0);
  ASSERT_EQ(old.putstring(0, 1, std::string(300, 'x').c_str(), 0), 0);
  old.setversion(0);
  ASSERT_EQ(gridtransact(kGridEcho, 0, old, &out, 0, nullptr), 0);
  EXPECT_EQ(out.version(), 0);
  EXPECT_EQ(out.colsize(0), 4);
  EXPECT_EQ(out.colsize(1), 256);
}

TEST_F(Xproto, GridRepliesThatAreNoGridAreFailures) {
  // The echo type answers bytes that are no grid: column count 0x01020304.
  server.set(R"({"echosize": 5000})");
  VQgrid got;
  int32_t extra = 0;
  EXPECT_EQ(gridrequest(kEcho, 17, &got, 0, &extra), -12103);
  EXPECT_EQ(extra, 17);
  // A reply code is returned; so is a failed piece left in the area.
  EXPECT_EQ(gridrequest(4242, 0, &got, 0, nullptr), -1000);
  VQgrid in(1);
  ASSERT_EQ(in.putint(0, 0, 5), 1);
  server.fault(R"({"kind": "reply", "codes": [25], "count": 1, "status": 28, "payload": "0000000000000000"})");
  EXPECT_EQ(gridtransact(kGridEcho, 2, in, &got, 0, nullptr), 28);
  // A grid whose writer fails is not sent.
  VQgrid undefined(1);
  server.clear();
  EXPECT_EQ(gridcommand(kGridEcho, 0, undefined), -1000);
  EXPECT_TRUE(server.received(27).empty());
}

TEST_F(Xproto, SetMaxGridSize) {
  EXPECT_EQ(vqut_setmaxgridsize(123456), 0);
  auto r = server.received(26);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload, le32(123456));
  setgridserver(0);
  EXPECT_EQ(vqut_setmaxgridsize(5), -994);
  EXPECT_EQ(server.received(26).size(), 1u);
}

}  // namespace
