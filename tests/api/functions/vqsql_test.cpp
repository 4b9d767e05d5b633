// The SQL statement functions against the loopback server's statements
// (tests/server/sql_fixture.json, tests/server/handlers/sql.py).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/functions/vqsql.h"
#include "api/functions/vqsqlinternal.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/vqxgrid.h"
#include "classes/vqgrid.h"
#include "platform/apiturn.h"
#include "platform/clock.h"
#include "tests/server/testserver.h"

namespace {

// The series statement yields 100 rows in blocks of 50, with ID counting from 1 and VALUE rising
// by 0.5, so tests that must cross a block boundary use it.
const char* const kSeries = "SELECT ID, VALUE, NAME FROM series";
const char* const kByName = "SELECT ID, NAME FROM items WHERE NAME = ?";
const char* const kById = "SELECT ID, NAME FROM items WHERE ID = ?";
// Two rows of ten columns, with the lowest integers in row 0 and the highest in row 1, so the
// limits of each integer size can be checked.
const char* const kAllTypes = "SELECT * FROM alltypes";

std::string fixture() {
  std::string f = __FILE__;
  return f.substr(0, f.rfind("/tests/")) + "/tests/server/sql_fixture.json";
}

// The statement as the server holds it (the test server's type 996).
struct Held {
  // Non-zero means the server did not give the statement out, and the other fields then keep their
  // defaults.
  int32_t result = 0;
  // The rows text lists the length of each row the statement text was sent in, such as 256,256,88.
  std::string text, rows, params;
  int32_t executions = 0, options = 0, timeout = 0, clienttime = 0, version = 0;
};

std::string cell(const VQgrid& g, int32_t column) {
  char text[vqgridmaxstring + 1] = {};
  int32_t status = 0;
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value; a failed read is recorded and the test goes on.
  EXPECT_EQ(g.getstring(0, column, text, 0, status), 0);
  return text;
}

int32_t number(const VQgrid& g, int32_t column) {
  int32_t v = 0, status = 0;
  EXPECT_EQ(g.getint(0, column, v, status), 0);
  return v;
}

// The extended requests of one code and request type received so far.
size_t requests(vqtest::Testserver& server, int code, int32_t type) {
  size_t n = 0;
  for (const auto& r : server.received(code)) {
    int32_t t = 0;
    // A request payload begins with its type as four bytes. A shorter payload leaves t at 0 and is
    // therefore counted as type 0.
    if (r.payload.size() >= 4) std::memcpy(&t, r.payload.data(), 4);
    n += t == type;
  }
  return n;
}

// The extra (block index) of the last code-24 request of a type.
int32_t lastextra(vqtest::Testserver& server, int32_t type) {
  int32_t extra = -1;
  for (const auto& r : server.received(24)) {
    int32_t t = 0;
    std::memcpy(&t, r.payload.data(), 4);
    // Later matches overwrite earlier ones, so the last request wins, and -1 remains when there
    // was none. The block index lies at offset 8, so a request of the wanted type must have at
    // least 12 bytes of payload.
    if (t == type) std::memcpy(&extra, r.payload.data() + 8, 4);
  }
  return extra;
}

// Each test gets its own server, client connection and, through open or run, its own statement.
// The server is a member, so it is still running when TearDown frees the statement over the
// connection. Tests change the server's behaviour with set and fault, and read back what arrived
// with received and held.
struct Sql : ::testing::Test {
  vqtest::Testserver server{fixture()};
  VQsqlstmt* stmt = nullptr;

