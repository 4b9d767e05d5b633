// The extended protocol against the loopback server: request framing, long
// data both ways, replies of one, two and many messages, and the paged reply
// cursor with the damaged replies it must refuse.
#include "api/runtime/vqxproto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/functions/vqut.h"
#include "api/runtime/apicomm.h"
#include "classes/vqvalue.h"
#include "tests/server/testserver.h"

namespace {

using vqtest::Testserver;

// The test server's transport-only request type (see handlers/extended.py).
constexpr int32_t kEcho = 999;

std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

struct Xproto : ::testing::Test {
    Testserver server;
    void SetUp() override {
        ASSERT_TRUE(server.started());
        vqtest::writeclientconfig(server.port(), 5, 3);
        ASSERT_EQ(vqconnect("xtest"), 0);
        server.clear();
    }

    // Sends data with the echo type and reads it back.
    int echo(const std::vector<uint8_t>& data, int32_t extra, vqx::Block* block, int32_t* total,
             int32_t* extraout) {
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

TEST_F(Xproto, SetMaxGridSize) {
    EXPECT_EQ(vqut_setmaxgridsize(123456), 0);
    auto r = server.received(26);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].payload, le32(123456));
    setgridserver(0);
    EXPECT_EQ(vqut_setmaxgridsize(5), -994);
    EXPECT_EQ(server.received(26).size(), 1u);
}

// ---- the reply cursor --------------------------------------------------------

// An xlists entry of n items for the test server.
std::string items(int n, const char* kind = "i32", int from = 0) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        const int k = from + i;
        std::string v = std::string(kind) == "str" ? "\"" + std::string(600 + k, 'a' + k % 26) + "\""
                                                   : std::to_string(k * 10);
        s += "[" + std::to_string(100 + k) + ", " + std::to_string(1000000000 + k) + ".5, \"" + kind + "\", " + v +
             "]";
    }
    return s + "]";
}

void setlist(Testserver& server, int type, const std::string& body) {
    server.set("{\"xlists\": {\"" + std::to_string(type) + "\": {" + body + "}}}");
}

int32_t intof(const VQptevent& e) {
    int32_t n = -1;
    VQvaluestatus st;
    e.value.getint32(n, st);
    return n;
}

struct Cursor : Xproto {
    // Walks a cursor to its end; the items' int values, or the failure.
    int walk(VQxreply& x, int32_t* total, std::vector<int32_t>* values, std::vector<int32_t>* points,
             int32_t* statuses = nullptr, int32_t capacity = 0) {
        VQptevent item;
        int r = x.request(1, "q", 1, total, &item, statuses, capacity);
        while (r == 0) {
            values->push_back(intof(item));
            points->push_back(item.point);
            r = x.next(&item);
        }
        return r;
    }
};

TEST_F(Cursor, PagesOfOneTwoAndManyMessages) {
    struct Case {
        int type, count, pagesize;
        const char* kind;
    } cases[] = {
        {20, 0, 5, "i32"},  {20, 1, 5, "i32"},   {21, 7, 7, "i32"},   {25, 8, 3, "i32"},
        {20, 60, 4, "i32"}, {21, 30, 10, "str"},  // pages of several messages
        {29, 9, 2, "i32"},
    };
    for (const Case& c : cases) {
        setlist(server, c.type, "\"items\": " + items(c.count, c.kind) + ", \"pagesize\": " + std::to_string(c.pagesize));
        server.clear();
        VQxreply x(c.type);
        int32_t total = -1;
        std::vector<int32_t> values, points;
        VQptevent item;
        int r = x.request(1, "q", 1, &total, &item, nullptr, 0);
        while (r == 0) {
            points.push_back(item.point);
            if (std::string(c.kind) == "i32") {
                values.push_back(intof(item));
            } else {
                VQstring s;
                VQvaluestatus st;
                item.value.getstring(&s, st);
                values.push_back(static_cast<int32_t>(s.length()));
            }
            double t = 0;
            item.time.getutc(t);
            EXPECT_DOUBLE_EQ(t, 1000000000 + static_cast<double>(values.size() - 1) + 0.5);
            r = x.next(&item);
        }
        ASSERT_EQ(r, 100) << c.type << " " << c.count;
        EXPECT_EQ(total, c.count);
        ASSERT_EQ(static_cast<int>(values.size()), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(values[i], std::string(c.kind) == "i32" ? i * 10 : 600 + i);
            // Point numbers come only with the point events of type 29.
            EXPECT_EQ(points[i], c.type == 29 ? 100 + i : 0);
        }
        // The first request and one code-24 page request per further page.
        const int pages = c.count == 0 ? 1 : (c.count + c.pagesize - 1) / c.pagesize;
        auto r24 = server.received(24);
        EXPECT_EQ(static_cast<int>(r24.size()), pages - 1 + (c.type == 29 ? 1 : 0)) << c.type << " " << c.count;
        for (int p = 1; p < pages; ++p) {
            const auto& req = r24[static_cast<size_t>(p - (c.type == 29 ? 0 : 1))];
            EXPECT_EQ(req.payload, le32(c.type) + le32(0) + le32(p));
        }
        // After the 100 the cursor stays empty.
        EXPECT_EQ(x.next(&item), 100);
    }
}

TEST_F(Cursor, StatusesOfANegativeTotal) {
    setlist(server, 20, "\"items\": " + items(3) + ", \"statuses\": [0, -11, 7]");
    VQxreply x(20);
    int32_t total = 0;
    std::vector<int32_t> values, points;
    int32_t statuses[3] = {99, 99, 99};
    ASSERT_EQ(walk(x, &total, &values, &points, statuses, 3), 100);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(values, (std::vector<int32_t>{0, 10, 20}));
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], -11);
    EXPECT_EQ(statuses[2], 7);

    // A smaller array takes what fits; the surplus is read and dropped.
    int32_t two[3] = {99, 99, 99};
    values.clear();
    ASSERT_EQ(walk(x, &total, &values, &points, two, 2), 100);
    EXPECT_EQ(values, (std::vector<int32_t>{0, 10, 20}));
    EXPECT_EQ(two[1], -11);
    EXPECT_EQ(two[2], 99);
    // No array at all.
    values.clear();
    ASSERT_EQ(walk(x, &total, &values, &points), 100);
    EXPECT_EQ(values.size(), 3u);
}

TEST_F(Cursor, DamagedPagesEndTheCursor) {
    std::vector<int32_t> values, points;
    int32_t total = 0;
    // A page count above the items sent: the read past the page's bytes fails.
    setlist(server, 20, "\"items\": " + items(3) + ", \"statuses\": [0, 0, 0, 0, 0], \"pagecount\": 5");
    {
        VQxreply x(20);
        EXPECT_EQ(walk(x, &total, &values, &points), -15000);
        EXPECT_EQ(values.size(), 3u);
        VQptevent item;
        EXPECT_EQ(x.next(&item), 100);  // reset after the failure
    }
    // An item of an unknown value type gives its read's status, not 0.
    values.clear();
    setlist(server, 21, R"("items": [[1, 5, "i32", 1], [2, 6, "badtype", 0], [3, 7, "i32", 3]])");
    {
        VQxreply x(21);
        EXPECT_EQ(walk(x, &total, &values, &points), -15017);
        EXPECT_EQ(values, (std::vector<int32_t>{1}));
    }
    // A continuation of another code in a long page.
    values.clear();
    setlist(server, 21, "\"items\": " + items(20, "str") + ", \"midcode\": 0");
    {
        VQxreply x(21);
        EXPECT_EQ(walk(x, &total, &values, &points), -995);
        EXPECT_TRUE(values.empty());
    }
    // A negative total the int32 cannot negate, and more statuses than bytes.
    server.fault(R"({"kind": "reply", "codes": [25], "count": 1, "status": 0, "payload": "08000000000000008000000000000000"})");
    {
        VQxreply x(20);
        VQptevent item;
        EXPECT_EQ(x.request(0, "q", 1, &total, &item, nullptr, 0), -995);
    }
    server.fault(R"({"kind": "reply", "codes": [25], "count": 1, "status": 0, "payload": "0c00000000000000fffffff00000000000000000"})");
    {
        VQxreply x(20);
        VQptevent item;
        EXPECT_EQ(x.request(0, "q", 1, &total, &item, nullptr, 0), -995);
    }
    // A total out is required.
    VQxreply x(20);
    VQptevent item;
    EXPECT_EQ(x.request(0, "q", 1, nullptr, &item, nullptr, 0), -993);
}

TEST_F(Cursor, APageWithoutItemsWhileItemsRemainIsRefused) {
    // The server claims 10 items but its second page has none.
    setlist(server, 20, "\"items\": " + items(3) + ", \"pagesize\": 3, \"statuses\": [0,0,0,0,0,0,0,0,0,0]");
    VQxreply x(20);
    int32_t total = 0;
    std::vector<int32_t> values, points;
    EXPECT_EQ(walk(x, &total, &values, &points), -995);
    EXPECT_EQ(total, 10);
    EXPECT_EQ(values.size(), 3u);
}

}  // namespace