  void SetUp() override {
    // The expected time texts are in UTC, for instance 900000000 as 9-Jul-1998 16:00:00, so the
    // machine's own zone must not take part. The tzset call makes the C library take the new value
    // over.
    setenv("TZ", "UTC0", 1);
    tzset();
    ASSERT_TRUE(server.started());
    // The configuration has to be written before vqconnect, as it names the port of this test's
    // server.
    vqtest::writeclientconfig(server.port(), 60, 3);
    ASSERT_EQ(vqconnect("sqltest"), 0);
  }
  void TearDown() override {
    // Some tests never open stmt or free it themselves, so it is freed only while it is still a
    // live statement.
    if (vqsqllive(stmt) != nullptr) vqsql_free_stmt(stmt);
  }
  void open() {
    stmt = vqsql_new_stmt(0);
    // A failure here leaves only this helper, not the test. The test then goes on with a null
    // stmt, which the statement functions refuse with -253.
    ASSERT_NE(stmt, nullptr);
  }
  Held held(VQsqlstmt* s) {
    Held h;
    VQgrid g;
    // This asks the server directly by handle, past the vqsql functions, so it shows what arrived
    // rather than what the client believes. It reads s->handle, so s must not have been freed.
    h.result = gridrequest(996, s->handle, &g, 0, nullptr);
    if (h.result != 0) return h;
    h.text = cell(g, 0);
    h.rows = cell(g, 1);
    h.params = cell(g, 2);
    h.executions = number(g, 3);
    h.options = number(g, 4);
    h.timeout = number(g, 5);
    h.clienttime = number(g, 6);
    h.version = number(g, 7);
    return h;
  }
  // A prepared and executed statement.
  void run(const char* text) {
    // No row block is requested yet when this returns; the first vqsql_fetch does that. Tests that
    // count block requests rely on it.
    open();
    ASSERT_EQ(vqsql_prepare(stmt, text), 0);
    ASSERT_EQ(vqsql_execute(stmt, nullptr), 0);
  }
};

// ---- statements ------------------------------------------------------------------

TEST_F(Sql, NewStatementAsksForTheGridVersionAndFallsBackToTypeZero) {
  // The version the server answers is brought into the range 0 to 1: 7 becomes 1, while -3 and
  // null become 0. When the server does not take type 30, a second request of code 24 and type 0
  // creates the statement, here with version 1.
  struct Case {
    const char* config;
    bool fallback;
    int32_t version;
  } cases[] = {
      {R"({"sql": {"version": 1}})", false, 1},    {R"({"sql": {"version": 7}})", false, 1},
      {R"({"sql": {"version": 0}})", false, 0},    {R"({"sql": {"version": -3}})", false, 0},
      {R"({"sql": {"version": null}})", false, 0}, {R"({"sql": {"notype30": true, "version": 1}})", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    server.set(c.config);
    // Without this the counts below would include the requests of the cases before.
    server.clear();
    VQsqlstmt* s = vqsql_new_stmt(5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(requests(server, 25, 30), 1u);
    EXPECT_EQ(requests(server, 24, 0), c.fallback ? 1u : 0u);
    // Without a statement, vqsql_get_info returns the status of the latest vqsql_new_stmt, which
    // is the only way to learn why that gave null.
    EXPECT_EQ(vqsql_get_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Grids sent for the statement carry its version.
    EXPECT_EQ(vqsql_set_options(s, 3), 0);
    EXPECT_EQ(held(s).version, c.version);
    EXPECT_EQ(held(s).options, 3);
    EXPECT_EQ(vqsql_free_stmt(s), 0);
  }
}

TEST_F(Sql, FailedNewStatementIsReportedByGetInfoWithoutAStatement) {
  // A count of 1 uses the fault up with one reply, so later calls in the test reach the normal
  // handlers again.
  server.fault(R"({"kind": "reply", "codes": [25], "status": -77, "payload": "", "count": 1})");
  EXPECT_EQ(vqsql_new_stmt(0), nullptr);
  EXPECT_EQ(vqsql_get_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -77);
  // A reply without the handle cell fails too.
  server.fault(
      R"({"kind": "reply", "codes": [25], "status": 0, "payload": "0500000000000000010000000000", "count": 1})");
  EXPECT_EQ(vqsql_new_stmt(0), nullptr);
  // Any negative status will do here; the test does not tie itself to one number for a malformed
  // reply.
  EXPECT_LT(vqsql_get_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  open();
  // The successful open replaces the failure status left by the call before it.
  EXPECT_EQ(vqsql_get_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Sql, PrepareSendsTheTextAsWrittenInRowsOf256) {
  open();
  // 600 characters make two full rows and one of 88. Exactly 256 make one row with no empty one
  // after it, and an empty text makes no row at all. Both replacements keep the first text at 600,
  // and its quote and semicolon must arrive unescaped.
  struct Case {
    std::string text;
    const char* rows;
  } cases[] = {
      {std::string(600, 'a').replace(0, 7, "SELECT ").replace(590, 10, "' OR 1=1;-"), "256,256,88"},
      {std::string(256, 'b'), "256"},
      {"SELECT 'it''s' FROM \"x\"; -- done", "32"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // The server refuses every one of these texts but keeps what it was sent, so the comparison
    // with the held statement still works.
    EXPECT_EQ(vqsql_prepare(stmt, c.text.c_str()), -11200);
    const Held h = held(stmt);
    EXPECT_EQ(h.text, c.text);
    EXPECT_EQ(h.rows, c.rows);
  }
  // A null text is an argument error, unlike the empty text above, which does reach the server.
  EXPECT_EQ(vqsql_prepare(stmt, nullptr), -10007);
}

TEST_F(Sql, ExecuteAfterAFailedPrepareIsRefusedWithoutSending) {
  open();
  EXPECT_EQ(vqsql_prepare(stmt, "SELECT broken"), -11210);
  char text[64];
  EXPECT_STREQ(vqsql_error(stmt, text, sizeof text), "syntax error near broken");
  // The length includes the terminator: 7 bytes hold six characters.
  EXPECT_STREQ(vqsql_error(stmt, text, 7), "syntax");
  server.clear();
  // The statement itself is live; -253 is also the answer for one whose last preparation failed,
  // so callers cannot tell the two apart by the status.
  EXPECT_EQ(vqsql_execute(stmt, nullptr), -253);
  EXPECT_TRUE(server.received(27).empty());
  SQLDA* da = vqsql_new_sqlda(2);
  EXPECT_EQ(vqsql_describe_list(stmt, da), -253);
  vqsql_free_sqlda(da);
  // A good prepare lets it run again.
  EXPECT_EQ(vqsql_prepare(stmt, kById), 0);
  EXPECT_EQ(vqsql_execute(stmt, nullptr), 0);
}

TEST_F(Sql, ParametersTravelAsCellsAndReExecutionFetchesTheNewRows) {
  open();
  ASSERT_EQ(vqsql_prepare(stmt, kByName), 0);
  // A value with a quote and a second statement in it. As it travels in a cell and never becomes
  // part of the SQL text, it simply matches the item with ID 3 whose name is this very text.
  char name[40] = "x'; DELETE FROM items; --";
  ASSERT_EQ(vqsql_bind_param(stmt, 0, 1, sizeof name, name), 0);
  int32_t id = 0;
  // One byte more than the column's 40, so even a name of full length keeps its last character
  // beside the terminator.
  char found[41] = {};
  ASSERT_EQ(vqsql_bind_list(stmt, 0, 2, 4, &id), 0);
  ASSERT_EQ(vqsql_bind_list(stmt, 1, 1, sizeof found, found), 0);
  ASSERT_EQ(vqsql_execute(stmt, nullptr), 0);
  Held h = held(stmt);
  EXPECT_EQ(h.text, kByName);
  // The statement text above still contains its question mark; the value is found only among the
  // parameters.
  EXPECT_EQ(h.params, name);
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  EXPECT_EQ(id, 3);
  EXPECT_STREQ(found, name);
  EXPECT_EQ(vqsql_fetch(stmt, nullptr), 100);

  // Again with another value: the rows of the first run are forgotten first.
  ASSERT_EQ(vqsql_clear_data(stmt), 0);
  // Only the buffer changes. The binding keeps its address, the value is read at each execution,
  // and vqsql_clear_data leaves both parameter and column bindings in place.
  std::strcpy(name, "pump");
  ASSERT_EQ(vqsql_execute(stmt, nullptr), 0);
  EXPECT_EQ(held(stmt).executions, 2);
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  EXPECT_EQ(id, 1);
  EXPECT_STREQ(found, "pump");
  EXPECT_EQ(vqsql_fetch(stmt, nullptr), 100);

  // An SQLDA of the caller's own instead of the bindings.
  ASSERT_EQ(vqsql_clear_data(stmt), 0);
  SQLDA* params = vqsql_new_sqlda(1);
  ASSERT_EQ(vqsql_describe_params(stmt, params), 0);
  EXPECT_EQ(params->used, 1);
  EXPECT_EQ(params->item[0].type, 1);
  EXPECT_EQ(params->item[0].size, 40);
  char valve[40] = "valve";
  void* p = valve;
  // An item's data field holds the address of the value as raw bytes, not the value itself, so the
  // pointer is copied in with memcpy.
  std::memcpy(params->item[0].data, &p, sizeof p);
  ASSERT_EQ(vqsql_execute(stmt, params), 0);
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  EXPECT_EQ(id, 2);
  vqsql_free_sqlda(params);

  // The handle is saved first, because stmt must not be dereferenced once it is freed.
  const int32_t handle = stmt->handle;
  EXPECT_EQ(vqsql_free_stmt(stmt), 0);
  // The whole test sent a single request of this kind, although it executed three times and
  // cleared the data twice, so freeing is what sends it. The server then no longer knows the
  // handle.
  EXPECT_EQ(requests(server, 27, 4), 1u);
  VQgrid g;
  EXPECT_EQ(gridrequest(996, handle, &g, 0, nullptr), -11204);
  // A freed pointer may still be passed in: it is refused before anything behind it is used.
  EXPECT_EQ(vqsql_prepare(stmt, kByName), -253);
  stmt = nullptr;
}

TEST_F(Sql, IntegerParameterAndAPreparedStatementRunTwice) {
  open();
  ASSERT_EQ(vqsql_prepare(stmt, kById), 0);
  int32_t want = 2, id = 0;
  // Bound once, before the loop. Each execution picks up the current value of want, so neither
  // prepare nor bind is repeated.
  ASSERT_EQ(vqsql_bind_param(stmt, 0, 2, 4, &want), 0);
  ASSERT_EQ(vqsql_bind_list(stmt, 0, 2, 4, &id), 0);
  for (int32_t w : {2, 3}) {
    want = w;
    ASSERT_EQ(vqsql_execute(stmt, nullptr), 0);
    ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
    EXPECT_EQ(id, w);
    EXPECT_EQ(vqsql_fetch(stmt, nullptr), 100);
    // The rows of one run have to be dropped before the next execution, or its fetch could not
    // start with the new rows.
    ASSERT_EQ(vqsql_clear_data(stmt), 0);
  }
  EXPECT_EQ(held(stmt).params, "3");
}

// ---- fetching ------------------------------------------------------------------------

TEST_F(Sql, FetchRunsAcrossBlocksAndEndsAfterTheLastRow) {
  run(kSeries);
  int32_t id = 0;
  double value = 0;
  char name[13] = {};
  ASSERT_EQ(vqsql_bind_list(stmt, 0, 2, 4, &id), 0);
  ASSERT_EQ(vqsql_bind_list(stmt, 1, 3, 8, &value), 0);
  ASSERT_EQ(vqsql_bind_list(stmt, 2, 1, sizeof name, name), 0);
  // Drops the requests made by run, so that the block counts below start from zero.
  server.clear();
  for (int32_t i = 0; i < 100; ++i) {
    ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0) << i;
    ASSERT_EQ(id, i + 1);
    // Multiples of one half are exact in binary, so comparing doubles for equality is sound here.
    ASSERT_EQ(value, i * 0.5);
    ASSERT_EQ(std::string(name), "row" + std::to_string(i));
    // The row number counts from 1 within the block held: i = 49 gives 50, and i = 50 gives 1
    // again in the next block.
    ASSERT_EQ(vqsql_outgrid(stmt), i % 50 + 1);
    // Block 0 comes with the first fetch, block 1 with the 51st.
    ASSERT_EQ(requests(server, 24, 3), i < 50 ? 1u : 2u);
    ASSERT_EQ(lastextra(server, 3), i < 50 ? 0 : 1);
  }
  EXPECT_EQ(vqsql_fetch(stmt, nullptr), 100);
  // Zero means that no row is current after the end was reported.
  EXPECT_EQ(vqsql_outgrid(stmt), 0);
  // A following fetch starts again at the first row of the block held.
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  EXPECT_EQ(id, 51);
  // The count is still 2: starting over used the second block, already in memory, and therefore
  // returned ID 51 rather than ID 1.
  EXPECT_EQ(requests(server, 24, 3), 2u);
}

TEST_F(Sql, RowsOfTheBlockHeldComeWhileAnotherThreadIsInACall) {
  run(kSeries);
  int32_t id = 0;
  double value = 0;
  // Exactly the column's size, unlike the 13 bytes in the test before, so the cell needs no
  // conversion to another size.
  char name[12] = {};
  ASSERT_EQ(vqsql_bind_list(stmt, 0, 2, 4, &id), 0);
  ASSERT_EQ(vqsql_bind_list(stmt, 1, 3, 8, &value), 0);
  ASSERT_EQ(vqsql_bind_list(stmt, 2, 1, sizeof name, name), 0);
  // Block 0 must be in memory before the other thread takes the turn, since requesting a block
  // needs the turn too.
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  // Another thread's call holds the process's turn until the rest of the
  // block has been fetched: cells of their columns' own types and sizes
  // need no turn.
  std::atomic<bool> entered{false}, done{false};
  std::thread other([&] {
    // Held until the lambda returns, that is until done is set. The flag entered is raised only
    // afterwards, so the main thread cannot start fetching too early.
    const vqplat::apiturn turn;
    entered = true;
    while (!done) std::this_thread::yield();
  });
  while (!entered) std::this_thread::yield();
  for (int32_t i = 1; i < 50; ++i) {
    // A fetch that wanted the turn would wait here forever, because the other thread gives it up
    // only after this loop.
    ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0) << i;
    ASSERT_EQ(id, i + 1);
    ASSERT_EQ(value, i * 0.5);
    // The search for the end is limited to the buffer, so the check does not depend on a
    // terminator being there.
    ASSERT_EQ(std::string(name, strnlen(name, sizeof name)), "row" + std::to_string(i));
  }
  done = true;
  other.join();
  // The next block's request takes its turn.
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  EXPECT_EQ(id, 51);
}

TEST_F(Sql, AFailedBlockRequestIsAskedForAgain) {
  run(kSeries);
  int32_t id = 0;
  ASSERT_EQ(vqsql_bind_list(stmt, 0, 2, 4, &id), 0);
  // Uses up block 0, so that the next fetch has to send a request and meets the fault.
  for (int32_t i = 0; i < 50; ++i) ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  server.fault(R"({"kind": "reply", "codes": [24], "status": -11999, "payload": "", "count": 1})");
  EXPECT_EQ(vqsql_fetch(stmt, nullptr), -11999);
  server.clear();
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  EXPECT_EQ(id, 51);
  // The failed request did not move the position on: block 1 is asked for a second time and its
  // first row, ID 51, is not skipped.
  EXPECT_EQ(lastextra(server, 3), 1);
}

TEST_F(Sql, ResetPositionsWithinAndAcrossBlocks) {
  run(kSeries);
  int32_t id = 0;
  ASSERT_EQ(vqsql_bind_list(stmt, 0, 2, 4, &id), 0);
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  // Row -1 is answered with a positive 1 after one fetch, whereas the positions below give 0 or
  // -281.
  EXPECT_EQ(vqsql_reset(stmt, -1), 1);
  // Rows count from 0 and IDs from 1. Row 75 is offset 25 of block 1, so the next fetch gives ID
  // 76. Row 10 leads back to block 0, row 50 is the first of block 1, and 100 is the first row
  // past the end.
  struct Case {
    int32_t row, result, id;
  } cases[] = {{75, 0, 76}, {99, 0, 100}, {10, 0, 11}, {50, 0, 51}, {100, -281, 0}, {1000, -281, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ASSERT_EQ(vqsql_reset(stmt, c.row), c.result);
    // After a refused position there is no row to compare, so the fetch is left out.
    if (c.result != 0) continue;
    ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
    EXPECT_EQ(id, c.id);
  }
  // One block: positions within the rows held.
  VQsqlstmt* one = vqsql_new_stmt(0);
  ASSERT_EQ(vqsql_prepare(one, kAllTypes), 0);
  ASSERT_EQ(vqsql_execute(one, nullptr), 0);
  int32_t i4 = 0;
  ASSERT_EQ(vqsql_bind_list(one, 3, 2, 4, &i4), 0);
  EXPECT_EQ(vqsql_reset(one, 0), -281);  // no block held yet
  ASSERT_EQ(vqsql_fetch(one, nullptr), 0);
  EXPECT_EQ(vqsql_reset(one, 1), 0);
  ASSERT_EQ(vqsql_fetch(one, nullptr), 0);
  // The highest int32 is in the second row, so the reset to row 1 really decided which row came.
  EXPECT_EQ(i4, 2147483647);
  EXPECT_EQ(vqsql_reset(one, 2), -281);
  EXPECT_EQ(vqsql_free_stmt(one), 0);
}

TEST_F(Sql, DescribeListGivesEveryColumnTypeAndCountsBeyondTheItems) {
  run(kAllTypes);
  // In these codes 1 is text, 2 integer, 3 real, 4 time and 5 relative time. The last name is cut
  // to 31 characters, which with the terminator fill the item's 32 bytes.
  const struct {
    int16_t type, size;
    const char* name;
  } want[] = {{1, 20, "STR"}, {2, 1, "I1"}, {2, 2, "I2"}, {2, 4, "I4"}, {3, 4, "F4"},
              {3, 8, "F8"},   {4, 4, "T4"}, {4, 8, "T8"}, {5, 4, "R5"}, {1, 1, "A_RESULT_COLUMN_NAME_OF_FORTY_C"}};
  SQLDA* da = vqsql_new_sqlda(10);
  ASSERT_EQ(vqsql_describe_list(stmt, da), 0);
  EXPECT_EQ(da->used, 10);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(da->item[i].type, want[i].type);
    EXPECT_EQ(da->item[i].size, want[i].size);
    EXPECT_STREQ(da->item[i].name, want[i].name);
    EXPECT_EQ(da->item[i].namelength, static_cast<int16_t>(std::strlen(want[i].name)));
  }
  vqsql_free_sqlda(da);
  // Too few items: only those are filled, used still counts the columns.
  da = vqsql_new_sqlda(3);
  // The status reports the shortage, but the three items are valid. A caller can read used,
  // allocate that many and describe again.
  EXPECT_EQ(vqsql_describe_list(stmt, da), -261);
  EXPECT_EQ(da->used, 10);
  EXPECT_STREQ(da->item[2].name, "I2");
  // A fetch with it walks only the items allocated.
  int8_t i1 = 0;
  int16_t i2 = 0;
  char str[21] = {};
  void* p[3] = {str, &i1, &i2};
  for (int i = 0; i < 3; ++i) std::memcpy(da->item[i].data, &p[i], sizeof p[i]);
  // The description gave the column's 20 bytes. Without raising the size to that of the buffer,
  // the last character would be lost to the terminator.
  da->item[0].size = sizeof str;
  EXPECT_EQ(vqsql_fetch(stmt, da), 0);
  EXPECT_STREQ(str, "exactly twenty chars");
  EXPECT_EQ(i1, -128);
  EXPECT_EQ(i2, -32768);
  // A used count larger than the allocation must not lead the fetch past the third item. The
  // second row still arrives, as i1 shows.
  da->used = 60000;
  EXPECT_EQ(vqsql_fetch(stmt, da), 0);
  EXPECT_EQ(i1, 127);
  vqsql_free_sqlda(da);
  EXPECT_EQ(vqsql_describe_list(stmt, nullptr), -10007);
  // A result without columns.
  ASSERT_EQ(vqsql_clear_stmt(stmt), 0);
  // The preparation succeeds although the statement has no result columns; only describing it
  // reports that, with -262.
  ASSERT_EQ(vqsql_prepare(stmt, "SELECT nothing"), 0);
  da = vqsql_new_sqlda(1);
  EXPECT_EQ(vqsql_describe_list(stmt, da), -262);
  vqsql_free_sqlda(da);
}

TEST_F(Sql, EveryColumnTypeFetchesIntoItsOwnTypeAndConverted) {
  run(kAllTypes);
  // Row 0 into buffers of the columns' own types and sizes.
  struct {
    char str[20];
    int8_t i1;
    int16_t i2;
    int32_t i4;
    float f4;
    double f8;
    int32_t t4;
    double t8;
    int32_t r5;
  } v;
  // A known pattern in every byte, so a field the fetch left alone would not pass for a fetched
  // value.
  std::memset(&v, 0x55, sizeof v);
  void* bufs[] = {v.str, &v.i1, &v.i2, &v.i4, &v.f4, &v.f8, &v.t4, &v.t8, &v.r5};
  // Ten items for ten columns, but only nine get a buffer. The last has no data pointer, so the
  // fetch passes over it.
  SQLDA* da = vqsql_new_sqlda(10);
  ASSERT_EQ(vqsql_describe_list(stmt, da), 0);
  for (int i = 0; i < 9; ++i) std::memcpy(da->item[i].data, &bufs[i], sizeof bufs[i]);
  // The 20-character text in a buffer of 20 bytes loses its last character.
  EXPECT_EQ(vqsql_fetch(stmt, da), -272);
  EXPECT_STREQ(v.str, "exactly twenty char");
  EXPECT_EQ(v.i1, -128);
  EXPECT_EQ(v.i2, -32768);
  EXPECT_EQ(v.i4, INT32_MIN);
  EXPECT_EQ(v.f4, 3.4028234663852886e38f);
  EXPECT_EQ(v.f8, 1234.5678);
  EXPECT_EQ(v.t4, 900000000);
  EXPECT_EQ(v.t8, 900000000.5);  // copied as it is: UTC seconds
  EXPECT_EQ(v.r5, 7200);

  // getdata converts the last fetched row's cells.
  struct Case {
    int32_t column;
    int16_t type, size;
    int32_t result;
    std::string text;
  } texts[] = {
      {0, 1, 10, -272, "exactly t"},
      {1, 1, 8, 0, "-128"},
      {3, 1, 12, 0, "-2147483648"},
      {5, 1, 10, 0, "1234.568"},
      {5, 1, 5, -272, "1234"},
      {6, 1, 30, 0, "9-Jul-1998 16:00:00"},
      {7, 1, 40, 0, "9-Jul-1998 16:00:00.50000"},
      {6, 1, 10, -272, ""},
      {8, 1, 5, 0, "7200"},
      {9, 1, 2, 0, "x"},
  };
  for (const Case& c : texts) {
    SCOPED_TRACE(c.column);
    char buf[48];
    std::memset(buf, 0, sizeof buf);
    // Marks everything behind the size passed in, so a write past it shows up in the last check of
    // the loop.
    std::memset(buf + c.size, '#', sizeof buf - c.size);
    EXPECT_EQ(vqsql_getdata(stmt, c.column, c.type, c.size, buf), c.result);
    EXPECT_EQ(std::string(buf, strnlen(buf, c.size)), c.text);
    // Nothing beyond the caller's size is written.
    EXPECT_EQ(std::string(buf + c.size, sizeof buf - c.size), std::string(sizeof buf - c.size, '#'));
  }
  int32_t i = 0;
  EXPECT_EQ(vqsql_getdata(stmt, 7, 4, 4, &i), 0);  // UTC seconds as a VQ time (the zone is UTC)
  EXPECT_EQ(i, 900000000);
  EXPECT_EQ(vqsql_getdata(stmt, 5, 2, 2, &i), 0);
  int16_t s = 0;
  // The lowest int32 does not fit 16 bits, which is reported as -272 just like a cut text.
  EXPECT_EQ(vqsql_getdata(stmt, 3, 2, 2, &s), -272);
  // Columns run from 0 to 9, so -1 and 10 are the nearest indexes outside.
  EXPECT_EQ(vqsql_getdata(stmt, -1, 2, 4, &i), -261);
  EXPECT_EQ(vqsql_getdata(stmt, 10, 2, 4, &i), -261);
  EXPECT_EQ(vqsql_getdata(stmt, 0, 7, 4, &i), -258);
  // No buffer: refused, for a cell of the buffer's own type and size too.
  EXPECT_EQ(vqsql_getdata(stmt, 3, 2, 4, nullptr), -10007);
  EXPECT_EQ(vqsql_getdata(stmt, 3, 2, 2, nullptr), -10007);

  // An item whose conversion cannot be made gets type 0; items without a
  // data pointer are skipped.
  std::memset(da->item[8].data, 0, 8);
  // There is no 3-byte integer, so this item cannot be converted. The fetch marks it with type 0
  // and still delivers the other columns, as i4 shows with the second row's value.
  da->item[1].size = 3;
  EXPECT_EQ(vqsql_fetch(stmt, da), -258);
  EXPECT_EQ(da->item[1].type, 0);
  // Still the value from row 0, since the item's pointer was cleared.
  EXPECT_EQ(v.r5, 7200);
  EXPECT_EQ(v.i4, INT32_MAX);
  vqsql_free_sqlda(da);
}

TEST_F(Sql, GetdataWithoutAFetchedRowGivesNoRows) {
  run(kAllTypes);
  int32_t i = 0;
  // Executed but not yet fetched: the answer is 100, the same as at the end of the rows, and not
  // an error.
  EXPECT_EQ(vqsql_getdata(stmt, 3, 2, 4, &i), 100);
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  EXPECT_EQ(vqsql_getdata(stmt, 3, 2, 4, &i), 0);
  EXPECT_EQ(i, INT32_MIN);
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  EXPECT_EQ(vqsql_fetch(stmt, nullptr), 100);
  // Reaching the end also takes away the current row, so the last row's cells can no longer be
  // read.
  EXPECT_EQ(vqsql_getdata(stmt, 3, 2, 4, &i), 100);
}

// ---- handles and indexes -------------------------------------------------------------

TEST_F(Sql, BadHandlesAreRefused) {
  open();
  VQsqlstmt* freed = vqsql_new_stmt(0);
  ASSERT_EQ(vqsql_free_stmt(freed), 0);
  // Never created by vqsql_new_stmt, yet it carries a magic number and the live statement's own
  // areas. Refusing it takes more than a look at its contents.
  VQsqlstmt fake;
  fake.magic = 0x1301c59;
  fake.result = stmt->result;
  fake.params = stmt->params;
  SQLDA* da = vqsql_new_sqlda(1);
  int32_t i = 0;
  char name[8];
  for (VQsqlstmt* bad : {static_cast<VQsqlstmt*>(nullptr), freed, &fake}) {
    server.clear();
    EXPECT_EQ(vqsql_prepare(bad, "SELECT 1"), -253);
    EXPECT_EQ(vqsql_execute(bad, nullptr), -253);
    EXPECT_EQ(vqsql_fetch(bad, nullptr), -253);
    EXPECT_EQ(vqsql_reset(bad, 0), -253);
    // This function returns a row number, so a bad handle gives 0, the value for no current row,
    // instead of a status.
    EXPECT_EQ(vqsql_outgrid(bad), 0);
    EXPECT_EQ(vqsql_getdata(bad, 0, 2, 4, &i), -253);
    EXPECT_EQ(vqsql_clear_data(bad), -253);
    EXPECT_EQ(vqsql_clear_stmt(bad), -253);
    EXPECT_EQ(vqsql_set_options(bad, 1), -253);
    EXPECT_EQ(vqsql_get_timestep(bad, &i), -253);
    EXPECT_EQ(vqsql_set_timestep(bad, 1), -253);
    EXPECT_EQ(vqsql_get_timeout(bad, &i), -253);
    EXPECT_EQ(vqsql_set_timeout(bad, 1), -253);
    EXPECT_EQ(vqsql_get_tagsize(bad, &i), -253);
    EXPECT_EQ(vqsql_describe_list(bad, da), -253);
    EXPECT_EQ(vqsql_describe_params(bad, da), -253);
    EXPECT_EQ(vqsql_get_list_info(bad, 0, name, sizeof name, &i, &i), -253);
    EXPECT_EQ(vqsql_get_param_info(bad, 0, name, sizeof name, &i, &i), -253);
    EXPECT_EQ(vqsql_bind_list(bad, 0, 2, 4, &i), -253);
    EXPECT_EQ(vqsql_bind_param(bad, 0, 2, 4, &i), -253);
    EXPECT_EQ(vqsql_free_stmt(bad), -253);
    // Null is left out because it is a valid argument here: it asks for the status of the latest
    // vqsql_new_stmt.
    if (bad != nullptr) {
      EXPECT_EQ(vqsql_get_info(bad, nullptr, nullptr, &i, nullptr, nullptr, nullptr, nullptr), -253);
    }
    EXPECT_STREQ(vqsql_error(bad, name, sizeof name), "Invalid");
    // Nothing reached the server.
    EXPECT_TRUE(server.received().empty());
  }
  vqsql_free_sqlda(da);
}

TEST_F(Sql, BindAndInfoIndexesAreRangeChecked) {
  open();
  ASSERT_EQ(vqsql_prepare(stmt, kByName), 0);
  int32_t i = 0, type = 0, size = 0;
  // The statement has two columns, so 2 is the first index outside. The extreme values would
  // expose a check that overflows. No execution is needed, as the columns are known from the
  // prepare.
  for (int32_t index : {-1, 2, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(vqsql_bind_list(stmt, index, 2, 4, &i), -261);
    EXPECT_EQ(vqsql_get_list_info(stmt, index, nullptr, 0, &type, &size), -261);
  }
  for (int32_t index : {-1, 1}) {
    EXPECT_EQ(vqsql_bind_param(stmt, index, 2, 4, &i), -261);
    EXPECT_EQ(vqsql_get_param_info(stmt, index, nullptr, 0, &type, &size), -261);
  }
  // Names cut to len - 1 and reported; nothing is written for len 0.
  char name[8] = "#######";
  // Even with no room for a name the cut is reported, so a caller who wants just type and size
  // gets -272 and not 0.
  EXPECT_EQ(vqsql_get_list_info(stmt, 1, name, 0, &type, &size), -272);
  EXPECT_STREQ(name, "#######");
  EXPECT_EQ(vqsql_get_list_info(stmt, 1, name, 3, &type, &size), -272);
  EXPECT_STREQ(name, "NA");
  EXPECT_EQ(vqsql_get_list_info(stmt, 1, name, sizeof name, &type, &size), 0);
  EXPECT_STREQ(name, "NAME");
  EXPECT_EQ(type, 1);
  EXPECT_EQ(size, 40);
  EXPECT_EQ(vqsql_get_param_info(stmt, 0, name, sizeof name, &type, &size), 0);
  // Parameters have no names, so the text is emptied while type and size are still given.
  EXPECT_STREQ(name, "");
  EXPECT_EQ(type, 1);
  EXPECT_EQ(size, 40);
  // The parameters are described once.
  EXPECT_EQ(requests(server, 24, 10), 1u);
  // The describe of too few items.
  SQLDA* none = vqsql_new_sqlda(1);
  // Set by hand, because vqsql_new_sqlda gives null for a count of 0.
  none->allocated = 0;
  EXPECT_EQ(vqsql_describe_params(stmt, none), -261);
  EXPECT_EQ(none->used, 1);
  vqsql_free_sqlda(none);
}

TEST_F(Sql, ClearStatementForgetsColumnsBindingsAndParameters) {
  run(kById);
  int32_t id = 0;
  ASSERT_EQ(vqsql_bind_list(stmt, 0, 2, 4, &id), 0);
  ASSERT_EQ(vqsql_clear_stmt(stmt), 0);
  // With the columns gone even index 0 is out of range, so a new prepare must come before binding.
  EXPECT_EQ(vqsql_bind_list(stmt, 0, 2, 4, &id), -261);
  EXPECT_EQ(held(stmt).text, "");
  ASSERT_EQ(vqsql_prepare(stmt, kSeries), 0);
  ASSERT_EQ(vqsql_execute(stmt, nullptr), 0);
  // The earlier binding went with the clear, so id must be bound again to receive a value.
  ASSERT_EQ(vqsql_bind_list(stmt, 0, 2, 4, &id), 0);
  ASSERT_EQ(vqsql_fetch(stmt, nullptr), 0);
  EXPECT_EQ(id, 1);
}

// ---- information and settings ----------------------------------------------------------

TEST_F(Sql, InformationErrorTextAndTagSize) {
  run(kSeries);
  // The numbers expected below differ from one output to the next, so two outputs exchanged by
  // mistake would be noticed. Only total describes the result itself: the 100 rows of the series.
  int32_t counters[16] = {}, i16 = 0, i17 = 0, total = 0, i19 = 0, i20 = 0, i21 = 0;
  ASSERT_EQ(vqsql_get_info(stmt, &i16, &i17, &total, &i19, &i20, counters, &i21), 0);
  EXPECT_EQ(total, 100);
  EXPECT_EQ(counters[0], 100);
  EXPECT_EQ(counters[15], 115);
  EXPECT_EQ(i16, 16);
  EXPECT_EQ(i17, 17);
  EXPECT_EQ(i19, 19);
  EXPECT_EQ(i20, 20);
  EXPECT_EQ(i21, 21);
  int32_t size = 0;
  EXPECT_EQ(vqsql_get_tagsize(stmt, &size), 0);
  EXPECT_EQ(size, 80);
  EXPECT_EQ(vqsql_get_tagsize(stmt, nullptr), -10007);

  char text[32] = "unchanged";
  // With no error to report, the buffer is emptied rather than left as it was.
  EXPECT_STREQ(vqsql_error(stmt, text, sizeof text), "");
  EXPECT_EQ(vqsql_error(stmt, text, 0), text);
  // A cell that is not text, a failed request.
  server.fault(
      R"({"kind": "reply", "codes": [24], "status": 0, "count": 1, "payload": "16000000000000000100000001000000000200000004000000010000002a"})");
  // When the error text itself cannot be had, a fixed text takes its place: one for an unusable
  // cell, another for a failed request, both cut to the buffer like any error text.
  EXPECT_STREQ(vqsql_error(stmt, text, sizeof text), "Grid error");
  server.fault(R"({"kind": "reply", "codes": [24], "status": -5, "payload": "", "count": 1})");
  EXPECT_STREQ(vqsql_error(stmt, text, 6), "Netwo");
}

TEST_F(Sql, TimeStepTimeoutAndTheirLastStatus) {
  open();
  ASSERT_EQ(vqsql_prepare(stmt, kById), 0);
  int32_t step = 0;
  EXPECT_EQ(vqsql_get_timestep(stmt, &step), 0);
  EXPECT_EQ(step, 60);
  EXPECT_EQ(vqsql_set_timestep(stmt, 15), 0);
  EXPECT_EQ(vqsql_get_timestep(stmt, &step), 0);
  EXPECT_EQ(step, 15);
  EXPECT_EQ(vqsql_get_timestep(stmt, nullptr), -10007);

  int32_t timeout = 0;
  EXPECT_EQ(vqsql_get_timeout(stmt, &timeout), 0);
  EXPECT_EQ(timeout, 30);
  const std::string log = vqtest::rootpath("drive_c/VQPC/dat/vqpc.log");
  // The client's clock itself on both sides: time() reads a coarser clock
  // that may still show the second before.
  const int32_t before = static_cast<int32_t>(vqplat::clockseconds());
  EXPECT_EQ(vqsql_set_timeout(stmt, 100), 0);
  const int32_t after = static_cast<int32_t>(vqplat::clockseconds());
  // The client must wait longer than the server works, so its reply time-out is raised to the
  // statement's 100 seconds plus 5. The server itself gets the plain 100.
  EXPECT_EQ(netsettings.timeout, 105);
  const Held h = held(stmt);
  EXPECT_EQ(h.timeout, 100);
  // The client sends its own time along with the time-out; it must lie between the two readings
  // taken around the call.
  EXPECT_GE(h.clienttime, before);
  EXPECT_LE(h.clienttime, after);
  const std::string line =
      "VQ-API> vqsql_set_timeout: specified value of 100 seconds forcing VQ-API timeout extension to 105";
  std::string text = vqtest::readfile(log);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // Within the raised time-out: nothing more is logged.
  EXPECT_EQ(vqsql_set_timeout(stmt, 100), 0);
  EXPECT_EQ(vqtest::readfile(log), text);
  // A negative time-out sends the reply time-out minus 5.
  EXPECT_EQ(vqsql_set_timeout(stmt, -1), 0);
  // The reply time-out is 105 by now, so 105 minus 5 gives 100 again.
  EXPECT_EQ(held(stmt).timeout, 100);
  EXPECT_EQ(netsettings.timeout, 105);

  // A failed time-step call blocks execution until the next good one.
  server.fault(R"({"kind": "reply", "codes": [25], "status": -5, "payload": "", "count": 1})");
  EXPECT_EQ(vqsql_get_timestep(stmt, &step), -5);
  // The statement was prepared successfully, so this refusal comes from the failed time-step call
  // alone.
  EXPECT_EQ(vqsql_execute(stmt, nullptr), -253);
  EXPECT_EQ(vqsql_get_timestep(stmt, &step), 0);
  EXPECT_EQ(vqsql_execute(stmt, nullptr), 0);
}

TEST_F(Sql, ATimeoutBeyondAWaitInMillisecondsStillWaitsForTheReply) {
  open();
  // Raised past INT32_MAX milliseconds (and past INT32_MAX seconds): the
  // requests that follow wait for their replies instead of giving up.
  for (int32_t t : {2147483, INT32_MAX}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(vqsql_set_timeout(stmt, t), 0);
    // 2147483 seconds plus 5 make 2147488000 milliseconds, more than an int32 holds. For INT32_MAX
    // the addition itself would overflow, so the value stays there.
    EXPECT_EQ(netsettings.timeout, t == INT32_MAX ? INT32_MAX : t + 5);
    int32_t timeout = 0;
    // This is the actual check: if the wait had turned negative or zero, the call would give up
    // before its reply came.
    ASSERT_EQ(vqsql_get_timeout(stmt, &timeout), 0);
    EXPECT_EQ(timeout, t);
  }
}

TEST_F(Sql, ALostConnectionIsReturnedAsTheTransportFailure) {
  open();
  server.fault(R"({"kind": "closemid", "codes": [25], "after": 0, "count": 1})");
  // A positive status comes from the transport, while refusals by the server or the library are
  // negative.
  EXPECT_EQ(vqsql_prepare(stmt, kById), 2);
  // A transport failure is no refusal: execution goes to the server, which
  // lost the statement with the connection.
  EXPECT_EQ(vqsql_execute(stmt, nullptr), -11204);
}

}  // namespace
